// Epochs of a product pair as a real-time engine sends them: the satellite clocks of a Clock
// RINEX file ("AS" records) at its own epochs, with the positions of an SP3 file interpolated
// to those epochs (Lagrange, 10 nodes). SP3 orbits come every 5 or 15 min, clocks every 30 s
// or 5 s; the server wants both at every epoch.
#ifndef VRO_TOOLS_COMMON_CLKREPLAY_H
#define VRO_TOOLS_COMMON_CLKREPLAY_H

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <map>

#include "sp3file.h"

namespace vrotools {

// Satellite clocks of a Clock RINEX file (versions 2 and 3), epoch by epoch. Records of one
// epoch must be together, as the analysis centres write them; other record types are skipped.
class ClockRinexReader {
 public:
  bool open(const QString& path, QString& error);
  // Next epoch: [s] GPS time and the clock [s] of each satellite ("G05", "R04"); false at
  // the end of the file.
  bool readEpoch(double& time, std::map<QString, double>& clocks);
  QString timeSystem() const { return m_timeSystem; }
  const QStringList& warnings() const { return m_warnings; }

 private:
  bool nextRecord(double& time, QString& sat, double& clock);

  QFile m_file;
  double m_version = 0.0;
  QString m_timeSystem;
  int m_lineNo = 0;
  bool m_havePending = false;  // a record read ahead: the first of the next epoch
  double m_pendingTime = 0.0;
  QString m_pendingSat;
  double m_pendingClock = 0.0;
  QStringList m_warnings;
};

// Satellite positions of a whole SP3 file, interpolated to any epoch inside the file.
class Sp3Interpolator {
 public:
  static constexpr int kNodes = 10;  // Lagrange nodes: order 9

  bool load(const QString& path, QString& error);
  // [km] position of `sat` at `t` [s] GPS time: false when t lies outside the satellite's
  // nodes or the nodes around t are not evenly filled (a gap of more than one missing node).
  bool position(const QString& sat, double t, double xyz[3]) const;
  char version() const { return m_version; }
  QString timeSystem() const { return m_timeSystem; }
  const QStringList& warnings() const { return m_warnings; }

 private:
  struct Node {
    double t = 0.0;  // [s] GPS time
    double xyz[3] = {};
  };
  QHash<QString, QVector<Node>> m_nodes;  // valid positions per satellite, in time order
  double m_interval = 0.0;                // [s] smallest epoch spacing of the file
  char m_version = 0;
  QString m_timeSystem;
  QStringList m_warnings;
};

// Value at `t` of the Lagrange polynomial through (ts[i], vs[i]), i < n.
double lagrange(const double* ts, const double* vs, int n, double t);

// Epochs built from a Clock RINEX file and an SP3 file: each clock epoch with every satellite
// that has both a clock and an interpolated position.
class ClockEpochSource {
 public:
  bool open(const QString& sp3Path, const QString& clkPath, QString& error);
  bool readEpoch(Sp3Epoch& epoch);
  // Satellites left out so far for want of a position at their clock epoch.
  qint64 noPosition() const { return m_noPosition; }
  QString timeSystem() const { return m_clocks.timeSystem(); }
  QStringList warnings() const { return m_orbits.warnings() + m_clocks.warnings(); }

 private:
  Sp3Interpolator m_orbits;
  ClockRinexReader m_clocks;
  qint64 m_noPosition = 0;
};

}  // namespace vrotools

#endif
