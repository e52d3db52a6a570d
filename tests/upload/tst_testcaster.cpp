// The test broadcaster program (vro-testcaster) with the upload stream as its source.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "vrocaster.h"
#include "vrosettings.h"

namespace {

constexpr int kStartMs = 10000;   // program start until its port line
constexpr int kNetWaitMs = 5000;  // longest wait for loopback traffic in a check
constexpr int kSilenceMs = 1000;  // how long "no answer" is watched for
constexpr int kPollMs = 10;

const QString kSecret = QStringLiteral("Tc-s3cret:x");
const QByteArray kOpened = "Broadcaster: Connection opened";
const QByteArray kBroken = "Broadcaster: Connection broken";

class CasterProcess {
 public:
  ~CasterProcess() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished();
    }
  }

  // Starts the program and reads the port from its first line.
  bool start(const QStringList& args) {
    _process.start(QStringLiteral(VRO_TESTCASTER), args);
    if (!_process.waitForStarted(kStartMs)) {
      return false;
    }
    QDeadlineTimer deadline(kStartMs);
    while (!_process.canReadLine() && !deadline.hasExpired() &&
           _process.state() == QProcess::Running) {
      _process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    const QByteArray line = _process.readLine();
    _output += line;
    if (!line.startsWith("listening on port ")) {
      return false;
    }
    _port = quint16(line.mid(18).trimmed().toUInt());
    return _port != 0;
  }

  // SIGTERM, then everything the program printed.
  bool stop() {
    _process.terminate();
    const bool ended = _process.waitForFinished(kStartMs) &&
                       _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
    _output += _process.readAllStandardOutput() + _process.readAllStandardError();
    return ended;
  }

  quint16 port() const { return _port; }
  QByteArray output() const { return _output; }

 private:
  QProcess _process;
  quint16 _port = 0;
  QByteArray _output;
};

void setBroadcaster(quint16 port, const QString& password) {
  QSettings settings;
  settings.setValue(QString::fromLatin1(vrokeys::outHost1), QStringLiteral("127.0.0.1"));
  settings.setValue(QString::fromLatin1(vrokeys::outPort1), QString::number(port));
  settings.setValue(QString::fromLatin1(vrokeys::password1), password);
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class tst_testcaster : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  void sourceLogin_data();
  void sourceLogin();
  void uploadCountedRecordedAndRelayed();
  void dropAfterThenReconnect();
  void neverAnswer();

 private:
  QTemporaryDir _configDir;
};

void tst_testcaster::initTestCase() {
  QVERIFY(_configDir.isValid());
  QCoreApplication::setOrganizationName(QStringLiteral("VroTest"));
  QCoreApplication::setApplicationName(QStringLiteral("tst_testcaster"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _configDir.path());
}

void tst_testcaster::cleanup() { QSettings().clear(); }

void tst_testcaster::sourceLogin_data() {
  QTest::addColumn<QString>("reply");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("mountpoint");
  QTest::addColumn<bool>("mountTaken");
  QTest::addColumn<QByteArray>("expected");

  QTest::newRow("icy reply") << "icy" << kSecret << "VRO1" << false << kOpened;
  QTest::newRow("bare OK reply") << "ok" << kSecret << "VRO1" << false << kOpened;
  QTest::newRow("wrong password") << "icy"
                                  << "wrong"
                                  << "VRO1" << false << kBroken;
  QTest::newRow("empty password") << "icy"
                                  << ""
                                  << "VRO1" << false << kBroken;
  QTest::newRow("unknown mountpoint") << "icy" << kSecret << "OTHER" << false << kBroken;
  QTest::newRow("mountpoint taken") << "icy" << kSecret << "VRO1" << true << kBroken;
}

void tst_testcaster::sourceLogin() {
  QFETCH(QString, reply);
  QFETCH(QString, password);
  QFETCH(QString, mountpoint);
  QFETCH(bool, mountTaken);
  QFETCH(QByteArray, expected);

  CasterProcess caster;
  QVERIFY(caster.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--mount"),
                        QStringLiteral("VRO1:") + kSecret, QStringLiteral("--reply"), reply}));
  setBroadcaster(caster.port(), kSecret);
  t_vrocaster first(QStringLiteral("VRO1"), QString(), QString(), 1);
  if (mountTaken) {
    first.open();
    QVERIFY(first.used());
  }
  setBroadcaster(caster.port(), password);

  t_vrocaster stream(mountpoint, QString(), QString(), 1);
  QList<QByteArray> msgs;
  connect(&stream, &t_vrocaster::newMessage, &stream,
          [&msgs](const QByteArray& msg) { msgs.append(msg); });
  connect(&stream, &t_vrocaster::error, &stream,
          [&msgs](const QByteArray& msg) { msgs.append(msg); });
  stream.open();
  QCOMPARE(msgs, QList<QByteArray>{expected});
  QCOMPARE(stream.used(), expected == kOpened);

  QVERIFY(caster.stop());
  QVERIFY2(!caster.output().contains(kSecret.toLatin1()), "the program printed a password");
}

void tst_testcaster::uploadCountedRecordedAndRelayed() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString stats = dir.filePath(QStringLiteral("stats.txt"));
  CasterProcess caster;
  QVERIFY(caster.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--mount"),
                        QStringLiteral("VRO1:") + kSecret, QStringLiteral("--mount"),
                        QStringLiteral("VRO2:other"), QStringLiteral("--record"), dir.path(),
                        QStringLiteral("--stats"), stats}));
  setBroadcaster(caster.port(), kSecret);

  // A client of the mountpoint, logged in before the source sends.
  QTcpSocket client;
  client.connectToHost(QStringLiteral("127.0.0.1"), caster.port());
  QVERIFY(client.waitForConnected(kNetWaitMs));
  client.write("GET /VRO1 HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
  QByteArray received;
  QDeadlineTimer deadline(kNetWaitMs);
  while (!received.contains("\r\n") && !deadline.hasExpired()) {
    client.waitForReadyRead(kPollMs);
    received += client.readAll();
  }
  QCOMPARE(received, QByteArray("ICY 200 OK\r\n"));
  received.clear();

  t_vrocaster stream(QStringLiteral("VRO1"), QString(), QString(), 1);
  stream.open();
  QVERIFY(stream.used());
  QByteArray sent;
  for (int frame = 0; frame < 3; ++frame) {
    QByteArray bytes(200 + frame, char(0xd3 + frame));
    sent += bytes;
    stream.write(bytes.data(), unsigned(bytes.size()));
  }
  deadline.setRemainingTime(kNetWaitMs);
  while (received.size() < sent.size() && !deadline.hasExpired()) {
    client.waitForReadyRead(kPollMs);
    received += client.readAll();
  }
  QCOMPARE(received, sent);

  QVERIFY(caster.stop());
  QCOMPARE(readFile(dir.filePath(QStringLiteral("VRO1.rtcm"))), sent);
  const QList<QByteArray> lines = readFile(stats).split('\n');
  QVERIFY2(lines.contains("VRO1 " + QByteArray::number(sent.size()) + " 1 0"), readFile(stats));
  QVERIFY2(lines.contains("VRO2 0 0 0"), readFile(stats));
  QVERIFY2(!caster.output().contains(kSecret.toLatin1()), "the program printed a password");
}

void tst_testcaster::dropAfterThenReconnect() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  constexpr int kDropAfter = 5;
  CasterProcess caster;
  QVERIFY(caster.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--mount"),
                        QStringLiteral("VRO1:") + kSecret, QStringLiteral("--drop-after"),
                        QString::number(kDropAfter), QStringLiteral("--record"), dir.path()}));
  setBroadcaster(caster.port(), kSecret);

  t_vrocaster stream(QStringLiteral("VRO1"), QString(), QString(), 1);
  int nowSec = 0;
  stream.setClock([&nowSec] { return QDateTime(QDate(2024, 3, 1), QTime(12, 0)).addSecs(nowSec); });
  int opened = 0;
  connect(&stream, &t_vrocaster::newMessage, &stream,
          [&opened](const QByteArray& msg) { opened += msg == kOpened ? 1 : 0; });
  stream.open();
  QCOMPARE(opened, 1);
  char data[] = "0123456789";
  stream.write(data, 10);

  // The program closes the source after 5 bytes; the stream notices it in open()
  // (no event loop runs here, as in the engine thread) and logs in again.
  nowSec = 10;
  QDeadlineTimer deadline(kNetWaitMs);
  while (opened < 2 && !deadline.hasExpired()) {
    stream.open();
    QThread::msleep(kPollMs);
  }
  QCOMPARE(opened, 2);
  QVERIFY(caster.stop());
  QCOMPARE(readFile(dir.filePath(QStringLiteral("VRO1.rtcm"))), QByteArray("01234"));
}

void tst_testcaster::neverAnswer() {
  CasterProcess caster;
  QVERIFY(caster.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--mount"),
                        QStringLiteral("VRO1:") + kSecret, QStringLiteral("--never-answer")}));
  QTcpSocket source;
  source.connectToHost(QStringLiteral("127.0.0.1"), caster.port());
  QVERIFY(source.waitForConnected(kNetWaitMs));
  source.write("SOURCE " + kSecret.toLatin1() + " /VRO1\r\nSource-Agent: NTRIP test\r\n\r\n");
  QVERIFY(source.waitForBytesWritten(kNetWaitMs));
  QVERIFY(!source.waitForReadyRead(kSilenceMs));
  QCOMPARE(source.state(), QAbstractSocket::ConnectedState);
  QVERIFY(caster.stop());
}

QTEST_GUILESS_MAIN(tst_testcaster)
#include "tst_testcaster.moc"
