// The arithmetic of the corrections: the broadcast state of a satellite (evaluated once
// per epoch and shared by every stream), the frame transformation, and the corrections
// in the two conventions the message sets use.
#ifndef VRO_ENGINE_CORRECTION_H
#define VRO_ENGINE_CORRECTION_H

#include <newmat/newmat.h>

#include <QByteArray>
#include <QString>

#include "ephemeris.h"
#include "epochassembler.h"
#include "vrognsstime.h"

// One satellite of an epoch, with the broadcast record it refers to.
struct t_satInput {
  const t_preciseSat* precise = nullptr;  // [m] ECEF input frame, [s] clock
  char system = '\0';                     // 'G', 'R', 'E', 'C'
  int satNumber = 0;                      // 5 for "G05"
  QByteArray prn;                         // identifier of the record, e.g. "G05"
  int legacyIod = 0;                      // IOD of the legacy lines and messages
  int ssrIod = 0;                         // IOD a receiver derives from the record
  int ssrToeModulo = 0;                   // BeiDou: (toe mod 8192 s) / 8 s
  t_evalStatus status = t_evalStatus::Ok;
  t_ephState broadcast;   // at the epoch
  quint64 recordKey = 0;  // identifies the record (for once-per-record reports)
};

// Corrections of one satellite for one stream.
struct t_satCorrection {
  int iod = 0;
  double clk = 0.0;           // [m]
  double rsw[3] = {0, 0, 0};  // [m] radial, along-track, cross-track
};

// The 14-parameter Helmert transformation from ITRF2005 (realised by the input's IGS05)
// to ETRF2000: each parameter is its value at the reference epoch plus its rate times
// the years since then.
struct t_helmertParameter {
  double value;  // at kHelmertEpochWeek
  double rate;   // per year
};
struct t_helmert {
  t_helmertParameter tx, ty, tz;  // [m]
  t_helmertParameter rx, ry, rz;  // [arc second]
  t_helmertParameter scale;       // 1 + scale difference
};
constexpr double kHelmertEpochWeek =
    1042.857142857143;                                // GPS week (real) of 2000-01-01 0h = 7300 / 7
constexpr double kDaysPerYear = 365.2422;             // [d] tropical year
constexpr double kArcSecPerRad = 206264.80624709636;  // 648000 / pi
constexpr t_helmert kItrf2005ToEtrf2000 = {
    {0.0541, -0.0002},
    {0.0502, 0.0001},
    {-0.0538, -0.0018},
    {0.000891, 0.000081},
    {0.00539, 0.00049},
    {-0.008712, -0.000792},
    {1.0000000004, 0.00000000008},
};

// Transforms a position [m] from ITRF2005 to ETRF2000 in place; only the whole GPS week
// enters the epoch. The array form gives the same bits without a matrix temporary.
void crdTrafo(int GPSweek, NEWMAT::ColumnVector& xyz);
void crdTrafo(int GPSweek, double xyz[3]);

// The transformation of one GPS week, worked out once for all satellites of the week.
struct t_helmertAt {
  int GPSweek = -1;
  double scaled[3][3] = {};  // scale times rotation
  double shift[3] = {};      // [m]
};
t_helmertAt helmertAt(int GPSweek);
// The same bits as crdTrafo(t.GPSweek, xyz).
void crdTrafo(const t_helmertAt& t, double xyz[3]);

// Projects `xyz` on the radial, along-track (velocity direction) and cross-track
// directions of position `rr` and velocity `vv`; `rsw` gets three elements [m].
void XYZ_to_RSW(const NEWMAT::ColumnVector& rr, const NEWMAT::ColumnVector& vv,
                const NEWMAT::ColumnVector& xyz, NEWMAT::ColumnVector& rsw);

// Cross product of two three-element vectors (newmat 1.10 has none).
NEWMAT::ColumnVector crossproduct(const NEWMAT::ColumnVector& a, const NEWMAT::ColumnVector& b);

// Legacy convention (4056/4057): precise minus broadcast, projected on the radial
// direction, the velocity direction and the orbit normal; the clock against the
// broadcast clock including its periodic relativistic term. `xyz` [m] is the precise
// position (already transformed when the stream asks for it), `clk` [s] the precise clock.
t_satCorrection legacyCorrection(const t_satInput& sat, const NEWMAT::ColumnVector& xyz,
                                 double clk);
t_satCorrection legacyCorrection(const t_satInput& sat, const double xyz[3], double clk);

// Standard SSR convention: along = v/|v|, cross = (r x v)/|r x v|, radial = along x cross;
// the orbit correction is broadcast minus precise; the clock correction is
// c (precise clock - broadcast clock polynomial), the polynomial without the periodic
// relativistic term, which a GPS, Galileo or BeiDou receiver adds itself (precise clocks
// follow the IGS convention, without it). A GLONASS receiver adds no term to -tau + gamma t,
// so its correction also carries gloRelativityCorrection of the broadcast state.
t_satCorrection ssrCorrection(const t_satInput& sat, const double xyz[3], double clk);

// [m] -2 (r . v) / c: the periodic relativistic clock term of a state (ECEF position [m],
// velocity [m/s]) as a clock correction in metres.
double gloRelativityCorrection(const double xyz[3], const double vel[3]);

// One correction line: "  <week> <sec> <sat>  <iod>  <clk>  <radial> <along> <cross>\n",
// corrections in metres.
QByteArray correctionLine(const t_gpsTime& time, const char* prn, int iod, double dClk,
                          double radial, double alongTrack, double crossTrack);
// The same line appended to `out`.
void appendCorrectionLine(QByteArray& out, const t_gpsTime& time, const char* prn, int iod,
                          double dClk, double radial, double alongTrack, double crossTrack);

#endif
