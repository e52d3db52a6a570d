// A broadcaster that accepts the connection and never answers the log-in, against a
// real engine in this process over loopback: the engine waits for the reply as long
// as the upload stream allows and then carries on with the epoch (correction files,
// the other stream's upload); a stop requested during such a wait ends the engine
// once the wait is over, within the stream's waits.
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "faultpeers.h"
#include "navdata.h"
#include "rtcmcheck.h"
#include "vro.h"
#include "vrocaster.h"

using navdata::firstEpoch;

namespace {
constexpr int kWaitMs = 20000;
// The longest an upload stream can hold the engine thread in one attempt.
constexpr int kAttemptMaxMs =
    kCasterConnectTimeoutMs + kCasterLoginWriteTimeoutMs + kCasterLoginReplyTimeoutMs;
constexpr int kMarginMs = 5000;

QString fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}
}  // namespace

class tst_caster_silent : public QObject {
  Q_OBJECT

 private slots:
  void engineCarriesOnAndStopsWithinTheWaits();
};

void tst_caster_silent::engineCarriesOnAndStopsWithinTheWaits() {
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
  auto* vro = new t_vro(nullptr);
  vro->start();
  QTRY_COMPARE_WITH_TIMEOUT(vro->ephStoreSize(), 2, kWaitMs);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, vro->clocksPort());
  QVERIFY(client.waitForConnected(kWaitMs));
  QTRY_VERIFY_WITH_TIMEOUT(fileText(dir.filePath("vro.log")).contains("Socket moved to thread"),
                           kWaitMs);

  // The first epoch: stream 1's log-in gets no answer; after the wait the epoch goes on.
  const QDateTime t1 = firstEpoch();
  int week = 0;
  double sec = 0.0;
  navdata::Sky::gpsTime(t1, week, sec);
  QElapsedTimer timer;
  timer.start();
  client.write(sky.epoch(t1, navdata::standardPrns()));
  client.flush();
  QTRY_COMPARE_WITH_TIMEOUT(silent.connections.size(), 1, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(silent.connections[0].request.endsWith("\r\n\r\n"), kWaitMs);
  QVERIFY(fileText(dir.filePath("c1.txt")).isEmpty());  // still waiting for the reply
  QTRY_VERIFY_WITH_TIMEOUT(
      fileText(dir.filePath("vro.log")).contains("Broadcaster: Connection broken"),
      kAttemptMaxMs + kMarginMs);
  const qint64 waitedMs = timer.elapsed();
  QVERIFY2(waitedMs >= kCasterLoginReplyTimeoutMs - 1000, qPrintable(QString::number(waitedMs)));
  QTRY_COMPARE_WITH_TIMEOUT(
      navdata::correctionsAt(fileText(dir.filePath("c1.txt")), "R04", sec).size(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(
      navdata::correctionsAt(fileText(dir.filePath("c2.txt")), "R04", sec).size(), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(checkFrames(good.dataFor("M2")).epochs.size(), 1, kWaitMs);
  QVERIFY(checkFrames(good.dataFor("M2")).complete());
  QCOMPARE(checkFrames(good.dataFor("M2")).epochs[0].gpsSecondOfWeek, int(sec));
  QVERIFY(silent.connections[0].data.isEmpty());  // nothing sent without a log-in

  // The next epoch tries again (the back-off has passed); stop during that wait.
  client.write(sky.epoch(t1.addSecs(5), navdata::standardPrns()));
  client.flush();
  QTRY_COMPARE_WITH_TIMEOUT(silent.connections.size(), 2, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(silent.connections[1].request.endsWith("\r\n\r\n"), kWaitMs);
  timer.restart();
  vro->requestStop();
  QVERIFY2(vro->wait(kAttemptMaxMs + kMarginMs),
           "the engine did not end within the stream's waits");
  qInfo("engine ended %lld ms after the stop request", timer.elapsed());
  delete vro;
}

int main(int argc, char* argv[]) {
  QTemporaryDir cfg;
  qputenv("XDG_CONFIG_HOME", cfg.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Zelkor");
  QCoreApplication::setApplicationName("Zelkor_NTRIP_Server");
  tst_caster_silent tc;
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_caster_silent.moc"
