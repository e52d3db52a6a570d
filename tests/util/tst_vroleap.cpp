// The GPS - UTC table at and around its steps, by UTC date and by GPS epoch.
#include <QtTest>

#include "vroleap.h"
#include "vrotime.h"

class tst_vroleap : public QObject {
  Q_OBJECT

 private slots:
  void onUtcDate_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("leap");
    QTest::newRow("GPS zero epoch") << QDate(1980, 1, 6) << 0;
    QTest::newRow("day before the first step") << QDate(1981, 6, 30) << 0;
    QTest::newRow("first step") << QDate(1981, 7, 1) << 1;
    QTest::newRow("2009-04-01 (real data set)") << QDate(2009, 4, 1) << 15;
    QTest::newRow("2016-12-31") << QDate(2016, 12, 31) << 17;
    QTest::newRow("2017-01-01") << QDate(2017, 1, 1) << 18;
    QTest::newRow("2026-12-21") << QDate(2026, 12, 21) << 18;
  }
  void onUtcDate() {
    QFETCH(QDate, date);
    QFETCH(int, leap);
    QCOMPARE(gpsUtcLeapSecondsOnUtcDate(date), leap);
  }

  void atGps_data() {
    QTest::addColumn<QDate>("step");                  // the UTC date of a step
    QTest::addColumn<int>("secondsFromGpsMidnight");  // of that date (GPS calendar)
    QTest::addColumn<int>("leap");
    // UTC 2017-01-01 00:00:00 is GPS 00:00:18; the inserted second is GPS 00:00:17.
    const QDate newYear2017(2017, 1, 1);
    QTest::newRow("GPS 2016-12-31 23:59:59") << newYear2017 << -1 << 17;
    QTest::newRow("GPS 00:00:16, UTC 23:59:59") << newYear2017 << 16 << 17;
    QTest::newRow("GPS 00:00:17, the leap second") << newYear2017 << 17 << 18;
    QTest::newRow("GPS 00:00:18, UTC 00:00:00") << newYear2017 << 18 << 18;
    // A step in the middle of a GPS week (Wednesday), 16 -> 17 s.
    const QDate july2015(2015, 7, 1);
    QTest::newRow("2015: GPS 00:00:15, UTC 23:59:59") << july2015 << 15 << 16;
    QTest::newRow("2015: GPS 00:00:17, UTC 00:00:00") << july2015 << 17 << 17;
    // The step of 2006-01-01, the day BDT began, 13 -> 14 s.
    const QDate newYear2006(2006, 1, 1);
    QTest::newRow("2006: GPS 00:00:12, UTC 23:59:59") << newYear2006 << 12 << 13;
    QTest::newRow("2006: GPS 00:00:14, UTC 00:00:00") << newYear2006 << 14 << 14;
  }
  void atGps() {
    QFETCH(QDate, step);
    QFETCH(int, secondsFromGpsMidnight);
    QFETCH(int, leap);
    const t_gpsTime midnight =
        gpsTimeFromCalendar(step.year(), step.month(), step.day(), 0, 0, 0.0);
    QCOMPARE(gpsUtcLeapSecondsAtGps(midnight.plus(secondsFromGpsMidnight)), leap);
  }

  void override() {
    const t_gpsTime gps{2000, 0.0};
    QCOMPARE(gpsUtcLeapSecondsAtGps(gps, 19), 19);
    QCOMPARE(gpsUtcLeapSecondsAtGps(gps, 0), 0);
    QCOMPARE(gpsUtcLeapSecondsAtGps(gps, -1), gpsUtcLeapSecondsAtGps(gps));
  }
};

QTEST_GUILESS_MAIN(tst_vroleap)
#include "tst_vroleap.moc"
