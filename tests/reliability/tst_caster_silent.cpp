// A broadcaster that accepts the connection and never answers the log-in, against a
// real engine in this process over loopback: nothing waits for it. The correction
// files and the other stream's upload go on while stream 1's log-in waits; the wait
// ends on its own (short waits injected for every stream); a stop requested during
// the next attempt ends the engine without waiting that attempt out.
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "faultpeers.h"
#include "navdata.h"
#include "rtcmcheck.h"
#include "settingsmain.h"
#include "vro.h"
#include "vrocaster.h"

using navdata::firstEpoch;

namespace {
constexpr int kWaitMs = 20000;  // longest wait for the engine in a check
// The log-in reply wait of every stream in this test: long enough for the checks made
// while stream 1 waits, short enough to see it end.
constexpr int kReplyWaitMs = 8000;
constexpr int kEpochDriveMs = 300;  // a new epoch this often while an attempt is awaited

QString fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}
}  // namespace

class tst_caster_silent : public QObject {
  Q_OBJECT

 private slots:
  void engineCarriesOnAndStopsAtOnce();
};

void tst_caster_silent::engineCarriesOnAndStopsAtOnce() {
  t_vrocaster::setDefaultWaits({kCasterConnectTimeoutMs, kCasterLoginWriteTimeoutMs, kReplyWaitMs});
  auto restore = qScopeGuard([] { t_vrocaster::setDefaultWaits(t_vrocaster::Waits()); });
  QTemporaryDir dir;
  FaultEphServer eph;
  FaultCaster silent;
  FaultCaster good;
  QVERIFY(eph.listen() && silent.listen() && good.listen());
  eph.setGreeting(navdata::standardRecords());
  silent.setMode(FaultCaster::Mode::NeverAnswer);
  good.addMount("M2", "pw2");
  navdata::Sky sky;
  sky.add(navdata::standardRecords());
  {
    QSettings settings;
    settings.clear();
    const QMap<QString, QString> values{{"clkPort", "0"},
                                        {"ephHost", "127.0.0.1"},
                                        {"ephPort", QString::number(eph.port())},
                                        {"logFile", dir.filePath("vro.log")},
                                        {"mountpoint_1", "M1"},
                                        {"outHost1", "127.0.0.1"},
                                        {"outPort1", QString::number(silent.port())},
                                        {"password1", "pw1"},
                                        {"outFile_1", dir.filePath("c1.txt")},
                                        {"mountpoint_2", "M2"},
                                        {"outHost2", "127.0.0.1"},
                                        {"outPort2", QString::number(good.port())},
                                        {"password2", "pw2"},
                                        {"outFile_2", dir.filePath("c2.txt")}};
    for (auto it = values.begin(); it != values.end(); ++it) {
      settings.setValue(it.key(), it.value());
    }
  }
  auto* vro = new t_vro(vroReadConfig(QSettings()), nullptr);
  vro->start();
  QTRY_COMPARE_WITH_TIMEOUT(vro->ephStoreSize(), 2, kWaitMs);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, vro->clocksPort());
  QVERIFY(client.waitForConnected(kWaitMs));
  QTRY_VERIFY_WITH_TIMEOUT(fileText(dir.filePath("vro.log")).contains("Socket moved to thread"),
                           kWaitMs);
  auto log = [&dir] { return fileText(dir.filePath("vro.log")); };
  const QString broken1 = QStringLiteral("Broadcaster: Connection broken (stream 1, M1");

  // The first epoch starts both log-ins and fills both correction files at once.
  const QDateTime t1 = firstEpoch();
  int week = 0;
  double sec = 0.0;
  navdata::Sky::gpsTime(t1, week, sec);
  client.write(sky.epoch(t1, navdata::standardPrns()));
  client.flush();
  QTRY_COMPARE_WITH_TIMEOUT(
      navdata::correctionsAt(fileText(dir.filePath("c1.txt")), "R04", sec).size(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(
      navdata::correctionsAt(fileText(dir.filePath("c2.txt")), "R04", sec).size(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(silent.connections.size(), 1, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(silent.connections[0].request.endsWith("\r\n\r\n"), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(log().contains("Broadcaster: Connection opened (stream 2, M2)"),
                           kWaitMs);

  // The second epoch goes up on stream 2 while stream 1 still waits for its reply.
  client.write(sky.epoch(t1.addSecs(5), navdata::standardPrns()));
  client.flush();
  // (The first epoch may have gone up as well, when stream 2 was in by then.)
  auto lastM2 = [&good] {
    const FrameCheck check = checkFrames(good.dataFor("M2"));
    return check.epochs.isEmpty() ? -1 : check.epochs.last().gpsSecondOfWeek;
  };
  QTRY_COMPARE_WITH_TIMEOUT(lastM2(), int(sec) + 5, kWaitMs);
  QVERIFY(checkFrames(good.dataFor("M2")).complete());
  QVERIFY2(!log().contains(broken1), "stream 1's wait ended before stream 2 uploaded");
  QVERIFY(silent.connections[0].open);

  // The reply wait ends on its own; nothing was sent without a log-in.
  QTRY_VERIFY_WITH_TIMEOUT(log().contains(broken1 + ": no reply within 8 s)"), kWaitMs);
  QVERIFY(silent.connections[0].data.isEmpty());

  // Later epochs try again once the back-off allows; stop during that attempt's wait.
  int next = 2;
  QTimer drive;
  connect(&drive, &QTimer::timeout, &client, [&] {
    client.write(sky.epoch(t1.addSecs(5 * next++), navdata::standardPrns()));
    client.flush();
  });
  drive.start(kEpochDriveMs);
  QTRY_COMPARE_WITH_TIMEOUT(silent.connections.size(), 2, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(silent.connections[1].request.endsWith("\r\n\r\n"), kWaitMs);
  drive.stop();
  vro->requestStop();
  QVERIFY2(vro->wait(kWaitMs), "the engine did not end");
  // Ended by the stop, not by the attempt's wait.
  QCOMPARE(log().count(broken1), 1);
  delete vro;
}

VRO_SETTINGS_TEST_MAIN(tst_caster_silent)

#include "tst_caster_silent.moc"
