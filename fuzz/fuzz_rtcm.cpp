// Fuzz target: the correction message module. The first input byte chooses
//   - decoding (modes 0 and 1): the rest of the input is a byte stream fed frame by
//     frame to GetClockOrbitBias, into records kept across frames as a receiver keeps
//     them, with a record left out now and then; every frame start is also fed to the
//     standard SSR and ephemeris decoders;
//   - encoding (mode 2: MakeClockOrbit, mode 3: MakeBias): a record built from the
//     input (counts out of range, NaN, infinities, huge values included) is encoded
//     into a buffer of a size taken from the input; every frame produced must carry a
//     valid CRC and decode again, and for a well-formed record the decoded values must
//     be those the encoder's rounding rule gives.
//   - with bit 2 of the first byte set, mode 2 encodes a standard SSR record and mode 3 an
//     ephemeris record: the SSR frames must decode to the satellites that fit, within
//     half a step; a frame built from the input decodes to an ephemeris record that
//     encodes, and encodes again to the same frame after one more decoding.
// The records live between guard bytes inside one heap object, so a write past a
// record's arrays is seen even where the address sanitizer sees nothing wrong.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

#include "fuzzinput.h"
#include "rtcm_corr.h"
#include "rtcm_eph.h"
#include "rtcm_ssr.h"

namespace {

constexpr unsigned char kGuardByte = 0xA5;
constexpr int kGuardBytes = 64;
constexpr unsigned kMaxOutBytes = 2100;  // encoder output areas from 0 to this size
constexpr int kFieldBits = 20;           // signed correction fields
constexpr double kTolAbs = 1e-9;         // decoded minus expected value, record units

struct Guarded {
  unsigned char front[kGuardBytes];
  ClockOrbit co;
  unsigned char middle[kGuardBytes];
  CodeBias bias;
  unsigned char back[kGuardBytes];
};

std::unique_ptr<Guarded> makeGuarded() {
  auto g = std::make_unique<Guarded>();
  std::memset(g.get(), 0, sizeof(Guarded));
  std::memset(g->front, kGuardByte, kGuardBytes);
  std::memset(g->middle, kGuardByte, kGuardBytes);
  std::memset(g->back, kGuardByte, kGuardBytes);
  return g;
}

bool intact(const unsigned char* guard, int n) {
  for (int i = 0; i < n; ++i) {
    if (guard[i] != kGuardByte) {
      return false;
    }
  }
  return true;
}

void checkGuards(const Guarded& g) {
  VRO_FUZZ_CHECK(intact(g.front, kGuardBytes));
  VRO_FUZZ_CHECK(intact(g.middle, kGuardBytes));
  VRO_FUZZ_CHECK(intact(g.back, kGuardBytes));
}

// Whatever the decoder did, the counts of a record stay usable as array bounds.
void checkCounts(const Guarded& g) {
  VRO_FUZZ_CHECK(g.co.GpsSatCount >= 0 && g.co.GpsSatCount <= MaxGpsSats);
  VRO_FUZZ_CHECK(g.co.GloSatCount >= 0 && g.co.GloSatCount <= MaxGloSats);
  VRO_FUZZ_CHECK(g.co.EpochHistoryCount >= 0 && g.co.EpochHistoryCount < EpochHistorySize);
  VRO_FUZZ_CHECK(g.bias.GpsSatCount >= 0 && g.bias.GpsSatCount <= MaxGpsSats);
  VRO_FUZZ_CHECK(g.bias.GloSatCount >= 0 && g.bias.GloSatCount <= MaxGloSats);
  for (const CodeBiasSat& sat : g.bias.Sat) {
    VRO_FUZZ_CHECK(sat.BiasCount >= 0 && sat.BiasCount <= MaxBiasesPerSat);
  }
}

// Payload length declared by the frame at `p` (at least 3 bytes).
unsigned declaredLength(const unsigned char* p) { return ((p[1] & 0x03u) << 8) | p[2]; }

// ----------------------------------------------------------------------------------
// Decoding an arbitrary byte stream
// ----------------------------------------------------------------------------------

struct GuardedSsr {
  unsigned char front[kGuardBytes];
  SsrOrbitClock rec;
  unsigned char back[kGuardBytes];
};

template <typename T>
struct GuardedRec {
  unsigned char front[kGuardBytes];
  T rec;
  unsigned char back[kGuardBytes];
};

template <typename T>
std::unique_ptr<T> makeGuardedRec() {
  auto g = std::make_unique<T>();
  std::memset(g.get(), kGuardByte, sizeof(T));
  return g;
}

template <typename G>
void checkRecGuards(const G& g) {
  VRO_FUZZ_CHECK(intact(g.front, kGuardBytes));
  VRO_FUZZ_CHECK(intact(g.back, kGuardBytes));
}

// An ephemeris decoder on the bytes at `p`: a record only on success, the frame's length.
template <typename Rec>
void decodeEphAt(int (*get)(Rec*, const char*, int, int*), const uint8_t* p, size_t n) {
  auto g = makeGuardedRec<GuardedRec<Rec>>();
  int used = -1;
  const int r = get(&g->rec, reinterpret_cast<const char*>(p), int(n), &used);
  checkRecGuards(*g);
  if (r == EphDecodeOk) {
    VRO_FUZZ_CHECK(unsigned(used) == declaredLength(p) + 6 && size_t(used) <= n);
  } else {
    VRO_FUZZ_CHECK(r < 0 && used == -1);
    VRO_FUZZ_CHECK(intact(reinterpret_cast<const unsigned char*>(&g->rec), sizeof(Rec)));
  }
}

void decodeStandardAt(const uint8_t* p, size_t n) {
  auto g = makeGuardedRec<GuardedSsr>();
  int used = -1;
  const int r = GetSsrOrbitClock(&g->rec, reinterpret_cast<const char*>(p), int(n), &used);
  checkRecGuards(*g);
  if (r == SsrDecodeMoreFollows || r == SsrDecodeComplete) {
    VRO_FUZZ_CHECK(unsigned(used) == declaredLength(p) + 6 && size_t(used) <= n);
    VRO_FUZZ_CHECK(g->rec.SatCount >= 0 && g->rec.SatCount <= SsrMaxSatsPerMessage);
    VRO_FUZZ_CHECK(g->rec.System >= SsrGps && g->rec.System <= SsrBeidou);
  } else {
    VRO_FUZZ_CHECK(r < 0 && used == -1);
  }
  auto u = makeGuardedRec<GuardedRec<SsrUra>>();
  used = -1;
  const int ru = GetSsrUra(&u->rec, reinterpret_cast<const char*>(p), int(n), &used);
  checkRecGuards(*u);
  if (ru == SsrDecodeMoreFollows || ru == SsrDecodeComplete) {
    VRO_FUZZ_CHECK(unsigned(used) == declaredLength(p) + 6 && size_t(used) <= n);
    VRO_FUZZ_CHECK(u->rec.SatCount >= 0 && u->rec.SatCount <= SsrMaxSatsPerMessage);
  } else {
    VRO_FUZZ_CHECK(ru < 0 && used == -1);
  }
  decodeEphAt(GetEphGps, p, n);
  decodeEphAt(GetEphGlonass, p, n);
  decodeEphAt(GetEphBeidou, p, n);
  decodeEphAt(GetEphGalileo, p, n);
}

void fuzzDecode(uint8_t flags, const uint8_t* data, size_t size) {
  std::unique_ptr<Guarded> g = makeGuarded();
  size_t pos = 0;
  int calls = 0;
  while (pos < size) {
    // Now and then a receiver that has no record of the kind the frame needs.
    const bool noCo = (flags & 0x01) && (calls % 3 == 2);
    const bool noBias = (flags & 0x02) && (calls % 2 == 1);
    ++calls;
    decodeStandardAt(data + pos, size - pos);
    constexpr int kUnset = -12345;
    int used = kUnset;
    const int r =
        GetClockOrbitBias(noCo ? nullptr : &g->co, noBias ? nullptr : &g->bias,
                          reinterpret_cast<const char*>(data + pos), unsigned(size - pos), &used);
    checkGuards(*g);
    checkCounts(*g);
    if (r == DecodeMoreFollows || r == DecodeEpochComplete) {
      VRO_FUZZ_CHECK(size - pos >= 6);
      VRO_FUZZ_CHECK(unsigned(used) == declaredLength(data + pos) + 6);
      VRO_FUZZ_CHECK(used >= 7 && size_t(used) <= size - pos);
      pos += size_t(used);
      if (r == DecodeEpochComplete) {
        std::memset(&g->co, 0, sizeof g->co);
        std::memset(&g->bias, 0, sizeof g->bias);
      }
      continue;
    }
    VRO_FUZZ_CHECK(r < 0);
    VRO_FUZZ_CHECK(used == kUnset);  // bytesUsed is left alone on every failure
    if (r == DecodeContentMismatch || r == DecodeShortMessage || r == DecodeEpochMismatch) {
      std::memset(&g->co, 0, sizeof g->co);
      std::memset(&g->bias, 0, sizeof g->bias);
    }
    // Look for the next frame from the next preamble on; a byte other than 0xD3 is
    // tried as a frame start now and then, since that must fail cleanly too.
    ++pos;
    if ((calls & 7) != 0) {
      const void* next = std::memchr(data + pos, 0xD3, size - pos);
      pos = next ? size_t(static_cast<const uint8_t*>(next) - data) : size;
    }
  }
}

// ----------------------------------------------------------------------------------
// Records from the input
// ----------------------------------------------------------------------------------

double takeValue(vrofuzz::InputReader& in) {
  static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    1e308,
                                    -1e308,
                                    524.288,
                                    -524.288,
                                    524.2875,
                                    9.2233720368547758e15,
                                    -0.0};
  switch (in.take<uint8_t>() % 4) {
    case 0:
      return 0.0;
    case 1:
      return double(in.take<int32_t>()) * 1e-6;
    case 2:
      return in.take<double>();
    default:
      return kSpecial[in.take<uint8_t>() % (sizeof kSpecial / sizeof kSpecial[0])];
  }
}

// Encoder's value of a field: truncation of value x scale, low 20 bits of the two's
// complement, sign-extended; NaN and infinities give 0. Returns false when the product
// is too large for the rule to be checked here.
bool expectedField(double value, double scale, double resolution, double* expected) {
  if (!std::isfinite(value)) {
    *expected = 0.0;
    return true;
  }
  const double q = std::trunc(value * scale);
  if (!(std::fabs(q) < 4e18)) {
    return false;
  }
  const uint64_t low = uint64_t(int64_t(q)) & ((uint64_t(1) << kFieldBits) - 1);
  const int64_t field = (low & (uint64_t(1) << (kFieldBits - 1)))
                            ? int64_t(low) - (int64_t(1) << kFieldBits)
                            : int64_t(low);
  *expected = double(field) * resolution;
  return true;
}

void checkField(double decoded, double value, double scale, double resolution) {
  double expected = 0.0;
  if (expectedField(value, scale, resolution, &expected)) {
    VRO_FUZZ_CHECK(std::fabs(decoded - expected) <= kTolAbs);
  }
}

// Satellite numbers 1 to 63, distinct within each system: a record a receiver can
// take back in one piece.
template <typename Sat>
bool distinctNumbers(const Sat* sats, int count) {
  bool seen[64] = {};
  for (int i = 0; i < count; ++i) {
    const int n = sats[i].SatNumber;
    if (n < 1 || n > 63 || seen[n]) {
      return false;
    }
    seen[n] = true;
  }
  return true;
}

int takeSelector(vrofuzz::InputReader& in, const int* choices, int n) {
  return choices[in.take<uint8_t>() % n];
}

// Frames of one encoder call: every frame carries a valid CRC and decodes on its own;
// the frames cover the output exactly; only the last may say that no message follows
// (unless the caller said more follow). Returns the number of frames.
int checkFramesDecodeAlone(const unsigned char* out, unsigned n, int moreMessages) {
  unsigned pos = 0;
  int frames = 0;
  while (pos < n) {
    VRO_FUZZ_CHECK(n - pos >= 6);
    VRO_FUZZ_CHECK(out[pos] == 0xD3);
    const unsigned frameBytes = declaredLength(out + pos) + 6;
    VRO_FUZZ_CHECK(frameBytes <= n - pos);
    const unsigned crc = CRC24(frameBytes - 3, out + pos);
    const unsigned sent = (unsigned(out[pos + frameBytes - 3]) << 16) |
                          (unsigned(out[pos + frameBytes - 2]) << 8) | out[pos + frameBytes - 1];
    VRO_FUZZ_CHECK(crc == sent);
    std::unique_ptr<Guarded> g = makeGuarded();
    int used = 0;
    const int r = GetClockOrbitBias(&g->co, &g->bias, reinterpret_cast<const char*>(out + pos),
                                    n - pos, &used);
    checkGuards(*g);
    VRO_FUZZ_CHECK(r == DecodeMoreFollows || r == DecodeEpochComplete);
    VRO_FUZZ_CHECK(unsigned(used) == frameBytes);
    pos += frameBytes;
    ++frames;
    const bool last = pos == n;
    VRO_FUZZ_CHECK(r == ((last && !moreMessages) ? DecodeEpochComplete : DecodeMoreFollows));
  }
  return frames;
}

// Decodes all frames of one call into one record.
void decodeInto(Guarded* g, const unsigned char* out, unsigned n) {
  unsigned pos = 0;
  while (pos < n) {
    int used = 0;
    const int r = GetClockOrbitBias(&g->co, &g->bias, reinterpret_cast<const char*>(out + pos),
                                    n - pos, &used);
    checkGuards(*g);
    VRO_FUZZ_CHECK(r == DecodeMoreFollows || r == DecodeEpochComplete);
    pos += unsigned(used);
  }
}

int clampCount(int count, int max) { return count < 0 ? 0 : (count > max ? max : count); }

void fuzzEncodeClockOrbit(vrofuzz::InputReader& in) {
  std::unique_ptr<Guarded> src = makeGuarded();
  ClockOrbit& co = src->co;
  co.GpsSecondOfWeek = in.take<int32_t>();
  co.GloSecondOfDay = in.take<int32_t>();
  co.GpsSatCount = in.takeInt(-2, MaxGpsSats + 4);
  co.GloSatCount = in.takeInt(-2, MaxGloSats + 4);
  co.ClockPresent = in.takeInt(0, 2);
  co.OrbitPresent = in.takeInt(0, 2);
  co.OrbitIndicator1 = in.take<int8_t>();
  co.OrbitIndicator2 = in.take<int8_t>();
  for (ClockOrbit::SatData& sat : co.Sat) {
    if (in.remaining() == 0) {
      break;
    }
    sat.SatNumber = in.take<uint8_t>() % 70;
    sat.Iod = in.take<int16_t>();
    sat.Radial = takeValue(in);
    sat.AlongTrack = takeValue(in);
    sat.CrossTrack = takeValue(in);
    sat.RadialRate = takeValue(in);
    sat.AlongTrackRate = takeValue(in);
    sat.CrossTrackRate = takeValue(in);
    sat.RadialAccel = takeValue(in);
    sat.AlongTrackAccel = takeValue(in);
    sat.CrossTrackAccel = takeValue(in);
    sat.ClockOffset = takeValue(in);
    sat.ClockRate = takeValue(in);
    sat.ClockAccel = takeValue(in);
  }
  static const int kSelectors[] = {
      SelectAuto,     MsgGpsOrbit,    MsgGpsClock, MsgGloOrbit, MsgGloClock,
      MsgGpsCombined, MsgGloCombined, MsgGpsBias,  1,           -1};
  const int selector = takeSelector(in, kSelectors, sizeof kSelectors / sizeof kSelectors[0]);
  const int more = in.take<uint8_t>() & 1;
  const unsigned size = unsigned(in.takeInt(0, int(kMaxOutBytes)));

  // The output area, followed by guard bytes; the record must not change.
  auto out = std::make_unique<unsigned char[]>(size + kGuardBytes);
  std::memset(out.get(), kGuardByte, size + kGuardBytes);
  const ClockOrbit before = co;
  const unsigned n = MakeClockOrbit(&co, selector, more, reinterpret_cast<char*>(out.get()), size);
  VRO_FUZZ_CHECK(n <= size);
  VRO_FUZZ_CHECK(intact(out.get() + size, kGuardBytes));
  VRO_FUZZ_CHECK(std::memcmp(&before, &co, sizeof co) == 0);
  checkGuards(*src);
  if (n == 0) {
    return;
  }
  checkFramesDecodeAlone(out.get(), n, more);

  const int gpsCount = clampCount(co.GpsSatCount, MaxGpsSats);
  const int gloCount = clampCount(co.GloSatCount, MaxGloSats);
  if (!distinctNumbers(co.Sat, gpsCount) || !distinctNumbers(co.Sat + FirstGloSat, gloCount)) {
    return;
  }
  std::unique_ptr<Guarded> dec = makeGuarded();
  decodeInto(dec.get(), out.get(), n);
  const bool orbit = dec->co.OrbitPresent != 0;
  const bool clock = dec->co.ClockPresent != 0;
  VRO_FUZZ_CHECK(orbit || clock);
  VRO_FUZZ_CHECK(dec->co.GpsSatCount == 0 || dec->co.GpsSatCount == gpsCount);
  VRO_FUZZ_CHECK(dec->co.GloSatCount == 0 || dec->co.GloSatCount == gloCount);
  VRO_FUZZ_CHECK(dec->co.GpsSatCount + dec->co.GloSatCount > 0);
  if (dec->co.GpsSatCount > 0) {
    VRO_FUZZ_CHECK(dec->co.GpsSecondOfWeek == (co.GpsSecondOfWeek & 0xFFFFF));
  }
  if (dec->co.GloSatCount > 0) {
    VRO_FUZZ_CHECK(dec->co.GloSecondOfDay == (co.GloSecondOfDay & 0x1FFFF));
  }
  for (int sys = 0; sys < 2; ++sys) {
    const int first = sys == 0 ? 0 : FirstGloSat;
    const int count = sys == 0 ? dec->co.GpsSatCount : dec->co.GloSatCount;
    for (int i = first; i < first + count; ++i) {
      const ClockOrbit::SatData& s = co.Sat[i];
      const ClockOrbit::SatData& d = dec->co.Sat[i];
      VRO_FUZZ_CHECK(d.SatNumber == s.SatNumber);
      VRO_FUZZ_CHECK(d.Iod == (s.Iod & 0xFF));
      if (orbit) {
        checkField(d.Radial, s.Radial, 1e3, 0.001);
        checkField(d.AlongTrack, s.AlongTrack, 1e3, 0.001);
        checkField(d.CrossTrack, s.CrossTrack, 1e3, 0.001);
        checkField(d.RadialRate, s.RadialRate, 1e5, 0.00001);
        checkField(d.AlongTrackRate, s.AlongTrackRate, 1e5, 0.00001);
        checkField(d.CrossTrackRate, s.CrossTrackRate, 1e5, 0.00001);
        checkField(d.RadialAccel, s.RadialAccel, 5e6, 0.0000002);
        checkField(d.AlongTrackAccel, s.AlongTrackAccel, 5e6, 0.0000002);
        checkField(d.CrossTrackAccel, s.CrossTrackAccel, 5e6, 0.0000002);
      }
      if (clock) {
        checkField(d.ClockOffset, s.ClockOffset, 1e3, 0.001);
        checkField(d.ClockRate, s.ClockRate, 1e5, 0.00001);
        checkField(d.ClockAccel, s.ClockAccel, 5e6, 0.0000002);
      }
    }
  }
}

void fuzzEncodeBias(vrofuzz::InputReader& in) {
  std::unique_ptr<Guarded> src = makeGuarded();
  CodeBias& b = src->bias;
  b.GpsSecondOfWeek = in.take<int32_t>();
  b.GloSecondOfDay = in.take<int32_t>();
  b.GpsSatCount = in.takeInt(-2, MaxGpsSats + 4);
  b.GloSatCount = in.takeInt(-2, MaxGloSats + 4);
  for (CodeBiasSat& sat : b.Sat) {
    if (in.remaining() == 0) {
      break;
    }
    sat.SatNumber = in.take<uint8_t>() % 70;
    sat.BiasCount = in.takeInt(-1, MaxBiasesPerSat + 2);
    for (CodeBiasEntry& e : sat.Biases) {
      e.BiasType = in.take<uint8_t>() % 40;
      e.BiasValue = float(takeValue(in));
    }
  }
  static const int kSelectors[] = {SelectAuto, MsgGpsBias, MsgGloBias, MsgGpsCombined, 7};
  const int selector = takeSelector(in, kSelectors, sizeof kSelectors / sizeof kSelectors[0]);
  const int more = in.take<uint8_t>() & 1;
  const unsigned size = unsigned(in.takeInt(0, int(kMaxOutBytes)));

  auto out = std::make_unique<unsigned char[]>(size + kGuardBytes);
  std::memset(out.get(), kGuardByte, size + kGuardBytes);
  const unsigned n = MakeBias(&b, selector, more, reinterpret_cast<char*>(out.get()), size);
  VRO_FUZZ_CHECK(n <= size);
  VRO_FUZZ_CHECK(intact(out.get() + size, kGuardBytes));
  checkGuards(*src);
  if (n == 0) {
    return;
  }
  checkFramesDecodeAlone(out.get(), n, more);

  const int gpsCount = clampCount(b.GpsSatCount, MaxGpsSats);
  const int gloCount = clampCount(b.GloSatCount, MaxGloSats);
  if (!distinctNumbers(b.Sat, gpsCount) || !distinctNumbers(b.Sat + FirstGloSat, gloCount)) {
    return;
  }
  std::unique_ptr<Guarded> dec = makeGuarded();
  decodeInto(dec.get(), out.get(), n);
  VRO_FUZZ_CHECK(dec->bias.GpsSatCount == 0 || dec->bias.GpsSatCount == gpsCount);
  VRO_FUZZ_CHECK(dec->bias.GloSatCount == 0 || dec->bias.GloSatCount == gloCount);
  for (int sys = 0; sys < 2; ++sys) {
    const int first = sys == 0 ? 0 : FirstGloSat;
    const int count = sys == 0 ? dec->bias.GpsSatCount : dec->bias.GloSatCount;
    for (int i = first; i < first + count; ++i) {
      const CodeBiasSat& s = b.Sat[i];
      const CodeBiasSat& d = dec->bias.Sat[i];
      VRO_FUZZ_CHECK(d.SatNumber == s.SatNumber);
      VRO_FUZZ_CHECK(d.BiasCount == clampCount(s.BiasCount, MaxBiasesPerSat));
      for (int k = 0; k < d.BiasCount; ++k) {
        VRO_FUZZ_CHECK(d.Biases[k].BiasType == s.Biases[k].BiasType % 32);
        double expected = 0.0;
        if (expectedField(double(s.Biases[k].BiasValue), 100.0, 0.01, &expected)) {
          // The record holds a float: compare at float precision.
          VRO_FUZZ_CHECK(std::fabs(double(d.Biases[k].BiasValue) - double(float(expected))) <=
                         1e-6 * std::fmax(1.0, std::fabs(expected)));
        }
      }
    }
  }
}

// ----------------------------------------------------------------------------------
// Standard SSR and ephemeris encoders
// ----------------------------------------------------------------------------------

constexpr int kMaxSsrOutBytes = 16384;

void fuzzEncodeSsr(vrofuzz::InputReader& in) {
  auto src = makeGuardedRec<GuardedSsr>();
  SsrOrbitClock& rec = src->rec;
  std::memset(&rec, 0, sizeof rec);
  rec.System = in.takeInt(-1, 4);
  rec.EpochTime = in.takeInt(-1, 604801);
  rec.UpdateIntervalIndex = in.takeInt(-1, 16);
  rec.SatRefDatum = in.takeInt(0, 2);
  rec.IodSsr = in.takeInt(0, 16);
  rec.ProviderId = in.takeInt(0, 65536);
  rec.SolutionId = in.takeInt(0, 16);
  rec.SatCount = in.takeInt(-2, SsrMaxSats + 2);
  for (SsrSatCorr& sat : rec.Sat) {
    if (in.remaining() == 0) {
      break;
    }
    sat.SatId = in.takeInt(0, 64);
    sat.Iod = in.takeInt(-1, 1024);
    for (double* v : {&sat.Radial, &sat.AlongTrack, &sat.CrossTrack, &sat.DotRadial,
                      &sat.DotAlongTrack, &sat.DotCrossTrack, &sat.C0, &sat.C1, &sat.C2}) {
      *v = takeValue(in) * 1e-3;
    }
  }
  const int more = in.take<uint8_t>() & 1;
  const int size = in.takeInt(0, kMaxSsrOutBytes);
  auto out = std::make_unique<unsigned char[]>(size_t(size) + kGuardBytes);
  std::memset(out.get(), kGuardByte, size_t(size) + kGuardBytes);
  const SsrOrbitClock before = rec;
  int leftOut = -1;
  const int n = MakeSsrOrbitClock(&rec, more, reinterpret_cast<char*>(out.get()), size, &leftOut);
  VRO_FUZZ_CHECK(n >= 0 && n <= size);
  VRO_FUZZ_CHECK(intact(out.get() + size, kGuardBytes));
  VRO_FUZZ_CHECK(std::memcmp(&before, &rec, sizeof rec) == 0);
  checkRecGuards(*src);
  const int count = clampCount(rec.SatCount, SsrMaxSats);
  VRO_FUZZ_CHECK(leftOut >= 0 && leftOut <= count);
  if (n == 0) {
    return;
  }
  VRO_FUZZ_CHECK(SsrCheckHeader(&rec) == SsrHeaderOk);
  // The satellites that fit, in entry order, come back within half a step.
  static const double kSteps[] = {1e4, 2.5e3, 2.5e3, 1e6, 2.5e5, 2.5e5, 1e4, 1e6, 5e7};
  int next = 0;
  int pos = 0;
  int sent = 0;
  while (pos < n) {
    auto dec = makeGuardedRec<GuardedSsr>();
    int used = 0;
    const int r = GetSsrOrbitClock(&dec->rec, reinterpret_cast<const char*>(out.get() + pos),
                                   n - pos, &used);
    checkRecGuards(*dec);
    VRO_FUZZ_CHECK(r == SsrDecodeMoreFollows || r == SsrDecodeComplete);
    VRO_FUZZ_CHECK(declaredLength(out.get() + pos) <= 1023);
    pos += used;
    VRO_FUZZ_CHECK(r == ((pos == n && !more) ? SsrDecodeComplete : SsrDecodeMoreFollows));
    const SsrOrbitClock& d = dec->rec;
    VRO_FUZZ_CHECK(d.System == rec.System && d.EpochTime == rec.EpochTime);
    for (int i = 0; i < d.SatCount; ++i) {
      while (next < count && SsrCheckSat(rec.System, &rec.Sat[next]) != SsrSatOk) {
        ++next;
      }
      VRO_FUZZ_CHECK(next < count);
      const SsrSatCorr& s = rec.Sat[next++];
      const SsrSatCorr& t = d.Sat[i];
      VRO_FUZZ_CHECK(t.SatId == s.SatId && t.Iod == s.Iod);
      const double want[] = {s.Radial, s.AlongTrack, s.CrossTrack, s.DotRadial, s.DotAlongTrack,
                             s.DotCrossTrack, s.C0, s.C1, s.C2};
      const double got[] = {t.Radial, t.AlongTrack, t.CrossTrack, t.DotRadial, t.DotAlongTrack,
                            t.DotCrossTrack, t.C0, t.C1, t.C2};
      for (int k = 0; k < 9; ++k) {
        VRO_FUZZ_CHECK(std::fabs(got[k] - want[k]) * kSteps[k] <= 0.5000001);
      }
      ++sent;
    }
  }
  VRO_FUZZ_CHECK(pos == n && sent + leftOut == count);
}

// A frame of the message with the payload from the input decodes; the record encodes, and
// after one more decoding encodes to the same frame.
template <typename Rec>
void ephRoundTrip(vrofuzz::InputReader& in, int number, int frameBytes,
                  int (*get)(Rec*, const char*, int, int*), int (*make)(const Rec*, char*, int),
                  int (*check)(const Rec*)) {
  unsigned char frame[EphMaxFrameBytes] = {};
  const int payload = frameBytes - 6;
  frame[0] = 0xD3;
  frame[2] = static_cast<unsigned char>(payload);
  for (int i = 3; i < 3 + payload; ++i) {
    frame[i] = in.take<uint8_t>();
  }
  frame[3] = static_cast<unsigned char>(number >> 4);
  frame[4] = static_cast<unsigned char>(((number & 0xF) << 4) | (frame[4] & 0x0F));
  const unsigned crc = CRC24(unsigned(3 + payload), frame);
  frame[3 + payload] = static_cast<unsigned char>(crc >> 16);
  frame[4 + payload] = static_cast<unsigned char>(crc >> 8);
  frame[5 + payload] = static_cast<unsigned char>(crc);
  auto a = makeGuardedRec<GuardedRec<Rec>>();
  VRO_FUZZ_CHECK(get(&a->rec, reinterpret_cast<const char*>(frame), frameBytes, nullptr) ==
                 EphDecodeOk);
  VRO_FUZZ_CHECK(check(&a->rec) == EphFieldsOk);
  char first[EphMaxFrameBytes];
  char second[EphMaxFrameBytes];
  VRO_FUZZ_CHECK(make(&a->rec, first, int(sizeof first)) == frameBytes);
  auto b = makeGuardedRec<GuardedRec<Rec>>();
  VRO_FUZZ_CHECK(get(&b->rec, first, frameBytes, nullptr) == EphDecodeOk);
  VRO_FUZZ_CHECK(make(&b->rec, second, int(sizeof second)) == frameBytes);
  VRO_FUZZ_CHECK(std::memcmp(first, second, size_t(frameBytes)) == 0);
  checkRecGuards(*a);
  checkRecGuards(*b);
}

void fuzzEncodeEph(vrofuzz::InputReader& in) {
  switch (in.take<uint8_t>() % 4) {
    case 0:
      ephRoundTrip(in, MsgEphGps, EphGpsFrameBytes, GetEphGps, MakeEphGps, CheckEphGps);
      break;
    case 1:
      ephRoundTrip(in, MsgEphGlonass, EphGlonassFrameBytes, GetEphGlonass, MakeEphGlonass,
                   CheckEphGlonass);
      break;
    case 2:
      ephRoundTrip(in, MsgEphBeidou, EphBeidouFrameBytes, GetEphBeidou, MakeEphBeidou,
                   CheckEphBeidou);
      break;
    default:
      ephRoundTrip(in, MsgEphGalileo, EphGalileoFrameBytes, GetEphGalileo, MakeEphGalileo,
                   CheckEphGalileo);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const uint8_t mode = data[0];
  switch (mode % 4) {
    case 0:
    case 1:
      fuzzDecode(uint8_t(mode >> 2), data + 1, size - 1);
      break;
    case 2: {
      vrofuzz::InputReader in(data + 1, size - 1);
      if (mode & 0x04) {
        fuzzEncodeSsr(in);
      } else {
        fuzzEncodeClockOrbit(in);
      }
      break;
    }
    default: {
      vrofuzz::InputReader in(data + 1, size - 1);
      if (mode & 0x04) {
        fuzzEncodeEph(in);
      } else {
        fuzzEncodeBias(in);
      }
      break;
    }
  }
  return 0;
}
