// links: vro::rtcm
// Encoding and decoding of one epoch's correction messages: 31 GPS + 24 GLONASS satellites
// with orbits and clocks, one 4056 and one 4057 frame (1784 bytes).
#include <benchmark/benchmark.h>

#include <cstring>

#include "rtcm_corr.h"

namespace {

// Times the encoder, the decoder and the checksum separately. Both message benchmarks start from
// the same synthetic record; the decoder's input is encoded once before its timed loop, so only
// decoding and the clearing of its target are measured. Throughput is reported in encoded bytes,
// or in checksummed bytes for the CRC.
constexpr unsigned kOutBufferBytes = 2048;  // the engine's output buffer
constexpr int kGpsSats = 31;

ClockOrbit fullRecord() {
  ClockOrbit co;
  // Fields and satellite slots not filled below stay zero instead of indeterminate.
  std::memset(&co, 0, sizeof co);
  co.GpsSecondOfWeek = 345600;
  // 345600 is exactly four days, so this gives 0.
  co.GloSecondOfDay = 345600 % 86400;
  co.GpsSatCount = kGpsSats;
  co.GloSatCount = MaxGloSats;
  co.ClockPresent = 1;
  co.OrbitPresent = 1;
  co.OrbitIndicator1 = 1;
  for (int i = 0; i < kGpsSats; ++i) {
    ClockOrbit::SatData& s = co.Sat[i];
    s.SatNumber = i + 1;
    // The largest value is 30 * 7 = 210, so the modulo never wraps here.
    s.Iod = i * 7 % 256;
    s.Radial = 0.0123 * i - 0.2;
    s.AlongTrack = -0.0456 * i + 0.3;
    s.CrossTrack = 0.0078 * i;
    s.ClockOffset = 1.5 - 0.1 * i;
  }
  for (int i = 0; i < MaxGloSats; ++i) {
    // GLONASS slots start at FirstGloSat, while the satellite numbers restart at 1.
    ClockOrbit::SatData& s = co.Sat[FirstGloSat + i];
    s.SatNumber = i + 1;
    s.Iod = i;
    s.Radial = -0.011 * i;
    s.AlongTrack = 0.021 * i;
    s.CrossTrack = -0.031 * i;
    s.ClockOffset = 0.7 * i - 5.0;
  }
  return co;
}

void BM_MakeClockOrbit(benchmark::State& state) {
  const ClockOrbit co = fullRecord();
  char buffer[kOutBufferBytes];
  unsigned bytes = 0;
  for (auto _ : state) {
    bytes = MakeClockOrbit(&co, SelectAuto, 0, buffer, sizeof buffer);
    benchmark::DoNotOptimize(bytes);
    // Makes the compiler treat the buffer's contents as observed, so the writes can't be dropped.
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = bytes;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_MakeClockOrbit);

void BM_GetClockOrbitBias(benchmark::State& state) {
  const ClockOrbit src = fullRecord();
  char buffer[kOutBufferBytes];
  const unsigned bytes = MakeClockOrbit(&src, SelectAuto, 0, buffer, sizeof buffer);
  ClockOrbit co;
  int frames = 0;
  for (auto _ : state) {
    std::memset(&co, 0, sizeof co);
    unsigned pos = 0;
    frames = 0;
    // Each call reports the bytes it consumed, which moves pos to the next frame until the buffer
    // is used up.
    while (pos < bytes) {
      int used = 0;
      if (GetClockOrbitBias(&co, nullptr, buffer + pos, bytes - pos, &used) < 0) {
        state.SkipWithError("decoding failed");
        return;
      }
      pos += unsigned(used);
      ++frames;
    }
    benchmark::DoNotOptimize(co);
  }
  state.counters["frames"] = frames;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_GetClockOrbitBias);

void BM_CRC24(benchmark::State& state) {
  unsigned char data[1001];
  for (unsigned i = 0; i < sizeof data; ++i) {
    // The cast keeps the low eight bits: i = 9 gives 286, stored as 30.
    data[i] = static_cast<unsigned char>(i * 31 + 7);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(CRC24(sizeof data, data));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof data));
}
BENCHMARK(BM_CRC24);

}  // namespace

BENCHMARK_MAIN();
