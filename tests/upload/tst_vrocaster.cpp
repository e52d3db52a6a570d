// Upload stream against loopback broadcasters in the test's own thread: a scripted peer
// for exact request and reply bytes, and the test broadcaster's class for uploads.
// Everything is event-driven, so the test spins its event loop (QTRY_*, QSignalSpy)
// while the stream works; waits and the back-off clock are injected.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "testcaster.h"
#include "vrocaster.h"
#include "vroconfig.h"

namespace {

constexpr int kNetWaitMs = 5000;   // longest wait for loopback traffic in a check
constexpr int kPieceGapMs = 50;    // gap between the pieces of a split reply
constexpr int kLongWaitMs = 3600000;  // a wait that never ends within a test

// The tests' clocks return this instant plus a counter of seconds, so a back-off of 256 s passes
// by raising an integer. The timers behind the Waits still run in real time, which is why both a
// counter and shortened waits appear in some tests.
const QDateTime kClockStart(QDate(2024, 3, 1), QTime(12, 0, 0));

// Short waits so that expiries happen within a test.
const t_vrocaster::Waits kShortWaits{300, 300, 300};

// Default waits with a short stall time, whose checks then come every 100 ms.
t_vrocaster::Waits quickStallChecks() {
  // Starts from the default waits so that the connect and reply limits stay generous, and shortens
  // the stall time alone. At 400 ms, four checks fit into one stall time.
  t_vrocaster::Waits waits;
  waits.stallMs = 400;
  return waits;
}
constexpr int kStallCheckMs = 250;  // more than two checks of quickStallChecks()

// [s] longer than the default time a connection must carry data to end the back-off.
constexpr int kHealthySec = kCasterHealthyConnectionMs / 1000 + 1;

// Answers each log-in request (up to its empty line) with the given pieces, sent
// kPieceGapMs apart, and records everything received per connection.
class ScriptedPeer : public QObject {
 public:
  // The two arguments select the peer's manner: no pieces and closeAfter false gives a peer that
  // records and stays silent, no pieces and closeAfter true one that hangs up as soon as the
  // request is complete.
  explicit ScriptedPeer(QList<QByteArray> pieces = {}, bool closeAfter = false)
      : _pieces(std::move(pieces)), _closeAfter(closeAfter) {
    // Port 0 lets the system pick a free port, which port() reads back. The peer listens before
    // the constructor returns, so a stream may be pointed at it at once.
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      // Several connections may be pending when the signal is handled, so the loop drains them
      // all. Their order of acceptance gives the index into received.
      while (QTcpSocket* s = _server.nextPendingConnection()) {
        // The handlers keep the index and not a reference to the entry, because appending a later
        // connection may move the list's elements.
        const int index = int(received.size());
        received.append(QByteArray());
        connect(s, &QTcpSocket::readyRead, this, [this, s, index] {
          received[index] += s->readAll();
          // Both request forms end with an empty line, and TCP may deliver them in parts, so the
          // search runs over everything collected so far. The set stops epochs that arrive after
          // the log-in from starting the reply a second time, since the empty line stays in the
          // collected bytes.
          if (!_answered.contains(index) && received[index].contains("\r\n\r\n")) {
            _answered.insert(index);
            answer(s, 0);
          }
        });
      }
    });
  }
  quint16 port() const { return _server.serverPort(); }
  QList<QByteArray> received;  // per connection

 private:
  // Sends one piece, then schedules itself for the next. With "IC", "Y 200 ", "OK\r\n" the writes
  // come at about 0, 50 and 100 ms, and the call at 150 ms finds no piece left and closes if asked
  // to. A close therefore follows the last piece by one gap, so the stream can read the text
  // before it sees the end of the connection.
  void answer(QTcpSocket* s, int piece) {
    if (piece < _pieces.size()) {
      s->write(_pieces[piece]);
      // Hands the piece to the system now; left in the socket's own buffer it could go out joined
      // to the next one, and the split would not be tested.
      s->flush();
      // The socket is the timer's context object, so a pending step is cancelled if the socket is
      // destroyed in between.
      QTimer::singleShot(kPieceGapMs, s, [this, s, piece] { answer(s, piece + 1); });
    } else if (_closeAfter) {
      s->disconnectFromHost();
    }
  }
  // Owns the accepted sockets as their QObject parent, so they go away together with the peer.
  QTcpServer _server;
  QList<QByteArray> _pieces;
  bool _closeAfter;
  // Indices of the connections whose reply has been started.
  QSet<int> _answered;
};

// A loopback port with nothing listening on it.
quint16 refusingPort() {
  // The number is read while the local server still listens; its destructor then closes the port
  // on return, so a connection to it is refused.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// Stream `stream` uploading as `mountpoint` to host:port.
t_streamSettings streamSettings(const QString& mountpoint, int stream, const QString& host,
                                int port, const QString& password, int version = 1,
                                const QString& user = QString()) {
  t_streamSettings settings;
  // Host and port are copied without a check, so a row can pass an empty host or port 0 to stand
  // for a stream that has no broadcaster set.
  settings.number = stream;
  settings.mountpoint = mountpoint;
  settings.outHost = host;
  settings.outPort = quint16(port);
  settings.password = password;
  settings.ntripVersion = version;
  settings.user = user;
  return settings;
}

// The exact Version 1 log-in, which carries no user. The blank after SOURCE stays even for an
// empty password, so mountpoint M then gives "SOURCE  /M" with two blanks.
QByteArray sourceRequest(const QByteArray& password, const QByteArray& mountpoint) {
  return "SOURCE " + password + " /" + mountpoint + "\r\nSource-Agent: NTRIP VRO/1.0\r\n\r\n";
}

// The exact Version 2 log-in. The tests compare it byte by byte, so the order of the header lines
// counts as well as their text. User "u" and password "pw" give the credentials "dTpwdw==", the
// Base64 form of "u:pw".
QByteArray postRequest(const QByteArray& hostPort, const QByteArray& user,
                       const QByteArray& password, const QByteArray& mountpoint) {
  return "POST /" + mountpoint + " HTTP/1.1\r\nHost: " + hostPort +
         "\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP VRO/1.0\r\nAuthorization: Basic " +
         (user + ':' + password).toBase64() +
         "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

// Frames one epoch for a Version 2 body: length in hex, data, line end. 200 bytes become "c8\r\n",
// the data and "\r\n", 206 bytes in all. Empty data would give "0\r\n\r\n", which in HTTP ends the
// body, so an empty epoch must not be sent this way.
QByteArray chunk(const QByteArray& data) {
  return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// An epoch's worth of bytes, different for every `seed`.
QByteArray frames(int seed, int size = 200) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) {
    // Seed 0 starts 0, 7, 14 and seed 1 starts 31, 38, 45. As 31 is odd, seeds less than 256 apart
    // differ in their first byte already, so a lost or swapped epoch shows in a comparison. The
    // values run through the whole byte range, zeros and line ends included, so the data must be
    // handled by length and not as text.
    bytes[i] = char((seed * 31 + i * 7) & 0xff);
  }
  return bytes;
}

// Everything the stream reported, in order.
class Messages {
 public:
  // Stream and recorder live in one thread, so the signals call these lambdas directly. Whatever
  // the stream reports from within sendEpoch() is therefore in the lists when that call returns.
  explicit Messages(t_vrocaster* caster) {
    QObject::connect(caster, &t_vrocaster::error, caster, [this](const QByteArray& msg) {
      // Each message goes into two lists: all keeps the common order of both kinds, while errors
      // and events tell which signal carried it. An unreachable broadcaster belongs in errors, a
      // refused log-in in events.
      all.append(msg);
      errors.append(msg);
    });
    QObject::connect(caster, &t_vrocaster::newMessage, caster, [this](const QByteArray& msg) {
      all.append(msg);
      events.append(msg);
    });
    QObject::connect(caster, &t_vrocaster::stateChanged, caster,
                     [this](const QByteArray& text) { states.append(text); });
    QObject::connect(caster, &t_vrocaster::linkChanged, caster,
                     [this](const t_linkState& state) { links.append(state); });
    QObject::connect(caster, &t_vrocaster::loggedIn, caster, [this] { ++logins; });
  }
  QList<QByteArray> all, errors, events, states;
  QList<t_linkState> links;
  int logins = 0;
};

// False says that the attempt is over, not that it succeeded: uploading, waiting and idle all
// count. Waiting on it right after sendEpoch() works because a new attempt enters "connecting"
// inside that call, so the check cannot pass before the attempt has begun.
bool attemptRunning(const t_vrocaster& stream) {
  const QByteArray state = stream.stateText();
  return state == "connecting" || state == "logging in";
}

// Sets up one mountpoint with its password and keeps the uploaded bytes, without which received()
// could not be compared with what was sent. No user is set; refusedByTestCaster() adds one where
// the name matters.
vrotools::TestCasterConfig casterConfig(const QString& mount, const QByteArray& password) {
  vrotools::TestCasterConfig config;
  config.passwords.insert(mount, password);
  config.keepData = true;
  return config;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration; a slot with a partner named
// _data runs once for every row that partner adds. The class has no members, so tests share
// nothing through it. The default waits are static in t_vrocaster, and the test that changes them
// puts them back.
class tst_vrocaster : public QObject {
  Q_OBJECT

 private slots:

  void requestBytes_data();
  void requestBytes();
  void loginReply_data();
  void loginReply();
  void connectFailure_data();
  void connectFailure();
  void connectTimeout();
  void connectionThroughProxy();
  void uploadThroughTestCaster_data();
  void uploadThroughTestCaster();
  void refusedByTestCaster_data();
  void refusedByTestCaster();
  void closedInsideChunk();
  void muteBroadcasterBlocksNothing_data();
  void muteBroadcasterBlocksNothing();
  void muteBroadcasterWaitsExpire_data();
  void muteBroadcasterWaitsExpire();
  void unreadBroadcasterBoundsQueue_data();
  void unreadBroadcasterBoundsQueue();
  void epochsQueuedDuringLogin();
  void fullQueueDropsOldest();
  void stalledBroadcasterClosed_data();
  void stalledBroadcasterClosed();
  void settingsSourceAskedAtEveryAttempt();
  void droppedLoginsBackOff();
  void healthyConnectionEndsBackOff();
  void backOff_data();
  void backOff();
  void outageReconnect_data();
  void outageReconnect();
  void stateTexts();
  void emptyMountpointNeverConnects();
  void passwordNeverInMessages_data();
  void passwordNeverInMessages();
};

// The expected requests are built here, before a peer exists and its port is known. That is why
// Version 2 rows carry a placeholder, which requestBytes() replaces once the peer listens.
void tst_vrocaster::requestBytes_data() {
  QTest::addColumn<int>("stream");
  QTest::addColumn<int>("version");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("mountpoint");
  QTest::addColumn<QByteArray>("expected");  // "HOSTPORT" stands for 127.0.0.1:port

  QTest::newRow("v1 stream 1") << 1 << 1 << ""
                               << "letmein"
                               << "VRO1" << sourceRequest("letmein", "VRO1");
  QTest::newRow("v1 stream 2") << 2 << 1 << ""
                               << "other"
                               << "VRO2" << sourceRequest("other", "VRO2");
  QTest::newRow("v1 empty password keeps the blank") << 1 << 1 << ""
                                                     << ""
                                                     << "M" << sourceRequest("", "M");
  // The a-umlaut is two bytes in UTF-8 (c3 a4) but must leave as the single Latin-1 byte e4.
  QTest::newRow("v1 Latin-1 password")
      << 1 << 1 << "" << QString::fromUtf8("p\xc3\xa4ss") << "M" << sourceRequest("p\xe4ss", "M");
  QTest::newRow("v2 stream 1") << 1 << 2 << "alice"
                               << "letmein"
                               << "VRO1" << postRequest("HOSTPORT", "alice", "letmein", "VRO1");
  QTest::newRow("v1 stream 3") << 3 << 1 << ""
                               << "third"
                               << "VRO3" << sourceRequest("third", "VRO3");
  QTest::newRow("v2 stream 8") << 8 << 2 << "hugo"
                               << "eighth"
                               << "VRO8" << postRequest("HOSTPORT", "hugo", "eighth", "VRO8");
  // Basic credentials are split at their first colon, so the colons inside the password are
  // harmless; with an empty user the encoded text is ":pw:with:colons".
  QTest::newRow("v2 stream 2, empty user")
      << 2 << 2 << ""
      << "pw:with:colons"
      << "VRO2" << postRequest("HOSTPORT", "", "pw:with:colons", "VRO2");
}

void tst_vrocaster::requestBytes() {
  QFETCH(int, stream);
  QFETCH(int, version);
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(QString, mountpoint);
  QFETCH(QByteArray, expected);

  // A Version 1 log-in is settled by one line, a Version 2 log-in by a header up to its empty
  // line, so each version gets the shortest reply that accepts it.
  ScriptedPeer peer({version == 2 ? QByteArray("HTTP/1.1 200 OK\r\n\r\n") : "ICY 200 OK\r\n"});
  t_vrocaster caster(streamSettings(mountpoint, stream, QStringLiteral("127.0.0.1"), peer.port(),
                                    password, version, user));
  Messages msgs(&caster);
  // There is no separate call to connect: the first epoch starts the attempt, waits in the queue
  // during the log-in and is sent after it.
  caster.sendEpoch(frames(1));
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  QCOMPARE(msgs.logins, 1);
  expected.replace("HOSTPORT", "127.0.0.1:" + QByteArray::number(peer.port()));
  // Version 1 sends the epoch bare after the log-in, Version 2 wraps it in a chunk.
  const QByteArray epoch = version == 2 ? chunk(frames(1)) : frames(1);
  // Request and epoch may arrive in several reads, so the length is waited for first and the
  // content compared afterwards. value(0) yields an empty array as long as no connection has been
  // accepted, where indexing would be out of range.
  QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0).size(), expected.size() + epoch.size(),
                            kNetWaitMs);
  QCOMPARE(peer.received.size(), 1);
  QCOMPARE(peer.received[0], expected + epoch);

  // Each epoch leaves at once, not after the broadcaster's acknowledgement of the last.
  const QTcpSocket* socket = caster.findChild<QTcpSocket*>();
  // The socket is found as a QObject child of the stream and must still be open, because the
  // option is read from its live descriptor.
  QVERIFY(socket);
  // Starts at 0, the value for "option off", so the last check holds only if getsockopt() reports
  // the option as set.
  int noDelay = 0;
  socklen_t length = sizeof(noDelay);
  QCOMPARE(
      ::getsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length),
      0);
  QVERIFY(noDelay != 0);
}

void tst_vrocaster::loginReply_data() {
  QTest::addColumn<int>("version");
  QTest::addColumn<QList<QByteArray>>("pieces");
  QTest::addColumn<bool>("closeAfter");
  QTest::addColumn<QByteArray>("expected");  // the one log line; "MOUNT" for the context

  // Both texts name stream 1 and mountpoint M, as loginReply() sets them. The second is left open
  // at the end so that each row adds its reason and the closing bracket.
  const QByteArray opened = "Broadcaster: Connection opened (stream 1, M)";
  const QByteArray broken = "Broadcaster: Connection broken (stream 1, M: ";
  using L = QList<QByteArray>;
  QTest::newRow("v1 ICY 200 OK") << 1 << L{"ICY 200 OK\r\n"} << false << opened;
  QTest::newRow("v1 bare OK") << 1 << L{"OK\r\n"} << false << opened;
  QTest::newRow("v1 HTTP/1.1 200") << 1 << L{"HTTP/1.1 200 OK\r\n"} << false << opened;
  QTest::newRow("v1 HTTP/1.0 200 without reason") << 1 << L{"HTTP/1.0 200\r\n"} << false << opened;
  // An accepting line has to match as a whole: this one contains OK, and the rows for "2000 OK"
  // and "200 OKAY?" begin like good replies, yet all of them are refusals.
  QTest::newRow("v1 OK inside a word") << 1 << L{"TOKEN\r\n"} << false << broken + "TOKEN)";
  QTest::newRow("v1 refusal that holds OK")
      << 1 << L{"ERROR - Bad Password, TOKEN refused\r\n"} << false
      << broken + "ERROR - Bad Password, TOKEN refused)";
  // In Version 1 the whole line becomes the reason. In Version 2 the reason starts at the status
  // code, so the same refusal reads "401 Unauthorized" there.
  QTest::newRow("v1 HTTP/1.1 401")
      << 1 << L{"HTTP/1.1 401 Unauthorized\r\n"} << false << broken + "HTTP/1.1 401 Unauthorized)";
  QTest::newRow("v1 HTTP/1.1 2000")
      << 1 << L{"HTTP/1.1 2000 OK\r\n"} << false << broken + "HTTP/1.1 2000 OK)";
  QTest::newRow("v1 ICY 200 OK with more")
      << 1 << L{"ICY 200 OKAY?\r\n"} << false << broken + "ICY 200 OKAY?)";
  QTest::newRow("v1 reply split across segments")
      << 1 << L{"IC", "Y 200 ", "OK\r\n"} << false << opened;
  QTest::newRow("v1 bad password, then close")
      << 1 << L{"ERROR - Bad Password\r\n"} << true << broken + "ERROR - Bad Password)";
  QTest::newRow("v1 bad password, left open")
      << 1 << L{"ERROR - Bad Password\r\n"} << false << broken + "ERROR - Bad Password)";
  // The first line decides; an OK that follows it must not turn a refusal into a log-in.
  QTest::newRow("v1 OK only on the second line")
      << 1 << L{"ERROR\r\nOK\r\n"} << false << broken + "ERROR)";
  QTest::newRow("v1 close without reply") << 1 << L{} << true << broken + "closed without reply)";
  // The text has no line end, so it is not judged as a reply. It is still quoted once the
  // connection closes, as a hint to the cause.
  QTest::newRow("v1 partial line, then close")
      << 1 << L{"ERR"} << true << broken + "closed after ERR)";
  // The limit covers the whole quoted text: "ERROR " takes 6 characters, which leaves 74 of the
  // 200 x.
  QTest::newRow("v1 long reply cut to 80 characters")
      << 1 << L{"ERROR " + QByteArray(200, 'x') + "\r\n"} << false
      << broken + "ERROR " + QByteArray(74, 'x') + ")";
  // The bytes 01 and 1b, the Latin-1 byte e4 and the tab drop out and nothing replaces them, so
  // "gone", tab and "x" close up to "gonex".
  QTest::newRow("v1 control characters and non-ASCII removed")
      << 1 << L{"ERROR\x01\x1b[31m \xe4gone\tx\r\n"} << true << broken + "ERROR[31m gonex)";
  // The echoed request contains the password, so a fixed note takes the place of the quoted line.
  QTest::newRow("v1 echo of the request")
      << 1 << L{"SOURCE pw /M\r\n"} << true << broken + "(request echoed))";

  QTest::newRow("v2 200 OK") << 2 << L{"HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n"}
                             << false << opened;
  QTest::newRow("v2 header split across segments")
      << 2 << L{"HTTP/1.1 20", "0 OK\r\nNtrip-Version: Ntrip/2.0\r\n", "\r\n"} << false << opened;
  // The status line alone already says 401, but the Version 2 reply is complete only with its
  // empty line. The refusal is then logged once, without the header lines that follow the status.
  QTest::newRow("v2 header only after the status line is still waited for")
      << 2 << L{"HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Basic\r\n\r\n"} << false
      << broken + "401 Unauthorized)";
  QTest::newRow("v2 404") << 2 << L{"HTTP/1.1 404 Not Found\r\n\r\n"} << true
                          << broken + "404 Not Found)";
  QTest::newRow("v2 409") << 2 << L{"HTTP/1.1 409 Conflict\r\n\r\n"} << true
                          << broken + "409 Conflict)";
  QTest::newRow("v2 other code") << 2 << L{"HTTP/1.1 503 Service Unavailable\r\n\r\n"} << true
                                 << broken + "503 Service Unavailable)";
  // Without an empty line this is an unfinished header to a Version 2 stream, so the close ends
  // the attempt and the text is quoted as "closed after". The next row adds the empty line, and
  // the same text then counts as a full reply.
  QTest::newRow("v2 a Version 1 refusal") << 2 << L{"ERROR - Bad Password\r\n"} << true
                                          << broken + "closed after ERROR - Bad Password)";
  QTest::newRow("v2 a Version 1 refusal with its empty line")
      << 2 << L{"ERROR - Bad Password\r\n\r\n"} << false << broken + "ERROR - Bad Password)";
  // Even a 200 does not open the connection while the header's empty line is outstanding.
  QTest::newRow("v2 close inside the header")
      << 2 << L{"HTTP/1.1 200 OK\r\n"} << true << broken + "closed after HTTP/1.1 200 OK)";
}

void tst_vrocaster::loginReply() {
  QFETCH(int, version);
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(bool, closeAfter);
  QFETCH(QByteArray, expected);

  ScriptedPeer peer(pieces, closeAfter);
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    peer.port(), QStringLiteral("pw"), version, "u"));
  caster.setWaits(kShortWaits);  // a wrong row ends on a wait, not on the test's timeout
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  QTRY_VERIFY_WITH_TIMEOUT(!msgs.all.isEmpty(), kNetWaitMs);
  // Success is read from the expected text. The rows that expect "opened" keep the connection
  // open, so used() is still true when it is checked below.
  const bool accepted = expected.contains("opened");
  // The message may come before the state has changed, so the end of the attempt is waited for
  // separately.
  QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
  QCOMPARE(msgs.all, QList<QByteArray>{expected});
  QVERIFY(msgs.errors.isEmpty());  // log-in failures never stop the server
  QCOMPARE(caster.used(), accepted);
  QCOMPARE(msgs.logins, accepted ? 1 : 0);
  QCOMPARE(caster.lastError(), accepted ? QByteArray() : expected);
  // The one epoch must be accounted for once: sent after a good log-in, dropped after a failed
  // one.
  QCOMPARE(caster.epochsSent() + caster.epochsDropped(), 1);
}

void tst_vrocaster::connectFailure_data() {
  QTest::addColumn<int>("stream");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  QTest::addColumn<QByteArray>("expected");

  // Taken once for the whole table, because the port number is also part of the expected texts.
  const quint16 refused = refusingPort();
  QTest::newRow("connection refused")
      << 1 << "127.0.0.1" << int(refused)
      << "Broadcaster: Connection refused (stream 1, 127.0.0.1:" + QByteArray::number(refused) +
             ")";
  QTest::newRow("empty host") << 1 << "" << int(refused)
                              << "Broadcaster: Connect failed (stream 1, :" +
                                     QByteArray::number(refused) +
                                     ": no broadcaster host and port set)";
  QTest::newRow("port 0") << 2 << "127.0.0.1" << 0
                          << QByteArray(
                                 "Broadcaster: Connect failed (stream 2, 127.0.0.1:0: "
                                 "no broadcaster host and port set)");
  QTest::newRow("stream 3 without broadcaster")
      << 3 << "" << 0
      << QByteArray("Broadcaster: Connect failed (stream 3, :0: no broadcaster host and port set)");
  // Names under .invalid are reserved and are not given to any host, so the look-up fails.
  QTest::newRow("unknown host") << 1 << "no-such-host.invalid" << 2101
                                << QByteArray(
                                       "Broadcaster: Connect failed (stream 1, "
                                       "no-such-host.invalid:2101: host not found)");
}

void tst_vrocaster::connectFailure() {
  QFETCH(int, stream);
  QFETCH(QString, host);
  QFETCH(int, port);
  QFETCH(QByteArray, expected);

  t_vrocaster caster(streamSettings(QStringLiteral("M"), stream, host, port, QStringLiteral("pw")));
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  // A missing host or port may be reported before sendEpoch() returns, a refusal or failed look-up
  // later from the event loop; this wait covers both.
  QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
  // Like a connect timeout, an unreachable broadcaster is an error.
  QCOMPARE(msgs.all, QList<QByteArray>{expected});
  QCOMPARE(msgs.errors, QList<QByteArray>{expected});
  QCOMPARE(caster.lastError(), expected);
  QVERIFY(!caster.used());
  // The epoch that started the attempt is not kept for the next one.
  QCOMPARE(caster.epochsDropped(), 1);
}

void tst_vrocaster::connectTimeout() {
  // A listening socket whose accept queue is full drops further connection requests,
  // so the connection is never made: the connect wait ends the attempt.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  QVERIFY(fd >= 0);
  // A failing QVERIFY returns from the function, so the descriptor is closed by a guard rather
  // than by a call at the end.
  auto closeFd = qScopeGuard([fd] { ::close(fd); });
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0);
  QVERIFY(::listen(fd, 0) == 0);
  // The address was bound with port 0, so the port the system chose has to be read back.
  QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
  const quint16 port = ntohs(addr.sin_port);
  QList<std::shared_ptr<QTcpSocket>> fillers;
  // Nothing accepts these connections, so they fill the queue. The first is completed by the
  // system alone, and its connected state shows that the port answers before the stream tries it.
  // Shared pointers are used because sockets cannot be copied into a list.
  for (int i = 0; i < 4; ++i) {
    fillers.append(std::make_shared<QTcpSocket>());
    fillers.last()->connectToHost(QHostAddress::LocalHost, port);
  }
  QTRY_COMPARE_WITH_TIMEOUT(fillers.first()->state(), QAbstractSocket::ConnectedState, kNetWaitMs);
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"), port,
                                    QStringLiteral("pw")));
  caster.setWaits(kShortWaits);
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  QCOMPARE(caster.stateText(), QByteArray("connecting"));
  QTRY_VERIFY_WITH_TIMEOUT(!msgs.all.isEmpty(), kNetWaitMs);
  // Where the system completes the connection all the same, the log-in goes unanswered and the
  // reply wait reports a broken connection instead. The connect timeout cannot be provoked there,
  // so the test is skipped.
  if (msgs.all.first().startsWith("Broadcaster: Connection broken")) {
    QSKIP("this system completes connections beyond the accept queue; no connect timeout");
  }
  const QByteArray expected =
      "Broadcaster: Connect timeout (stream 1, 127.0.0.1:" + QByteArray::number(port) + ")";
  QCOMPARE(msgs.errors, QList<QByteArray>{expected});
  QCOMPARE(msgs.all.size(), 1);
  // A timeout counts as a failure like a refusal and starts the back-off at its first step.
  QCOMPARE(caster.stateText(), QByteArray("waiting 1 s"));
}

// The proxy the stream is given carries its connection: the broadcaster's name goes to
// the proxy, which is greeted in SOCKS5 (version 5 first), not in Ntrip.
void tst_vrocaster::connectionThroughProxy() {
  // Having no pieces, this peer records the greeting and stays silent. The handshake gets no
  // further, and the short waits end the attempt.
  ScriptedPeer proxy;
  t_vrocaster caster(
      streamSettings(QStringLiteral("M"), 1, QStringLiteral("caster.invalid"), 2101,
                     QStringLiteral("pw")),
      QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxy.port()));
  caster.setWaits(kShortWaits);
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  QTRY_VERIFY_WITH_TIMEOUT(!proxy.received.value(0).isEmpty(), kNetWaitMs);
  QCOMPARE(proxy.received[0].at(0), '\x05');
  QVERIFY(!proxy.received[0].contains("SOURCE"));
  QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);  // the proxy never answers
  QVERIFY(!caster.used());
}

void tst_vrocaster::uploadThroughTestCaster_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("Ntrip 1") << 1;
  QTest::newRow("Ntrip 2") << 2;
}

void tst_vrocaster::uploadThroughTestCaster() {
  QFETCH(int, version);
  vrotools::TestCaster broadcaster(casterConfig(QStringLiteral("M"), "s3cret"));
  QVERIFY(broadcaster.listen(0));
  // Lives outside the inner block, because the data is compared once more after the stream has
  // been destroyed.
  QByteArray sent;
  {
    t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                      broadcaster.serverPort(), "s3cret", version, "u"));
    Messages msgs(&caster);
    // The sizes are 15, 135, 0, 375 and 495 bytes, in hex f, 87, none, 177 and 1ef, so chunk
    // lengths of one, two and three digits occur. That makes four epochs sent and 1020 bytes.
    for (int epoch = 0; epoch < 5; ++epoch) {
      // Sizes around the hex digits' steps, and one empty epoch, which sends nothing.
      const QByteArray bytes = epoch == 2 ? QByteArray() : frames(epoch, 15 + epoch * 120);
      caster.sendEpoch(bytes);
      sent += bytes;
      // Waits for each epoch before giving the next, so the data must arrive without a later epoch
      // to push it. For the empty epoch the expected size is unchanged and the check passes at
      // once.
      QTRY_COMPARE_WITH_TIMEOUT(broadcaster.received(QStringLiteral("M")).size(), sent.size(),
                                kNetWaitMs);
    }
    QCOMPARE(broadcaster.received(QStringLiteral("M")), sent);
    QCOMPARE(caster.epochsSent(), 4);
    // Counts the epochs' own bytes: the sum is the same for both versions, so chunk lengths and
    // line ends are left out.
    QCOMPARE(caster.bytesSent(), sent.size());
    QCOMPARE(caster.epochsDropped(), 0);
    QCOMPARE(msgs.all, QList<QByteArray>{"Broadcaster: Connection opened (stream 1, M)"});
    // Still 0 although an empty epoch was given: sent as a chunk of length 0 it would have ended
    // the body in mid-stream.
    QCOMPARE(broadcaster.lastChunks(QStringLiteral("M")), 0);
  }
  // Going away ends a Version 2 body with the last chunk.
  QTRY_COMPARE_WITH_TIMEOUT(broadcaster.lastChunks(QStringLiteral("M")), version == 2 ? 1 : 0,
                            kNetWaitMs);
  QCOMPARE(broadcaster.received(QStringLiteral("M")), sent);
  QCOMPARE(broadcaster.connections(QStringLiteral("M")), 1);
}

void tst_vrocaster::refusedByTestCaster_data() {
  QTest::addColumn<int>("version");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("mountpoint");
  QTest::addColumn<bool>("taken");
  QTest::addColumn<QByteArray>("reason");

  QTest::newRow("v1 bad password") << 1 << "u"
                                   << "wrong"
                                   << "M" << false << QByteArray("ERROR - Bad Password");
  // Version 1 has one text for an unknown and for an occupied mountpoint; Version 2 tells them
  // apart as 404 and 409.
  QTest::newRow("v1 unknown mountpoint")
      << 1 << "u"
      << "pw"
      << "X" << false << QByteArray("ERROR - Mount Point Taken or Invalid");
  QTest::newRow("v1 mountpoint taken")
      << 1 << "u"
      << "pw"
      << "M" << true << QByteArray("ERROR - Mount Point Taken or Invalid");
  QTest::newRow("v2 401 bad password") << 2 << "u"
                                       << "wrong"
                                       << "M" << false << QByteArray("401 Unauthorized");
  QTest::newRow("v2 401 bad user") << 2 << "eve"
                                   << "pw"
                                   << "M" << false << QByteArray("401 Unauthorized");
  QTest::newRow("v2 404 unknown mountpoint") << 2 << "u"
                                             << "pw"
                                             << "X" << false << QByteArray("404 Not Found");
  QTest::newRow("v2 409 mountpoint taken") << 2 << "u"
                                           << "pw"
                                           << "M" << true << QByteArray("409 Conflict");
}

void tst_vrocaster::refusedByTestCaster() {
  QFETCH(int, version);
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(QString, mountpoint);
  QFETCH(bool, taken);
  QFETCH(QByteArray, reason);

  vrotools::TestCasterConfig config = casterConfig(QStringLiteral("M"), "pw");
  // Makes the user name count, which the row with user "eve" needs. A Version 1 request carries no
  // name, so its rows fail on password or mountpoint alone.
  config.users.insert(QStringLiteral("M"), "u");
  vrotools::TestCaster broadcaster(config);
  QVERIFY(broadcaster.listen(0));
  // Built for every row, but it connects only when given an epoch, so it occupies the mountpoint
  // just in the "taken" rows.
  t_vrocaster first(streamSettings(QStringLiteral("M"), 2, QStringLiteral("127.0.0.1"),
                                   broadcaster.serverPort(), QStringLiteral("pw"), version,
                                   QStringLiteral("u")));
  if (taken) {
    first.sendEpoch(frames(0));
    // The mountpoint must be held before the second stream asks for it, or the second could log in
    // first.
    QTRY_VERIFY_WITH_TIMEOUT(first.used(), kNetWaitMs);
  }
  t_vrocaster caster(streamSettings(mountpoint, 1, QStringLiteral("127.0.0.1"),
                                    broadcaster.serverPort(), password, version, user));
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  QTRY_VERIFY_WITH_TIMEOUT(!msgs.all.isEmpty(), kNetWaitMs);
  QCOMPARE(msgs.events, QList<QByteArray>{"Broadcaster: Connection broken (stream 1, " +
                                          mountpoint.toLatin1() + ": " + reason + ")"});
  QVERIFY(!caster.used());
}

void tst_vrocaster::closedInsideChunk() {
  // The broadcaster goes away in the middle of the second epoch's chunk: the loss is
  // logged, the next epoch after the back-off logs in again and arrives whole.
  vrotools::TestCasterConfig config = casterConfig(QStringLiteral("M"), "pw");
  config.dropAfterBytes = 300;
  vrotools::TestCaster broadcaster(config);
  QVERIFY(broadcaster.listen(0));
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    broadcaster.serverPort(), "pw", 2, "u"));
  int nowSec = 0;
  // The lambda refers to nowSec itself, so assigning to the variable moves the stream's clock at
  // its next reading, and the back-off needs no real waiting.
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));  // 200 bytes
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  caster.sendEpoch(frames(2));  // cut after its first 100 bytes
  QTRY_VERIFY_WITH_TIMEOUT(!caster.used(), kNetWaitMs);
  QCOMPARE(msgs.events.last(),
           QByteArray("Broadcaster: Connection lost (stream 1, M: remote closed)"));
  QCOMPARE(caster.lastError(), msgs.events.last());
  // Lost before it carried data for long: the next attempt waits the first back-off.
  QCOMPARE(caster.stateText(), QByteArray("waiting 1 s"));

  nowSec = 5;
  caster.sendEpoch(frames(3));
  // The 300 bytes up to the cut plus the 200 of the third epoch; received() adds up over both
  // connections.
  QTRY_COMPARE_WITH_TIMEOUT(broadcaster.received(QStringLiteral("M")).size(), 300 + 200,
                            kNetWaitMs);
  // The second half of epoch 2 is missing and is not sent again: after a loss the upload goes on
  // with the next whole epoch.
  QCOMPARE(broadcaster.received(QStringLiteral("M")), frames(1) + frames(2).left(100) + frames(3));
  QCOMPARE(broadcaster.connections(QStringLiteral("M")), 2);
  QCOMPARE(msgs.logins, 2);
}

void tst_vrocaster::muteBroadcasterBlocksNothing_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("Ntrip 1") << 1;
  QTest::newRow("Ntrip 2") << 2;
}

void tst_vrocaster::muteBroadcasterBlocksNothing() {
  // Stream 1's broadcaster never answers and its reply wait never ends; stream 2 in the
  // same thread uploads epoch after epoch meanwhile.
  QFETCH(int, version);
  vrotools::TestCasterConfig muteConfig = casterConfig(QStringLiteral("M1"), "pw1");
  muteConfig.neverAnswer = true;
  vrotools::TestCaster mute(muteConfig);
  vrotools::TestCaster good(casterConfig(QStringLiteral("M2"), "pw2"));
  QVERIFY(mute.listen(0) && good.listen(0));
  t_vrocaster first(streamSettings(QStringLiteral("M1"), 1, QStringLiteral("127.0.0.1"),
                                   mute.serverPort(), "pw1", version, "u"));
  // With waits of an hour, none can expire here, so stream 1 stays in its log-in for the whole
  // test.
  first.setWaits({kLongWaitMs, kLongWaitMs, kLongWaitMs});
  t_vrocaster second(streamSettings(QStringLiteral("M2"), 2, QStringLiteral("127.0.0.1"),
                                    good.serverPort(), "pw2", version, "u"));
  Messages firstMsgs(&first);

  first.sendEpoch(frames(0));
  // The log-in request must have reached the mute broadcaster before stream 2 starts, so the two
  // really overlap.
  QTRY_COMPARE_WITH_TIMEOUT(mute.requests(), 1, kNetWaitMs);
  QByteArray sent;
  for (int epoch = 1; epoch <= 5; ++epoch) {
    first.sendEpoch(frames(epoch));
    second.sendEpoch(frames(epoch));
    sent += frames(epoch);
    // The event loop runs here. If stream 1 waited by blocking the thread, stream 2 could not
    // deliver and this would time out.
    QTRY_COMPARE_WITH_TIMEOUT(good.received(QStringLiteral("M2")), sent, kNetWaitMs);
  }
  QCOMPARE(first.stateText(), QByteArray("logging in"));
  QVERIFY(firstMsgs.all.isEmpty());
  // The six epochs of stream 1, 1200 bytes, are still queued, far below the queue's bound, so
  // there is no message about dropped ones either.
  QCOMPARE(first.epochsSent(), 0);
  QCOMPARE(second.epochsSent(), 5);
}

void tst_vrocaster::muteBroadcasterWaitsExpire_data() {
  QTest::addColumn<int>("version");
  QTest::addColumn<bool>("viaDefault");  // waits given to every new stream, not to this one
  QTest::newRow("Ntrip 1") << 1 << false;
  QTest::newRow("Ntrip 2") << 2 << false;
  QTest::newRow("Ntrip 1, default waits") << 1 << true;
}

void tst_vrocaster::muteBroadcasterWaitsExpire() {
  QFETCH(int, version);
  QFETCH(bool, viaDefault);
  vrotools::TestCasterConfig config = casterConfig(QStringLiteral("M"), "pw");
  config.neverAnswer = true;
  vrotools::TestCaster mute(config);
  QVERIFY(mute.listen(0));
  // The third value is the wait for a reply, the one that shows as 0.25 s in the expected message.
  // The others are an hour, so a different wait cannot end the attempt first.
  const t_vrocaster::Waits waits{kLongWaitMs, kLongWaitMs, 250};
  if (viaDefault) {
    t_vrocaster::setDefaultWaits(waits);
  }
  // The default belongs to the class and would reach the streams of later tests. The guard resets
  // it even when a check returns early.
  auto restore = qScopeGuard([] { t_vrocaster::setDefaultWaits(t_vrocaster::Waits()); });
  // Created after the default has been set, because the default row tests what a new stream takes
  // over.
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    mute.serverPort(), "pw", version, "u"));
  if (!viaDefault) {
    caster.setWaits(waits);
  }
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  QTRY_VERIFY_WITH_TIMEOUT(!msgs.all.isEmpty(), kNetWaitMs);
  const QByteArray expected =
      "Broadcaster: Connection broken (stream 1, M: no reply within 0.25 s)";
  QCOMPARE(msgs.all, QList<QByteArray>{expected});
  // The whole course of one failed attempt. The connection itself is made, so "logging in" is
  // reached before the wait runs out.
  QCOMPARE(msgs.states, (QList<QByteArray>{"connecting", "logging in", "waiting 1 s"}));
  QCOMPARE(caster.epochsDropped(), 1);

  // The next epoch past the back-off tries again.
  nowSec = 1;
  caster.sendEpoch(frames(2));
  QTRY_COMPARE_WITH_TIMEOUT(mute.requests(), 2, kNetWaitMs);
}

void tst_vrocaster::unreadBroadcasterBoundsQueue_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("Ntrip 1") << 1;
  QTest::newRow("Ntrip 2") << 2;
}

void tst_vrocaster::unreadBroadcasterBoundsQueue() {
  // The broadcaster stops reading after the log-in: once the system buffers are full
  // the queue reaches its bound and whole epochs are dropped, logged once per outage.
  QFETCH(int, version);
  constexpr int kEpochBytes = 1000;
  constexpr int kMaxEpochs = 100000;  // 100 MB: far more than any system buffers here
  vrotools::TestCasterConfig config = casterConfig(QStringLiteral("M"), "pw");
  config.stopReading = true;
  vrotools::TestCaster broadcaster(config);
  QVERIFY(broadcaster.listen(0));
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    broadcaster.serverPort(), "pw", version, "u"));
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  Messages msgs(&caster);
  const QByteArray dropped =
      "Broadcaster: Epochs dropped (stream 1, M: more than 65536 bytes waiting)";

  // The second round shows that the message about dropped epochs comes back on a new connection,
  // although it is not repeated within one.
  for (int outage = 1; outage <= 2; ++outage) {
    caster.sendEpoch(frames(0, kEpochBytes));
    QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
    qint64 given = 1;
    const qint64 droppedBefore = caster.epochsDropped();
    const qint64 sentBefore = caster.epochsSent();
    auto droppedNow = [&] { return caster.epochsDropped() - droppedBefore; };
    // Runs until 200 epochs have been dropped, well past the first, so a message logged for every
    // drop would show in the count below. The limit on i ends the loop if the buffers do not fill.
    for (int i = 0; i < kMaxEpochs && droppedNow() < 200; ++i) {
      caster.sendEpoch(frames(i, kEpochBytes));
      ++given;
      // Checked after every epoch: room is made within sendEpoch() itself, so the bound holds at
      // each return.
      QVERIFY(caster.bytesWaiting() <= t_vrocaster::kMaxQueueBytes);
      // Lets the socket pass on what the system still takes; without it the queue would fill from
      // lack of events and not because the broadcaster stopped reading.
      QCoreApplication::processEvents();
    }
    QVERIFY2(droppedNow() >= 200, "the system buffers never filled");
    QCOMPARE(msgs.events.count(dropped), outage);
    // Whole epochs only: every byte handed over or waiting belongs to a whole epoch.
    QCOMPARE(caster.bytesSent(), caster.epochsSent() * kEpochBytes);
    QVERIFY(caster.epochsSent() - sentBefore + droppedNow() < given);  // some still waiting

    // The broadcaster drops the stream: a new connection is a new outage.
    broadcaster.dropSources();
    QTRY_VERIFY_WITH_TIMEOUT(!caster.used(), kNetWaitMs);
    // What waited for the lost connection is discarded and does not open the next one.
    QCOMPARE(caster.bytesWaiting(), 0);
    nowSec += 1;  // past the back-off of a short connection
  }
  QVERIFY(msgs.errors.isEmpty());
}

void tst_vrocaster::epochsQueuedDuringLogin() {
  // Epochs given while the log-in runs go out after it, in order.
  ScriptedPeer peer({"IC", "Y 2", "00 OK\r\n"});
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    peer.port(), QStringLiteral("pw")));
  caster.sendEpoch(frames(1));
  // Given before the event loop has run again, so the stream is still connecting. It must join the
  // queue and not start a second connection; the expected bytes hold a single request.
  caster.sendEpoch(frames(2));
  QTRY_COMPARE_WITH_TIMEOUT(caster.stateText(), QByteArray("logging in"), kNetWaitMs);
  // The reply takes about 100 ms for its three pieces, which leaves time to queue this epoch
  // during the log-in.
  caster.sendEpoch(frames(3));
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  const QByteArray expected = sourceRequest("pw", "M") + frames(1) + frames(2) + frames(3);
  QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0).size(), expected.size(), kNetWaitMs);
  QCOMPARE(peer.received[0], expected);
  QCOMPARE(caster.epochsSent(), 3);
}

void tst_vrocaster::fullQueueDropsOldest() {
  // Epochs given while the log-in runs overflow the queue: the oldest go, the newest
  // reach the broadcaster in order.
  constexpr int kEpochBytes = 10000;
  constexpr int kEpochs = 10;
  // 65536 / 10000 gives 6 whole epochs. The seventh would make 70000 bytes, so from then on each
  // new epoch pushes out the oldest, and epochs 4 to 9 of the ten remain.
  constexpr int kKept = t_vrocaster::kMaxQueueBytes / kEpochBytes;
  ScriptedPeer peer({"IC", "Y 200 OK\r\n"});
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    peer.port(), QStringLiteral("pw")));
  caster.sendEpoch(frames(0, kEpochBytes));
  QTRY_COMPARE_WITH_TIMEOUT(caster.stateText(), QByteArray("logging in"), kNetWaitMs);
  // The loop does not return to the event loop, so the reply cannot be read before all ten epochs
  // have been given.
  for (int i = 1; i < kEpochs; ++i) {
    caster.sendEpoch(frames(i, kEpochBytes));
  }
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  QByteArray expected = sourceRequest("pw", "M");
  // Starts at 10 - 6 = 4, the oldest epoch that is still queued.
  for (int i = kEpochs - kKept; i < kEpochs; ++i) {
    expected += frames(i, kEpochBytes);
  }
  QTRY_COMPARE_WITH_TIMEOUT(peer.received.value(0).size(), expected.size(), kNetWaitMs);
  QCOMPARE(peer.received[0], expected);
  QCOMPARE(caster.epochsSent(), kKept);
  QCOMPARE(caster.epochsDropped(), kEpochs - kKept);
}

void tst_vrocaster::stalledBroadcasterClosed_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("Ntrip 1") << 1;
  QTest::newRow("Ntrip 2") << 2;
}

void tst_vrocaster::stalledBroadcasterClosed() {
  // The broadcaster takes the log-in and never reads again: once nothing of what waits
  // is taken for the stall time, the connection is closed, logged, and retried after
  // the back-off.
  QFETCH(int, version);
  constexpr int kStallMs = 400;       // of quickStallChecks()
  constexpr int kEpochBytes = 30000;  // more than the broadcaster's receive buffer
  vrotools::TestCasterConfig config = casterConfig(QStringLiteral("M"), "pw");
  config.stopReading = true;
  vrotools::TestCaster broadcaster(config);
  QVERIFY(broadcaster.listen(0));
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    broadcaster.serverPort(), "pw", version, "u"));
  caster.setWaits(quickStallChecks());
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  Messages msgs(&caster);
  const QByteArray lost =
      "Broadcaster: Connection lost (stream 1, M: broadcaster took no data for 0.4 s)";

  for (int connection = 1; connection <= 2; ++connection) {
    caster.sendEpoch(frames(connection, kEpochBytes));
    // On a timeout the messages logged so far are printed, which tells why the log-in failed.
    QTRY_VERIFY2_WITH_TIMEOUT(caster.used(), msgs.all.join('|').constData(), kNetWaitMs);
    // Measures real time: nowSec stands still during the loop and the connection is closed all the
    // same, so the stall time does not depend on the injected clock.
    QElapsedTimer held;
    held.start();
    // Epochs keep coming; none of them makes the connection look alive.
    while (caster.used() && held.elapsed() < kNetWaitMs) {
      caster.sendEpoch(frames(connection, 1000));
      QTest::qWait(20);
    }
    QVERIFY2(!caster.used(), "the stalled connection was never closed");
    // The connection must not be given up early. The exact moment depends on when the next check
    // falls due, so there is no upper limit here beyond the loop's own.
    QVERIFY(held.elapsed() >= kStallMs);
    QCOMPARE(msgs.events.count(lost), connection);
    QCOMPARE(caster.lastError(), lost);
    // A stalled connection is a failure: the next attempt waits.
    QCOMPARE(caster.stateText(),
             QByteArray("waiting ") + QByteArray::number(1 << (connection - 1)) + " s");
    // Moves the clock by exactly the wait just checked, 1 s and then 2 s. The second value shows
    // that the accepted log-in in between did not reset the back-off.
    nowSec += 1 << (connection - 1);
    broadcaster.dropSources();  // it lets go of the mountpoint our close left it holding
  }
  QCOMPARE(broadcaster.connections(QStringLiteral("M")), 2);
  QVERIFY(msgs.errors.isEmpty());
}

// A broadcaster corrected while the stream waits is used by the next attempt, with the
// password of the moment; the mountpoint stays the stream's own.
void tst_vrocaster::settingsSourceAskedAtEveryAttempt() {
  ScriptedPeer peer({"ICY 200 OK\r\n"});
  t_streamSettings current = streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                            refusingPort(), QStringLiteral("old"));
  t_vrocaster caster(current);
  int asked = 0;
  // The source returns the settings as they are when it is called, so changing current below is
  // enough to correct the stream. The foreign mountpoint in the copy shows that this one field is
  // ignored.
  caster.setSettingsSource([&current, &asked] {
    ++asked;
    t_streamSettings fresh = current;
    fresh.mountpoint = QStringLiteral("OTHER");
    return fresh;
  });
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  // The first attempt goes to the refusing port and has to be finished before the settings change,
  // or it might see the new ones.
  QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster) && !msgs.errors.isEmpty(), kNetWaitMs);
  QCOMPARE(asked, 1);

  current.outPort = peer.port();
  current.password = QStringLiteral("new");
  nowSec = 1;  // the first wait is over
  caster.sendEpoch(frames(2));
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  QCOMPARE(asked, 2);
  // The epoch follows the request in the same connection, hence startsWith(). The new password
  // proves the second call was used, and M that "OTHER" was not.
  QTRY_VERIFY_WITH_TIMEOUT(peer.received.value(0).startsWith(sourceRequest("new", "M")),
                           kNetWaitMs);
}

void tst_vrocaster::droppedLoginsBackOff() {
  // A broadcaster that accepts every log-in and drops it at once is retried with the
  // growing waits, not at every epoch.
  ScriptedPeer peer({"ICY 200 OK\r\n"}, true);
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    peer.port(), QStringLiteral("pw")));
  Messages msgs(&caster);
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  QList<int> attempts;
  for (nowSec = 0; nowSec <= 40; ++nowSec) {
    // An attempt is recognised by a new "connecting" among the states, which is in the list before
    // sendEpoch() returns.
    const qsizetype before = msgs.states.count("connecting");
    caster.sendEpoch(frames(nowSec));
    if (msgs.states.count("connecting") != before) {
      attempts.append(nowSec);
      // First the log-in, then the loss: used() is also false before the log-in, so checking that
      // alone could pass too soon. Both must be over before the clock moves on, so that the wait
      // counts from this second.
      QTRY_COMPARE_WITH_TIMEOUT(msgs.logins, int(attempts.size()), kNetWaitMs);
      QTRY_VERIFY_WITH_TIMEOUT(!caster.used(), kNetWaitMs);
    }
  }
  // The gaps are 1, 2, 4, 8 and 16 s; the next attempt would be due at 63, after the loop's end.
  // Had a log-in reset the waits, there would be an attempt every second.
  QCOMPARE(attempts, (QList<int>{0, 1, 3, 7, 15, 31}));
}

void tst_vrocaster::healthyConnectionEndsBackOff() {
  // Failures first, then a connection that carries data for a while: its loss restarts
  // the waits at the first one.
  vrotools::TestCaster broadcaster(casterConfig(QStringLiteral("M"), "pw"));
  QVERIFY(broadcaster.listen(0));
  // The port is kept so that the broadcaster can be taken off it now, which makes connections
  // fail, and put back on it later.
  const quint16 port = broadcaster.serverPort();
  broadcaster.stopListening();
  t_vrocaster caster(
      streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"), port, "pw"));
  caster.setWaits(quickStallChecks());
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  // The attempts fall at 0, 1, 3 and 7 s, each exactly at the end of the wait before it, and the
  // clock ends at 15.
  for (int wait : {1, 2, 4, 8}) {  // four failures: the next wait would be 16 s
    caster.sendEpoch(frames(nowSec));
    QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
    QCOMPARE(caster.stateText(), "waiting " + QByteArray::number(wait) + " s");
    nowSec += wait;
  }
  QVERIFY(broadcaster.listen(port));
  caster.sendEpoch(frames(1));
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  // Goes beyond the healthy time by clock alone; the epoch after it gives the connection data to
  // carry at that age.
  nowSec += kHealthySec;
  caster.sendEpoch(frames(2));
  QTRY_COMPARE_WITH_TIMEOUT(broadcaster.received(QStringLiteral("M")).size(), 400, kNetWaitMs);
  // A real pause for the timer-driven checks, so that the stream notices the data was taken before
  // the connection is cut.
  QTest::qWait(kStallCheckMs);
  // Stops listening before it drops the connection, so that the attempt after the loss is refused.
  broadcaster.stopListening();
  broadcaster.dropSources();
  QTRY_VERIFY_WITH_TIMEOUT(!caster.used(), kNetWaitMs);
  QCOMPARE(caster.stateText(), QByteArray("idle"));  // at once, no wait
  caster.sendEpoch(frames(3));
  QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
  // 1 s and not 16 s: the four earlier failures no longer count.
  QCOMPARE(caster.stateText(), QByteArray("waiting 1 s"));
}

// Attempts happen when an epoch arrives, so each one falls on the first epoch at or after the end
// of the wait. In the longest rows the wait stays at 256 s once reached: 255 + 256 = 511 and 511 +
// 256 = 767.
void tst_vrocaster::backOff_data() {
  QTest::addColumn<bool>("refuseLogin");  // false: connection refused
  QTest::addColumn<bool>("emptyEpochs");  // epochs without frames drive the attempts too
  QTest::addColumn<int>("epochIntervalSec");
  QTest::addColumn<int>("durationSec");
  QTest::addColumn<QList<int>>("attemptsAtSec");

  // Waits after the n-th failure in a row: 1, 2, 4 ... 256 s, from the failure on;
  // epochs that make no attempt leave the wait as it is.
  QTest::newRow("refused, epochs every second")
      << false << false << 1 << 800 << QList<int>{0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 767};
  QTest::newRow("refused, empty epochs every second")
      << false << true << 1 << 800 << QList<int>{0, 1, 3, 7, 15, 31, 63, 127, 255, 511, 767};
  QTest::newRow("log-in refused, epochs every second")
      << true << false << 1 << 300 << QList<int>{0, 1, 3, 7, 15, 31, 63, 127, 255};
  // After the failure at 5 s the wait is 2 s, due at 7, so the epoch at 10 tries. The 4 s from 10
  // end at 14, giving 15; 8 s end at 23, giving 25; 16 s end at 41, giving 45. The next would be
  // due at 77, past the end.
  QTest::newRow("log-in refused, empty epochs every 5 s")
      << true << true << 5 << 60 << QList<int>{0, 5, 10, 15, 25, 45};
  // The wait counts from the failure and not from the time it was due: 21 + 16 = 37 leads to the
  // epoch at 39, and 39 + 32 = 71 to the one at 72.
  QTest::newRow("refused, epochs every 3 s")
      << false << false << 3 << 530 << QList<int>{0, 3, 6, 12, 21, 39, 72, 138, 267, 525};
  QTest::newRow("refused, epochs every 5 s")
      << false << false << 5 << 60 << QList<int>{0, 5, 10, 15, 25, 45};
  // The interval is longer than the longest wait of 256 s, so every epoch makes an attempt.
  QTest::newRow("refused, epochs every 300 s")
      << false << false << 300 << 1200 << QList<int>{0, 300, 600, 900, 1200};
}

void tst_vrocaster::backOff() {
  QFETCH(bool, refuseLogin);
  QFETCH(bool, emptyEpochs);
  QFETCH(int, epochIntervalSec);
  QFETCH(int, durationSec);
  QFETCH(QList<int>, attemptsAtSec);

  ScriptedPeer peer({"ERROR - Bad Password\r\n"}, true);
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    refuseLogin ? peer.port() : refusingPort(),
                                    QStringLiteral("pw")));
  Messages msgs(&caster);
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });

  QList<int> attempts;
  for (nowSec = 0; nowSec <= durationSec; nowSec += epochIntervalSec) {
    const qsizetype before = msgs.states.count("connecting");
    caster.sendEpoch(emptyEpochs ? QByteArray() : frames(nowSec));
    // A refusal may be reported from within sendEpoch() already.
    if (msgs.states.count("connecting") != before) {
      attempts.append(nowSec);
    }
    // The attempt has to fail at the second it began; if the clock moved on first, the wait would
    // count from a later time and shift the rest of the list.
    QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
  }
  QCOMPARE(attempts, attemptsAtSec);
  // One message for each attempt; epochs that arrive during a wait add none.
  QCOMPARE(msgs.all.size(), attemptsAtSec.size());
  QCOMPARE((refuseLogin ? msgs.events : msgs.errors).size(), attemptsAtSec.size());
  QCOMPARE(caster.epochsSent(), 0);
  // Epochs that fall into a wait are dropped like those that made an attempt: 800 s at one per
  // second gives 801, the one at 0 included. Epochs without frames are not counted as dropped.
  QCOMPARE(caster.epochsDropped(), emptyEpochs ? 0 : durationSec / epochIntervalSec + 1);
  if (refuseLogin) {
    // Each attempt made one new connection, and none came from elsewhere.
    QCOMPARE(peer.received.size(), attemptsAtSec.size());
  }
}

void tst_vrocaster::outageReconnect_data() {
  QTest::addColumn<int>("epochIntervalSec");
  QTest::addColumn<int>("reconnectAtSec");
  QTest::addColumn<int>("lastWaitSec");

  // Down from 0 to 20 s. Every 5 s: fails at 5, 10, 15 (waits 1, 2, 4), back at 20.
  QTest::newRow("epochs every 5 s") << 5 << 20 << 4;
  // Every second: fails at 1, 2, 4, 8, 16 (waits 1 ... 16), back at 32.
  QTest::newRow("epochs every second") << 1 << 32 << 16;
}

void tst_vrocaster::outageReconnect() {
  QFETCH(int, epochIntervalSec);
  QFETCH(int, reconnectAtSec);
  QFETCH(int, lastWaitSec);
  constexpr int kOutageEndSec = 20;

  vrotools::TestCaster broadcaster(casterConfig(QStringLiteral("M"), "pw"));
  QVERIFY(broadcaster.listen(0));
  const quint16 port = broadcaster.serverPort();
  t_vrocaster caster(
      streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"), port, "pw"));
  caster.setWaits(quickStallChecks());
  // The connection carries data for longer than the healthy time: the outage then
  // starts without a back-off.
  int nowSec = -kHealthySec;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  caster.sendEpoch(frames(0));
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(broadcaster.received(QStringLiteral("M")).size(), 200, kNetWaitMs);
  nowSec = 0;
  caster.sendEpoch(frames(1));
  QTRY_COMPARE_WITH_TIMEOUT(broadcaster.received(QStringLiteral("M")).size(), 400, kNetWaitMs);
  QTest::qWait(kStallCheckMs);  // the broadcaster's taking is seen

  broadcaster.stopListening();
  broadcaster.dropSources();
  QTRY_VERIFY_WITH_TIMEOUT(!caster.used(), kNetWaitMs);

  // Stays -1 until the stream is back, which also serves as the loop's condition. If it never
  // returns, the loop ends after 600 s and the comparison below fails.
  int reconnectedAt = -1;
  for (nowSec = epochIntervalSec; nowSec <= 600 && reconnectedAt < 0; nowSec += epochIntervalSec) {
    // Listens before this second's epoch is given, so an attempt due at 20 s already succeeds.
    if (nowSec == kOutageEndSec) {
      QVERIFY(broadcaster.listen(port));
    }
    caster.sendEpoch(frames(nowSec));
    QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
    if (caster.used()) {
      reconnectedAt = nowSec;
    }
  }
  QCOMPARE(reconnectedAt, reconnectAtSec);
  // After the broadcaster is back, the stream is late by no more than its last wait: 32 - 20 = 12
  // s against 16 s, and 0 s against 4 s for the other row.
  QVERIFY(reconnectedAt - kOutageEndSec <= lastWaitSec);
  QCOMPARE(broadcaster.connections(QStringLiteral("M")), 2);
}

void tst_vrocaster::stateTexts() {
  vrotools::TestCaster broadcaster(casterConfig(QStringLiteral("M"), "pw"));
  QVERIFY(broadcaster.listen(0));
  const quint16 port = broadcaster.serverPort();
  broadcaster.stopListening();
  t_vrocaster caster(
      streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"), port, "pw"));
  QCOMPARE(caster.stateText(), QByteArray("idle"));
  QCOMPARE(caster.streamNumber(), 1);
  QCOMPARE(caster.mountpoint(), QStringLiteral("M"));
  int nowSec = 0;
  caster.setClock([&nowSec] { return kClockStart.addSecs(nowSec); });
  Messages msgs(&caster);

  // Three refusals: waits 1, 2, 4 s.
  for (const int at : {0, 1, 3}) {
    // Each time is the end of the wait before it, so every epoch makes an attempt: 0 + 1 = 1 and 1
    // + 2 = 3.
    nowSec = at;
    caster.sendEpoch(frames(at));
    QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
  }
  QCOMPARE(caster.stateText(), QByteArray("waiting 4 s"));
  // The same as a value: the cause, and when the next attempt is due by the clock.
  const t_linkState waiting = caster.linkState();
  QCOMPARE(waiting.phase, t_linkPhase::Waiting);
  QCOMPARE(waiting.reason, QByteArray("connection refused"));
  QCOMPARE(waiting.message, caster.lastError());
  // The third failure came at 3 s and its wait is 4 s, so the attempt is due at 7 s. The sentence
  // below is asked for 4 s and therefore has 3 s left.
  QCOMPARE(waiting.nextAttemptMs, kClockStart.addSecs(3 + 4).toMSecsSinceEpoch());
  QCOMPARE(linkStateSentence(waiting, kClockStart.addSecs(4).toMSecsSinceEpoch()),
           QByteArray("connection refused, next attempt in 3 s"));
  // The text is worked out from the clock when asked for, with no event between: 7 - 5 leaves 2 s,
  // and at 7 s the wait is over and the stream reads as idle.
  nowSec = 5;
  QCOMPARE(caster.stateText(), QByteArray("waiting 2 s"));
  nowSec = 7;
  QCOMPARE(caster.stateText(), QByteArray("idle"));

  QVERIFY(broadcaster.listen(port));
  caster.sendEpoch(frames(7));
  QTRY_VERIFY_WITH_TIMEOUT(caster.used(), kNetWaitMs);
  QCOMPARE(caster.stateText(), QByteArray("uploading"));
  // Holds the reported changes only. "waiting 2 s" is the wait after the second failure, not the
  // countdown read at 5 s, and the change to idle by the passing of time is not signalled.
  QCOMPARE(msgs.states,
           (QList<QByteArray>{"connecting", "waiting 1 s", "connecting", "waiting 2 s",
                              "connecting", "waiting 4 s", "connecting", "logging in",
                              "uploading"}));
  // Every change is told as a value too.
  QCOMPARE(msgs.links.size(), msgs.states.size());
  QCOMPARE(msgs.links.first().phase, t_linkPhase::Connecting);
  QCOMPARE(msgs.links[1].phase, t_linkPhase::Waiting);
  QCOMPARE(msgs.links[1].nextAttemptMs, kClockStart.addSecs(1).toMSecsSinceEpoch());
  // Index 7 is "logging in" in the list of texts above, as both signals are recorded in step.
  QCOMPARE(msgs.links[7].phase, t_linkPhase::LoggingIn);
  QCOMPARE(msgs.links.last().phase, t_linkPhase::Open);
  // The last error survives the successful log-in and still names the third refusal.
  QCOMPARE(caster.lastError(), "Broadcaster: Connection refused (stream 1, 127.0.0.1:" +
                                   QByteArray::number(port) + ")");
}

void tst_vrocaster::emptyMountpointNeverConnects() {
  ScriptedPeer peer({"ICY 200 OK\r\n"});
  t_vrocaster caster(
      streamSettings(QString(), 1, QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("pw")));
  Messages msgs(&caster);
  for (int i = 0; i < 10; ++i) {
    caster.sendEpoch(frames(i));
    QCOMPARE(caster.stateText(), QByteArray("idle"));
  }
  // An attempt always starts with "connecting", at once.
  QVERIFY(peer.received.isEmpty());
  QVERIFY(msgs.all.isEmpty() && msgs.states.isEmpty());
  // Epochs for a stream without a mountpoint are ignored and not counted as dropped.
  QCOMPARE(caster.epochsSent() + caster.epochsDropped(), 0);
}

void tst_vrocaster::passwordNeverInMessages_data() {
  QTest::addColumn<int>("version");
  QTest::newRow("Ntrip 1") << 1;
  QTest::newRow("Ntrip 2") << 2;
}

void tst_vrocaster::passwordNeverInMessages() {
  // The broadcasters quote the secret back in every way a careless one might.
  QFETCH(int, version);
  const QByteArray secret = "Zq7-secret";
  // The form in which a Version 2 request carries the password; it has to be kept out of messages
  // as much as the plain text.
  const QByteArray basic = ("u:" + secret).toBase64();
  // Two rows depend on the order of cleaning. After "401 " and 70 x, a cut at 80 characters would
  // leave "Zq7-se", too short to be recognised as the password, so it must be removed before the
  // cut. The byte 01 splits the password in the last row, and dropping control characters joins it
  // again, so the search must come after that.
  const QList<QList<QByteArray>> replies{
      {"ICY 200 OK\r\n"},
      {"ERROR - Bad Password " + secret + "\r\n"},
      {"ERROR - SOURCE " + secret + " /M rejected\r\n"},
      {"HTTP/1.1 401 Unauthorized: Basic " + basic + "\r\n\r\n"},
      {"HTTP/1.1 401 " + QByteArray(70, 'x') + secret + "\r\n\r\n"},
      {"HTTP/1.1 400 Bad Request: " + postRequest("h", "u", secret, "M").left(40) + "\r\n\r\n"},
      {"ERROR Zq7-\x01secret\r\n"},
  };
  QList<QByteArray> all;
  for (const QList<QByteArray>& reply : replies) {
    ScriptedPeer peer(reply, true);
    t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                      peer.port(), QString::fromLatin1(secret), version,
                                      QStringLiteral("u")));
    Messages msgs(&caster);
    caster.sendEpoch(frames(1));
    QTRY_VERIFY_WITH_TIMEOUT(!msgs.all.isEmpty(), kNetWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!attemptRunning(caster), kNetWaitMs);
    // Besides the messages, the last error and the state text are shown to users of the class and
    // are collected for the same check.
    all += msgs.all;
    all += caster.lastError();
    all += caster.stateText();
  }
  // The same with an unreachable broadcaster.
  t_vrocaster caster(streamSettings(QStringLiteral("M"), 1, QStringLiteral("127.0.0.1"),
                                    refusingPort(), QString::fromLatin1(secret), version,
                                    QStringLiteral("u")));
  Messages msgs(&caster);
  caster.sendEpoch(frames(1));
  QTRY_VERIFY_WITH_TIMEOUT(!msgs.all.isEmpty(), kNetWaitMs);
  all += msgs.all;

  // Makes sure that there is something to search: seven replies give at least a message, a last
  // error and a state each, 21 entries, and the unreachable broadcaster adds at least one more.
  QVERIFY(all.size() > replies.size() * 3);
  for (const QByteArray& msg : std::as_const(all)) {
    // The two halves are searched for as well, so a password that was cut or only partly removed
    // is found too.
    QVERIFY2(!msg.contains(secret) && !msg.contains(basic) && !msg.contains("Zq7-") &&
                 !msg.contains("secret"),
             msg.constData());
  }
}

// Provides a main() with an event loop but no GUI, enough for sockets and timers. The include
// below it is needed because a class with Q_OBJECT defined in a .cpp file gets its generated code
// from there.
QTEST_GUILESS_MAIN(tst_vrocaster)
#include "tst_vrocaster.moc"
