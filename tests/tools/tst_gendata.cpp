// The data generator's files read back: navigation records through the ephemeris records,
// the SP3 file through the SP3 reader, and every truth row recomputed from both as the server
// computes its corrections.
#include <QDir>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <map>
#include <memory>

#include "ephemeris.h"
#include "navrecord.h"
#include "sp3file.h"
#include "toolstime.h"

using NEWMAT::ColumnVector;

namespace {

constexpr int kWaitMs = 120000;                // [ms] longest run of the generator
constexpr double kSpeedOfLight = 299792458.0;  // [m/s]
constexpr double kTolM = 1e-3;                 // [m] truth against the recomputed correction
constexpr double kMaxOrbitErrM = 3.0;          // [m] realistic orbit correction components
constexpr double kMaxClockErrM = 2.0;          // [m] realistic clock corrections
constexpr double kMinRmsM = 0.1;               // [m] the errors are not negligible either
constexpr int kLeapSeconds2009 = 15;           // [s] GPS-UTC in 2009

struct TruthRow {
  int week;
  double sow;
  QString sat;
  int iod;
  bool current;
  double clock, radial, along, cross;
  int refWeek;
  double refSow;
};

struct RecordKey {
  QString sat;
  qint64 refTime;  // [s] GPS time
  bool operator<(const RecordKey& o) const {
    return sat != o.sat ? sat < o.sat : refTime < o.refTime;
  }
};

}  // namespace

class tst_GenData : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void navigationRecords();
  void truthRecomputed();

 private:
  QTemporaryDir m_dir;
  QString m_nav, m_sp3, m_truth;
  QVector<vrotools::NavRecord> m_records;
};

void tst_GenData::initTestCase() {
  QVERIFY(m_dir.isValid());
  // Saturday 2009-04-04 for 26 h: the data run into GPS week 1526.
  QProcess p;
  p.start(
      QStringLiteral(VRO_GENDATA_BINARY),
      {QStringLiteral("--date"), QStringLiteral("2009-04-04"), QStringLiteral("--hours"),
       QStringLiteral("26"), QStringLiteral("--interval"), QStringLiteral("300"),
       QStringLiteral("--gps"), QStringLiteral("3"), QStringLiteral("--glo"), QStringLiteral("2"),
       QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--out"), m_dir.path()});
  QVERIFY(p.waitForFinished(kWaitMs));
  QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
  m_nav = m_dir.filePath(QStringLiteral("vrogen_2009094.rnx"));
  m_sp3 = m_dir.filePath(QStringLiteral("vrogen_2009094.sp3"));
  m_truth = m_dir.filePath(QStringLiteral("vrogen_2009094_truth.txt"));
  vrotools::NavReadResult result;
  QString error;
  QVERIFY2(vrotools::readNavFile(m_nav, vrotools::GloTimeScale::Auto, result, error),
           qPrintable(error));
  QVERIFY(result.warnings.isEmpty());
  QCOMPARE(result.skippedMalformed, 0);
  m_records = result.records;
  vrotools::assignReleaseTimes(m_records, vrotools::ReleaseRule());
}

void tst_GenData::navigationRecords() {
  QHash<QString, QVector<const vrotools::NavRecord*>> bySat;
  for (const vrotools::NavRecord& r : std::as_const(m_records)) bySat[r.satId] << &r;
  QCOMPARE(bySat.keys().size(), 5);
  for (auto it = bySat.cbegin(); it != bySat.cend(); ++it) {
    const bool glo = it.key().startsWith(QLatin1Char('R'));
    int previousIod = -1;
    double previousRef = 0.0;
    for (const vrotools::NavRecord* r : it.value()) {
      std::unique_ptr<t_eph> eph;
      if (glo) {
        eph = std::make_unique<t_ephGlo>();
      } else {
        eph = std::make_unique<t_ephGPS>();
      }
      eph->read(r->lines);
      QCOMPARE(eph->prn(), it.key());
      const double ref = eph->GPSweek() * vrotools::kWeekSec + eph->GPSweeks();
      QCOMPARE(ref, r->refTime);
      // Update intervals; GLONASS tb at a quarter past or to the hour UTC, written as GPS time.
      if (previousRef > 0.0) QCOMPARE(ref - previousRef, glo ? 1800.0 : 7200.0);
      if (glo) {
        QCOMPARE(std::fmod(ref - kLeapSeconds2009, 1800.0), 900.0);
      } else {
        const auto* g = static_cast<const t_ephGPS*>(eph.get());
        QCOMPARE(g->fields().TOE, eph->GPSweeks());
        QCOMPARE(g->fields().IODC, g->fields().IODE);
        // The replay releases GPS records at their transmission time.
        QCOMPARE(r->releaseTime, r->refTime - 7182.0);
      }
      QVERIFY2(eph->IOD() != previousIod, qPrintable(it.key()));
      previousIod = eph->IOD();
      previousRef = ref;
    }
  }
}

void tst_GenData::truthRecomputed() {
  // Records by satellite and reference epoch, each evaluated forward in time as the server does.
  std::map<RecordKey, std::unique_ptr<t_eph>> records;
  for (const vrotools::NavRecord& r : std::as_const(m_records)) {
    std::unique_ptr<t_eph> eph;
    if (r.isGlonass()) {
      eph = std::make_unique<t_ephGlo>();
    } else {
      eph = std::make_unique<t_ephGPS>();
    }
    eph->read(r.lines);
    records[{r.satId, qint64(r.refTime)}] = std::move(eph);
  }

  // Precise states of the SP3 file.
  vrotools::Sp3Reader reader;
  QString error;
  QVERIFY2(reader.open(m_sp3, error), qPrintable(error));
  QCOMPARE(reader.version(), 'c');
  QHash<QString, vrotools::Sp3Satellite> precise;  // key: sat + time
  int epochs = 0;
  vrotools::Sp3Epoch e;
  while (reader.readEpoch(e)) {
    ++epochs;
    QCOMPARE(e.sats.size(), 5);
    for (const vrotools::Sp3Satellite& s : std::as_const(e.sats)) {
      QVERIFY(!s.clockBad && !s.positionBad);
      precise.insert(s.id + QString::number(qint64(e.time)), s);
    }
  }
  QCOMPARE(epochs, 26 * 12);

  QFile f(m_truth);
  QVERIFY(f.open(QIODevice::ReadOnly));
  QHash<QString, int> currentRows;  // sat + time: rows marked current
  int rows = 0;
  double sumOrbit2 = 0.0, sumClock2 = 0.0;
  int nCurrent = 0;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine();
    if (line.startsWith('#')) continue;
    const QList<QByteArray> c = line.simplified().split(' ');
    QCOMPARE(c.size(), 11);
    const TruthRow t{c[0].toInt(),    c[1].toDouble(), QString::fromLatin1(c[2]), c[3].toInt(),
                     c[4] == "1",     c[5].toDouble(), c[6].toDouble(),           c[7].toDouble(),
                     c[8].toDouble(), c[9].toInt(),    c[10].toDouble()};
    const double time = t.week * vrotools::kWeekSec + t.sow;
    const double refTime = t.refWeek * vrotools::kWeekSec + t.refSow;
    auto it = records.find({t.sat, qint64(refTime)});
    QVERIFY2(it != records.end(), line.constData());
    t_eph* eph = it->second.get();
    QCOMPARE(eph->IOD(), t.iod);
    const QString key = t.sat + QString::number(qint64(time));
    QVERIFY2(precise.contains(key), line.constData());
    const vrotools::Sp3Satellite& s = precise[key];

    // The correction as the server computes it.
    ColumnVector xb(4), vb(3);
    eph->position(t.week, t.sow, xb, vb);
    const double d[3] = {s.x * 1e3 - xb(1), s.y * 1e3 - xb(2), s.z * 1e3 - xb(3)};
    const double r[3] = {xb(1), xb(2), xb(3)};
    const double v[3] = {vb(1), vb(2), vb(3)};
    const double rxv[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                           r[0] * v[1] - r[1] * v[0]};
    const auto dotn = [&d](const double* u) {
      return (d[0] * u[0] + d[1] * u[1] + d[2] * u[2]) /
             std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    };
    const double clock = (s.clock * 1e-6 - xb(4)) * kSpeedOfLight;
    QVERIFY2(qAbs(clock - t.clock) < kTolM, line.constData());
    QVERIFY2(qAbs(dotn(r) - t.radial) < kTolM, line.constData());
    QVERIFY2(qAbs(dotn(v) - t.along) < kTolM, line.constData());
    QVERIFY2(qAbs(dotn(rxv) - t.cross) < kTolM, line.constData());

    if (t.current) {
      ++currentRows[key];
      // The record on the air: the latest that the replay's rule has released by then.
      const vrotools::NavRecord* onAir = nullptr;
      for (const vrotools::NavRecord& n : std::as_const(m_records)) {
        if (n.satId == t.sat && n.releaseTime <= time) onAir = &n;
      }
      QVERIFY(onAir != nullptr);
      QCOMPARE(onAir->refTime, refTime);
      for (double x : {t.radial, t.along, t.cross}) {
        QVERIFY2(qAbs(x) < kMaxOrbitErrM, line.constData());
        sumOrbit2 += x * x;
      }
      QVERIFY2(qAbs(t.clock) < kMaxClockErrM, line.constData());
      sumClock2 += t.clock * t.clock;
      ++nCurrent;
    }
    ++rows;
  }
  // One current record for every satellite and epoch.
  QCOMPARE(currentRows.size(), precise.size());
  for (int n : std::as_const(currentRows)) QCOMPARE(n, 1);
  QVERIFY(rows > nCurrent);  // rows of the neighbouring records around each change
  QVERIFY(std::sqrt(sumOrbit2 / (3.0 * nCurrent)) > kMinRmsM);
  QVERIFY(std::sqrt(sumClock2 / nCurrent) > kMinRmsM);
}

QTEST_GUILESS_MAIN(tst_GenData)
#include "tst_gendata.moc"
