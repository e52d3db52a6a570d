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

// ---------------------------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------------------------
// Every step returns kStepDone or the Decode... result that ends the call. The final result of a
// message comes from its multiple message indicator; no step returns it.
static constexpr int kStepDone = 0;

// A frame that passed the frame check, with the message number read.
struct CheckedMessage {
  const MessageInfo* info;
  BitReader reader;       // at the field after the message number
  unsigned payloadBytes;  // [bytes] declared by the frame
};

// The frame check, the message number and the record the message needs.
static int checkMessage(const ClockOrbit* co, const CodeBias* bias, const char* buffer,
                        unsigned size, CheckedMessage* msg) {
  static_assert(rtcmbits::kFrameShort == DecodeShortMessage &&
                    rtcmbits::kFrameBad == DecodeBadFrame &&
                    rtcmbits::kFrameCrcMismatch == DecodeCrcMismatch &&
                    rtcmbits::kFrameExceedsBuffer == DecodeFrameExceedsBuffer,
                "frame failures keep their decoder results");
  const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer);
  msg->payloadBytes = 0;
  const int frame = rtcmbits::checkFrame(data, size, &msg->payloadBytes);
  if (frame != rtcmbits::kFrameOk) {
    return frame;
  }
  msg->reader = rtcmbits::makeReader(data + rtcmbits::kFrameHeadBytes, msg->payloadBytes);
  const int number = static_cast<int>(getBits(&msg->reader, kMessageNumberBits));
  if (msg->reader.overflow) {
    return DecodeShortMessage;
  }
  msg->info = messageInfo(number);
  if (!msg->info) {
    return DecodeUnknownMessage;
  }
  if (msg->info->bias && !bias) {
    return DecodeNoCodeBiasRecord;
  }
  if (!msg->info->bias && !co) {
    return number == MsgGpsCombined ? DecodeNoCombinedRecord : DecodeNoClockOrbitRecord;
  }
  return kStepDone;
}

// The part of a record that holds the message's system.
struct SystemFields {
  ClockOrbit* co;               // the record of a clock, orbit or combined message, else null
  CodeBias* bias;               // the record of a code bias message, else null
  int base;                     // Sat[] index of the system's first entry
  int maxSats;                  // entries the record has for the system
  int* epochField;              // [s] the record's epoch of the system
  int* countField;              // the record's satellite count of the system
  int held;                     // entries in use, *countField clamped to 0 .. maxSats
  int heldNumbers[MaxGpsSats];  // satellite numbers of the entries in use
};

static void systemFields(const MessageInfo* m, ClockOrbit* co, CodeBias* bias, SystemFields* s) {
  s->co = m->bias ? nullptr : co;
  s->bias = m->bias ? bias : nullptr;
  s->base = m->gps ? 0 : FirstGloSat;
  s->maxSats = m->gps ? MaxGpsSats : MaxGloSats;
  if (m->bias) {
    s->epochField = m->gps ? &bias->GpsSecondOfWeek : &bias->GloSecondOfDay;
    s->countField = m->gps ? &bias->GpsSatCount : &bias->GloSatCount;
  } else {
    s->epochField = m->gps ? &co->GpsSecondOfWeek : &co->GloSecondOfDay;
    s->countField = m->gps ? &co->GpsSatCount : &co->GloSatCount;
  }
  s->held = clampCount(*s->countField, s->maxSats);
  for (int i = 0; i < s->held; ++i) {
    s->heldNumbers[i] = m->bias ? bias->Sat[s->base + i].SatNumber : co->Sat[s->base + i].SatNumber;
  }
}

// The header fields after the message number.
struct MessageHeader {
  int epoch;     // [s] GPS seconds of week (GPS), seconds of day in GPS time (GLONASS)
  int mmi;       // multiple message indicator
  int sats;      // satellite blocks that follow
  int firstSat;  // satellite number of the first block, 0 without blocks
};

// An epoch other than the one the record holds for the system refuses the message, even when
// the rest of the header is cut short.
static int getHeader(BitReader* r, const MessageInfo* m, const SystemFields& sys,
                     MessageHeader* h) {
  h->epoch = static_cast<int>(getBits(r, m->epochBits));
  if (r->overflow) {
    return DecodeShortMessage;
  }
  if (sys.held != 0 && *sys.epochField != h->epoch) {
    return DecodeEpochMismatch;
  }
  h->mmi = static_cast<int>(getBits(r, kMmiBits));
  getBits(r, kZeroFieldBits);
  h->sats = static_cast<int>(getBits(r, kSatCountBits));
  h->firstSat = 0;
  if (h->sats > 0) {
    BitReader peek = *r;
    h->firstSat = static_cast<int>(getBits(&peek, kSatNumberBits));
    r->overflow |= peek.overflow;
  }
  return r->overflow ? DecodeShortMessage : kStepDone;
}

// Where the satellites of a message go among the held entries of its system.
struct Placement {
  int start;     // first entry of the system written by the message
  int newCount;  // the system's count after the message
  int append;    // 1: the message adds satellites the record does not hold yet
};

// The merge rule told at GetClockOrbitBias in rtcm_corr.h; returns 0 if the message cannot be
// placed.
static int placeSatellites(const SystemFields& sys, const MessageHeader& h, Placement* p) {
  const int held = sys.held;
  if (h.sats > sys.maxSats) {
    return 0;
  }
  p->append = 0;
  if (held == 0) {
    p->start = 0;
    p->newCount = h.sats;
    return 1;
  }
  if (h.sats == 0) {
    return 0;
  }
  int found = -1;
  for (int i = 0; i < held && found < 0; ++i) {
    if (sys.heldNumbers[i] == h.firstSat) {
      found = i;
    }
  }
  p->newCount = held;
  if (found >= 0 && found % MaxSatsPerMessage == 0 &&
      h.sats == minInt(MaxSatsPerMessage, held - found)) {
    p->start = found;  // one group again, compared entry by entry
    return 1;
  }
  if (found < 0 && held % MaxSatsPerMessage == 0 && held + h.sats <= sys.maxSats) {
    p->start = held;  // a further group after full ones
    p->newCount = held + h.sats;
    p->append = 1;
    return 1;
  }
  if (h.sats == held) {
    p->start = 0;  // the same count: the entries are compared one by one
    return 1;
  }
  return 0;
}

// Takes the epoch, the count and the presence of a placed message into the record.
static void storeHeader(const MessageInfo* m, const SystemFields& sys, const MessageHeader& h,
                        const Placement& p) {
  *sys.epochField = h.epoch;
  *sys.countField = p.newCount;
  if (m->bias) {
    return;
  }
  ClockOrbit* co = sys.co;
  if (m->gps) {
    const int index = clampCount(co->EpochHistoryCount, kMaxHistoryIndex);
    co->EpochHistory[index] = h.epoch;
    co->EpochHistoryCount = index < kMaxHistoryIndex ? index + 1 : kMaxHistoryIndex;
  }
  if (m->clock) {
    co->ClockPresent = 1;
  }
  if (m->orbit) {
    co->OrbitPresent = 1;
  }
}

// The entry one satellite block of a message goes to.
struct SatTarget {
  int base;    // Sat[] index of the system's first entry
  int index;   // entry of the system: Sat[base + index]
  int append;  // as Placement::append
};

// A block read completely fits its entry when the entry is free or holds the same satellite,
// and an appended satellite is not held by the system already.
template <typename SatEntry>
static int acceptSat(const BitReader& r, const SatEntry* sats, const SatTarget& t, int satNumber) {
  if (r.overflow) {
    return DecodeShortMessage;
  }
  const int held = sats[t.base + t.index].SatNumber;
  if (held != 0 && held != satNumber) {
    return DecodeContentMismatch;
  }
  for (int j = 0; t.append && j < t.index; ++j) {
    if (sats[t.base + j].SatNumber == satNumber) {
      return DecodeContentMismatch;
    }
  }
  return kStepDone;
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

// A clock, orbit or combined satellite block as read; it reaches the record only once it fits.
struct ClockOrbitBlock {
  ClockOrbit::SatData sat;
  int indicator1;
  int indicator2;
};

static void getOrbitPart(BitReader* r, ClockOrbitBlock* b) {
  getRealFields(r, &b->sat, kOrbitFields, kOrbitFieldCount);
  b->indicator1 = static_cast<int>(getBits(r, kIndicatorBits));
  b->indicator2 = static_cast<int>(getBits(r, kIndicatorBits));
}

static void storeOrbitPart(ClockOrbit* co, ClockOrbit::SatData* to, const ClockOrbitBlock& b) {
  copyRealFields(to, &b.sat, kOrbitFields, kOrbitFieldCount);
  co->OrbitIndicator1 = b.indicator1;
  co->OrbitIndicator2 = b.indicator2;
}

// The block of an orbit, clock or combined message: number and IOD, then the orbit part and the
// clock part the message carries, as putClockOrbitSat writes them. Only the parts the message
// carries change in the entry.
static int getClockOrbitSat(BitReader* r, const MessageInfo* m, ClockOrbit* co,
                            const SatTarget& t) {
  ClockOrbitBlock b = {};
  b.sat.SatNumber = static_cast<int>(getBits(r, kSatNumberBits));
  b.sat.Iod = static_cast<int>(getBits(r, kIodBits));
  if (m->orbit) {
    getOrbitPart(r, &b);
  }
  if (m->clock) {
    getRealFields(r, &b.sat, kClockFields, kClockFieldCount);
  }
  const int result = acceptSat(*r, co->Sat, t, b.sat.SatNumber);
  if (result != kStepDone) {
    return result;
  }
  ClockOrbit::SatData* to = &co->Sat[t.base + t.index];
  to->SatNumber = b.sat.SatNumber;
  to->Iod = b.sat.Iod;
  if (m->orbit) {
    storeOrbitPart(co, to, b);
  }
  if (m->clock) {
    copyRealFields(to, &b.sat, kClockFields, kClockFieldCount);
  }
  return kStepDone;
}

// The block of a code bias message; it replaces the whole entry. A bias count beyond the
// entry's room refuses the message before any bias is read.
static int getBiasSat(BitReader* r, CodeBias* bias, const SatTarget& t) {
  CodeBiasSat sat = {};
  sat.SatNumber = static_cast<int>(getBits(r, kSatNumberBits));
  sat.BiasCount = static_cast<int>(getBits(r, kBiasCountBits));
  if (r->overflow) {
    return DecodeShortMessage;
  }
  if (sat.BiasCount > MaxBiasesPerSat) {
    return DecodeContentMismatch;
  }
  for (int j = 0; j < sat.BiasCount; ++j) {
    sat.Biases[j].BiasType = static_cast<int>(getBits(r, kBiasTypeBits));
    sat.Biases[j].BiasValue = static_cast<float>(getSigned(r, kCorrectionBits) * kResCm);
  }
  const int result = acceptSat(*r, bias->Sat, t, sat.SatNumber);
  if (result == kStepDone) {
    bias->Sat[t.base + t.index] = sat;
  }
  return result;
}

// The satellite blocks in message order; the first one that fails ends the message, the ones
// before it stay in the record.
static int getSatellites(BitReader* r, const MessageInfo* m, const SystemFields& sys,
                         const MessageHeader& h, const Placement& p) {
  for (int i = 0; i < h.sats; ++i) {
    const SatTarget t = {sys.base, p.start + i, p.append};
    const int result = m->bias ? getBiasSat(r, sys.bias, t) : getClockOrbitSat(r, m, sys.co, t);
    if (result != kStepDone) {
      return result;
    }
  }
  return kStepDone;
}

int GetClockOrbitBias(ClockOrbit* co, CodeBias* bias, const char* buffer, unsigned size,
                      int* bytesUsed) {
  CheckedMessage msg;
  int result = checkMessage(co, bias, buffer, size, &msg);
  if (result != kStepDone) {
    return result;
  }
  const MessageInfo* m = msg.info;
  SystemFields sys;
  systemFields(m, co, bias, &sys);
  MessageHeader h;
  result = getHeader(&msg.reader, m, sys, &h);
  if (result != kStepDone) {
    return result;
  }
  Placement place;
  if (!placeSatellites(sys, h, &place)) {
    return DecodeContentMismatch;
  }
  storeHeader(m, sys, h, place);
  result = getSatellites(&msg.reader, m, sys, h, place);
  if (result != kStepDone) {
    return result;
  }
  if (bytesUsed) {
    *bytesUsed = static_cast<int>(msg.payloadBytes + kFrameOverheadBytes);
  }
  return h.mmi ? DecodeMoreFollows : DecodeEpochComplete;
}
