// The legacy corrections and the ETRF2000 transformation on plain arrays give the same
// bits as the matrix library's evaluation, which the published lines were computed with:
// random cases of several kinds compared bit for bit against the library.
#include <QtTest>
#include <cstdint>
#include <cstring>
#include <random>

#include "correction.h"

using NEWMAT::ColumnVector;
using NEWMAT::Matrix;

namespace {
constexpr int kCasesPerRow = 50000;
constexpr int kMaxWeek = 4000;  // GPS weeks drawn from 0 to this

// Kinds of random input.
enum class t_inputKind {
  Orbit,         // GNSS orbit radius ~2.7e7 m, velocity ~3.9e3 m/s, difference ~1 m
  FarOrbit,      // the same with differences up to 100 m
  AnyMagnitude,  // every component of its own binary exponent, 2^-60 to 2^60
  SignedZeros,   // components out of +0, -0, +1, -1: the sign of a zero sum
};

std::uint64_t bitsOf(double value) {
  std::uint64_t out = 0;
  std::memcpy(&out, &value, sizeof(out));
  return out;
}

// "%.17g (bits)": the bits tell a negative zero and the sign of a NaN.
QString describe(double value) {
  return QString::number(value, 'g', 17) +
         QStringLiteral(" (%1)").arg(bitsOf(value), 16, 16, QLatin1Char('0'));
}

struct t_draw {
  std::mt19937_64 rng;
  std::uniform_real_distribution<double> unit{-1.0, 1.0};

  double component(t_inputKind kind, double orbitScale) {
    switch (kind) {
      case t_inputKind::Orbit:
      case t_inputKind::FarOrbit:
        return orbitScale * unit(rng);
      case t_inputKind::AnyMagnitude:
        return std::ldexp(unit(rng), int(unit(rng) * 60.0));
      case t_inputKind::SignedZeros: {
        constexpr double kValues[] = {0.0, -0.0, 1.0, -1.0};
        return kValues[rng() % 4];
      }
    }
    return 0.0;
  }
};

// The transformation as the matrix library evaluates sc * rMat * xyz + trn.
void libraryTrafo(int GPSweek, double xyz[3]) {
  const t_helmert& h = kItrf2005ToEtrf2000;
  const double dt = (GPSweek - kHelmertEpochWeek) / kDaysPerYear * 7;
  auto at = [dt](const t_helmertParameter& p) { return p.rate * dt + p.value; };
  const double rx = at(h.rx) / kArcSecPerRad;
  const double ry = at(h.ry) / kArcSecPerRad;
  const double rz = at(h.rz) / kArcSecPerRad;
  const double sc = at(h.scale);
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
  ColumnVector v(3);
  v << xyz[0] << xyz[1] << xyz[2];
  v = sc * rMat * v + trn;
  for (int ii = 0; ii < 3; ++ii) {
    xyz[ii] = v(ii + 1);
  }
}
}  // namespace

Q_DECLARE_METATYPE(t_inputKind)

class tst_correctionbits : public QObject {
  Q_OBJECT

 private slots:
  void legacyCorrection_data() { addInputRows(); }
  void legacyCorrection();
  void trafo_data() { addInputRows(); }
  void trafo();

 private:
  static void addInputRows();
};

void tst_correctionbits::addInputRows() {
  QTest::addColumn<t_inputKind>("kind");
  QTest::addColumn<quint64>("seed");
  QTest::newRow("orbit, decimetre to metre differences") << t_inputKind::Orbit << quint64(1);
  QTest::newRow("orbit, differences up to 100 m") << t_inputKind::FarOrbit << quint64(2);
  QTest::newRow("any magnitude") << t_inputKind::AnyMagnitude << quint64(3);
  QTest::newRow("signed zeros and units") << t_inputKind::SignedZeros << quint64(4);
}

void tst_correctionbits::legacyCorrection() {
  QFETCH(t_inputKind, kind);
  QFETCH(quint64, seed);
  t_draw draw{std::mt19937_64(seed)};
  const double diffScale = kind == t_inputKind::FarOrbit ? 100.0 : 1.0;  // [m]
  int mismatches = 0;
  QString first;
  for (int kk = 0; kk < kCasesPerRow; ++kk) {
    t_satInput sat;
    double xyz[3];
    for (int ii = 0; ii < 3; ++ii) {
      sat.broadcast.xyz[ii] = draw.component(kind, 2.66e7);
      sat.broadcast.vel[ii] = draw.component(kind, 3.9e3);
      xyz[ii] = sat.broadcast.xyz[ii] + draw.component(kind, diffScale);
    }
    sat.broadcast.clk = draw.component(kind, 1e-3);
    const double clk = sat.broadcast.clk + draw.component(kind, 1e-8);

    ColumnVector xB(3);
    ColumnVector vv(3);
    ColumnVector dx(3);
    xB << sat.broadcast.xyz[0] << sat.broadcast.xyz[1] << sat.broadcast.xyz[2];
    vv << sat.broadcast.vel[0] << sat.broadcast.vel[1] << sat.broadcast.vel[2];
    dx << xyz[0] - xB(1) << xyz[1] - xB(2) << xyz[2] - xB(3);
    ColumnVector expected;
    XYZ_to_RSW(xB, vv, dx, expected);

    const t_satCorrection got = ::legacyCorrection(sat, xyz, clk);
    for (int ii = 0; ii < 3; ++ii) {
      if (bitsOf(got.rsw[ii]) != bitsOf(expected(ii + 1))) {
        if (mismatches++ == 0) {
          first = QStringLiteral("case %1 component %2: %3 instead of %4")
                      .arg(kk)
                      .arg(ii)
                      .arg(describe(got.rsw[ii]), describe(expected(ii + 1)));
        }
      }
    }
  }
  QVERIFY2(mismatches == 0, qPrintable(QString::number(mismatches) + " differ, " + first));
}

void tst_correctionbits::trafo() {
  QFETCH(t_inputKind, kind);
  QFETCH(quint64, seed);
  t_draw draw{std::mt19937_64(seed)};
  std::uniform_int_distribution<int> week(0, kMaxWeek);
  int mismatches = 0;
  QString first;
  for (int kk = 0; kk < kCasesPerRow; ++kk) {
    const int GPSweek = week(draw.rng);
    double expected[3];
    for (double& x : expected) {
      x = draw.component(kind, 2.66e7);
    }
    double got[3] = {expected[0], expected[1], expected[2]};
    libraryTrafo(GPSweek, expected);
    crdTrafo(GPSweek, got);
    for (int ii = 0; ii < 3; ++ii) {
      if (bitsOf(got[ii]) != bitsOf(expected[ii])) {
        if (mismatches++ == 0) {
          first = QStringLiteral("week %1 component %2: %3 instead of %4")
                      .arg(GPSweek)
                      .arg(ii)
                      .arg(describe(got[ii]), describe(expected[ii]));
        }
      }
    }
  }
  QVERIFY2(mismatches == 0, qPrintable(QString::number(mismatches) + " differ, " + first));
}

QTEST_GUILESS_MAIN(tst_correctionbits)
#include "tst_correctionbits.moc"
