// The ephemeris reader against a loopback ephemeris server: records of each system,
// rejections, byte counts, the GLONASS time scale, echo file, reconnection,
// connection failures and stopping.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>

#include "ephemeris.h"
#include "vroeph.h"

namespace {

// The waiting loops end as soon as their condition holds, so this time is spent in full only when
// an expected event fails to come.
constexpr int kSignalWaitMs = 10000;  // [ms] generous wait for events from the reader
constexpr int kStopBoundMs = 500;     // [ms] the reader must end this soon after a stop request
constexpr int kLineBytes = 80;        // navigation lines as the server sends them

// The messages are matched by their beginnings, because host, port and reason follow the bracket.
// The bracket also keeps "Connection opened again (" from counting as a first opening.
const QByteArray kOpened = "Ephemeris server: Connection opened (";
const QByteArray kTimeout = "Ephemeris server: Cannot connect (";
constexpr int kPauseUnitMs = 50;  // [ms] first wait of the back-off in these tests
const QByteArray kOverlong = "Ephemeris server: Overlong line dropped";

// A text line padded to 79 characters plus its line feed; a longer line (the fixture's
// first lines have 80) has its blanks collapsed first, a leading blank kept.
QByteArray line80(const QByteArray& text) {
  QByteArray body = text;
  // A text of exactly 80 characters already needs shortening, since one byte of the 80 belongs to
  // the line feed.
  if (text.size() >= kLineBytes) {
    body = (text.startsWith(' ') ? QByteArray(" ") : QByteArray()) + text.simplified();
  }
  // leftJustified() pads but does not cut: a text still over 79 characters after collapsing gives
  // a line longer than 80 bytes. Tests with such fixtures have to compute their byte counts.
  QByteArray line = body.leftJustified(kLineBytes - 1, ' ');
  line.append('\n');
  return line;
}

// Returns up to `count` lines starting at the zero-based index `first`, each put through line80().
// An unreadable file gives an empty list and a short file fewer lines, without an error here; a
// caller that depends on the number has to check it.
QList<QByteArray> fixtureLines(const char* name, int first, int count) {
  QFile file(QStringLiteral(VRO_TEST_DATA_DIR "/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  const QList<QByteArray> all = file.readAll().split('\n');
  QList<QByteArray> lines;
  for (int ii = first; ii < first + count && ii < all.size(); ++ii) {
    lines.append(line80(all[ii]));
  }
  return lines;
}
QList<QByteArray> gpsRecordLines() { return fixtureLines("example-records.nav", 0, 8); }
QList<QByteArray> gloRecordLines() { return fixtureLines("example-records.nav", 8, 4); }

QByteArray joined(const QList<QByteArray>& lines) {
  QByteArray all;
  for (const QByteArray& line : lines) {
    all += line;
  }
  return all;
}

// The marker keeps a file that is absent apart from one that is empty, so a comparison with empty
// contents still fails when the file was never created.
QByteArray fileContents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sets only these four fields. Time scale, leap seconds and proxy keep the defaults of the struct
// unless the test assigns them afterwards.
t_ephReaderConfig readerConfig(const QString& host, int port, const QString& echo, bool append) {
  t_ephReaderConfig config;
  config.host = host;
  config.port = quint16(port);
  config.echoFile = echo;
  config.append = append;
  return config;
}

// A port on which nothing listens (connections are refused).
quint16 closedPort() {
  // Port 0 lets the system pick a free port. Once the probe is closed a connection there is
  // refused, and a test can listen on the same number later to play a server that comes up late.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// Stops and deletes a reader the way its owner does.
struct t_readerStop {
  // The order matters: the thread must have ended before the object is deleted, because destroying
  // a running QThread aborts the program. wait() has no time limit here; the bound on stopping is
  // measured in stopHonoured().
  void operator()(t_vroeph* reader) const {
    reader->requestStop();
    reader->wait();
    delete reader;
  }
};
using t_reader = std::unique_ptr<t_vroeph, t_readerStop>;

}  // namespace

// Receives the reader's signals in the test's thread (queued) and owns the records.
class t_collector : public QObject {
  Q_OBJECT
 public:
  t_collector() { clock.start(); }

  // Messages that begin with `start`.
  int count(const QByteArray& start) const {
    return int(std::count_if(messages.begin(), messages.end(),
                             [&start](const QByteArray& m) { return m.startsWith(start); }));
  }

  // Runs parallel to nBytes: entry i of both lists comes from the same signal. Holding the shared
  // pointers keeps the records alive for the checks.
  QList<std::shared_ptr<const t_eph>> ephs;
  QList<int> nBytes;
  QList<QByteArray> messages;
  QList<qint64> messageMs;  // [ms] arrival of each message since construction
  QElapsedTimer clock;
  QList<t_linkState> links;
  QList<QByteArray> dropped;  // "G05: reason", ": reason" for a line

  // The phases alone, in order of arrival, so that a test can compare the whole course of a link
  // with one list.
  QList<t_linkPhase> phases() const {
    QList<t_linkPhase> out;
    for (const t_linkState& state : links) {
      out.append(state.phase);
    }
    return out;
  }

 public slots:
  // The slots run in the test's thread, and only while a test lets events be processed (QTRY
  // macros, qWait(), processEvents()). The lists therefore need no lock, but stay unchanged
  // between such waits.
  void onEph(std::shared_ptr<const t_eph> eph, int bytes) {
    ephs.append(eph);
    nBytes.append(bytes);
  }
  void onMessage(QByteArray msg) {
    messages.append(msg);
    messageMs.append(clock.elapsed());
  }
  void onLink(t_linkState state) { links.append(state); }
  // For a dropped line the satellite is empty, which leaves an entry that begins with the colon.
  void onDropped(QByteArray sat, QByteArray reason) { dropped.append(sat + ": " + reason); }
};

// Qt Test runs the private slots as tests, with init() and cleanup() around every data row, so
// each row gets its own directory, server and collector. A slot ending in _data fills the table of
// the slot without that ending.
class tst_vroeph : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void readerConfigFromSettings_data();
  void readerConfigFromSettings();
  void recordOf8Lines();
  void recordGrouping_data();
  void recordGrouping();
  void gloTimeScale_data();
  void gloTimeScale();
  void gloTimeScaleAuto_data();
  void gloTimeScaleAuto();
  void connectionClosedMidRecord();
  void noServerLoggedOncePerOutage();
  void droppedConnectionsBackOff();
  void workingConnectionEndsBackOff();
  void serverStartedLaterIsReached();
  void portReadAtEveryAttempt();
  void stopHonoured_data();
  void stopHonoured();
  void echoFileMode_data();
  void echoFileMode();
  void echoFileCannotBeOpened();
  void overlongLineDropped();
  void echoOnFullDevice();
  void echoReopenedAfterRename();

 private:
  // Uses _config as it stands at the call; later changes to _config do not pass through this
  // function to the running reader.
  t_reader startReader();
  QTcpSocket* waitForClient(int index);

  // init() does not reset it, so a test assigns it as a whole before it calls startReader().
  t_ephReaderConfig _config;  // of the next reader

  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<QTcpServer> _server;
  std::unique_ptr<t_collector> _col;
  // Owned by _server: do not delete them, and do not use them once the server is gone. The index
  // is the order of connection, which waitForClient() relies on.
  QList<QTcpSocket*> _clients;  // server-side sockets, children of _server
};

void tst_vroeph::initTestCase() {
  // A queued signal stores copies of its arguments, for which Qt must know the type at run time.
  qRegisterMetaType<std::shared_ptr<const t_eph>>();
  // Set on the class, so it holds for every reader these tests build. It keeps the growing waits
  // short enough to watch several of them within a second or two.
  t_vroeph::setPauseUnitMs(kPauseUnitMs);
}

void tst_vroeph::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
  _server = std::make_unique<QTcpServer>();
  // The system picks the port; tests ask serverPort() for it.
  QVERIFY(_server->listen(QHostAddress::LocalHost, 0));
  connect(_server.get(), &QTcpServer::newConnection, this, [this]() {
    // Takes all pending connections, as one signal may stand for several. This runs from the event
    // loop, so a client shows up in _clients only while the test processes events.
    while (QTcpSocket* client = _server->nextPendingConnection()) {
      _clients.append(client);
    }
  });
  _col = std::make_unique<t_collector>();
}

void tst_vroeph::cleanup() {
  // Readers are local to the test functions and have been stopped by now, so nothing emits into
  // the collector any more. The list is emptied first because deleting the server deletes the
  // sockets it points to.
  _clients.clear();
  _server.reset();
  _col.reset();
  _dir.reset();
}

t_reader tst_vroeph::startReader() {
  t_reader reader(new t_vroeph(_config, nullptr));
  // All signals are connected before start(), so that even the first message and the first change
  // of the link reach the collector.
  connect(reader.get(), &t_vroeph::newEph, _col.get(), &t_collector::onEph);
  connect(reader.get(), &t_vroeph::newMessage, _col.get(), &t_collector::onMessage);
  connect(reader.get(), &t_vroeph::linkChanged, _col.get(), &t_collector::onLink);
  connect(reader.get(), &t_vroeph::recordDropped, _col.get(), &t_collector::onDropped);
  reader->start();
  return reader;
}

// Waits for connection number `index`, counted from 0: index 1 is the first reconnection.
QTcpSocket* tst_vroeph::waitForClient(int index) {
  QElapsedTimer timer;
  timer.start();
  while (_clients.size() <= index && timer.elapsed() < kSignalWaitMs) {
    // qWait() processes events; without that the server would not accept the connection and the
    // loop could only run into its limit.
    QTest::qWait(5);
  }
  return _clients.value(index, nullptr);  // null: callers fail with QVERIFY
}

void tst_vroeph::readerConfigFromSettings_data() {
  QTest::addColumn<QString>("scale");  // ephGloTimeScale as read
  QTest::addColumn<bool>("utc");
  QTest::addColumn<bool>("automatic");
  QTest::newRow("GPS") << "GPS" << false << false;
  QTest::newRow("UTC") << "UTC" << true << false;
  // Both flags are independent: "auto" leaves the scale at GPS time and sets the automatic choice
  // beside it.
  QTest::newRow("auto: GPS time until a record tells") << "auto" << false << true;
}

// The reader's part of the settings struct, as the engine hands it over.
void tst_vroeph::readerConfigFromSettings() {
  QFETCH(QString, scale);
  QFETCH(bool, utc);
  QFETCH(bool, automatic);
  t_vroConfig settings;
  settings.ephHost = QStringLiteral("eph.example");
  settings.ephPort = 2101;
  settings.ephEcho = QStringLiteral("/var/log/vro/eph.echo");
  settings.fileAppend = true;
  settings.ephGloTimeScale = scale;
  // Any value the built-in default would not give serves here; the check is that it arrives
  // unchanged.
  settings.leapSecondsOverride = 18;
  settings.proxyHost = QStringLiteral("192.0.2.1");
  settings.proxyPort = 1080;
  const t_ephReaderConfig config = vroEphReaderConfig(settings);
  QCOMPARE(config.host, QStringLiteral("eph.example"));
  QCOMPARE(config.port, quint16(2101));
  QCOMPARE(config.echoFile, QStringLiteral("/var/log/vro/eph.echo"));
  QVERIFY(config.append);
  QCOMPARE(config.gloTimeScale == t_gloTimeScale::Utc, utc);
  QCOMPARE(config.gloTimeScaleAuto, automatic);
  QCOMPARE(config.leapSecondsOverride, 18);
  // The settings name only a host and a port for the proxy; the SOCKS5 type is the choice of
  // vroEphReaderConfig().
  QCOMPARE(config.proxy.type(), QNetworkProxy::Socks5Proxy);
  QCOMPARE(config.proxy.hostName(), QStringLiteral("192.0.2.1"));
  QCOMPARE(config.proxy.port(), quint16(1080));
}

void tst_vroeph::recordOf8Lines() {
  const QString echo = _dir->filePath(QStringLiteral("eph.echo"));
  _config = readerConfig(QString(), _server->serverPort(), echo, false);  // empty host: localhost
  t_reader reader = startReader();

  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  const QList<QByteArray> lines = gpsRecordLines();
  // Guards against a missing or short fixture, which would otherwise show up only as a timeout
  // further down.
  QCOMPARE(lines.size(), 8);
  client->write(joined(lines));

  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  // 8 lines of 80 bytes, line feeds included.
  QCOMPARE(_col->nBytes[0], 640);
  auto* gps = dynamic_cast<const t_ephGPS*>(_col->ephs[0].get());
  QVERIFY(gps);
  QCOMPARE(gps->prn(), QStringLiteral("G32"));
  QCOMPARE(gps->IOD(), 11);
  // Seconds of the GPS week, which begins on Sunday: 2 * 86400 + 43200 = 216000 is Tuesday, 12:00.
  QCOMPARE(gps->fields().Toe, 216000.0);
  // The echo must equal the bytes sent, padding and line feeds included. It is polled because the
  // file is written in the reader's thread.
  QTRY_COMPARE_WITH_TIMEOUT(fileContents(echo), joined(lines), kSignalWaitMs);
  QCOMPARE(_col->messages.value(0),
           kOpened + "localhost:" + QByteArray::number(_server->serverPort()) + ")");
  QCOMPARE(_col->count(kOpened), 1);
  QCOMPARE(_col->count(kTimeout), 0);
}

// In every row the last record sent is one that is emitted. recordGrouping() can therefore wait
// for the number of records and then check the messages without a further wait.
void tst_vroeph::recordGrouping_data() {
  QTest::addColumn<QList<QByteArray>>("lines");
  QTest::addColumn<QStringList>("prns");         // records emitted, in order
  QTest::addColumn<QList<int>>("bytes");         // their nBytes
  QTest::addColumn<QList<QByteArray>>("notes");  // messages besides "Connection opened"

  const QList<QByteArray> gps = gpsRecordLines();
  const QList<QByteArray> glo = gloRecordLines();
  const QList<QByteArray> galBds = fixtureLines("gal-bds-records.nav", 0, 24);
  const QByteArray dropped = "Ephemeris server: Record of G32 dropped: ";

  // The short record comes first: a reader that took 8 lines for every system would swallow the
  // first half of G32.
  QTest::newRow("R04 a 4-line record, G32 an 8-line one")
      << glo + gps << QStringList{"R04", "G32"} << QList<int>{320, 640} << QList<QByteArray>{};
  // The byte counts are taken from the lines themselves, because line80() may leave a line longer
  // than 80 bytes.
  QTest::newRow("Galileo and BeiDou records emitted")
      << galBds << QStringList{"E11", "C20", "C03"}
      << QList<int>{int(joined(galBds.mid(0, 8)).size()), int(joined(galBds.mid(8, 8)).size()),
                    int(joined(galBds.mid(16, 8)).size())}
      << QList<QByteArray>{};
  // The blank line does not count towards the record: 320 bytes, not 321.
  QTest::newRow("blank line before a record skipped")
      << QList<QByteArray>{"\n"} + glo << QStringList{"R04"} << QList<int>{320}
      << QList<QByteArray>{};
  // The G32 record under another identifier. R04 behind it is emitted only if all 8 lines were
  // passed over, and the empty list of notes demands that neither a message nor a drop is
  // reported.
  QTest::newRow("QZSS record skipped quietly") <<
      [&] {
        QList<QByteArray> j = gps;
        j[0].replace(0, 3, "J01");
        return j;
      }() +
          glo << QStringList{"R04"} << QList<int>{320}
                                               << QList<QByteArray>{};
  QTest::newRow("record one line short dropped, reported once per satellite")
      << gps.mid(0, 7) + gps.mid(0, 7) + glo << QStringList{"R04"} << QList<int>{320}
      << QList<QByteArray>{dropped + "7 of 8 lines"};
  QTest::newRow("implausible record dropped")
      <<
      [&] {
        QList<QByteArray> bad = gps;
        // The second number of this line is the eccentricity. The record is complete in its 8
        // lines, so it is the check of the values that rejects it.
        bad[2] = line80("    -3.32643507840e-06  2.0e+00  5.04780593054e-06  5.15381674568e+03");
        return bad;
      }() +
          glo
      << QStringList{"R04"} << QList<int>{320}
      << QList<QByteArray>{dropped + "eccentricity 2 not in [0, 1)"};
  // The three lines after the unknown first word belong to no record and go without messages of
  // their own, until the first line of R04 starts a record again.
  QTest::newRow("first word no identifier: its lines dropped, one message")
      << QList<QByteArray>{line80("XR1 2008 07 22 12 00 00  1.0e-04")} + gps.mid(1, 3) + glo
      << QStringList{"R04"} << QList<int>{320}
      << QList<QByteArray>{"Ephemeris server: Line dropped: line \"XR1\" starts no record"};
}

void tst_vroeph::recordGrouping() {
  QFETCH(QList<QByteArray>, lines);
  QFETCH(QStringList, prns);
  QFETCH(QList<int>, bytes);
  QFETCH(QList<QByteArray>, notes);
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), QString(), false);
  t_reader reader = startReader();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(lines));

  // Signals from the reader's thread arrive in the order they were sent, so the messages about
  // earlier lines are in the list once the last record is.
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), prns.size(), kSignalWaitMs);
  for (int ii = 0; ii < prns.size(); ++ii) {
    const t_eph* eph = _col->ephs[ii].get();
    QCOMPARE(eph->prn(), prns[ii]);
    QCOMPARE(_col->nBytes[ii], bytes[ii]);
    const char system = prns[ii].at(0).toLatin1();
    // The four checks together demand the class that fits the letter and rule out the other three.
    QCOMPARE(dynamic_cast<const t_ephGPS*>(eph) != nullptr, system == 'G');
    QCOMPARE(dynamic_cast<const t_ephGlo*>(eph) != nullptr, system == 'R');
    QCOMPARE(dynamic_cast<const t_ephGal*>(eph) != nullptr, system == 'E');
    QCOMPARE(dynamic_cast<const t_ephBDS*>(eph) != nullptr, system == 'C');
  }
  QList<QByteArray> others = _col->messages;
  // The opening message is removed because it holds the port, which differs from run to run.
  others.removeIf([](const QByteArray& m) { return m.startsWith(kOpened); });
  QCOMPARE(others, notes);
  // Every record or line dropped is also told as such, with the reason logged.
  QList<QByteArray> told;
  for (const QByteArray& note : notes) {
    const QByteArray record = "Ephemeris server: Record of ";
    if (note.startsWith(record)) {
      // Rebuilds the collector's entry from the message: 3 characters of satellite, then the 10 of
      // " dropped: ", hence 13. "Record of G32 dropped: 7 of 8 lines" becomes "G32: 7 of 8 lines".
      told.append(note.mid(record.size(), 3) + ": " + note.mid(record.size() + 13));
    } else if (note.startsWith("Ephemeris server: Line dropped: ")) {
      // 32 is the length of the prefix compared above; the rest is the reason, told without a
      // satellite.
      told.append(": " + note.mid(32));
    }
  }
  QCOMPARE(_col->dropped, told);
}

// R04 is dated Tuesday 08:15:14, which is 2 * 86400 + 8 * 3600 + 15 * 60 + 14 = 202514 s of the
// week. Read as UTC, the leap seconds are added: 202514 + 14 = 202528 from the table, 202514 + 20
// = 202534 with the override.
void tst_vroeph::gloTimeScale_data() {
  QTest::addColumn<bool>("utc");        // the dates are UTC, else GPS time
  QTest::addColumn<int>("leap");        // [s] GPS - UTC; -1: the built-in table
  QTest::addColumn<double>("seconds");  // [s] GPS seconds of week of R04's epoch
  QTest::newRow("GPS time, the default") << false << -1 << 202514.0;
  QTest::newRow("GPS, leap seconds ignored") << false << 20 << 202514.0;
  QTest::newRow("UTC: 14 s of 2008 from the table") << true << -1 << 202528.0;
  QTest::newRow("UTC with the override 20 s") << true << 20 << 202534.0;
}

void tst_vroeph::gloTimeScale() {
  QFETCH(bool, utc);
  QFETCH(int, leap);
  QFETCH(double, seconds);
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), QString(), false);
  _config.gloTimeScale = utc ? t_gloTimeScale::Utc : t_gloTimeScale::Gps;
  _config.leapSecondsOverride = leap;
  t_reader reader = startReader();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  QCOMPARE(_col->ephs[0]->epoch().sow, seconds);
}

// The scale is judged by the distance from a quarter hour. 08:15:00 is taken as UTC and becomes
// 202500 + 14 = 202514 s; 08:15:14 is already GPS time and stays 202514 s, so both rows give the
// same epoch.
void tst_vroeph::gloTimeScaleAuto_data() {
  QTest::addColumn<QByteArray>("clock");  // hh mm ss of R04's date as sent
  QTest::addColumn<double>("seconds");    // [s] GPS seconds of week of R04's epoch
  QTest::addColumn<QByteArray>("says");
  QTest::newRow("on a quarter hour: UTC")
      << QByteArray("08 15 00") << 202514.0 << QByteArray("GLONASS record dates are UTC (R04");
  QTest::newRow("the 14 leap seconds of 2008 past one: GPS time")
      << QByteArray("08 15 14") << 202514.0
      << QByteArray("GLONASS record dates are GPS time (R04 14 s past a quarter hour");
  // 08:07:30 is 450 s past the quarter hour, neither 0 nor 14. The date is then used as GPS time:
  // 172800 + 28800 + 450 = 202050 s.
  QTest::newRow("neither: GPS time until a record tells")
      << QByteArray("08 07 30") << 202050.0
      << QByteArray("GLONASS time scale not told by R04 (450 s past a quarter hour)");
}

void tst_vroeph::gloTimeScaleAuto() {
  QFETCH(QByteArray, clock);
  QFETCH(double, seconds);
  QFETCH(QByteArray, says);
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), QString(), false);
  _config.gloTimeScaleAuto = true;
  QList<QByteArray> lines = gloRecordLines();
  // Makes sure that hour, minute and second stand at column 15 of the fixture line before they are
  // overwritten. The replacement has the same 8 characters, so the line keeps its length.
  QCOMPARE(lines[0].mid(15, 8), QByteArray("08 15 14"));
  lines[0].replace(15, 8, clock);
  t_reader reader = startReader();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(lines));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  QCOMPARE(_col->ephs[0]->epoch().sow, seconds);
  bool logged = false;
  // Searches within the messages, since the expected text follows a prefix and may be cut before
  // the end. All messages are printed if none matches.
  for (const QByteArray& msg : _col->messages) {
    logged = logged || msg.contains(says);
  }
  QVERIFY2(logged, _col->messages.join('\n').constData());
}

void tst_vroeph::connectionClosedMidRecord() {
  const QString echo = _dir->filePath(QStringLiteral("eph.echo"));
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), echo, false);
  t_reader reader = startReader();
  QTcpSocket* first = waitForClient(0);
  QVERIFY(first);

  const QList<QByteArray> lines = gpsRecordLines();
  first->write(joined(lines.mid(0, 3)));
  // Closes only after the written lines have gone out, so the reader gets all three before the end
  // of the connection.
  first->disconnectFromHost();

  // Lines are echoed as they arrive, not once a record is complete: the three lines of the broken
  // record stay in the file.
  QTRY_COMPARE_WITH_TIMEOUT(fileContents(echo), joined(lines.mid(0, 3)), kSignalWaitMs);
  QTcpSocket* second = waitForClient(1);  // the reader reconnects
  QVERIFY(second);
  QCOMPARE(_col->ephs.size(), 0);
  // A connection that carried no record for long is an outage: the next one counts as
  // the return once it delivers a line.
  QTRY_COMPARE_WITH_TIMEOUT(_col->links.size(), 3, kSignalWaitMs);
  QCOMPARE(_col->phases(),
           (QList<t_linkPhase>{t_linkPhase::Connecting, t_linkPhase::Open, t_linkPhase::Waiting}));
  QCOMPARE(_col->links[2].reason, QByteArray("closed by the server"));
  QVERIFY(_col->links[2].message.startsWith("Ephemeris server: Connection lost ("));

  // the partial record is gone: a full record on the new connection stands alone
  second->write(joined(lines));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  // Had the three old lines been kept, the count or the grouping would be off: 3 * 80 + 640 = 880
  // bytes were sent in all.
  QCOMPARE(_col->nBytes[0], 640);
  QCOMPARE(_col->ephs[0]->prn(), QStringLiteral("G32"));
  QCOMPARE(_col->count(kTimeout), 0);
  // The phase turns to open again only now that the second connection has delivered lines; until
  // then the list stayed at three entries.
  QTRY_COMPARE_WITH_TIMEOUT(_col->links.size(), 4, kSignalWaitMs);
  QCOMPARE(_col->links[3].phase, t_linkPhase::Open);
}

void tst_vroeph::noServerLoggedOncePerOutage() {
  // Refused attempts go on with growing waits; the outage is logged once with the
  // server and the reason, its end once with its length. Nothing claims a connection
  // before there was one.
  const quint16 port = closedPort();
  _config = readerConfig(QStringLiteral("127.0.0.1"), port, QString(), false);
  t_reader reader = startReader();
  QTRY_COMPARE_WITH_TIMEOUT(_col->count(kTimeout), 1, kSignalWaitMs);
  const QByteArray where = "127.0.0.1:" + QByteArray::number(port);
  QCOMPARE(_col->messages.value(0),
           kTimeout + where + ": Connection refused); trying again with growing waits");
  // 20 units are 1000 ms. With waits of 1, 2, 4 and 8 units, further attempts start about 1, 3, 7
  // and 15 units after the first, all refused and none of them logged.
  QTest::qWait(20 * kPauseUnitMs);  // several attempts
  QCOMPARE(_col->messages.size(), 1);
  // Told as a wait with its cause, never as open.
  QCOMPARE(_col->phases(), (QList<t_linkPhase>{t_linkPhase::Connecting, t_linkPhase::Waiting}));
  QCOMPARE(_col->links[1].reason, QByteArray("Connection refused"));
  // The link state carries the same text as the log, so both tell one story.
  QCOMPARE(_col->links[1].message, _col->messages[0]);

  // A server without a newConnection handler: the accepted socket stays pending until the test
  // takes it.
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, port));
  QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kSignalWaitMs);
  QTcpSocket* client = server.nextPendingConnection();
  client->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  QCOMPARE(_col->messages.size(), 2);
  QCOMPARE(_col->phases().value(2), t_linkPhase::Open);
  // The address is escaped because its dots would match any character. The length of the outage
  // depends on the run, so only its form is checked.
  QVERIFY2(QRegularExpression("^Ephemeris server: Connection opened again \\(" +
                              QRegularExpression::escape(where) + "\\) after [0-9]+ s$")
               .match(QString::fromLatin1(_col->messages[1]))
               .hasMatch(),
           _col->messages[1].constData());
}

void tst_vroeph::droppedConnectionsBackOff() {
  // A server that takes each connection and closes it at once is not hammered: the
  // waits between attempts grow, and the outage is one line.
  QList<qint64> acceptedMs;
  QElapsedTimer clock;
  clock.start();
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  connect(&server, &QTcpServer::newConnection, this, [&] {
    while (QTcpSocket* s = server.nextPendingConnection()) {
      acceptedMs.append(clock.elapsed());
      // Closed without a line sent, so the connection never counts as a working one.
      s->disconnectFromHost();
    }
  });
  _config = readerConfig(QStringLiteral("127.0.0.1"), server.serverPort(), QString(), false);
  t_reader reader = startReader();
  // 40 units are 2000 ms. Attempts fall at 0, 1, 3, 7, 15 and 31 units, the next one only at 63;
  // the upper limit of 7 leaves one to spare.
  QTest::qWait(40 * kPauseUnitMs);
  // Waits 1, 2, 4, 8, 16 ... units: at most 6 attempts in 40 units.
  QVERIFY2(acceptedMs.size() >= 3 && acceptedMs.size() <= 7,
           qPrintable(QString::number(acceptedMs.size())));
  // Lower bounds only: a busy machine makes the waits longer, never shorter.
  for (int ii = 1; ii < acceptedMs.size(); ++ii) {
    // Gap ii must last 2^(ii-1) units less a tenth for the coarseness of timers: at least 45 ms
    // for the first, 180 ms for the third (4 units of 50 ms).
    QVERIFY2(acceptedMs[ii] - acceptedMs[ii - 1] >= (kPauseUnitMs << (ii - 1)) * 9 / 10,
             qPrintable(QString::number(acceptedMs[ii] - acceptedMs[ii - 1])));
  }
  // The first connection gives the one opening and the one loss; those that follow within the same
  // outage add no message of either kind.
  QCOMPARE(_col->count("Ephemeris server: Connection lost ("), 1);
  QCOMPARE(_col->count(kOpened), 1);
  reader.reset();
}

void tst_vroeph::workingConnectionEndsBackOff() {
  // Short connections make the waits grow; one that delivered lines and lasted the
  // healthy time is followed by an attempt at once.
  constexpr int kHealthyMs = 300;
  t_vroeph::setHealthyConnectionMs(kHealthyMs);
  // The healthy time is set on the class and would otherwise carry over into later tests. The
  // guard also restores it when a failed check leaves the function early.
  auto restore = qScopeGuard([] { t_vroeph::setHealthyConnectionMs(kHealthyConnectionMs); });
  QList<qint64> acceptedMs;
  QList<QTcpSocket*> sockets;
  QElapsedTimer clock;
  clock.start();
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  connect(&server, &QTcpServer::newConnection, this, [&] {
    while (QTcpSocket* s = server.nextPendingConnection()) {
      acceptedMs.append(clock.elapsed());
      sockets.append(s);
      // The list already holds the connection at hand, so the fifth is the first to stay open.
      if (acceptedMs.size() <= 4) {
        s->disconnectFromHost();  // four short connections: the wait is 8 units by now
      }
    }
  });
  _config = readerConfig(QStringLiteral("127.0.0.1"), server.serverPort(), QString(), false);
  t_reader reader = startReader();
  QTRY_COMPARE_WITH_TIMEOUT(acceptedMs.size(), 5, kSignalWaitMs);
  sockets[4]->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  // Counted from the arrival of the record, so the connection has lasted at least the healthy time
  // when it is closed.
  QTest::qWait(kHealthyMs);
  const qint64 closedAt = clock.elapsed();
  sockets[4]->disconnectFromHost();
  QTRY_COMPARE_WITH_TIMEOUT(acceptedMs.size(), 6, kSignalWaitMs);
  // 8 units are 400 ms. Had the back-off gone on, the next wait would have been 16 units, or 800
  // ms; an attempt at once stays well below the limit.
  QVERIFY2(acceptedMs[5] - closedAt < 8 * kPauseUnitMs,
           qPrintable(QString::number(acceptedMs[5] - closedAt)));
  reader.reset();
}

void tst_vroeph::serverStartedLaterIsReached() {
  const quint16 port = closedPort();
  _config = readerConfig(QStringLiteral("127.0.0.1"), port, QString(), false);
  t_reader reader = startReader();
  QTRY_VERIFY_WITH_TIMEOUT(_col->count(kTimeout) >= 1, kSignalWaitMs);

  // The same server object moves to the port the reader is trying. Its newConnection handler from
  // init() stays connected, which is why waitForClient() works here.
  _server->close();
  QVERIFY(_server->listen(QHostAddress::LocalHost, port));
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  QCOMPARE(_col->nBytes[0], 4 * kLineBytes);
  QCOMPARE(_col->ephs[0]->prn(), QStringLiteral("R04"));
}

void tst_vroeph::portReadAtEveryAttempt() {
  // Atomic because the reader's thread loads it while the test stores a new value. Declared before
  // the reader, so it outlives the thread that refers to it.
  std::atomic<quint16> port{closedPort()};
  // Built by hand instead of with startReader(), because the source must be set before the thread
  // starts. The configuration passed here has port 0, so only the source can lead to the server.
  t_reader reader(
      new t_vroeph(readerConfig(QStringLiteral("127.0.0.1"), 0, QString(), false), nullptr));
  reader->setServerSource(
      [&port] { return readerConfig(QStringLiteral("127.0.0.1"), port.load(), QString(), false); });
  connect(reader.get(), &t_vroeph::newEph, _col.get(), &t_collector::onEph);
  connect(reader.get(), &t_vroeph::newMessage, _col.get(), &t_collector::onMessage);
  reader->start();
  QTRY_VERIFY_WITH_TIMEOUT(_col->count(kTimeout) >= 1, kSignalWaitMs);

  port.store(_server->serverPort());  // read by the reader's thread at its next attempt
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  QCOMPARE(_col->ephs[0]->prn(), QStringLiteral("R04"));
}

// Each row catches the reader in a different wait: for the first line, in the middle of a record,
// and in the pause between attempts.
void tst_vroeph::stopHonoured_data() {
  QTest::addColumn<bool>("serverUp");
  QTest::addColumn<int>("linesSent");
  QTest::newRow("connected, waiting for a record") << true << 0;
  QTest::newRow("connected, waiting for the 4th line of a record") << true << 3;
  QTest::newRow("pausing after a refused attempt") << false << 0;
}

void tst_vroeph::stopHonoured() {
  QFETCH(bool, serverUp);
  QFETCH(int, linesSent);
  _config = readerConfig(QStringLiteral("127.0.0.1"),
                         serverUp ? _server->serverPort() : closedPort(), QString(), false);
  t_reader reader = startReader();
  if (serverUp) {
    QTcpSocket* client = waitForClient(0);
    QVERIFY(client);
    if (linesSent > 0) {
      client->write(joined(gpsRecordLines().mid(0, linesSent)));
      // Hands the lines to the system at once, without going through the event loop, so that they
      // are on their way before the stop is requested.
      QVERIFY(client->waitForBytesWritten(kSignalWaitMs));
    }
  } else {
    // The message about the failed attempt shows that the reader has reached its pause.
    QTRY_VERIFY_WITH_TIMEOUT(_col->count(kTimeout) >= 1, kSignalWaitMs);
  }

  QElapsedTimer timer;
  timer.start();
  reader->requestStop();
  // wait() returns false when the time runs out; the deleter of t_reader then goes on waiting when
  // the test returns.
  QVERIFY2(reader->wait(kStopBoundMs),
           qPrintable(QStringLiteral("still running after %1 ms").arg(timer.elapsed())));
  // Delivers signals still queued from the ended thread. Without it the next check would pass even
  // if a record had been emitted.
  QCoreApplication::processEvents();
  QCOMPARE(_col->ephs.size(), 0);  // an interrupted record is not emitted
}

void tst_vroeph::echoFileMode_data() {
  QTest::addColumn<bool>("append");
  QTest::addColumn<QByteArray>("keptAtStart");
  QTest::newRow("appending: continued") << true << QByteArray("old line\n");
  QTest::newRow("not appending: truncated when the reader is built") << false << QByteArray();
}

void tst_vroeph::echoFileMode() {
  QFETCH(bool, append);
  QFETCH(QByteArray, keptAtStart);
  const QString echo = _dir->filePath(QStringLiteral("eph.echo"));
  {
    // The block closes the file, and so writes it out, before the reader opens it.
    QFile old(echo);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old line\n");
  }
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), echo, append);
  // Built without starting the thread, so that the effect of the constructor on the file can be
  // seen alone.
  t_reader reader(new t_vroeph(_config, nullptr));
  QCOMPARE(fileContents(echo), keptAtStart);  // decided in the constructor

  connect(reader.get(), &t_vroeph::newEph, _col.get(), &t_collector::onEph);
  reader->start();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  // Checked without a further wait: the lines of a record must be in the file by the time the
  // record is reported.
  QCOMPARE(fileContents(echo), keptAtStart + joined(gloRecordLines()));
}

void tst_vroeph::echoFileCannotBeOpened() {
  // The parent directory does not exist, and the last check shows that the reader does not create
  // it.
  const QString echo = _dir->filePath(QStringLiteral("no-such-dir/eph.echo"));
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), echo, false);
  t_reader reader = startReader();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);  // reading goes on

  const QByteArray expected =
      "Ephemeris server: Cannot open echo file " + echo.toLocal8Bit() + ": ";
  QVERIFY(_col->messages.size() >= 2);
  // The failure comes first, before the connection is opened, and the loop below makes sure that
  // it is told only once.
  QVERIFY2(_col->messages[0].startsWith(expected), _col->messages[0].constData());
  QVERIFY(_col->messages[0].size() > expected.size());  // the reason is given
  QVERIFY(_col->messages[1].startsWith(kOpened));
  int failures = 0;
  for (const QByteArray& msg : _col->messages) {
    failures += msg.startsWith(expected) ? 1 : 0;
  }
  QCOMPARE(failures, 1);
  QVERIFY(!QFile::exists(echo));
}

void tst_vroeph::echoOnFullDevice() {
  // Every echo write fails: the lines are dropped, not kept for later, and reading goes on.
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(),
                         QStringLiteral("/dev/full"), false);
  t_reader reader = startReader();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  // 50 records of 4 lines make 200 lines whose echo fails; each of the 50 must still be emitted.
  for (int ii = 0; ii < 50; ++ii) {
    client->write(joined(gloRecordLines()));
  }
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 50, kSignalWaitMs);
}

void tst_vroeph::echoReopenedAfterRename() {
  const QString echo = _dir->filePath(QStringLiteral("eph.echo"));
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), echo, false);
  t_reader reader = startReader();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);
  client->write(joined(gloRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  // The reader still has the file open, and an open file follows its new name. Until it is told to
  // reopen, its lines would go on into the renamed file.
  QVERIFY(QFile::rename(echo, echo + ".1"));
  // Requested before the second record is sent, so that record has to land in a new file under the
  // old name, while the renamed one keeps just the first.
  reader->reopenFiles();
  client->write(joined(gpsRecordLines()));
  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 2, kSignalWaitMs);
  QCOMPARE(fileContents(echo + ".1"), joined(gloRecordLines()));
  QCOMPARE(fileContents(echo), joined(gpsRecordLines()));
}

void tst_vroeph::overlongLineDropped() {
  const QString echo = _dir->filePath(QStringLiteral("eph.echo"));
  _config = readerConfig(QStringLiteral("127.0.0.1"), _server->serverPort(), echo, false);
  t_reader reader = startReader();
  QTcpSocket* client = waitForClient(0);
  QVERIFY(client);

  // Well past the limit even with its line feed, so the test does not depend on how the limit
  // itself is counted.
  const QByteArray overlong = QByteArray(kMaxLineBytes + 100, 'x') + '\n';
  client->write(overlong + overlong + joined(gpsRecordLines()));

  QTRY_COMPARE_WITH_TIMEOUT(_col->ephs.size(), 1, kSignalWaitMs);
  QCOMPARE(_col->nBytes[0], 640);
  QCOMPARE(_col->ephs[0]->prn(), QStringLiteral("G32"));
  QCOMPARE(_col->count(kOverlong), 1);  // reported once per reader
  // The signal, like the message, comes once for the two lines.
  QCOMPARE(_col->dropped, QList<QByteArray>{": overlong line"});
  // Overlong lines do not reach the echo file; it holds only the record that followed them.
  QCOMPARE(fileContents(echo), joined(gpsRecordLines()));
}

// Supplies main() with a QCoreApplication, whose event loop the sockets and queued signals need,
// but no display.
QTEST_GUILESS_MAIN(tst_vroeph)

#include "tst_vroeph.moc"
