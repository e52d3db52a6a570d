// Encoders and decoder of the state-space correction messages 4050 to 4057 in RTCM Version 3
// frames; bits, frames and CRC come from rtcm_bits.
#include "rtcm_corr.h"

#include <cmath>
#include <cstdint>

#include "rtcm_bits.h"

using rtcmbits::BitReader;
using rtcmbits::BitWriter;
using rtcmbits::getBits;
using rtcmbits::getSigned;
using rtcmbits::kFrameOverheadBytes;
using rtcmbits::putBits;

// ---------------------------------------------------------------------------------------------
// Frame and field layout
// ---------------------------------------------------------------------------------------------
// Field widths [bits], the same for encoders and decoder.
static constexpr int kMessageNumberBits = 12;
static constexpr int kMmiBits = 1;        // multiple message indicator
static constexpr int kZeroFieldBits = 6;  // always 0 on output, ignored on input
static constexpr int kSatCountBits = 5;
static constexpr int kSatNumberBits = 6;
static constexpr int kIodBits = 8;
static constexpr int kCorrectionBits = 20;  // every orbit, clock and bias value
static constexpr int kIndicatorBits = 1;    // each of the two orbit indicators
static constexpr int kBiasCountBits = 5;
static constexpr int kBiasTypeBits = 5;

// Scale factors (reciprocal resolutions) and resolutions of the value fields.
static constexpr double kScaleMm = 1000.0;        // 1 mm            [1/m]
static constexpr double kScaleRate = 100000.0;    // 0.01 mm/s       [s/m]
static constexpr double kScaleAccel = 5000000.0;  // 0.0002 mm/s^2   [s^2/m]
static constexpr double kScaleCm = 100.0;         // 1 cm, code biases [1/m]
static constexpr double kResMm = 0.001;           // [m]
static constexpr double kResRate = 0.00001;       // [m/s]
static constexpr double kResAccel = 0.0000002;    // [m/s^2]
static constexpr double kResCm = 0.01;            // [m]

static constexpr int kMaxHistoryIndex = EpochHistorySize - 1;  // EpochHistoryCount stops here

// What a message number stands for.
struct MessageInfo {
  int gps;        // 1: GPS message, 0: GLONASS message
  int epochBits;  // width of the epoch time field
  int orbit;      // carries the orbit block
  int clock;      // carries the clock block
  int bias;       // code bias message
};

static const MessageInfo kMessages[] = {
    {1, 20, 1, 0, 0},  // 4050 GPS orbit
    {1, 20, 0, 1, 0},  // 4051 GPS clock
    {1, 20, 0, 0, 1},  // 4052 GPS code bias
    {0, 17, 1, 0, 0},  // 4053 GLONASS orbit
    {0, 17, 0, 1, 0},  // 4054 GLONASS clock
    {0, 20, 0, 0, 1},  // 4055 GLONASS code bias (20-bit epoch, unlike the other GLONASS ones)
    {1, 20, 1, 1, 0},  // 4056 GPS combined
    {0, 17, 1, 1, 0},  // 4057 GLONASS combined
};

static const MessageInfo* messageInfo(int number) {
  if (number < MsgGpsOrbit || number > MsgGloCombined) {
    return nullptr;
  }
  return &kMessages[number - MsgGpsOrbit];
}

// A real field of a satellite entry with its conversion.
struct RealField {
  double ClockOrbit::SatData::*member;
  double scale;       // value x scale -> field units
  double resolution;  // field units x resolution -> value
};

// Orbit block values in message order; the two orbit indicators follow them.
static const RealField kOrbitFields[] = {
    {&ClockOrbit::SatData::Radial, kScaleMm, kResMm},
    {&ClockOrbit::SatData::AlongTrack, kScaleMm, kResMm},
    {&ClockOrbit::SatData::CrossTrack, kScaleMm, kResMm},
    {&ClockOrbit::SatData::RadialRate, kScaleRate, kResRate},
    {&ClockOrbit::SatData::AlongTrackRate, kScaleRate, kResRate},
    {&ClockOrbit::SatData::CrossTrackRate, kScaleRate, kResRate},
    {&ClockOrbit::SatData::RadialAccel, kScaleAccel, kResAccel},
    {&ClockOrbit::SatData::AlongTrackAccel, kScaleAccel, kResAccel},
    {&ClockOrbit::SatData::CrossTrackAccel, kScaleAccel, kResAccel},
};

// Clock block values in message order.
static const RealField kClockFields[] = {
    {&ClockOrbit::SatData::ClockOffset, kScaleMm, kResMm},
    {&ClockOrbit::SatData::ClockRate, kScaleRate, kResRate},
    {&ClockOrbit::SatData::ClockAccel, kScaleAccel, kResAccel},
};

static int clampCount(int count, int max) { return count < 0 ? 0 : (count > max ? max : count); }

static int minInt(int a, int b) { return a < b ? a : b; }

// value x scale, formed and rounded in double precision, truncated toward zero. Only the low
// bits of the result are sent, so a product beyond the 64-bit range is reduced modulo 2^32
// first (exact in floating point); NaN and infinity give 0.
static int64_t toField(double value, double scale) {
  const double product = value * scale;
  const double kInt64Limit = 9.2e18;  // below 2^63
  if (product > -kInt64Limit && product < kInt64Limit) {
    return static_cast<int64_t>(product);
  }
  if (!std::isfinite(product)) {
    return 0;
  }
  return static_cast<int64_t>(std::fmod(product, 4294967296.0));
}

static void putHeader(BitWriter* w, int number, int epoch, int mmi, int satCount) {
  putBits(w, kMessageNumberBits, number);
  putBits(w, messageInfo(number)->epochBits, epoch);
  putBits(w, kMmiBits, mmi);
  putBits(w, kZeroFieldBits, 0);
  putBits(w, kSatCountBits, satCount);
}

static void putRealFields(BitWriter* w, const ClockOrbit::SatData* sat, const RealField* fields,
                          int count) {
  for (int i = 0; i < count; ++i) {
    putBits(w, kCorrectionBits, toField(sat->*fields[i].member, fields[i].scale));
  }
}

static constexpr int kOrbitFieldCount = sizeof kOrbitFields / sizeof kOrbitFields[0];
static constexpr int kClockFieldCount = sizeof kClockFields / sizeof kClockFields[0];

// Writes the block of entry `index` of a record; `record` is a ClockOrbit or a CodeBias.
typedef void (*PutSatFn)(BitWriter* w, const MessageInfo* m, const void* record, int index);

static void putClockOrbitSat(BitWriter* w, const MessageInfo* m, const void* record, int index) {
  const ClockOrbit* co = static_cast<const ClockOrbit*>(record);
  const ClockOrbit::SatData* sat = &co->Sat[index];
  putBits(w, kSatNumberBits, sat->SatNumber);
  putBits(w, kIodBits, sat->Iod);
  if (m->orbit) {
    putRealFields(w, sat, kOrbitFields, kOrbitFieldCount);
    putBits(w, kIndicatorBits, co->OrbitIndicator1);
    putBits(w, kIndicatorBits, co->OrbitIndicator2);
  }
  if (m->clock) {
    putRealFields(w, sat, kClockFields, kClockFieldCount);
  }
}

static void putBiasSat(BitWriter* w, const MessageInfo*, const void* record, int index) {
  const CodeBiasSat* sat = &static_cast<const CodeBias*>(record)->Sat[index];
  const int biasCount = clampCount(sat->BiasCount, MaxBiasesPerSat);
  putBits(w, kSatNumberBits, sat->SatNumber);
  putBits(w, kBiasCountBits, biasCount);
  for (int i = 0; i < biasCount; ++i) {
    putBits(w, kBiasTypeBits, sat->Biases[i].BiasType);
    putBits(w, kCorrectionBits, toField(static_cast<double>(sat->Biases[i].BiasValue), kScaleCm));
  }
}

// Messages needed for `sats` satellites of one system.
static int messagesFor(int sats) { return (sats + MaxSatsPerMessage - 1) / MaxSatsPerMessage; }

// Writes the satellites first .. first + count - 1 as messages `number` of at most 31 satellites.
// `remaining` counts the messages of the call still to be written, this one included.
static void putMessages(BitWriter* w, int number, const void* record, int first, int count,
                        int epoch, int moreMessages, int* remaining, PutSatFn putSat) {
  const MessageInfo* m = messageInfo(number);
  for (int done = 0; done < count; done += MaxSatsPerMessage) {
    const int sats = minInt(MaxSatsPerMessage, count - done);
    const int mmi = (moreMessages || *remaining > 1) ? 1 : 0;
    --*remaining;
    rtcmbits::startFrame(w);
    putHeader(w, number, epoch, mmi, sats);
    for (int i = 0; i < sats; ++i) {
      putSat(w, m, record, first + done + i);
    }
    rtcmbits::endFrame(w);
  }
}

// The clock/orbit message of one system for the selector, or 0.
static int selectClockOrbit(const ClockOrbit* co, int selector, int orbitMsg, int clockMsg,
                            int combinedMsg) {
  const int orbits = co->OrbitPresent != 0;
  const int clocks = co->ClockPresent != 0;
  if (orbits && clocks && (selector == SelectAuto || selector == combinedMsg)) {
    return combinedMsg;
  }
  if (orbits && (selector == SelectAuto || selector == orbitMsg)) {
    return orbitMsg;
  }
  if (clocks && (selector == SelectAuto || selector == clockMsg)) {
    return clockMsg;
  }
  return 0;
}

unsigned MakeClockOrbit(const ClockOrbit* co, int selector, int moreMessages, char* buffer,
                        unsigned size) {
  const int gpsCount = clampCount(co->GpsSatCount, MaxGpsSats);
  const int gloCount = clampCount(co->GloSatCount, MaxGloSats);
  const int gpsMsg =
      gpsCount ? selectClockOrbit(co, selector, MsgGpsOrbit, MsgGpsClock, MsgGpsCombined) : 0;
  const int gloMsg =
      gloCount ? selectClockOrbit(co, selector, MsgGloOrbit, MsgGloClock, MsgGloCombined) : 0;
  int remaining = (gpsMsg ? messagesFor(gpsCount) : 0) + (gloMsg ? messagesFor(gloCount) : 0);
  if (remaining == 0) {
    return 0;
  }
  BitWriter w = rtcmbits::makeWriter(buffer, size);
  if (gpsMsg) {
    putMessages(&w, gpsMsg, co, 0, gpsCount, co->GpsSecondOfWeek, moreMessages, &remaining,
                putClockOrbitSat);
  }
  if (gloMsg) {
    putMessages(&w, gloMsg, co, FirstGloSat, gloCount, co->GloSecondOfDay, moreMessages, &remaining,
                putClockOrbitSat);
  }
  return w.overflow ? 0 : w.pos;
}

unsigned MakeBias(const CodeBias* bias, int selector, int moreMessages, char* buffer,
                  unsigned size) {
  const int gpsCount = clampCount(bias->GpsSatCount, MaxGpsSats);
  const int gloCount = clampCount(bias->GloSatCount, MaxGloSats);
  const int gps = gpsCount && (selector == SelectAuto || selector == MsgGpsBias);
  const int glo = gloCount && (selector == SelectAuto || selector == MsgGloBias);
  int remaining = (gps ? messagesFor(gpsCount) : 0) + (glo ? messagesFor(gloCount) : 0);
  if (remaining == 0) {
    return 0;
  }
  BitWriter w = rtcmbits::makeWriter(buffer, size);
  if (gps) {
    putMessages(&w, MsgGpsBias, bias, 0, gpsCount, bias->GpsSecondOfWeek, moreMessages, &remaining,
                putBiasSat);
  }
  if (glo) {
    putMessages(&w, MsgGloBias, bias, FirstGloSat, gloCount, bias->GloSecondOfDay, moreMessages,
                &remaining, putBiasSat);
  }
  return w.overflow ? 0 : w.pos;
}

static void getRealFields(BitReader* r, ClockOrbit::SatData* sat, const RealField* fields,
                          int count) {
  for (int i = 0; i < count; ++i) {
    sat->*fields[i].member = getSigned(r, kCorrectionBits) * fields[i].resolution;
  }
}

static void copyRealFields(ClockOrbit::SatData* to, const ClockOrbit::SatData* from,
                           const RealField* fields, int count) {
  for (int i = 0; i < count; ++i) {
    to->*fields[i].member = from->*fields[i].member;
  }
}

// Where the satellites of a message go among the `held` entries of its system.
struct Placement {
  int start;     // first entry of the system written by the message
  int newCount;  // the system's count after the message
  int append;    // 1: the message adds satellites the record does not hold yet
};

// Returns 0 if the message cannot be placed (see the merge rule in the header).
static int placeSatellites(const int* heldNumbers, int held, int sats, int firstSat, int maxSats,
                           Placement* p) {
  if (sats > maxSats) {
    return 0;
  }
  p->append = 0;
  if (held == 0) {
    p->start = 0;
    p->newCount = sats;
    return 1;
  }
  if (sats == 0) {
    return 0;
  }
  int found = -1;
  for (int i = 0; i < held && found < 0; ++i) {
    if (heldNumbers[i] == firstSat) {
      found = i;
    }
  }
  p->newCount = held;
  if (found >= 0 && found % MaxSatsPerMessage == 0 &&
      sats == minInt(MaxSatsPerMessage, held - found)) {
    p->start = found;  // one group again, compared entry by entry
    return 1;
  }
  if (found < 0 && held % MaxSatsPerMessage == 0 && held + sats <= maxSats) {
    p->start = held;  // a further group after full ones
    p->newCount = held + sats;
    p->append = 1;
    return 1;
  }
  if (sats == held) {
    p->start = 0;  // the same count: the entries are compared one by one
    return 1;
  }
  return 0;
}

int GetClockOrbitBias(ClockOrbit* co, CodeBias* bias, const char* buffer, unsigned size,
                      int* bytesUsed) {
  static_assert(rtcmbits::kFrameShort == DecodeShortMessage &&
                    rtcmbits::kFrameBad == DecodeBadFrame &&
                    rtcmbits::kFrameCrcMismatch == DecodeCrcMismatch &&
                    rtcmbits::kFrameExceedsBuffer == DecodeFrameExceedsBuffer,
                "frame failures keep their decoder results");
  const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer);
  unsigned length = 0;
  const int frame = rtcmbits::checkFrame(data, size, &length);
  if (frame != rtcmbits::kFrameOk) {
    return frame;
  }

  BitReader r = rtcmbits::makeReader(data + rtcmbits::kFrameHeadBytes, length);
  const int number = static_cast<int>(getBits(&r, kMessageNumberBits));
  if (r.overflow) {
    return DecodeShortMessage;
  }
  const MessageInfo* m = messageInfo(number);
  if (!m) {
    return DecodeUnknownMessage;
  }
  if (m->bias && !bias) {
    return DecodeNoCodeBiasRecord;
  }
  if (!m->bias && !co) {
    return number == MsgGpsCombined ? DecodeNoCombinedRecord : DecodeNoClockOrbitRecord;
  }

  // The record fields of the message's system.
  const int base = m->gps ? 0 : FirstGloSat;
  const int maxSats = m->gps ? MaxGpsSats : MaxGloSats;
  int* epochField;
  int* countField;
  if (m->bias) {
    epochField = m->gps ? &bias->GpsSecondOfWeek : &bias->GloSecondOfDay;
    countField = m->gps ? &bias->GpsSatCount : &bias->GloSatCount;
  } else {
    epochField = m->gps ? &co->GpsSecondOfWeek : &co->GloSecondOfDay;
    countField = m->gps ? &co->GpsSatCount : &co->GloSatCount;
  }
  const int held = clampCount(*countField, maxSats);

  const int epoch = static_cast<int>(getBits(&r, m->epochBits));
  if (r.overflow) {
    return DecodeShortMessage;
  }
  if (held != 0 && *epochField != epoch) {
    return DecodeEpochMismatch;
  }
  const int mmi = static_cast<int>(getBits(&r, kMmiBits));
  getBits(&r, kZeroFieldBits);
  const int sats = static_cast<int>(getBits(&r, kSatCountBits));
  int firstSat = 0;
  if (sats > 0) {
    BitReader peek = r;
    firstSat = static_cast<int>(getBits(&peek, kSatNumberBits));
    r.overflow |= peek.overflow;
  }
  if (r.overflow) {
    return DecodeShortMessage;
  }

  int heldNumbers[MaxGpsSats];
  for (int i = 0; i < held; ++i) {
    heldNumbers[i] = m->bias ? bias->Sat[base + i].SatNumber : co->Sat[base + i].SatNumber;
  }
  Placement place;
  if (!placeSatellites(heldNumbers, held, sats, firstSat, maxSats, &place)) {
    return DecodeContentMismatch;
  }

  *epochField = epoch;
  if (!m->bias && m->gps) {
    const int index = clampCount(co->EpochHistoryCount, kMaxHistoryIndex);
    co->EpochHistory[index] = epoch;
    co->EpochHistoryCount = index < kMaxHistoryIndex ? index + 1 : kMaxHistoryIndex;
  }
  *countField = place.newCount;
  if (!m->bias) {
    if (m->clock) {
      co->ClockPresent = 1;
    }
    if (m->orbit) {
      co->OrbitPresent = 1;
    }
  }

  for (int i = 0; i < sats; ++i) {
    const int entry = base + place.start + i;
    int satNumber;
    if (m->bias) {
      CodeBiasSat sat = {};
      sat.SatNumber = static_cast<int>(getBits(&r, kSatNumberBits));
      sat.BiasCount = static_cast<int>(getBits(&r, kBiasCountBits));
      if (r.overflow) {
        return DecodeShortMessage;
      }
      if (sat.BiasCount > MaxBiasesPerSat) {
        return DecodeContentMismatch;
      }
      for (int j = 0; j < sat.BiasCount; ++j) {
        sat.Biases[j].BiasType = static_cast<int>(getBits(&r, kBiasTypeBits));
        sat.Biases[j].BiasValue = static_cast<float>(getSigned(&r, kCorrectionBits) * kResCm);
      }
      if (r.overflow) {
        return DecodeShortMessage;
      }
      satNumber = sat.SatNumber;
      if (bias->Sat[entry].SatNumber != 0 && bias->Sat[entry].SatNumber != satNumber) {
        return DecodeContentMismatch;
      }
      for (int j = 0; place.append && j < place.start + i; ++j) {
        if (bias->Sat[base + j].SatNumber == satNumber) {
          return DecodeContentMismatch;
        }
      }
      bias->Sat[entry] = sat;
    } else {
      ClockOrbit::SatData sat = {};
      int indicator1 = 0;
      int indicator2 = 0;
      sat.SatNumber = static_cast<int>(getBits(&r, kSatNumberBits));
      sat.Iod = static_cast<int>(getBits(&r, kIodBits));
      if (m->orbit) {
        getRealFields(&r, &sat, kOrbitFields, kOrbitFieldCount);
        indicator1 = static_cast<int>(getBits(&r, kIndicatorBits));
        indicator2 = static_cast<int>(getBits(&r, kIndicatorBits));
      }
      if (m->clock) {
        getRealFields(&r, &sat, kClockFields, kClockFieldCount);
      }
      if (r.overflow) {
        return DecodeShortMessage;
      }
      satNumber = sat.SatNumber;
      ClockOrbit::SatData* to = &co->Sat[entry];
      if (to->SatNumber != 0 && to->SatNumber != satNumber) {
        return DecodeContentMismatch;
      }
      for (int j = 0; place.append && j < place.start + i; ++j) {
        if (co->Sat[base + j].SatNumber == satNumber) {
          return DecodeContentMismatch;
        }
      }
      to->SatNumber = satNumber;
      to->Iod = sat.Iod;
      if (m->orbit) {
        copyRealFields(to, &sat, kOrbitFields, kOrbitFieldCount);
        co->OrbitIndicator1 = indicator1;
        co->OrbitIndicator2 = indicator2;
      }
      if (m->clock) {
        copyRealFields(to, &sat, kClockFields, kClockFieldCount);
      }
    }
  }

  if (bytesUsed) {
    *bytesUsed = static_cast<int>(length + kFrameOverheadBytes);
  }
  return mmi ? DecodeMoreFollows : DecodeEpochComplete;
}
