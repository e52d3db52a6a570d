// links: vro::ephemeris
// Broadcast orbit evaluation as the engine does it per satellite and epoch: one GPS
// Keplerian evaluation, and one GLONASS integration 5 s after the previous one.
#include <benchmark/benchmark.h>

#include <QStringList>

#include "benchrecords.h"
#include "ephemeris.h"

namespace {

const QStringList kGpsRecord = benchrecords::gpsRecord();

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
    eph.position(t_gpsTime{kWeek, 217800.0}, xc, vv);
    benchmark::DoNotOptimize(xc(1));
  }
}
BENCHMARK(BM_GpsPosition);

// Forth and back over the hour after the reference epoch: every call is one 5 s step
// (beyond kGloMaxIntegrationS a record is no longer integrated at all).
void BM_GloPositionNext5s(benchmark::State& state) {
  constexpr int kSteps = 720;  // 1 h of 5 s steps
  t_ephGlo eph;
  eph.read(kGloRecord);
  NEWMAT::ColumnVector xc(4);
  NEWMAT::ColumnVector vv(3);
  double t = eph.epoch().sow;  // [s] GPS seconds of week
  long n = 0;
  for (auto _ : state) {
    t += (n++ / kSteps) % 2 == 0 ? kEpochStepS : -kEpochStepS;
    eph.position(t_gpsTime{kWeek, t}, xc, vv);
    benchmark::DoNotOptimize(xc(1));
  }
  if (eph.integrationSteps() != 1) {
    state.SkipWithError("not a single integration step per call");
  }
}
BENCHMARK(BM_GloPositionNext5s);

// The same in each orbit model through evaluateIn: the legacy model and the ICD model, which
// adds the record's luni-solar accelerations to every derivative.
void BM_GloEvaluateNext5s(benchmark::State& state) {
  constexpr int kSteps = 720;  // 1 h of 5 s steps
  const t_orbitModel model = state.range(0) == 0 ? t_orbitModel::Legacy : t_orbitModel::Icd;
  t_ephGlo eph;
  eph.read(kGloRecord);
  t_ephState st;
  double t = eph.epoch().sow;  // [s] GPS seconds of week
  long n = 0;
  for (auto _ : state) {
    t += (n++ / kSteps) % 2 == 0 ? kEpochStepS : -kEpochStepS;
    eph.evaluateIn(model, t_gpsTime{kWeek, t}, st);
    benchmark::DoNotOptimize(st.xyz[0]);
  }
  if (eph.integrationSteps() != 1) {
    state.SkipWithError("not a single integration step per call");
  }
  state.SetLabel(model == t_orbitModel::Legacy ? "legacy" : "ICD");
}
BENCHMARK(BM_GloEvaluateNext5s)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
