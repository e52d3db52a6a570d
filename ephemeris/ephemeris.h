// Broadcast ephemeris records of GPS and GLONASS satellites: parsing of RINEX 3
// navigation records and evaluation of the satellite orbit and clock at a GPS epoch.
#ifndef VRO_EPHEMERIS_EPHEMERIS_H
#define VRO_EPHEMERIS_EPHEMERIS_H

#include <newmat/newmat.h>

#include <QString>
#include <QStringList>

// GPS orbit model constants (IS-GPS-200 values).
constexpr double kGmGps = 3.986005e14;              // [m^3/s^2] GPS broadcast orbit model
constexpr double kOmegaEarthGps = 7.2921151467e-5;  // [rad/s] Earth rotation rate, GPS
constexpr double kRelClockF = -4.442807633e-10;     // [s/m^0.5] relativistic clock term F
constexpr double kSecPerWeekEph = 604800.0;         // [s] seconds per GPS week
constexpr double kKeplerToleranceM = 0.001;         // [m] convergence of E, scaled by A
// Bound of the Kepler iteration. GPS orbits (e < 0.03) converge within 7 steps; the
// bound is met by every mean anomaly for e up to 0.97 (at most 687 steps), so only a
// malformed record fails to converge within it.
constexpr int kMaxKeplerSteps = 1000;

// GLONASS orbit integration constants.
constexpr double kGmGlo = 3.9860044e14;              // [m^3/s^2] GLONASS (PZ-90) GM
constexpr double kGloJ2Term = 2.633277576645831e25;  // [m^5/s^2] (3/2) J2 GM ae^2
constexpr double kGloOmegaSq = 5.3174941173225e-9;   // [1/s^2] omega^2, omega = 7.292115e-5
constexpr double kGloTwoOmega = 1.458423e-4;         // [rad/s] 2 omega
constexpr double kGloMaxStepS = 10.0;                // [s] every integration step is shorter
// Farthest integration from the cached epoch (about 60000 steps). Only a malformed
// record (an unreadable date gives GPS week 0) asks for more; integrating it would hold
// the engine for minutes.
constexpr double kGloMaxIntegrationS = 7.0 * 86400.0;  // [s]

// One broadcast ephemeris record. Records are heap objects; ownership travels with the
// reader's newEph signal. Every epoch held here is GPS time.
class t_eph {
 public:
  virtual ~t_eph();

  // Satellite state at the GPS epoch (GPSweek, GPSweeks [s of week]):
  // xc(1..3) [m] ECEF position, xc(4) [s] satellite clock offset; vv(1..3) [m/s] ECEF
  // velocity.
  virtual void position(int GPSweek, double GPSweeks, NEWMAT::ColumnVector& xc,
                        NEWMAT::ColumnVector& vv) const = 0;

  // Fills the record from the lines of one navigation record (first line first).
  // Never fails: unreadable values become 0, missing lines leave fields unchanged.
  virtual void read(const QStringList& lines) = 0;

  // Issue of data that the corrections refer to.
  virtual int IOD() const = 0;

  // True when this record's reference epoch is strictly later than that of `eph`.
  bool isNewerThan(const t_eph* eph) const;

  const QString& prn() const { return _prn; }    // satellite identifier, e.g. "G32", "R04"
  int GPSweek() const { return _GPSweek; }       // GPS week of the reference epoch
  double GPSweeks() const { return _GPSweeks; }  // [s] GPS seconds of week of the reference epoch

 protected:
  // Reads identifier and epoch of a first line; returns the scanner position after the
  // six date and time values, so that the caller can read the clock values from there.
  int readFirstLine(const QString& line);

  QString _prn;
  int _GPSweek = 0;
  double _GPSweeks = 0.0;  // [s] GPS time
};

// GPS broadcast ephemeris: Keplerian elements with harmonic corrections.
class t_ephGPS : public t_eph {
 public:
  // The broadcast values as read, units as broadcast. Times are seconds of the
  // record's reference GPS week.
  struct Fields {
    double TOC = 0.0;              // [s] time of clock
    double clock_bias = 0.0;       // [s] af0
    double clock_drift = 0.0;      // [s/s] af1
    double clock_driftrate = 0.0;  // [s/s^2] af2
    double IODE = 0.0;
    double Crs = 0.0;       // [m]
    double Delta_n = 0.0;   // [rad/s]
    double M0 = 0.0;        // [rad]
    double Cuc = 0.0;       // [rad]
    double e = 0.0;         // eccentricity
    double Cus = 0.0;       // [rad]
    double sqrt_A = 0.0;    // [m^0.5]
    double TOE = 0.0;       // [s] time of ephemeris
    double Cic = 0.0;       // [rad]
    double OMEGA0 = 0.0;    // [rad]
    double Cis = 0.0;       // [rad]
    double i0 = 0.0;        // [rad]
    double Crc = 0.0;       // [m]
    double omega = 0.0;     // [rad]
    double OMEGADOT = 0.0;  // [rad/s]
    double IDOT = 0.0;      // [rad/s]
    double TGD = 0.0;       // [s] stored, not applied
    double IODC = 0.0;      // stored, not used
    double TOT = 0.0;       // [s] transmission time, stored, not used
  };

  t_ephGPS() = default;
  ~t_ephGPS() override;

  // GPS Keplerian evaluation. xc and vv are resized to 4 and 3 elements when shorter.
  // A record with sqrt(A) = 0, an eccentricity outside (-1, 1), or a Kepler iteration
  // that does not converge within kMaxKeplerSteps yields xc = 0 and vv = 0.
  void position(int GPSweek, double GPSweeks, NEWMAT::ColumnVector& xc,
                NEWMAT::ColumnVector& vv) const override;
  void read(const QStringList& lines) override;
  int IOD() const override;  // IODE truncated toward zero

  const Fields& fields() const { return _f; }
  // Steps taken by the Kepler iteration in the last call of position (0 when it was
  // not run; kMaxKeplerSteps when it did not converge). Diagnostic only.
  int keplerSteps() const { return _keplerSteps; }

 private:
  Fields _f;
  mutable int _keplerSteps = 0;
};

// GLONASS broadcast ephemeris: a state vector integrated numerically from epoch to
// epoch. position() advances a cache held in the record, so calls of position on one
// record must not overlap (the engine makes all its calls from one thread).
class t_ephGlo : public t_eph {
 public:
  // The broadcast values as read.
  struct Fields {
    double tau = 0.0;             // [s] clock bias, sign as used (the file carries -tau)
    double gamma = 0.0;           // relative frequency bias
    double x_pos = 0.0;           // [km] PZ-90 Earth-fixed
    double x_velocity = 0.0;      // [km/s]
    double x_acceleration = 0.0;  // [km/s^2] stored, not used
    double health = 0.0;
    double y_pos = 0.0;           // [km]
    double y_velocity = 0.0;      // [km/s]
    double y_acceleration = 0.0;  // [km/s^2] stored, not used
    double frequency_number = 0.0;
    double z_pos = 0.0;           // [km]
    double z_velocity = 0.0;      // [km/s]
    double z_acceleration = 0.0;  // [km/s^2] stored, not used
    double E = 0.0;               // [d] age of operation
  };

  t_ephGlo();
  ~t_ephGlo() override;

  // Integrates the cached state to the epoch in steps shorter than kGloMaxStepS and
  // leaves the cache there. xc must have at least 4 and vv at least 3 elements.
  // An epoch more than kGloMaxIntegrationS from the cached epoch yields xc(1..4) = 0
  // and vv(1..3) = 0 and leaves the cache unchanged.
  void position(int GPSweek, double GPSweeks, NEWMAT::ColumnVector& xc,
                NEWMAT::ColumnVector& vv) const override;
  void read(const QStringList& lines) override;
  // Reference seconds of the day, truncated, lowest five bits (0..31).
  int IOD() const override;

  // Time derivative of the state xv = (x, y, z [m], vx, vy, vz [m/s]) ECEF: central
  // field with J2 in the rotating frame. `t` is not used.
  static NEWMAT::ColumnVector glo_deriv(double t, const NEWMAT::ColumnVector& xv);

  const Fields& fields() const { return _f; }
  // [s] epoch of the cached state, seconds from the start of the reference week.
  double integrationEpoch() const { return _tt; }
  // Cached state: [m] x, y, z and [m/s] vx, vy, vz ECEF.
  const NEWMAT::ColumnVector& integrationState() const { return _xv; }
  // Integration steps taken by the last call of position.
  int integrationSteps() const { return _steps; }

 private:
  Fields _f;
  mutable double _tt = 0.0;          // [s] integration epoch, seconds of the reference week
  mutable NEWMAT::ColumnVector _xv;  // integration state, 6 elements
  mutable int _steps = 0;
};

// One classical fourth-order Runge-Kutta step from (xi, yi) over dx with derivative
// `der`; returns the new state. The caller advances xi.
NEWMAT::ColumnVector rungeKutta4(double xi, const NEWMAT::ColumnVector& yi, double dx,
                                 NEWMAT::ColumnVector (*der)(double x,
                                                             const NEWMAT::ColumnVector& y));

#endif
