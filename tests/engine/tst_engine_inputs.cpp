// What the engine lets through from its inputs and what it puts on the air: allowed
// clients, damaged and future-dated records, unusable broadcast states, values outside
// the message fields, the standard SSR stream and the status file. A real engine over
// loopback with a test ephemeris server and broadcaster.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>

#include "ephemeris.h"
#include "rtcm_corr.h"
#include "rtcm_ssr.h"
#include "settingsmain.h"
#include "testpeers.h"
#include "vro.h"
#include "vroconfig.h"
#include "vrosettings.h"
#include "vrostatus.h"
#include "vrostream.h"

namespace {
// Upper bound for one polled wait, in milliseconds. The QTRY macros return as soon as their
// condition holds, so a passing run rarely spends it; it only has to be long enough for a slow
// machine.
constexpr int kWaitMs = 10000;
// The same instant as kWeek and kSec below: 15 November 2008 is day 6 of GPS week 1505, and 6 *
// 86400 + 23 * 3600 + 9 * 60 + 40 = 601780 s. Change one and the others must follow, or satLine
// puts the satellites where they are at another second and all offsets grow.
const QByteArray kHeader = "*  2008 11 15 23  9  40.00000000\n";
constexpr int kWeek = 1505;
constexpr double kSec = 601780.0;

// A satellite line whose precise state is the record's state plus offsets [m], [ns].
QByteArray satLine(const t_eph& eph, double dx, double dy, double dz, double dtNs) {
  t_ephState st;
  // A record that cannot be evaluated at this time gives an empty line, so a caller that appends
  // it sends the epoch without that satellite. Tests that depend on the line check it for
  // emptiness first.
  if (eph.evaluate(t_gpsTime{kWeek, kSec}, st) != t_evalStatus::Ok) {
    return {};
  }
  // The input format wants kilometres and microseconds: an offset of 1.234 m adds 0.001234 to the
  // coordinate and 3.3 ns adds 0.0033 to the clock. Six decimals keep the position to 1 mm, which
  // is why later checks on lengths allow a small rounding error.
  return QString::asprintf("P%s %14.6f %14.6f %14.6f %14.6f\n", eph.prn().toLatin1().constData(),
                           (st.xyz[0] + dx) / 1000.0, (st.xyz[1] + dy) / 1000.0,
                           (st.xyz[2] + dz) / 1000.0, (st.clk + dtNs * 1e-9) * 1e6)
      .toLatin1();
}
}  // namespace

// QtTest runs each private slot as a test, with init and cleanup around every data row, so no
// engine, port or file carries over from one row to the next. The slots ending in _data fill the
// rows for the slot of the same name; the helpers in the plain private section are not run by
// themselves.
class tst_engine_inputs : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void clientNotAllowedIsRefused_data();
  void clientNotAllowedIsRefused();
  void allowedClientOnLoopbackAddress();
  void damagedAndFutureRecordsStayOut();
  void unusableStateAndOutOfRangeLeftOut();
  void kilometresOffBlameTheTimeScale_data();
  void kilometresOffBlameTheTimeScale();
  void ssrStreamMatchesItsRecordFile();
  void streamOptions_data();
  void streamOptions();
  void statusFile();
  void statusWithoutEpochs();
  void statusOfRefusingPeers();
  void prometheusReadByNodeExporter();
  void damagedInputAroundGoodEpochs();
  void muteBroadcasterHoldsNothingUp();
  void eightStreamsIndependent();
  void epochGraceSetting_data();
  void epochGraceSetting();

 private:
  QString path(const QString& name) const { return _dir->filePath(name); }
  // rawLine: a line written by hand into the settings file's [General] section.
  void startEngine(const QMap<QString, QVariant>& extra, const QByteArray& rawLine = {});
  // Reads the file anew on each call. A file that is missing or does not parse gives an empty
  // object, whose lookups return undefined values with their defaults (0, false, empty string), so
  // a polling condition that asks for a real figure just tries again.
  QJsonObject statusDoc() {
    return QJsonDocument::fromJson(fileText(path("status.json")).toLatin1()).object();
  }
  QJsonObject statusInput(const char* name) {
    return statusDoc().value("inputs").toObject().value(name).toObject();
  }
  void connectClient();
  void loadEphemerides();

  std::unique_ptr<QTemporaryDir> _dir;
  std::unique_ptr<TestEphServer> _eph;
  std::unique_ptr<TestCaster> _caster;
  std::unique_ptr<QTcpSocket> _client;
  // Owned by the test. A test that stops the engine itself must delete it and set this back to
  // null, because cleanup takes a non-null pointer as an engine still to be stopped.
  t_vro* _vro = nullptr;
  // Read from the same example records that loadEphemerides sends to the engine, so an offset
  // given to satLine is an offset from the very orbit and clock the engine computes.
  t_ephGPS _gps;
  t_ephGlo _glo;
};

// The two servers must exist before startEngine, which puts their ports into the settings. The
// record order matters too: the first is G02 for GPS, the second R04 for GLONASS, and other tests
// index them the same way.
void tst_engine_inputs::init() {
  _dir = std::make_unique<QTemporaryDir>();
  _eph = std::make_unique<TestEphServer>();
  _caster = std::make_unique<TestCaster>();
  const QList<QStringList> recs = exampleRecords();
  QCOMPARE(recs.size(), 2);
  _gps.read(recs[0]);
  _glo.read(recs[1]);
}

void tst_engine_inputs::cleanup() {
  if (_vro) {
    _vro->requestStop();
    // Polling keeps this thread's event loop running while the engine winds down, so the test
    // servers living here can still answer it. The wait after it joins the thread, and only then
    // may the object be deleted.
    QTRY_VERIFY_WITH_TIMEOUT(_vro->isFinished(), kWaitMs);
    QVERIFY(_vro->wait(kWaitMs));
    delete _vro;
    _vro = nullptr;
  }
  // The engine is gone by now, so its peers can close and the directory with its log and record
  // files can be removed without anything still writing to them.
  _client.reset();
  _caster.reset();
  _eph.reset();
  _dir.reset();
}

void tst_engine_inputs::startEngine(const QMap<QString, QVariant>& extra,
                                    const QByteArray& rawLine) {
  // Base settings for all tests: the test ephemeris server, one record file and a log. Port 0 lets
  // the system choose a free listening port, which connectClient asks the engine for, so parallel
  // runs do not collide.
  QMap<QString, QVariant> s{{"ephHost", "127.0.0.1"},
                            {"ephPort", QString::number(_eph->port())},
                            {"clkPort", "0"},
                            {"logFile", path("vro.log")},
                            {"outFile_1", path("c1.txt")}};
  // Insert replaces an existing key, so a test can override a base setting as well as add one;
  // statusOfRefusingPeers swaps ephPort for a closed port this way.
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    s.insert(it.key(), it.value());
  }
  writeSettings(s);
  // QSettings would quote or escape a value it writes itself, so a line meant to look typed by a
  // user is placed into the file as bytes after the normal settings have been written.
  if (!rawLine.isEmpty()) {
    QSettings settings;
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    QVERIFY(text.startsWith("[General]\n"));
    // "[General]\n" is 10 bytes long, so the line lands directly under the section header and
    // belongs to that section. The check above guards this fixed offset.
    text.insert(10, rawLine + "\n");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  // The configuration is taken from the stored settings at this point, so everything above, the
  // hand-written line included, has to be in the file already.
  _vro = new t_vro(storedConfig(), nullptr);
  _vro->start();
}

void tst_engine_inputs::connectClient() {
  _client = std::make_unique<QTcpSocket>();
  _client->connectToHost(QHostAddress::LocalHost, _vro->clocksPort());
  // This proves the TCP connection only. The system completes the handshake for a listening socket
  // before the engine looks at the peer, so a client that is about to be refused also gets past
  // this line.
  QVERIFY(_client->waitForConnected(kWaitMs));
}

void tst_engine_inputs::loadEphemerides() {
  const QList<QStringList> recs = exampleRecords();
  _eph->send(recordBytes(recs[0]) + recordBytes(recs[1]));
  // Epochs may be sent once both records are in the store. Without this wait an epoch could
  // overtake the records, which travel over another connection, and its satellites would have
  // nothing to be compared with.
  QTRY_COMPARE_WITH_TIMEOUT(_vro->ephStoreSize(), 2, kWaitMs);
}

void tst_engine_inputs::clientNotAllowedIsRefused_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QByteArray>("logged");
  // Written by hand: the INI reader alone would turn these into an empty list.
  QTest::newRow("two entries, hand-written")
      << QByteArray("clkAllowedClients=10.0.0.0/8, 192.168.7.7") << QByteArray();
  QTest::newRow("no valid entry refuses all")
      << QByteArray("clkAllowedClients=ten.0.0.0/8, nobody")
      << QByteArray("clkAllowedClients has no valid entry: every client is refused");
}

void tst_engine_inputs::clientNotAllowedIsRefused() {
  QFETCH(QByteArray, line);
  QFETCH(QByteArray, logged);
  startEngine({}, line);
  loadEphemerides();
  connectClient();
  QTRY_VERIFY_WITH_TIMEOUT(
      fileText(path("vro.log")).contains("Clocks & orbits port: Connection from 127.0.0.1 refused"),
      kWaitMs);
  // The refusal has to reach the client as a closed connection, not just as a log line. The state
  // changes while the polling runs the event loop.
  QTRY_COMPARE_WITH_TIMEOUT(_client->state(), QAbstractSocket::UnconnectedState, kWaitMs);
  _client->write(kHeader + satLine(_gps, 1, 2, 3, 4));
  // That nothing is written cannot be polled for, so the test gives the engine a fixed moment in
  // which a wrongly accepted epoch would show up in the record file.
  QTest::qWait(100);
  QVERIFY(fileText(path("c1.txt")).isEmpty());
  if (!logged.isEmpty()) {
    QVERIFY(fileText(path("vro.log")).contains(QString::fromLatin1(logged)));
  }
}

void tst_engine_inputs::allowedClientOnLoopbackAddress() {
  startEngine({{"clkAllowedClients", "127.0.0.0/8"}, {"clkListenAddress", "127.0.0.1"}});
  loadEphemerides();
  connectClient();
  _client->write(kHeader + satLine(_gps, 1, 2, 3, 4));
  // One satellite in the epoch makes one line in the record file. Most tests here use this count
  // of line ends as the sign that an epoch has been processed.
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 1, kWaitMs);
  QVERIFY(!fileText(path("vro.log")).contains("refused"));
}

void tst_engine_inputs::damagedAndFutureRecordsStayOut() {
  startEngine({});
  loadEphemerides();
  QStringList gps = exampleRecords().value(0);
  // A damaged copy of G02 (eccentricity 1.5) and a copy dated a day ahead of the epoch.
  QStringList damaged = gps;
  // The replaced part, satellite and date, is exactly 23 characters, so mid(23) keeps the clock
  // terms in their columns. The new date is 23:00:00, close to the epoch, so the age of the record
  // gives no reason to reject it and the eccentricity is what counts.
  damaged[0] = "G02 2008 11 15 23 00 00" + damaged[0].mid(23);
  // The replacement has the same width as the original text, so the fields after it stay in place
  // and the record still parses. An eccentricity of 1.5 is no closed orbit.
  damaged[2].replace(" 1.39143559157e-02", " 1.50000000000e+00");
  QStringList future = gps;
  future[0] = "G02 2008 11 16 22 00 00" + future[0].mid(23);
  connectClient();
  // An epoch has to be processed before the records are sent: a record is too far ahead only in
  // relation to the latest input epoch. Here the future record lies 22 h 50 min after it.
  _client->write(kHeader + satLine(_gps, 1, 2, 3, 4));
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 1, kWaitMs);
  // The damaged record goes out twice so that the count below can tell logging per reason from
  // logging per record: one line for the eccentricity and one for the date make 2, where
  // per-record logging would make 3.
  _eph->send(recordBytes(damaged) + recordBytes(damaged) + recordBytes(future));
  QTRY_VERIFY_WITH_TIMEOUT(fileText(path("vro.log")).contains("eccentricity") &&
                               fileText(path("vro.log")).contains("after the latest input epoch"),
                           kWaitMs);
  const QString log = fileText(path("vro.log"));
  QCOMPARE(log.count("Record of G02 "), 2);  // each reason once
  // The genuine record is still the one in use: the next epoch gives the same line.
  _client->write(kHeader + satLine(_gps, 1, 2, 3, 4));
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  const QStringList lines = fileText(path("c1.txt")).split('\n');
  QCOMPARE(lines[1], lines[0]);
}

void tst_engine_inputs::unusableStateAndOutOfRangeLeftOut() {
  startEngine({{"outFile_2", path("c2.txt")}, {"messages_2", "RTCM-SSR"}});
  loadEphemerides();
  connectClient();
  // GPS 600 m off: beyond every message's orbit field; GLONASS fine.
  _client->write(kHeader + satLine(_gps, 600, 0, 0, 0) + satLine(_glo, 1, 1, 1, 1));
  // A count of 1 from an epoch with two satellites shows that one was dropped without taking the
  // other with it. Both message sets are checked, since each stream decides for itself and logs
  // under its own number.
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 1, kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c2.txt")).count('\n'), 1, kWaitMs);
  QVERIFY(fileText(path("c1.txt")).contains("R04"));
  QVERIFY(fileText(path("c2.txt")).contains("R04"));
  QTRY_VERIFY_WITH_TIMEOUT(fileText(path("vro.log")).contains("Stream 1: G02 left out"), kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(fileText(path("vro.log")).contains("Stream 2: G02 left out"), kWaitMs);

  // An epoch 6 h later: the GLONASS record cannot serve it (integration bound), the
  // satellite is left out and reported once, also over two epochs.
  const QByteArray late = "*  2008 11 16  5  9  40.00000000\n";
  // The position is the one for 23:09:40 although the header says 05:09:40. That does not matter
  // here, because the record is already unusable at the later time and no difference is formed.
  QByteArray r04 = satLine(_glo, 0, 0, 0, 0);
  QVERIFY(!r04.isEmpty());
  _client->write(late + r04);
  // The epochs carry no end marker, so a pause in the input is what closes the first one. It is
  // ten times the default grace of 5 ms; without it the two could arrive in one read.
  QTest::qWait(50);
  _client->write(late + r04);
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("vro.log")).count("R04 record of"), 1, kWaitMs);
  QTest::qWait(50);
  // Still the single line from the first epoch: neither of the late ones added anything.
  QCOMPARE(fileText(path("c1.txt")).count('\n'), 1);
  QVERIFY(!fileText(path("c1.txt")).contains("nan"));
}

void tst_engine_inputs::kilometresOffBlameTheTimeScale_data() {
  QTest::addColumn<bool>("glonass");
  QTest::addColumn<double>("offM");  // [m] along each of x, y, z
  QTest::addColumn<bool>("hint");
  // The offset applies to x, y and z alike, so the distance is the square root of 3 times as much:
  // 70000 m gives about 121 km and 550 m about 953 m. All three rows are far enough off to be left
  // out; they differ in whether the hint at the time scale is logged.
  QTest::newRow("GLONASS 120 km off: the time scale") << true << 70000.0 << true;
  QTest::newRow("GLONASS 950 m off: a bad orbit") << true << 550.0 << false;
  QTest::newRow("GPS 120 km off: no GLONASS time scale") << false << 70000.0 << false;
}

// A GLONASS record read in the wrong time scale lands some 70 km along its track: the log
// says what to look at.
void tst_engine_inputs::kilometresOffBlameTheTimeScale() {
  QFETCH(bool, glonass);
  QFETCH(double, offM);
  QFETCH(bool, hint);
  startEngine({});
  loadEphemerides();
  connectClient();
  _client->write(kHeader + (glonass ? satLine(_glo, offM, offM, offM, 0)
                                    : satLine(_gps, offM, offM, offM, 0)));
  const QString prn = glonass ? "R04" : "G02";
  QTRY_VERIFY_WITH_TIMEOUT(fileText(path("vro.log")).contains("Stream 1: " + prn + " left out"),
                           kWaitMs);
  const QString log = fileText(path("vro.log"));
  // Compared with the expected value in both directions: the hint must be there for the large
  // GLONASS offset and must be absent for the other two, where it would send the user the wrong
  // way.
  QCOMPARE(log.contains("time scale? see ephGloTimeScale"), hint);
}

void tst_engine_inputs::ssrStreamMatchesItsRecordFile() {
  // Non-default provider, solution and IOD values are used so that the decoded headers show that
  // the settings arrived, and not just that the fields were zero or left at a default.
  startEngine(merged(uploadSettings(1, _caster->port(), "M1", "pw1"), {{"messages_1", "RTCM-SSR"},
                                                                       {"providerId_1", "258"},
                                                                       {"solutionId_1", "3"},
                                                                       {"iodSsr_1", "5"}}));
  loadEphemerides();
  connectClient();
  _client->write(kHeader + satLine(_gps, 1.234, -0.567, 0.891, 3.3) +
                 satLine(_glo, -2.5, 0.75, 1.125, -4.0));
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  QTRY_VERIFY_WITH_TIMEOUT(!_caster->dataFor("M1").isEmpty(), kWaitMs);
  // The poll above ends with the first bytes received. This pause lets the remaining messages of
  // the epoch arrive, since the loop below treats an incomplete message at the end as a failure.
  QTest::qWait(50);

  const QByteArray data = _caster->dataFor("M1");
  QMap<int, SsrOrbitClock> bySystem;
  QMap<int, SsrUra> uraBySystem;
  QList<int> order;  // message numbers as sent
  // The caster's data is a plain sequence of messages. Each decoder reports through used how many
  // bytes it took, and that moves pos to the next message.
  for (int pos = 0; pos < data.size();) {
    SsrOrbitClock rec;
    std::memset(&rec, 0, sizeof(rec));
    int used = 0;
    int r = GetSsrOrbitClock(&rec, data.constData() + pos, int(data.size() - pos), &used);
    // The orbit and clock decoder does not know the URA messages and says so; the same bytes then
    // go to the URA decoder. Any other result than a complete message fails the test, so stray
    // bytes between messages would be noticed.
    if (r == SsrDecodeUnknownMessage) {
      SsrUra ura;
      std::memset(&ura, 0, sizeof(ura));
      r = GetSsrUra(&ura, data.constData() + pos, int(data.size() - pos), &used);
      QVERIFY2(r == SsrDecodeComplete, qPrintable(QString::number(r)));
      uraBySystem.insert(ura.System, ura);
      order.append(SsrUraMessageNumber(ura.System));
    } else {
      QVERIFY2(r == SsrDecodeComplete, qPrintable(QString::number(r)));
      bySystem.insert(rec.System, rec);
      order.append(SsrMessageNumber(rec.System));
    }
    pos += used;
  }
  // QMap returns its keys sorted, so this shows which systems were sent but not in which order;
  // the order list below is there for that.
  QCOMPARE(bySystem.keys(), (QList<int>{SsrGps, SsrGlonass}));
  // Each system's URA message right after its corrections, with the same header and
  // satellites and the default 0.05 m (code 28, 0.053 m).
  QCOMPARE(order, (QList<int>{MsgSsrGpsCombined, MsgSsrGpsUra, MsgSsrGloCombined, MsgSsrGloUra}));
  for (int system : {int(SsrGps), int(SsrGlonass)}) {
    const SsrOrbitClock& oc = bySystem[system];
    const SsrUra& ura = uraBySystem[system];
    QCOMPARE(ura.EpochTime, oc.EpochTime);
    QCOMPARE(ura.UpdateIntervalIndex, oc.UpdateIntervalIndex);
    QCOMPARE(ura.IodSsr, oc.IodSsr);
    QCOMPARE(ura.ProviderId, oc.ProviderId);
    QCOMPARE(ura.SolutionId, oc.SolutionId);
    QCOMPARE(ura.SatCount, oc.SatCount);
    QCOMPARE(ura.Sat[0].SatId, oc.Sat[0].SatId);
    QCOMPARE(ura.Sat[0].Ura, 28);
  }
  const SsrOrbitClock& gps = bySystem[SsrGps];
  const SsrOrbitClock& glo = bySystem[SsrGlonass];
  QCOMPARE(gps.EpochTime, 601780);
  // Second of the GLONASS day (UTC + 3 h); GPS - UTC is 14 s in 2008.
  QCOMPARE(glo.EpochTime, (601780 - 14 + 10800) % 86400);
  QCOMPARE(gps.ProviderId, 258);
  QCOMPARE(gps.SolutionId, 3);
  QCOMPARE(gps.IodSsr, 5);
  QCOMPARE(gps.SatRefDatum, 0);
  QCOMPARE(gps.SatCount, 1);
  QCOMPARE(glo.SatCount, 1);
  QCOMPARE(gps.Sat[0].Iod, _gps.ssrIOD(14));
  // R04's reference epoch 23:15:00 GPS = 23:14:46 UTC = 02:14:46 Moscow: tb index 8.
  QCOMPARE(glo.Sat[0].Iod, 8);

  // Each record line shows what went out, to the message resolution.
  const QStringList lines = fileText(path("c1.txt")).split('\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 2);
  const SsrSatCorr* sats[2] = {&gps.Sat[0], &glo.Sat[0]};
  for (int i = 0; i < 2; ++i) {
    const QStringList f = lines[i].split(' ', Qt::SkipEmptyParts);
    // The comparisons below go by position: the fourth field is the IOD, followed by the clock,
    // radial, along-track and cross-track corrections in metres. A new column in the record file
    // has to be reflected here.
    QCOMPARE(f.size(), 8);
    QCOMPARE(f[3].toInt(), sats[i]->Iod);
    QVERIFY(qAbs(f[4].toDouble() - sats[i]->C0) < 0.0006);
    QVERIFY(qAbs(f[5].toDouble() - sats[i]->Radial) < 0.0006);
    // The message holds along-track and cross-track in steps of 0.4 mm, against 0.1 mm for the
    // radial part, so these two get a slightly wider tolerance.
    QVERIFY(qAbs(f[6].toDouble() - sats[i]->AlongTrack) < 0.0007);
    QVERIFY(qAbs(f[7].toDouble() - sats[i]->CrossTrack) < 0.0007);
  }
  // The SSR frame is orthonormal: the three components keep the length of the offset
  // (rounded to the input's mm); the clock is against the polynomial alone.
  const double norm = std::sqrt(gps.Sat[0].Radial * gps.Sat[0].Radial +
                                gps.Sat[0].AlongTrack * gps.Sat[0].AlongTrack +
                                gps.Sat[0].CrossTrack * gps.Sat[0].CrossTrack);
  // The length is about 1.624 m. It does not depend on the sign or the direction of the axes, so
  // this catches a wrong scale or a skewed frame, not a swapped component.
  QVERIFY2(qAbs(norm - std::sqrt(1.234 * 1.234 + 0.567 * 0.567 + 0.891 * 0.891)) < 0.002,
           qPrintable(QString::number(norm)));
  t_ephState st;
  QCOMPARE(_gps.evaluate(t_gpsTime{kWeek, kSec}, st), t_evalStatus::Ok);
  // With a relativistic term of zero the next check could not tell whether the term is in the
  // clock correction or not, so the example must have one.
  QVERIFY(st.relativity != 0.0);
  // The 3.3 ns offset alone is 0.989 m of clock; the relativistic part comes on top of it because
  // the reference is the broadcast polynomial without that part.
  QVERIFY(qAbs(gps.Sat[0].C0 - 299792458.0 * (3.3e-9 + st.relativity)) < 0.001);
}

void tst_engine_inputs::streamOptions_data() {
  QTest::addColumn<QString>("ura");
  QTest::addColumn<QString>("interval");
  QTest::addColumn<int>("uraCode");
  QTest::addColumn<int>("intervalS");
  const auto row = [](const char* name, const char* ura, const char* interval, int code,
                      int seconds) {
    // A null pointer becomes a null QString, which streamOptions takes as a key not to be written
    // at all. That keeps an absent setting apart from one that is present with a bad value.
    QTest::newRow(name) << (ura ? QString::fromLatin1(ura) : QString())
                        << (interval ? QString::fromLatin1(interval) : QString()) << code
                        << seconds;
  };
  // A code stands for 3^class * (1 + value / 4) - 1 mm, with the class in the upper three bits.
  // For 50 mm, code 27 gives 46.25 mm and code 28 gives 53 mm, so the expected code is the first
  // that is not below the setting.
  row("absent: 0.05 m, 60 s", nullptr, nullptr, 28, 60);
  row("0: no URA messages", "0", "30", 0, 30);
  // Class 4 starts with 80 mm at code 32, which is below 100 mm; the next step is 81 * 1.25 - 1 =
  // 100.25 mm, code 4 * 8 + 1 = 33.
  row("0.10 m: class 4 value 1, 100.25 mm", "0.10", "1", 33, 1);
  // The largest code reaches 2187 * 2.75 - 1 = 6013 mm, so 7 m lies beyond the scale and is held
  // at its end.
  row("above every class: code 63", "7", "7200", 63, 7200);
  row("negative URA, interval 0: the defaults", "-0.2", "0", 28, 60);
  row("text: the defaults", "fine", "soon", 28, 60);
}

void tst_engine_inputs::streamOptions() {
  QFETCH(QString, ura);
  QFETCH(QString, interval);
  QFETCH(int, uraCode);
  QFETCH(int, intervalS);
  QMap<QString, QVariant> s{{"messages_1", "RTCM-SSR"}};
  if (!ura.isNull()) {
    s.insert("ssrUra_1", ura);
  }
  if (!interval.isNull()) {
    s.insert("ephemerisInterval_1", interval);
  }
  writeSettings(s);
  // No engine is started. The values still take the way through the settings file, so their text
  // form is what gets parsed, as it would be for a real user.
  const t_streamConfig c = t_streamConfig::fromSettings(storedConfig().streams.at(0));
  QCOMPARE(c.uraCode, uraCode);
  QCOMPARE(c.ephemerisInterval, intervalS);
}

void tst_engine_inputs::statusFile() {
  startEngine({{"statusFile", path("status.json")},
               {"statusPromFile", path("vro.prom")},
               {"mountpoint_1", "M1"},
               {"outHost1", "127.0.0.1"},
               {"outPort1", QString::number(_caster->port())},
               {"password1", "secret-pw"}});
  loadEphemerides();
  connectClient();
  _client->write(kHeader + satLine(_gps, 1, 2, 3, 4) + satLine(_glo, 1, 1, 1, 1));
  QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'), 2, kWaitMs);
  // The record file and the status document are written separately, so the lines in c1.txt do not
  // show that the document already counts the epoch. The checks after this work on one copy read
  // once the count is there.
  QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument::fromJson(fileText(path("status.json")).toLatin1())
                                   .object()
                                   .value("inputs")
                                   .toObject()
                                   .value("clocks")
                                   .toObject()
                                   .value("epochs")
                                   .toInt() == 1,
                           kWaitMs);
  QJsonParseError err;
  const QJsonObject doc =
      QJsonDocument::fromJson(fileText(path("status.json")).toLatin1(), &err).object();
  QCOMPARE(err.error, QJsonParseError::NoError);
  QCOMPARE(doc.value("version").toInt(), 1);
  QVERIFY(!doc.value("start").toString().isEmpty());
  const QJsonObject clocks = doc.value("inputs").toObject().value("clocks").toObject();
  QCOMPARE(clocks.value("connected").toBool(), true);
  QCOMPARE(clocks.value("lastEpoch").toString(), QString("2008-11-15T23:09:40"));
  QCOMPARE(clocks.value("lastEpochTimeScale").toString(), QString("GPS"));
  // The age is measured against the system clock and not against other data, so this input,
  // correctly read, is more than three years old.
  QVERIFY(clocks.value("lastEpochAgeSeconds").toDouble() > 1.0e8);  // a 2008 epoch
  QVERIFY(clocks.value("bytes").toInt() > 100);
  const QJsonObject eph = doc.value("inputs").toObject().value("ephemeris").toObject();
  QCOMPARE(eph.value("connected").toBool(), true);
  QCOMPARE(eph.value("records").toInt(), 2);
  QCOMPARE(eph.value("recordsStored").toInt(), 2);
  QVERIFY(eph.value("bytes").toInt() > 600);
  const QJsonArray streams = doc.value("streams").toArray();
  QCOMPARE(streams.size(), 1);
  const QJsonObject s1 = streams[0].toObject();
  QCOMPARE(s1.value("mountpoint").toString(), QString("M1"));
  QCOMPARE(s1.value("messages").toString(), QString("4056"));
  QCOMPARE(s1.value("satellitesLastEpoch").toObject().value("GPS").toInt(), 1);
  QCOMPARE(s1.value("satellitesLastEpoch").toObject().value("GLONASS").toInt(), 1);
  const QJsonObject store = doc.value("ephemerisStore").toObject();
  QCOMPARE(store.value("satellites").toObject().value("GPS").toInt(), 1);
  QCOMPARE(store.value("satellites").toObject().value("GLONASS").toInt(), 1);
  QVERIFY(store.value("oldestRecordAgeSeconds").toDouble() > 0);
  // No secret, readable by the monitoring user.
  QVERIFY(!fileText(path("status.json")).contains("secret-pw"));
  const QFileDevice::Permissions mode = QFile::permissions(path("status.json"));
  QVERIFY(mode.testFlag(QFileDevice::ReadOther) && mode.testFlag(QFileDevice::ReadGroup));
  QVERIFY(!mode.testFlag(QFileDevice::WriteOther) && !mode.testFlag(QFileDevice::WriteGroup));
  const QString prom = fileText(path("vro.prom"));
  // The line end belongs to the pattern: without it a count of 10 or 1.5 would match as well.
  QVERIFY(prom.contains("vro_input_epochs_total 1\n"));
  QVERIFY(prom.contains("vro_ephemeris_satellites{system=\"GPS\"} 1\n"));
  QVERIFY(prom.contains("vro_stream_bytes_total{stream=\"1\",mountpoint=\"M1\"}"));
  QVERIFY(prom.contains("vro_past_validity_total{system=\"GLONASS\"} 0\n"));
  // One HELP and TYPE line per metric, also for a metric with a series per system: the
  // textfile collector refuses a file with a second one.
  QSet<QString> help;
  for (const QString& line : prom.split('\n')) {
    if (line.startsWith("# HELP ")) {
      // A line has the form "# HELP name text", so the name is the third part when split at
      // spaces, index 2.
      const QString name = line.section(' ', 2, 2);
      QVERIFY2(!help.contains(name), qPrintable(name));
      help.insert(name);
    }
  }
  QVERIFY(help.contains("vro_ephemeris_satellites"));

  // The monitoring side reads it: node_exporter's textfile collector takes every series.
  const QString exporter = QStandardPaths::findExecutable("prometheus-node-exporter");
  if (exporter.isEmpty()) {
    qInfo("prometheus-node-exporter not installed: the text format is not checked by it");
  } else {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 yields a free port number; the probe is closed again so that the
    // exporter can take it. The exporter needs the number on its command line and cannot be asked
    // for it later.
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess node;
    node.start(exporter, {"--web.listen-address=127.0.0.1:" + QString::number(port),
                          "--collector.disable-defaults", "--collector.textfile",
                          "--collector.textfile.directory=" + _dir->path()});
    QVERIFY(node.waitForStarted(kWaitMs));
    QByteArray metrics;
    // Returns false while the exporter is not listening yet, so the poll around it retries. The
    // HTTP/1.0 request makes the server close the connection after its answer, which ends the read
    // loop without parsing a length.
    const auto scraped = [&] {
      QTcpSocket http;
      http.connectToHost(QHostAddress::LocalHost, port);
      if (!http.waitForConnected(200)) {
        return false;
      }
      http.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
      while (http.waitForReadyRead(kWaitMs)) {
        metrics += http.readAll();
      }
      return metrics.contains("node_textfile_scrape_error");
    };
    QTRY_VERIFY_WITH_TIMEOUT(scraped(), kWaitMs);
    node.terminate();
    node.waitForFinished(kWaitMs);
    // The collector reports a file it could not parse through this metric and still answers the
    // request, so the value has to be checked; the reply by itself proves nothing. The full text
    // is printed on failure.
    QVERIFY2(metrics.contains("node_textfile_scrape_error 0"), metrics.constData());
    QVERIFY(metrics.contains("vro_ephemeris_satellites{system=\"GLONASS\"} 1"));
    QVERIFY(metrics.contains("vro_past_validity_total{system=\"GPS\"} 0"));
  }

  // Both objects are copies from the document read earlier, before the client sends its broken
  // header below. They show that a clean run leaves no error behind.
  QCOMPARE(clocks.value("lastError").toString(), QString());
  QCOMPARE(eph.value("lastError").toString(), QString());

  // The client leaves: the document says so at once, without another epoch; what it
  // sent last and could not be read is the input's last error.
  _client->write("*  not a header\n");
  _client->disconnectFromHost();
  QTRY_VERIFY_WITH_TIMEOUT(!statusDoc()
                                .value("inputs")
                                .toObject()
                                .value("clocks")
                                .toObject()
                                .value("connected")
                                .toBool(),
                           kWaitMs);
  QCOMPARE(
      statusDoc().value("inputs").toObject().value("clocks").toObject().value("epochs").toInt(), 1);
  QCOMPARE(statusInput("clocks").value("lastError").toString(),
           QString("Clocks & orbits port: Epoch header that does not read dropped"));

  // The last document at stop keeps the figures and shows nothing connected.
  auto streamFigures = [this] {
    const QJsonObject s = statusDoc().value("streams").toArray()[0].toObject();
    return s.value("epochsSent").toDouble() + s.value("epochsDropped").toDouble();
  };
  QTRY_VERIFY_WITH_TIMEOUT(streamFigures() >= 1, kWaitMs);
  const QJsonObject before = statusDoc().value("streams").toArray()[0].toObject();
  const double sent = before.value("epochsSent").toDouble();
  const double bytes = before.value("bytes").toDouble();
  // Stopped here and not in cleanup, because the document written at the stop is what the checks
  // below read, and cleanup removes the directory.
  _vro->requestStop();
  QVERIFY(_vro->wait(kWaitMs));
  delete _vro;
  _vro = nullptr;
  const QJsonObject last = statusDoc();
  const QJsonObject lastStream = last.value("streams").toArray()[0].toObject();
  QCOMPARE(lastStream.value("state").toString(), QString("stopped"));
  // The counters may still grow between the reading above and the stop, so the final figures must
  // not be smaller but need not be equal.
  QVERIFY(lastStream.value("epochsSent").toDouble() >= sent);
  QVERIFY(lastStream.value("bytes").toDouble() >= bytes);
  QVERIFY(lastStream.value("epochsSent").toDouble() +
              lastStream.value("epochsDropped").toDouble() >=
          1);
  QCOMPARE(last.value("inputs").toObject().value("clocks").toObject().value("epochs").toInt(), 1);
  QCOMPARE(
      last.value("inputs").toObject().value("ephemeris").toObject().value("connected").toBool(),
      false);
  QCOMPARE(last.value("inputs").toObject().value("clocks").toObject().value("connected").toBool(),
           false);
}

void tst_engine_inputs::statusWithoutEpochs() {
  // Records and no epoch yet: the store's age is measured against the system clock, so a
  // record of 2008 is years old, and it is never null while records are stored.
  startEngine({{"statusFile", path("status.json")}});
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("status.json")), kWaitMs);
  // isNull is true for a JSON null that is present and false for a missing key, so this also
  // requires the document to name the age while the store is empty.
  QVERIFY(statusDoc().value("ephemerisStore").toObject().value("oldestRecordAgeSeconds").isNull());
  loadEphemerides();
  QTRY_VERIFY_WITH_TIMEOUT(statusDoc()
                               .value("inputs")
                               .toObject()
                               .value("ephemeris")
                               .toObject()
                               .value("connected")
                               .toBool(),
                           kWaitMs);
  // The figures may have to wait for the next periodic write of the status, so the time limit
  // includes one whole interval on top of the usual wait.
  QTRY_VERIFY_WITH_TIMEOUT(
      statusDoc().value("ephemerisStore").toObject().value("oldestRecordAgeSeconds").toDouble() >
          86400.0 * 365,
      t_vroStatus::kIntervalMs + kWaitMs);
  QVERIFY(statusDoc()
              .value("inputs")
              .toObject()
              .value("clocks")
              .toObject()
              .value("lastEpochAgeSeconds")
              .isNull());
}

void tst_engine_inputs::statusOfRefusingPeers() {
  // An ephemeris server that refuses and a client that is not allowed: the document
  // never calls the server connected, and names both.
  QTcpServer probe;
  QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
  // A port that was free a moment ago and has no listener any more, so that connecting to it is
  // refused at once and does not run into a timeout.
  const quint16 closed = probe.serverPort();
  probe.close();
  startEngine({{"statusFile", path("status.json")},
               {"ephPort", QString::number(closed)},
               {"clkAllowedClients", "10.0.0.0/8"}});
  const auto eph = [this] { return statusInput("ephemeris"); };
  QTRY_VERIFY_WITH_TIMEOUT(eph()
                               .value("lastError")
                               .toString()
                               .startsWith("Ephemeris server: Cannot connect (127.0.0.1:" +
                                           QString::number(closed) + ": Connection refused)"),
                           kWaitMs);
  QCOMPARE(eph().value("connected").toBool(), false);
  // No records are loaded in this test: there is no server to send them. The connection itself
  // succeeds and is then turned away by the engine, which is what the document has to report.
  connectClient();
  QTRY_COMPARE_WITH_TIMEOUT(statusDoc().value("lastRejected").toObject().value("what").toString(),
                            QString("client 127.0.0.1 not allowed"), kWaitMs);
  // The rejected client must show up in two places, as the last rejection and as the input's last
  // error, while the ephemeris input keeps its own state.
  QCOMPARE(
      statusInput("clocks").value("lastError").toString(),
      QString("Clocks & orbits port: Connection from 127.0.0.1 refused: not an allowed client"));
  QCOMPARE(statusInput("ephemeris").value("connected").toBool(), false);
}

void tst_engine_inputs::prometheusReadByNodeExporter() {
  // The textfile collector of the real node exporter reads the file without an error and
  // keeps every family with its type.
  const QString exporter = QStandardPaths::findExecutable("prometheus-node-exporter");
  if (exporter.isEmpty()) {
    QSKIP("prometheus-node-exporter is not installed: the Prometheus file is not checked");
  }
  // The file gets a directory of its own, so the collector finds nothing else there and an error
  // it reports can only come from this file.
  QDir().mkpath(path("textfile"));
  startEngine(merged(uploadSettings(1, _caster->port(), "M1", "pw1"),
                     {{"statusPromFile", path("textfile/vro.prom")},
                      {"mountpoint_2", "M\"2"},
                      {"outHost2", "127.0.0.1"},
                      {"outPort2", QString::number(_caster->port())},
                      {"password2", "pw2"}}));
  loadEphemerides();
  connectClient();
  _client->write(kHeader + satLine(_gps, 1, 2, 3, 4) + satLine(_glo, 1, 1, 1, 1));
  QTRY_VERIFY_WITH_TIMEOUT(
      fileText(path("textfile/vro.prom")).contains("vro_input_epochs_total 1\n"), kWaitMs);

  QTcpServer probe;
  QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  const QString address = "127.0.0.1:" + QString::number(port);
  probe.close();
  QProcess node;
  // The exporter's own messages are needed if the check fails; merging the channels makes readAll
  // return them whichever stream they were written to.
  node.setProcessChannelMode(QProcess::MergedChannels);
  node.start(exporter, {"--collector.disable-defaults", "--collector.textfile",
                        "--collector.textfile.directory=" + path("textfile"),
                        "--web.listen-address=" + address});
  QVERIFY(node.waitForStarted(kWaitMs));
  QByteArray metrics;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kWaitMs && !metrics.contains("node_textfile_scrape_error")) {
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, port);
    if (http.waitForConnected(500)) {
      http.write("GET /metrics HTTP/1.0\r\nHost: " + address.toLatin1() + "\r\n\r\n");
      while (http.waitForReadyRead(2000)) {
        metrics += http.readAll();
      }
    }
    // A failed connection or an incomplete answer is thrown away before the next attempt, so that
    // two partial answers are never joined into one text.
    if (!metrics.contains("node_textfile_scrape_error")) {
      metrics.clear();
      QTest::qWait(100);
    }
  }
  node.terminate();
  node.waitForFinished(kWaitMs);
  const QByteArray log = node.readAll();
  QVERIFY2(metrics.contains("node_textfile_scrape_error 0"),
           (log.mid(log.indexOf("level=error")) + fileText(path("textfile/vro.prom")).toLatin1())
               .constData());
  for (const char* family :
       {"# TYPE vro_input_epochs_total counter", "# TYPE vro_input_connected gauge",
        "# TYPE vro_input_last_epoch_age_seconds gauge", "# TYPE vro_ephemeris_connected gauge",
        "# TYPE vro_ephemeris_satellites gauge", "# TYPE vro_stream_epochs_sent_total counter",
        "# TYPE vro_stream_satellites gauge"}) {
    QVERIFY2(metrics.contains(family), family);
  }
  QVERIFY(metrics.contains("vro_input_epochs_total 1\n"));
  QVERIFY(metrics.contains("vro_ephemeris_satellites{system=\"GPS\"} 1\n"));
  // The exporter prints labels in alphabetical order, so the pattern starts with mountpoint,
  // whereas the engine's own file writes the stream first.
  QVERIFY(metrics.contains(
      "vro_stream_satellites{mountpoint=\"M1\",stream=\"1\",system=\"GLONASS\"} 1\n"));
  QVERIFY(metrics.contains("vro_stream_uploading{mountpoint=\"M\\\"2\",stream=\"2\"}"));
}

// The same epochs, once clean and once with damaged lines and epochs in between: the good
// satellites and epochs come out exactly as in the clean run, and nothing absurd goes out.
void tst_engine_inputs::damagedInputAroundGoodEpochs() {
  const QByteArray g02 = satLine(_gps, 1.25, -0.5, 0.75, 2.0);
  const QByteArray r04 = satLine(_glo, -1.0, 0.5, 0.25, -3.0);
  QVERIFY(!g02.isEmpty() && !r04.isEmpty());
  QByteArray junk(3000, 'x');
  // A fixed pattern, so each run sees the same bytes. Adding 1 keeps the values between 1 and 255,
  // free of zero bytes, and the replacement afterwards removes line ends so that the block stays
  // one overlong line.
  for (int i = 0; i < junk.size(); i += 7) {
    junk[i] = char(i * 31 % 255 + 1);
  }
  junk.replace('\n', ' ');
  const QList<QByteArray> damage = {
      "*  2008 11 15 x  9  40.00000000\n" + g02 + r04,  // header with an hour that does not read
      junk + "\n",                                      // random bytes without a line end
      kHeader + "PG02   nan 1.0 2.0 3.0\n" + "PR04  1.0 2.0\n",  // damaged satellite lines
      kHeader + g02 + "PG02   1.0 2.0 3.0 4.0\n" + r04,          // G02 twice: the first counts
  };
  QString results[2];
  // Run 0 sends the good epochs alone and run 1 puts one piece of damage before each of them. Both
  // use new engines and empty record files, so their outputs can be compared as text.
  for (int run = 0; run < 2; ++run) {
    startEngine({{"outFile_2", path("c2.txt")}, {"messages_2", "RTCM-SSR"}});
    loadEphemerides();
    connectClient();
    for (int i = 0; i < damage.size(); ++i) {
      if (run == 1) {
        _client->write(damage[i]);
        // Gives the engine time to close what the damage may have opened as an epoch of its own,
        // so that the good epoch after it is not merged with it.
        QTest::qWait(20);
      }
      // The good epoch, with the satellites where they are at that second.
      _client->write(kHeader + g02 + r04);
      // Two lines per good epoch. The last piece of damage is itself a usable epoch apart from the
      // repeated satellite, so it adds two more: 8 lines in the clean run and 10 in the damaged
      // one after i = 3.
      QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c1.txt")).count('\n'),
                                2 * (i + 1) + (run == 1 && i == 3 ? 2 : 0), kWaitMs);
      QTest::qWait(20);
    }
    results[run] = fileText(path("c1.txt")) + "|" + fileText(path("c2.txt"));
    _vro->requestStop();
    QTRY_VERIFY_WITH_TIMEOUT(_vro->isFinished(), kWaitMs);
    delete _vro;
    _vro = nullptr;
    // The line counts of the next run start from zero again. The files go after the engine has
    // been deleted, as it writes to them until then.
    QFile::remove(path("c1.txt"));
    QFile::remove(path("c2.txt"));
    if (run == 1) {
      const QString log = fileText(path("vro.log"));
      QVERIFY(log.contains("Epoch header that does not read dropped"));
      QVERIFY(log.contains("not finite dropped"));
      QVERIFY(log.contains("short of its position and clock dropped"));
      QVERIFY(log.contains("Satellite repeated in an epoch, first line used (G02)"));
    }
  }
  // The damaged run had one more good epoch (the one with G02 twice): drop it to compare.
  QStringList damaged = results[1].split('|')[0].split('\n');
  damaged.removeAt(6);
  damaged.removeAt(6);
  QCOMPARE(damaged.join('\n'), results[0].split('|')[0]);
  QVERIFY(!results[1].contains("nan"));
}

// Stream 2's broadcaster accepts and never answers: stream 1, the record files and the
// input go on as if it were not there (its log-in wait runs in the background).
void tst_engine_inputs::muteBroadcasterHoldsNothingUp() {
  QTcpServer mute;
  QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
  QList<QTcpSocket*> held;
  // Accepted connections are kept but never read or answered, which leaves the engine waiting for
  // a reply. Dropping them would be a different case, a broadcaster that closes.
  connect(&mute, &QTcpServer::newConnection, [&] { held.append(mute.nextPendingConnection()); });
  startEngine(merged(uploadSettings(1, _caster->port(), "M1", "pw1"),
                     {{"mountpoint_2", "M2"},
                      {"outHost2", "127.0.0.1"},
                      {"outPort2", QString::number(mute.serverPort())},
                      {"password2", "pw2"},
                      {"outFile_2", path("c2.txt")}}));
  // The spy is set up before any epoch is sent, so it sees the output of the first one and its
  // count can be compared with the loop index.
  QSignalSpy out1(_vro, &t_vro::newOutBytes1);
  loadEphemerides();
  connectClient();
  // Each wait is far below the 30 s log-in wait stream 2 is in.
  for (int i = 0; i < 5; ++i) {
    _client->write(kHeader + satLine(_gps, 1, 2, 3, 4) + satLine(_glo, 1, 1, 1, 1));
    QTRY_COMPARE_WITH_TIMEOUT(out1.count(), i + 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c2.txt")).count('\n'), 2 * (i + 1), kWaitMs);
  }
  // A single connection over the whole test shows that stream 2 stayed in its first log-in and did
  // not give up and try again. The sockets are deleted while the server, their parent, still
  // exists.
  QCOMPARE(held.size(), 1);
  QCOMPARE(fileText(path("c1.txt")).count('\n'), 10);
  qDeleteAll(held);
}

// Eight streams, each from its own keys: one mute broadcaster among them holds up none of
// the others, streams of equal settings put out equal bytes, and each stream's own
// settings (frame, message set, record file only) are its alone. The epochs end with
// their marker, so none waits for a pause.
void tst_engine_inputs::eightStreamsIndependent() {
  QTcpServer mute;
  QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
  QList<QTcpSocket*> held;
  connect(&mute, &QTcpServer::newConnection, [&] { held.append(mute.nextPendingConnection()); });
  constexpr int kMute = 5;
  constexpr int kFileOnly = 7;
  QMap<QString, QVariant> settings;
  for (int nn = 1; nn <= vrokeys::kMaxStreams; ++nn) {
    const QString n = QString::number(nn);
    // The file-only stream gets no broadcaster keys at all, just its record file. All other
    // streams have both, with the mute one pointed at the server that does not answer.
    if (nn != kFileOnly) {
      settings = merged(
          settings,
          uploadSettings(nn, nn == kMute ? mute.serverPort() : _caster->port(), "M" + n, "pw" + n));
    }
    settings.insert("outFile_" + n, path("c" + n + ".txt"));
  }
  // Two streams are made to differ on purpose, one in its frame and one in its message set.
  // Streams 1, 2, 6 and 8 keep equal settings and serve as the comparison.
  settings.insert("refSys_3", "ETRF2000");
  settings.insert("messages_4", "RTCM-SSR");
  startEngine(settings);
  QSignalSpy out(_vro, &t_vro::newOutBytes);
  loadEphemerides();
  connectClient();
  constexpr int kEpochs = 5;
  for (int i = 0; i < kEpochs; ++i) {
    _client->write(kHeader + satLine(_gps, 1, 2, 3, 4) + satLine(_glo, 1, 1, 1, 1) + "EOE\n");
    QTRY_COMPARE_WITH_TIMEOUT(fileText(path("c8.txt")).count('\n'), 2 * (i + 1), kWaitMs);
  }
  // Each epoch is one write per uploading stream; the mute one sends nothing.
  const auto sendsOf = [&out](int stream) {
    int n = 0;
    for (const QList<QVariant>& args : out) {
      n += args.at(0).toInt() == stream ? 1 : 0;
    }
    return n;
  };
  // The record files being complete does not mean that the sends have been reported here yet, so
  // the last stream is polled for before the exact counts are taken for all of them.
  QTRY_COMPARE_WITH_TIMEOUT(sendsOf(8), kEpochs, kWaitMs);
  for (int nn = 1; nn <= vrokeys::kMaxStreams; ++nn) {
    const int expected = nn == kMute || nn == kFileOnly ? 0 : kEpochs;
    QVERIFY2(sendsOf(nn) == expected, qPrintable(QStringLiteral("stream %1").arg(nn)));
    // The record file is filled whether or not the stream uploads: the mute and the file-only
    // stream have their 10 lines like the others.
    QCOMPARE(fileText(path(QStringLiteral("c%1.txt").arg(nn))).count('\n'), 2 * kEpochs);
  }
  QCOMPARE(held.size(), 1);
  const QByteArray m1 = _caster->dataFor("M1");
  QVERIFY(!m1.isEmpty());
  for (const char* same : {"M2", "M6", "M8"}) {
    QCOMPARE(_caster->dataFor(same), m1);
  }
  QVERIFY(_caster->dataFor("M3") != m1);  // ETRF2000
  QVERIFY(_caster->dataFor("M4") != m1);  // standard SSR
  // Without a broadcaster the record lines are the same as those of an uploading stream with equal
  // settings, while the other frame of stream 3 changes its values.
  QCOMPARE(fileText(path("c7.txt")), fileText(path("c1.txt")));
  QVERIFY(fileText(path("c3.txt")) != fileText(path("c1.txt")));
  qDeleteAll(held);
}

void tst_engine_inputs::epochGraceSetting_data() {
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("refused");
  QTest::newRow("milliseconds with a fraction") << "12.5" << false;
  // The upper limit belongs to the accepted range and the lower one does not: 500 passes, 501 and
  // 0 are refused. Fractions are allowed, so the value is not read as a whole number.
  QTest::newRow("the longest") << "500" << false;
  QTest::newRow("not a number") << "soon" << true;
  QTest::newRow("zero would close every read") << "0" << true;
  QTest::newRow("longer than an epoch may wait") << "501" << true;
}

// A grace that is no pause at all or that would hold epochs back is refused, and the
// default is kept.
void tst_engine_inputs::epochGraceSetting() {
  QFETCH(QString, value);
  QFETCH(bool, refused);
  startEngine({{"clkEpochGraceMs", value}, {"statusFile", path("status.json")}});
  // The status is first written after the start-up lines are in the log.
  QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path("status.json")), kWaitMs);
  // The message repeats the value as it was typed, so it is built per row. It is looked for in
  // accepted rows as well, where it must be missing.
  const QString expected = "Clocks & orbits port: clkEpochGraceMs " + value +
                           " is not a pause of more than 0 and at most 500 ms; 5 ms used";
  QCOMPARE(fileText(path("vro.log")).contains(expected), refused);
}

VRO_SETTINGS_TEST_MAIN(tst_engine_inputs)

#include "tst_engine_inputs.moc"
