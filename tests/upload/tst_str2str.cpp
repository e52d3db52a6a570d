// RTKLIB's str2str as a user's client: it reads our upload through the test
// broadcaster program, for both Ntrip versions of the upload.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "vrocaster.h"
#include "vroconfig.h"

namespace {
constexpr int kStartMs = 10000;      // a program's start until its first line
constexpr int kClientWaitMs = 20000;  // str2str connecting and passing bytes on
constexpr int kEpochMs = 100;        // the upload's epoch interval in this test

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A plausible frame: preamble, length, then numbered bytes (str2str copies bytes as
// they are, so the content need not decode).
QByteArray frame(int seq) {
  QByteArray bytes("\xd3\x00\x20", 3);
  for (int i = 0; i < 32; ++i) {
    bytes.append(char((seq * 13 + i) & 0xff));
  }
  return bytes;
}
}  // namespace

class tst_str2str : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void clientReadsUpload_data();
  void clientReadsUpload();
};

void tst_str2str::initTestCase() {
  if (!QFileInfo::exists(QStringLiteral(VRO_STR2STR))) {
    QSKIP("RTKLIB str2str is not installed (Debian package rtklib): no client test");
  }
}

void tst_str2str::clientReadsUpload_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("upload with Ntrip 1") << 1;
  QTest::newRow("upload with Ntrip 2") << 2;
}

void tst_str2str::clientReadsUpload() {
  QFETCH(int, version);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());

  QProcess caster;
  caster.start(
      QStringLiteral(VRO_TESTCASTER),
      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--mount"),
       QStringLiteral("CORR1:pw1"), QStringLiteral("--user"), QStringLiteral("CORR1:vro")});
  QVERIFY(caster.waitForStarted(kStartMs));
  QByteArray casterLog;
  QTRY_VERIFY_WITH_TIMEOUT((casterLog += caster.readAllStandardOutput()).contains('\n'), kStartMs);
  QVERIFY2(casterLog.startsWith("listening on port "), casterLog.constData());
  const quint16 port = quint16(casterLog.mid(18, casterLog.indexOf('\n') - 18).toUInt());
  auto stopCaster = qScopeGuard([&caster] {
    caster.kill();
    caster.waitForFinished();
  });

  t_streamSettings settings;
  settings.number = 1;
  settings.mountpoint = QStringLiteral("CORR1");
  settings.outHost = QStringLiteral("127.0.0.1");
  settings.outPort = port;
  settings.password = QStringLiteral("pw1");
  settings.ntripVersion = version;
  settings.user = QStringLiteral("vro");
  t_vrocaster stream(settings);
  int seq = 0;
  QByteArray sentSinceClient;  // frames sent once str2str was connected
  bool clientIn = false;
  QTimer epochs;
  connect(&epochs, &QTimer::timeout, &stream, [&] {
    const QByteArray bytes = frame(seq++);
    stream.sendEpoch(bytes);
    if (clientIn) {
      sentSinceClient += bytes;
    }
  });
  epochs.start(kEpochMs);
  QTRY_VERIFY_WITH_TIMEOUT(stream.used(), kClientWaitMs);

  const QString out = dir.filePath(QStringLiteral("out.rtcm3"));
  QProcess client;
  client.setProcessChannelMode(QProcess::MergedChannels);
  client.start(
      QStringLiteral(VRO_STR2STR),
      {QStringLiteral("-in"), QStringLiteral("ntrip://user:pass@127.0.0.1:%1/CORR1").arg(port),
       QStringLiteral("-out"), QStringLiteral("file://") + out});
  QVERIFY(client.waitForStarted(kStartMs));
  auto stopClient = qScopeGuard([&client] {
    client.kill();
    client.waitForFinished();
  });
  QTRY_VERIFY_WITH_TIMEOUT(
      (casterLog += caster.readAllStandardOutput()).contains("client connected: CORR1"),
      kClientWaitMs);
  // Frames from the next epoch on reach the client whole.
  clientIn = true;
  QTRY_VERIFY_WITH_TIMEOUT(sentSinceClient.size() >= 10 * frame(0).size(), kClientWaitMs);
  const QByteArray expected = sentSinceClient;
  epochs.stop();
  QTRY_VERIFY2_WITH_TIMEOUT(readFile(out).contains(expected), qPrintable(client.readAll()),
                            kClientWaitMs);
  QCOMPARE(stream.epochsDropped(), 0);
}

QTEST_GUILESS_MAIN(tst_str2str)
#include "tst_str2str.moc"
