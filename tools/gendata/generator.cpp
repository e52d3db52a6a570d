#include "generator.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ephemeris.h"
#include "navrecord.h"
#include "toolstime.h"
#include "vrognsstime.h"
#include "vrotime.h"   // kMjdGpsZero
#include "vrounits.h"  // kSpeedOfLight, kMPerKm

using NEWMAT::ColumnVector;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kDeg = kPi / 180.0;            // [rad/deg]
constexpr double kOmegaEarthGlo = 7.292115e-5;  // [rad/s] PZ-90 Earth rotation rate

// Broadcast updates and the times they go on the air (as the ephemeris replay releases them).
constexpr double kGpsUpdateS = 7200.0;        // [s] GPS TOC every 2 h
constexpr double kGpsTransmitLeadS = 7182.0;  // [s] transmission time before TOC
constexpr double kGloUpdateS = 1800.0;        // [s] GLONASS tb every 30 min
constexpr double kGloTbOffsetUtcS = 900.0;    // [s] tb at a quarter past the hour, UTC
constexpr double kGloReleaseLeadS = vrotools::kDefaultGloLead;  // [s] on the air at tb - 15 min
constexpr double kGalUpdateS = 600.0;         // [s] Galileo TOC every 10 min (a new IODnav)
constexpr double kGalTransmitLeadS = 590.0;   // [s] transmission time before TOC
constexpr double kBdsUpdateS = kSecPerHour;   // [s] BeiDou TOC every hour of BDT
constexpr double kBdsTransmitLeadS = 3590.0;  // [s] transmission time before TOC

// Nominal orbits.
constexpr double kGpsSemiMajorM = 26559.7e3;  // [m]
constexpr double kGpsInclination = 55.0;      // [deg]
constexpr int kGpsPlanes = 6;
constexpr double kGloSemiMajorM = 25510.0e3;  // [m]
constexpr double kGloInclination = 64.8;      // [deg]
constexpr int kGloPlanes = 3;
constexpr int kGloSlotsPerPlane = 8;
constexpr double kGalSemiMajorM = 29600.3e3;     // [m]
constexpr double kGalInclination = 56.0;         // [deg]
constexpr int kGalSlotsPerPlane = 8;             // 3 planes
constexpr double kGeoSemiMajorM = 42164.17e3;    // [m] one sidereal day with the CGCS2000 GM
constexpr double kBdsMeoSemiMajorM = 27906.1e3;  // [m]
constexpr double kBdsInclination = 55.0;         // [deg] inclined geosynchronous and medium orbits
constexpr int kBdsGeoCount = 5;                  // C01-C05
constexpr double kBdsGeoLongitude[kBdsGeoCount] = {140.0, 80.0, 110.5, 160.0, 58.75};  // [deg E]
// GLONASS frequency channels of slots 1 to 24 (antipodal slots share a channel).
constexpr int kGloChannel[24] = {1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                 -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};

// Least significant bits of the broadcast values.
constexpr double kLsbAf0 = 0x1p-31;          // [s]
constexpr double kLsbAf1 = 0x1p-43;          // [s/s]
constexpr double kLsbAf2 = 0x1p-55;          // [s/s^2]
constexpr double kLsbCr = 0x1p-5;            // [m] Crs, Crc
constexpr double kLsbCuis = 0x1p-29;         // [rad] Cuc, Cus, Cic, Cis
constexpr double kLsbAngle = 0x1p-31 * kPi;  // [rad] M0, OMEGA0, i0, omega
constexpr double kLsbRate = 0x1p-43 * kPi;   // [rad/s] Delta n, OMEGA DOT, IDOT
constexpr double kLsbEcc = 0x1p-33;
constexpr double kLsbSqrtA = 0x1p-19;   // [m^0.5]
constexpr double kLsbTgd = 0x1p-31;     // [s]
constexpr double kLsbGloPos = 0x1p-11;  // [km]
constexpr double kLsbGloVel = 0x1p-20;  // [km/s]
constexpr double kLsbGloAcc = 0x1p-30;  // [km/s^2]
constexpr double kLsbGloTau = 0x1p-30;  // [s]
constexpr double kLsbGloGamma = 0x1p-40;

constexpr size_t kSp3cMaxSats = 85;  // 5 header lines of 17 identifiers

// Fixed fields of the Galileo and BeiDou records.
constexpr int kGalDataSources = 1 + 512;  // I/NAV E1-B, clock for E5b/E1
constexpr double kGalSisaM = 3.12;        // [m] signal-in-space accuracy
constexpr double kBdsUraM = 2.0;          // [m] user range accuracy

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

double quantise(double v, double lsb) { return std::round(v / lsb) * lsb; }

double wrapAngle(double a) {
  a = std::fmod(a, kTwoPi);
  if (a > kPi) a -= kTwoPi;
  if (a <= -kPi) a += kTwoPi;
  return a;
}

// Reproducible random numbers: the engine is fully specified by the standard, the mapping
// to [0, 1) is done here.
class Rng {
 public:
  explicit Rng(quint64 seed) : m_g(seed) {}
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(m_g() >> 11) * 0x1p-53; }
  double sign() { return (m_g() & 1) ? 1.0 : -1.0; }
  double signedIn(double lo, double hi) { return sign() * uniform(lo, hi); }

 private:
  std::mt19937_64 m_g;
};

// Known error of the precise orbit and clock against the master orbit: a bias and a sinusoid
// per component, components 0..2 radial, along-track and cross-track of the master orbit's
// orthonormal frame, 3 the clock; [m], [s].
struct ErrorModel {
  double bias[4];
  double amplitude[4];
  double period[4];
  double phase[4];  // [rad]

  double at(int i, double dt) const {
    return bias[i] + amplitude[i] * std::sin(kTwoPi * dt / period[i] + phase[i]);
  }
};

ErrorModel makeErrorModel(Rng& rng) {
  ErrorModel m;
  const double biasMax[4] = {0.1, 0.3, 0.2, 0.4};
  const double ampLo[4] = {0.05, 0.2, 0.1, 0.1};
  const double ampHi[4] = {0.3, 1.0, 0.6, 0.5};
  constexpr double kH = kSecPerHour;  // [s]
  const double periodLo[4] = {3 * kH, 3 * kH, 3 * kH, 2 * kH};
  const double periodHi[4] = {12 * kH, 12 * kH, 12 * kH, 8 * kH};
  for (int i = 0; i < 4; ++i) {
    m.bias[i] = rng.uniform(-biasMax[i], biasMax[i]);
    m.amplitude[i] = rng.uniform(ampLo[i], ampHi[i]);
    m.period[i] = rng.uniform(periodLo[i], periodHi[i]);
    m.phase[i] = rng.uniform(0.0, kTwoPi);
  }
  return m;
}

struct Record {
  double refTime = 0.0;      // [s] GPS time of TOC / tb
  double releaseTime = 0.0;  // [s] GPS time it goes on the air
  QStringList lines;
  std::unique_ptr<t_eph> eph;  // the record as the server reads it
};

// A GLONASS orbit integrated over the whole span of the data, in the steps the record class
// takes. The record class itself refuses epochs hours away from its reference epoch, as
// a receiver's use of a record needs; the master orbit spans days.
class GloOrbit {
 public:
  explicit GloOrbit(const t_ephGlo& eph)
      : m_week(eph.epoch().week),
        m_refSow(eph.epoch().sow),
        m_tt(eph.epoch().sow),
        m_xv(6),
        m_tau(eph.fields().tau),
        m_gamma(eph.fields().gamma) {
    const t_ephGlo::Fields& f = eph.fields();
    m_xv(1) = f.x_pos * kMPerKm;
    m_xv(2) = f.y_pos * kMPerKm;
    m_xv(3) = f.z_pos * kMPerKm;
    m_xv(4) = f.x_velocity * kMPerKm;
    m_xv(5) = f.y_velocity * kMPerKm;
    m_xv(6) = f.z_velocity * kMPerKm;
  }

  // State at GPS time t [s], integrated on from the previous call.
  void at(double t, Vec3& r, Vec3& v, double& clk) {
    const t_gpsTime gps = gpsTimeFromSeconds(t);
    const int week = gps.week;
    const double sow = gps.sow;
    double dtPos = sow - m_tt;
    if (week != m_week) dtPos += (week - m_week) * kSecPerWeekEph;
    const int nSteps = int(std::fabs(dtPos) / kGloMaxStepS) + 1;
    const double step = dtPos / nSteps;  // [s], negative backward
    for (int i = 0; i < nSteps; ++i) {
      m_xv = rungeKutta4(m_tt, m_xv, step, t_ephGlo::glo_deriv);
      m_tt += step;
    }
    r = {m_xv(1), m_xv(2), m_xv(3)};
    v = {m_xv(4), m_xv(5), m_xv(6)};
    double dtClk = sow - m_refSow;
    if (week != m_week) dtClk += (week - m_week) * kSecPerWeekEph;
    clk = dtClk * m_gamma - m_tau;
  }

 private:
  int m_week;         // GPS week of the reference epoch
  double m_refSow;    // [s] reference epoch, seconds of m_week
  double m_tt;        // [s] integration epoch, seconds of m_week
  ColumnVector m_xv;  // [m, m/s] ECEF PZ-90
  double m_tau;       // [s]
  double m_gamma;
};

struct Satellite {
  QString id;
  char system = 'G';  // 'G', 'R', 'E', 'C'
  ErrorModel err;
  std::unique_ptr<t_eph> master;        // smooth orbit the precise orbit is built on (Kepler)
  std::unique_ptr<GloOrbit> gloMaster;  // the same for GLONASS
  std::vector<Record> records;          // in order of reference epoch
  size_t firstActive = 0;               // records before this one are past their rows
};

template <typename Eph>
std::unique_ptr<t_eph> readEph(const QStringList& lines) {
  auto e = std::make_unique<Eph>();
  e->read(lines);
  return e;
}

// State of a record at GPS time t [s] in an orbit model: position [m], velocity [m/s],
// clock [s] with the periodic relativistic term and that term [s] alone.
void position(const t_eph& eph, double t, t_orbitModel model, Vec3& r, Vec3& v, double& clk,
              double& relativity) {
  t_ephState st;
  const t_gpsTime gps = gpsTimeFromSeconds(t);
  eph.evaluateIn(model, gps, st);
  r = {st.xyz[0], st.xyz[1], st.xyz[2]};
  v = {st.vel[0], st.vel[1], st.vel[2]};
  clk = st.clk;
  relativity = st.relativity;
}

// GLONASS record: state [km, km/s, km/s^2] PZ-90, clock bias -tau [s], gamma.
QStringList gloLines(const QString& id, double tb, const double state[9], double bias, double gamma,
                     double frameTime, int channel) {
  const double l1[3] = {bias, gamma, frameTime};
  const double l2[4] = {state[0], state[3], state[6], 0.0};
  const double l3[4] = {state[1], state[4], state[7], double(channel)};
  const double l4[4] = {state[2], state[5], state[8], 0.0};
  return {vrotools::formatNavFirstLine(id, tb, l1), vrotools::formatNavLine(l2, 4),
          vrotools::formatNavLine(l3, 4), vrotools::formatNavLine(l4, 4)};
}

// Broadcast elements of the Keplerian systems; angles [rad], rates [rad/s], times [s].
struct GpsElements {
  double af0, af1, af2;
  double Crs, Delta_n, M0;
  double Cuc, e, Cus, sqrtA;
  double Cic, OMEGA0, Cis;
  double i0, Crc, omega, OMEGADOT;
  double IDOT;
  double TGD;
};

// What differs between the Keplerian systems the generator writes.
struct KeplerSystem {
  char letter;
  double gm;              // [m^3/s^2] of the system's orbit model
  double omegaEarth;      // [rad/s] of the system's orbit model
  double updateS;         // [s] between reference epochs
  double transmitLeadS;   // [s] transmission time before the reference epoch
  double systemMinusGps;  // [s] system time - GPS time of the record's dates
  int iodModulo;          // issue of data counts modulo this
};
constexpr KeplerSystem kGpsSystem = {'G', kGmGps, kOmegaEarthGps, kGpsUpdateS, kGpsTransmitLeadS,
                                     0.0, 256};
constexpr KeplerSystem kGalSystem = {'E', kGmGal, kOmegaEarthGal, kGalUpdateS, kGalTransmitLeadS,
                                     0.0, 1024};
constexpr KeplerSystem kBdsSystem = {
    'C', kGmBds, kOmegaEarthBds, kBdsUpdateS, kBdsTransmitLeadS, -kGpsMinusBdtS, 32};

// Nominal orbit of one satellite and the spread its random parameters are drawn from.
struct OrbitDesign {
  double a, aSpread;            // [m] semi-major axis
  double eLo, eHi;              // eccentricity
  double inc, incSpread;        // [deg]
  double raan, raanSpread;      // [deg] node at the master epoch (Earth-fixed)
  double argLat, argLatSpread;  // [deg] argument of latitude at the master epoch
  double dnLo, dnHi;            // [rad/s] Delta n
  double odotLo, odotHi;        // [rad/s] OMEGA DOT
  bool geo = false;  // BeiDou geostationary: pure Keplerian orbit fixed in inertial space
};

// The system time of a GPS time and the start of its week, both in seconds since the GPS
// origin (BeiDou weeks start 14 s after GPS weeks).
double systemTime(const KeplerSystem& sys, double gps) { return gps + sys.systemMinusGps; }
double weekStart(double systemSeconds) {
  return std::floor(systemSeconds / kSecPerWeek) * kSecPerWeek;
}

QStringList keplerLines(const KeplerSystem& sys, const QString& id, double toc,
                        const GpsElements& el, int iod) {
  const double tocSys = systemTime(sys, toc);
  const t_gpsTime sysTime = gpsTimeFromSeconds(tocSys);  // week and toe in the system's scale
  const int week = sysTime.week;
  const double toe = sysTime.sow;
  const double ttime = tocSys - sys.transmitLeadS - week * double(kSecPerWeek);  // may be < 0
  const double l1[3] = {el.af0, el.af1, el.af2};
  const double l2[4] = {double(iod), el.Crs, el.Delta_n, el.M0};
  const double l3[4] = {el.Cuc, el.e, el.Cus, el.sqrtA};
  const double l4[4] = {toe, el.Cic, el.OMEGA0, el.Cis};
  const double l5[4] = {el.i0, el.Crc, el.omega, el.OMEGADOT};
  QStringList lines = {vrotools::formatNavFirstLine(id, tocSys, l1), vrotools::formatNavLine(l2, 4),
                       vrotools::formatNavLine(l3, 4), vrotools::formatNavLine(l4, 4),
                       vrotools::formatNavLine(l5, 4)};
  if (sys.letter == 'E') {
    const double l6[4] = {el.IDOT, double(kGalDataSources), double(week), 0.0};
    const double l7[4] = {kGalSisaM, 0.0, el.TGD, el.TGD};
    const double l8[2] = {ttime, 0.0};
    lines << vrotools::formatNavLine(l6, 4) << vrotools::formatNavLine(l7, 4)
          << vrotools::formatNavLine(l8, 2);
  } else if (sys.letter == 'C') {
    const double l6[4] = {el.IDOT, 0.0, double(week - kBdtWeekZeroInGps), 0.0};
    const double l7[4] = {kBdsUraM, 0.0, el.TGD, -el.TGD};
    const double l8[2] = {ttime, double(iod)};
    lines << vrotools::formatNavLine(l6, 4) << vrotools::formatNavLine(l7, 4)
          << vrotools::formatNavLine(l8, 2);
  } else {
    const double l6[4] = {el.IDOT, 1.0, double(week), 0.0};
    const double l7[4] = {2.0, 0.0, el.TGD, double(iod)};
    const double l8[2] = {ttime, 4.0};
    lines << vrotools::formatNavLine(l6, 4) << vrotools::formatNavLine(l7, 4)
          << vrotools::formatNavLine(l8, 2);
  }
  return lines;
}

std::unique_ptr<t_eph> readKepler(const KeplerSystem& sys, const QStringList& lines) {
  switch (sys.letter) {
    case 'E':
      return readEph<t_ephGal>(lines);
    case 'C':
      return readEph<t_ephBDS>(lines);
    default:
      return readEph<t_ephGPS>(lines);
  }
}

// Rotations of vectors by an angle [rad] about Z and X; 3 x 3, row major.
using Mat3 = std::array<std::array<double, 3>, 3>;
Mat3 rotZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}}};
}
Mat3 rotX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{1.0, 0.0, 0.0}, {0.0, c, -s}, {0.0, s, c}}};
}
Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    }
  }
  return c;
}
Mat3 transposed(const Mat3& a) {
  Mat3 t{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  }
  return t;
}

// A geostationary orbit: a Keplerian ellipse fixed in the inertial frame that coincides with
// the Earth-fixed one at the master epoch. A BeiDou geostationary record describes it in a
// frame of its own (tilted about X, then turned with the Earth since TOE); its node, inclination
// and argument of perigee in that frame follow from one rotation, so every record evaluates
// the same orbit.
struct GeoOrbit {
  double tMaster = 0.0;     // [s] GPS time of the master epoch
  Mat3 orientation{};       // perifocal frame to the inertial frame
  double omegaEarth = 0.0;  // [rad/s]

  // OMEGA0, i0 and omega [rad] of a record whose TOE is the GPS time `toc`, `toeSow` [s] of
  // the system's week.
  void elementsAt(double toc, double toeSow, double& omega0, double& i0, double& omega) const {
    // inertial = rotZ(omegaE (toc - tMaster)) rotX(-tilt) record frame
    const Mat3 frame = mul(rotZ(omegaEarth * (toc - tMaster)), rotX(-kBdsGeoTiltRad));
    const Mat3 a = mul(transposed(frame), orientation);
    i0 = std::acos(std::clamp(a[2][2], -1.0, 1.0));
    const double node = std::atan2(a[0][2], -a[1][2]);
    omega = std::atan2(a[2][0], a[2][1]);
    // the record's node is OMEGA0 - omegaE TOE
    omega0 = wrapAngle(node + omegaEarth * toeSow);
  }
};

// Satellite `id` of a Keplerian system: master elements at tMaster and the records of
// [firstToc, lastToc]. The order of the random draws is part of the output (--seed).
void makeKepler(Satellite& sat, const KeplerSystem& sys, const QString& id, const OrbitDesign& d,
                double tMaster, double firstToc, double lastToc, Rng& rng) {
  GpsElements m;
  const double a = d.a + rng.uniform(-d.aSpread, d.aSpread);
  m.sqrtA = quantise(std::sqrt(a), kLsbSqrtA);
  m.e = quantise(rng.uniform(d.eLo, d.eHi), kLsbEcc);
  m.i0 = (d.inc + rng.uniform(-d.incSpread, d.incSpread)) * kDeg;
  m.OMEGA0 = wrapAngle((d.raan + rng.uniform(-d.raanSpread, d.raanSpread)) * kDeg);
  m.omega = quantise(rng.uniform(-kPi, kPi), kLsbAngle);
  const double argLat = (d.argLat + rng.uniform(-d.argLatSpread, d.argLatSpread)) * kDeg;
  m.M0 = wrapAngle(argLat - m.omega);
  m.Delta_n = quantise(rng.uniform(d.dnLo, d.dnHi), kLsbRate);
  m.OMEGADOT = quantise(rng.uniform(d.odotLo, d.odotHi), kLsbRate);
  m.IDOT = quantise(rng.uniform(-4e-10, 4e-10), kLsbRate);
  m.Cuc = quantise(rng.uniform(-6e-6, 6e-6), kLsbCuis);
  m.Cus = quantise(rng.uniform(-1e-5, 1e-5), kLsbCuis);
  m.Cic = quantise(rng.uniform(-2e-7, 2e-7), kLsbCuis);
  m.Cis = quantise(rng.uniform(-2e-7, 2e-7), kLsbCuis);
  m.Crc = quantise(rng.uniform(100.0, 350.0), kLsbCr);
  m.Crs = quantise(rng.uniform(-120.0, 120.0), kLsbCr);
  m.af0 = rng.signedIn(1e-6, 6e-4);
  m.af1 = rng.uniform(-1e-11, 1e-11);
  m.af2 = 0.0;
  m.TGD = quantise(rng.uniform(-1e-8, 1e-8), kLsbTgd);
  sat.id = id;
  sat.system = sys.letter;
  sat.err = makeErrorModel(rng);

  GeoOrbit geo;
  if (d.geo) {
    // Harmonic terms and rates are written in the record's own frame and would not carry
    // over from one record's frame to the next: the orbit is a plain ellipse.
    m.Delta_n = m.OMEGADOT = m.IDOT = 0.0;
    m.Cuc = m.Cus = m.Cic = m.Cis = m.Crc = m.Crs = 0.0;
    geo.tMaster = tMaster;
    geo.omegaEarth = sys.omegaEarth;
    geo.orientation = mul(mul(rotZ(m.OMEGA0), rotX(m.i0)), rotZ(m.omega));
    const double tocSys = systemTime(sys, tMaster);
    geo.elementsAt(tMaster, tocSys - weekStart(tocSys), m.OMEGA0, m.i0, m.omega);
  }
  sat.master = readKepler(sys, keplerLines(sys, id, tMaster, m, 0));

  const double n0 = std::sqrt(sys.gm / (a * a * a));  // [rad/s] mean motion of the master
  const double weekMaster = weekStart(systemTime(sys, tMaster));
  int iod = int(rng.uniform(0.0, double(sys.iodModulo))) % sys.iodModulo;
  for (double toc = firstToc; toc <= lastToc + 1e-6; toc += sys.updateS) {
    const double dt = toc - tMaster;
    const double weekToc = weekStart(systemTime(sys, toc));
    GpsElements k = m;
    // The master orbit and clock referred to this TOC ...
    k.M0 = m.M0 + (n0 + m.Delta_n) * dt;
    if (d.geo) {
      geo.elementsAt(toc, systemTime(sys, toc) - weekToc, k.OMEGA0, k.i0, k.omega);
    } else {
      k.OMEGA0 = m.OMEGA0 + m.OMEGADOT * dt + sys.omegaEarth * (weekMaster - weekToc);
      k.i0 = m.i0 + m.IDOT * dt;
    }
    k.af0 = m.af0 + m.af1 * dt + m.af2 * dt * dt;
    k.af1 = m.af1 + 2.0 * m.af2 * dt;
    // ... and moved off it by a broadcast error: decimetres in each direction, a slowly
    // drifting along-track position and clock.
    const double dA = rng.uniform(-0.3, 0.3);  // [m] radial
    const double ak = a + dA;
    k.sqrtA = quantise(std::sqrt(ak), kLsbSqrtA);
    const double akq = k.sqrtA * k.sqrtA;
    const double nk0 = std::sqrt(sys.gm / (akq * akq * akq));
    k.Delta_n = quantise(m.Delta_n + (n0 - nk0) + rng.uniform(-1.5e-12, 1.5e-12), kLsbRate);
    k.M0 = quantise(wrapAngle(k.M0 + rng.uniform(-0.5, 0.5) / a), kLsbAngle);
    k.OMEGA0 = quantise(wrapAngle(k.OMEGA0 + rng.uniform(-0.4, 0.4) / a), kLsbAngle);
    k.i0 = quantise(k.i0 + rng.uniform(-0.4, 0.4) / a, kLsbAngle);
    if (d.geo) k.omega = quantise(wrapAngle(k.omega), kLsbAngle);
    k.af0 = quantise(k.af0 + rng.uniform(-0.5, 0.5) / kSpeedOfLight, kLsbAf0);
    k.af1 = quantise(k.af1 + rng.uniform(-9e-14, 9e-14), kLsbAf1);
    k.af2 = quantise(k.af2, kLsbAf2);
    Record r;
    r.refTime = toc;
    r.releaseTime = toc - sys.transmitLeadS;
    r.lines = keplerLines(sys, id, toc, k, iod);
    r.eph = readKepler(sys, r.lines);
    sat.records.push_back(std::move(r));
    iod = (iod + 1) % sys.iodModulo;
  }
}

// GPS G<prn>: 6 planes of up to 6 slots.
void makeGps(Satellite& sat, int prn, int nGps, double tMaster, double firstToc, double lastToc,
             Rng& rng) {
  const int plane = (prn - 1) % kGpsPlanes;
  const int slot = (prn - 1) / kGpsPlanes;
  const int inPlane = nGps / kGpsPlanes + (plane < nGps % kGpsPlanes ? 1 : 0);
  OrbitDesign d;
  d.a = kGpsSemiMajorM;
  d.aSpread = 5e3;
  d.eLo = 0.002;
  d.eHi = 0.02;
  d.inc = kGpsInclination;
  d.incSpread = 1.5;
  d.raan = plane * 60.0;
  d.raanSpread = 2.0;
  d.argLat = slot * 360.0 / std::max(inPlane, 1) + plane * 10.0;
  d.argLatSpread = 5.0;
  d.dnLo = 4.0e-9;
  d.dnHi = 5.2e-9;
  d.odotLo = -8.4e-9;
  d.odotHi = -7.6e-9;
  makeKepler(sat, kGpsSystem, QString::asprintf("G%02d", prn), d, tMaster, firstToc, lastToc, rng);
}

// Galileo E<n>: 3 planes of 8 slots.
void makeGal(Satellite& sat, int n, double tMaster, double firstToc, double lastToc, Rng& rng) {
  const int plane = (n - 1) / kGalSlotsPerPlane;
  const int slot = (n - 1) % kGalSlotsPerPlane;
  OrbitDesign d;
  d.a = kGalSemiMajorM;
  d.aSpread = 2e3;
  d.eLo = 0.0001;
  d.eHi = 0.002;
  d.inc = kGalInclination;
  d.incSpread = 1.0;
  d.raan = plane * 120.0;
  d.raanSpread = 1.0;
  d.argLat = slot * 45.0 + plane * 15.0;
  d.argLatSpread = 2.0;
  d.dnLo = 2.8e-9;
  d.dnHi = 3.6e-9;
  d.odotLo = -5.8e-9;
  d.odotHi = -5.4e-9;
  makeKepler(sat, kGalSystem, QString::asprintf("E%02d", n), d, tMaster, firstToc, lastToc, rng);
}

// BeiDou C<n>: C01-C05 geostationary, C06-C10, C13 and C16 inclined geosynchronous, the
// others medium orbits in 3 planes.
void makeBds(Satellite& sat, int n, double tMaster, double firstToc, double lastToc, Rng& rng) {
  OrbitDesign d;
  d.eLo = 0.0001;
  d.eHi = 0.003;
  d.aSpread = 1e3;
  d.incSpread = 0.5;
  d.raanSpread = 1.0;
  d.argLatSpread = 1.0;
  d.dnLo = -1e-10;
  d.dnHi = 1e-10;
  d.odotLo = -2e-9;
  d.odotHi = -1e-9;
  const int igso[] = {6, 7, 8, 9, 10, 13, 16};
  const int* igsoEnd = igso + sizeof igso / sizeof igso[0];
  if (n <= kBdsGeoCount) {
    // Longitudes over Asia and the Pacific: the orbit is fixed in inertial space with a node
    // that carries the satellite over its longitude at the master epoch.
    d.geo = true;
    d.a = kGeoSemiMajorM;
    d.aSpread = 0.2e3;
    d.eLo = 0.0001;
    d.eHi = 0.0006;
    d.inc = 1.0;
    d.raan = kBdsGeoLongitude[n - 1];
    d.argLat = 0.0;
    d.argLatSpread = 0.05;
  } else if (std::find(igso, igsoEnd, n) != igsoEnd) {
    const int k = int(std::find(igso, igsoEnd, n) - igso);
    d.a = kGeoSemiMajorM;
    d.inc = kBdsInclination;
    d.raan = 118.0 + (k % 3) * 120.0;
    d.argLat = (k / 3) * 120.0 + (k % 3) * 60.0;
  } else {
    const int k = n - 1;
    d.a = kBdsMeoSemiMajorM;
    d.inc = kBdsInclination;
    d.raan = (k % 3) * 120.0;
    d.argLat = (k / 3) * 45.0 + (k % 3) * 15.0;
    d.dnLo = 3.8e-9;
    d.dnHi = 4.4e-9;
    d.odotLo = -7.0e-9;
    d.odotHi = -6.6e-9;
  }
  makeKepler(sat, kBdsSystem, QString::asprintf("C%02d", n), d, tMaster, firstToc, lastToc, rng);
}

// Earth-fixed state [m, m/s] at the master epoch of a GLONASS orbit given by Keplerian
// elements in the inertial frame that coincides with the Earth-fixed one at that epoch.
void gloInitialState(double a, double e, double inc, double raan, double argPer, double argLat,
                     Vec3& r, Vec3& v) {
  const double nu = argLat - argPer;
  const double p = a * (1.0 - e * e);
  const double rr = p / (1.0 + e * std::cos(nu));
  const double vf = std::sqrt(kGmGlo / p);
  const Vec3 rp = {rr * std::cos(nu), rr * std::sin(nu), 0.0};
  const Vec3 vp = {-vf * std::sin(nu), vf * (e + std::cos(nu)), 0.0};
  const double cO = std::cos(raan), sO = std::sin(raan);
  const double cw = std::cos(argPer), sw = std::sin(argPer);
  const double ci = std::cos(inc), si = std::sin(inc);
  // Perifocal to inertial: Rz(raan) Rx(inc) Rz(argPer).
  const double m[3][3] = {{cO * cw - sO * sw * ci, -cO * sw - sO * cw * ci, sO * si},
                          {sO * cw + cO * sw * ci, -sO * sw + cO * cw * ci, -cO * si},
                          {sw * si, cw * si, ci}};
  Vec3 ri{}, vi{};
  for (int i = 0; i < 3; ++i) {
    ri[i] = m[i][0] * rp[0] + m[i][1] * rp[1];
    vi[i] = m[i][0] * vp[0] + m[i][1] * vp[1];
  }
  r = ri;
  // Earth-fixed velocity: inertial velocity less the rotation of the frame.
  const Vec3 w = {0.0, 0.0, kOmegaEarthGlo};
  const Vec3 wr = cross(w, ri);
  v = {vi[0] - wr[0], vi[1] - wr[1], vi[2] - wr[2]};
}

// Satellite R<slot>: master state at the first tb and the records of [firstTb, lastTb].
void makeGlo(Satellite& sat, int slot, double firstTb, double lastTb, int leapSeconds, Rng& rng) {
  const int plane = (slot - 1) / kGloSlotsPerPlane;
  const int inPlane = (slot - 1) % kGloSlotsPerPlane;
  const double a = kGloSemiMajorM + rng.uniform(-2e3, 2e3);
  const double e = rng.uniform(0.0, 0.002);
  const double inc = (kGloInclination + rng.uniform(-0.3, 0.3)) * kDeg;
  const double raan = (plane * 120.0 + rng.uniform(-1.0, 1.0)) * kDeg;
  const double argPer = rng.uniform(-kPi, kPi);
  const double argLat = (inPlane * 45.0 + plane * 15.0 + rng.uniform(-2.0, 2.0)) * kDeg;
  Vec3 r0, v0;
  gloInitialState(a, e, inc, raan, argPer, argLat, r0, v0);
  const double bias0 = rng.signedIn(1e-6, 5e-4);  // [s] clock bias -tau at the first tb
  const double gamma0 = quantise(rng.uniform(-3e-12, 3e-12), kLsbGloGamma);
  const int channel = kGloChannel[(slot - 1) % 24];
  sat.id = QString::asprintf("R%02d", slot);
  sat.system = 'R';
  sat.err = makeErrorModel(rng);
  const double masterState[9] = {r0[0] / 1e3, r0[1] / 1e3, r0[2] / 1e3, v0[0] / 1e3, v0[1] / 1e3,
                                 v0[2] / 1e3, 0.0,         0.0,         0.0};
  const QStringList masterLines =
      gloLines(sat.id, firstTb, masterState, bias0, gamma0, 0.0, channel);
  const std::unique_ptr<t_eph> masterEph = readEph<t_ephGlo>(masterLines);
  const auto& masterGlo = static_cast<const t_ephGlo&>(*masterEph);
  sat.gloMaster = std::make_unique<GloOrbit>(masterGlo);
  // A second copy of the master to find its state at every tb, integrated forward.
  GloOrbit walker(masterGlo);

  for (double tb = firstTb; tb <= lastTb + 1e-6; tb += kGloUpdateS) {
    Vec3 r, v;
    double clk = 0.0;
    walker.at(tb, r, v, clk);
    double state[9];
    for (int i = 0; i < 3; ++i) {
      state[i] = quantise((r[i] + rng.uniform(-0.3, 0.3)) / 1e3, kLsbGloPos);
      state[3 + i] = quantise((v[i] + rng.uniform(-3e-4, 3e-4)) / 1e3, kLsbGloVel);
      state[6 + i] = quantise(rng.uniform(-3e-9, 3e-9), kLsbGloAcc);
    }
    const double bias = quantise(
        bias0 + gamma0 * (tb - firstTb) + rng.uniform(-0.5, 0.5) / kSpeedOfLight, kLsbGloTau);
    const double gamma = quantise(gamma0 + rng.uniform(-7e-13, 7e-13), kLsbGloGamma);
    // Message frame time: seconds of the UTC week, 15 min before tb.
    double frame = std::fmod(tb - leapSeconds - kGloReleaseLeadS, double(kSecPerWeek));
    if (frame < 0.0) frame += kSecPerWeek;
    Record rec;
    rec.refTime = tb;
    rec.releaseTime = tb - kGloReleaseLeadS;
    rec.lines = gloLines(sat.id, tb, state, bias, gamma, frame, channel);
    rec.eph = readEph<t_ephGlo>(rec.lines);
    sat.records.push_back(std::move(rec));
  }
}

QByteArray headerLine(const QString& content, const char* label) {
  return (content.leftJustified(60, QLatin1Char(' '), true) + QLatin1String(label)).toLatin1() +
         '\n';
}

bool openFile(QFile& f, const QString& path, QString& error) {
  f.setFileName(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
  }
  return true;
}

QByteArray sp3Header(const std::vector<Satellite>& sats, double start, double interval, int epochs,
                     quint64 seed) {
  const vrotools::Calendar c = vrotools::calendarFromSeconds(start);
  QByteArray h;
  const char version = sats.size() > kSp3cMaxSats ? 'd' : 'c';
  h += QString::asprintf("#%cP%4d %2d %2d %2d %2d %11.8f %7d ORBIT IGS05 FIT  VRO\n", version,
                         c.year, c.month, c.day, c.hour, c.minute, c.second, epochs)
           .toLatin1();
  const t_gpsTime first = gpsTimeFromSeconds(start);
  const double mjd = start / kSecPerDay + kMjdGpsZero;
  h += QString::asprintf("## %4d %15.8f %14.8f %5d %15.13f\n", first.week, first.sow, interval,
                         int(std::floor(mjd)), mjd - std::floor(mjd))
           .toLatin1();
  // Lines of 17 satellite identifiers, then as many lines of accuracy exponents: five of
  // each in SP3-c (up to 85 satellites), more in SP3-d.
  constexpr int kIdsPerLine = 17;
  constexpr int kMinIdLines = 5;
  const int idLines = std::max(kMinIdLines, (int(sats.size()) + kIdsPerLine - 1) / kIdsPerLine);
  QByteArray accuracies;
  for (int line = 0; line < idLines; ++line) {
    QString ids =
        line == 0 ? QString::asprintf("+  %3d   ", int(sats.size())) : QStringLiteral("+        ");
    QString acc = QStringLiteral("++       ");
    for (int i = 0; i < kIdsPerLine; ++i) {
      const size_t k = size_t(line * kIdsPerLine + i);
      ids += k < sats.size() ? sats[k].id : QStringLiteral("  0");
      acc += k < sats.size() ? QStringLiteral("  5") : QStringLiteral("  0");
    }
    h += ids.toLatin1() + '\n';
    accuracies += acc.toLatin1() + '\n';
  }
  h += accuracies;
  h += "%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n";
  h += "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n";
  h += "%f  1.2500000  1.025000000  0.00000000000  0.000000000000000\n";
  h += "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000\n";
  h += "%i    0    0    0    0      0      0      0      0         0\n";
  h += "%i    0    0    0    0      0      0      0      0         0\n";
  h += QString::asprintf("/* SYNTHETIC PRECISE ORBITS AND CLOCKS, VRO-GENDATA SEED %llu\n",
                         (unsigned long long)seed)
           .toLatin1();
  h += "/* PRECISE = BROADCAST MASTER ORBIT + KNOWN ERRORS (SEE TRUTH FILE)\n";
  h += "/* CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n";
  h += "/* CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC\n";
  return h;
}

}  // namespace

namespace {

// First and last reference epochs [s] GPS time of an update grid (epochs at offset + k *
// update) whose records are on the air between `from` and `to`: from the one on the air at
// `from` (and its predecessor) to the last one released before `to`.
void recordSpan(double from, double to, double update, double lead, double offset, double& first,
                double& last) {
  first = std::floor((from + lead - offset) / update) * update + offset - update;
  last = std::floor((to + lead - offset) / update) * update + offset;
}

// Unit vector of a.
Vec3 unit(const Vec3& a) { return scaled(a, 1.0 / norm(a)); }

}  // namespace

bool generateData(const GenOptions& o, GenSummary& summary, QString& error) {
  const double start =
      vrotools::secondsFromCalendar(o.date.year(), o.date.month(), o.date.day(), 0, 0, 0.0);
  const double end = start + o.hours * double(kSecPerHour);
  const int leap = vrotools::gpsUtcLeapSeconds(o.date);
  int epochs = 0;
  while (start + epochs * o.interval < end - 1e-6) ++epochs;
  const auto has = [&o](char c) { return o.systems.contains(QLatin1Char(c)); };
  const int nGps = has('G') ? o.gps : 0;
  const int nGlo = has('R') ? o.glo : 0;
  const int nGal = has('E') ? o.gal : 0;
  const int nBds = has('C') ? o.bds : 0;

  // Records from the one on the air at start - margin to the last one released before
  // end + margin.
  const double from = start - o.truthMargin;
  const double to = end + o.truthMargin;
  double firstToc, lastToc, firstTb, lastTb, firstGal, lastGal, firstBds, lastBds;
  recordSpan(from, to, kGpsUpdateS, kGpsTransmitLeadS, 0.0, firstToc, lastToc);
  // GLONASS tb at a quarter past and to the hour UTC; BeiDou TOC on the hour of BDT.
  recordSpan(from, to, kGloUpdateS, kGloReleaseLeadS, kGloTbOffsetUtcS + leap, firstTb, lastTb);
  recordSpan(from, to, kGalUpdateS, kGalTransmitLeadS, 0.0, firstGal, lastGal);
  recordSpan(from, to, kBdsUpdateS, kBdsTransmitLeadS, kGpsMinusBdtS, firstBds, lastBds);

  std::vector<Satellite> sats(size_t(nGps + nGlo + nGal + nBds));
  size_t next = 0;
  for (int prn = 1; prn <= nGps; ++prn) {
    Rng rng(o.seed * 1000003ULL + quint64(prn));
    Satellite& s = sats[next++];
    makeGps(s, prn, nGps, start, firstToc, lastToc, rng);
    summary.gpsRecords += int(s.records.size());
  }
  for (int slot = 1; slot <= nGlo; ++slot) {
    Rng rng(o.seed * 1000003ULL + 100ULL + quint64(slot));
    Satellite& s = sats[next++];
    makeGlo(s, slot, firstTb, lastTb, leap, rng);
    summary.gloRecords += int(s.records.size());
  }
  for (int n = 1; n <= nGal; ++n) {
    Rng rng(o.seed * 1000003ULL + 200ULL + quint64(n));
    Satellite& s = sats[next++];
    makeGal(s, n, start, firstGal, lastGal, rng);
    summary.galRecords += int(s.records.size());
  }
  for (int n = 1; n <= nBds; ++n) {
    Rng rng(o.seed * 1000003ULL + 300ULL + quint64(n));
    Satellite& s = sats[next++];
    makeBds(s, n, start, firstBds, lastBds, rng);
    summary.bdsRecords += int(s.records.size());
  }
  summary.satellites = int(sats.size());

  QDir().mkpath(o.outDir);
  const QString base =
      QDir(o.outDir).filePath(QStringLiteral("vrogen_%1%2")
                                  .arg(o.date.year())
                                  .arg(o.date.dayOfYear(), 3, 10, QLatin1Char('0')));
  summary.navFile = base + QStringLiteral(".rnx");
  summary.sp3File = base + QStringLiteral(".sp3");
  summary.truthFile = base + QStringLiteral("_truth.txt");
  summary.epochs = epochs;

  // Navigation file: records in order of reference epoch, then satellite.
  {
    QFile nav;
    if (!openFile(nav, summary.navFile, error)) return false;
    QByteArray h;
    h += headerLine(QStringLiteral("     3.04           N: GNSS NAV DATA    M: MIXED"),
                    "RINEX VERSION / TYPE");
    h += headerLine(QStringLiteral("vro-gendata         VRO                 %1 000000 GPS")
                        .arg(o.date.toString(QStringLiteral("yyyyMMdd"))),
                    "PGM / RUN BY / DATE");
    h +=
        headerLine(QStringLiteral("SYNTHETIC BROADCAST EPHEMERIS, SEED %1").arg(o.seed), "COMMENT");
    h += headerLine(QString::fromLatin1(vrotools::kGloGpsTimeComment), "COMMENT");
    h += headerLine(QString::asprintf("%6d", leap), "LEAP SECONDS");
    h += headerLine(QString(), "END OF HEADER");
    nav.write(h);
    std::vector<const Record*> all;
    for (const Satellite& s : sats) {
      for (const Record& r : s.records) all.push_back(&r);
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Record* a, const Record* b) { return a->refTime < b->refTime; });
    for (const Record* r : all) nav.write(r->lines.join(QString()).toLatin1());
    if (!nav.flush()) {
      error = QStringLiteral("cannot write %1").arg(summary.navFile);
      return false;
    }
  }

  QFile sp3;
  QFile truth;
  if (!openFile(sp3, summary.sp3File, error) || !openFile(truth, summary.truthFile, error)) {
    return false;
  }
  sp3.write(sp3Header(sats, start, o.interval, epochs, o.seed));

  QByteArray th;
  th += "# vro-gendata truth: precise minus broadcast, as the correction server computes it\n";
  th += QString::asprintf("# date %s hours %g interval %g seed %llu margin %g systems %s\n",
                          qPrintable(o.date.toString(Qt::ISODate)), o.hours, o.interval,
                          (unsigned long long)o.seed, o.truthMargin, qPrintable(o.systems))
            .toLatin1();
  th += o.clocksWithRelativity
            ? "# precise clocks: with the periodic relativistic term (--clocks-with-relativity)\n"
            : "# precise clocks: IGS convention, without the periodic relativistic term\n";
  th +=
      "# legacy message set (4056), columns iod..cross: iod = the record's IOD (GLONASS: tb "
      "seconds of day, low 5 bits);\n";
  th +=
      "#   clock = (precise - broadcast clock with its periodic relativistic term) * 299792458 "
      "[m];\n";
  th +=
      "#   d = precise - broadcast position [m] projected on radial r/|r|, along v/|v| and "
      "cross r x v/|r x v| of the\n";
  th += "#   broadcast position r and velocity v (along not orthogonalised).\n";
  th +=
      "# standard SSR message sets (1060/1066/1243/1261), columns ssr_*: ssr_iod = the IOD a "
      "receiver derives from the record\n";
  th +=
      "#   (GPS IODE, GLONASS tb index of the Moscow day, Galileo IODnav, BeiDou mod(toe/720, "
      "240)); "
      "ssr_clock = (precise - broadcast clock\n";
  th +=
      "#   polynomial without the relativistic term) * 299792458 [m], GLONASS: (precise - "
      "broadcast) * 299792458 - 2 r.v / 299792458;\n";
  th +=
      "#   GLONASS broadcast state from the record with its luni-solar accelerations (the "
      "legacy columns without them);\n";
  th += "#   ssr_radial ssr_along ssr_cross = broadcast - precise\n";
  th +=
      "#   position [m] on along = v/|v|, cross = r x v/|r x v|, radial = along x cross of the "
      "broadcast r and v.\n";
  th += "# precise = the SP3 values as written; broadcast = the record evaluated at the epoch.\n";
  th +=
      "# current 1: the record on the air at the epoch (GPS, Galileo, BeiDou from its "
      "transmission time, GLONASS from tb - 900 s);\n";
  th += "# current 0: the record just before or after its turn (within the margin).\n";
  th +=
      "# model: precise = master orbit + bias + amplitude*sin(2 pi (t - start)/period + phase) "
      "per component,\n";
  th +=
      "# radial/along/cross of the master's orthonormal frame (along = cross x radial); "
      "units m, s, rad.\n";
  for (const Satellite& s : sats) {
    QString line = QStringLiteral("# model %1").arg(s.id);
    const char* names[4] = {"radial", "along", "cross", "clock"};
    for (int i = 0; i < 4; ++i) {
      line += QString::asprintf(" %s %.4f %.4f %.1f %.4f", names[i], s.err.bias[i],
                                s.err.amplitude[i], s.err.period[i], s.err.phase[i]);
    }
    th += line.toLatin1() + '\n';
  }
  th +=
      "# week sow sat iod current clock radial along cross ref_week ref_sow ssr_iod ssr_clock "
      "ssr_radial ssr_along ssr_cross\n";
  truth.write(th);

  double sumOrbit2 = 0.0;
  double sumClock2 = 0.0;
  qint64 nOrbit = 0;
  qint64 nClock = 0;
  QByteArray sp3Buf;
  QByteArray truthBuf;
  char buf[320];
  for (int i = 0; i < epochs; ++i) {
    const double t = start + i * o.interval;
    const t_gpsTime gps = gpsTimeFromSeconds(t);
    const int week = gps.week;
    const double sow = gps.sow;
    const vrotools::Calendar c = vrotools::calendarFromSeconds(t);
    std::snprintf(buf, sizeof buf, "*  %4d %2d %2d %2d %2d %11.8f\n", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    sp3Buf += buf;
    const bool writeTruth = i % o.truthEvery == 0;
    for (Satellite& s : sats) {
      Vec3 rm, vm;
      double clkm = 0.0;
      double relm = 0.0;
      if (s.gloMaster) {
        s.gloMaster->at(t, rm, vm, clkm);
        // The master's GLONASS clock is the one a user applies (as a receiver applies the
        // broadcast -tau + gamma t, adding no term of its own); the precise clock in the IGS
        // convention leaves its periodic term -2 r.v / c^2 out.
        relm = -2.0 * dot(rm, vm) / (kSpeedOfLight * kSpeedOfLight);
      } else {
        position(*s.master, t, t_orbitModel::Legacy, rm, vm, clkm, relm);
      }
      // IGS convention: the precise clock leaves the periodic term to the user.
      if (!o.clocksWithRelativity) clkm -= relm;
      const Vec3 er = unit(rm);
      const Vec3 ec = unit(cross(rm, vm));
      const Vec3 ea = cross(ec, er);
      const double dt = t - start;
      const double e0 = s.err.at(0, dt), e1 = s.err.at(1, dt), e2 = s.err.at(2, dt);
      double xyz[3];
      char field[4][32];
      for (int k = 0; k < 3; ++k) {
        const double p =
            rm[size_t(k)] + e0 * er[size_t(k)] + e1 * ea[size_t(k)] + e2 * ec[size_t(k)];
        std::snprintf(field[k], sizeof field[k], "%14.6f", p / 1e3);
        xyz[k] = std::strtod(field[k], nullptr) * 1e3;  // the precise value as written
      }
      std::snprintf(field[3], sizeof field[3], "%14.6f",
                    (clkm + s.err.at(3, dt) / kSpeedOfLight) * 1e6);
      const double clkp = std::strtod(field[3], nullptr) * 1e-6;
      std::snprintf(buf, sizeof buf, "P%s%s%s%s%s\n", qPrintable(s.id), field[0], field[1],
                    field[2], field[3]);
      sp3Buf += buf;

      // Truth rows of the records whose turn is at t, give or take the margin.
      while (s.firstActive + 1 < s.records.size() &&
             s.records[s.firstActive + 1].releaseTime + o.truthMargin <= t) {
        ++s.firstActive;
      }
      for (size_t k = s.firstActive; k < s.records.size(); ++k) {
        const Record& r = s.records[k];
        if (r.releaseTime - o.truthMargin > t) break;
        const double nextRelease = k + 1 < s.records.size() ? s.records[k + 1].releaseTime : 1e300;
        if (t >= nextRelease + o.truthMargin) continue;
        const bool current = t >= r.releaseTime && t < nextRelease;
        Vec3 rb, vb;
        double clkb = 0.0;
        double relb = 0.0;
        position(*r.eph, t, t_orbitModel::Legacy, rb, vb, clkb, relb);
        // The standard set's receivers integrate GLONASS records with their accelerations.
        Vec3 rs = rb, vs = vb;
        double clks = clkb;
        double rels = relb;
        if (r.eph->modelsDiffer()) {
          position(*r.eph, t, t_orbitModel::Icd, rs, vs, clks, rels);
        }
        if (!writeTruth) continue;
        // Legacy convention.
        const Vec3 d = {xyz[0] - rb[0], xyz[1] - rb[1], xyz[2] - rb[2]};
        const double clock = (clkp - clkb) * kSpeedOfLight;
        const double radial = dot(d, unit(rb));
        const double along = dot(d, unit(vb));
        const double crossTrack = dot(d, unit(cross(rb, vb)));
        // Standard SSR convention: orthonormal frame of the broadcast state, broadcast minus
        // precise, clock against the polynomial alone.
        const Vec3 sa = unit(vs);
        const Vec3 sc = unit(cross(rs, vs));
        const Vec3 sr = cross(sa, sc);
        const Vec3 dO = {rs[0] - xyz[0], rs[1] - xyz[1], rs[2] - xyz[2]};
        // A GLONASS receiver adds no relativistic term: the correction carries it.
        const double gloTerm = s.system == 'R' ? -2.0 * dot(rs, vs) / kSpeedOfLight : 0.0;
        const double ssrClock = (clkp - (clks - rels)) * kSpeedOfLight + gloTerm;
        const double ssrRadial = dot(dO, sr);
        const double ssrAlong = dot(dO, sa);
        const double ssrCross = dot(dO, sc);
        const int refWeek = r.eph->epoch().week;
        std::snprintf(buf, sizeof buf,
                      "%4d %10.3f %s %3d %d %10.4f %9.4f %9.4f %9.4f %4d %9.1f %4d %10.4f %9.4f "
                      "%9.4f %9.4f\n",
                      week, sow, qPrintable(s.id), r.eph->IOD(), current ? 1 : 0, clock, radial,
                      along, crossTrack, refWeek, r.eph->epoch().sow, r.eph->ssrIOD(leap), ssrClock,
                      ssrRadial, ssrAlong, ssrCross);
        truthBuf += buf;
        ++summary.truthRows;
        if (current) {
          for (double x : {ssrRadial, ssrAlong, ssrCross}) {
            summary.maxOrbitErr = std::max(summary.maxOrbitErr, std::fabs(x));
            sumOrbit2 += x * x;
            ++nOrbit;
          }
          summary.maxClockErr = std::max(summary.maxClockErr, std::fabs(ssrClock));
          sumClock2 += ssrClock * ssrClock;
          ++nClock;
        }
      }
    }
    if (sp3Buf.size() > (1 << 20) || i + 1 == epochs) {
      sp3.write(sp3Buf);
      sp3Buf.clear();
    }
    if (truthBuf.size() > (1 << 20) || i + 1 == epochs) {
      truth.write(truthBuf);
      truthBuf.clear();
    }
  }
  sp3.write("EOF\n");
  if (!sp3.flush() || !truth.flush()) {
    error = QStringLiteral("cannot write %1 or %2").arg(summary.sp3File, summary.truthFile);
    return false;
  }
  summary.rmsOrbitErr = nOrbit > 0 ? std::sqrt(sumOrbit2 / double(nOrbit)) : 0.0;
  summary.rmsClockErr = nClock > 0 ? std::sqrt(sumClock2 / double(nClock)) : 0.0;
  return true;
}
