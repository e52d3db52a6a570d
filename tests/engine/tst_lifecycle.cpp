// Engine lifecycle: start, stop and destruction release everything once, also with
// a client connected, streams, files and writers present and records still queued.
#include <QtTest>
#include <QTemporaryDir>

#include "settingsmain.h"
#include "testpeers.h"
#include "vro.h"

namespace {
constexpr int kWaitMs = 10000;
}

class tst_lifecycle : public QObject {
  Q_OBJECT

 private slots:
  void idleEngineStopsAtOnce();
  void busyEngineWithEverythingStops();
  void destroyWithoutStart();
};

void tst_lifecycle::idleEngineStopsAtOnce() {
  writeSettings({{"clkPort", "0"}});
  t_vro* vro = new t_vro(storedConfig(), nullptr);
  QSignalSpy started(vro, &t_vro::newMessage);
  vro->start();
  QVERIFY(started.wait(kWaitMs));
  QCOMPARE(started.at(0).at(0).toByteArray(), QByteArray("============ Start VRO ============"));
  vro->requestStop();
  QElapsedTimer t;
  t.start();
  // Peers live in this thread: keep its event loop running while waiting.
  QTRY_VERIFY_WITH_TIMEOUT(vro->isFinished(), kWaitMs);
  QVERIFY(vro->wait(kWaitMs));
  qInfo("idle engine thread ended %lld ms after the stop request", t.elapsed());
  delete vro;
}

void tst_lifecycle::busyEngineWithEverythingStops() {
  QTemporaryDir dir;
  TestEphServer eph;
  TestCaster caster;
  QDir().mkpath(dir.filePath("rnx"));
  QDir().mkpath(dir.filePath("sp3"));
  writeSettings({{"clkPort", "0"},
                 {"ephHost", "127.0.0.1"},
                 {"ephPort", QString::number(eph.port())},
                 {"ephEcho", dir.filePath("eph.txt")},
                 {"logFile", dir.filePath("vro.log")},
                 {"inpEcho", dir.filePath("echo.txt")},
                 {"mountpoint_1", "M1"},
                 {"outHost1", "127.0.0.1"},
                 {"outPort1", QString::number(caster.port())},
                 {"outFile_1", dir.filePath("c1.txt")},
                 {"outFile_2", dir.filePath("c2.txt")},
                 {"rnxPath", dir.filePath("rnx")},
                 {"sp3Path", dir.filePath("sp3")}});
  t_vro* vro = new t_vro(storedConfig(), nullptr);
  vro->start();
  QTRY_COMPARE_WITH_TIMEOUT(eph.connections(), 1, kWaitMs);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, vro->clocksPort());
  QVERIFY(client.waitForConnected(kWaitMs));
  client.write("*  2008 11 15 23  9  40.00000000\nPG02 1 2 3 4\n");
  client.flush();
  // A record the reader may still be delivering while the engine goes away.
  QFile nav(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  QVERIFY(nav.open(QIODevice::ReadOnly));
  eph.send(nav.readAll());
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath("eph.txt")).size() > 0, kWaitMs);
  vro->requestStop();
  // Peers live in this thread: keep its event loop running while waiting.
  QTRY_VERIFY_WITH_TIMEOUT(vro->isFinished(), kWaitMs);
  QVERIFY(vro->wait(kWaitMs));
  delete vro;  // the sanitizer build reports any leak or double delete
}

void tst_lifecycle::destroyWithoutStart() {
  writeSettings({{"clkPort", "0"}, {"outFile_1", "/dev/null"}});
  t_vro* vro = new t_vro(storedConfig(), nullptr);
  delete vro;
}

VRO_SETTINGS_TEST_MAIN(tst_lifecycle)

#include "tst_lifecycle.moc"
