// Upload stream against a loopback Ntrip Version 1 broadcaster that runs in a thread of
// its own, so the stream's blocking waits in the test thread see its answers.
#include <sys/socket.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "vrocaster.h"
#include "vrosettings.h"

namespace {

// How the test broadcaster answers a SOURCE request.
struct Behaviour {
  bool answer = true;    // false: accept, read, never answer
  QByteArray reply;      // sent once the request's empty line has arrived
  QByteArray replyTail;  // sent kTailDelayMs later (a reply split in two)
  bool closeAfterReply = false;
};

constexpr int kTailDelayMs = 300;  // gap inside a split reply
constexpr int kNetWaitMs = 5000;   // longest wait for loopback traffic in a check
constexpr int kNeverAnswerBudgetMs = kCasterLoginWriteTimeoutMs + kCasterLoginReplyTimeoutMs;

const QByteArray kIcyOk = QByteArrayLiteral("ICY 200 OK\r\n");
const QByteArray kBadPassword = QByteArrayLiteral("ERROR - Bad Password\r\n");
const QByteArray kMountTaken = QByteArrayLiteral("ERROR - Mount Point Taken or Invalid\r\n");
const QByteArray kOpened = QByteArrayLiteral("Broadcaster: Connection opened");
const QByteArray kBroken = QByteArrayLiteral("Broadcaster: Connection broken");
const QByteArray kTimeout = QByteArrayLiteral("Broadcaster: Connect timeout");

class CasterThread : public QThread {
 public:
  explicit CasterThread(Behaviour behaviour) : _behaviour(std::move(behaviour)) {
    start();
    _ready.acquire();
  }
  ~CasterThread() override {
    quit();
    wait();
  }

  quint16 port() const { return _port; }

  int connectionCount() {
    QMutexLocker lock(&_mutex);  // guards _received
    return int(_received.size());
  }
  QByteArray received(int connection) {
    QMutexLocker lock(&_mutex);
    return connection < _received.size() ? _received[connection] : QByteArray();
  }

  // Closes every source connection from the broadcaster's side: an orderly close,
  // or with `reset` an abort (the peer sees a connection reset).
  void dropAll(bool reset = false) {
    QMetaObject::invokeMethod(
        _context,
        [this, reset] {
          for (QTcpSocket* s : std::as_const(_sockets)) {
            if (reset) {
              // A zero linger time makes the close send a reset.
              const linger noLinger{1, 0};
              ::setsockopt(int(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                           sizeof(noLinger));
              s->abort();
            } else {
              s->disconnectFromHost();
            }
          }
          _sockets.clear();
        },
        Qt::BlockingQueuedConnection);
  }

 protected:
  void run() override {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    _port = server.serverPort();
    _context = &server;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        accept(s);
      }
    });
    _ready.release();
    exec();
  }

 private:
  void accept(QTcpSocket* s) {
    int index;
    {
      QMutexLocker lock(&_mutex);
      index = int(_received.size());
      _received.append(QByteArray());
    }
    _sockets.append(s);
    auto replied = std::make_shared<bool>(false);
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, index, replied] {
      QByteArray all;
      {
        QMutexLocker lock(&_mutex);
        _received[index] += s->readAll();
        all = _received[index];
      }
      if (*replied || !_behaviour.answer || !all.contains("\r\n\r\n")) {
        return;
      }
      *replied = true;
      s->write(_behaviour.reply);
      if (!_behaviour.replyTail.isEmpty()) {
        const QByteArray tail = _behaviour.replyTail;
        const bool close = _behaviour.closeAfterReply;
        QTimer::singleShot(kTailDelayMs, s, [s, tail, close] {
          s->write(tail);
          if (close) {
            s->disconnectFromHost();
          }
        });
      } else if (_behaviour.closeAfterReply) {
        s->disconnectFromHost();
      }
    });
  }

  const Behaviour _behaviour;
  QSemaphore _ready;
  quint16 _port = 0;
  QObject* _context = nullptr;  // the server, living in this thread
  QList<QTcpSocket*> _sockets;  // touched only in this thread
  QMutex _mutex;                // guards _received
  QList<QByteArray> _received;  // bytes received, one entry per connection
};

// A loopback port with nothing listening on it.
quint16 refusingPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

void setBroadcaster(int stream, const QString& host, int port, const QString& password) {
  QSettings settings;
  settings.setValue(QString::fromLatin1(vrokeys::outHost(stream)), host);
  settings.setValue(QString::fromLatin1(vrokeys::outPort(stream)), QString::number(port));
  settings.setValue(QString::fromLatin1(vrokeys::password(stream)), password);
}

QByteArray sourceRequest(const QByteArray& password, const QByteArray& mountpoint) {
  return "SOURCE " + password + " /" + mountpoint + "\r\nSource-Agent: NTRIP VRO/1.0\r\n\r\n";
}

// Every text the stream reported, both signals, in order.
class Messages {
 public:
  explicit Messages(t_vrocaster* caster) {
    QObject::connect(caster, &t_vrocaster::error, caster, [this](const QByteArray& msg) {
      all.append(msg);
      errors.append(msg);
    });
    QObject::connect(caster, &t_vrocaster::newMessage, caster, [this](const QByteArray& msg) {
      all.append(msg);
      events.append(msg);
    });
  }
  QList<QByteArray> all, errors, events;
};

// A kept connection is checked only by open() itself: the engine thread runs no
// event loop, so neither may the test while it waits for the stream to notice a
// dropped connection (QTRY_* would process the socket's events behind its back).
// Calls open() every kPollMs until `done` holds or kNetWaitMs have passed.
constexpr int kPollMs = 10;
template <typename Pred>
bool openUntil(t_vrocaster& stream, Pred done) {
  QDeadlineTimer deadline(kNetWaitMs);
  for (;;) {
    stream.open();
    if (done()) {
      return true;
    }
    if (deadline.hasExpired()) {
      return false;
    }
    QThread::msleep(kPollMs);
  }
}

// A fixed start for the injected clock.
const QDateTime kClockStart(QDate(2024, 3, 1), QTime(12, 0, 0));

}  // namespace

class tst_vrocaster : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();

  void sourceRequestBytes_data();
  void sourceRequestBytes();
  void loginReply_data();
  void loginReply();
  void neverAnsweringBroadcaster();
  void connectFailure_data();
  void connectFailure();
  void backOff_data();
  void backOff();
  void backOffResetAfterLogin();
  void droppedConnectionReconnects_data();
  void droppedConnectionReconnects();
  void writeSendsExactBytes();
  void printAsciiWritesExactly();
  void fileAppend_data();
  void fileAppend();
  void fileOnlyStreamNeverConnects();
  void unopenableFileReportedOnce();
  void doCrdTrafo_data();
  void doCrdTrafo();
  void passwordNeverInMessages();

 private:
  QTemporaryDir _configDir;
  QTemporaryDir _dir;
};

void tst_vrocaster::initTestCase() {
  QVERIFY(_configDir.isValid());
  QVERIFY(_dir.isValid());
  QCoreApplication::setOrganizationName(QStringLiteral("VroTest"));
  QCoreApplication::setApplicationName(QStringLiteral("tst_vrocaster"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, _configDir.path());
  QSettings settings;
  settings.clear();
}

void tst_vrocaster::cleanup() {
  QSettings settings;
  settings.clear();
}

void tst_vrocaster::sourceRequestBytes_data() {
  QTest::addColumn<int>("stream");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("mountpoint");
  QTest::addColumn<QByteArray>("expected");

  QTest::newRow("stream 1") << 1 << "letmein"
                            << "VRO1" << sourceRequest("letmein", "VRO1");
  QTest::newRow("stream 2 reads its own keys") << 2 << "other"
                                               << "VRO2" << sourceRequest("other", "VRO2");
  QTest::newRow("empty password keeps the blank") << 1 << ""
                                                  << "M" << sourceRequest("", "M");
  QTest::newRow("Latin-1 password")
      << 1 << QString::fromUtf8("p\xc3\xa4ss") << "M" << sourceRequest("p\xe4ss", "M");
}

void tst_vrocaster::sourceRequestBytes() {
  QFETCH(int, stream);
  QFETCH(QString, password);
  QFETCH(QString, mountpoint);
  QFETCH(QByteArray, expected);

  CasterThread caster({true, kIcyOk, {}, false});
  // The other stream's keys point nowhere: only the own keys may be used.
  setBroadcaster(3 - stream, QStringLiteral("127.0.0.1"), refusingPort(), QStringLiteral("x"));
  setBroadcaster(stream, QStringLiteral("127.0.0.1"), caster.port(), password);

  t_vrocaster stream_(mountpoint, QString(), QString(), stream);
  Messages msgs(&stream_);
  stream_.open();
  QCOMPARE(msgs.all, QList<QByteArray>{kOpened});
  QVERIFY(stream_.used());
  QCOMPARE(caster.connectionCount(), 1);
  QCOMPARE(caster.received(0), expected);
}

void tst_vrocaster::loginReply_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QByteArray>("replyTail");
  QTest::addColumn<bool>("closeAfterReply");
  QTest::addColumn<bool>("accepted");

  QTest::newRow("ICY 200 OK") << kIcyOk << QByteArray() << false << true;
  QTest::newRow("bare OK") << QByteArray("OK\r\n") << QByteArray() << false << true;
  QTest::newRow("OK inside a word") << QByteArray("TOKEN\r\n") << QByteArray() << false << true;
  QTest::newRow("ICY 200 OK split across segments")
      << QByteArray("IC") << QByteArray("Y 200 OK\r\n") << false << true;
  QTest::newRow("bad password, then close") << kBadPassword << QByteArray() << true << false;
  QTest::newRow("bad password, left open") << kBadPassword << QByteArray() << false << false;
  QTest::newRow("mount point taken") << kMountTaken << QByteArray() << true << false;
  QTest::newRow("OK only on the second line")
      << QByteArray("ERROR\r\nOK\r\n") << QByteArray() << false << false;
  QTest::newRow("close without reply") << QByteArray() << QByteArray() << true << false;
}

void tst_vrocaster::loginReply() {
  QFETCH(QByteArray, reply);
  QFETCH(QByteArray, replyTail);
  QFETCH(bool, closeAfterReply);
  QFETCH(bool, accepted);

  CasterThread caster({true, reply, replyTail, closeAfterReply});
  setBroadcaster(1, QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("pw"));
  t_vrocaster stream(QStringLiteral("M"), QString(), QString(), 1);
  Messages msgs(&stream);
  stream.open();
  QCOMPARE(msgs.all, QList<QByteArray>{accepted ? kOpened : kBroken});
  QCOMPARE(stream.used(), accepted);
}

void tst_vrocaster::neverAnsweringBroadcaster() {
  // Accepts and reads but never answers: the log-in waits must end on their own.
  CasterThread caster({false, {}, {}, false});
  setBroadcaster(1, QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("pw"));
  t_vrocaster stream(QStringLiteral("M"), QString(), QString(), 1);
  Messages msgs(&stream);
  QElapsedTimer timer;
  timer.start();
  stream.open();
  QVERIFY2(timer.elapsed() < kNeverAnswerBudgetMs + kNetWaitMs, "log-in wait did not end");
  QCOMPARE(msgs.all, QList<QByteArray>{kBroken});
  QVERIFY(!stream.used());
  QCOMPARE(caster.received(0), sourceRequest("pw", "M"));
}

void tst_vrocaster::connectFailure_data() {
  QTest::addColumn<int>("stream");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");

  QTest::newRow("connection refused") << 1 << "127.0.0.1" << int(refusingPort());
  QTest::newRow("empty host") << 1 << "" << int(refusingPort());
  QTest::newRow("port 0") << 2 << "127.0.0.1" << 0;
  QTest::newRow("stream number 3 has no keys") << 3 << "127.0.0.1" << int(refusingPort());
}

void tst_vrocaster::connectFailure() {
  QFETCH(int, stream);
  QFETCH(QString, host);
  QFETCH(int, port);

  // For stream 3 a working broadcaster behind the stream-2 keys must not be used.
  CasterThread caster({true, kIcyOk, {}, false});
  setBroadcaster(2, QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("pw"));
  if (stream != 3) {
    setBroadcaster(stream, host, port, QStringLiteral("pw"));
  }
  t_vrocaster caster_(QStringLiteral("M"), QString(), QString(), stream);
  Messages msgs(&caster_);
  caster_.open();
  QCOMPARE(msgs.all, QList<QByteArray>{kTimeout});
  QCOMPARE(msgs.errors, QList<QByteArray>{kTimeout});
  QVERIFY(!caster_.used());
  QCOMPARE(caster.connectionCount(), 0);
}

void tst_vrocaster::backOff_data() {
  QTest::addColumn<bool>("refuseLogin");  // false: connection refused
  QTest::addColumn<int>("callIntervalSec");
  QTest::addColumn<int>("durationSec");
  QTest::addColumn<QList<int>>("attemptsAtSec");

  // Waits 1, 2, 4, ... 128 s are outgrown by the calls themselves; from then on 256 s.
  QTest::newRow("refused, open() every second")
      << false << 1 << 800 << QList<int>{0, 256, 512, 768};
  QTest::newRow("login refused, open() every second")
      << true << 1 << 600 << QList<int>{0, 256, 512};
  QTest::newRow("refused, open() every 3 s") << false << 3 << 530 << QList<int>{0, 3, 261, 519};
  QTest::newRow("refused, open() every 300 s")
      << false << 300 << 1200 << QList<int>{0, 300, 600, 900, 1200};
}

void tst_vrocaster::backOff() {
  QFETCH(bool, refuseLogin);
  QFETCH(int, callIntervalSec);
  QFETCH(int, durationSec);
  QFETCH(QList<int>, attemptsAtSec);

  CasterThread caster({true, kBadPassword, {}, true});
  setBroadcaster(1, QStringLiteral("127.0.0.1"), refuseLogin ? caster.port() : refusingPort(),
                 QStringLiteral("pw"));
  t_vrocaster stream(QStringLiteral("M"), QString(), QString(), 1);
  Messages msgs(&stream);
  int nowSec = 0;
  stream.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });

  QList<int> attempts;
  for (nowSec = 0; nowSec <= durationSec; nowSec += callIntervalSec) {
    const qsizetype before = msgs.all.size();
    stream.open();
    if (msgs.all.size() != before) {
      attempts.append(nowSec);
    }
  }
  QCOMPARE(attempts, attemptsAtSec);
  QCOMPARE(msgs.all.size(), attemptsAtSec.size());
  for (const QByteArray& msg : std::as_const(msgs.all)) {
    QCOMPARE(msg, refuseLogin ? kBroken : kTimeout);
  }
  if (refuseLogin) {
    QCOMPARE(caster.connectionCount(), int(attemptsAtSec.size()));
  }
}

void tst_vrocaster::backOffResetAfterLogin() {
  // Fails to connect for a while, then the broadcaster appears: after the successful
  // log-in a lost connection is retried at the next call.
  CasterThread caster({true, kIcyOk, {}, false});
  setBroadcaster(1, QStringLiteral("127.0.0.1"), refusingPort(), QStringLiteral("pw"));
  t_vrocaster stream(QStringLiteral("M"), QString(), QString(), 1);
  Messages msgs(&stream);
  int nowSec = 0;
  stream.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  for (nowSec = 0; nowSec < 20; ++nowSec) {
    stream.open();
  }
  QCOMPARE(msgs.errors.size(), 1);

  setBroadcaster(1, QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("pw"));
  nowSec = 300;  // past the 256 s wait
  stream.open();
  QCOMPARE(msgs.events, QList<QByteArray>{kOpened});

  caster.dropAll();
  nowSec = 400;
  QVERIFY(openUntil(stream, [&caster] { return caster.connectionCount() == 2; }));
  QCOMPARE(msgs.events, (QList<QByteArray>{kOpened, kOpened}));
  QVERIFY(stream.used());
}

void tst_vrocaster::droppedConnectionReconnects_data() {
  QTest::addColumn<bool>("reset");
  QTest::newRow("broadcaster closes") << false;
  QTest::newRow("broadcaster resets") << true;
}

void tst_vrocaster::droppedConnectionReconnects() {
  QFETCH(bool, reset);
  CasterThread caster({true, kIcyOk, {}, false});
  setBroadcaster(1, QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("pw"));
  t_vrocaster stream(QStringLiteral("M"), QString(), QString(), 1);
  Messages msgs(&stream);
  int nowSec = 0;
  stream.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  stream.open();
  QCOMPARE(msgs.all, QList<QByteArray>{kOpened});

  // A live, quiet connection is kept.
  for (nowSec = 1; nowSec <= 5; ++nowSec) {
    stream.open();
  }
  QCOMPARE(caster.connectionCount(), 1);
  QCOMPARE(msgs.all.size(), 1);

  // The broadcaster closes the connection: a later open() notices it and logs in
  // again (the last attempt lies more than 1 s back), without a message of its own.
  caster.dropAll(reset);
  QVERIFY(openUntil(stream, [&caster] { return caster.connectionCount() == 2; }));
  QCOMPARE(msgs.all, (QList<QByteArray>{kOpened, kOpened}));
  QVERIFY(stream.used());
  QCOMPARE(caster.received(1), sourceRequest("pw", "M"));

  char data[] = "\xd3\x00\x01\x42";
  stream.write(data, 4);
  QTRY_COMPARE_WITH_TIMEOUT(caster.received(1).size(), sourceRequest("pw", "M").size() + 4,
                            kNetWaitMs);
}

void tst_vrocaster::writeSendsExactBytes() {
  // Without a socket write() does nothing.
  t_vrocaster idle(QStringLiteral("M"), QString(), QString(), 1);
  char some[] = "abc";
  idle.write(some, 3);
  QVERIFY(!idle.used());

  CasterThread caster({true, kIcyOk, {}, false});
  setBroadcaster(1, QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("pw"));
  t_vrocaster stream(QStringLiteral("M"), QString(), QString(), 1);
  stream.open();
  QVERIFY(stream.used());

  QByteArray frame(1500, '\0');
  for (int i = 0; i < frame.size(); ++i) {
    frame[i] = char(i * 7);
  }
  stream.write(frame.data(), unsigned(frame.size()));
  stream.write(frame.data(), 10);
  const QByteArray expected = sourceRequest("pw", "M") + frame + frame.left(10);
  QTRY_COMPARE_WITH_TIMEOUT(caster.received(0).size(), expected.size(), kNetWaitMs);
  QCOMPARE(caster.received(0), expected);
}

void tst_vrocaster::printAsciiWritesExactly() {
  const QString path = _dir.filePath(QStringLiteral("exact.txt"));
  t_vrocaster stream(QString(), path, QString(), 1);
  const QString line1 = QStringLiteral("G05 1234 5.678 -0.001 0.002 0.003\n");
  const QString line2 = QStringLiteral("no line end, then CR LF\r\n");
  stream.printAscii(line1);
  stream.printAscii(QString());
  stream.printAscii(line2);

  // Flushed while the stream is still alive.
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), (line1 + line2).toUtf8());
}

void tst_vrocaster::fileAppend_data() {
  QTest::addColumn<QVariant>("fileAppend");
  QTest::addColumn<QByteArray>("expected");

  QTest::newRow("2: append") << QVariant(2) << QByteArray("old\nnew\n");
  QTest::newRow("0: truncate") << QVariant(0) << QByteArray("new\n");
  QTest::newRow("1 (hand-edited): truncate") << QVariant(1) << QByteArray("new\n");
  QTest::newRow("absent: truncate") << QVariant() << QByteArray("new\n");
}

void tst_vrocaster::fileAppend() {
  QFETCH(QVariant, fileAppend);
  QFETCH(QByteArray, expected);

  if (fileAppend.isValid()) {
    QSettings().setValue(QString::fromLatin1(vrokeys::fileAppend), fileAppend);
  }
  const QString path = _dir.filePath(QStringLiteral("append.txt"));
  {
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old\n");
  }
  {
    t_vrocaster stream(QString(), path, QString(), 1);
    stream.printAscii(QStringLiteral("new\n"));
  }
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), expected);
}

void tst_vrocaster::fileOnlyStreamNeverConnects() {
  CasterThread caster({true, kIcyOk, {}, false});
  setBroadcaster(1, QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("pw"));
  const QString path = _dir.filePath(QStringLiteral("fileonly.txt"));
  t_vrocaster stream(QString(), path, QString(), 1);
  Messages msgs(&stream);
  int nowSec = 0;
  stream.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  for (nowSec = 0; nowSec < 600; nowSec += 60) {
    stream.open();
    QVERIFY(!stream.used());
    stream.printAscii(QStringLiteral("line\n"));
  }
  QVERIFY(msgs.all.isEmpty());
  QCOMPARE(caster.connectionCount(), 0);
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray("line\n").repeated(10));
}

void tst_vrocaster::unopenableFileReportedOnce() {
  const QString path = _dir.filePath(QStringLiteral("no-such-dir/corr.txt"));
  t_vrocaster stream(QString(), path, QString(), 1);
  Messages msgs(&stream);
  stream.open();
  stream.printAscii(QStringLiteral("lost\n"));
  stream.open();
  QCOMPARE(msgs.all.size(), 1);
  QVERIFY(msgs.errors.isEmpty());
  const QByteArray prefix = "Broadcaster: Cannot open correction file " + path.toLocal8Bit() + ": ";
  QVERIFY2(msgs.events.first().startsWith(prefix), msgs.events.first().constData());
  QVERIFY2(msgs.events.first().size() > prefix.size(), "no reason given");
  QVERIFY(!QFile::exists(path));
}

void tst_vrocaster::doCrdTrafo_data() {
  QTest::addColumn<QString>("refSys");
  QTest::addColumn<bool>("expected");

  QTest::newRow("ETRF2000") << "ETRF2000" << true;
  QTest::newRow("lower case etrf2000") << "etrf2000" << false;
  QTest::newRow("IGS05") << "IGS05" << false;
  QTest::newRow("empty") << "" << false;
  QTest::newRow("trailing blank") << "ETRF2000 " << false;
}

void tst_vrocaster::doCrdTrafo() {
  QFETCH(QString, refSys);
  QFETCH(bool, expected);
  t_vrocaster stream(QString(), QString(), refSys, 2);
  QCOMPARE(stream.doCrdTrafo(), expected);
  QCOMPARE(stream.streamNumber(), 2);
  QVERIFY(!stream.used());
}

void tst_vrocaster::passwordNeverInMessages() {
  // The password also appears in the mountpoint-like places a careless message
  // might quote: the request, the broadcaster's echo of it and the file path.
  const QString secret = QStringLiteral("Zq7-secret");
  QList<QByteArray> all;
  auto scenario = [&](const Behaviour& behaviour, bool reachable) {
    CasterThread caster(behaviour);
    setBroadcaster(1, QStringLiteral("127.0.0.1"), reachable ? caster.port() : refusingPort(),
                   secret);
    t_vrocaster stream(QStringLiteral("M"), _dir.filePath(QStringLiteral("none/x.txt")), QString(),
                       1);
    Messages msgs(&stream);
    stream.open();
    all += msgs.all;
  };
  scenario({true, kIcyOk, {}, false}, true);
  scenario({true, kBadPassword, {}, true}, true);
  scenario({true, "ERROR - SOURCE " + secret.toLatin1() + " rejected\r\n", {}, true}, true);
  scenario({true, kIcyOk, {}, false}, false);
  QCOMPARE(all.size(), 8);  // file message and outcome, four times
  for (const QByteArray& msg : std::as_const(all)) {
    QVERIFY2(!msg.contains(secret.toLatin1()), msg.constData());
  }
}

QTEST_GUILESS_MAIN(tst_vrocaster)
#include "tst_vrocaster.moc"
