// The test broadcaster: its chunked-body decoding in-process, and the program
// (vro-testcaster) over loopback with the upload stream as its source.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "testcaster.h"
#include "vrocaster.h"
#include "vroconfig.h"

namespace {

constexpr int kStartMs = 10000;   // program start until its port line
constexpr int kNetWaitMs = 5000;  // longest wait for loopback traffic in a check

const QString kSecret = QStringLiteral("Tc-s3cret:x");
const QByteArray kOpened = "Broadcaster: Connection opened (stream 1, ";
const QByteArray kBroken = "Broadcaster: Connection broken (stream 1, ";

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

  // What the program printed so far (without waiting).
  QByteArray output() {
    _output += _process.readAllStandardOutput();
    return _output;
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

 private:
  QProcess _process;
  quint16 _port = 0;
  QByteArray _output;
};

// Stream `stream` uploading as `mountpoint` to the broadcaster on the loopback `port`.
t_streamSettings streamSettings(const QString& mountpoint, int stream, quint16 port,
                                const QString& password, int version,
                                const QString& user = QStringLiteral("u")) {
  t_streamSettings settings;
  settings.number = stream;
  settings.mountpoint = mountpoint;
  settings.outHost = QStringLiteral("127.0.0.1");
  settings.outPort = port;
  settings.password = password;
  settings.ntripVersion = version;
  settings.user = user;
  return settings;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray postHeader(const QByteArray& mount, const QByteArray& credentials) {
  return "POST /" + mount + " HTTP/1.1\r\nHost: 127.0.0.1\r\nNtrip-Version: Ntrip/2.0\r\n" +
         "Authorization: Basic " + credentials.toBase64() +
         "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// Every log line of a stream.
QList<QByteArray>* collect(t_vrocaster* caster) {
  auto* msgs = new QList<QByteArray>;
  QObject::connect(caster, &t_vrocaster::newMessage, caster,
                   [msgs](const QByteArray& m) { msgs->append(m); });
  QObject::connect(caster, &t_vrocaster::error, caster,
                   [msgs](const QByteArray& m) { msgs->append(m); });
  QObject::connect(caster, &QObject::destroyed, [msgs] { delete msgs; });
  return msgs;
}

}  // namespace

class tst_testcaster : public QObject {
  Q_OBJECT

 private slots:
  void chunkedBody_data();
  void chunkedBody();
  void sourceLogin_data();
  void sourceLogin();
  void uploadCountedRecordedAndRelayed_data();
  void uploadCountedRecordedAndRelayed();
  void dropAfterThenReconnect_data();
  void dropAfterThenReconnect();
  void neverAnswer_data();
  void neverAnswer();
};

void tst_testcaster::chunkedBody_data() {
  QTest::addColumn<QList<QByteArray>>("pieces");  // body after the header, one read each
  QTest::addColumn<QByteArray>("data");           // what the mountpoint gets
  QTest::addColumn<int>("lastChunks");
  QTest::addColumn<bool>("closed");  // the broadcaster gave up on the framing

  using L = QList<QByteArray>;
  QTest::newRow("one segment") << L{"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"} << QByteArray("abcde") << 1
                               << false;
  QTest::newRow("size line split")
      << L{"1", "0\r\n0123456789abcdef\r\n"} << QByteArray("0123456789abcdef") << 0 << false;
  QTest::newRow("CR LF after the size split")
      << L{"3\r", "\nabc\r\n"} << QByteArray("abc") << 0 << false;
  QTest::newRow("data split") << L{"6\r\nab", "cd", "ef\r\n"} << QByteArray("abcdef") << 0 << false;
  QTest::newRow("CR LF after the data split")
      << L{"3\r\nabc\r", "\n3\r\ndef\r\n"} << QByteArray("abcdef") << 0 << false;
  QTest::newRow("last chunk split")
      << L{"1\r\nx\r\n0\r", "\n\r", "\n"} << QByteArray("x") << 1 << false;
  QTest::newRow("every byte alone") <<
      [] {
        L bytes;
        for (const char c : QByteArray("2\r\n\xd3\x00\r\n0\r\n\r\n", 12)) {
          bytes.append(QByteArray(1, c));
        }
        return bytes;
      }() << QByteArray("\xd3\x00", 2)
                                    << 1 << false;
  QTest::newRow("upper-case hex and an extension")
      << L{"A;x=1\r\n0123456789\r\n"} << QByteArray("0123456789") << 0 << false;
  QTest::newRow("data not ended by CR LF") << L{"2\r\nabX\r\n"} << QByteArray("ab") << 0 << true;
  QTest::newRow("size not hex") << L{"zz\r\nab\r\n"} << QByteArray() << 0 << true;
}

void tst_testcaster::chunkedBody() {
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(QByteArray, data);
  QFETCH(int, lastChunks);
  QFETCH(bool, closed);

  vrotools::TestCasterConfig config;
  config.passwords.insert(QStringLiteral("M"), "pw");
  config.keepData = true;
  vrotools::TestCaster caster(config);
  QVERIFY(caster.listen(0));
  QTcpSocket source;
  source.setSocketOption(QAbstractSocket::LowDelayOption, 1);
  source.connectToHost(QHostAddress::LocalHost, caster.serverPort());
  QVERIFY(source.waitForConnected(kNetWaitMs));
  qint64 total = 0;
  for (const QByteArray& piece : QList<QByteArray>{postHeader("M", "u:pw")} + pieces) {
    source.write(piece);
    total += piece.size();
    // The broadcaster has read this piece before the next one leaves.
    QTRY_COMPARE_WITH_TIMEOUT(caster.bytesRead(), total, kNetWaitMs);
  }
  QCOMPARE(caster.connections(QStringLiteral("M")), 1);
  QCOMPARE(caster.received(QStringLiteral("M")), data);
  QCOMPARE(caster.lastChunks(QStringLiteral("M")), lastChunks);
  if (closed) {
    QTRY_COMPARE_WITH_TIMEOUT(source.state(), QAbstractSocket::UnconnectedState, kNetWaitMs);
  } else {
    QCOMPARE(source.state(), QAbstractSocket::ConnectedState);
  }
}

void tst_testcaster::sourceLogin_data() {
  QTest::addColumn<int>("version");
  QTest::addColumn<QString>("reply");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("mountpoint");
  QTest::addColumn<bool>("mountTaken");
  QTest::addColumn<QByteArray>("expected");  // the log line after "(stream 1, MOUNT"

  QTest::newRow("v1 icy reply") << 1 << "icy"
                                << "" << kSecret << "VRO1" << false << kOpened;
  QTest::newRow("v1 bare OK reply") << 1 << "ok"
                                    << "" << kSecret << "VRO1" << false << kOpened;
  QTest::newRow("v1 wrong password") << 1 << "icy"
                                     << ""
                                     << "wrong"
                                     << "VRO1" << false << kBroken + "VRO1: ERROR - Bad Password)";
  QTest::newRow("v1 empty password") << 1 << "icy"
                                     << ""
                                     << ""
                                     << "VRO1" << false << kBroken + "VRO1: ERROR - Bad Password)";
  QTest::newRow("v1 unknown mountpoint")
      << 1 << "icy"
      << "" << kSecret << "OTHER" << false
      << kBroken + "OTHER: ERROR - Mount Point Taken or Invalid)";
  QTest::newRow("v1 mountpoint taken")
      << 1 << "icy"
      << "" << kSecret << "VRO1" << true << kBroken + "VRO1: ERROR - Mount Point Taken or Invalid)";
  QTest::newRow("v2 accepted") << 2 << "icy"
                               << "alice" << kSecret << "VRO1" << false << kOpened;
  QTest::newRow("v2 wrong password") << 2 << "icy"
                                     << "alice"
                                     << "wrong"
                                     << "VRO1" << false << kBroken + "VRO1: 401 Unauthorized)";
  QTest::newRow("v2 wrong user") << 2 << "icy"
                                 << "bob" << kSecret << "VRO1" << false
                                 << kBroken + "VRO1: 401 Unauthorized)";
  QTest::newRow("v2 unknown mountpoint")
      << 2 << "icy"
      << "alice" << kSecret << "OTHER" << false << kBroken + "OTHER: 404 Not Found)";
  QTest::newRow("v2 mountpoint taken")
      << 2 << "icy"
      << "alice" << kSecret << "VRO1" << true << kBroken + "VRO1: 409 Conflict)";
}

void tst_testcaster::sourceLogin() {
  QFETCH(int, version);
  QFETCH(QString, reply);
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(QString, mountpoint);
  QFETCH(bool, mountTaken);
  QFETCH(QByteArray, expected);

  CasterProcess caster;
  QVERIFY(caster.start(
      {"--port", "0", "--mount", "VRO1:" + kSecret, "--user", "VRO1:alice", "--reply", reply}));
  t_vrocaster first(streamSettings(QStringLiteral("VRO1"), 2, caster.port(), kSecret, version,
                                   QStringLiteral("alice")));
  if (mountTaken) {
    first.sendEpoch("x");
    QTRY_VERIFY_WITH_TIMEOUT(first.used(), kNetWaitMs);
  }

  t_vrocaster stream(streamSettings(mountpoint, 1, caster.port(), password, version, user));
  QList<QByteArray>* msgs = collect(&stream);
  stream.sendEpoch("x");
  QTRY_VERIFY_WITH_TIMEOUT(!msgs->isEmpty(), kNetWaitMs);
  if (expected == kOpened) {
    expected += mountpoint.toLatin1() + ')';
  }
  QCOMPARE(*msgs, QList<QByteArray>{expected});
  QCOMPARE(stream.used(), expected.startsWith(kOpened));

  QVERIFY(caster.stop());
  QVERIFY2(!caster.output().contains(kSecret.toLatin1()), "the program printed a password");
}

void tst_testcaster::uploadCountedRecordedAndRelayed_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("Ntrip 1") << 1;
  QTest::newRow("Ntrip 2") << 2;
}

void tst_testcaster::uploadCountedRecordedAndRelayed() {
  QFETCH(int, version);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString stats = dir.filePath(QStringLiteral("stats.txt"));
  CasterProcess caster;
  QVERIFY(caster.start({"--port", "0", "--mount", "VRO1:" + kSecret, "--mount", "VRO2:other",
                        "--record", dir.path(), "--stats", stats}));

  // A client of the mountpoint, logged in before the source sends.
  QTcpSocket client;
  client.connectToHost(QStringLiteral("127.0.0.1"), caster.port());
  QVERIFY(client.waitForConnected(kNetWaitMs));
  client.write("GET /VRO1 HTTP/1.0\r\nUser-Agent: NTRIP test\r\n\r\n");
  QByteArray received;
  QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).contains("\r\n"), kNetWaitMs);
  QCOMPARE(received, QByteArray("ICY 200 OK\r\n"));
  received.clear();

  QByteArray sent;
  {
    t_vrocaster stream(streamSettings(QStringLiteral("VRO1"), 1, caster.port(), kSecret, version));
    for (int frame = 0; frame < 3; ++frame) {
      const QByteArray bytes(200 + frame, char(0xd3 + frame));
      sent += bytes;
      stream.sendEpoch(bytes);
      QTRY_COMPARE_WITH_TIMEOUT((received += client.readAll()).size(), sent.size(), kNetWaitMs);
    }
    QCOMPARE(received, sent);
  }
  // The stream has gone: a Version 2 body ends with the last chunk.
  if (version == 2) {
    QTRY_VERIFY_WITH_TIMEOUT(caster.output().contains("source ended with the last chunk: VRO1"),
                             kNetWaitMs);
  }
  QTRY_VERIFY_WITH_TIMEOUT(caster.output().contains("source closed: VRO1"), kNetWaitMs);

  QVERIFY(caster.stop());
  QCOMPARE(readFile(dir.filePath(QStringLiteral("VRO1.rtcm"))), sent);
  const QList<QByteArray> lines = readFile(stats).split('\n');
  QVERIFY2(lines.contains("VRO1 " + QByteArray::number(sent.size()) + " 1 0"), readFile(stats));
  QVERIFY2(lines.contains("VRO2 0 0 0"), readFile(stats));
  QVERIFY2(!caster.output().contains(kSecret.toLatin1()), "the program printed a password");
}

void tst_testcaster::dropAfterThenReconnect_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("Ntrip 1") << 1;
  QTest::newRow("Ntrip 2, cut inside a chunk") << 2;
}

void tst_testcaster::dropAfterThenReconnect() {
  QFETCH(int, version);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  CasterProcess caster;
  QVERIFY(caster.start(
      {"--port", "0", "--mount", "VRO1:" + kSecret, "--drop-after", "5", "--record", dir.path()}));

  t_vrocaster stream(streamSettings(QStringLiteral("VRO1"), 1, caster.port(), kSecret, version));
  int nowSec = 0;
  stream.setClock([&nowSec] { return QDateTime(QDate(2024, 3, 1), QTime(12, 0)).addSecs(nowSec); });
  int opened = 0;
  connect(&stream, &t_vrocaster::loggedIn, &stream, [&opened] { ++opened; });
  stream.sendEpoch("0123456789");
  QTRY_COMPARE_WITH_TIMEOUT(opened, 1, kNetWaitMs);
  // The program closes the source after 5 bytes; the next epoch logs in again.
  QTRY_VERIFY_WITH_TIMEOUT(!stream.used(), kNetWaitMs);
  nowSec = 5;
  stream.sendEpoch("abc");
  QTRY_COMPARE_WITH_TIMEOUT(opened, 2, kNetWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(readFile(dir.filePath(QStringLiteral("VRO1.rtcm"))),
                            QByteArray("01234abc"), kNetWaitMs);
  QVERIFY(caster.output().contains("source dropped after 5 bytes: VRO1"));
  QVERIFY(caster.stop());
}

void tst_testcaster::neverAnswer_data() {
  QTest::addColumn<QByteArray>("request");
  QTest::newRow("SOURCE") << "SOURCE " + kSecret.toLatin1() + " /VRO1\r\nSource-Agent: t\r\n\r\n";
  QTest::newRow("POST") << postHeader("VRO1", "u:" + kSecret.toLatin1());
}

void tst_testcaster::neverAnswer() {
  QFETCH(QByteArray, request);
  CasterProcess caster;
  QVERIFY(caster.start({"--port", "0", "--mount", "VRO1:" + kSecret, "--never-answer"}));
  QTcpSocket source;
  source.connectToHost(QStringLiteral("127.0.0.1"), caster.port());
  QVERIFY(source.waitForConnected(kNetWaitMs));
  source.write(request);
  QVERIFY(source.waitForBytesWritten(kNetWaitMs));
  // The program says it read the request and leaves it unanswered.
  QTRY_VERIFY_WITH_TIMEOUT(caster.output().contains("request for VRO1 left unanswered"),
                           kNetWaitMs);
  QCoreApplication::processEvents();
  QCOMPARE(source.bytesAvailable(), 0);
  QCOMPARE(source.state(), QAbstractSocket::ConnectedState);
  QVERIFY(caster.stop());
}

QTEST_GUILESS_MAIN(tst_testcaster)
#include "tst_testcaster.moc"
