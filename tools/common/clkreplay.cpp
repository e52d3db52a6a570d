/*
 * Joins the clocks of a Clock RINEX file with positions from an SP3 file into a sequence of
 * SP3-like epochs. Opening loads the whole orbit file into one list of nodes per satellite, then
 * leaves the clock file just behind its header. After that the clock file sets the pace: each
 * epoch read collects its records of one time and interpolates every satellite's position to it.
 * Reading only goes forward, with one record held over between calls, so a successful open has to
 * come first. Satellites without a usable position are left out and counted.
 */
#include "clkreplay.h"

#include <algorithm>
#include <cmath>

namespace vrotools {

namespace {

constexpr double kSameEpochS = 1e-3;  // [s] records this close belong to one epoch
// A node spacing above this many times the file's interval is a gap: a missing node
// between two others is tolerated, more is not interpolated across.
constexpr double kMaxGapIntervals = 2.0 + 1e-6;

}  // namespace

// Value at t of the polynomial through n points, as a sum of the values weighted by products of
// time ratios. With times 0 and 1, values 10 and 20 and t = 0.25 the weights are 0.75 and 0.25,
// giving 12.5. The times must all differ, or a divisor becomes zero.
double lagrange(const double* ts, const double* vs, int n, double t) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    double w = 1.0;
    for (int j = 0; j < n; ++j) {
      if (j != i) w *= (t - ts[j]) / (ts[i] - ts[j]);
    }
    sum += w * vs[i];
  }
  return sum;
}

bool ClockRinexReader::open(const QString& path, QString& error) {
  m_file.setFileName(path);
  if (!m_file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot open %1: %2").arg(path, m_file.errorString());
    return false;
  }
  bool isClock = false;
  while (!m_file.atEnd()) {
    const QByteArray line = m_file.readLine();
    ++m_lineNo;
    // Header labels start at column 61; a shorter line gives an empty label and matches nothing.
    const QByteArray label = line.mid(60).trimmed();
    if (label == "RINEX VERSION / TYPE") {
      m_version = line.left(9).trimmed().toDouble();
      // Only noted here; the file is refused at the end of the header, so a missing version line
      // is caught as well.
      isClock = line.mid(20, 1) == "C";
    } else if (label == "TIME SYSTEM ID") {
      m_timeSystem = QString::fromLatin1(line.left(60).trimmed());
    } else if (label == "END OF HEADER") {
      if (!isClock) {
        error = QStringLiteral("%1 is not a Clock RINEX file").arg(path);
        return false;
      }
      return true;
    }
  }
  error = QStringLiteral("%1: no END OF HEADER").arg(path);
  return false;
}

// Delivers the next satellite clock record and skips other record types. An unreadable record adds
// a warning and reading goes on, so false means the end of the file; the outputs are written only
// on success.
bool ClockRinexReader::nextRecord(double& time, QString& sat, double& clock) {
  while (!m_file.atEnd()) {
    const QByteArray line = m_file.readLine();
    ++m_lineNo;
    if (!line.startsWith("AS ")) continue;
    // "AS G05  2020 06 25 00 00  0.000000  2   -0.884707516318E-03 ..." (version 3.04 widens
    // the name to 9 columns; fields are blank-separated in every version)
    const QList<QByteArray> f = line.simplified().split(' ');
    // Field 9 is the clock value, behind the name, six fields of time and the number of values.
    // From here ok stops the conversions at the first failure, so a later success cannot hide it.
    bool ok = f.size() >= 10;
    int v[5] = {};
    double sec = 0.0;
    double value = 0.0;
    for (int i = 0; ok && i < 5; ++i) v[i] = f[2 + i].toInt(&ok);
    if (ok) sec = f[7].toDouble(&ok);
    if (ok) value = f[9].toDouble(&ok);
    if (!ok || !QDate::isValid(v[0], v[1], v[2]) || f[1].size() != 3) {
      m_warnings << QStringLiteral("line %1: unreadable clock record").arg(m_lineNo);
      continue;
    }
    time = secondsFromCalendar(v[0], v[1], v[2], v[3], v[4], sec);
    sat = QString::fromLatin1(f[1]);
    clock = value;
    return true;
  }
  return false;
}

// An epoch ends only when a record of another time has been read. That record is kept as pending
// and opens the next call's epoch; at the end of the file none is pending, so the last epoch is
// still returned and the call after it gives false.
bool ClockRinexReader::readEpoch(double& time, std::map<QString, double>& clocks) {
  clocks.clear();
  if (!m_havePending && !nextRecord(m_pendingTime, m_pendingSat, m_pendingClock)) {
    return false;
  }
  m_havePending = false;
  time = m_pendingTime;
  clocks[m_pendingSat] = m_pendingClock;
  double t = 0.0;
  QString sat;
  double clock = 0.0;
  while (nextRecord(t, sat, clock)) {
    // Compared with the epoch's first record, so small differences cannot add up; a step back in
    // time also starts a new epoch.
    if (std::fabs(t - time) > kSameEpochS) {
      m_havePending = true;
      m_pendingTime = t;
      m_pendingSat = sat;
      m_pendingClock = clock;
      break;
    }
    // A satellite repeated within the epoch keeps its last value.
    clocks[sat] = clock;
  }
  return true;
}

bool Sp3Interpolator::load(const QString& path, QString& error) {
  Sp3Reader reader;
  if (!reader.open(path, error)) return false;
  m_version = reader.version();
  m_timeSystem = reader.timeSystem();
  Sp3Epoch epoch;
  double last = 0.0;
  bool first = true;
  while (reader.readEpoch(epoch)) {
    if (!first && epoch.time - last > kSameEpochS) {
      const double step = epoch.time - last;
      // The smallest step counts as the file's interval, so missing epochs do not widen it: steps
      // of 900, 1800 and 900 s give 900 s.
      if (m_interval == 0.0 || step < m_interval) m_interval = step;
    }
    first = false;
    last = epoch.time;
    for (const Sp3Satellite& s : std::as_const(epoch.sats)) {
      // A bad position leaves a hole in this satellite's nodes, which position() later judges by
      // its gap limit.
      if (s.positionBad) continue;
      Node n;
      n.t = epoch.time;
      n.xyz[0] = s.x;
      n.xyz[1] = s.y;
      n.xyz[2] = s.z;
      m_nodes[s.id].append(n);
    }
  }
  m_warnings = reader.warnings();
  if (m_nodes.isEmpty()) {
    error = QStringLiteral("%1: no satellite positions").arg(path);
    return false;
  }
  return true;
}

bool Sp3Interpolator::position(const QString& sat, double t, double xyz[3]) const {
  const auto it = m_nodes.constFind(sat);
  if (it == m_nodes.constEnd() || it->size() < kNodes) return false;
  const QVector<Node>& nodes = *it;
  // No extrapolation: beyond the first and last node only the 1 ms tolerance is allowed.
  if (t < nodes.first().t - kSameEpochS || t > nodes.last().t + kSameEpochS) return false;
  // The window of kNodes nodes with t in its middle (moved inwards at the ends of the file).
  const auto after = std::lower_bound(nodes.begin(), nodes.end(), t,
                                      [](const Node& n, double v) { return n.t < v; });
  const int at = int(after - nodes.begin());
  // If kNodes were 10, with 96 nodes, at = 2 would give -3, moved to 0, and at = 95 would give 90,
  // moved to 86. The size check above keeps the upper limit from going negative.
  int start = std::clamp(at - kNodes / 2, 0, int(nodes.size()) - kNodes);
  double ts[kNodes];
  double vs[3][kNodes];
  for (int i = 0; i < kNodes; ++i) {
    const Node& n = nodes.at(start + i);
    if (std::fabs(n.t - t) < kSameEpochS) {  // at a node: its value as it is
      for (int k = 0; k < 3; ++k) xyz[k] = n.xyz[k];
      return true;
    }
    // With a 900 s interval the limit is just above 1800 s: one missing node passes, two in a row
    // (2700 s) do not.
    if (i > 0 && n.t - ts[i - 1] > kMaxGapIntervals * m_interval) return false;
    ts[i] = n.t;
    for (int k = 0; k < 3; ++k) vs[k][i] = n.xyz[k];
  }
  for (int k = 0; k < 3; ++k) xyz[k] = lagrange(ts, vs[k], kNodes, t);
  return true;
}

bool ClockEpochSource::open(const QString& sp3Path, const QString& clkPath, QString& error) {
  // The clock file is opened only if the orbits loaded, so error describes the first failure.
  return m_orbits.load(sp3Path, error) && m_clocks.open(clkPath, error);
}

// False comes only from the end of the clock records. An epoch in which no satellite has a
// position still returns true, with an empty list.
bool ClockEpochSource::readEpoch(Sp3Epoch& epoch) {
  double t = 0.0;
  std::map<QString, double> clocks;
  if (!m_clocks.readEpoch(t, clocks)) return false;
  epoch.time = t;
  epoch.calendar = calendarFromSeconds(t);
  epoch.sats.clear();
  for (const auto& [sat, clock] : clocks) {
    Sp3Satellite s;
    s.id = sat;
    double xyz[3];
    if (!m_orbits.position(sat, t, xyz)) {
      ++m_noPosition;
      continue;
    }
    s.x = xyz[0];
    s.y = xyz[1];
    s.z = xyz[2];
    // RINEX clocks are in seconds, while the epoch carries microseconds as SP3 does.
    s.clock = clock * kUsPerS;
    epoch.sats << s;
  }
  return true;
}

}  // namespace vrotools
