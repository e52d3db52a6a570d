// links: vro::engine
// One epoch of 31 GPS + 24 GLONASS satellites through two streams (one of them in
// ETRF2000): broadcast evaluation, corrections, correction lines and encoding, without
// sockets (the streams write their correction lines to /dev/null).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "ephemeris.h"
#include "vroidentity.h"
#include "vro.h"
#include "vrotime.h"

namespace {
// A GPS and a GLONASS record shape; identifiers and epochs are replaced per satellite.
const char* kGps[] = {
    "G32 2008 07 22 12 00 00  3.08818183839e-04  2.72848410532e-12  0.00000000000e+00",
    "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01",
    "    -3.32643507840e-06  1.39143559157e-02  5.04780593054e-06  5.15381674568e+03",
    "     2.16000000000e+05 -5.28945540901e-08 -3.26838075340e-02 -1.43171681837e-07",
    "     9.68698045199e-01  2.30469909635e+02 -1.30607539470e+00 -6.51071937394e-09",
    "    -1.29639063108e-10  0.00000000000e+00  1.48900000000e+03  0.00000000000e+00",
    "     2.00000000000e+00  0.00000000000e+00 -1.07102096081e-08  1.10000000000e+01",
    "     0.00000000000e+00  4.00000000000e+00"};
const char* kGlo[] = {
    "R04 2008 07 22 12 00 00  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04",
    "    -1.76267827148e+04 -4.64202880859e-01  9.31322574615e-10  0.00000000000e+00",
    "    -1.79631489258e+04 -3.41343879700e-01  1.86264514923e-09  6.00000000000e+00",
    "    -4.20270556641e+03  3.50097942352e+00 -2.79396772385e-09  0.00000000000e+00"};

QStringList record(const char* const* lines, int n, const QString& prn) {
  QStringList out;
  for (int i = 0; i < n; ++i) {
    out << QString::fromLatin1(lines[i]);
  }
  out[0] = prn + out[0].mid(3);
  return out;
}
}  // namespace

static void BM_EpochTwoStreams(benchmark::State& state) {
  QTemporaryDir cfg;
  qputenv("XDG_CONFIG_HOME", cfg.path().toLocal8Bit());
  int argc = 1;
  char name[] = "bench_engine";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  vroSetApplicationIdentity();
  {
    QSettings s;
    s.setValue("outFile_1", "/dev/null");
    s.setValue("outFile_2", "/dev/null");
    s.setValue("refSys_2", "ETRF2000");
  }
  t_vro engine(nullptr);
  QStringList lines;
  for (int i = 1; i <= 55; ++i) {
    const bool gps = i <= 31;
    const QString prn = gps ? QString("G%1").arg(i, 2, 10, QLatin1Char('0'))
                            : QString("R%1").arg(i - 31, 2, 10, QLatin1Char('0'));
    t_eph* eph = gps ? static_cast<t_eph*>(new t_ephGPS) : static_cast<t_eph*>(new t_ephGlo);
    eph->read(gps ? record(kGps, 8, prn) : record(kGlo, 4, prn));
    NEWMAT::ColumnVector xc(4), vv(3);
    eph->position(1489, 216000.0, xc, vv);
    lines << QString::asprintf("%s %14.6f %14.6f %14.6f %14.6f\n", prn.toLatin1().constData(),
                               xc(1) / 1000.0 + 0.001, xc(2) / 1000.0, xc(3) / 1000.0,
                               xc(4) * 1e6);
    engine.addEphemeris(eph, 640);
  }
  t_epoch epoch;
  epoch.GPSweek = 1489;
  for (const QString& line : lines) {
    const QByteArray bytes = line.toLatin1();
    t_preciseSat sat;
    const char* reason = nullptr;
    if (t_epochAssembler::parseSatellite(std::string_view(bytes.constData(), size_t(bytes.size())),
                                         sat, &reason)) {
      epoch.sats.push_back(sat);
    }
  }
  long n = 0;
  for (auto _ : state) {
    // Epochs 5 s apart, as the GLONASS integration cache sees them, within 2 h of the
    // records' reference epochs.
    epoch.GPSweeks = 216000.0 + 5.0 * double(n++ % 1440);
    engine.processEpoch(epoch);
  }
  state.SetItemsProcessed(state.iterations() * 55 * 2);
}
BENCHMARK(BM_EpochTwoStreams)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
