// Corrections of one satellite in the legacy and the standard SSR convention.
#include "correction.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vroformat.h"
#include "vrounits.h"

using NEWMAT::ColumnVector;
using NEWMAT::Matrix;

ColumnVector crossproduct(const ColumnVector& a, const ColumnVector& b) {
  ColumnVector c(3);
  c(1) = a(2) * b(3) - a(3) * b(2);
  c(2) = a(3) * b(1) - a(1) * b(3);
  c(3) = a(1) * b(2) - a(2) * b(1);
  return c;
}

void XYZ_to_RSW(const ColumnVector& rr, const ColumnVector& vv, const ColumnVector& xyz,
                ColumnVector& rsw) {
  rsw.ReSize(3);
  const ColumnVector cross = crossproduct(rr, vv);
  rsw(1) = NEWMAT::DotProduct(xyz, rr) / rr.NormFrobenius();
  rsw(2) = NEWMAT::DotProduct(xyz, vv) / vv.NormFrobenius();
  rsw(3) = NEWMAT::DotProduct(xyz, cross) / cross.NormFrobenius();
}

void crdTrafo(int GPSweek, ColumnVector& xyz) {
  const t_helmert& h = kItrf2005ToEtrf2000;
  const double dt = (GPSweek - kHelmertEpochWeek) / kDaysPerYear * 7;  // [yr] since 2000.0
  auto at = [dt](const t_helmertParameter& p) { return p.rate * dt + p.value; };

  const double rx = at(h.rx) / kArcSecPerRad;  // [rad]
  const double ry = at(h.ry) / kArcSecPerRad;
  const double rz = at(h.rz) / kArcSecPerRad;
  const double sc = at(h.scale);

  // The matrix form, evaluated by the matrix library exactly as the published ETRF2000
  // corrections always were (a hand-written product rounds differently in the last bit,
  // which changes a millimetre digit now and then).
  Matrix rMat(3, 3);
  rMat(1, 1) = 1.0;
  rMat(1, 2) = -rz;
  rMat(1, 3) = ry;
  rMat(2, 1) = rz;
  rMat(2, 2) = 1.0;
  rMat(2, 3) = -rx;
  rMat(3, 1) = -ry;
  rMat(3, 2) = rx;
  rMat(3, 3) = 1.0;

  ColumnVector trn(3);
  trn << at(h.tx) << at(h.ty) << at(h.tz);

  xyz = sc * rMat * xyz + trn;
}

void crdTrafo(int GPSweek, double xyz[3]) {
  ColumnVector v(3);
  v << xyz[0] << xyz[1] << xyz[2];
  crdTrafo(GPSweek, v);
  for (int ii = 0; ii < 3; ++ii) {
    xyz[ii] = v(ii + 1);
  }
}

namespace {
double dot3(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
void cross3(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
void unit3(double a[3]) {
  const double n = std::sqrt(dot3(a, a));
  for (int ii = 0; ii < 3; ++ii) {
    a[ii] /= n;
  }
}
}  // namespace

t_satCorrection legacyCorrection(const t_satInput& sat, const double xyz[3], double clk) {
  // The matrix library's products and norms, as the legacy corrections always had them: a
  // hand-written dot product rounds differently in the last bit now and then, which moves
  // a millimetre digit of a published correction.
  ColumnVector xB(3);
  ColumnVector vv(3);
  ColumnVector dx(3);
  xB << sat.broadcast.xyz[0] << sat.broadcast.xyz[1] << sat.broadcast.xyz[2];
  vv << sat.broadcast.vel[0] << sat.broadcast.vel[1] << sat.broadcast.vel[2];
  dx << xyz[0] - xB(1) << xyz[1] - xB(2) << xyz[2] - xB(3);
  ColumnVector rsw;
  XYZ_to_RSW(xB, vv, dx, rsw);

  t_satCorrection out;
  out.iod = sat.legacyIod;
  out.clk = (clk - sat.broadcast.clk) * kSpeedOfLight;
  out.rsw[0] = rsw(1);
  out.rsw[1] = rsw(2);
  out.rsw[2] = rsw(3);
  return out;
}

t_satCorrection legacyCorrection(const t_satInput& sat, const ColumnVector& xyz, double clk) {
  const double v[3] = {xyz(1), xyz(2), xyz(3)};
  return legacyCorrection(sat, v, clk);
}

t_satCorrection ssrCorrection(const t_satInput& sat, const double xyz[3], double clk) {
  const double* r = sat.broadcast.xyz;
  double along[3] = {sat.broadcast.vel[0], sat.broadcast.vel[1], sat.broadcast.vel[2]};
  unit3(along);
  double cross[3];
  cross3(r, sat.broadcast.vel, cross);
  unit3(cross);
  double radial[3];
  cross3(along, cross, radial);

  // broadcast minus precise: a receiver computes X = X_broadcast - dO
  const double dO[3] = {r[0] - xyz[0], r[1] - xyz[1], r[2] - xyz[2]};

  t_satCorrection out;
  out.iod = sat.ssrIod;
  out.rsw[0] = dot3(dO, radial);
  out.rsw[1] = dot3(dO, along);
  out.rsw[2] = dot3(dO, cross);
  const double polynomial = sat.broadcast.clk - sat.broadcast.relativity;  // [s]
  out.clk = (clk - polynomial) * kSpeedOfLight;
  return out;
}

namespace {
// Room for four doubles of any size in "%.3f" (at most 309 digits each) and the rest.
constexpr int kLineBufferBytes = 2048;
constexpr std::size_t kMaxFastPrnChars = 8;
// [scaled units] below 2^52 every half-integer is a double, so the rounding of
// value * 10^precision can be decided exactly; far above any correction or epoch.
constexpr double kMaxFastScaled = 4503599627370496.0;
constexpr double kMinFastMagnitude = 1e-200;  // keeps the product's error term exact

// printf's "%W.Pf" (P <= 3) of a finite `value` into `p`: the scaled value is split
// exactly into its rounded product and that product's error (fused multiply-add), so
// a tie is known exactly and goes to the even digit, as the C library does. A negative
// value keeps its sign when it rounds to zero, a negative zero too. False when the
// value is out of that range (nothing written).
bool putFixed(char*& p, double value, int width, int precision) {
  static constexpr double kScale[] = {1.0, 10.0, 100.0, 1000.0};
  static constexpr std::uint64_t kScaleInt[] = {1, 10, 100, 1000};
  const double magnitude = std::fabs(value);
  const double scale = kScale[precision];
  if (!(magnitude < kMaxFastScaled / scale) ||
      (magnitude != 0.0 && magnitude < kMinFastMagnitude)) {
    return false;  // also NaN and the infinities
  }
  const double product = magnitude * scale;
  const double error = std::fma(magnitude, scale, -product);  // product + error exact
  double units = std::nearbyint(product);                     // ties of the product to even
  const double rest = product - units;                        // exact below 2^52
  if (rest == 0.5 && error > 0.0) {
    units += 1.0;  // the exact value lies above the product's tie
  } else if (rest == -0.5 && error < 0.0) {
    units -= 1.0;  // below it
  }
  std::uint64_t whole = std::uint64_t(units) / kScaleInt[precision];
  std::uint64_t fraction = std::uint64_t(units) % kScaleInt[precision];
  char digits[32];
  char* const end = digits + sizeof(digits);
  char* d = end;
  for (int ii = 0; ii < precision; ++ii) {
    *--d = char('0' + fraction % 10);
    fraction /= 10;
  }
  if (precision > 0) {
    *--d = '.';
  }
  do {
    *--d = char('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (std::signbit(value)) {
    *--d = '-';
  }
  for (int ii = int(end - d); ii < width; ++ii) {
    *p++ = ' ';
  }
  std::memcpy(p, d, std::size_t(end - d));
  p += end - d;
  return true;
}

// "%Wd" of `value` into `p`.
void putInt(char*& p, int value, int width) {
  char digits[16];
  const std::to_chars_result res = std::to_chars(digits, digits + sizeof(digits), value);
  for (int ii = int(res.ptr - digits); ii < width; ++ii) {
    *p++ = ' ';
  }
  std::memcpy(p, digits, std::size_t(res.ptr - digits));
  p += res.ptr - digits;
}

// The line into `buf` (kLineBufferBytes); returns its length.
// The text formatting the lines were first written with prints a zero and a NaN without a
// sign ("0.000", "nan") where printf gives "-0.000" and "-nan".
double unsignedZeroAndNan(double v) { return (v == 0.0 || std::isnan(v)) ? std::fabs(v) : v; }

int formatCorrectionLine(char* buf, int GPSweek, double GPSweeks, const char* prn, int iod,
                         double dClk, double radial, double alongTrack, double crossTrack) {
  const double sec = vroTieAwayFromZero(unsignedZeroAndNan(GPSweeks), 1);
  const double values[4] = {vroTieAwayFromZero(unsignedZeroAndNan(dClk), 3),
                            vroTieAwayFromZero(unsignedZeroAndNan(radial), 3),
                            vroTieAwayFromZero(unsignedZeroAndNan(alongTrack), 3),
                            vroTieAwayFromZero(unsignedZeroAndNan(crossTrack), 3)};
  const std::size_t prnChars = std::strlen(prn);
  if (prnChars <= kMaxFastPrnChars) {
    // "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n" without parsing the format;
    // each field is at most 20 characters here, so the line fits the buffer.
    char* p = buf;
    *p++ = ' ';
    *p++ = ' ';
    putInt(p, GPSweek, 0);
    *p++ = ' ';
    bool fits = putFixed(p, sec, 0, 1);
    *p++ = ' ';
    std::memcpy(p, prn, prnChars);
    p += prnChars;
    *p++ = ' ';
    *p++ = ' ';
    putInt(p, iod, 3);
    *p++ = ' ';
    *p++ = ' ';
    fits = fits && putFixed(p, values[0], 10, 3);
    *p++ = ' ';
    *p++ = ' ';
    fits = fits && putFixed(p, values[1], 8, 3);
    *p++ = ' ';
    fits = fits && putFixed(p, values[2], 8, 3);
    *p++ = ' ';
    fits = fits && putFixed(p, values[3], 8, 3);
    *p++ = '\n';
    if (fits) {
      return int(p - buf);
    }
  }
  const int n =
      std::snprintf(buf, kLineBufferBytes, "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n", ' ',
                    GPSweek, sec, prn, iod, values[0], values[1], values[2], values[3]);
  return n < 0 ? 0 : (n < kLineBufferBytes ? n : kLineBufferBytes - 1);
}
}  // namespace

QByteArray correctionLine(int GPSweek, double GPSweeks, const char* prn, int iod, double dClk,
                          double radial, double alongTrack, double crossTrack) {
  char buf[kLineBufferBytes];
  return QByteArray(buf, formatCorrectionLine(buf, GPSweek, GPSweeks, prn, iod, dClk, radial,
                                              alongTrack, crossTrack));
}

void appendCorrectionLine(QByteArray& out, int GPSweek, double GPSweeks, const char* prn, int iod,
                          double dClk, double radial, double alongTrack, double crossTrack) {
  char buf[kLineBufferBytes];
  out.append(buf, formatCorrectionLine(buf, GPSweek, GPSweeks, prn, iod, dClk, radial, alongTrack,
                                       crossTrack));
}
