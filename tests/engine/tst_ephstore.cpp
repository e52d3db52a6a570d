// The store of broadcast records through its interface: which record a satellite gets,
// the time bounds around the latest epoch or the system clock, the index.
#include <QtTest>
#include <memory>
#include <optional>

#include "ephemeris.h"
#include "ephstore.h"
#include "examplerecord.h"

using namespace examplerecord;

class tst_ephstore : public QObject {
  Q_OBJECT

 private slots:
  void timeBounds_data();
  void timeBounds();
  void newestKept();
  void refusalReportedOnce();
  void index_data();
  void index();
  void earlyRecordLeavesPrevious();
  void earlyRecordAnnouncedWhenInService();
};

// A record's reference epoch against the latest input epoch, or before the first epoch
// against the system clock (injected).
void tst_ephstore::timeBounds_data() {
  QTest::addColumn<double>("latestH");  // latest epoch from the record's hour 0; NaN: none
  QTest::addColumn<double>("clockH");   // the system clock, likewise
  QTest::addColumn<double>("recordH");  // the record's epoch
  QTest::addColumn<bool>("damaged");
  QTest::addColumn<QString>("why");  // empty: stored
  const double none = std::nan("");
  QTest::newRow("at the latest epoch") << 0.0 << none << 0.0 << false << QString();
  QTest::newRow("3 h 59 min ahead") << 0.0 << none << (4.0 - 1.0 / 60.0) << false << QString();
  QTest::newRow("4 h 1 min ahead")
      << 0.0 << none << (4.0 + 1.0 / 60.0) << false << "more than 4 h after the latest input epoch";
  QTest::newRow("23 h behind") << 23.0 << none << 0.0 << false << QString();
  QTest::newRow("25 h behind") << 25.0 << none << 0.0 << false
                               << "more than 24 h before the latest input epoch";
  QTest::newRow("before any epoch, years old: a replay")
      << none << 20000.0 << 0.0 << false << QString();
  QTest::newRow("before any epoch, 27 h ahead of the clock")
      << none << 0.0 << 27.0 << false << QString();
  QTest::newRow("before any epoch, 29 h ahead of the clock")
      << none << 0.0 << 29.0 << false << "reference epoch ahead of the system clock";
  QTest::newRow("implausible orbit") << 0.0 << none << 0.0 << true << "sqrt(A)";
}

void tst_ephstore::timeBounds() {
  QFETCH(double, latestH);
  QFETCH(double, clockH);
  QFETCH(double, recordH);
  QFETCH(bool, damaged);
  QFETCH(QString, why);
  const double clockS = recordSeconds(std::isnan(clockH) ? 0.0 : clockH);
  t_ephStore store([clockS] { return t_gpsTime{0, clockS}; });
  if (!std::isnan(latestH)) {
    store.setLatestEpoch(recordSeconds(latestH));
  }
  std::unique_ptr<t_eph> record = gpsRecord(QStringLiteral("G05"), recordH, damaged);
  QVERIFY(record);
  const t_ephStore::t_result result = store.add(std::move(record));
  QCOMPARE(result.prn, QByteArray("G05"));
  if (why.isEmpty()) {
    QCOMPARE(result.verdict, t_ephStore::t_verdict::Stored);
    QCOMPARE(store.size(), 1);
    QVERIFY(store.find("G05"));
  } else {
    QCOMPARE(result.verdict, t_ephStore::t_verdict::Refused);
    QVERIFY2(result.why.contains(why.toLatin1()), result.why.constData());
    QCOMPARE(store.size(), 0);
    QVERIFY(!store.find("G05"));
  }
}

// A later record replaces the current one, which is kept as the previous; a record of the
// same or an earlier epoch changes nothing.
void tst_ephstore::newestKept() {
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  auto offer = [&store](double hours) {
    std::unique_ptr<t_eph> record = gpsRecord(QStringLiteral("G05"), hours);
    const t_eph* seen = record.get();
    return std::make_pair(store.add(std::move(record)).verdict, seen);
  };
  const auto first = offer(0.0);
  const auto second = offer(2.0);
  QCOMPARE(first.first, t_ephStore::t_verdict::Stored);
  QCOMPARE(second.first, t_ephStore::t_verdict::Stored);
  QCOMPARE(offer(2.0).first, t_ephStore::t_verdict::NotNewer);
  QCOMPARE(offer(-2.0).first, t_ephStore::t_verdict::NotNewer);
  const t_ephPair* pair = store.find("G05");
  QVERIFY(pair);
  QCOMPARE(pair->eph.get(), second.second);
  QCOMPARE(pair->oldEph.get(), first.second);
  QCOMPARE(store.size(), 1);
  const auto third = offer(3.0);
  QCOMPARE(pair->eph.get(), third.second);
  QCOMPARE(pair->oldEph.get(), second.second);
  int current = 0;
  store.forEachCurrent([&current](const t_eph& eph) {
    QCOMPARE(eph.prn(), QStringLiteral("G05"));
    ++current;
  });
  QCOMPARE(current, 1);
}

// The log names a refused record once per satellite and reason.
void tst_ephstore::refusalReportedOnce() {
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  QVERIFY(store.add(gpsRecord(QStringLiteral("G05"), 5.0)).firstRefusal);
  QVERIFY(!store.add(gpsRecord(QStringLiteral("G05"), 6.0)).firstRefusal);
  QVERIFY(store.add(gpsRecord(QStringLiteral("G07"), 5.0)).firstRefusal);    // another satellite
  QVERIFY(store.add(gpsRecord(QStringLiteral("G05"), -30.0)).firstRefusal);  // another reason
  QVERIFY(!store.add(gpsRecord(QStringLiteral("G05"), 0.0)).firstRefusal);   // stored
}

void tst_ephstore::index_data() {
  QTest::addColumn<QByteArray>("id");
  QTest::addColumn<bool>("found");
  QTest::newRow("the satellite") << QByteArray("G05") << true;
  QTest::newRow("another number") << QByteArray("G06") << false;
  QTest::newRow("another system, same number") << QByteArray("R05") << false;
  QTest::newRow("one digit") << QByteArray("G5") << false;
  QTest::newRow("three digits") << QByteArray("G005") << false;
  QTest::newRow("small letter") << QByteArray("g05") << false;
  QTest::newRow("empty") << QByteArray("") << false;
}

void tst_ephstore::index() {
  QFETCH(QByteArray, id);
  QFETCH(bool, found);
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  QCOMPARE(store.add(gpsRecord(QStringLiteral("G05"), 0.0)).verdict, t_ephStore::t_verdict::Stored);
  QCOMPARE(store.find(id) != nullptr, found);
  QVERIFY(store.find('G', 5));
  QVERIFY(!store.find('G', 99));
  QVERIFY(!store.find('G', 100));
  QVERIFY(!store.find('#', 5));
}

// A record broadcast ahead of its validity leaves the one it replaced in service while
// that one is valid; once the new one is valid, it serves.
void tst_ephstore::earlyRecordLeavesPrevious() {
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  store.add(gpsRecord(QStringLiteral("G05"), 0.0));
  store.add(gpsRecord(QStringLiteral("G05"), 4.0));
  const t_ephPair* pair = store.find("G05");
  QVERIFY(pair);
  const double validity = recordValiditySeconds('G') / kHour;  // [h]
  const t_gpsTime soon = t_gpsTime{kWeek, kRecordSow}.plus(0.5 * kHour);
  QCOMPARE(t_ephStore::inService(*pair, soon), pair->oldEph.get());
  const t_gpsTime later = t_gpsTime{kWeek, kRecordSow}.plus((4.0 - validity + 0.25) * kHour);
  QCOMPARE(t_ephStore::inService(*pair, later), pair->eph.get());
  t_ephPair fresh;
  QVERIFY(!t_ephStore::inService(fresh, soon));
}

// The receivers are told of a record when the corrections start to refer to it: an early
// record not when it arrives, but at the first epoch it serves, and each record once.
void tst_ephstore::earlyRecordAnnouncedWhenInService() {
  t_ephStore store;
  store.setLatestEpoch(recordSeconds(0.0));
  const t_gpsTime now{kWeek, kRecordSow};
  store.add(gpsRecord(QStringLiteral("G05"), 0.0));
  const t_eph* first = store.announce("G05", now);
  QVERIFY(first);
  QCOMPARE(first, store.find("G05")->eph.get());
  QVERIFY(!store.announce("G05", now));  // once

  store.add(gpsRecord(QStringLiteral("G05"), 4.0));  // early
  QVERIFY(!store.announce("G05", now));
  const t_gpsTime soon = now.plus(0.5 * kHour);
  QVERIFY(!store.announce("G05", soon));  // the previous one still serves
  const double validity = recordValiditySeconds('G') / kHour;  // [h]
  const t_gpsTime later = now.plus((4.0 - validity + 0.25) * kHour);
  const t_eph* second = store.announce("G05", later);
  QCOMPARE(second, store.find("G05")->eph.get());
  QCOMPARE(store.find("G05")->announced.get(), second);
  QVERIFY(!store.announce("G05", later));
  QVERIFY(!store.announce("G07", later));  // never held

  // The frame of the announced record, encoded once per record.
  int encoded = 0;
  const auto encode = [&encoded](const t_eph& eph) {
    ++encoded;
    return QByteArray::number(eph.epoch().seconds());
  };
  const QByteArray frame = store.announcedFrame("G05", encode);
  QCOMPARE(frame, QByteArray::number(second->epoch().seconds()));
  QCOMPARE(store.announcedFrame("G05", encode), frame);
  QCOMPARE(encoded, 1);
  QVERIFY(store.announcedFrame("G07", encode).isEmpty());
}

QTEST_GUILESS_MAIN(tst_ephstore)
#include "tst_ephstore.moc"
