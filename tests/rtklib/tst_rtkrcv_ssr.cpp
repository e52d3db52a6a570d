// The broadcast ephemeris and standard SSR messages as a third-party client reads them:
// frames of known records and corrections served to rtkrcv over loopback TCP, then its
// console's "navidata" and "ssr" tables compared with what was sent.
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ephemeris.h"
#include "ephframes.h"
#include "genfiles.h"
#include "rtcm_eph.h"
#include "rtcm_ssr.h"
#include "rtkrcvpeer.h"

namespace {

constexpr double kWeekS = 604800.0;         // [s] GPS week
constexpr double kDayS = 86400.0;           // [s]
constexpr double kMoscowOffsetS = 10800.0;  // [s] GLONASS time - UTC
constexpr double kBdtOffsetS = 14.0;        // [s] GPS time - BDT
// The console prints orbit and clock to 1 mm, rates to 1 um/s, C2 to 0.1 um/s^2; on top
// comes half the message step (0.2 mm along/cross, 2 um/s along/cross rates).
constexpr double kShownTolM = 0.5e-3 + 0.2e-3;     // [m]
constexpr double kShownRateTol = 0.5e-6 + 2e-6;    // [m/s]
constexpr double kShownAccelTol = 0.5e-7 + 1e-11;  // [m/s^2]
constexpr int kUpdateIndex = 2;                    // 5 s
constexpr int kUpdateSeconds = 5;
constexpr int kFrameBufferBytes = 4096;
constexpr double kMaxRecordAgeS = 4 * 3600.0;  // [s] records older than this are not sent

using genfiles::EphPtr;
using genfiles::gpsSeconds;
using genfiles::refSeconds;

// Navigation records of a file with or without a RINEX header; GLONASS epochs in `scale`.
std::vector<EphPtr> readRecords(const QString& path, t_gloTimeScale scale) {
  std::vector<EphPtr> out;
  for (const genfiles::NavFileRecord& r : genfiles::readNavRecords(path, scale)) {
    out.push_back(r.eph);
  }
  return out;
}

// Per satellite of `systems`, the latest record referred to at most kMaxRecordAgeS before
// `t` (Galileo: I/NAV only, the message sent is 1046), in satellite order.
std::vector<EphPtr> onAir(const std::vector<EphPtr>& all, const QString& systems, double t) {
  std::map<QString, EphPtr> latest;
  for (const EphPtr& e : all) {
    if (!systems.contains(QLatin1Char(e->system()))) continue;
    if (e->system() == 'E' && !static_cast<const t_ephGal*>(e.get())->isINav()) continue;
    const double ref = refSeconds(*e);
    if (ref > t || ref < t - kMaxRecordAgeS) continue;
    EphPtr& slot = latest[e->prn()];
    if (!slot || ref > refSeconds(*slot)) slot = e;
  }
  std::vector<EphPtr> out;
  for (auto& [prn, e] : latest) out.push_back(e);
  return out;
}

int ssrSystem(char system) {
  switch (system) {
    case 'G':
      return SsrGps;
    case 'R':
      return SsrGlonass;
    case 'E':
      return SsrGalileo;
    default:
      return SsrBeidou;
  }
}

// Epoch field of a message: GPS and Galileo seconds of the GPS week, GLONASS seconds of
// the GLONASS day, BeiDou seconds of the BDT week.
int ssrEpochTime(int system, double gps, int leapSeconds) {
  switch (system) {
    case SsrGlonass:
      return int(std::fmod(gps - leapSeconds + kMoscowOffsetS, kDayS));
    case SsrBeidou:
      return int(std::fmod(gps - kBdtOffsetS, kWeekS));
    default:
      return int(std::fmod(gps, kWeekS));
  }
}

// Distinct corrections for the k-th satellite, all within their fields.
SsrSatCorr knownCorrection(const t_eph& e, int leapSeconds, int k) {
  SsrSatCorr c{};
  c.SatId = e.satNumber();
  c.Iod = e.ssrIOD(leapSeconds);
  c.ToeModulo = e.ssrToeModulo();
  c.Radial = 0.1234 + 0.0371 * k;
  c.AlongTrack = -0.5678 + 0.0419 * k;
  c.CrossTrack = 0.9012 - 0.0533 * k;
  c.DotRadial = 0.0021 - 0.0001 * k;
  c.DotAlongTrack = -0.0040 + 0.0002 * k;
  c.DotCrossTrack = 0.0008;
  c.C0 = -1.2345 + 0.0917 * k;
  c.C1 = 0.0003 * (k % 5);
  c.C2 = 1e-6 * (k % 3);
  return c;
}

// The peer's input: the first client of a local server, to which the test writes frames.
class Feed {
 public:
  bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
  quint16 port() const { return _server.serverPort(); }
  bool accept() {
    if (!_server.waitForNewConnection(kRtkStartTimeoutMs)) return false;
    _client.reset(_server.nextPendingConnection());
    return _client != nullptr;
  }
  bool send(const QByteArray& bytes) {
    _client->write(bytes);
    while (_client->bytesToWrite() > 0) {
      if (!_client->waitForBytesWritten(kRtkCommandTimeoutMs)) return false;
    }
    return true;
  }

 private:
  QTcpServer _server;
  std::unique_ptr<QTcpSocket> _client;
};

QByteArray ephemerisFrames(const std::vector<EphPtr>& records, int leapSeconds,
                           QStringList* missing) {
  QByteArray out;
  for (const EphPtr& e : records) {
    char buf[EphMaxFrameBytes];
    const int n = ephemerisFrame(*e, leapSeconds, buf, int(sizeof buf));
    if (n <= 0) *missing << e->prn();
    out.append(buf, n > 0 ? n : 0);
  }
  return out;
}

// SSR frames of one epoch: per system one record, systems in the order given.
QByteArray ssrFrames(const std::map<int, SsrOrbitClock>& records) {
  QByteArray out;
  int left = int(records.size());
  for (const auto& [system, rec] : records) {
    char buf[kFrameBufferBytes];
    int leftOut = 0;
    const int n = MakeSsrOrbitClock(&rec, --left > 0 ? 1 : 0, buf, int(sizeof buf), &leftOut);
    if (n <= 0 || leftOut != 0) return {};
    out.append(buf, n);
  }
  return out;
}

// A distinct URA code for the k-th satellite of a record (1 .. 62).
int knownUra(int k) { return 1 + (k * 7) % 62; }

// The URA message of each record, with the header of its corrections.
QByteArray uraFrames(const std::map<int, SsrOrbitClock>& records) {
  QByteArray out;
  for (const auto& [system, rec] : records) {
    SsrUra ura{};
    ura.System = rec.System;
    ura.EpochTime = rec.EpochTime;
    ura.UpdateIntervalIndex = rec.UpdateIntervalIndex;
    ura.IodSsr = rec.IodSsr;
    ura.ProviderId = rec.ProviderId;
    ura.SolutionId = rec.SolutionId;
    ura.SatCount = rec.SatCount;
    for (int i = 0; i < rec.SatCount; ++i) {
      ura.Sat[i] = {rec.Sat[i].SatId, knownUra(i)};
    }
    char buf[kFrameBufferBytes];
    const int n = MakeSsrUra(&ura, 0, buf, int(sizeof buf), nullptr);
    if (n <= 0) return {};
    out.append(buf, n);
  }
  return out;
}

}  // namespace

class tst_RtkrcvSsr : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void correctionsShown_data();
  void correctionsShown();
  void unknownIodNotShown();
  void beidou();

 private:
  // Starts the peer reading from the feed and sends it the ephemeris frames of `records`;
  // rtkrcv must then hold every one with its reference epoch and the IOD `iodOf` gives.
  // QVERIFY inside.
  void startWithRecords(RtkrcvPeer& peer, Feed& feed, const std::vector<EphPtr>& records,
                        int leapSeconds, const std::function<int(const t_eph&)>& iodOf);
};

void tst_RtkrcvSsr::init() {
  const QString missing = RtkrcvPeer::missingTools();
  if (!missing.isEmpty()) QSKIP(qPrintable(missing));
}

void tst_RtkrcvSsr::startWithRecords(RtkrcvPeer& peer, Feed& feed,
                                     const std::vector<EphPtr>& records, int leapSeconds,
                                     const std::function<int(const t_eph&)>& iodOf) {
  QVERIFY(feed.listen());
  peer.setTcpClientInput(feed.port());
  QVERIFY2(peer.start(), qPrintable(peer.error()));
  QVERIFY2(feed.accept(), "rtkrcv did not connect to the feed");
  QStringList noFrame;
  QVERIFY(feed.send(ephemerisFrames(records, leapSeconds, &noFrame)));
  QVERIFY2(noFrame.isEmpty(),
           qPrintable(QStringLiteral("no ephemeris frame for ") + noFrame.join(QLatin1Char(' '))));
  QTRY_COMPARE_WITH_TIMEOUT(peer.navidata().size(), qsizetype(records.size()),
                            kRtkCommandTimeoutMs);
  for (const RtkEphRow& row : peer.navidata()) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&row](const EphPtr& e) { return e->prn() == row.sat; });
    QVERIFY2(it != records.end(), qPrintable(row.sat));
    QCOMPARE(row.iod, iodOf(**it));
    QCOMPARE(gpsSeconds(row.toe), refSeconds(**it));
  }
}

void tst_RtkrcvSsr::correctionsShown_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("gloUtc");  // GLONASS epochs of the file in UTC (RINEX) or GPS time
  QTest::addColumn<QString>("systems");
  QTest::addColumn<QDateTime>("epoch");  // GPS time of the corrections
  QTest::addColumn<int>("leapSeconds");  // [s] GPS - UTC at the epoch
  QTest::addColumn<int>("minSats");

  QTest::newRow("example records 2008: G32, R04")
      << QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav") << false << QStringLiteral("GR")
      << QDateTime(QDate(2008, 7, 22), QTime(12, 5, 0), Qt::UTC) << 14 << 2;
  QTest::newRow("real 2020 day: GPS, GLONASS, Galileo")
      << QStringLiteral(VRO_SHARED_DATA_DIR "/real/ESBC00DNK_R_20201770000_01D_MN.rnx") << true
      << QStringLiteral("GRE") << QDateTime(QDate(2020, 6, 25), QTime(12, 5, 0), Qt::UTC) << 18
      << 20;
}

void tst_RtkrcvSsr::correctionsShown() {
  QFETCH(QString, file);
  QFETCH(bool, gloUtc);
  QFETCH(QString, systems);
  QFETCH(QDateTime, epoch);
  QFETCH(int, leapSeconds);
  QFETCH(int, minSats);
  if (!QFile::exists(file)) QSKIP(qPrintable(QStringLiteral("no data file %1").arg(file)));

  const double t = gpsSeconds(epoch);
  const std::vector<EphPtr> records =
      onAir(readRecords(file, gloUtc ? t_gloTimeScale::Utc : t_gloTimeScale::Gps), systems, t);
  QVERIFY2(int(records.size()) >= minSats, qPrintable(QString::number(records.size())));

  // rtkrcv's IOD of every record is the one the server sends.
  RtkrcvPeer peer(epoch.addSecs(30 - leapSeconds));
  Feed feed;
  startWithRecords(peer, feed, records, leapSeconds,
                   [leapSeconds](const t_eph& e) { return e.ssrIOD(leapSeconds); });
  if (QTest::currentTestFailed()) return;

  std::map<int, SsrOrbitClock> recs;
  std::map<QString, SsrSatCorr> sent;
  std::map<QString, int> sentUra;
  int k = 0;
  for (const EphPtr& e : records) {
    const int system = ssrSystem(e->system());
    SsrOrbitClock& rec = recs[system];
    if (rec.SatCount == 0) {
      rec.System = system;
      rec.EpochTime = ssrEpochTime(system, t, leapSeconds);
      rec.UpdateIntervalIndex = kUpdateIndex;
      rec.IodSsr = 3;
      rec.ProviderId = 258;
    }
    rec.Sat[rec.SatCount] = knownCorrection(*e, leapSeconds, k++);
    sentUra[e->prn()] = knownUra(rec.SatCount);
    sent[e->prn()] = rec.Sat[rec.SatCount++];
  }
  const QByteArray frames = ssrFrames(recs) + uraFrames(recs);
  QVERIFY(!frames.isEmpty());
  QVERIFY(feed.send(frames));

  QTRY_COMPARE_WITH_TIMEOUT(peer.ssr().size(), qsizetype(sent.size()), kRtkCommandTimeoutMs);
  for (const RtkSsrRow& row : peer.ssr()) {
    const auto it = sent.find(row.sat);
    QVERIFY2(it != sent.end(), qPrintable(row.sat));
    const SsrSatCorr& c = it->second;
    const QByteArray what = row.sat.toLatin1();
    QCOMPARE(row.iod, c.Iod);
    QCOMPARE(row.ura, sentUra[row.sat]);  // 1061, 1067, 1244 read as sent
    QCOMPARE(row.updateIntervalS, kUpdateSeconds);
    // Every system's epoch field read back to the same GPS time.
    QVERIFY2(row.epoch == epoch, qPrintable(row.sat + QLatin1Char(' ') + row.epoch.toString()));
    QVERIFY2(qAbs(row.radial - c.Radial) < kShownTolM, what);
    QVERIFY2(qAbs(row.along - c.AlongTrack) < kShownTolM, what);
    QVERIFY2(qAbs(row.cross - c.CrossTrack) < kShownTolM, what);
    QVERIFY2(qAbs(row.radialRate - c.DotRadial) < kShownRateTol, what);
    QVERIFY2(qAbs(row.alongRate - c.DotAlongTrack) < kShownRateTol, what);
    QVERIFY2(qAbs(row.crossRate - c.DotCrossTrack) < kShownRateTol, what);
    QVERIFY2(qAbs(row.clock - c.C0) < kShownTolM, what);
    QVERIFY2(qAbs(row.clockRate - c.C1) < kShownRateTol, what);
    QVERIFY2(qAbs(row.clockAccel - c.C2) < kShownAccelTol, what);
  }
  peer.shutdown();
}

// rtkrcv keeps a correction only when its IOD is that of a record it holds: one IOD off
// (GPS IODE, GLONASS tb index) and nothing is shown; the right one is then taken.
void tst_RtkrcvSsr::unknownIodNotShown() {
  const QDateTime epoch(QDate(2008, 7, 22), QTime(12, 5, 0), Qt::UTC);
  constexpr int kLeap2008 = 14;
  const double t = gpsSeconds(epoch);
  const std::vector<EphPtr> records = onAir(
      readRecords(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"), t_gloTimeScale::Gps),
      QStringLiteral("GR"), t);
  QCOMPARE(records.size(), size_t(2));

  RtkrcvPeer peer(epoch.addSecs(30 - kLeap2008));
  Feed feed;
  startWithRecords(peer, feed, records, kLeap2008,
                   [](const t_eph& e) { return e.ssrIOD(kLeap2008); });
  if (QTest::currentTestFailed()) return;

  const auto frames = [&](int iodShift, double at) {
    std::map<int, SsrOrbitClock> recs;
    int k = 0;
    for (const EphPtr& e : records) {
      SsrOrbitClock& rec = recs[ssrSystem(e->system())];
      rec.System = ssrSystem(e->system());
      rec.EpochTime = ssrEpochTime(rec.System, at, kLeap2008);
      rec.UpdateIntervalIndex = kUpdateIndex;
      rec.Sat[0] = knownCorrection(*e, kLeap2008, k++);
      rec.Sat[0].Iod += iodShift;
      rec.SatCount = 1;
    }
    return ssrFrames(recs);
  };
  QVERIFY(feed.send(frames(1, t)));
  // The status counts the decoded messages: both were read, neither was kept.
  QTRY_VERIFY_WITH_TIMEOUT(peer.status()
                               .value(QStringLiteral("# of rtcm messages rover"))
                               .contains(QStringLiteral("1066(1)")),
                           kRtkCommandTimeoutMs);
  QVERIFY(peer.ssr().isEmpty());
  QVERIFY(feed.send(frames(0, t + kUpdateSeconds)));
  QTRY_COMPARE_WITH_TIMEOUT(peer.ssr().size(), qsizetype(2), kRtkCommandTimeoutMs);
  peer.shutdown();
}

// BeiDou: rtkrcv takes the 1042 records (its IOD of a record is AODE) but reads message
// 1261 in an older layout (satellite ID = PRN - 1, a 10-bit IOD and a 24-bit CRC of the
// broadcast data, 40 bits where the current layout has 24: toe modulo 10, IOD 8), so the
// corrections come out on other satellites with other values.
void tst_RtkrcvSsr::beidou() {
  const QString file =
      QStringLiteral(VRO_SHARED_DATA_DIR "/real/ESBC00DNK_R_20201770000_01D_MN.rnx");
  if (!QFile::exists(file)) QSKIP(qPrintable(QStringLiteral("no data file %1").arg(file)));
  const QDateTime epoch(QDate(2020, 6, 25), QTime(12, 5, 0), Qt::UTC);
  constexpr int kLeap2020 = 18;
  const double t = gpsSeconds(epoch);
  const std::vector<EphPtr> records =
      onAir(readRecords(file, t_gloTimeScale::Utc), QStringLiteral("C"), t);
  QVERIFY(records.size() >= 5);

  RtkrcvPeer peer(epoch.addSecs(30 - kLeap2020));
  Feed feed;
  startWithRecords(peer, feed, records, kLeap2020, [](const t_eph& e) {
    return int(static_cast<const t_ephBDS&>(e).fields().AODE);
  });
  if (QTest::currentTestFailed()) return;

  std::map<int, SsrOrbitClock> recs;
  SsrOrbitClock& rec = recs[SsrBeidou];
  rec.System = SsrBeidou;
  rec.EpochTime = ssrEpochTime(SsrBeidou, t, kLeap2020);
  rec.UpdateIntervalIndex = kUpdateIndex;
  QStringList sent;
  for (const EphPtr& e : records) {
    rec.Sat[rec.SatCount] = knownCorrection(*e, kLeap2020, rec.SatCount);
    ++rec.SatCount;
    sent << e->prn();
  }
  QVERIFY(feed.send(ssrFrames(recs)));
  QTRY_VERIFY_WITH_TIMEOUT(!peer.ssr().isEmpty(), kRtkCommandTimeoutMs);
  QStringList shown;
  for (const RtkSsrRow& row : peer.ssr()) shown << row.sat;
  QEXPECT_FAIL("", "rtkrcv 2.4.3 b34 reads 1261 as PRN - 1, 10-bit IOD, 24-bit CRC", Abort);
  QCOMPARE(shown, sent);
}

QTEST_GUILESS_MAIN(tst_RtkrcvSsr)
#include "tst_rtkrcv_ssr.moc"
