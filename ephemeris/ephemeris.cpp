#include "ephemeris.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cmath>
#include <limits>

#include "vrotime.h"

using NEWMAT::ColumnVector;

namespace {

constexpr int kGpsRecordLines = 8;
constexpr int kGloRecordLines = 4;
constexpr double kKmToM = 1000.0;          // [m/km]
constexpr double kSecPerDayEph = 86400.0;  // [s]
constexpr double kTwoDigitYearBase = 2000.0;

// Scanner over one text line with the conventions of a text stream: white space is
// skipped before every item; a number is the longest prefix of the form
// [sign] digits [. digits] [(e|E) [sign] digits] with at least one mantissa digit.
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
    if (p < _s.size() && (_s.at(p) == QLatin1Char('e') || _s.at(p) == QLatin1Char('E'))) {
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
    const double value = _s.mid(_pos, end - _pos).toDouble(&ok);
    _pos = end;
    return ok ? value : 0.0;
  }

 private:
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

}  // namespace

// ---------------------------------------------------------------------------------
// t_eph
// ---------------------------------------------------------------------------------

t_eph::~t_eph() = default;

bool t_eph::isNewerThan(const t_eph* eph) const {
  return _GPSweek > eph->_GPSweek || (_GPSweek == eph->_GPSweek && _GPSweeks > eph->_GPSweeks);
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
  GPSweekFromDateAndTime(epoch, _GPSweek, _GPSweeks);
  return in.pos();
}

// ---------------------------------------------------------------------------------
// t_ephGPS
// ---------------------------------------------------------------------------------

t_ephGPS::~t_ephGPS() = default;

void t_ephGPS::read(const QStringList& lines) {
  for (int iLine = 0; iLine < lines.size() && iLine < kGpsRecordLines; ++iLine) {
    const QString& line = lines[iLine];
    switch (iLine) {
      case 0: {
        t_lineScanner in(line, readFirstLine(line));
        _f.TOC = _GPSweeks;
        _f.clock_bias = in.readDouble();
        _f.clock_drift = in.readDouble();
        _f.clock_driftrate = in.readDouble();
        break;
      }
      case 1: {
        t_lineScanner in(line);
        _f.IODE = in.readDouble();
        _f.Crs = in.readDouble();
        _f.Delta_n = in.readDouble();
        _f.M0 = in.readDouble();
        break;
      }
      case 2: {
        t_lineScanner in(line);
        _f.Cuc = in.readDouble();
        _f.e = in.readDouble();
        _f.Cus = in.readDouble();
        _f.sqrt_A = in.readDouble();
        break;
      }
      case 3: {
        t_lineScanner in(line);
        _f.TOE = in.readDouble();
        _f.Cic = in.readDouble();
        _f.OMEGA0 = in.readDouble();
        _f.Cis = in.readDouble();
        break;
      }
      case 4: {
        t_lineScanner in(line);
        _f.i0 = in.readDouble();
        _f.Crc = in.readDouble();
        _f.omega = in.readDouble();
        _f.OMEGADOT = in.readDouble();
        break;
      }
      case 5: {
        t_lineScanner in(line);
        _f.IDOT = in.readDouble();  // codes on L2, week and L2 P flag are not kept
        break;
      }
      case 6: {
        t_lineScanner in(line);
        in.readDouble();  // accuracy, discarded
        in.readDouble();  // health, discarded
        _f.TGD = in.readDouble();
        _f.IODC = in.readDouble();
        break;
      }
      case 7: {
        t_lineScanner in(line);
        _f.TOT = in.readDouble();  // the fit interval is not kept
        break;
      }
      default:
        break;
    }
  }
}

int t_ephGPS::IOD() const { return truncToInt(_f.IODE); }

void t_ephGPS::position(int GPSweek, double GPSweeks, ColumnVector& xc, ColumnVector& vv) const {
  if (xc.Nrows() < 4) {
    xc.ReSize(4);
  }
  if (vv.Nrows() < 3) {
    vv.ReSize(3);
  }
  xc = 0.0;
  vv = 0.0;
  _keplerSteps = 0;

  const double a0 = _f.sqrt_A * _f.sqrt_A;  // [m] semi-major axis
  if (a0 == 0.0) {
    return;
  }
  const double e = _f.e;
  if (!(std::fabs(e) < 1.0)) {
    return;  // no elliptical orbit: nothing sensible to evaluate
  }

  // mean motion corrected by Delta n
  const double n0 = std::sqrt(kGmGps / (a0 * a0 * a0));
  const double n = n0 + _f.Delta_n;

  // time from the ephemeris reference epoch; TOE is seconds of the reference week
  double tk = GPSweeks - _f.TOE;
  if (GPSweek != _GPSweek) {
    tk += (GPSweek - _GPSweek) * kSecPerWeekEph;
  }

  const double M = _f.M0 + n * tk;

  // eccentric anomaly by fixed-point iteration, bounded for malformed records
  double E = M;
  bool converged = false;
  for (int step = 1; step <= kMaxKeplerSteps; ++step) {
    const double eNew = M + e * std::sin(E);
    const double change = std::fabs(eNew - E) * a0;  // [m]
    E = eNew;
    _keplerSteps = step;
    if (!(change > kKeplerToleranceM)) {
      converged = true;
      break;
    }
  }
  if (!converged) {
    return;
  }

  const double sqrtOnePlusEOverOneMinusE = std::sqrt((1.0 + e) / (1.0 - e));
  const double v = 2.0 * std::atan(sqrtOnePlusEOverOneMinusE * std::tan(E / 2.0));
  const double u0 = v + _f.omega;  // argument of latitude
  const double s2 = std::sin(2.0 * u0);
  const double c2 = std::cos(2.0 * u0);

  const double r = a0 * (1.0 - e * std::cos(E)) + _f.Crc * c2 + _f.Crs * s2;
  const double i = _f.i0 + _f.IDOT * tk + _f.Cic * c2 + _f.Cis * s2;
  const double u = u0 + _f.Cuc * c2 + _f.Cus * s2;

  // position in the orbital plane
  const double xp = r * std::cos(u);
  const double yp = r * std::sin(u);

  // longitude of the ascending node
  const double OM = _f.OMEGA0 + (_f.OMEGADOT - kOmegaEarthGps) * tk - kOmegaEarthGps * _f.TOE;

  const double sinom = std::sin(OM);
  const double cosom = std::cos(OM);
  const double sini = std::sin(i);
  const double cosi = std::cos(i);
  xc(1) = xp * cosom - yp * cosi * sinom;
  xc(2) = xp * sinom + yp * cosi * cosom;
  xc(3) = yp * sini;

  // clock, with the relativistic term; TGD is not applied
  double tc = GPSweeks - _f.TOC;
  if (GPSweek != _GPSweek) {
    tc += (GPSweek - _GPSweek) * kSecPerWeekEph;
  }
  xc(4) = _f.clock_bias + _f.clock_drift * tc + _f.clock_driftrate * tc * tc +
          kRelClockF * e * std::sqrt(a0) * std::sin(E);

  // velocity
  const double tanv2 = std::tan(v / 2.0);
  const double cosE2 = std::cos(E / 2.0);
  const double dEdM = 1.0 / (1.0 - e * std::cos(E));
  const double dotv =
      sqrtOnePlusEOverOneMinusE / (cosE2 * cosE2) / (1.0 + tanv2 * tanv2) * dEdM * n;
  const double dotu = dotv + 2.0 * dotv * (_f.Cus * c2 - _f.Cuc * s2);
  const double dotom = _f.OMEGADOT - kOmegaEarthGps;
  const double doti = _f.IDOT + 2.0 * dotv * (_f.Cis * c2 - _f.Cic * s2);
  const double dotr = a0 * e * std::sin(E) * dEdM * n + 2.0 * dotv * (_f.Crs * c2 - _f.Crc * s2);
  const double dotx = dotr * std::cos(u) - r * dotu * std::sin(u);
  const double doty = dotr * std::sin(u) + r * dotu * std::cos(u);

  vv(1) = dotx * cosom - doty * cosi * sinom - (xp * sinom + yp * cosi * cosom) * dotom +
          yp * sini * sinom * doti;
  vv(2) = dotx * sinom + doty * cosi * cosom + (xp * cosom - yp * cosi * sinom) * dotom -
          yp * sini * cosom * doti;
  vv(3) = doty * sini + yp * cosi * doti;
}

// ---------------------------------------------------------------------------------
// t_ephGlo
// ---------------------------------------------------------------------------------

t_ephGlo::t_ephGlo() : _xv(6) { _xv = 0.0; }

t_ephGlo::~t_ephGlo() = default;

void t_ephGlo::read(const QStringList& lines) {
  for (int iLine = 0; iLine < lines.size() && iLine < kGloRecordLines; ++iLine) {
    const QString& line = lines[iLine];
    switch (iLine) {
      case 0: {
        t_lineScanner in(line, readFirstLine(line));
        _f.tau = -in.readDouble();  // the file carries -tau
        _f.gamma = in.readDouble();
        break;  // the message frame time is not read
      }
      case 1: {
        t_lineScanner in(line);
        _f.x_pos = in.readDouble();
        _f.x_velocity = in.readDouble();
        _f.x_acceleration = in.readDouble();
        _f.health = in.readDouble();
        break;
      }
      case 2: {
        t_lineScanner in(line);
        _f.y_pos = in.readDouble();
        _f.y_velocity = in.readDouble();
        _f.y_acceleration = in.readDouble();
        _f.frequency_number = in.readDouble();
        break;
      }
      case 3: {
        t_lineScanner in(line);
        _f.z_pos = in.readDouble();
        _f.z_velocity = in.readDouble();
        _f.z_acceleration = in.readDouble();
        _f.E = in.readDouble();
        break;
      }
      default:
        break;
    }
  }

  // the integration starts at the reference epoch from the broadcast state
  _tt = _GPSweeks;
  _xv(1) = _f.x_pos * kKmToM;
  _xv(2) = _f.y_pos * kKmToM;
  _xv(3) = _f.z_pos * kKmToM;
  _xv(4) = _f.x_velocity * kKmToM;
  _xv(5) = _f.y_velocity * kKmToM;
  _xv(6) = _f.z_velocity * kKmToM;
}

int t_ephGlo::IOD() const { return truncToInt(std::fmod(_GPSweeks, kSecPerDayEph)) & 0x1F; }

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

void t_ephGlo::position(int GPSweek, double GPSweeks, ColumnVector& xc, ColumnVector& vv) const {
  // integrate from wherever the cache stands
  double dtPos = GPSweeks - _tt;
  if (GPSweek != _GPSweek) {
    dtPos += (GPSweek - _GPSweek) * kSecPerWeekEph;
  }

  if (!(std::fabs(dtPos) <= kGloMaxIntegrationS)) {
    for (int ii = 1; ii <= 4; ++ii) {
      xc(ii) = 0.0;
    }
    for (int ii = 1; ii <= 3; ++ii) {
      vv(ii) = 0.0;
    }
    _steps = 0;
    return;
  }

  const int nSteps = truncToInt(std::fabs(dtPos) / kGloMaxStepS) + 1;
  const double step = dtPos / nSteps;  // [s], negative backward

  for (int ii = 1; ii <= nSteps; ++ii) {
    _xv = rungeKutta4(_tt, _xv, step, glo_deriv);
    _tt += step;
  }
  _steps = nSteps;

  xc(1) = _xv(1);
  xc(2) = _xv(2);
  xc(3) = _xv(3);
  vv(1) = _xv(4);
  vv(2) = _xv(5);
  vv(3) = _xv(6);

  // clock, measured from the reference epoch
  double dtClk = GPSweeks - _GPSweeks;
  if (GPSweek != _GPSweek) {
    dtClk += (GPSweek - _GPSweek) * kSecPerWeekEph;
  }
  xc(4) = dtClk * _f.gamma - _f.tau;
}

ColumnVector rungeKutta4(double xi, const ColumnVector& yi, double dx,
                         ColumnVector (*der)(double x, const ColumnVector& y)) {
  const ColumnVector k1 = der(xi, yi) * dx;
  const ColumnVector k2 = der(xi + dx / 2.0, yi + k1 / 2.0) * dx;
  const ColumnVector k3 = der(xi + dx / 2.0, yi + k2 / 2.0) * dx;
  const ColumnVector k4 = der(xi + dx, yi + k3) * dx;
  return yi + k1 / 6.0 + k2 / 3.0 + k3 / 3.0 + k4 / 6.0;
}
