// The data generator's files read back: navigation records through the ephemeris records,
// the SP3 file through the SP3 reader, and every truth row recomputed from both in the two
// conventions the server's message sets use.
#include <QDir>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>
#include <memory>

#include "ephemeris.h"
#include "genfiles.h"
#include "navrecord.h"
#include "sp3file.h"
#include "toolstime.h"

namespace {

constexpr int kWaitMs = 120000;        // [ms] longest run of the generator
constexpr double kTolM = 1e-3;         // [m] truth against the recomputed correction
constexpr double kMaxOrbitErrM = 3.0;  // [m] realistic orbit correction components
constexpr double kMaxClockErrM = 2.0;  // [m] realistic clock corrections
constexpr double kMinRmsM = 0.1;       // [m] the errors are not negligible either
// [m] the periodic relativistic term of an orbit with e >= 0.002 reaches c F e sqrt(A) > 1 m
constexpr double kMinRelativityM = 1.0;
constexpr int kLeapSeconds2009 = 15;  // [s] GPS-UTC in 2009
constexpr double kBdtOffsetS = 14.0;  // [s] GPS time - BDT
constexpr int kBdtWeekZero = 1356;    // GPS week of BDT week 0

using genfiles::TruthRow;
using Vec = genfiles::Vec3;
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec unit(const Vec& a) {
  const double n = std::sqrt(dot(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

struct RecordKey {
  QString sat;
  qint64 refTime;  // [s] GPS time
  bool operator<(const RecordKey& o) const {
    return sat != o.sat ? sat < o.sat : refTime < o.refTime;
  }
};

// One record of the navigation file with the time it goes on the air.
struct GenRecord {
  std::shared_ptr<t_eph> eph;
  double refTime = 0.0;      // [s] GPS time
  double releaseTime = 0.0;  // [s] GPS time
};

// Release time of a Keplerian record: its transmission time (system seconds of the
// record's week) in GPS time.
double transmissionTime(const t_eph& e) {
  switch (e.system()) {
    case 'E':
      return e.epoch().week * double(kSecPerWeek) + static_cast<const t_ephGal&>(e).fields().TOT;
    case 'C': {
      const auto& b = static_cast<const t_ephBDS&>(e);
      return (b.bdtWeek() + kBdtWeekZero) * double(kSecPerWeek) + b.fields().TOT + kBdtOffsetS;
    }
    default:
      return -1.0;
  }
}

// Every record of a navigation file, in file order, with its release time: the transmission
// time for Galileo and BeiDou, the replay's own rule for GPS and GLONASS (`gr`).
std::vector<GenRecord> readRecords(const QString& path, const QVector<vrotools::NavRecord>& gr) {
  std::vector<GenRecord> out;
  for (const genfiles::NavFileRecord& f : genfiles::readNavRecords(path)) {
    GenRecord r;
    r.eph = f.eph;
    r.refTime = genfiles::refSeconds(*r.eph);
    r.releaseTime = transmissionTime(*r.eph);
    for (const vrotools::NavRecord& n : gr) {
      if (n.satId == r.eph->prn() && n.refTime == r.refTime) r.releaseTime = n.releaseTime;
    }
    out.push_back(r);
  }
  return out;
}

bool runGenerator(const QStringList& args, QString* error) {
  return genfiles::runGenerator(QStringLiteral(VRO_GENDATA_BINARY), args, kWaitMs, error);
}

t_ephState evaluated(const t_eph& e, int week, double sow,
                     t_orbitModel model = t_orbitModel::Legacy) {
  t_ephState s;
  e.evaluateIn(model, t_gpsTime{week, sow}, s);
  return s;
}

}  // namespace

class tst_GenData : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void navigationRecords();
  void truthRecomputed();
  void clockConvention_data();
  void clockConvention();
  void badOptionsRefused_data();
  void badOptionsRefused();

 private:
  QTemporaryDir m_dir;
  QString m_nav, m_sp3, m_truth;
  std::vector<GenRecord> m_records;
};

void tst_GenData::initTestCase() {
  QVERIFY(m_dir.isValid());
  // Saturday 2009-04-04 for 26 h: the data run into GPS week 1526. BeiDou C01-C11: five
  // geostationary, five inclined geosynchronous, one medium orbit.
  QString error;
  QVERIFY2(runGenerator(
               {"--date", "2009-04-04", "--hours", "26",    "--interval", "300",       "--systems",
                "GREC",   "--gps",      "3",       "--glo", "2",          "--gal",     "2",
                "--bds",  "11",         "--seed",  "7",     "--out",      m_dir.path()},
               &error),
           qPrintable(error));
  m_nav = m_dir.filePath(QStringLiteral("vrogen_2009094.rnx"));
  m_sp3 = m_dir.filePath(QStringLiteral("vrogen_2009094.sp3"));
  m_truth = m_dir.filePath(QStringLiteral("vrogen_2009094_truth.txt"));
  // The replay's reader and its release rule for GPS and GLONASS.
  vrotools::NavReadResult result;
  QVERIFY2(vrotools::readNavFile(m_nav, vrotools::GloTimeScale::Auto, result, error),
           qPrintable(error));
  QVERIFY(result.warnings.isEmpty());
  QCOMPARE(result.skippedMalformed, 0);
  vrotools::assignReleaseTimes(result.records, vrotools::ReleaseRule());
  m_records = readRecords(m_nav, result.records);
  QVERIFY(!m_records.empty());
}

void tst_GenData::navigationRecords() {
  const QHash<char, double> update = {{'G', 7200.0}, {'R', 1800.0}, {'E', 600.0}, {'C', 3600.0}};
  const QHash<char, int> satellites = {{'G', 3}, {'R', 2}, {'E', 2}, {'C', 11}};
  QHash<QString, QVector<const GenRecord*>> bySat;
  for (const GenRecord& r : m_records) bySat[r.eph->prn()] << &r;
  QCOMPARE(bySat.size(), 18);
  QHash<char, int> perSystem;
  for (auto it = bySat.cbegin(); it != bySat.cend(); ++it) {
    const char sys = it.key().at(0).toLatin1();
    ++perSystem[sys];
    int previousIod = -1;
    double previousRef = 0.0;
    for (const GenRecord* r : it.value()) {
      const t_eph& eph = *r->eph;
      QCOMPARE(eph.prn(), it.key());
      QVERIFY2(eph.implausibility().isEmpty(), qPrintable(it.key() + eph.implausibility()));
      // Update intervals; transmission before the reference epoch, within one update.
      if (previousRef > 0.0) QCOMPARE(r->refTime - previousRef, update[sys]);
      QVERIFY2(r->releaseTime < r->refTime && r->releaseTime >= r->refTime - update[sys],
               qPrintable(it.key()));
      switch (sys) {
        case 'R':  // tb at a quarter past or to the hour UTC, written as GPS time
          QCOMPARE(std::fmod(r->refTime - kLeapSeconds2009, 1800.0), 900.0);
          break;
        case 'G': {
          const auto& g = static_cast<const t_ephGPS&>(eph);
          QCOMPARE(g.fields().Toe, eph.epoch().sow);
          QCOMPARE(g.fields().IODC, g.fields().IODE);
          QCOMPARE(r->releaseTime, r->refTime - 7182.0);  // the replay's rule
          break;
        }
        case 'E': {
          const auto& e = static_cast<const t_ephGal&>(eph);
          QVERIFY(e.isINav());
          QCOMPARE(e.fields().Toe, eph.epoch().sow);
          QCOMPARE(int(e.fields().GAL_week), eph.epoch().week);
          break;
        }
        case 'C': {
          // TOC on the hour of BDT, the record's fields in BDT
          const auto& b = static_cast<const t_ephBDS&>(eph);
          QCOMPARE(std::fmod(r->refTime - kBdtOffsetS, 3600.0), 0.0);
          QCOMPARE(b.fields().Toe, std::fmod(r->refTime - kBdtOffsetS, double(kSecPerWeek)));
          QCOMPARE(int(b.fields().BDT_week), b.bdtWeek());
          QCOMPARE(b.isGeo(), eph.satNumber() <= 5);
          break;
        }
      }
      QVERIFY2(eph.IOD() != previousIod, qPrintable(it.key()));
      previousIod = eph.IOD();
      previousRef = r->refTime;
    }
  }
  for (auto it = satellites.cbegin(); it != satellites.cend(); ++it) {
    QCOMPARE(perSystem[it.key()], it.value());
  }
}

void tst_GenData::truthRecomputed() {
  std::map<RecordKey, const GenRecord*> records;
  for (const GenRecord& r : m_records) records[{r.eph->prn(), qint64(r.refTime)}] = &r;

  // Precise states of the SP3 file; more than 85 satellites would need SP3-d.
  vrotools::Sp3Reader reader;
  QString error;
  QVERIFY2(reader.open(m_sp3, error), qPrintable(error));
  QCOMPARE(reader.version(), 'c');
  QHash<QString, vrotools::Sp3Satellite> precise;  // key: sat + time
  int epochs = 0;
  vrotools::Sp3Epoch e;
  while (reader.readEpoch(e)) {
    ++epochs;
    QCOMPARE(e.sats.size(), 18);
    for (const vrotools::Sp3Satellite& s : std::as_const(e.sats)) {
      QVERIFY(!s.clockBad && !s.positionBad);
      precise.insert(s.id + QString::number(qint64(e.time)), s);
    }
  }
  QCOMPARE(epochs, 26 * 12);

  const QList<TruthRow> rows = genfiles::readTruth(m_truth);
  QVERIFY(!rows.isEmpty());
  QHash<QString, int> currentRows;  // sat + time: rows marked current
  QHash<QChar, double> sumOrbit2, sumClock2, maxRelativity;
  QHash<QChar, int> nCurrent;
  for (const TruthRow& t : rows) {
    const QByteArray what = QStringLiteral("%1 %2 %3").arg(t.sat).arg(t.week).arg(t.sow).toLatin1();
    const double time = t.time();
    const double ref = t.refTime();
    const auto it = records.find({t.sat, qint64(ref)});
    QVERIFY2(it != records.end(), what);
    const t_eph& eph = *it->second->eph;
    QCOMPARE(t.iod, eph.IOD());
    QCOMPARE(t.ssrIod, eph.ssrIOD(kLeapSeconds2009));
    const QString key = t.sat + QString::number(qint64(time));
    QVERIFY2(precise.contains(key), what);
    const vrotools::Sp3Satellite& s = precise[key];
    const Vec xp = {s.x * 1e3, s.y * 1e3, s.z * 1e3};
    const double clkp = s.clock * 1e-6;

    const t_ephState b = evaluated(eph, t.week, t.sow);
    const Vec r = {b.xyz[0], b.xyz[1], b.xyz[2]};
    const Vec v = {b.vel[0], b.vel[1], b.vel[2]};
    // Legacy: precise minus broadcast on r/|r|, v/|v|, r x v/|r x v|; clock with the term.
    const Vec d = {xp[0] - r[0], xp[1] - r[1], xp[2] - r[2]};
    QVERIFY2(qAbs((clkp - b.clk) * kSpeedOfLight - t.clock) < kTolM, what);
    QVERIFY2(qAbs(dot(d, unit(r)) - t.radial) < kTolM, what);
    QVERIFY2(qAbs(dot(d, unit(v)) - t.along) < kTolM, what);
    QVERIFY2(qAbs(dot(d, unit(cross(r, v))) - t.cross) < kTolM, what);

    // Standard SSR, applied as a receiver does (GLONASS records integrated with their
    // accelerations): broadcast minus the correction on the orthonormal frame gives the
    // precise position, the receiver's clock the precise clock.
    const char system = eph.system();
    const t_ephState bs = evaluated(eph, t.week, t.sow, t_orbitModel::Icd);
    const Vec corrected = genfiles::ssrCorrectedPosition(bs, t.ssrRadial, t.ssrAlong, t.ssrCross);
    for (int k = 0; k < 3; ++k) QVERIFY2(qAbs(corrected[k] - xp[k]) < kTolM, what);
    QVERIFY2(qAbs(genfiles::ssrAppliedClock(system, bs, t.ssrClock) - clkp) * kSpeedOfLight < kTolM,
             what);
    // The two clocks differ by the relativistic term alone: the broadcast clock's for GPS,
    // Galileo, BeiDou, the one the GLONASS correction carries for GLONASS.
    const Vec rs = {bs.xyz[0], bs.xyz[1], bs.xyz[2]};
    const Vec vs = {bs.vel[0], bs.vel[1], bs.vel[2]};
    const double term =
        system == 'R' ? -2.0 * dot(rs, vs) / kSpeedOfLight : b.relativity * kSpeedOfLight;
    QVERIFY2(qAbs(t.ssrClock - t.clock - term) < kTolM, what);

    if (t.current) {
      ++currentRows[key];
      // The record on the air: the latest released by then.
      const GenRecord* onAir = nullptr;
      for (const GenRecord& n : m_records) {
        if (n.eph->prn() == t.sat && n.releaseTime <= time) onAir = &n;
      }
      QVERIFY(onAir != nullptr);
      QCOMPARE(onAir->refTime, ref);
      const QChar sys = t.sat.at(0);
      for (double x : {t.ssrRadial, t.ssrAlong, t.ssrCross}) {
        QVERIFY2(qAbs(x) < kMaxOrbitErrM, what);
        sumOrbit2[sys] += x * x;
      }
      // Precise clocks without the relativistic term: the SSR clock stays small.
      QVERIFY2(qAbs(t.ssrClock) < kMaxClockErrM, what);
      sumClock2[sys] += t.ssrClock * t.ssrClock;
      maxRelativity[sys] = qMax(maxRelativity[sys], qAbs(b.relativity * kSpeedOfLight));
      ++nCurrent[sys];
    }
  }
  // One current record for every satellite and epoch.
  QCOMPARE(currentRows.size(), precise.size());
  for (int n : std::as_const(currentRows)) QCOMPARE(n, 1);
  QVERIFY(rows.size() > currentRows.size());  // rows of the neighbouring records
  for (const QChar sys : {QChar('G'), QChar('R'), QChar('E'), QChar('C')}) {
    QVERIFY2(std::sqrt(sumOrbit2[sys] / (3.0 * nCurrent[sys])) > kMinRmsM, qPrintable(sys));
    QVERIFY2(std::sqrt(sumClock2[sys] / nCurrent[sys]) > kMinRmsM, qPrintable(sys));
  }
  // GPS orbits are eccentric enough for the legacy clock to show the term.
  QVERIFY(maxRelativity[QChar('G')] > kMinRelativityM);
  QCOMPARE(maxRelativity[QChar('R')], 0.0);
}

void tst_GenData::clockConvention_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<bool>("relativityInPrecise");
  QTest::newRow("default: IGS convention") << QStringList() << false;
  QTest::newRow("--clocks-with-relativity")
      << QStringList{QStringLiteral("--clocks-with-relativity")} << true;
}

// Which clock column stays at the size of the clock error tells where the periodic term went.
void tst_GenData::clockConvention() {
  QFETCH(QStringList, options);
  QFETCH(bool, relativityInPrecise);
  QTemporaryDir dir;
  QString error;
  QVERIFY2(runGenerator(QStringList{"--hours", "12", "--interval", "600", "--gps", "4", "--systems",
                                    "G", "--out", dir.path()} +
                            options,
                        &error),
           qPrintable(error));
  const QList<TruthRow> rows =
      genfiles::readTruth(dir.filePath(QStringLiteral("vrogen_2009091_truth.txt")));
  QVERIFY(!rows.isEmpty());
  double maxLegacy = 0.0, maxSsr = 0.0;
  for (const TruthRow& t : rows) {
    maxLegacy = qMax(maxLegacy, qAbs(t.clock));
    maxSsr = qMax(maxSsr, qAbs(t.ssrClock));
  }
  QCOMPARE(maxLegacy < kMaxClockErrM, relativityInPrecise);
  QCOMPARE(maxSsr < kMaxClockErrM, !relativityInPrecise);
}

void tst_GenData::badOptionsRefused_data() {
  QTest::addColumn<QStringList>("options");
  QTest::newRow("unknown system letter") << QStringList{"--systems", "GX"};
  QTest::newRow("too many Galileo") << QStringList{"--systems", "E", "--gal", "37"};
  QTest::newRow("too many BeiDou") << QStringList{"--systems", "C", "--bds", "31"};
  QTest::newRow("no satellites in the chosen systems")
      << QStringList{"--systems", "E", "--gal", "0"};
}

void tst_GenData::badOptionsRefused() {
  QFETCH(QStringList, options);
  QTemporaryDir dir;
  QString error;
  QVERIFY(!runGenerator(options + QStringList{"--hours", "1", "--out", dir.path()}, &error));
  QVERIFY2(error.startsWith(QStringLiteral("vro-gendata: ")), qPrintable(error));
  QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

QTEST_GUILESS_MAIN(tst_GenData)
#include "tst_gendata.moc"
