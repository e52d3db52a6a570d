#include "ephemeris.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "vrognsstime.h"
#include "vroleap.h"
#include "vrotime.h"

using NEWMAT::ColumnVector;

namespace {

constexpr int kGpsRecordLines = 8;
constexpr int kGloRecordLines = 4;
constexpr double kKmToM = 1000.0;  // [m/km]
constexpr double kTwoDigitYearBase = 2000.0;
constexpr double kGloTbUnitS = 900.0;  // [s] unit of the GLONASS reference time tb

// Scanner over one text line with the conventions of a text stream: white space is
// skipped before every item; a number is the longest prefix of the form
// [sign] digits [. digits] [(e|E|d|D) [sign] digits] with at least one mantissa digit.
// A number that cannot be read gives 0 and leaves the position on the offending
// character, so every later number of the line reads as 0 too.
class t_lineScanner {
 public:
  explicit t_lineScanner(const QString& line, int pos = 0) : _s(line), _pos(pos) {}

  int pos() const { return _pos; }

  QString readWord() {
    skipSpace();
    const int start = _pos;
    while (_pos < _s.size() && !_s.at(_pos).isSpace()) {
      ++_pos;
    }
    return _s.mid(start, _pos - start);
  }

  double readDouble() {
    skipSpace();
    int p = _pos;
    if (p < _s.size() && (_s.at(p) == QLatin1Char('+') || _s.at(p) == QLatin1Char('-'))) {
      ++p;
    }
    const int mantStart = p;
    p = skipDigits(p);
    int digits = p - mantStart;
    if (p < _s.size() && _s.at(p) == QLatin1Char('.')) {
      const int fracStart = p + 1;
      p = skipDigits(fracStart);
      digits += p - fracStart;
    }
    if (digits == 0) {
      return 0.0;  // nothing readable here
    }
    int end = p;
    if (p < _s.size() && isExponentMark(_s.at(p))) {
      int q = p + 1;
      if (q < _s.size() && (_s.at(q) == QLatin1Char('+') || _s.at(q) == QLatin1Char('-'))) {
        ++q;
      }
      const int expEnd = skipDigits(q);
      if (expEnd > q) {
        end = expEnd;  // a complete exponent belongs to the number
      }
    }
    bool ok = false;
    QString text = _s.mid(_pos, end - _pos);
    text.replace(QLatin1Char('D'), QLatin1Char('E')).replace(QLatin1Char('d'), QLatin1Char('e'));
    const double value = text.toDouble(&ok);
    _pos = end;
    return ok ? value : 0.0;
  }

 private:
  // "D" exponents come from files written by Fortran programs
  static bool isExponentMark(QChar c) {
    return c == QLatin1Char('e') || c == QLatin1Char('E') || c == QLatin1Char('d') ||
           c == QLatin1Char('D');
  }
  void skipSpace() {
    while (_pos < _s.size() && _s.at(_pos).isSpace()) {
      ++_pos;
    }
  }
  int skipDigits(int p) const {
    while (p < _s.size() && _s.at(p).isDigit() && _s.at(p).unicode() < 128) {
      ++p;
    }
    return p;
  }

  const QString& _s;
  int _pos;
};

// Truncation toward zero; values beyond the int range (only in malformed records)
// give 0 instead of an undefined conversion.
int truncToInt(double x) {
  if (!(std::fabs(x) < static_cast<double>(std::numeric_limits<int>::max()))) {
    return 0;
  }
  return static_cast<int>(x);
}

// Ok when every value of the state is finite and the position is not the Earth's
// centre; otherwise the status, with the state cleared.
t_evalStatus checkedState(t_ephState& st) {
  bool finite = std::isfinite(st.clk) && std::isfinite(st.relativity);
  for (int ii = 0; ii < 3; ++ii) {
    finite = finite && std::isfinite(st.xyz[ii]) && std::isfinite(st.vel[ii]);
  }
  t_evalStatus status = t_evalStatus::Ok;
  if (!finite) {
    status = t_evalStatus::NotFinite;
  } else if (st.xyz[0] == 0.0 && st.xyz[1] == 0.0 && st.xyz[2] == 0.0) {
    status = t_evalStatus::ZeroState;
  }
  if (status != t_evalStatus::Ok) {
    st = t_ephState();
  }
  return status;
}

// Constants of one system's Keplerian orbit model.
struct t_keplerModel {
  double gm;      // [m^3/s^2]
  double omegaE;  // [rad/s] Earth rotation rate
  double relF;    // [s/m^0.5] relativistic clock term F
  bool geo;       // BeiDou geostationary: tilted frame, then Earth rotation
};
constexpr t_keplerModel kGpsModel = {kGmGps, kOmegaEarthGps, kRelClockF, false};
constexpr t_keplerModel kGalModel = {kGmGal, kOmegaEarthGal, kRelClockFGal, false};
constexpr t_keplerModel kBdsModel = {kGmBds, kOmegaEarthBds, kRelClockFBds, false};
constexpr t_keplerModel kBdsGeoModel = {kGmBds, kOmegaEarthBds, kRelClockFBds, true};

// Eccentric anomaly [rad] of the mean anomaly M by fixed-point iteration, bounded for
// malformed records; false when it does not converge. `steps` receives the iterations.
bool eccentricAnomaly(double M, double e, double a0, double& E, int& steps) {
  E = M;
  for (int step = 1; step <= kMaxKeplerSteps; ++step) {
    const double eNew = M + e * std::sin(E);
    const double change = std::fabs(eNew - E) * a0;  // [m]
    E = eNew;
    steps = step;
    if (!(change > kKeplerToleranceM)) {
      return true;
    }
  }
  return false;
}

// Position [m] and velocity [m/s] of a Keplerian orbit: Earth-fixed, or for a
// geostationary orbit in the frame that the tilt and the Earth's rotation turn into it.
struct t_orbitPoint {
  double x, y, z;
  double vx, vy, vz;
};

// The orbit at tk [s] from Toe, with the eccentric anomaly E, the corrected mean motion n
// [rad/s] and the semi-major axis a0 [m].
t_orbitPoint orbitPoint(const KeplerElements& f, const t_keplerModel& m, double tk, double E,
                        double n, double a0) {
  const double e = f.Eccentricity;
  const double sqrtOnePlusEOverOneMinusE = std::sqrt((1.0 + e) / (1.0 - e));
  const double v = 2.0 * std::atan(sqrtOnePlusEOverOneMinusE * std::tan(E / 2.0));
  const double u0 = v + f.Omega;  // argument of latitude
  const double s2 = std::sin(2.0 * u0);
  const double c2 = std::cos(2.0 * u0);

  const double r = a0 * (1.0 - e * std::cos(E)) + f.Crc * c2 + f.Crs * s2;
  const double i = f.I0 + f.Idot * tk + f.Cic * c2 + f.Cis * s2;
  const double u = u0 + f.Cuc * c2 + f.Cus * s2;

  // position in the orbital plane
  const double xp = r * std::cos(u);
  const double yp = r * std::sin(u);

  // longitude of the ascending node: Earth-fixed, or in the frame of a geostationary
  // orbit, which turns with the Earth only after the tilt
  const double dotom = m.geo ? f.OmegaDot : f.OmegaDot - m.omegaE;
  const double OM = f.Omega0 + dotom * tk - m.omegaE * f.Toe;

  const double sinom = std::sin(OM);
  const double cosom = std::cos(OM);
  const double sini = std::sin(i);
  const double cosi = std::cos(i);
  t_orbitPoint p;
  p.x = xp * cosom - yp * cosi * sinom;
  p.y = xp * sinom + yp * cosi * cosom;
  p.z = yp * sini;

  // velocity
  const double tanv2 = std::tan(v / 2.0);
  const double cosE2 = std::cos(E / 2.0);
  const double dEdM = 1.0 / (1.0 - e * std::cos(E));
  const double dotv =
      sqrtOnePlusEOverOneMinusE / (cosE2 * cosE2) / (1.0 + tanv2 * tanv2) * dEdM * n;
  const double dotu = dotv + 2.0 * dotv * (f.Cus * c2 - f.Cuc * s2);
  const double doti = f.Idot + 2.0 * dotv * (f.Cis * c2 - f.Cic * s2);
  const double dotr = a0 * e * std::sin(E) * dEdM * n + 2.0 * dotv * (f.Crs * c2 - f.Crc * s2);
  const double dotx = dotr * std::cos(u) - r * dotu * std::sin(u);
  const double doty = dotr * std::sin(u) + r * dotu * std::cos(u);

  p.vx = dotx * cosom - doty * cosi * sinom - (xp * sinom + yp * cosi * cosom) * dotom +
         yp * sini * sinom * doti;
  p.vy = dotx * sinom + doty * cosi * cosom + (xp * cosom - yp * cosi * sinom) * dotom -
         yp * sini * cosom * doti;
  p.vz = doty * sini + yp * cosi * doti;
  return p;
}

// A geostationary orbit's point made Earth-fixed: the tilt about X, then the Earth's
// rotation since Toe (tk [s]) about Z.
void geoEarthFixed(const t_orbitPoint& p, double omegaE, double tk, t_ephState& out) {
  const double cosTilt = std::cos(kBdsGeoTiltRad);
  const double sinTilt = std::sin(kBdsGeoTiltRad);
  const double yt = cosTilt * p.y + sinTilt * p.z;
  const double zt = -sinTilt * p.y + cosTilt * p.z;
  const double vyt = cosTilt * p.vy + sinTilt * p.vz;
  const double vzt = -sinTilt * p.vy + cosTilt * p.vz;
  const double rot = omegaE * tk;
  const double cosRot = std::cos(rot);
  const double sinRot = std::sin(rot);
  out.xyz[0] = cosRot * p.x + sinRot * yt;
  out.xyz[1] = -sinRot * p.x + cosRot * yt;
  out.xyz[2] = zt;
  // the rotating frame adds omegaE times the rotated position, turned by 90 deg
  out.vel[0] = cosRot * p.vx + sinRot * vyt + omegaE * (-sinRot * p.x + cosRot * yt);
  out.vel[1] = -sinRot * p.vx + cosRot * vyt - omegaE * (cosRot * p.x + sinRot * yt);
  out.vel[2] = vzt;
}

// Orbit and clock of Keplerian elements with harmonic corrections: tk [s] from Toe, tc [s]
// from Toc; Toe is taken as seconds of the system's week (it places the node). `steps`
// receives the Kepler iterations taken.
t_evalStatus evaluateKepler(const KeplerElements& f, const t_keplerModel& m, double tk, double tc,
                            t_ephState& out, int& steps) {
  out = t_ephState();
  steps = 0;

  const double a0 = f.SqrtA * f.SqrtA;  // [m] semi-major axis
  if (a0 == 0.0) {
    return t_evalStatus::ZeroState;
  }
  const double e = f.Eccentricity;
  if (std::isnan(e)) {
    return t_evalStatus::NotFinite;
  }
  if (!(std::fabs(e) < 1.0)) {
    return t_evalStatus::NotConverged;  // no ellipse: Kepler's equation has no solution
  }

  // mean motion corrected by Delta n
  const double n0 = std::sqrt(m.gm / (a0 * a0 * a0));
  const double n = n0 + f.DeltaN;

  const double M = f.M0 + n * tk;
  if (!std::isfinite(M)) {
    return t_evalStatus::NotFinite;
  }
  double E = M;
  if (!eccentricAnomaly(M, e, a0, E, steps)) {
    return t_evalStatus::NotConverged;
  }

  // clock, with the relativistic term; group delays are not applied
  out.relativity = m.relF * e * std::sqrt(a0) * std::sin(E);
  out.clk = f.Af0 + f.Af1 * tc + f.Af2 * tc * tc + out.relativity;

  const t_orbitPoint p = orbitPoint(f, m, tk, E, n, a0);
  if (m.geo) {
    geoEarthFixed(p, m.omegaE, tk, out);
  } else {
    out.xyz[0] = p.x;
    out.xyz[1] = p.y;
    out.xyz[2] = p.z;
    out.vel[0] = p.vx;
    out.vel[1] = p.vy;
    out.vel[2] = p.vz;
  }
  return checkedState(out);
}

// Every value of a Fields struct, which holds doubles only.
template <class F>
bool allFinite(const F& f) {
  static_assert(sizeof(F) % sizeof(double) == 0, "Fields hold doubles only");
  double values[sizeof(F) / sizeof(double)];
  std::memcpy(values, &f, sizeof(F));
  for (double v : values) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return true;
}

// Reason against the orbit shape of Keplerian elements; empty when plausible.
template <class F>
QString keplerImplausibility(const F& f) {
  if (!allFinite(f)) {
    return QStringLiteral("field not finite");
  }
  if (!(f.Eccentricity >= 0.0 && f.Eccentricity < 1.0)) {
    return QStringLiteral("eccentricity %1 not in [0, 1)").arg(f.Eccentricity);
  }
  if (!(f.SqrtA >= kMinSqrtA && f.SqrtA <= kMaxSqrtA)) {
    return QStringLiteral("sqrt(A) %1 m^0.5 not in [%2, %3]")
        .arg(f.SqrtA)
        .arg(kMinSqrtA)
        .arg(kMaxSqrtA);
  }
  if (!(f.Toe >= 0.0 && f.Toe < kSecPerWeekEph)) {
    return QStringLiteral("TOE %1 s not within the week").arg(f.Toe);
  }
  return QString();
}

// Up to four values of a record line, in the order they stand: the field each one goes to,
// nullptr for a value that is skipped (or that the line does not have).
template <class F>
using t_lineLayout = std::array<double F::*, 4>;

template <class F>
void readLine(F& f, t_lineScanner& in, const t_lineLayout<F>& layout) {
  for (double F::*field : layout) {
    const double value = in.readDouble();
    if (field) {
      f.*field = value;
    }
  }
}

// Lines 2, 3 … (iLine 1 …) of a record, one layout per line; missing lines leave their
// fields unchanged.
template <class F, std::size_t N>
void readLines(F& f, const QStringList& lines, const t_lineLayout<F> (&layouts)[N]) {
  for (int iLine = 1; iLine < lines.size() && iLine <= int(N); ++iLine) {
    t_lineScanner in(lines[iLine]);
    readLine(f, in, layouts[iLine - 1]);
  }
}

// The clock polynomial after the date on line 1 of an 8-line Keplerian record.
template <class F>
constexpr t_lineLayout<F> kClockLayout = {&F::Af0, &F::Af1, &F::Af2};

// Lines 2..8 of an 8-line Keplerian record: lines 2..5 are laid out alike in GPS, Galileo
// and BeiDou records, the first value of line 2 (IODE, IODnav, AODE) going to `issue`;
// lines 6..8 are the system's own.
template <class F>
void readKeplerLines(F& f, const QStringList& lines, double F::*issue, const t_lineLayout<F>& line6,
                     const t_lineLayout<F>& line7, const t_lineLayout<F>& line8) {
  const t_lineLayout<F> layouts[] = {{issue, &F::Crs, &F::DeltaN, &F::M0},
                                     {&F::Cuc, &F::Eccentricity, &F::Cus, &F::SqrtA},
                                     {&F::Toe, &F::Cic, &F::Omega0, &F::Cis},
                                     {&F::I0, &F::Crc, &F::Omega, &F::OmegaDot},
                                     line6,
                                     line7,
                                     line8};
  static_assert(sizeof(layouts) / sizeof(layouts[0]) + 1 == kGpsRecordLines,
                "one layout per line after the first");
  readLines(f, lines, layouts);
}

}  // namespace

// ---------------------------------------------------------------------------------
// t_eph
// ---------------------------------------------------------------------------------

t_eph::~t_eph() = default;

void t_eph::position(const t_gpsTime& t, ColumnVector& xc, ColumnVector& vv) const {
  if (xc.Nrows() < 4) {
    xc.ReSize(4);
  }
  if (vv.Nrows() < 3) {
    vv.ReSize(3);
  }
  xc = 0.0;
  vv = 0.0;
  t_ephState st;
  if (evaluate(t, st) != t_evalStatus::Ok) {
    return;
  }
  for (int ii = 0; ii < 3; ++ii) {
    xc(ii + 1) = st.xyz[ii];
    vv(ii + 1) = st.vel[ii];
  }
  xc(4) = st.clk;
}

t_evalStatus t_eph::evaluateIn(t_orbitModel /*model*/, const t_gpsTime& t, t_ephState& out) const {
  return evaluate(t, out);
}

double recordValiditySeconds(char system) {
  for (const t_recordValidity& row : kRecordValidity) {
    if (row.system == system) {
      return row.seconds;
    }
  }
  return 0.0;
}

bool t_eph::isValidAt(const t_gpsTime& t) const {
  const double dt = (t.sow - _epoch.sow) + (t.week - _epoch.week) * kSecPerWeekEph;
  return std::fabs(dt) <= recordValiditySeconds(system());
}

char t_eph::system() const {
  if (_prn.isEmpty() || _prn.at(0).unicode() >= 128) {
    return '\0';
  }
  return _prn.at(0).toLatin1();
}

int t_eph::satNumber() const {
  bool ok = false;
  const int number = _prn.mid(1).toInt(&ok);
  return ok ? number : 0;
}

bool t_eph::isNewerThan(const t_eph* eph) const {
  return _epoch.week > eph->_epoch.week ||
         (_epoch.week == eph->_epoch.week && _epoch.sow > eph->_epoch.sow);
}

void t_eph::shiftEpoch(double seconds) {
  _epoch.sow += seconds;
  while (_epoch.sow >= kSecPerWeekEph) {
    _epoch.sow -= kSecPerWeekEph;
    ++_epoch.week;
  }
  while (_epoch.sow < 0.0) {
    _epoch.sow += kSecPerWeekEph;
    --_epoch.week;
  }
}

QString t_eph::identifierImplausibility(char expectedSystem, int maxSat) const {
  const bool form = _prn.size() == 3 && _prn.at(1).isDigit() && _prn.at(2).isDigit();
  if (!form || system() != expectedSystem) {
    return QStringLiteral("identifier \"%1\" is not %2nn")
        .arg(_prn)
        .arg(QLatin1Char(expectedSystem));
  }
  const int number = satNumber();
  if (number < 1 || number > maxSat) {
    return QStringLiteral("satellite number %1 not in 1..%2").arg(number).arg(maxSat);
  }
  if (_epoch.week <= 0) {
    return QStringLiteral("date unreadable");
  }
  return QString();
}

int t_eph::readFirstLine(const QString& line) {
  t_lineScanner in(line);
  _prn = in.readWord();
  double year = in.readDouble();
  const double month = in.readDouble();
  const double day = in.readDouble();
  const double hour = in.readDouble();
  const double minute = in.readDouble();
  const double second = in.readDouble();
  if (year < 100.0) {
    year += kTwoDigitYearBase;
  }
  // Fractional seconds are dropped; the epoch is taken as GPS time, also for GLONASS.
  const QDateTime epoch(QDate(truncToInt(year), truncToInt(month), truncToInt(day)),
                        QTime(truncToInt(hour), truncToInt(minute), truncToInt(second), 0),
                        Qt::UTC);
  _epoch = gpsTimeFromDateTime(epoch);
  return in.pos();
}

// ---------------------------------------------------------------------------------
// t_ephGPS
// ---------------------------------------------------------------------------------

t_ephGPS::~t_ephGPS() = default;

void t_ephGPS::read(const QStringList& lines) {
  if (!lines.isEmpty()) {
    t_lineScanner in(lines[0], readFirstLine(lines[0]));
    _f.Toc = _epoch.sow;
    readLine(_f, in, kClockLayout<Fields>);
  }
  using F = Fields;
  readKeplerLines(_f, lines, &F::IODE, {&F::Idot, &F::codes_on_L2, &F::GPS_week, &F::L2_P_flag},
                  {&F::SV_accuracy, &F::health, &F::TGD, &F::IODC}, {&F::TOT, &F::fit_interval});
}

int t_ephGPS::IOD() const { return truncToInt(_f.IODE); }

int t_ephGPS::ssrIOD(int /*leapSeconds*/) const { return truncToInt(_f.IODE); }

QString t_ephGPS::implausibility() const {
  const QString id = identifierImplausibility('G', kMaxGpsSat);
  return id.isEmpty() ? keplerImplausibility(_f) : id;
}

int uraIndexOfAccuracy(double accuracyM) {
  // [m] nominal accuracy of URA indices 0..14
  static constexpr double kUraLimitsM[] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                                           96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
  constexpr int kUraUnknown = 15;
  if (!(accuracyM >= 0.0)) {
    return kUraUnknown;
  }
  for (int ii = 0; ii < kUraUnknown; ++ii) {
    if (accuracyM <= kUraLimitsM[ii]) {
      return ii;
    }
  }
  return kUraUnknown;
}

int t_ephGPS::uraIndex() const { return uraIndexOfAccuracy(_f.SV_accuracy); }

t_evalStatus t_ephGPS::evaluate(const t_gpsTime& t, t_ephState& out) const {
  // TOE and TOC are seconds of the reference week
  const double weeks = (t.week - _epoch.week) * kSecPerWeekEph;
  const double tk = t.sow - _f.Toe + weeks;
  const double tc = t.sow - _f.Toc + weeks;
  return evaluateKepler(_f, kGpsModel, tk, tc, out, _keplerSteps);
}

// ---------------------------------------------------------------------------------
// t_ephGlo
// ---------------------------------------------------------------------------------

t_ephGlo::t_ephGlo() = default;

t_ephGlo::~t_ephGlo() = default;

void t_ephGlo::read(const QStringList& lines) {
  if (!lines.isEmpty()) {
    t_lineScanner in(lines[0], readFirstLine(lines[0]));
    _f.tau = -in.readDouble();  // the file carries -tau
    _f.gamma = in.readDouble();
    _f.frame_time = in.readDouble();
  }
  using F = Fields;
  static constexpr t_lineLayout<F> kLayouts[] = {
      {&F::x_pos, &F::x_velocity, &F::x_acceleration, &F::health},
      {&F::y_pos, &F::y_velocity, &F::y_acceleration, &F::frequency_number},
      {&F::z_pos, &F::z_velocity, &F::z_acceleration, &F::E}};
  static_assert(sizeof(kLayouts) / sizeof(kLayouts[0]) + 1 == kGloRecordLines,
                "one layout per line after the first");
  readLines(_f, lines, kLayouts);
  const double channel = _f.frequency_number;
  if (channel >= kGloChannelByteLow && channel <= kGloChannelByteHigh &&
      channel == std::floor(channel)) {
    _f.frequency_number = channel - kGloChannelByteWrap;
  }

  resetIntegration();
}

void t_ephGlo::read(const QStringList& lines, t_gloTimeScale scale, int leapSecondsOverride) {
  read(lines);
  if (scale != t_gloTimeScale::Utc || lines.isEmpty()) {
    return;
  }
  int leap = leapSecondsOverride;
  if (leap < 0) {
    // the date as read is a UTC clock reading
    leap = gpsUtcLeapSecondsOnUtcDate(dateTimeFromGpsTime(_epoch).date());
  }
  shiftEpoch(leap);
  resetIntegration();
}

QString t_ephGlo::implausibility() const {
  const QString id = identifierImplausibility('R', kMaxGloSat);
  if (!id.isEmpty()) {
    return id;
  }
  if (!allFinite(_f)) {
    return QStringLiteral("field not finite");
  }
  const double channel = _f.frequency_number;
  if (!(channel >= kMinGloChannel && channel <= kMaxGloChannel) || channel != std::floor(channel)) {
    return QStringLiteral("frequency number %1 not in %2..%3")
        .arg(channel)
        .arg(kMinGloChannel)
        .arg(kMaxGloChannel);
  }
  const double radius =
      std::sqrt(_f.x_pos * _f.x_pos + _f.y_pos * _f.y_pos + _f.z_pos * _f.z_pos);  // [km]
  if (!(radius >= kMinGloRadiusKm && radius <= kMaxGloRadiusKm)) {
    return QStringLiteral("orbit radius %1 km not in [%2, %3]")
        .arg(radius, 0, 'f', 0)
        .arg(kMinGloRadiusKm)
        .arg(kMaxGloRadiusKm);
  }
  return QString();
}

void t_ephGlo::resetIntegration() const {
  resetCache(_legacy);
  resetCache(_icd);
}

void t_ephGlo::resetCache(t_cache& c) const {
  // the integration starts at the reference epoch from the broadcast state
  c.tt = _epoch.sow;
  c.xv[0] = _f.x_pos * kKmToM;
  c.xv[1] = _f.y_pos * kKmToM;
  c.xv[2] = _f.z_pos * kKmToM;
  c.xv[3] = _f.x_velocity * kKmToM;
  c.xv[4] = _f.y_velocity * kKmToM;
  c.xv[5] = _f.z_velocity * kKmToM;
}

ColumnVector t_ephGlo::integrationState(t_orbitModel model) const {
  ColumnVector xv(6);
  for (int ii = 0; ii < 6; ++ii) {
    xv(ii + 1) = cache(model).xv[ii];
  }
  return xv;
}

int t_ephGlo::IOD() const { return truncToInt(std::fmod(_epoch.sow, double(kSecPerDay))) & 0x1F; }

namespace {
// The derivative of glo_deriv on plain arrays, with the same operations in the same
// order, so that the integration gives the same bits without a temporary per stage. The
// ICD model (kAcc) adds the record's constant luni-solar accelerations `acc` [m/s^2].
template <bool kAcc>
void gloDeriv(const double xv[6], const double* acc, double va[6]) {
  const double x = xv[0];
  const double y = xv[1];
  const double z = xv[2];
  const double rho = std::sqrt(x * x + y * y + z * z);  // [m]
  const double rho2 = rho * rho;
  const double g = -kGmGlo / (rho2 * rho);
  const double k = -kGloJ2Term / (rho2 * rho2 * rho);
  const double q = -5.0 * z * z / rho2;
  const double f = (1.0 + q) * k + g + kGloOmegaSq;
  va[0] = xv[3];
  va[1] = xv[4];
  va[2] = xv[5];
  va[3] = f * x + kGloTwoOmega * xv[4];
  va[4] = f * y - kGloTwoOmega * xv[3];
  va[5] = ((3.0 + q) * k + g) * z;
  if constexpr (kAcc) {
    va[3] += acc[0];
    va[4] += acc[1];
    va[5] += acc[2];
  }
}

// One step of rungeKutta4 with gloDeriv, in place. The weights are multiplications by
// 1/2, 1/6 and 1/3 because that is how the matrix library divides a vector by a number;
// written as divisions the last bit of the state would differ now and then.
template <bool kAcc>
void gloRungeKutta4(double y[6], const double* acc, double dx) {
  constexpr double kHalf = 1.0 / 2.0;
  constexpr double kSixth = 1.0 / 6.0;
  constexpr double kThird = 1.0 / 3.0;
  double k1[6];
  double k2[6];
  double k3[6];
  double k4[6];
  double stage[6];
  double der[6];
  gloDeriv<kAcc>(y, acc, der);
  for (int ii = 0; ii < 6; ++ii) {
    k1[ii] = der[ii] * dx;
    stage[ii] = y[ii] + k1[ii] * kHalf;
  }
  gloDeriv<kAcc>(stage, acc, der);
  for (int ii = 0; ii < 6; ++ii) {
    k2[ii] = der[ii] * dx;
    stage[ii] = y[ii] + k2[ii] * kHalf;
  }
  gloDeriv<kAcc>(stage, acc, der);
  for (int ii = 0; ii < 6; ++ii) {
    k3[ii] = der[ii] * dx;
    stage[ii] = y[ii] + k3[ii];
  }
  gloDeriv<kAcc>(stage, acc, der);
  for (int ii = 0; ii < 6; ++ii) {
    k4[ii] = der[ii] * dx;
  }
  for (int ii = 0; ii < 6; ++ii) {
    y[ii] = y[ii] + k1[ii] * kSixth + k2[ii] * kThird + k3[ii] * kThird + k4[ii] * kSixth;
  }
}
}  // namespace

ColumnVector t_ephGlo::glo_deriv(double /*t*/, const ColumnVector& xv) {
  const double x = xv(1);
  const double y = xv(2);
  const double z = xv(3);
  const double rho = std::sqrt(x * x + y * y + z * z);  // [m]
  const double rho2 = rho * rho;
  const double g = -kGmGlo / (rho2 * rho);
  const double k = -kGloJ2Term / (rho2 * rho2 * rho);
  const double q = -5.0 * z * z / rho2;
  const double f = (1.0 + q) * k + g + kGloOmegaSq;

  ColumnVector va(6);
  va(1) = xv(4);
  va(2) = xv(5);
  va(3) = xv(6);
  va(4) = f * x + kGloTwoOmega * xv(5);
  va(5) = f * y - kGloTwoOmega * xv(4);
  va(6) = ((3.0 + q) * k + g) * z;
  return va;
}

t_evalStatus t_ephGlo::evaluate(const t_gpsTime& t, t_ephState& out) const {
  return integrate(_legacy, nullptr, t, out);
}

t_evalStatus t_ephGlo::evaluateIn(t_orbitModel model, const t_gpsTime& t, t_ephState& out) const {
  if (model == t_orbitModel::Legacy) {
    return integrate(_legacy, nullptr, t, out);
  }
  const double acc[3] = {_f.x_acceleration * kKmToM, _f.y_acceleration * kKmToM,
                         _f.z_acceleration * kKmToM};
  return integrate(_icd, acc, t, out);
}

t_evalStatus t_ephGlo::integrate(t_cache& cache, const double* acc, const t_gpsTime& t,
                                 t_ephState& out) const {
  out = t_ephState();

  // [s] from the reference epoch
  double dtRef = t.sow - _epoch.sow;
  if (t.week != _epoch.week) {
    dtRef += (t.week - _epoch.week) * kSecPerWeekEph;
  }
  if (std::isnan(dtRef)) {
    _steps = 0;
    return t_evalStatus::NotFinite;
  }
  if (!(std::fabs(dtRef) <= kGloMaxIntegrationS)) {
    _steps = 0;
    return t_evalStatus::BeyondBound;
  }
  for (double v : cache.xv) {
    if (!std::isfinite(v)) {
      _steps = 0;
      return t_evalStatus::NotFinite;
    }
  }
  if (cache.xv[0] == 0.0 && cache.xv[1] == 0.0 && cache.xv[2] == 0.0) {
    _steps = 0;
    return t_evalStatus::ZeroState;  // the force model is singular at the centre
  }

  // integrate from wherever the cache stands; it lies within the bound, so one call
  // integrates at most twice the bound
  const double dtPos = (t.sow - cache.tt) + (t.week - _epoch.week) * kSecPerWeekEph;
  const int nSteps = truncToInt(std::fabs(dtPos) / kGloMaxStepS) + 1;
  const double step = dtPos / nSteps;  // [s], negative backward

  for (int ii = 1; ii <= nSteps; ++ii) {
    if (acc) {
      gloRungeKutta4<true>(cache.xv, acc, step);
    } else {
      gloRungeKutta4<false>(cache.xv, nullptr, step);
    }
    cache.tt += step;
  }
  _steps = nSteps;

  for (int ii = 0; ii < 3; ++ii) {
    out.xyz[ii] = cache.xv[ii];
    out.vel[ii] = cache.xv[ii + 3];
  }
  // clock, measured from the reference epoch
  out.clk = dtRef * _f.gamma - _f.tau;
  out.relativity = 0.0;

  const t_evalStatus status = checkedState(out);
  if (status != t_evalStatus::Ok) {
    resetCache(cache);  // a diverged cache would spoil every later call
  }
  return status;
}

int t_ephGlo::ssrIOD(int leapSeconds) const {
  // GLONASS time is UTC + 3 h; tb counts quarter hours of its day
  const double moscowSecOfDay =
      std::fmod(std::fmod(_epoch.sow - leapSeconds + kMoscowMinusUtcS, double(kSecPerDay)) +
                    double(kSecPerDay),
                double(kSecPerDay));
  return truncToInt(moscowSecOfDay / kGloTbUnitS);
}

// ---------------------------------------------------------------------------------
// t_ephGal
// ---------------------------------------------------------------------------------

t_ephGal::~t_ephGal() = default;

void t_ephGal::read(const QStringList& lines) {
  if (!lines.isEmpty()) {
    t_lineScanner in(lines[0], readFirstLine(lines[0]));  // GST: read as GPS time
    _f.Toc = _epoch.sow;
    readLine(_f, in, kClockLayout<Fields>);
  }
  using F = Fields;
  readKeplerLines(_f, lines, &F::IODnav, {&F::Idot, &F::data_sources, &F::GAL_week},
                  {&F::SISA, &F::health, &F::BGD_E5a_E1, &F::BGD_E5b_E1}, {&F::TOT});
}

t_evalStatus t_ephGal::evaluate(const t_gpsTime& t, t_ephState& out) const {
  // GST seconds of week are GPS seconds of week
  const double weeks = (t.week - _epoch.week) * kSecPerWeekEph;
  int steps = 0;
  return evaluateKepler(_f, kGalModel, t.sow - _f.Toe + weeks, t.sow - _f.Toc + weeks, out, steps);
}

int t_ephGal::IOD() const { return truncToInt(_f.IODnav); }

int t_ephGal::ssrIOD(int /*leapSeconds*/) const { return truncToInt(_f.IODnav); }

QString t_ephGal::implausibility() const {
  const QString id = identifierImplausibility('E', kMaxGalSat);
  return id.isEmpty() ? keplerImplausibility(_f) : id;
}

bool t_ephGal::isINav() const {
  return (truncToInt(_f.data_sources) & (kGalSourceINavE1B | kGalSourceINavE5b)) != 0;
}

bool t_ephGal::isFNav() const { return (truncToInt(_f.data_sources) & kGalSourceFNavE5a) != 0; }

// ---------------------------------------------------------------------------------
// t_ephBDS
// ---------------------------------------------------------------------------------

t_ephBDS::~t_ephBDS() = default;

void t_ephBDS::read(const QStringList& lines) {
  if (!lines.isEmpty()) {
    // the date is BDT: its week and seconds first, then the epoch in GPS time
    t_lineScanner in(lines[0], readFirstLine(lines[0]));
    _bdtWeek = _epoch.week - kBdtWeekZeroInGps;
    _f.Toc = _epoch.sow;
    shiftEpoch(kGpsMinusBdtS);
    readLine(_f, in, kClockLayout<Fields>);
  }
  using F = Fields;
  readKeplerLines(_f, lines, &F::AODE, {&F::Idot, nullptr /* spare */, &F::BDT_week},
                  {&F::URA, &F::health, &F::TGD1, &F::TGD2}, {&F::TOT, &F::AODC});
}

t_evalStatus t_ephBDS::evaluate(const t_gpsTime& t, t_ephState& out) const {
  // [s] the epoch in BDT seconds of the reference BDT week
  const double tBdt =
      (t.week - kBdtWeekZeroInGps - _bdtWeek) * kSecPerWeekEph + t.sow - kGpsMinusBdtS;
  int steps = 0;
  return evaluateKepler(_f, isGeo() ? kBdsGeoModel : kBdsModel, tBdt - _f.Toe, tBdt - _f.Toc, out,
                        steps);
}

int t_ephBDS::IOD() const { return truncToInt(_f.AODE); }

// The BDS IOD the decoders of the current BeiDou SSR layout match records by; the AODE
// (IOD() above) is the record's own and stays for the legacy lines.
int t_ephBDS::ssrIOD(int /*leapSeconds*/) const {
  constexpr double kIodStepS = 720.0;  // [s]
  constexpr int kIodCount = 240;
  const int steps = truncToInt(std::floor(_f.Toe / kIodStepS));
  return ((steps % kIodCount) + kIodCount) % kIodCount;
}

int t_ephBDS::ssrToeModulo() const {
  constexpr double kToeModuloS = 8192.0;  // [s]
  constexpr double kToeModuloStepS = 8.0;
  double t = std::fmod(_f.Toe, kToeModuloS);
  if (t < 0) {
    t += kToeModuloS;
  }
  return truncToInt(std::floor(t / kToeModuloStepS));
}

QString t_ephBDS::implausibility() const {
  const QString id = identifierImplausibility('C', kMaxBdsSat);
  return id.isEmpty() ? keplerImplausibility(_f) : id;
}

bool t_ephBDS::isGeo() const {
  constexpr int kLastLowGeo = 5;     // C01-C05
  constexpr int kFirstHighGeo = 59;  // C59-C63
  const int number = satNumber();
  return system() == 'C' && ((number >= 1 && number <= kLastLowGeo) ||
                             (number >= kFirstHighGeo && number <= kMaxBdsSat));
}

// ---------------------------------------------------------------------------------
// Records by system
// ---------------------------------------------------------------------------------

std::unique_ptr<t_eph> newEphFromLines(const QStringList& lines, t_gloTimeScale gloScale,
                                       int leapSecondsOverride) {
  if (lines.isEmpty()) {
    return nullptr;
  }
  const QString id = t_lineScanner(lines.first()).readWord();
  const QChar system = id.isEmpty() ? QChar() : id.at(0);
  std::unique_ptr<t_eph> eph;
  if (system == QLatin1Char('G')) {
    eph = std::make_unique<t_ephGPS>();
  } else if (system == QLatin1Char('R')) {
    auto glo = std::make_unique<t_ephGlo>();
    glo->read(lines, gloScale, leapSecondsOverride);
    return glo;
  } else if (system == QLatin1Char('E')) {
    eph = std::make_unique<t_ephGal>();
  } else if (system == QLatin1Char('C')) {
    eph = std::make_unique<t_ephBDS>();
  } else {
    return nullptr;
  }
  eph->read(lines);
  return eph;
}

ColumnVector rungeKutta4(double xi, const ColumnVector& yi, double dx,
                         ColumnVector (*der)(double x, const ColumnVector& y)) {
  const ColumnVector k1 = der(xi, yi) * dx;
  const ColumnVector k2 = der(xi + dx / 2.0, yi + k1 / 2.0) * dx;
  const ColumnVector k3 = der(xi + dx / 2.0, yi + k2 / 2.0) * dx;
  const ColumnVector k4 = der(xi + dx, yi + k3) * dx;
  return yi + k1 / 6.0 + k2 / 3.0 + k3 / 3.0 + k4 / 6.0;
}

t_gloTimeScaleGuess gloTimeScaleOfRecord(const QString& firstLine, int leapSecondsOverride) {
  constexpr int kQuarterHourS = 900;  // [s] spacing of the GLONASS reference epochs in UTC
  t_gloTimeScaleGuess guess;
  // "R05 2024 03 01 00 15 18": identifier, year, month, day, hour, minute, second
  const QStringList fields = firstLine.left(23).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (fields.size() < 7) {
    return guess;
  }
  int numbers[6];
  for (int ii = 0; ii < 6; ++ii) {
    bool ok = false;
    numbers[ii] = fields.at(ii + 1).toInt(&ok);
    if (!ok) {
      return guess;
    }
  }
  const QDate date(numbers[0], numbers[1], numbers[2]);
  if (!date.isValid() || numbers[4] < 0 || numbers[4] > 59 || numbers[5] < 0 || numbers[5] > 60) {
    return guess;
  }
  guess.leapSeconds =
      leapSecondsOverride >= 0 ? leapSecondsOverride : gpsUtcLeapSecondsOnUtcDate(date);
  guess.secondsPastQuarterHour = (numbers[4] * 60 + numbers[5]) % kQuarterHourS;
  if (guess.secondsPastQuarterHour == 0) {
    guess.known = true;
    guess.scale = t_gloTimeScale::Utc;
  } else if (guess.secondsPastQuarterHour == guess.leapSeconds % kQuarterHourS) {
    guess.known = true;
    guess.scale = t_gloTimeScale::Gps;
  }
  return guess;
}
