// What the tests read back of the data generator's output: the records of a navigation file
// in the server's form, the truth rows, and a standard SSR orbit correction applied as a
// receiver applies it.
#ifndef VRO_TESTS_TOOLS_GENFILES_H
#define VRO_TESTS_TOOLS_GENFILES_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

#include "ephemeris.h"

namespace genfiles {

using EphPtr = std::shared_ptr<t_eph>;
using Vec3 = std::array<double, 3>;

// [s] continuous GPS time of a record's reference epoch.
double refSeconds(const t_eph& eph);
// [s] continuous GPS time of a GPS clock reading held as a Qt::UTC date-time.
double gpsSeconds(const QDateTime& gpsTime);

struct NavFileRecord {
  EphPtr eph;
  QStringList lines;  // as in the file, each ending in "\n"
};
// The records of a navigation file in the server's form, after the header when there is one,
// in file order; GLONASS dates read in `gloScale`. Records the parser refuses are left out.
std::vector<NavFileRecord> readNavRecords(const QString& path,
                                          t_gloTimeScale gloScale = t_gloTimeScale::Gps);

// One row of the truth file (columns in the order of its "#" header line).
struct TruthRow {
  int week;
  double sow;  // [s] GPS seconds of week
  QString sat;
  int iod;
  bool current;
  double clock, radial, along, cross;  // [m] legacy message set
  int refWeek;
  double refSow;  // [s] the record's reference epoch
  int ssrIod;
  double ssrClock, ssrRadial, ssrAlong, ssrCross;  // [m] standard SSR message sets

  double time() const;     // [s] continuous GPS time of the row
  double refTime() const;  // [s] continuous GPS time of the record
};
// Every row of a truth file; empty when it cannot be read or a row is malformed.
QList<TruthRow> readTruth(const QString& path);

// [m] ECEF: the broadcast position minus a standard SSR orbit correction [m] on
// along = v/|v|, cross = r x v/|r x v|, radial = along x cross of the broadcast state.
Vec3 ssrCorrectedPosition(const t_ephState& broadcast, double radial, double along, double cross);

// [s] the clock a receiver of the standard messages applies, in the IGS convention of a
// precise clock: GPS, Galileo, BeiDou the broadcast polynomial plus C0 / c (the receiver's
// own relativistic term left out, as the precise clock leaves it out); GLONASS -tau + gamma t
// plus C0 / c, to which the receiver adds nothing, less the periodic term -2 r.v / c^2 of
// the broadcast state that a precise clock leaves out.
double ssrAppliedClock(char system, const t_ephState& broadcast, double c0);

// Runs the generator program; true when it ends normally with 0. `error` gets its standard
// error (or why it did not finish).
bool runGenerator(const QString& binary, const QStringList& args, int timeoutMs, QString* error);

}  // namespace genfiles

#endif
