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
    QTest::addColumn<int>("secondsFromGpsMidnight");  // of 2017-01-01 (GPS calendar)
    QTest::addColumn<int>("leap");
    // UTC 2017-01-01 00:00:00 is GPS 00:00:18; the inserted second is GPS 00:00:17.
    QTest::newRow("GPS 2016-12-31 23:59:59") << -1 << 17;
    QTest::newRow("GPS 00:00:16, UTC 23:59:59") << 16 << 17;
    QTest::newRow("GPS 00:00:17, the leap second") << 17 << 18;
    QTest::newRow("GPS 00:00:18, UTC 00:00:00") << 18 << 18;
  }
  void atGps() {
    QFETCH(int, secondsFromGpsMidnight);
    QFETCH(int, leap);
    const t_gpsTime midnight = gpsTimeFromCalendar(2017, 1, 1, 0, 0, 0.0);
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
