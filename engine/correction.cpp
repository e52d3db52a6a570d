// Corrections of one satellite in the legacy and the standard SSR convention.
#include "correction.h"

#include <cmath>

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

// "  <week> <sec> <sat>  <iod>  <clock>  <radial> <along> <cross>\n", the fields of
// "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n" as the lines have always been written.
void appendCorrectionLine(QByteArray& out, int GPSweek, double GPSweeks, const char* prn, int iod,
                          double dClk, double radial, double alongTrack, double crossTrack) {
  out.append("  ", 2);
  vrofmt::appendInt(out, GPSweek, 0);
  out.append(' ');
  vrofmt::appendFixed(out, GPSweeks, 0, 1);
  out.append(' ');
  out.append(prn);
  out.append("  ", 2);
  vrofmt::appendInt(out, iod, 3);
  out.append("  ", 2);
  vrofmt::appendFixed(out, dClk, 10, 3);
  out.append("  ", 2);
  vrofmt::appendFixed(out, radial, 8, 3);
  out.append(' ');
  vrofmt::appendFixed(out, alongTrack, 8, 3);
  out.append(' ');
  vrofmt::appendFixed(out, crossTrack, 8, 3);
  out.append('\n');
}

QByteArray correctionLine(int GPSweek, double GPSweeks, const char* prn, int iod, double dClk,
                          double radial, double alongTrack, double crossTrack) {
  QByteArray out;
  out.reserve(80);
  appendCorrectionLine(out, GPSweek, GPSweeks, prn, iod, dClk, radial, alongTrack, crossTrack);
  return out;
}
