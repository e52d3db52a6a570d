/*
 * Supplies tests with reference data and expected results. One part splits a navigation file into
 * records and parses a table of expected values; both give an empty list when the file cannot be
 * opened. Another applies SSR orbit and clock corrections to a broadcast state, and the last runs
 * an external generator program. Times are expressed as seconds counted from GPS time zero, so
 * that files, ephemerides and calendar dates can be compared.
 */
#include "genfiles.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>

#include "vrotime.h"
#include "vrounits.h"

namespace genfiles {

namespace {
Vec3 crossProduct(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3& a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / n, a[1] / n, a[2] / n};
}
}  // namespace

double refSeconds(const t_eph& eph) {
  return eph.epoch().week * double(kSecPerWeek) + eph.epoch().sow;
}

double gpsSeconds(const QDateTime& gpsTime) { return double(gpsZeroDateTime().secsTo(gpsTime)); }

std::vector<NavFileRecord> readNavRecords(const QString& path, t_gloTimeScale gloScale) {
  std::vector<NavFileRecord> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QStringList lines = QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // QStringList::indexOf() wants the expression to match the whole line, hence the .* on both
  // sides. Without a header all lines are kept.
  const qsizetype end = lines.indexOf(QRegularExpression(QStringLiteral(".*END OF HEADER.*")));
  if (end >= 0) lines = lines.mid(end + 1);
  QStringList record;
  const auto flush = [&]() {
    if (record.isEmpty()) return;
    if (std::unique_ptr<t_eph> e = newEphFromLines(record, gloScale)) {
      out.push_back({EphPtr(std::move(e)), record});
    }
    record.clear();
  };
  for (const QString& l : std::as_const(lines)) {
    if (l[0].isLetter()) flush();  // a record starts with its satellite
    record << l + QLatin1Char('\n');
  }
  // The last record has no following satellite line to trigger its flush.
  flush();
  return out;
}

double TruthRow::time() const { return week * double(kSecPerWeek) + sow; }

double TruthRow::refTime() const { return refWeek * double(kSecPerWeek) + refSow; }

QList<TruthRow> readTruth(const QString& path) {
  constexpr int kColumns = 16;
  QList<TruthRow> rows;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return rows;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine();
    if (line.startsWith('#')) continue;
    const QList<QByteArray> c = line.simplified().split(' ');
    // One row with another number of columns, even a blank line, empties the whole result instead
    // of leaving a partial table.
    if (c.size() != kColumns) return {};
    rows.append({c[0].toInt(), c[1].toDouble(), QString::fromLatin1(c[2]), c[3].toInt(),
                 c[4] == "1", c[5].toDouble(), c[6].toDouble(), c[7].toDouble(), c[8].toDouble(),
                 c[9].toInt(), c[10].toDouble(), c[11].toInt(), c[12].toDouble(), c[13].toDouble(),
                 c[14].toDouble(), c[15].toDouble()});
  }
  return rows;
}

// Corrections are subtracted. With r along x and v along y, er points along x, so a radial value
// of 0.5 moves the position 0.5 towards the origin. If r and v are parallel or zero, the axes are
// undefined.
Vec3 ssrCorrectedPosition(const t_ephState& broadcast, double radial, double along, double cross) {
  const Vec3 r = {broadcast.xyz[0], broadcast.xyz[1], broadcast.xyz[2]};
  const Vec3 v = {broadcast.vel[0], broadcast.vel[1], broadcast.vel[2]};
  const Vec3 ea = unit(v);
  const Vec3 ec = unit(crossProduct(r, v));
  const Vec3 er = crossProduct(ea, ec);
  Vec3 x{};
  for (int k = 0; k < 3; ++k) {
    x[k] = r[k] - (radial * er[k] + along * ea[k] + cross * ec[k]);
  }
  return x;
}

// c0 is in metres, the result in seconds: 0.3 m is about 1 ns.
double ssrAppliedClock(char system, const t_ephState& broadcast, double c0) {
  constexpr double kC = 299792458.0;  // [m/s]
  if (system == 'R') {
    const double rv = broadcast.xyz[0] * broadcast.vel[0] + broadcast.xyz[1] * broadcast.vel[1] +
                      broadcast.xyz[2] * broadcast.vel[2];
    return broadcast.clk + c0 / kC + 2.0 * rv / (kC * kC);
  }
  return broadcast.clk - broadcast.relativity + c0 / kC;
}

bool runGenerator(const QString& binary, const QStringList& args, int timeoutMs, QString* error) {
  QProcess p;
  p.start(binary, args);
  if (!p.waitForFinished(timeoutMs)) {
    *error = QStringLiteral("generator did not finish");
    return false;
  }
  *error = QString::fromLocal8Bit(p.readAllStandardError());
  // After a crash the exit code means nothing, so the exit status is checked first.
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace genfiles
