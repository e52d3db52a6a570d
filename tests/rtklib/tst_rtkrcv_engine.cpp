// The whole chain as a user sees it: a generated day fed to the real "vro -nw", its
// stream 1 (standard SSR with broadcast ephemerides) uploaded to the test broadcaster, and
// RTKLIB's rtkrcv reading the mountpoint as an Ntrip client. What rtkrcv accepted is
// compared with the stream's correction record file, and the record file with the
// generator's truth and precise orbits.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "ephemeris.h"
#include "genfiles.h"
#include "rtkrcvpeer.h"
#include "sp3file.h"
#include "vroprocess.h"

namespace {

constexpr int kWaitMs = 20000;      // [ms] one step of the chain (generous for sanitizers)
constexpr int kGenWaitMs = 120000;  // [ms] the generator
constexpr int kLeap2020 = 18;       // [s] GPS - UTC in 2020
constexpr int kIntervalS = 5;       // [s] between epochs of the generated day
constexpr int kEpochs = 6;          // epochs sent to the server
// [s] after 00:00 GPS: the first epoch sent; records of every system on the air.
constexpr double kFirstEpochS = 1800.0;
constexpr int kConnectTryMs = 1000;  // [ms] one attempt to reach the clocks port
// Record lines and the console print to 1 mm (rounded); the messages carry 0.1 mm (radial,
// clock) and 0.4 mm (along, cross).
constexpr double kShownTolM = 0.5e-3 + 0.5e-3 + 0.2e-3;  // [m]
// Record lines (1 mm) against the truth (0.1 mm).
constexpr double kRecordTolM = 0.5e-3 + 0.05e-3 + 1e-6;  // [m]
// Broadcast orbit corrected by the record lines against the precise orbit: 1 mm print of
// three components.
constexpr double kAppliedTolM = 2e-3;  // [m]
const char* const kMount = "CORR1";
const char* const kPassword = "engine-test";

using genfiles::gpsSeconds;
using genfiles::NavFileRecord;
constexpr double kWeekS = 604800.0;  // [s]

// One line of a correction record file.
struct RecordLine {
  int iod = 0;
  double clock = 0.0, radial = 0.0, along = 0.0, cross = 0.0;  // [m]
};
using LineKey = std::pair<qint64, QString>;  // [s] GPS time, satellite

std::map<LineKey, RecordLine> readRecordFile(const QString& path) {
  std::map<LineKey, RecordLine> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> p = line.simplified().split(' ');
    if (p.size() != 8) continue;
    const qint64 t = qint64(std::llround(p[0].toInt() * kWeekS + p[1].toDouble()));
    out[{t, QString::fromLatin1(p[2])}] = {p[3].toInt(), p[4].toDouble(), p[5].toDouble(),
                                           p[6].toDouble(), p[7].toDouble()};
  }
  return out;
}

// Truth rows (standard SSR columns) keyed by time, satellite and SSR IOD.
std::map<std::pair<LineKey, int>, RecordLine> readTruth(const QString& path) {
  std::map<std::pair<LineKey, int>, RecordLine> out;
  for (const genfiles::TruthRow& row : genfiles::readTruth(path)) {
    const qint64 t = std::llround(row.time());
    out[{{t, row.sat}, row.ssrIod}] = {row.ssrIod, row.ssrClock, row.ssrRadial, row.ssrAlong,
                                       row.ssrCross};
  }
  return out;
}

// The record of each satellite that the truth marks current at `t`: its reference epoch is
// the latest whose truth row at t has current = 1.
std::map<QString, NavFileRecord> currentRecords(const std::vector<NavFileRecord>& all,
                                                const QString& truthPath, double t) {
  std::map<QString, double> refOf;
  for (const genfiles::TruthRow& row : genfiles::readTruth(truthPath)) {
    if (row.current && std::llround(row.time()) == std::llround(t)) refOf[row.sat] = row.refTime();
  }
  std::map<QString, NavFileRecord> out;
  for (const NavFileRecord& r : all) {
    const auto it = refOf.find(r.eph->prn());
    if (it != refOf.end() && std::fabs(genfiles::refSeconds(*r.eph) - it->second) < 0.5) {
      out[r.eph->prn()] = r;
    }
  }
  return out;
}

// The test broadcaster as a process; its first line names the port.
class Caster {
 public:
  ~Caster() {
    if (_proc.state() != QProcess::NotRunning) {
      _proc.terminate();
      if (!_proc.waitForFinished(kWaitMs)) _proc.kill();
    }
  }
  bool start() {
    _proc.start(QStringLiteral(VRO_TESTCASTER_BINARY),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--mount"),
                 QStringLiteral("%1:%2").arg(QLatin1String(kMount), QLatin1String(kPassword))});
    if (!_proc.waitForStarted(kWaitMs)) return false;
    return waitForLine(QStringLiteral("listening on port "));
  }
  bool waitForLine(const QString& start) {
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
      for (const QString& l : std::as_const(_lines)) {
        if (l.startsWith(start)) return true;
      }
      _proc.waitForReadyRead(50);
      while (_proc.canReadLine()) _lines << QString::fromLatin1(_proc.readLine()).trimmed();
    }
    return false;
  }
  quint16 port() const {
    for (const QString& l : _lines) {
      if (l.startsWith(QStringLiteral("listening on port "))) return quint16(l.mid(18).toUInt());
    }
    return 0;
  }

 private:
  QProcess _proc;
  QStringList _lines;
};

// RTKLIB's own Ntrip client, str2str, relaying the mountpoint to a local TCP port. rtkrcv
// 2.4.3 b34 cannot be one itself: its table of input types is one off from its library's
// from "ntripcli" on (ntripcli opens an FTP stream, ftp an HTTP one).
class NtripRelay {
 public:
  static QString binary() { return QStandardPaths::findExecutable(QStringLiteral("str2str")); }
  ~NtripRelay() {
    if (_proc.state() != QProcess::NotRunning) {
      _proc.terminate();
      if (!_proc.waitForFinished(kWaitMs)) _proc.kill();
    }
  }
  bool start(quint16 casterPort, quint16 relayPort) {
    _proc.setProcessChannelMode(QProcess::MergedChannels);
    _proc.start(binary(), {QStringLiteral("-in"),
                           QStringLiteral("ntrip://user:pass@127.0.0.1:%1/%2")
                               .arg(casterPort)
                               .arg(QLatin1String(kMount)),
                           QStringLiteral("-out"), QStringLiteral("tcpsvr://:%1").arg(relayPort)});
    return _proc.waitForStarted(kWaitMs);
  }

 private:
  QProcess _proc;
};

quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

}  // namespace

class tst_RtkrcvEngine : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void ssrStreamAccepted();

 private:
  QTemporaryDir _dir;
  QString _nav, _sp3, _truth;
};

void tst_RtkrcvEngine::initTestCase() {
  const QString missing = RtkrcvPeer::missingTools();
  if (!missing.isEmpty()) QSKIP(qPrintable(missing));
  if (NtripRelay::binary().isEmpty()) QSKIP("not installed: str2str (Debian package rtklib)");
  QVERIFY(_dir.isValid());
  // A small constellation of three systems; BeiDou is left out, since rtkrcv 2.4.3 reads
  // another layout of its SSR message.
  QString error;
  QVERIFY2(genfiles::runGenerator(
               QStringLiteral(VRO_GENDATA_BINARY),
               {"--date", "2020-06-25", "--hours", "1", "--interval", QString::number(kIntervalS),
                "--systems", "GRE", "--gps", "8", "--glo", "4", "--gal", "4", "--out",
                _dir.filePath(QStringLiteral("data"))},
               kGenWaitMs, &error),
           qPrintable(error));
  _nav = _dir.filePath(QStringLiteral("data/vrogen_2020177.rnx"));
  _sp3 = _dir.filePath(QStringLiteral("data/vrogen_2020177.sp3"));
  _truth = _dir.filePath(QStringLiteral("data/vrogen_2020177_truth.txt"));
}

void tst_RtkrcvEngine::ssrStreamAccepted() {
  const QDateTime day(QDate(2020, 6, 25), QTime(0, 0), Qt::UTC);
  const double t0 = gpsSeconds(day) + kFirstEpochS;
  const auto onAir = currentRecords(genfiles::readNavRecords(_nav), _truth, t0);
  QCOMPARE(int(onAir.size()), 16);

  // The broadcaster, and rtkrcv on its mountpoint before the server uploads anything.
  Caster caster;
  QVERIFY(caster.start());
  NtripRelay relay;
  const quint16 relayPort = freePort();
  QVERIFY(relay.start(caster.port(), relayPort));
  QVERIFY(caster.waitForLine(QStringLiteral("client connected: %1").arg(QLatin1String(kMount))));
  RtkrcvPeer peer(day.addSecs(qint64(kFirstEpochS) + 30 - kLeap2020));
  peer.setTcpClientInput(relayPort);
  QVERIFY2(peer.start(), qPrintable(peer.error()));
  const auto inputConnected = [&] {
    return peer.command(QStringLiteral("stream"))
        .contains(QRegularExpression(QStringLiteral("input rover\\s+tcpcli\\s+rtcm3\\s+C")));
  };
  QTRY_VERIFY_WITH_TIMEOUT(inputConnected(), kWaitMs);

  // The ephemeris server of the test hands the current records to the server's reader.
  QTcpServer ephServer;
  QVERIFY(ephServer.listen(QHostAddress::LocalHost, 0));
  const quint16 clkPort = freePort();

  VroProcess vro(_dir.path());
  const QString records = _dir.filePath(QStringLiteral("corrections-1.txt"));
  vro.writeSettings({{"logFile", _dir.filePath(QStringLiteral("vro.log"))},
                     {"clkPort", QString::number(clkPort)},
                     {"ephHost", "127.0.0.1"},
                     {"ephPort", QString::number(ephServer.serverPort())},
                     {"mountpoint_1", QString::fromLatin1(kMount)},
                     {"outHost1", "127.0.0.1"},
                     {"outPort1", QString::number(caster.port())},
                     {"password1", QString::fromLatin1(kPassword)},
                     {"outFile_1", records},
                     {"refSys_1", "IGS05"},
                     {"messages_1", "RTCM-SSR"},
                     {"ephemeris_1", 2}});
  QVERIFY(vro.start());
  QVERIFY(ephServer.waitForNewConnection(kWaitMs));
  std::unique_ptr<QTcpSocket> ephClient(ephServer.nextPendingConnection());
  QByteArray recordBytes;
  for (const auto& [prn, r] : onAir) recordBytes += r.lines.join(QString()).toLatin1();
  ephClient->write(recordBytes);
  QVERIFY(ephClient->waitForBytesWritten(kWaitMs));

  // Epochs of the SP3 file, one at a time: each is closed by the pause after it.
  QTcpSocket clocks;
  const auto connected = [&] {
    if (clocks.state() == QAbstractSocket::ConnectedState) return true;
    clocks.abort();
    clocks.connectToHost(QHostAddress::LocalHost, clkPort);
    return clocks.waitForConnected(kConnectTryMs);
  };
  QTRY_VERIFY_WITH_TIMEOUT(connected(), kWaitMs);
  vrotools::Sp3Reader reader;
  QString error;
  QVERIFY2(reader.open(_sp3, error), qPrintable(error));
  vrotools::SatFilter all;
  all.others = true;
  std::map<LineKey, vrotools::Sp3Satellite> precise;
  std::vector<double> sent;
  vrotools::Sp3Epoch epoch;
  while (int(sent.size()) < kEpochs && reader.readEpoch(epoch)) {
    if (epoch.time < t0) continue;
    const qint64 t = std::llround(epoch.time);
    for (const vrotools::Sp3Satellite& s : std::as_const(epoch.sats)) precise[{t, s.id}] = s;
    clocks.write(vrotools::formatInputEpoch(epoch, all).text);
    QVERIFY(clocks.waitForBytesWritten(kWaitMs));
    sent.push_back(epoch.time);
    const auto recorded = [&] {
      return readRecordFile(records).count({t, QStringLiteral("E01")}) == 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(recorded(), kWaitMs);
  }
  QCOMPARE(int(sent.size()), kEpochs);

  // The broadcast records went out after the server's log-in, with the IODs of the
  // corrections.
  QTRY_COMPARE_WITH_TIMEOUT(qsizetype(peer.navidata().size()), qsizetype(onAir.size()), kWaitMs);
  for (const RtkEphRow& row : peer.navidata()) {
    const auto it = onAir.find(row.sat);
    QVERIFY2(it != onAir.end(), qPrintable(row.sat));
    QCOMPARE(row.iod, it->second.eph->ssrIOD(kLeap2020));
  }

  // rtkrcv holds the last epoch's corrections of every satellite.
  const std::map<LineKey, RecordLine> lines = readRecordFile(records);
  const qint64 last = std::llround(sent.back());
  QList<RtkSsrRow> rows;
  const auto allAtLast = [&] {
    rows = peer.ssr();
    if (rows.size() != qsizetype(onAir.size())) return false;
    for (const RtkSsrRow& r : std::as_const(rows)) {
      if (std::llround(gpsSeconds(r.epoch)) != last) return false;
    }
    return true;
  };
  QTRY_VERIFY_WITH_TIMEOUT(allAtLast(), kWaitMs);
  QHash<QChar, int> perSystem;
  for (const RtkSsrRow& row : std::as_const(rows)) {
    const QByteArray what = row.sat.toLatin1();
    const auto it = lines.find({last, row.sat});
    QVERIFY2(it != lines.end(), what);
    const RecordLine& l = it->second;
    QCOMPARE(row.iod, l.iod);
    QCOMPARE(row.ura, 28);  // the default 0.05 m, from the stream's URA messages
    QCOMPARE(row.updateIntervalS, kIntervalS);
    QVERIFY2(qAbs(row.radial - l.radial) < kShownTolM, what);
    QVERIFY2(qAbs(row.along - l.along) < kShownTolM, what);
    QVERIFY2(qAbs(row.cross - l.cross) < kShownTolM, what);
    QVERIFY2(qAbs(row.clock - l.clock) < kShownTolM, what);
    ++perSystem[row.sat.at(0)];
  }
  QCOMPARE(perSystem.value(QChar('G')), 8);
  QCOMPARE(perSystem.value(QChar('R')), 4);
  QCOMPARE(perSystem.value(QChar('E')), 4);

  // Every line the stream recorded is the generator's truth for that record, and applied
  // as a receiver applies it to the broadcast orbit it gives back the precise orbit.
  const auto truth = readTruth(_truth);
  int checked = 0;
  for (const auto& [key, l] : lines) {
    const QByteArray what = QStringLiteral("%1 %2").arg(key.second).arg(key.first).toLatin1();
    const auto t = truth.find({key, l.iod});
    QVERIFY2(t != truth.end(), what);
    QVERIFY2(qAbs(l.clock - t->second.clock) < kRecordTolM, what);
    QVERIFY2(qAbs(l.radial - t->second.radial) < kRecordTolM, what);
    QVERIFY2(qAbs(l.along - t->second.along) < kRecordTolM, what);
    QVERIFY2(qAbs(l.cross - t->second.cross) < kRecordTolM, what);

    const auto rec = onAir.find(key.second);
    QVERIFY2(rec != onAir.end(), what);
    // The receiver's orbit model: GLONASS records integrated with their accelerations.
    t_ephState b;
    const int week = int(key.first / qint64(kWeekS));
    QCOMPARE(
        rec->second.eph->evaluateIn(t_orbitModel::Icd,
                                    t_gpsTime{week, double(key.first) - week * kWeekS}, b),
        t_evalStatus::Ok);
    const vrotools::Sp3Satellite& p = precise.at(key);
    const double xp[3] = {p.x * 1e3, p.y * 1e3, p.z * 1e3};
    const genfiles::Vec3 x = genfiles::ssrCorrectedPosition(b, l.radial, l.along, l.cross);
    for (int k = 0; k < 3; ++k) QVERIFY2(qAbs(x[k] - xp[k]) < kAppliedTolM, what);
    const double clk = genfiles::ssrAppliedClock(key.second.at(0).toLatin1(), b, l.clock);
    QVERIFY2(qAbs(clk - p.clock * 1e-6) * kSpeedOfLight < kRecordTolM, what);
    ++checked;
  }
  QCOMPARE(checked, kEpochs * int(onAir.size()));
  peer.shutdown();
  QVERIFY(vro.terminate(kWaitMs));
}

QTEST_GUILESS_MAIN(tst_RtkrcvEngine)
#include "tst_rtkrcv_engine.moc"
