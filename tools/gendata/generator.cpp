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

using NEWMAT::ColumnVector;
using vrotools::kDaySec;
using vrotools::kWeekSec;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kDeg = kPi / 180.0;            // [rad/deg]
constexpr double kSpeedOfLight = 299792458.0;   // [m/s] as in the server's corrections
constexpr double kOmegaEarthGlo = 7.292115e-5;  // [rad/s] PZ-90 Earth rotation rate

// Broadcast updates and the times they go on the air (as the ephemeris replay releases them).
constexpr double kGpsUpdateS = 7200.0;        // [s] GPS TOC every 2 h
constexpr double kGpsTransmitLeadS = 7182.0;  // [s] transmission time before TOC
constexpr double kGloUpdateS = 1800.0;        // [s] GLONASS tb every 30 min
constexpr double kGloTbOffsetUtcS = 900.0;    // [s] tb at a quarter past the hour, UTC
constexpr double kGloReleaseLeadS = vrotools::kDefaultGloLead;  // [s] on the air at tb - 15 min

// Nominal orbits.
constexpr double kGpsSemiMajorM = 26559.7e3;  // [m]
constexpr double kGpsInclination = 55.0;      // [deg]
constexpr int kGpsPlanes = 6;
constexpr double kGloSemiMajorM = 25510.0e3;  // [m]
constexpr double kGloInclination = 64.8;      // [deg]
constexpr int kGloPlanes = 3;
constexpr int kGloSlotsPerPlane = 8;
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
  const double periodLo[4] = {3 * 3600.0, 3 * 3600.0, 3 * 3600.0, 2 * 3600.0};
  const double periodHi[4] = {12 * 3600.0, 12 * 3600.0, 12 * 3600.0, 8 * 3600.0};
  for (int i = 0; i < 4; ++i) {
    m.bias[i] = rng.uniform(-biasMax[i], biasMax[i]);
    m.amplitude[i] = rng.uniform(ampLo[i], ampHi[i]);
    m.period[i] = rng.uniform(periodLo[i], periodHi[i]);
    m.phase[i] = rng.uniform(0.0, kTwoPi);
  }
  return m;
}

// GPS broadcast elements; angles [rad], rates [rad/s], times [s].
struct GpsElements {
  double af0, af1, af2;
  double Crs, Delta_n, M0;
  double Cuc, e, Cus, sqrtA;
  double Cic, OMEGA0, Cis;
  double i0, Crc, omega, OMEGADOT;
  double IDOT;
  double TGD;
};

struct Record {
  double refTime = 0.0;      // [s] GPS time of TOC / tb
  double releaseTime = 0.0;  // [s] GPS time it goes on the air
  QStringList lines;
  std::unique_ptr<t_eph> eph;  // the record as the server reads it
};

struct Satellite {
  QString id;
  bool glonass = false;
  ErrorModel err;
  std::unique_ptr<t_eph> master;  // smooth orbit the precise orbit is built on
  std::vector<Record> records;    // in order of reference epoch
  size_t firstActive = 0;         // records before this one are past their rows
};

template <typename Eph>
std::unique_ptr<t_eph> readEph(const QStringList& lines) {
  auto e = std::make_unique<Eph>();
  e->read(lines);
  return e;
}

void position(const t_eph& eph, double t, Vec3& r, Vec3& v, double& clk) {
  ColumnVector xc(4);
  ColumnVector vv(3);
  const int week = vrotools::gpsWeek(t);
  eph.position(week, t - week * kWeekSec, xc, vv);
  r = {xc(1), xc(2), xc(3)};
  v = {vv(1), vv(2), vv(3)};
  clk = xc(4);
}

QStringList gpsLines(const QString& id, double toc, const GpsElements& el, int iode) {
  const int week = vrotools::gpsWeek(toc);
  const double toe = toc - week * kWeekSec;
  const double ttime = toc - kGpsTransmitLeadS - week * kWeekSec;  // may be < 0: previous week
  const double l1[3] = {el.af0, el.af1, el.af2};
  const double l2[4] = {double(iode), el.Crs, el.Delta_n, el.M0};
  const double l3[4] = {el.Cuc, el.e, el.Cus, el.sqrtA};
  const double l4[4] = {toe, el.Cic, el.OMEGA0, el.Cis};
  const double l5[4] = {el.i0, el.Crc, el.omega, el.OMEGADOT};
  const double l6[4] = {el.IDOT, 1.0, double(week), 0.0};
  const double l7[4] = {2.0, 0.0, el.TGD, double(iode)};
  const double l8[2] = {ttime, 4.0};
  return {vrotools::formatNavFirstLine(id, toc, l1),
          vrotools::formatNavLine(l2, 4),
          vrotools::formatNavLine(l3, 4),
          vrotools::formatNavLine(l4, 4),
          vrotools::formatNavLine(l5, 4),
          vrotools::formatNavLine(l6, 4),
          vrotools::formatNavLine(l7, 4),
          vrotools::formatNavLine(l8, 2)};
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

// Satellite G<prn>: master elements at tMaster and the records of [first, last] TOC.
void makeGps(Satellite& sat, int prn, int nGps, double tMaster, double firstToc, double lastToc,
             Rng& rng) {
  const int plane = (prn - 1) % kGpsPlanes;
  const int slot = (prn - 1) / kGpsPlanes;
  const int inPlane = nGps / kGpsPlanes + (plane < nGps % kGpsPlanes ? 1 : 0);
  GpsElements m;
  const double a = kGpsSemiMajorM + rng.uniform(-5e3, 5e3);
  m.sqrtA = quantise(std::sqrt(a), kLsbSqrtA);
  m.e = quantise(rng.uniform(0.002, 0.02), kLsbEcc);
  m.i0 = (kGpsInclination + rng.uniform(-1.5, 1.5)) * kDeg;
  m.OMEGA0 = wrapAngle((plane * 60.0 + rng.uniform(-2.0, 2.0)) * kDeg);
  m.omega = quantise(rng.uniform(-kPi, kPi), kLsbAngle);
  const double argLat =
      (slot * 360.0 / std::max(inPlane, 1) + plane * 10.0 + rng.uniform(-5, 5)) * kDeg;
  m.M0 = wrapAngle(argLat - m.omega);
  m.Delta_n = quantise(rng.uniform(4.0e-9, 5.2e-9), kLsbRate);
  m.OMEGADOT = quantise(rng.uniform(-8.4e-9, -7.6e-9), kLsbRate);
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
  sat.id = QString::asprintf("G%02d", prn);
  sat.err = makeErrorModel(rng);
  sat.master = readEph<t_ephGPS>(gpsLines(sat.id, tMaster, m, 0));

  const double n0 = std::sqrt(kGmGps / (a * a * a));  // [rad/s] mean motion of the master
  const double weekMaster = vrotools::gpsWeek(tMaster) * kWeekSec;
  int iode = int(rng.uniform(0.0, 256.0)) % 256;
  for (double toc = firstToc; toc <= lastToc + 1e-6; toc += kGpsUpdateS) {
    const double dt = toc - tMaster;
    const double weekToc = vrotools::gpsWeek(toc) * kWeekSec;
    GpsElements k = m;
    // The master orbit and clock referred to this TOC ...
    k.M0 = m.M0 + (n0 + m.Delta_n) * dt;
    k.OMEGA0 = m.OMEGA0 + m.OMEGADOT * dt + kOmegaEarthGps * (weekMaster - weekToc);
    k.i0 = m.i0 + m.IDOT * dt;
    k.af0 = m.af0 + m.af1 * dt + m.af2 * dt * dt;
    k.af1 = m.af1 + 2.0 * m.af2 * dt;
    // ... and moved off it by a broadcast error: decimetres in each direction, a slowly
    // drifting along-track position and clock.
    const double dA = rng.uniform(-0.3, 0.3);  // [m] radial
    const double ak = a + dA;
    k.sqrtA = quantise(std::sqrt(ak), kLsbSqrtA);
    const double akq = k.sqrtA * k.sqrtA;
    const double nk0 = std::sqrt(kGmGps / (akq * akq * akq));
    k.Delta_n = quantise(m.Delta_n + (n0 - nk0) + rng.uniform(-1.5e-12, 1.5e-12), kLsbRate);
    k.M0 = quantise(wrapAngle(k.M0 + rng.uniform(-0.5, 0.5) / a), kLsbAngle);
    k.OMEGA0 = quantise(wrapAngle(k.OMEGA0 + rng.uniform(-0.4, 0.4) / a), kLsbAngle);
    k.i0 = quantise(k.i0 + rng.uniform(-0.4, 0.4) / a, kLsbAngle);
    k.af0 = quantise(k.af0 + rng.uniform(-0.5, 0.5) / kSpeedOfLight, kLsbAf0);
    k.af1 = quantise(k.af1 + rng.uniform(-9e-14, 9e-14), kLsbAf1);
    k.af2 = quantise(k.af2, kLsbAf2);
    Record r;
    r.refTime = toc;
    r.releaseTime = toc - kGpsTransmitLeadS;
    r.lines = gpsLines(sat.id, toc, k, iode);
    r.eph = readEph<t_ephGPS>(r.lines);
    sat.records.push_back(std::move(r));
    iode = (iode + 1) % 256;
  }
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
  sat.glonass = true;
  sat.err = makeErrorModel(rng);
  const double masterState[9] = {r0[0] / 1e3, r0[1] / 1e3, r0[2] / 1e3, v0[0] / 1e3, v0[1] / 1e3,
                                 v0[2] / 1e3, 0.0,         0.0,         0.0};
  const QStringList masterLines =
      gloLines(sat.id, firstTb, masterState, bias0, gamma0, 0.0, channel);
  sat.master = readEph<t_ephGlo>(masterLines);
  // A second copy of the master to find its state at every tb, integrated forward.
  const std::unique_ptr<t_eph> walker = readEph<t_ephGlo>(masterLines);

  for (double tb = firstTb; tb <= lastTb + 1e-6; tb += kGloUpdateS) {
    Vec3 r, v;
    double clk = 0.0;
    position(*walker, tb, r, v, clk);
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
    double frame = std::fmod(tb - leapSeconds - kGloReleaseLeadS, kWeekSec);
    if (frame < 0.0) frame += kWeekSec;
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
  h += QString::asprintf("#cP%4d %2d %2d %2d %2d %11.8f %7d ORBIT IGS05 FIT  VRO\n", c.year,
                         c.month, c.day, c.hour, c.minute, c.second, epochs)
           .toLatin1();
  const int week = vrotools::gpsWeek(start);
  const double sow = start - week * kWeekSec;
  const double mjd = start / kDaySec + 44244.0;
  h += QString::asprintf("## %4d %15.8f %14.8f %5d %15.13f\n", week, sow, interval,
                         int(std::floor(mjd)), mjd - std::floor(mjd))
           .toLatin1();
  // Five "+" lines of satellite identifiers, then five "++" lines of accuracy exponents.
  constexpr int kIdsPerLine = 17;
  constexpr int kIdLines = 5;
  QByteArray accuracies;
  for (int line = 0; line < kIdLines; ++line) {
    QString ids =
        line == 0 ? QString::asprintf("+   %2d   ", int(sats.size())) : QStringLiteral("+        ");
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

bool generateData(const GenOptions& o, GenSummary& summary, QString& error) {
  const double start =
      vrotools::secondsFromCalendar(o.date.year(), o.date.month(), o.date.day(), 0, 0, 0.0);
  const double end = start + o.hours * 3600.0;
  const int leap = vrotools::gpsUtcLeapSeconds(o.date);
  int epochs = 0;
  while (start + epochs * o.interval < end - 1e-6) ++epochs;

  // Records from the one on the air at start - margin to the last one released before
  // end + margin.
  const double from = start - o.truthMargin;
  const double to = end + o.truthMargin;
  const double firstToc =
      std::floor((from + kGpsTransmitLeadS) / kGpsUpdateS) * kGpsUpdateS - kGpsUpdateS;
  const double lastToc = std::floor((to + kGpsTransmitLeadS) / kGpsUpdateS) * kGpsUpdateS;
  const double tbOffset = kGloTbOffsetUtcS + leap;  // [s] tb grid offset in GPS time
  const double firstTb =
      std::floor((from + kGloReleaseLeadS - tbOffset) / kGloUpdateS) * kGloUpdateS + tbOffset -
      kGloUpdateS;
  const double lastTb =
      std::floor((to + kGloReleaseLeadS - tbOffset) / kGloUpdateS) * kGloUpdateS + tbOffset;

  std::vector<Satellite> sats(size_t(o.gps + o.glo));
  for (int prn = 1; prn <= o.gps; ++prn) {
    Rng rng(o.seed * 1000003ULL + quint64(prn));
    makeGps(sats[size_t(prn - 1)], prn, o.gps, start, firstToc, lastToc, rng);
    summary.gpsRecords += int(sats[size_t(prn - 1)].records.size());
  }
  for (int slot = 1; slot <= o.glo; ++slot) {
    Rng rng(o.seed * 1000003ULL + 100ULL + quint64(slot));
    Satellite& s = sats[size_t(o.gps + slot - 1)];
    makeGlo(s, slot, firstTb, lastTb, leap, rng);
    summary.gloRecords += int(s.records.size());
  }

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
  th += QString::asprintf("# date %s hours %g interval %g seed %llu margin %g\n",
                          qPrintable(o.date.toString(Qt::ISODate)), o.hours, o.interval,
                          (unsigned long long)o.seed, o.truthMargin)
            .toLatin1();
  th +=
      "# clock = (precise - broadcast clock) * 299792458 [m]; orbit difference d = precise - "
      "broadcast position [m] projected on\n";
  th +=
      "# radial r/|r|, along v/|v| and cross r x v/|r x v| of the broadcast position r and "
      "velocity v (along not orthogonalised).\n";
  th += "# precise = the SP3 values as written; broadcast = the record evaluated at the epoch.\n";
  th +=
      "# current 1: the record on the air at the epoch (GPS from its transmission time, "
      "GLONASS from tb - 900 s);\n";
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
  th += "# week sow sat iod current clock radial along cross ref_week ref_sow\n";
  truth.write(th);

  double sumOrbit2 = 0.0;
  double sumClock2 = 0.0;
  qint64 nOrbit = 0;
  qint64 nClock = 0;
  QByteArray sp3Buf;
  QByteArray truthBuf;
  char buf[256];
  for (int i = 0; i < epochs; ++i) {
    const double t = start + i * o.interval;
    const int week = vrotools::gpsWeek(t);
    const double sow = t - week * kWeekSec;
    const vrotools::Calendar c = vrotools::calendarFromSeconds(t);
    std::snprintf(buf, sizeof buf, "*  %4d %2d %2d %2d %2d %11.8f\n", c.year, c.month, c.day,
                  c.hour, c.minute, c.second);
    sp3Buf += buf;
    const bool writeTruth = i % o.truthEvery == 0;
    for (Satellite& s : sats) {
      Vec3 rm, vm;
      double clkm = 0.0;
      position(*s.master, t, rm, vm, clkm);
      const Vec3 er = scaled(rm, 1.0 / norm(rm));
      const Vec3 rxv = cross(rm, vm);
      const Vec3 ec = scaled(rxv, 1.0 / norm(rxv));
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
        position(*r.eph, t, rb, vb, clkb);
        if (!writeTruth) continue;
        const Vec3 d = {xyz[0] - rb[0], xyz[1] - rb[1], xyz[2] - rb[2]};
        const double clock = (clkp - clkb) * kSpeedOfLight;
        const Vec3 rbxvb = cross(rb, vb);
        const double radial = dot(d, rb) / norm(rb);
        const double along = dot(d, vb) / norm(vb);
        const double crossTrack = dot(d, rbxvb) / norm(rbxvb);
        const int refWeek = r.eph->GPSweek();
        std::snprintf(buf, sizeof buf, "%4d %10.3f %s %3d %d %10.4f %9.4f %9.4f %9.4f %4d %9.1f\n",
                      week, sow, qPrintable(s.id), r.eph->IOD(), current ? 1 : 0, clock, radial,
                      along, crossTrack, refWeek, r.eph->GPSweeks());
        truthBuf += buf;
        ++summary.truthRows;
        if (current) {
          for (double x : {radial, along, crossTrack}) {
            summary.maxOrbitErr = std::max(summary.maxOrbitErr, std::fabs(x));
            sumOrbit2 += x * x;
            ++nOrbit;
          }
          summary.maxClockErr = std::max(summary.maxClockErr, std::fabs(clock));
          sumClock2 += clock * clock;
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
