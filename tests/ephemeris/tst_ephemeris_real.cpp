// Broadcast records of real days against the precise SP3 orbits of the same days
// (set A: 2009-04-01, RINEX 2, converted; set B: 2020-06-25, RINEX 3 as received):
// every record parses, and the broadcast positions and clocks near the reference
// epochs lie within metres (tens of ns) of the precise ones.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ephemeris.h"
#include "vrotime.h"

using NEWMAT::ColumnVector;

namespace {

// Broadcast vs precise orbit. A time-scale or model fault shows as tens of metres to
// kilometres. GPS records stay within 6 m here. GLONASS records mostly stay within
// 10 m, but R03's broadcast state lies 10 to 23 m off the precise orbit all day
// (also at its reference epoch, where the evaluation returns the broadcast state
// itself), so GLONASS has a wider bound for every record and the median bound.
constexpr double kMaxGpsDiffM = 10.0;     // [m] every GPS record
constexpr double kMaxGloDiffM = 30.0;     // [m] every GLONASS record
constexpr double kMaxMedianDiffM = 10.0;  // [m] median over the records of a system
// Galileo at TOE, set B: medians 0.86 m (FOC), 0.96 m (IOV), 1.00 m (E14, E18), largest
// 1.42 m, alike for I/NAV and F/NAV: mostly the antenna offset. A second of time-scale
// error would show as 3 km.
constexpr double kMaxGalDiffM = 3.0;        // [m] every Galileo record at TOE
constexpr double kMaxGalMedianDiffM = 1.5;  // [m] median of a Galileo satellite group
// Broadcast vs precise clock. The precise clocks follow GPS time closely (the largest
// GPS difference here is 50 ns); the GLONASS broadcast clock is referred to GLONASS
// time, a few hundred ns away from GPS time. A sign or time-scale fault shows as
// tens of microseconds.
constexpr double kMaxGpsClkDiffS = 1.0e-7;  // [s]
constexpr double kMaxGloClkDiffS = 1.0e-6;  // [s]
constexpr double kKmToM = 1000.0;
constexpr double kUsToS = 1.0e-6;
constexpr int kLagrangePoints = 10;
constexpr int kRinex2FieldWidth = 19;

const QString kRealDir = QStringLiteral(VRO_SHARED_DATA_DIR "/real");

// Precise positions of one satellite: [s] GPS seconds of week -> [m] ECEF.
struct t_sp3Track {
  std::vector<double> t;
  std::vector<double> x, y, z;
  std::vector<double> clk;  // [s]
};

struct t_sp3 {
  int week = 0;
  QMap<QString, t_sp3Track> tracks;
  double first = 0.0;  // [s] first and last epoch
  double last = 0.0;
};

t_sp3 readSp3(const QString& path) {
  t_sp3 sp3;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return sp3;
  }
  double epoch = 0.0;
  bool haveEpoch = false;
  while (!file.atEnd()) {
    const QString line = QString::fromLatin1(file.readLine());
    if (line.startsWith(QLatin1String("*  "))) {
      const QStringList f = line.mid(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      const t_gpsTime gps = gpsTimeFromCalendar(f[0].toInt(), f[1].toInt(), f[2].toInt(),
                                                f[3].toInt(), f[4].toInt(), f[5].toDouble());
      const int week = gps.week;
      epoch = gps.sow;
      if (!haveEpoch) {
        sp3.week = week;
        sp3.first = epoch;
        haveEpoch = true;
      }
      sp3.last = epoch;
    } else if (line.startsWith(QLatin1Char('P')) && haveEpoch) {
      const QString prn = line.mid(1, 3);
      const QStringList f = line.mid(4).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      t_sp3Track& track = sp3.tracks[prn];
      track.t.push_back(epoch);
      track.x.push_back(f[0].toDouble() * kKmToM);
      track.y.push_back(f[1].toDouble() * kKmToM);
      track.z.push_back(f[2].toDouble() * kKmToM);
      track.clk.push_back(f[3].toDouble() * kUsToS);
    }
  }
  return sp3;
}

// Position by Lagrange interpolation over the kLagrangePoints epochs around t; clock
// linear between the two epochs around t.
bool interpolate(const t_sp3Track& track, double t, double xyz[3], double* clk) {
  const int n = int(track.t.size());
  if (n < kLagrangePoints || t < track.t.front() || t > track.t.back()) {
    return false;
  }
  int i0 = 0;
  while (i0 + 1 < n && track.t[i0 + 1] <= t) {
    ++i0;
  }
  const int i1 = qMin(i0 + 1, n - 1);
  *clk = (i1 == i0) ? track.clk[i0]
                    : track.clk[i0] + (track.clk[i1] - track.clk[i0]) * (t - track.t[i0]) /
                                          (track.t[i1] - track.t[i0]);
  i0 = qBound(0, i0 - kLagrangePoints / 2 + 1, n - kLagrangePoints);
  xyz[0] = xyz[1] = xyz[2] = 0.0;
  for (int ii = i0; ii < i0 + kLagrangePoints; ++ii) {
    double w = 1.0;
    for (int jj = i0; jj < i0 + kLagrangePoints; ++jj) {
      if (jj != ii) {
        w *= (t - track.t[jj]) / (track.t[ii] - track.t[jj]);
      }
    }
    xyz[0] += w * track.x[ii];
    xyz[1] += w * track.y[ii];
    xyz[2] += w * track.z[ii];
  }
  return true;
}

double rinex2Value(const QString& line, int col) {
  QString field = line.mid(col, kRinex2FieldWidth).trimmed();
  field.replace(QLatin1Char('D'), QLatin1Char('E'));
  field.replace(QLatin1Char('d'), QLatin1Char('e'));
  return field.isEmpty() ? 0.0 : field.toDouble();
}

// Leap seconds (GPS - UTC) from a navigation file header.
int headerLeapSeconds(QFile& file) {
  int leapSeconds = 0;
  while (!file.atEnd()) {
    const QString line = QString::fromLatin1(file.readLine());
    if (line.mid(60).startsWith(QLatin1String("LEAP SECONDS"))) {
      leapSeconds = line.left(6).trimmed().toInt();
    }
    if (line.mid(60).startsWith(QLatin1String("END OF HEADER"))) {
      break;
    }
  }
  return leapSeconds;
}

// One navigation record in the form the ephemeris server sends (RINEX 3).
struct t_navRecord {
  QStringList lines;
  QString prn;
  QDateTime epoch;  // GPS time
};

// Reads a RINEX 2 navigation file of `system` ('G' or 'R'); GLONASS epochs, which the
// file gives in UTC, are moved to GPS time by the file's leap seconds.
std::vector<t_navRecord> readRinex2Nav(const QString& path, QChar system) {
  std::vector<t_navRecord> records;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return records;
  }
  const int nLines = (system == QLatin1Char('R')) ? 4 : 8;
  const int leapSeconds = headerLeapSeconds(file);
  const int toGps = (system == QLatin1Char('R')) ? leapSeconds : 0;

  QStringList raw;
  while (!file.atEnd()) {
    raw.append(QString::fromLatin1(file.readLine()).chopped(1));
  }
  for (int first = 0; first + nLines <= raw.size(); first += nLines) {
    const QString& l1 = raw[first];
    t_navRecord rec;
    rec.prn = QStringLiteral("%1%2").arg(system).arg(l1.left(2).trimmed().toInt(), 2, 10,
                                                     QLatin1Char('0'));
    const int year = 2000 + l1.mid(3, 2).trimmed().toInt();
    const QDate date(year, l1.mid(6, 2).trimmed().toInt(), l1.mid(9, 2).trimmed().toInt());
    const QTime time(l1.mid(12, 2).trimmed().toInt(), l1.mid(15, 2).trimmed().toInt(),
                     int(l1.mid(17, 5).trimmed().toDouble()));
    rec.epoch = QDateTime(date, time, Qt::UTC).addSecs(toGps);
    const QDate d = rec.epoch.date();
    const QTime t = rec.epoch.time();
    QString v3 = QString::asprintf("%s %04d %02d %02d %02d %02d %02d", qPrintable(rec.prn),
                                   d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    for (int k = 0; k < 3; ++k) {
      v3 += QString::asprintf("%19.12e", rinex2Value(l1, 22 + k * kRinex2FieldWidth));
    }
    rec.lines.append(v3);
    for (int ii = 1; ii < nLines; ++ii) {
      QString orbit = QStringLiteral("    ");
      for (int k = 0; k < 4; ++k) {
        orbit +=
            QString::asprintf("%19.12e", rinex2Value(raw[first + ii], 3 + k * kRinex2FieldWidth));
      }
      rec.lines.append(orbit);
    }
    records.push_back(rec);
  }
  return records;
}

// Reads the `system` records of a RINEX 3 navigation file; their lines go to the
// records as they are (line feed included), except that a GLONASS epoch, which the
// file gives in UTC, is moved to GPS time by the file's leap seconds. A record starts
// at every line that does not begin with a blank.
std::vector<t_navRecord> readRinex3Nav(const QString& path, QChar system) {
  std::vector<t_navRecord> records;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return records;
  }
  const int leapSeconds = headerLeapSeconds(file);
  const int toGps = (system == QLatin1Char('R')) ? leapSeconds : 0;
  bool inRecord = false;
  while (!file.atEnd()) {
    QString line = QString::fromLatin1(file.readLine());
    if (!line.startsWith(QLatin1Char(' '))) {
      inRecord = line.startsWith(system);
      if (!inRecord) {
        continue;
      }
      t_navRecord rec;
      rec.prn = line.left(3);
      rec.epoch = QDateTime::fromString(line.mid(4, 19), QStringLiteral("yyyy MM dd HH mm ss"));
      rec.epoch.setTimeSpec(Qt::UTC);
      rec.epoch = rec.epoch.addSecs(toGps);
      line = rec.prn + rec.epoch.toString(QStringLiteral(" yyyy MM dd HH mm ss")) + line.mid(23);
      rec.lines.append(line);
      records.push_back(rec);
    } else if (inRecord) {
      records.back().lines.append(line);
    }
  }
  return records;
}

}  // namespace

class tst_ephemeris_real : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void broadcastMatchesPrecise_data();
  void broadcastMatchesPrecise();
  void galileoMatchesPrecise();
  void glonassModels_data();
  void glonassModels();

 private:
  QMap<QString, t_sp3> _sp3;  // by file name
};

void tst_ephemeris_real::initTestCase() {
  if (!QDir(kRealDir).exists()) {
    QSKIP("real GNSS data folder " VRO_SHARED_DATA_DIR "/real is absent");
  }
  // set A: 2009-04-01, week 1525 day 3; set B: 2020-06-25, week 2111 day 4
  const struct {
    const char* name;
    int week;
    double first;  // [s]
    int satellites;
  } sets[] = {{"esa15253.sp3", 1525, 259200.0, 48},
              {"GRG0MGXFIN_20201770000_01D_15M_ORB.SP3", 2111, 345600.0, 75}};
  for (const auto& set : sets) {
    const t_sp3 sp3 = readSp3(kRealDir + QLatin1Char('/') + QLatin1String(set.name));
    QCOMPARE(sp3.week, set.week);
    QCOMPARE(sp3.first, set.first);
    QCOMPARE(sp3.last, set.first + 95 * 900.0);
    QCOMPARE(int(sp3.tracks.size()), set.satellites);
    _sp3.insert(QLatin1String(set.name), sp3);
  }
}

void tst_ephemeris_real::broadcastMatchesPrecise_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("rinexVersion");
  QTest::addColumn<QString>("sp3File");
  QTest::addColumn<QChar>("system");
  QTest::addColumn<int>("records");
  QTest::addColumn<double>("offset");  // [s] evaluation epoch after TOE / reference epoch

  const QString gps = QStringLiteral("brdc0910.09n");
  const QString glo = QStringLiteral("brdc0910.09g");
  const QString sp3 = QStringLiteral("esa15253.sp3");
  QTest::newRow("A: GPS at TOE") << gps << 2 << sp3 << QChar(u'G') << 424 << 0.0;
  QTest::newRow("A: GPS at TOE + 1 h") << gps << 2 << sp3 << QChar(u'G') << 424 << 3600.0;
  QTest::newRow("A: GPS at TOE - 2 h") << gps << 2 << sp3 << QChar(u'G') << 424 << -7200.0;
  QTest::newRow("A: GLONASS at the reference epoch")
      << glo << 2 << sp3 << QChar(u'R') << 912 << 0.0;
  QTest::newRow("A: GLONASS 15 min after the reference epoch")
      << glo << 2 << sp3 << QChar(u'R') << 912 << 900.0;
  QTest::newRow("A: GLONASS 15 min before the reference epoch")
      << glo << 2 << sp3 << QChar(u'R') << 912 << -900.0;

  // set B: RINEX 3 records as the server sends them (GLONASS records of 3.05 have a
  // fifth line, which read ignores)
  const QString mixed = QStringLiteral("ESBC00DNK_R_20201770000_01D_MN.rnx");
  const QString sp3B = QStringLiteral("GRG0MGXFIN_20201770000_01D_15M_ORB.SP3");
  QTest::newRow("B: GPS at TOE") << mixed << 3 << sp3B << QChar(u'G') << 257 << 0.0;
  QTest::newRow("B: GLONASS at the reference epoch")
      << mixed << 3 << sp3B << QChar(u'R') << 510 << 0.0;
}

void tst_ephemeris_real::broadcastMatchesPrecise() {
  QFETCH(QString, file);
  QFETCH(int, rinexVersion);
  QFETCH(QString, sp3File);
  QFETCH(QChar, system);
  QFETCH(int, records);
  QFETCH(double, offset);
  const bool isGps = system == QLatin1Char('G');
  const double maxDiff = isGps ? kMaxGpsDiffM : kMaxGloDiffM;
  const double maxClkDiff = isGps ? kMaxGpsClkDiffS : kMaxGloClkDiffS;
  const QString path = kRealDir + QLatin1Char('/') + file;
  const std::vector<t_navRecord> nav =
      rinexVersion == 2 ? readRinex2Nav(path, system) : readRinex3Nav(path, system);
  const t_sp3& sp3 = _sp3[sp3File];
  QCOMPARE(int(nav.size()), records);

  std::vector<double> diffs;
  double largest = 0.0;
  double largestClk = 0.0;
  QString worst;
  for (const t_navRecord& rec : nav) {
    std::unique_ptr<t_eph> eph;
    double tEval = 0.0;
    if (isGps) {
      auto gps = std::make_unique<t_ephGPS>();
      gps->read(rec.lines);
      QVERIFY2(gps->fields().SqrtA > 5000.0 && gps->fields().SqrtA < 5200.0,
               qPrintable(rec.lines[2]));
      QCOMPARE(gps->IOD(), int(gps->fields().IODE));
      tEval = gps->fields().Toe;
      eph = std::move(gps);
    } else {
      auto glo = std::make_unique<t_ephGlo>();
      glo->read(rec.lines);
      const double r = std::sqrt(NEWMAT::SumSquare(glo->integrationState().Rows(1, 3)));
      QVERIFY2(r > 25.0e6 && r < 26.0e6, qPrintable(rec.lines[1]));
      tEval = glo->epoch().sow;
      eph = std::move(glo);
    }
    const t_gpsTime gps = gpsTimeFromDateTime(rec.epoch);
    const int week = gps.week;
    const double seconds = gps.sow;
    QCOMPARE(eph->prn(), rec.prn);
    QCOMPARE(eph->epoch().week, week);
    QCOMPARE(eph->epoch().sow, seconds);

    const auto track = sp3.tracks.constFind(rec.prn);
    tEval += offset;
    double precise[3];
    double preciseClk = 0.0;
    if (track == sp3.tracks.constEnd() || !interpolate(*track, tEval, precise, &preciseClk)) {
      continue;  // not in the precise orbit, or outside its span
    }
    ColumnVector xc(4), vv(3);
    eph->position(t_gpsTime{eph->epoch().week, tEval}, xc, vv);
    const double diff = std::sqrt((xc(1) - precise[0]) * (xc(1) - precise[0]) +
                                  (xc(2) - precise[1]) * (xc(2) - precise[1]) +
                                  (xc(3) - precise[2]) * (xc(3) - precise[2]));
    const double diffClk = qAbs(xc(4) - preciseClk);
    if (diff > largest) {
      largest = diff;
      worst = QStringLiteral("%1 at %2 s").arg(rec.prn).arg(tEval, 0, 'f', 0);
    }
    largestClk = qMax(largestClk, diffClk);
    QVERIFY2(diff < maxDiff,
             qPrintable(QStringLiteral("%1 at %2 s: %3 m").arg(rec.prn).arg(tEval).arg(diff)));
    QVERIFY2(
        diffClk < maxClkDiff,
        qPrintable(QStringLiteral("%1 at %2 s: clock %3 s").arg(rec.prn).arg(tEval).arg(diffClk)));
    diffs.push_back(diff);
  }
  QVERIFY(int(diffs.size()) > records * 3 / 4);  // most records lie within the SP3 day
  std::sort(diffs.begin(), diffs.end());
  const double median = diffs[diffs.size() / 2];
  qInfo("%s: %d records compared, median %.2f m, largest %.2f m (%s), largest clock %.1f ns",
        qPrintable(file), int(diffs.size()), median, largest, qPrintable(worst), largestClk * 1e9);
  QVERIFY(median < kMaxMedianDiffM);
}

void tst_ephemeris_real::galileoMatchesPrecise() {
  // Set B's Galileo records at TOE against the precise orbit. The SP3 file is in GPS
  // time ("%c M  cc GPS") and its orbits refer to the centre of mass, the broadcast
  // ones to the navigation antenna's phase centre, about a metre off along the
  // radial: part of every difference here.
  const QString path = kRealDir + QStringLiteral("/ESBC00DNK_R_20201770000_01D_MN.rnx");
  const t_sp3& sp3 = _sp3[QStringLiteral("GRG0MGXFIN_20201770000_01D_15M_ORB.SP3")];
  const std::vector<t_navRecord> nav = readRinex3Nav(path, QLatin1Char('E'));
  QCOMPARE(int(nav.size()), 1602);

  // satellite groups: the in-orbit validation satellites, the two launched into
  // eccentric orbits, the other full operational capability satellites; by message
  const QStringList iov = {"E11", "E12", "E19", "E20"};
  const QStringList eccentric = {"E14", "E18"};
  QMap<QString, std::vector<double>> diffs;  // group -> [m]
  int implausible = 0;
  for (const t_navRecord& rec : nav) {
    t_ephGal eph;
    eph.read(rec.lines);
    QCOMPARE(eph.prn(), rec.prn);
    if (!eph.implausibility().isEmpty()) {
      ++implausible;
      continue;
    }
    const auto track = sp3.tracks.constFind(rec.prn);
    double precise[3];
    double preciseClk = 0.0;
    const double tEval = eph.fields().Toe;
    if (eph.epoch().week != sp3.week || track == sp3.tracks.constEnd() ||
        !interpolate(*track, tEval, precise, &preciseClk)) {
      continue;
    }
    t_ephState st;
    QCOMPARE(int(eph.evaluate(t_gpsTime{eph.epoch().week, tEval}, st)), int(t_evalStatus::Ok));
    const double diff = std::sqrt((st.xyz[0] - precise[0]) * (st.xyz[0] - precise[0]) +
                                  (st.xyz[1] - precise[1]) * (st.xyz[1] - precise[1]) +
                                  (st.xyz[2] - precise[2]) * (st.xyz[2] - precise[2]));
    const QString kind = iov.contains(rec.prn)         ? QStringLiteral("IOV")
                         : eccentric.contains(rec.prn) ? QStringLiteral("FOC eccentric")
                                                       : QStringLiteral("FOC");
    const QString message = eph.isFNav() ? QStringLiteral("F/NAV") : QStringLiteral("I/NAV");
    diffs[kind + QLatin1Char(' ') + message].push_back(diff);
  }
  QCOMPARE(implausible, 0);
  QVERIFY(diffs.size() >= 4);
  for (auto it = diffs.begin(); it != diffs.end(); ++it) {
    std::vector<double>& d = it.value();
    std::sort(d.begin(), d.end());
    const double median = d[d.size() / 2];
    const double largest = d.back();
    qInfo("Galileo %s: %d records, median %.2f m, largest %.2f m", qPrintable(it.key()),
          int(d.size()), median, largest);
    QVERIFY2(median < kMaxGalMedianDiffM, qPrintable(it.key()));
    QVERIFY2(largest < kMaxGalDiffM, qPrintable(it.key()));
  }
}

void tst_ephemeris_real::glonassModels_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("rinexVersion");
  QTest::addColumn<QString>("sp3File");
  QTest::newRow("A: 2009-04-01") << QStringLiteral("brdc0910.09g") << 2
                                 << QStringLiteral("esa15253.sp3");
  QTest::newRow("B: 2020-06-25") << QStringLiteral("ESBC00DNK_R_20201770000_01D_MN.rnx") << 3
                                 << QStringLiteral("GRG0MGXFIN_20201770000_01D_15M_ORB.SP3");
}

// The two GLONASS orbit models at the precise orbit's epochs within 15 min of each record's
// reference epoch: the ICD model (the record's luni-solar accelerations in the equations of
// motion) lies closer to the precise orbit than the legacy model, by what the accelerations
// make of the time from the reference epoch, 1/2 |a| dt^2; the legacy model's states are
// those of evaluate().
void tst_ephemeris_real::glonassModels() {
  QFETCH(QString, file);
  QFETCH(int, rinexVersion);
  QFETCH(QString, sp3File);
  constexpr double kWindowS = 900.0;  // [s] a record's time on the air, each side of tb
  const QString path = kRealDir + QLatin1Char('/') + file;
  const std::vector<t_navRecord> nav = rinexVersion == 2 ? readRinex2Nav(path, QLatin1Char('R'))
                                                         : readRinex3Nav(path, QLatin1Char('R'));
  const t_sp3& sp3 = _sp3[sp3File];
  QVERIFY(!nav.empty());

  std::vector<double> legacyDiffs, icdDiffs;
  double largestEffect = 0.0;
  QString largestAt;
  for (const t_navRecord& rec : nav) {
    t_ephGlo legacy, icd, plain;
    legacy.read(rec.lines);
    icd.read(rec.lines);
    plain.read(rec.lines);
    if (!legacy.implausibility().isEmpty()) {
      continue;
    }
    const auto track = sp3.tracks.constFind(rec.prn);
    if (track == sp3.tracks.constEnd()) {
      continue;
    }
    const t_ephGlo::Fields& f = legacy.fields();
    const double acc = 1000.0 * std::sqrt(f.x_acceleration * f.x_acceleration +
                                          f.y_acceleration * f.y_acceleration +
                                          f.z_acceleration * f.z_acceleration);  // [m/s^2]
    for (double t : track->t) {
      const double dt = t - legacy.epoch().sow;
      double precise[3];
      double preciseClk = 0.0;
      if (std::fabs(dt) > kWindowS || !interpolate(*track, t, precise, &preciseClk)) {
        continue;
      }
      t_ephState sl, si, sp;
      QCOMPARE(legacy.evaluateIn(t_orbitModel::Legacy, t_gpsTime{legacy.epoch().week, t}, sl),
               t_evalStatus::Ok);
      QCOMPARE(icd.evaluateIn(t_orbitModel::Icd, t_gpsTime{icd.epoch().week, t}, si),
               t_evalStatus::Ok);
      QCOMPARE(plain.evaluate(t_gpsTime{plain.epoch().week, t}, sp), t_evalStatus::Ok);
      double dl = 0.0, di = 0.0, dm = 0.0;
      for (int k = 0; k < 3; ++k) {
        QCOMPARE(sl.xyz[k], sp.xyz[k]);  // the legacy model is evaluate()'s, bit for bit
        dl += (sl.xyz[k] - precise[k]) * (sl.xyz[k] - precise[k]);
        di += (si.xyz[k] - precise[k]) * (si.xyz[k] - precise[k]);
        dm += (si.xyz[k] - sl.xyz[k]) * (si.xyz[k] - sl.xyz[k]);
      }
      legacyDiffs.push_back(std::sqrt(dl));
      icdDiffs.push_back(std::sqrt(di));
      // The models part by the accelerations' displacement, to a few per cent (the
      // displaced orbit feels a slightly different field).
      const double expected = 0.5 * acc * dt * dt;
      QVERIFY2(std::fabs(std::sqrt(dm) - expected) < 0.05 * expected + 0.01,
               qPrintable(QStringLiteral("%1 at %2 s: models %3 m apart, 1/2 a dt^2 %4 m")
                              .arg(rec.prn)
                              .arg(dt)
                              .arg(std::sqrt(dm))
                              .arg(expected)));
      if (std::sqrt(dm) > largestEffect) {
        largestEffect = std::sqrt(dm);
        largestAt = QStringLiteral("%1 at %2 s").arg(rec.prn).arg(dt, 0, 'f', 0);
      }
    }
  }
  QVERIFY(legacyDiffs.size() > nav.size());
  auto rms = [](const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return std::sqrt(sum / double(v.size()));
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  qInfo(
      "%s: %d states within 15 min of tb; to the precise orbit: legacy model median %.2f m "
      "rms %.2f m, ICD model median %.2f m rms %.2f m; largest effect of the accelerations "
      "%.2f m (%s)",
      qPrintable(file), int(icdDiffs.size()), median(legacyDiffs), rms(legacyDiffs),
      median(icdDiffs), rms(icdDiffs), largestEffect, qPrintable(largestAt));
  QVERIFY(rms(icdDiffs) < rms(legacyDiffs));
  QVERIFY(median(icdDiffs) < median(legacyDiffs));
}

QTEST_GUILESS_MAIN(tst_ephemeris_real)
#include "tst_ephemeris_real.moc"
