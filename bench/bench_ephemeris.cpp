// links: vro::ephemeris
// Broadcast orbit evaluation as the engine does it per satellite and epoch: one GPS
// Keplerian evaluation, and one GLONASS integration 5 s after the previous one.
#include <benchmark/benchmark.h>

#include <QStringList>

#include "ephemeris.h"

namespace {

const QStringList kGpsRecord = {
    "G32 2008 07 22 12 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00",
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01",
    "    -3.32643507840e-06  1.39143559157e-02  5.04780593054e-06  5.15381674568e+03",
    "     2.16000000000e+05 -5.28945540901e-08 -3.26838075340e-02 -1.43171681837e-07",
    "     9.68698045199e-01  2.30469909635e+02 -1.30607539470e+00 -6.51071937394e-09",
    "    -1.29639063108e-10  0.00000000000e+00  1.48900000000e+03  0.00000000000e+00",
    "     2.00000000000e+00  0.00000000000e+00 -1.07102096081e-08  1.10000000000e+01",
    "     0.00000000000e+00  4.00000000000e+00"};

const QStringList kGloRecord = {
    "R04 2008 07 22 08 15 14  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04",
    "    -1.76267827148e+04 -4.64202880859e-01  9.31322574615e-10  0.00000000000e+00",
    "    -1.79631489258e+04 -3.41343879700e-01  1.86264514923e-09  6.00000000000e+00",
    "    -4.20270556641e+03  3.50097942352e+00 -2.79396772385e-09  0.00000000000e+00"};

constexpr int kWeek = 1489;
constexpr double kEpochStepS = 5.0;  // [s] input epoch interval

void BM_GpsPosition(benchmark::State& state) {
  t_ephGPS eph;
  eph.read(kGpsRecord);
  NEWMAT::ColumnVector xc(4);
  NEWMAT::ColumnVector vv(3);
  for (auto _ : state) {
    eph.position(kWeek, 217800.0, xc, vv);
    benchmark::DoNotOptimize(xc(1));
  }
}
BENCHMARK(BM_GpsPosition);

void BM_GloPositionNext5s(benchmark::State& state) {
  t_ephGlo eph;
  eph.read(kGloRecord);
  NEWMAT::ColumnVector xc(4);
  NEWMAT::ColumnVector vv(3);
  double t = eph.GPSweeks();  // [s] GPS seconds of week
  for (auto _ : state) {
    t += kEpochStepS;
    eph.position(kWeek, t, xc, vv);
    benchmark::DoNotOptimize(xc(1));
  }
}
BENCHMARK(BM_GloPositionNext5s);

}  // namespace

BENCHMARK_MAIN();
