// GPS time, calendar and MJD conversions.
#include <QtTest>
#include <thread>
#include <vector>

#include "vrotime.h"

namespace {
// For results that do not pass through an MJD or a millisecond clock; those are compared with 1e-6
// s instead.
constexpr double kTolS = 1e-9;  // [s]
}

class tst_vrotime : public QObject {
  Q_OBJECT

 private slots:
  void weekFromDateTime_data();
  void weekFromDateTime();
  void weekFromYMDhms_data();
  void weekFromYMDhms();
  void calendarAndMjd_data();
  void calendarAndMjd();
  void dateTimeFromWeek_data();
  void dateTimeFromWeek();
  void mjdFraction();
  void hostTimeZoneIgnored();
  void constantEpochsFromManyThreads();
  void currentTimeFromTheSystemClock();
};

void tst_vrotime::weekFromDateTime_data() {
  QTest::addColumn<QDateTime>("dt");
  QTest::addColumn<int>("week");
  QTest::addColumn<double>("sec");
  QTest::newRow("GPS zero epoch") << QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC) << 0 << 0.0;
  QTest::newRow("Sunday 00:00 starts the week")
      << QDateTime(QDate(2008, 7, 20), QTime(0, 0), Qt::UTC) << 1489 << 0.0;
  // Six days and 86399.999 s: the last millisecond a QDateTime can express before the week turns.
  QTest::newRow("Saturday 23:59:59.999")
      << QDateTime(QDate(2008, 7, 26), QTime(23, 59, 59, 999), Qt::UTC) << 1489 << 604799.999;
  QTest::newRow("2008-07-22 is Tuesday")
      << QDateTime(QDate(2008, 7, 22), QTime(0, 0), Qt::UTC) << 1489 << 172800.0;
}

void tst_vrotime::weekFromDateTime() {
  QFETCH(QDateTime, dt);
  QFETCH(int, week);
  QFETCH(double, sec);
  const t_gpsTime gps = gpsTimeFromDateTime(dt);
  QCOMPARE(gps.week, week);
  QVERIFY(qAbs(gps.sow - sec) < 1e-6);
}

void tst_vrotime::weekFromYMDhms_data() {
  QTest::addColumn<int>("y");
  QTest::addColumn<int>("mo");
  QTest::addColumn<int>("d");
  QTest::addColumn<int>("h");
  QTest::addColumn<int>("mi");
  QTest::addColumn<double>("s");
  QTest::addColumn<int>("week");
  QTest::addColumn<double>("sec");
  QTest::newRow("GPS zero epoch") << 1980 << 1 << 6 << 0 << 0 << 0.0 << 0 << 0.0;
  // A Saturday, so 6 * 86400 + 23 * 3600 + 9 * 60 + 40 = 601780 s.
  QTest::newRow("example epoch 2008-11-15 23:09:40")
      << 2008 << 11 << 15 << 23 << 9 << 40.0 << 1505 << 601780.0;
  // An hour beyond 23 is accepted and simply added as 25 * 3600 = 90000 s, giving 262800 s, the
  // same instant as Wednesday 01:00.
  QTest::newRow("hour 25 is not carried into the next day")
      << 2008 << 7 << 22 << 25 << 0 << 0.0 << 1489 << 172800.0 + 90000.0;
  // 2009-01-01 is a Thursday, 4 * 86400 = 345600 s into a week that began in the old year, so a
  // slip in the year shift would show in the week number.
  QTest::newRow("January moves to month 13 of the previous year")
      << 2009 << 1 << 1 << 0 << 0 << 0.0 << 1512 << 345600.0;
  QTest::newRow("Galileo week 0 began 1999-08-22")
      << 1999 << 8 << 22 << 0 << 0 << 0.0 << 1024 << 0.0;
  QTest::newRow("BDT week 0 began at GPS 2006-01-01 00:00:14")
      << 2006 << 1 << 1 << 0 << 0 << 14.0 << 1356 << 14.0;
}

void tst_vrotime::weekFromYMDhms() {
  QFETCH(int, y);
  QFETCH(int, mo);
  QFETCH(int, d);
  QFETCH(int, h);
  QFETCH(int, mi);
  QFETCH(double, s);
  QFETCH(int, week);
  QFETCH(double, sec);
  const t_gpsTime gps = gpsTimeFromCalendar(y, mo, d, h, mi, s);
  QCOMPARE(gps.week, week);
  QVERIFY2(qAbs(gps.sow - sec) < kTolS, qPrintable(QString::number(gps.sow, 'f', 6)));
}

// The expected values can be checked by hand from the GPS zero epoch, MJD 44244: 54669 - 44244 =
// 10425 days is 1489 weeks and 2 days, hence 172800 s.
void tst_vrotime::calendarAndMjd_data() {
  QTest::addColumn<int>("y");
  QTest::addColumn<int>("mo");
  QTest::addColumn<double>("d");
  QTest::addColumn<double>("mjd");
  QTest::addColumn<int>("week");
  QTest::addColumn<double>("sec");
  QTest::newRow("1980-01-06") << 1980 << 1 << 6.0 << 44244.0 << 0 << 0.0;
  QTest::newRow("2000-01-01 Saturday") << 2000 << 1 << 1.0 << 51544.0 << 1042 << 518400.0;
  QTest::newRow("2008-07-22") << 2008 << 7 << 22.0 << 54669.0 << 1489 << 172800.0;
  // The fraction of the day has to survive both steps: 172800 + 0.5 * 86400 = 216000 s.
  QTest::newRow("fractional day") << 2008 << 7 << 22.5 << 54669.5 << 1489 << 216000.0;
}

void tst_vrotime::calendarAndMjd() {
  QFETCH(int, y);
  QFETCH(int, mo);
  QFETCH(double, d);
  QFETCH(double, mjd);
  QFETCH(int, week);
  QFETCH(double, sec);
  const double m = djul(y, mo, d);
  QVERIFY(qAbs(m - mjd) < 1e-9);
  const t_gpsTime gps = gpsTimeFromMjd(m);
  QCOMPARE(gps.week, week);
  // A double near 54669 days resolves only about 7.3e-12 day, or 0.6 microseconds, so a second
  // derived from an MJD cannot be held to kTolS.
  QVERIFY(qAbs(gps.sow - sec) < 1e-6);
}

void tst_vrotime::dateTimeFromWeek_data() {
  QTest::addColumn<int>("week");
  QTest::addColumn<double>("sec");
  QTest::addColumn<QDateTime>("expected");
  // The input need not be normalised: a full week of seconds carries into the following week and
  // equals the next row.
  QTest::newRow("604800 s is the next Sunday")
      << 1489 << 604800.0 << QDateTime(QDate(2008, 7, 27), QTime(0, 0), Qt::UTC);
  QTest::newRow("next week, 0 s") << 1490 << 0.0
                                  << QDateTime(QDate(2008, 7, 27), QTime(0, 0), Qt::UTC);
  // 12.9996 s becomes 12.999 s; rounding to milliseconds would show 13.000 s, a time not yet
  // reached.
  QTest::newRow("sub-millisecond truncated, not rounded")
      << 1489 << 12.9996 << QDateTime(QDate(2008, 7, 20), QTime(0, 0, 12, 999), Qt::UTC);
  QTest::newRow("example epoch") << 1505 << 601780.0
                                 << QDateTime(QDate(2008, 11, 15), QTime(23, 9, 40), Qt::UTC);
}

void tst_vrotime::dateTimeFromWeek() {
  QFETCH(int, week);
  QFETCH(double, sec);
  QFETCH(QDateTime, expected);
  const QDateTime dt = dateTimeFromGpsTime(t_gpsTime{week, sec});
  QCOMPARE(dt, expected);
  // QDateTime compares instants, so a local time for the same instant would pass the line above;
  // the time specification needs its own check.
  QCOMPARE(dt.timeSpec(), Qt::UTC);
}

void tst_vrotime::mjdFraction() {
  int mjd = 0;
  double frac = 0;
  // The day number and the fraction come back through the last two arguments; noon must give
  // exactly half a day on top of the whole MJD.
  mjdFromDateAndTime(QDateTime(QDate(2008, 7, 22), QTime(12, 0), Qt::UTC), mjd, frac);
  QCOMPARE(mjd, 54669);
  QVERIFY(qAbs(frac - 0.5) < 1e-12);
}

// Converts there and back under a zone that is four hours behind UTC in July. Any use of local
// time would turn the expected 12:00 into another hour or shift the seconds by a multiple of 3600.
void tst_vrotime::hostTimeZoneIgnored() {
  const QByteArray oldTz = qgetenv("TZ");
  qputenv("TZ", "America/New_York");
  // The C library may keep the zone it read earlier, so it is told to read TZ again, both here and
  // after the restore.
  tzset();
  const QDateTime dt = dateTimeFromGpsTime(t_gpsTime{1489, 216000.0});
  const t_gpsTime gps = gpsTimeFromDateTime(dt);
  // The old zone is put back before the comparisons, because a failed QCOMPARE leaves the function
  // at once and later tests would run in the wrong zone. A null value means TZ was not set at all,
  // which differs from set but empty.
  if (oldTz.isNull()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", oldTz);
  }
  tzset();
  QCOMPARE(dt.time(), QTime(12, 0));
  QCOMPARE(gps.week, 1489);
  QVERIFY(qAbs(gps.sow - 216000.0) < kTolS);
}

void tst_vrotime::constantEpochsFromManyThreads() {
  std::vector<std::thread> threads;
  std::atomic_int bad{0};
  for (int i = 0; i < 8; ++i) {
    // The threads only count mismatches: a failing QCOMPARE would return from the lambda, not from
    // the test. 1980-01-13 is seven days after the zero epoch, so week 1 and second 0 are exact.
    threads.emplace_back([&bad] {
      const t_gpsTime gps =
          gpsTimeFromDateTime(QDateTime(QDate(1980, 1, 13), QTime(0, 0), Qt::UTC));
      if (gps.week != 1 || gps.sow != 0.0 || mjdZeroDate() != QDate(1858, 11, 17)) {
        ++bad;
      }
    });
  }
  // Joining must come before the counter is read and before it goes out of scope, as the threads
  // hold a reference to it; destroying an unjoined std::thread would end the program.
  for (auto& t : threads) {
    t.join();
  }
  QCOMPARE(bad.load(), 0);
}

// Both read the system clock a moment apart: the same week and second, not a day or a
// week off.
void tst_vrotime::currentTimeFromTheSystemClock() {
  const t_gpsTime clock = currentGpsTime();
  const t_gpsTime calendar = gpsTimeFromDateTime(QDateTime::currentDateTimeUtc());
  QVERIFY(clock.sow >= 0.0 && clock.sow < kSecPerWeek);
  // The difference is taken over the whole time, not field by field, since the week may turn
  // between the two reads.
  QVERIFY2(qAbs(calendar.minus(clock)) < 60.0, qPrintable(QString::number(calendar.minus(clock))));
}

QTEST_GUILESS_MAIN(tst_vrotime)
#include "tst_vrotime.moc"
