// Broadcast ephemeris records of GPS, GLONASS, Galileo and BeiDou satellites: parsing of
// RINEX 3 navigation records, plausibility, and evaluation of the satellite orbit and
// clock at a GPS epoch.
//
// Time scales: every epoch a record holds (epoch()) and every evaluation epoch is GPS
// time (t_gpsTime). The first line's date is read as
//   GPS, Galileo   GPS time (GST runs with GPS time; its weeks align with GPS weeks);
//   GLONASS        GPS time, or UTC when read with t_gloTimeScale::Utc: then GPS - UTC
//                  leap seconds are added when the record is read;
//   BeiDou         BDT = GPS - 14 s: 14 s are added when the record is read.
// The Fields of a record keep the broadcast values in the system's own time (TOE of a
// BeiDou record is BDT seconds of the BDT week).
#ifndef VRO_EPHEMERIS_EPHEMERIS_H
#define VRO_EPHEMERIS_EPHEMERIS_H

#include <newmat/newmat.h>

#include <QString>
#include <QStringList>
#include <memory>

#include "keplerelements.h"
#include "vrognsstime.h"
#include "vrounits.h"

// GPS orbit model constants (IS-GPS-200 values).
constexpr double kGmGps = 3.986005e14;              // [m^3/s^2] GPS broadcast orbit model
constexpr double kOmegaEarthGps = 7.2921151467e-5;  // [rad/s] Earth rotation rate, GPS
constexpr double kRelClockF = -4.442807633e-10;     // [s/m^0.5] relativistic clock term F
constexpr double kSecPerWeekEph = kSecPerWeek;      // [s] seconds per GPS week, as a double
constexpr double kKeplerToleranceM = 0.001;         // [m] convergence of E, scaled by A
// Bound of the Kepler iteration. GPS orbits (e < 0.03) converge within 7 steps; the
// bound is met by every mean anomaly for e up to 0.97 (at most 687 steps), so only a
// malformed record fails to converge within it.
constexpr int kMaxKeplerSteps = 1000;

// Galileo orbit model constants (Galileo OS SIS ICD values).
constexpr double kGmGal = 3.986004418e14;           // [m^3/s^2] Galileo broadcast orbit model
constexpr double kOmegaEarthGal = 7.2921151467e-5;  // [rad/s] Earth rotation rate, Galileo
constexpr double kRelClockFGal = -4.442807309e-10;  // [s/m^0.5] F = -2 sqrt(GM) / c^2

// BeiDou orbit model constants (CGCS2000 values of the BeiDou open service ICD).
constexpr double kGmBds = 3.986004418e14;           // [m^3/s^2] CGCS2000 GM
constexpr double kOmegaEarthBds = 7.2921150e-5;     // [rad/s] CGCS2000 Earth rotation rate
constexpr double kRelClockFBds = -4.442807309e-10;  // [s/m^0.5] F = -2 sqrt(GM) / c^2
// Geostationary orbits are broadcast in a frame tilted by -5 deg about X, then rotated
// by the Earth's rotation since TOE.
constexpr double kBdsGeoTiltRad = -5.0 * 3.14159265358979323846 / 180.0;  // [rad]

// Satellite number ranges accepted by implausibility(): every number a system has
// assigned or reserved.
constexpr int kMaxGpsSat = 32;  // G01-G32
constexpr int kMaxGloSat = 27;  // R01-R24 in orbit; up to R27 for spares and launches
constexpr int kMaxGalSat = 36;  // E01-E36
constexpr int kMaxBdsSat = 63;  // C01-C63
// Semi-major axis range of a usable record: GNSS orbits lie between MEO (GLONASS
// sqrt(A) 5050, GPS 5154, BeiDou MEO 5282, Galileo 5440) and IGSO/GEO (6493 m^0.5);
// the bounds leave room on both sides and keep LEO or escaping values out.
constexpr double kMinSqrtA = 4000.0;  // [m^0.5] A = 16000 km
constexpr double kMaxSqrtA = 8000.0;  // [m^0.5] A = 64000 km
// GLONASS frequency channel numbers: -7..+6 in use, up to +13 in older records.
constexpr int kMinGloChannel = -7;
constexpr int kMaxGloChannel = 13;
// Some writers put the channel number in the file as an unsigned byte: 243..255 stand for
// -13..-1 (249 for -7).
constexpr int kGloChannelByteLow = 243;
constexpr int kGloChannelByteHigh = 255;
constexpr int kGloChannelByteWrap = 256;
// Broadcast GLONASS positions lie within the orbit radius range above.
constexpr double kMinGloRadiusKm = kMinSqrtA * kMinSqrtA / 1000.0;  // [km]
constexpr double kMaxGloRadiusKm = kMaxSqrtA * kMaxSqrtA / 1000.0;  // [km]

// GLONASS orbit integration constants.
constexpr double kGmGlo = 3.9860044e14;              // [m^3/s^2] GLONASS (PZ-90) GM
constexpr double kGloJ2Term = 2.633277576645831e25;  // [m^5/s^2] (3/2) J2 GM ae^2
constexpr double kGloOmegaSq = 5.3174941173225e-9;   // [1/s^2] omega^2, omega = 7.292115e-5
constexpr double kGloTwoOmega = 1.458423e-4;         // [rad/s] 2 omega
constexpr double kGloMaxStepS = 10.0;                // [s] every integration step is shorter
// Farthest epoch from the record's reference epoch that a GLONASS record is integrated
// to. A record is broadcast for 30 min around its reference epoch and its simplified force
// model drifts by kilometres within a few hours; 4 h keeps a late-arriving successor
// covered and bounds one call to 2 * 4 h / 10 s = 2880 steps (the cache never lies beyond
// the bound), where a damaged date used to mean days of integration.
constexpr double kGloMaxIntegrationS = 4.0 * 3600.0;  // [s]

// How long a record serves around its reference epoch, one row per system: the limits a
// receiver applies (beyond them it refuses the record, so corrections referring to it are
// of no use to it).
struct t_recordValidity {
  char system;     // identifier letter
  double seconds;  // [s] farthest distance of an epoch from the reference epoch
};
inline constexpr t_recordValidity kRecordValidity[] = {
    {'G', 2.0 * 3600.0},  // GPS
    {'J', 2.0 * 3600.0},  // QZSS
    {'E', 4.0 * 3600.0},  // Galileo
    {'C', 6.0 * 3600.0},  // BeiDou
    {'R', 30.0 * 60.0},   // GLONASS
};
// [s] the validity of a system's records; 0 for a system without a row.
double recordValiditySeconds(char system);

// Outcome of one evaluation of a record.
enum class t_evalStatus {
  Ok,
  NotFinite,     // a field or the result is NaN or infinite
  ZeroState,     // no orbit: sqrt(A) = 0, or a state vector or result at the Earth's centre
  NotConverged,  // Kepler's equation has no solution (|e| >= 1) or was not solved in the bound
  BeyondBound,   // GLONASS: the epoch lies farther than kGloMaxIntegrationS from the reference
  // The epoch lies beyond the record's validity (t_eph::isValidAt); evaluate() never gives
  // it, the engine does before it evaluates.
  BeyondValidity
};

// Orbit model of a message set. Every system but GLONASS has one model. A GLONASS record
// is integrated by the legacy message set without its luni-solar accelerations, as that
// set's receivers do, and by the standard set with them in the equations of motion, as the
// GLONASS ICD and every receiver of the standard messages do.
enum class t_orbitModel { Legacy, Icd };

// Satellite state from a broadcast record at one GPS epoch.
struct t_ephState {
  double xyz[3] = {0.0, 0.0, 0.0};  // [m] ECEF of the system's frame (WGS84, PZ-90, GTRF, CGCS2000)
  double vel[3] = {0.0, 0.0, 0.0};  // [m/s] ECEF, same frame
  // [s] broadcast satellite clock offset at the epoch, as the corrections use it: GPS,
  // Galileo, BeiDou a0 + a1 dt + a2 dt^2 + the periodic relativistic term F e sqrt(A) sin E
  // (no group delay applied); GLONASS -tau + gamma dt.
  double clk = 0.0;
  double relativity = 0.0;  // [s] the periodic relativistic term contained in clk; 0 for GLONASS
};

// Time scale of the date on the first line of a GLONASS record.
enum class t_gloTimeScale { Gps, Utc };

// What the seconds of a GLONASS record's date tell of its time scale. Reference epochs
// fall on whole quarter hours of UTC: a UTC date is on a quarter hour, a GPS date the leap
// seconds (GPS - UTC) past one. `leapSecondsOverride` < 0: the built-in table.
struct t_gloTimeScaleGuess {
  bool known = false;  // false: the date is on neither (a damaged or unusual record)
  t_gloTimeScale scale = t_gloTimeScale::Gps;
  int secondsPastQuarterHour = 0;  // [s] as the date reads
  int leapSeconds = 0;             // [s] GPS - UTC on the record's date
};
t_gloTimeScaleGuess gloTimeScaleOfRecord(const QString& firstLine, int leapSecondsOverride);

// One broadcast ephemeris record. The reader hands each one on, read and checked, as a
// std::shared_ptr<const t_eph> (a queued signal needs a copyable owner); nothing changes
// it after that but the GLONASS integration cache. Every epoch held here is GPS time.
class t_eph {
 public:
  virtual ~t_eph();

  // Satellite state at the GPS epoch `t` in the legacy orbit model. Anything but Ok leaves
  // `out` all zero.
  virtual t_evalStatus evaluate(const t_gpsTime& t, t_ephState& out) const = 0;

  // The same in `model`; evaluate() for a record whose system has one model.
  virtual t_evalStatus evaluateIn(t_orbitModel model, const t_gpsTime& t, t_ephState& out) const;
  // True when the orbit models give different states for this record (GLONASS).
  virtual bool modelsDiffer() const { return false; }

  // True when the GPS epoch lies within the validity of the record's system
  // (kRecordValidity) from its reference epoch, the limit included.
  bool isValidAt(const t_gpsTime& t) const;

  // True when evaluate() continues from the state of the previous call (an integration),
  // so that a second call at the same epoch may differ from the first in the last bits.
  virtual bool evaluatesFromCache() const { return false; }

  // The same as vectors: xc(1..3) [m] ECEF position, xc(4) [s] satellite clock offset
  // (t_ephState::clk); vv(1..3) [m/s] ECEF velocity. xc and vv are resized to 4 and 3
  // elements when shorter. Anything but Ok from evaluate() gives xc = 0 and vv = 0.
  void position(const t_gpsTime& t, NEWMAT::ColumnVector& xc, NEWMAT::ColumnVector& vv) const;

  // Fills the record from the lines of one navigation record (first line first).
  // Never fails: unreadable values become 0, missing lines leave fields unchanged.
  virtual void read(const QStringList& lines) = 0;

  // Issue of data of the legacy correction lines and messages.
  virtual int IOD() const = 0;

  // Issue of data a receiver derives from this record and that SSR corrections refer to.
  // leapSeconds [s] GPS - UTC at the reference epoch (used by GLONASS only).
  virtual int ssrIOD(int leapSeconds) const = 0;
  // BeiDou SSR messages carry the reference time next to the IOD: (toe mod 8192 s) / 8 s.
  // 0 for the other systems, whose messages have no such field.
  virtual int ssrToeModulo() const { return 0; }

  // Empty when the record can be used; otherwise a short reason ("eccentricity 1.2 not
  // in [0, 1)"). Checks the satellite number against its system's range, every field for
  // being finite, and the orbit's shape (ranges above). The age of the record is not
  // judged here.
  virtual QString implausibility() const = 0;

  // True when this record's reference epoch is strictly later than that of `eph`.
  bool isNewerThan(const t_eph* eph) const;

  const QString& prn() const { return _prn; }  // satellite identifier, e.g. "G32", "R04"
  // System letter of the identifier: 'G', 'R', 'E', 'C'; '\0' when there is none.
  char system() const;
  // Number of the identifier, 5 for "G05"; 0 when it does not read as a number.
  int satNumber() const;
  const t_gpsTime& epoch() const { return _epoch; }  // reference epoch, GPS time

 protected:
  // Reads identifier and epoch of a first line; returns the scanner position after the
  // six date and time values, so that the caller can read the clock values from there.
  int readFirstLine(const QString& line);
  // Moves the reference epoch by `seconds`, keeping the seconds of week in [0, 1 week).
  void shiftEpoch(double seconds);
  // Reason when the identifier is not a known system letter with a number in `maxSat`.
  QString identifierImplausibility(char expectedSystem, int maxSat) const;

  QString _prn;
  t_gpsTime _epoch;  // reference epoch, GPS time, normalised
};

// GPS broadcast ephemeris: Keplerian elements with harmonic corrections.
class t_ephGPS : public t_eph {
 public:
  // The broadcast values as read, units as broadcast: the orbit and clock shared with
  // Galileo and BeiDou, then GPS's own. Times are seconds of the record's reference GPS
  // week.
  struct Fields : KeplerElements {
    double IODE = 0.0;
    double codes_on_L2 = 0.0;   // 0..3: reserved, P, C/A, L2C
    double GPS_week = 0.0;      // GPS week of TOE as broadcast (continuous, not modulo 1024)
    double L2_P_flag = 0.0;     // 1: no navigation data on L2 P
    double SV_accuracy = 0.0;   // [m] user range accuracy
    double health = 0.0;        // 6 bits, 0: healthy
    double TGD = 0.0;           // [s] stored, not applied
    double IODC = 0.0;          // stored, not used
    double TOT = 0.0;           // [s] transmission time, stored, not used
    double fit_interval = 0.0;  // [h] curve fit interval; 0: unknown (the default 4 h)
  };

  t_ephGPS() = default;
  ~t_ephGPS() override;

  // GPS Keplerian evaluation. sqrt(A) = 0 gives ZeroState; an eccentricity outside
  // (-1, 1) or a Kepler iteration that does not converge within kMaxKeplerSteps gives
  // NotConverged.
  t_evalStatus evaluate(const t_gpsTime& t, t_ephState& out) const override;
  void read(const QStringList& lines) override;
  int IOD() const override;                    // IODE truncated toward zero
  int ssrIOD(int leapSeconds) const override;  // IODE

  QString implausibility() const override;

  const Fields& fields() const { return _f; }
  // URA index 0..15 of the accuracy SV_accuracy [m]: the smallest index whose nominal
  // accuracy covers it; 15 when unknown or worse than 6144 m.
  int uraIndex() const;
  // Steps taken by the Kepler iteration in the last call of position (0 when it was
  // not run; kMaxKeplerSteps when it did not converge). Diagnostic only.
  int keplerSteps() const { return _keplerSteps; }

 private:
  Fields _f{};  // {}: the shared set has no member initialisers
  mutable int _keplerSteps = 0;
};

// GLONASS broadcast ephemeris: a state vector integrated numerically from epoch to
// epoch. position() advances a cache held in the record, so calls of position on one
// record must not overlap (the engine makes all its calls from one thread).
class t_ephGlo : public t_eph {
 public:
  // The broadcast values as read.
  struct Fields {
    double tau = 0.0;               // [s] clock bias, sign as used (the file carries -tau)
    double gamma = 0.0;             // relative frequency bias
    double frame_time = 0.0;        // [s] message frame time tk, seconds of the UTC week
    double x_pos = 0.0;             // [km] PZ-90 Earth-fixed
    double x_velocity = 0.0;        // [km/s]
    double x_acceleration = 0.0;    // [km/s^2] luni-solar, PZ-90; used by the ICD model
    double health = 0.0;            // 0: healthy
    double y_pos = 0.0;             // [km]
    double y_velocity = 0.0;        // [km/s]
    double y_acceleration = 0.0;    // [km/s^2]
    double frequency_number = 0.0;  // frequency channel, -7..13 (243..255 read as -13..-1)
    double z_pos = 0.0;             // [km]
    double z_velocity = 0.0;        // [km/s]
    double z_acceleration = 0.0;    // [km/s^2]
    double E = 0.0;                 // [d] age of operation
  };

  t_ephGlo();
  ~t_ephGlo() override;

  // Integrates the cached state to the epoch in steps shorter than kGloMaxStepS and
  // leaves the cache there. An epoch more than kGloMaxIntegrationS from the reference
  // epoch gives BeyondBound and leaves the cache unchanged; a broadcast position at the
  // Earth's centre gives ZeroState; an integration that ends in non-finite values gives
  // NotFinite and puts the cache back to the broadcast state. evaluate() integrates the
  // legacy model (central field and J2); the ICD model adds the broadcast luni-solar
  // accelerations, constant over the record. Each model has its own cache.
  t_evalStatus evaluate(const t_gpsTime& t, t_ephState& out) const override;
  t_evalStatus evaluateIn(t_orbitModel model, const t_gpsTime& t, t_ephState& out) const override;
  bool modelsDiffer() const override { return true; }
  // The cache's time carries the rounding of the steps that reached it, so a second call
  // at the same epoch takes one more step over the residual (about 1e-8 m).
  bool evaluatesFromCache() const override { return true; }
  // Reads the date as GPS time. A frequency number of 243..255 is read as -13..-1.
  void read(const QStringList& lines) override;
  // Reads the date in `scale`; a UTC date is moved to GPS time by leapSecondsOverride
  // [s] when it is 0 or more, else by gpsUtcLeapSecondsOnUtcDate of the date.
  void read(const QStringList& lines, t_gloTimeScale scale, int leapSecondsOverride);
  QString implausibility() const override;
  // Reference seconds of the day, truncated, lowest five bits (0..31).
  int IOD() const override;
  // Index of tb within the Moscow day: ((reference epoch in UTC + 3 h) mod 1 d) / 15 min,
  // 0..95; the reference epoch is GPS time, UTC = GPS - leapSeconds.
  int ssrIOD(int leapSeconds) const override;

  // Time derivative of the state xv = (x, y, z [m], vx, vy, vz [m/s]) ECEF: central
  // field with J2 in the rotating frame (the legacy model). `t` is not used.
  static NEWMAT::ColumnVector glo_deriv(double t, const NEWMAT::ColumnVector& xv);

  const Fields& fields() const { return _f; }
  // [s] epoch of a model's cached state, seconds from the start of the reference week.
  double integrationEpoch(t_orbitModel model = t_orbitModel::Legacy) const {
    return cache(model).tt;
  }
  // A model's cached state: [m] x, y, z and [m/s] vx, vy, vz ECEF.
  NEWMAT::ColumnVector integrationState(t_orbitModel model = t_orbitModel::Legacy) const;
  // Integration steps taken by the last evaluation (either model).
  int integrationSteps() const { return _steps; }

 private:
  // The integration cache of one model: epoch [s] of the reference week and state.
  struct t_cache {
    double tt = 0.0;
    double xv[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  };
  void resetIntegration() const;  // caches back to the broadcast state at the reference epoch
  void resetCache(t_cache& cache) const;
  // Checks, integrates `cache` to the epoch and fills `out`; `acc` [m/s^2] the constant
  // accelerations of the ICD model, nullptr for the legacy model.
  t_evalStatus integrate(t_cache& cache, const double* acc, const t_gpsTime& t,
                         t_ephState& out) const;

  t_cache& cache(t_orbitModel model) const { return model == t_orbitModel::Icd ? _icd : _legacy; }

  Fields _f{};
  mutable t_cache _legacy;  // legacy model's integration
  mutable t_cache _icd;     // ICD model's integration
  mutable int _steps = 0;
};

// Galileo broadcast ephemeris (I/NAV or F/NAV): Keplerian elements as GPS, with the
// Galileo constants. GST seconds of week equal GPS seconds of week.
class t_ephGal : public t_eph {
 public:
  // The broadcast values as read, units as broadcast: the shared orbit and clock, then
  // Galileo's own. Times are GST seconds of the record's reference week.
  struct Fields : KeplerElements {
    double IODnav = 0.0;        // issue of data of the navigation batch, 0..1023
    double data_sources = 0.0;  // bits: see kGalSource*
    double GAL_week = 0.0;      // GAL week of TOE, aligned with the GPS week number
    double SISA = 0.0;          // [m] signal-in-space accuracy; < 0 or 255: none
    double health = 0.0;        // signal health and data validity bits, 0: healthy
    double BGD_E5a_E1 = 0.0;    // [s] broadcast group delay E5a/E1, stored, not applied
    double BGD_E5b_E1 = 0.0;    // [s] broadcast group delay E5b/E1, stored, not applied
    double TOT = 0.0;           // [s] transmission time of message
  };
  // Bits of Fields::data_sources.
  static constexpr int kGalSourceINavE1B = 1 << 0;
  static constexpr int kGalSourceFNavE5a = 1 << 1;
  static constexpr int kGalSourceINavE5b = 1 << 2;
  static constexpr int kGalSourceClockE5aE1 = 1 << 8;  // af0..af2 and TOC for E5a, E1
  static constexpr int kGalSourceClockE5bE1 = 1 << 9;  // af0..af2 and TOC for E5b, E1

  t_ephGal() = default;
  ~t_ephGal() override;

  // Keplerian evaluation with kGmGal, kOmegaEarthGal; statuses as for GPS.
  t_evalStatus evaluate(const t_gpsTime& t, t_ephState& out) const override;
  void read(const QStringList& lines) override;
  int IOD() const override;                    // IODnav
  int ssrIOD(int leapSeconds) const override;  // IODnav
  QString implausibility() const override;

  const Fields& fields() const { return _f; }
  bool isINav() const;  // from the I/NAV message (E1-B or E5b-I)
  bool isFNav() const;  // from the F/NAV message (E5a-I)

 private:
  Fields _f{};
};

// BeiDou broadcast ephemeris (D1/D2): Keplerian elements with the CGCS2000 constants;
// the geostationary satellites (C01-C05, C59-C63) with their own rotation. The record's
// epoch is converted from BDT to GPS time when read; the Fields stay in BDT.
class t_ephBDS : public t_eph {
 public:
  // The broadcast values as read, units as broadcast: the shared orbit and clock, then
  // BeiDou's own. Times are BDT seconds of the record's reference BDT week.
  struct Fields : KeplerElements {
    double AODE = 0.0;      // age of data, ephemeris
    double BDT_week = 0.0;  // BDT week as broadcast
    double URA = 0.0;       // [m] SV accuracy
    double health = 0.0;    // SatH1, 0: healthy
    double TGD1 = 0.0;      // [s] B1/B3 group delay, stored, not applied
    double TGD2 = 0.0;      // [s] B2/B3 group delay, stored, not applied
    double TOT = 0.0;       // [s] transmission time of message, BDT
    double AODC = 0.0;      // age of data, clock
  };

  t_ephBDS() = default;
  ~t_ephBDS() override;

  // Keplerian evaluation with kGmBds, kOmegaEarthBds, the GEO rotation for isGeo();
  // statuses as for GPS.
  t_evalStatus evaluate(const t_gpsTime& t, t_ephState& out) const override;
  void read(const QStringList& lines) override;
  int IOD() const override;  // AODE
  // mod(toe / 720 s, 240), toe in BDT seconds of week: the BDS IOD of the SSR messages;
  // AODE does not identify a record to the decoders that follow the RTCM amendment.
  int ssrIOD(int leapSeconds) const override;
  int ssrToeModulo() const override;  // (toe mod 8192 s) / 8 s
  QString implausibility() const override;

  const Fields& fields() const { return _f; }
  bool isGeo() const;                       // C01-C05, C59-C63
  int bdtWeek() const { return _bdtWeek; }  // BDT week of the reference epoch (TOC)

 private:
  Fields _f{};
  int _bdtWeek = 0;
};

// URA index 0..15 (GPS, BeiDou) of an accuracy [m]: the smallest index whose nominal
// accuracy covers it; 15 when unknown or worse than 6144 m.
int uraIndexOfAccuracy(double accuracyM);

// A new record of the system named by the identifier of the first line ('G', 'R', 'E',
// 'C'), read from `lines`; nullptr for any other system. The GLONASS date is read in
// `gloScale` (see t_ephGlo::read).
std::unique_ptr<t_eph> newEphFromLines(const QStringList& lines,
                                       t_gloTimeScale gloScale = t_gloTimeScale::Gps,
                                       int leapSecondsOverride = -1);

// One classical fourth-order Runge-Kutta step from (xi, yi) over dx with derivative
// `der`; returns the new state. The caller advances xi.
NEWMAT::ColumnVector rungeKutta4(double xi, const NEWMAT::ColumnVector& yi, double dx,
                                 NEWMAT::ColumnVector (*der)(double x,
                                                             const NEWMAT::ColumnVector& y));

#endif
