// Corrections of one satellite in the legacy and the standard SSR convention.
#include "correction.h"

#include <cmath>

#include "vroformat.h"
#include "vrounits.h"

using NEWMAT::ColumnVector;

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

namespace {
// Sums and norms in the matrix library's order: a dot product and a sum of squares start
// from 0.0 and add the products from the first element on (0.0 + -0.0 gives +0.0), a
// norm is the square root of that sum. The published corrections were computed that
// way; another order changes the last bit and now and then a millimetre digit.
double libraryDot(const double a[3], const double b[3]) {
  double sum = 0.0;
  for (int ii = 0; ii < 3; ++ii) {
    sum += a[ii] * b[ii];
  }
  return sum;
}
double libraryNorm(const double a[3]) { return std::sqrt(libraryDot(a, a)); }
}  // namespace

t_helmertAt helmertAt(int GPSweek) {
  const t_helmert& h = kItrf2005ToEtrf2000;
  const double dt = (GPSweek - kHelmertEpochWeek) / kDaysPerYear * 7;  // [yr] since 2000.0
  auto at = [dt](const t_helmertParameter& p) { return p.rate * dt + p.value; };

  const double rx = at(h.rx) / kArcSecPerRad;  // [rad]
  const double ry = at(h.ry) / kArcSecPerRad;
  const double rz = at(h.rz) / kArcSecPerRad;
  const double sc = at(h.scale);
  const double rMat[3][3] = {{1.0, -rz, ry}, {rz, 1.0, -rx}, {-ry, rx, 1.0}};

  // The scaled matrix first, as the matrix library evaluates sc * rMat * xyz.
  t_helmertAt out;
  out.GPSweek = GPSweek;
  for (int ii = 0; ii < 3; ++ii) {
    for (int jj = 0; jj < 3; ++jj) {
      out.scaled[ii][jj] = sc * rMat[ii][jj];
    }
  }
  out.shift[0] = at(h.tx);  // [m]
  out.shift[1] = at(h.ty);
  out.shift[2] = at(h.tz);
  return out;
}

void crdTrafo(const t_helmertAt& t, double xyz[3]) {
  // sc * rMat * xyz + trn as the matrix library evaluates it (the published ETRF2000
  // corrections): each row of the scaled matrix times the vector from its first product
  // on (no 0.0 to start from: a sum of -0.0 stays -0.0), then the shift.
  double out[3];
  for (int ii = 0; ii < 3; ++ii) {
    const double* s = t.scaled[ii];
    out[ii] = ((s[0] * xyz[0] + s[1] * xyz[1]) + s[2] * xyz[2]) + t.shift[ii];
  }
  for (int ii = 0; ii < 3; ++ii) {
    xyz[ii] = out[ii];
  }
}

void crdTrafo(int GPSweek, double xyz[3]) { crdTrafo(helmertAt(GPSweek), xyz); }

void crdTrafo(int GPSweek, ColumnVector& xyz) {
  double v[3] = {xyz(1), xyz(2), xyz(3)};
  crdTrafo(GPSweek, v);
  for (int ii = 0; ii < 3; ++ii) {
    xyz(ii + 1) = v[ii];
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
  // The projections of XYZ_to_RSW with the library's sums and norms (libraryDot), as
  // the legacy corrections always had them.
  const double* xB = sat.broadcast.xyz;
  const double* vv = sat.broadcast.vel;
  const double dx[3] = {xyz[0] - xB[0], xyz[1] - xB[1], xyz[2] - xB[2]};
  double cross[3];
  cross3(xB, vv, cross);

  t_satCorrection out;
  out.iod = sat.legacyIod;
  out.clk = (clk - sat.broadcast.clk) * kSpeedOfLight;
  out.rsw[0] = libraryDot(dx, xB) / libraryNorm(xB);
  out.rsw[1] = libraryDot(dx, vv) / libraryNorm(vv);
  out.rsw[2] = libraryDot(dx, cross) / libraryNorm(cross);
  return out;
}

t_satCorrection legacyCorrection(const t_satInput& sat, const ColumnVector& xyz, double clk) {
  const double v[3] = {xyz(1), xyz(2), xyz(3)};
  return legacyCorrection(sat, v, clk);
}

double gloRelativityCorrection(const double xyz[3], const double vel[3]) {
  return -2.0 * dot3(xyz, vel) / kSpeedOfLight;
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
  if (sat.system == 'R') {
    // A receiver applies a GLONASS correction to -tau + gamma t and adds no relativistic
    // term of its own, so the correction carries it.
    out.clk += gloRelativityCorrection(sat.broadcast.xyz, sat.broadcast.vel);
  }
  return out;
}

// "  <week> <sec> <sat>  <iod>  <clock>  <radial> <along> <cross>\n", the fields of
// "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n" as the lines have always been written.
void appendCorrectionLine(QByteArray& out, const t_gpsTime& time, const char* prn, int iod,
                          double dClk, double radial, double alongTrack, double crossTrack) {
  vrofmt::t_lineBuilder line;
  line.text("  ", 2);
  line.integer(time.week, 0);
  line.text(' ');
  line.fixed(time.sow, 0, 1);
  line.text(' ');
  line.text(prn);
  line.text("  ", 2);
  line.integer(iod, 3);
  line.text("  ", 2);
  line.fixed(dClk, 10, 3);
  line.text("  ", 2);
  line.fixed(radial, 8, 3);
  line.text(' ');
  line.fixed(alongTrack, 8, 3);
  line.text(' ');
  line.fixed(crossTrack, 8, 3);
  line.text('\n');
  line.appendTo(out);
}

QByteArray correctionLine(const t_gpsTime& time, const char* prn, int iod, double dClk,
                          double radial, double alongTrack, double crossTrack) {
  QByteArray out;
  out.reserve(80);
  appendCorrectionLine(out, time, prn, iod, dClk, radial, alongTrack, crossTrack);
  return out;
}
