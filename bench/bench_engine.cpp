// links: vro::engine
// One input epoch of 31 GPS + 24 GLONASS satellites through two streams (one of them in
// ETRF2000): broadcast evaluation, corrections, correction lines, and in
// BM_EpochAllOutputs also the input text, its echo, the record files, Clock RINEX and SP3.
// Frames are not encoded here: the engine encodes only for a running broadcaster
// connection (bench_rtcm measures the encoding, bench/e2e the whole server).
//
// The epochs are 5 s apart and run forth and back over the hour around the records'
// reference epoch, so that every GLONASS evaluation is one 5 s integration step as in
// the running server and every correction fits its message field.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <vector>

#include "benchrecords.h"
#include "ephemeris.h"
#include "epochassembler.h"
#include "vro.h"
#include "vroidentity.h"
#include "vrolinefile.h"
#include "vrotime.h"

namespace {
// A GLONASS record shape (the GPS one is benchrecords::kGpsG32); identifiers are replaced per
// satellite. Both refer to 2008-07-22 12:00:00 GPS time, week 1489, 216000 s.
const char* kGlo[] = {
    "R04 2008 07 22 12 00 00  4.76110726595e-05  0.00000000000e+00  2.88600000000e+04",
    "    -1.76267827148e+04 -4.64202880859e-01  9.31322574615e-10  0.00000000000e+00",
    "    -1.79631489258e+04 -3.41343879700e-01  1.86264514923e-09  6.00000000000e+00",
    "    -4.20270556641e+03  3.50097942352e+00 -2.79396772385e-09  0.00000000000e+00"};

constexpr int kGpsSats = 31;
constexpr int kGloSats = 24;
constexpr int kWeek = 1489;
constexpr double kReferenceS = 216000.0;  // [s] GPS seconds of week of both records
constexpr double kEpochStepS = 5.0;       // [s] input epoch interval
constexpr int kEpochs = 721;              // reference epoch -30 min .. +30 min
// [m], [s] precise minus broadcast: a correction of a few decimetres
constexpr double kOffsetM[3] = {0.412, -0.305, 0.221};
constexpr double kOffsetClkS = 1.3e-9;
constexpr qint64 kArrivalStepMs = 5000;  // [ms] the assembler's clock between epochs

QStringList record(const char* const* lines, int n, const QString& prn) {
  QStringList out;
  for (int i = 0; i < n; ++i) {
    out << QString::fromLatin1(lines[i]);
  }
  out[0] = prn + out[0].mid(3);
  return out;
}

QString prnOf(int index) {
  return index < kGpsSats ? QString::asprintf("G%02d", index + 1)
                          : QString::asprintf("R%02d", index - kGpsSats + 1);
}

t_eph* newRecord(int index) {
  const QString prn = prnOf(index);
  t_eph* eph =
      index < kGpsSats ? static_cast<t_eph*>(new t_ephGPS) : static_cast<t_eph*>(new t_ephGlo);
  eph->read(index < kGpsSats ? benchrecords::gpsRecord(prn) : record(kGlo, 4, prn));
  return eph;
}

// The epochs as the orbit and clock engine sends them (SP3 header and "P" lines), and as
// the assembler parses them.
struct t_inputEpochs {
  std::vector<QByteArray> text;
  std::vector<t_epoch> parsed;
};

const t_inputEpochs& inputEpochs() {
  static const t_inputEpochs epochs = [] {
    t_inputEpochs out;
    std::vector<std::unique_ptr<t_eph>> recs;
    for (int i = 0; i < kGpsSats + kGloSats; ++i) {
      recs.emplace_back(newRecord(i));
    }
    const double first = kReferenceS - kEpochStepS * (kEpochs / 2);
    for (int e = 0; e < kEpochs; ++e) {
      const double sow = first + kEpochStepS * e;
      const QDateTime dt = dateTimeFromGpsTime(t_gpsTime{kWeek, sow});
      QByteArray text = QString::asprintf("*  %04d %2d %2d %2d %2d %11.8f\n", dt.date().year(),
                                          dt.date().month(), dt.date().day(), dt.time().hour(),
                                          dt.time().minute(), double(dt.time().second()))
                            .toLatin1();
      for (int i = 0; i < kGpsSats + kGloSats; ++i) {
        t_ephState st;
        recs[i]->evaluate(t_gpsTime{kWeek, sow}, st);
        text += QString::asprintf(
                    "P%s %13.6f %13.6f %13.6f %13.6f\n", prnOf(i).toLatin1().constData(),
                    (st.xyz[0] + kOffsetM[0]) / 1000.0, (st.xyz[1] + kOffsetM[1]) / 1000.0,
                    (st.xyz[2] + kOffsetM[2]) / 1000.0, (st.clk + kOffsetClkS) * 1e6)
                    .toLatin1();
      }
      out.text.push_back(text);
      t_epoch parsed;
      t_epochAssembler assembler(
          nullptr, [&parsed](const t_epoch& ep) { parsed = ep; }, nullptr);
      assembler.feed(text.constData(), text.size(), 0);
      assembler.flush();
      out.parsed.push_back(parsed);
    }
    return out;
  }();
  return epochs;
}

// Forth and back over the epochs: every step is 5 s.
int epochIndex(long n) {
  const long period = 2 * (kEpochs - 1);
  const long k = n % period;
  return int(k < kEpochs ? k : period - k);
}

void resetSettings() {
  QSettings s;
  s.clear();
  s.setValue("refSys_2", "ETRF2000");
}

void addRecords(t_vro& engine) {
  for (int i = 0; i < kGpsSats + kGloSats; ++i) {
    engine.addEphemeris(std::unique_ptr<t_eph>(newRecord(i)), 640);
  }
}
}  // namespace

// Broadcast evaluation, corrections and correction lines; the lines go to /dev/null.
static void BM_EpochTwoStreams(benchmark::State& state) {
  const t_inputEpochs& epochs = inputEpochs();
  resetSettings();
  {
    QSettings s;
    s.setValue("outFile_1", "/dev/null");
    s.setValue("outFile_2", "/dev/null");
  }
  t_vro engine(vroReadConfig(QSettings()));
  addRecords(engine);
  long n = 0;
  for (auto _ : state) {
    engine.processEpoch(epochs.parsed[size_t(epochIndex(n++))]);
  }
  state.SetItemsProcessed(state.iterations() * (kGpsSats + kGloSats) * 2);
}
BENCHMARK(BM_EpochTwoStreams)->Unit(benchmark::kMicrosecond);

// What the engine thread does with one epoch apart from sockets and encoding: the input
// text framed and parsed, echoed, processed through both streams with their record
// files, the Clock RINEX and SP3 files (15 min files, so they roll over) and the log.
static void BM_EpochAllOutputs(benchmark::State& state) {
  const t_inputEpochs& epochs = inputEpochs();
  QTemporaryDir dir;
  resetSettings();
  {
    QSettings s;
    s.setValue("outFile_1", dir.filePath("corrections-1.txt"));
    s.setValue("outFile_2", dir.filePath("corrections-2.txt"));
    s.setValue("logFile", dir.filePath("vro.log"));
    s.setValue("rnxPath", dir.path());
    s.setValue("rnxIntr", "15 min");
    s.setValue("sp3Path", dir.path());
    s.setValue("sp3Intr", "15 min");
  }
  t_vro engine(vroReadConfig(QSettings()));
  addRecords(engine);
  // The echo as the engine thread writes it: the lines of one read in one write.
  t_lineFile echo(dir.filePath("clocks-echo.txt"), false, "Clocks & orbits echo file", nullptr);
  QByteArray echoBatch;
  t_epochAssembler assembler([&echoBatch](const QByteArray& line) { echoBatch += line; },
                             [&engine](const t_epoch& epoch) { engine.processEpoch(epoch); },
                             nullptr);
  long n = 0;
  qint64 nowMs = 0;
  const int pauseMs = int(state.range(0));
  for (auto _ : state) {
    if (pauseMs > 0) {
      // The running server waits for the next epoch in between: its caches go cold.
      state.PauseTiming();
      QThread::msleep(static_cast<unsigned long>(pauseMs));
      state.ResumeTiming();
    }
    const QByteArray& text = epochs.text[size_t(epochIndex(n++))];
    assembler.feed(text.constData(), text.size(), nowMs);
    echo.write(echoBatch);
    echoBatch.clear();
    assembler.advance(nowMs + t_epochAssembler::kGraceMs);  // the grace timer
    nowMs += kArrivalStepMs;
  }
  state.SetItemsProcessed(state.iterations() * (kGpsSats + kGloSats) * 2);
  // What came out, per epoch: a correction line of every satellite in each record file.
  const double iterations = double(qMax<qint64>(1, qint64(state.iterations())));
  state.counters["input_bytes"] = double(epochs.text.front().size());
  state.counters["record_lines"] =
      double(QFileInfo(dir.filePath("corrections-1.txt")).size()) / iterations /
      double(correctionLine({kWeek, kReferenceS}, "G01", 0, 0.0, 0.0, 0.0, 0.0).size());
}
// Argument: [ms] pause between epochs (0: back to back; 50: as bench/e2e sends them, a
// fixed count of epochs so that the pauses do not add up to minutes).
BENCHMARK(BM_EpochAllOutputs)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EpochAllOutputs)->Arg(50)->Iterations(200)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Settings of this run only, before anything reads them.
  QTemporaryDir cfg;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(cfg.path()));
  int qargc = 1;
  QCoreApplication app(qargc, argv);
  vroSetApplicationIdentity();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
