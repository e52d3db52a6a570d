// The GNSS time value and the conversions between the systems' scales, as tables across
// week, day and leap-second boundaries (2017-01-01 is GPS week 1934, second 0, and the
// last leap second, GPS - UTC 17 -> 18 s).
#include <QtTest>

#include "vrognsstime.h"

namespace {
// Doubles near 604800 are about 1.2e-10 apart, so this leaves room for a few rounding steps and
// nothing more.
constexpr double kTolS = 1e-9;  // [s]
}

class tst_vrognsstime : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls normalised() once per row; QFETCH finds the columns by these names and types, so
  // both functions must change together.
  void normalised_data() {
    QTest::addColumn<int>("week");
    QTest::addColumn<double>("sow");
    QTest::addColumn<int>("expWeek");
    QTest::addColumn<double>("expSow");
    QTest::newRow("inside the week") << 1934 << 100.5 << 1934 << 100.5;
    QTest::newRow("end of week is next week's start") << 1933 << 604800.0 << 1934 << 0.0;
    // A negative second borrows from the week: -1 + 604800 = 604799 in week 1933.
    QTest::newRow("one second before the week") << 1934 << -1.0 << 1933 << 604799.0;
    QTest::newRow("two weeks ahead") << 1934 << 2 * 604800.0 + 3.0 << 1936 << 3.0;
    // Doubles this large cannot hold a step of 1e-12, so the difference rounds to 604800.0 and has
    // to roll over to the next week.
    QTest::newRow("just below a week (rounding)") << 1933 << 604800.0 - 1e-12 << 1934 << 0.0;
    QTest::newRow("a count of seconds from the zero epoch")
        << 0 << 1934 * 604800.0 + 5.0 << 1934 << 5.0;
  }
  void normalised() {
    QFETCH(int, week);
    QFETCH(double, sow);
    QFETCH(int, expWeek);
    QFETCH(double, expSow);
    const t_gpsTime t = t_gpsTime{week, sow}.normalised();
    QCOMPARE(t.week, expWeek);
    QVERIFY(qAbs(t.sow - expSow) < 1e-6);
    // A result such as -1e-10 would pass the tolerance above but still break the half-open range,
    // hence the separate check.
    QVERIFY(t.sow >= 0.0 && t.sow < kSecPerWeek);
  }

  // The leap seconds are an input column, not looked up, so a row fails only through the
  // conversion arithmetic.
  void scales_data() {
    QTest::addColumn<int>("week");
    QTest::addColumn<double>("sow");
    QTest::addColumn<int>("leap");  // [s] GPS - UTC in force
    QTest::addColumn<int>("bdtWeek");
    QTest::addColumn<double>("bdtSow");
    QTest::addColumn<int>("gstWeek");
    QTest::addColumn<double>("gloSod");
    QTest::addColumn<double>("utcSod");
    // BDT is 14 s behind GPS and its weeks count from GPS week 1356, so 1934 - 1356 = 578 drops to
    // 577 with 604800 - 14 = 604786 s. UTC is 86400 - 18 = 86382 s, and GLONASS, three hours
    // ahead, is 86382 + 10800 - 86400 = 10782 s.
    QTest::newRow("GPS week start: BDT still in the last week")
        << 1934 << 0.0 << 18 << 577 << 604786.0 << 910 << 10782.0 << 86382.0;
    QTest::newRow("GPS 14 s: BDT week start")
        << 1934 << 14.0 << 18 << 578 << 0.0 << 910 << 10796.0 << 86396.0;
    QTest::newRow("last GPS second before the leap, GPS-UTC 17")
        << 1933 << 604799.0 << 17 << 577 << 604785.0 << 909 << 10782.0 << 86382.0;
    QTest::newRow("UTC midnight after the leap, GPS-UTC 18")
        << 1934 << 18.0 << 18 << 578 << 4.0 << 910 << 10800.0 << 0.0;
    // 75618 - 18 = 75600 s is 21:00 UTC; adding 10800 s gives 86400, which must wrap to 0 and not
    // stay at 86400.
    QTest::newRow("GLONASS day starts at UTC 21:00")
        << 1934 << 75618.0 << 18 << 578 << 75604.0 << 910 << 0.0 << 75600.0;
    QTest::newRow("last second of the GLONASS day")
        << 1934 << 75617.0 << 18 << 578 << 75603.0 << 910 << 86399.0 << 75599.0;
    QTest::newRow("BDT week 0 began at UTC 2006-01-01 00:00, GPS-UTC 14 from then")
        << 1356 << 14.0 << 14 << 0 << 0.0 << 332 << 10800.0 << 0.0;
    // GPS second 259215 is 15 s into Wednesday; less 16 s it falls back to 86399 s of the UTC day
    // before. The next row is two GPS seconds later but shows UTC midnight, because the inserted
    // second lies between them.
    QTest::newRow("mid-week leap: UTC 2015-06-30 23:59:59, GPS-UTC 16")
        << 1851 << 259215.0 << 16 << 495 << 259201.0 << 827 << 10799.0 << 86399.0;
    QTest::newRow("mid-week leap: UTC 2015-07-01 00:00:00, GPS-UTC 17")
        << 1851 << 259217.0 << 17 << 495 << 259203.0 << 827 << 10800.0 << 0.0;
    QTest::newRow("2009-04-01 (real data), GPS-UTC 15")
        << 1525 << 259200.0 << 15 << 169 << 259186.0 << 501 << 10785.0 << 86385.0;
  }
  void scales() {
    QFETCH(int, week);
    QFETCH(double, sow);
    QFETCH(int, leap);
    QFETCH(int, bdtWeek);
    QFETCH(double, bdtSow);
    QFETCH(int, gstWeek);
    QFETCH(double, gloSod);
    QFETCH(double, utcSod);
    const t_gpsTime gps{week, sow};
    const t_weekTime bdt = bdtFromGps(gps);
    QCOMPARE(bdt.week, bdtWeek);
    QVERIFY(qAbs(bdt.sow - bdtSow) < kTolS);
    // The way back must restore the original week too, which matters in the rows where the 14 s
    // crossed a week boundary.
    const t_gpsTime back = gpsFromBdt(bdt);
    QCOMPARE(back.week, week);
    QVERIFY(qAbs(back.sow - sow) < kTolS);
    // Galileo time differs from GPS time only in the week number, by 1024, so the second of the
    // week is compared with the input itself.
    QCOMPARE(gstFromGps(gps).week, gstWeek);
    QVERIFY(qAbs(gstFromGps(gps).sow - sow) < kTolS);
    QVERIFY(qAbs(glonassSecondOfDay(gps, leap) - gloSod) < kTolS);
    QVERIFY(qAbs(utcSecondOfDay(gps, leap) - utcSod) < kTolS);
  }

  // The epoch-time field of the state-space messages, per system, at the week's edges.
  void ssrEpochTime_data() {
    QTest::addColumn<char>("system");
    QTest::addColumn<int>("week");
    QTest::addColumn<double>("sow");
    QTest::addColumn<int>("field");
    // Rounding would give 604800, which is no longer a second of the week.
    QTest::newRow("GPS, fraction truncated") << 'G' << 1934 << 604799.5 << 604799;
    QTest::newRow("Galileo as GPS") << 'E' << 1934 << 5.0 << 5;
    // 5 - 14 = -9 s wraps to 604791; a negative field would be wrong.
    QTest::newRow("BeiDou 5 s into the GPS week: BDT 14 s behind") << 'C' << 1934 << 5.0 << 604791;
    QTest::newRow("BeiDou mid-week") << 'C' << 1934 << 100000.0 << 99986;
    // GLONASS counts seconds of its own day, not of the week: 75619 - 18 + 10800 = 86401, less
    // 86400 is 1.
    QTest::newRow("GLONASS just after its midnight") << 'R' << 1934 << 75619.0 << 1;
    QTest::newRow("GLONASS at the GPS week start") << 'R' << 1934 << 0.0 << 10782;
    QTest::newRow("BeiDou in BDT week 0") << 'C' << 1356 << 14.0 << 0;
    QTest::newRow("Galileo at the last GPS second of a week") << 'E' << 1933 << 604799.0 << 604799;
  }
  void ssrEpochTime() {
    QFETCH(char, system);
    QFETCH(int, week);
    QFETCH(double, sow);
    QFETCH(int, field);
    // The 18 s matter for the GLONASS rows, both in week 1934; the values expected for the other
    // systems do not depend on them, so the row of week 1356 can share the constant.
    QCOMPARE(ssrEpochTimeField(system, t_gpsTime{week, sow}, 18), field);
  }
};

QTEST_APPLESS_MAIN(tst_vrognsstime)
#include "tst_vrognsstime.moc"
