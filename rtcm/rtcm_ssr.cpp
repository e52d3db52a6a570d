// Encoders and decoders of the combined orbit and clock messages 1060, 1066, 1243 and 1261
// and of the URA messages 1061, 1067, 1244 and 1262.
#include "rtcm_ssr.h"

#include <cmath>
#include <cstdint>

#include "rtcm_bits.h"

using rtcmbits::BitReader;
using rtcmbits::BitWriter;
using rtcmbits::getBits;
using rtcmbits::getSigned;
using rtcmbits::putBits;

// openMessage returns the results of checkFrame to its callers unchanged, so each frame failure
// must have the same number on both sides. Changing only one of them stops the build here.
static_assert(rtcmbits::kFrameShort == SsrDecodeShortMessage &&
                  rtcmbits::kFrameBad == SsrDecodeBadFrame &&
                  rtcmbits::kFrameCrcMismatch == SsrDecodeCrcMismatch &&
                  rtcmbits::kFrameExceedsBuffer == SsrDecodeFrameExceedsBuffer,
              "frame failures keep the values of every decoder");

namespace {

// Header field widths [bits]; the epoch time width depends on the system.
constexpr int kMessageNumberBits = 12;
constexpr int kUpdateIntervalBits = 4;
constexpr int kMmiBits = 1;  // multiple-message indicator
constexpr int kSatRefDatumBits = 1;
constexpr int kIodSsrBits = 4;
constexpr int kProviderIdBits = 16;
constexpr int kSolutionIdBits = 4;
// Six bits count to 63, which is why longer satellite lists are split over several messages.
constexpr int kSatCountBits = 6;

constexpr int kSecondsPerWeek = 604800;  // [s]
constexpr int kSecondsPerDay = 86400;    // [s]

// What differs between the systems.
struct SystemInfo {
  int message;
  int uraMessage;
  int epochBits;
  // The field width alone would not bound the time: 17 bits reach 131071 while the last second of
  // a day is 86399, and 20 bits reach 1048575 while the last second of a week is 604799.
  int epochLimit;  // [s] epoch times are below this
  int satIdBits;
  int toeModuloBits;  // between the satellite ID and the IOD; 0: no such field
  int iodBits;
};

// The BeiDou block carries the toe modulo 8192 s before the IOD: 215 bits, where the
// others have 204 to 207.
constexpr SystemInfo kSystems[] = {
    {MsgSsrGpsCombined, MsgSsrGpsUra, 20, kSecondsPerWeek, 6, 0, 8},   // SsrGps: PRN, IODE
    {MsgSsrGloCombined, MsgSsrGloUra, 17, kSecondsPerDay, 5, 0, 8},    // SsrGlonass: slot, tb
    {MsgSsrGalCombined, MsgSsrGalUra, 20, kSecondsPerWeek, 6, 0, 10},  // SsrGalileo: IODnav
    {MsgSsrBdsCombined, MsgSsrBdsUra, 20, kSecondsPerWeek, 6, 10, 8},  // SsrBeidou: toe, IOD
};
constexpr int kUraBits = 6;  // 3-bit class, 3-bit value
constexpr int kUraCodes = 1 << kUraBits;
constexpr int kSystemCount = sizeof kSystems / sizeof kSystems[0];

// The system number is the index into kSystems, so the rows must stay in the order of the system
// constants. A number outside the table gives null, which the check functions turn into an error
// code and the message number functions into 0.
const SystemInfo* systemInfo(int system) {
  return system >= 0 && system < kSystemCount ? &kSystems[system] : nullptr;
}

// Matches combined orbit and clock numbers only. A URA number gives -1 here, so GetSsrOrbitClock
// reports such a frame as an unknown message.
int systemOfMessage(int number) {
  for (int s = 0; s < kSystemCount; ++s) {
    if (kSystems[s].message == number) {
      return s;
    }
  }
  return -1;
}

int systemOfUraMessage(int number) {
  for (int s = 0; s < kSystemCount; ++s) {
    if (kSystems[s].uraMessage == number) {
      return s;
    }
  }
  return -1;
}

// A real field of a satellite: width, steps per record unit and the result when it does
// not fit. Message order.
struct RealField {
  // The pointer to member lets SsrCheckSat, putSat and GetSsrOrbitClock walk the same table, so
  // range check, encoding and decoding cannot disagree on width or scale.
  double SsrSatCorr::*member;
  int bits;
  double scale;  // [steps per m, m/s or m/s^2]
  int badCode;
};

// The row order is the bit order on the wire and also the order in which SsrCheckSat looks for the
// first bad value. Moving a row changes the message format.
constexpr RealField kSatFields[] = {
    {&SsrSatCorr::Radial, 22, 1.0e4, SsrBadRadial},                // 0.1 mm
    {&SsrSatCorr::AlongTrack, 20, 2.5e3, SsrBadAlongTrack},        // 0.4 mm
    {&SsrSatCorr::CrossTrack, 20, 2.5e3, SsrBadCrossTrack},        // 0.4 mm
    {&SsrSatCorr::DotRadial, 21, 1.0e6, SsrBadDotRadial},          // 0.001 mm/s
    {&SsrSatCorr::DotAlongTrack, 19, 2.5e5, SsrBadDotAlongTrack},  // 0.004 mm/s
    {&SsrSatCorr::DotCrossTrack, 19, 2.5e5, SsrBadDotCrossTrack},  // 0.004 mm/s
    {&SsrSatCorr::C0, 22, 1.0e4, SsrBadC0},                        // 0.1 mm
    {&SsrSatCorr::C1, 21, 1.0e6, SsrBadC1},                        // 0.001 mm/s
    {&SsrSatCorr::C2, 27, 5.0e7, SsrBadC2},                        // 0.00002 mm/s^2
};
// Sums to 191 bits with the present table: 22 + 20 + 20 + 21 + 19 + 19 for the orbit and 22 + 21 +
// 27 for the clock.
constexpr int satFieldBits() {
  int bits = 0;
  for (const RealField& f : kSatFields) {
    bits += f.bits;
  }
  return bits;
}

// Must stay in ascending order, because SsrUpdateIntervalIndex keeps the last entry that does not
// exceed its argument. The position in the table is the value sent.
const double kUpdateIntervals[SsrUpdateIntervalCount] = {
    1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600, 7200, 10800};  // [s]

// Counts the datum bit, so this is the header length of the orbit and clock messages: 68 bits with
// a 20-bit epoch time, 65 bits for GLONASS.
int headerBits(const SystemInfo* s) {
  return kMessageNumberBits + s->epochBits + kUpdateIntervalBits + kMmiBits + kSatRefDatumBits +
         kIodSsrBits + kProviderIdBits + kSolutionIdBits + kSatCountBits;
}

int satBits(const SystemInfo* s) {
  return s->satIdBits + s->toeModuloBits + s->iodBits + satFieldBits();
}

// Satellites of one message: the 6-bit count and the 10-bit payload length both bound it.
int satsPerMessage(const SystemInfo* s) {
  // The division rounds down, so a satellite is never split between messages. With a 1023-byte
  // payload GPS gets (8184 - 68) / 205 = 39 satellites and BeiDou (8184 - 68) / 215 = 37.
  const int fit = (int(rtcmbits::kMaxPayloadBytes) * 8 - headerBits(s)) / satBits(s);
  return fit < SsrMaxSatsPerMessage ? fit : SsrMaxSatsPerMessage;
}

bool inRange(int value, int lo, int hi) { return value >= lo && value <= hi; }

// Nearest step of value; false when it is not finite or lies outside a signed field of `bits`.
bool toSteps(double value, double scale, int bits, int64_t* steps) {
  // Rounds before the range test, so a value just below the upper limit that rounds up to it is
  // rejected rather than wrapping to a negative number in the field.
  const double q = std::round(value * scale);
  const double limit = std::ldexp(1.0, bits - 1);
  // Two's complement has one more negative step than positive ones. For 22 bits and 0.1 mm steps
  // the range is -209.7152 m to 209.7151 m. The condition is written as a negated "inside" test
  // because comparisons with NaN are false.
  if (!(q >= -limit && q < limit)) {
    return false;  // NaN fails here too
  }
  *steps = static_cast<int64_t>(q);
  return true;
}

// The header shared by the orbit/clock and the URA messages; the URA messages carry no
// datum bit (datum < 0).
struct SsrHeader {
  // The encoders fill this struct by position in a braced list. All members are int, so reordering
  // them would still compile but put values into the wrong fields.
  int epochTime = 0;
  int updateIntervalIndex = 0;
  int mmi = 0;
  int datum = -1;
  int iodSsr = 0;
  int providerId = 0;
  int solutionId = 0;
  int sats = 0;
};

// Writes the fields in wire order; getHeader must read them in the same order and with the same
// widths, except for the message number, which openMessage has consumed by then.
void putHeader(BitWriter* w, int message, const SystemInfo* s, const SsrHeader& h) {
  putBits(w, kMessageNumberBits, message);
  putBits(w, s->epochBits, h.epochTime);
  putBits(w, kUpdateIntervalBits, h.updateIntervalIndex);
  putBits(w, kMmiBits, h.mmi);
  if (h.datum >= 0) {
    putBits(w, kSatRefDatumBits, h.datum);
  }
  putBits(w, kIodSsrBits, h.iodSsr);
  putBits(w, kProviderIdBits, h.providerId);
  putBits(w, kSolutionIdBits, h.solutionId);
  putBits(w, kSatCountBits, h.sats);
}

// Reads the header after the message number; withDatum for the orbit/clock messages.
SsrHeader getHeader(BitReader* r, const SystemInfo* s, bool withDatum) {
  // One statement per field keeps the reads in wire order. Overflow is not tested here; the
  // reader's flag is picked up by the satellite loop and by finishMessage.
  SsrHeader h;
  h.epochTime = static_cast<int>(getBits(r, s->epochBits));
  h.updateIntervalIndex = static_cast<int>(getBits(r, kUpdateIntervalBits));
  h.mmi = static_cast<int>(getBits(r, kMmiBits));
  h.datum = withDatum ? static_cast<int>(getBits(r, kSatRefDatumBits)) : -1;
  h.iodSsr = static_cast<int>(getBits(r, kIodSsrBits));
  h.providerId = static_cast<int>(getBits(r, kProviderIdBits));
  h.solutionId = static_cast<int>(getBits(r, kSolutionIdBits));
  h.sats = static_cast<int>(getBits(r, kSatCountBits));  // at most 63: fits every record
  return h;
}

// Only satellites that passed SsrCheckSat come here.
void putSat(BitWriter* w, const SsrSatCorr* sat, const SystemInfo* s) {
  putBits(w, s->satIdBits, sat->SatId);
  if (s->toeModuloBits > 0) {
    putBits(w, s->toeModuloBits, sat->ToeModulo);
  }
  putBits(w, s->iodBits, sat->Iod);
  for (const RealField& f : kSatFields) {
    int64_t steps = 0;
    // The result can be ignored because SsrCheckSat has already run the same conversion with the
    // same scale and width on this value.
    toSteps(sat->*f.member, f.scale, f.bits, &steps);
    putBits(w, f.bits, steps);
  }
}

// A state-space message opened for decoding: the frame checked, the message number read
// and its system known. result is kFrameOk when the reader stands at the epoch-time field,
// otherwise what the decoder returns.
struct OpenedMessage {
  int result = rtcmbits::kFrameOk;
  BitReader r{};
  unsigned length = 0;  // [bytes] payload
  int system = -1;
};

// systemOf selects the message family that is accepted. The missing record is tested last, so a
// caller without a record still learns first of a bad frame or an unknown message.
OpenedMessage openMessage(const char* buffer, int size, int (*systemOf)(int), bool haveRecord) {
  OpenedMessage m;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer);
  // A negative size becomes 0, since a direct conversion to unsigned would turn it into a huge
  // buffer length.
  m.result = rtcmbits::checkFrame(data, size < 0 ? 0u : unsigned(size), &m.length);
  if (m.result != rtcmbits::kFrameOk) {
    return m;
  }
  m.r = rtcmbits::makeReader(data + rtcmbits::kFrameHeadBytes, m.length);
  const int number = static_cast<int>(getBits(&m.r, kMessageNumberBits));
  // The payload is shorter than the 12-bit message number, so the number read is meaningless and
  // must not be looked up.
  if (m.r.overflow) {
    m.result = SsrDecodeShortMessage;
  } else if ((m.system = systemOf(number)) < 0) {
    m.result = SsrDecodeUnknownMessage;
  } else if (!haveRecord) {
    m.result = SsrDecodeNoRecord;
  }
  return m;
}

// A decoder's result once its satellites are read.
int finishMessage(const OpenedMessage& m, int mmi, int* bytesUsed) {
  // A single test at the end covers the header and satellite reads. On overflow bytesUsed stays
  // untouched, so a caller cannot advance by a length from a failed decode.
  if (m.r.overflow) {
    return SsrDecodeShortMessage;
  }
  if (bytesUsed) {
    *bytesUsed = static_cast<int>(m.length + rtcmbits::kFrameOverheadBytes);
  }
  // Both results mean success; the indicator only tells whether the sender announced a further
  // message for the same data.
  return mmi ? SsrDecodeMoreFollows : SsrDecodeComplete;
}
}  // namespace

// Picks the longest interval not longer than the request: 45 s gives index 5, which is 30 s.
// Values below 1 s and NaN give index 0, values above 10800 s the last index.
int SsrUpdateIntervalIndex(double seconds) {
  int index = 0;
  for (int i = 0; i < SsrUpdateIntervalCount; ++i) {
    if (kUpdateIntervals[i] <= seconds) {
      index = i;
    }
  }
  return index;
}

double SsrUpdateIntervalSeconds(int index) {
  return index >= 0 && index < SsrUpdateIntervalCount ? kUpdateIntervals[index] : 0.0;
}

int SsrMessageNumber(int system) {
  const SystemInfo* s = systemInfo(system);
  return s ? s->message : 0;
}

// The header fields both messages share; -1 for the satellite reference datum of the URA
// message, which has none.
int checkHeader(int system, int epochTime, int updateIntervalIndex, int satRefDatum, int iodSsr,
                int providerId, int solutionId) {
  // The system comes first because the epoch time limit depends on it. The first field that fails
  // decides the result, in message order after the system.
  const SystemInfo* s = systemInfo(system);
  if (!s) {
    return SsrBadSystem;
  }
  if (!inRange(epochTime, 0, s->epochLimit - 1)) {
    return SsrBadEpochTime;
  }
  if (!inRange(updateIntervalIndex, 0, SsrUpdateIntervalCount - 1)) {
    return SsrBadUpdateInterval;
  }
  if (satRefDatum != -1 && !inRange(satRefDatum, 0, 1)) {
    return SsrBadSatRefDatum;
  }
  if (!inRange(iodSsr, 0, (1 << kIodSsrBits) - 1)) {
    return SsrBadIodSsr;
  }
  if (!inRange(providerId, 0, (1 << kProviderIdBits) - 1)) {
    return SsrBadProviderId;
  }
  if (!inRange(solutionId, 0, (1 << kSolutionIdBits) - 1)) {
    return SsrBadSolutionId;
  }
  return SsrHeaderOk;
}

int SsrCheckHeader(const SsrOrbitClock* rec) {
  return checkHeader(rec->System, rec->EpochTime, rec->UpdateIntervalIndex, rec->SatRefDatum,
                     rec->IodSsr, rec->ProviderId, rec->SolutionId);
}

int SsrCheckUraHeader(const SsrUra* rec) {
  return checkHeader(rec->System, rec->EpochTime, rec->UpdateIntervalIndex, -1, rec->IodSsr,
                     rec->ProviderId, rec->SolutionId);
}

int SsrCheckSat(int system, const SsrSatCorr* sat) {
  const SystemInfo* s = systemInfo(system);
  if (!s) {
    return SsrBadSatSystem;
  }
  // ID 0 is refused although the field could hold it. The upper end follows from the width: 63 for
  // 6 bits, 31 for the 5-bit GLONASS slot.
  if (!inRange(sat->SatId, 1, (1 << s->satIdBits) - 1)) {
    return SsrBadSatId;
  }
  // Only BeiDou sends this field, as 0 .. 1023; for the other systems the record's value is
  // ignored.
  if (s->toeModuloBits > 0 && !inRange(sat->ToeModulo, 0, (1 << s->toeModuloBits) - 1)) {
    return SsrBadToeModulo;
  }
  if (!inRange(sat->Iod, 0, (1 << s->iodBits) - 1)) {
    return SsrBadIod;
  }
  for (const RealField& f : kSatFields) {
    int64_t steps = 0;
    if (!toSteps(sat->*f.member, f.scale, f.bits, &steps)) {
      return f.badCode;
    }
  }
  return SsrSatOk;
}

int MakeSsrOrbitClock(const SsrOrbitClock* rec, int moreFollows, char* buffer, int size,
                      int* leftOut) {
  const int count =
      rec->SatCount < 0 ? 0 : (rec->SatCount > SsrMaxSats ? SsrMaxSats : rec->SatCount);
  // Set before the first return, so a refused header or size reports all entries as left out.
  if (leftOut) {
    *leftOut = count;
  }
  if (SsrCheckHeader(rec) != SsrHeaderOk || size <= 0) {
    return 0;
  }
  const SystemInfo* s = systemInfo(rec->System);
  // Holds indices instead of copies. Entries that fail SsrCheckSat are skipped, and the rest are
  // still sent without gaps.
  int send[SsrMaxSats];  // entries that fit, in entry order
  int sendCount = 0;
  for (int i = 0; i < count; ++i) {
    if (SsrCheckSat(rec->System, &rec->Sat[i]) == SsrSatOk) {
      send[sendCount++] = i;
    }
  }
  if (leftOut) {
    *leftOut = count - sendCount;
  }
  if (sendCount == 0) {
    return 0;
  }
  const int perMessage = satsPerMessage(s);
  BitWriter w = rtcmbits::makeWriter(buffer, unsigned(size));
  // Writes the messages back to back into one buffer. With 50 valid GPS satellites the first frame
  // carries 39 and the second 11; the multiple-message indicator is 1 in the first, and in the
  // second only if moreFollows is set.
  for (int done = 0; done < sendCount; done += perMessage) {
    const int sats = sendCount - done < perMessage ? sendCount - done : perMessage;
    const bool last = done + sats == sendCount;
    rtcmbits::startFrame(&w);
    putHeader(&w, s->message, s,
              {rec->EpochTime, rec->UpdateIntervalIndex, (!last || moreFollows) ? 1 : 0,
               rec->SatRefDatum, rec->IodSsr, rec->ProviderId, rec->SolutionId, sats});
    for (int i = 0; i < sats; ++i) {
      putSat(&w, &rec->Sat[send[done + i]], s);
    }
    rtcmbits::endFrame(&w);
  }
  // All or nothing: when the writer has overflowed, the frames already written do not count.
  // leftOut then still holds just the number of entries that failed the check.
  return w.overflow ? 0 : int(w.pos);
}

int GetSsrOrbitClock(SsrOrbitClock* rec, const char* buffer, int size, int* bytesUsed) {
  OpenedMessage m = openMessage(buffer, size, systemOfMessage, rec != nullptr);
  if (m.result != rtcmbits::kFrameOk) {
    return m.result;
  }
  // Must be a reference: finishMessage looks at the overflow flag inside m, and a copy would keep
  // that flag to itself.
  BitReader& r = m.r;
  const SystemInfo* s = &kSystems[m.system];
  rec->System = m.system;
  const SsrHeader h = getHeader(&r, s, true);
  rec->EpochTime = h.epochTime;
  rec->UpdateIntervalIndex = h.updateIntervalIndex;
  const int mmi = h.mmi;
  rec->SatRefDatum = h.datum;
  rec->IodSsr = h.iodSsr;
  rec->ProviderId = h.providerId;
  rec->SolutionId = h.solutionId;
  const int sats = h.sats;
  // The record is filled while reading, so a payload that ends early leaves it partly overwritten.
  // Its contents count only when the result is not an error.
  rec->SatCount = 0;
  for (int i = 0; i < sats && !r.overflow; ++i) {
    SsrSatCorr* sat = &rec->Sat[i];
    sat->SatId = static_cast<int>(getBits(&r, s->satIdBits));
    // Systems without the field get 0, so no value from an earlier decode stays in a reused
    // record.
    sat->ToeModulo = s->toeModuloBits > 0 ? static_cast<int>(getBits(&r, s->toeModuloBits)) : 0;
    sat->Iod = static_cast<int>(getBits(&r, s->iodBits));
    for (const RealField& f : kSatFields) {
      // Undoes toSteps: -12345 steps of the radial field give -12345 / 1.0e4 = -1.2345 m.
      sat->*f.member = getSigned(&r, f.bits) / f.scale;
    }
    rec->SatCount = i + 1;
  }
  return finishMessage(m, mmi, bytesUsed);
}

// ---------------------------------------------------------------------------------------------
// URA messages
// ---------------------------------------------------------------------------------------------

namespace {

// [mm] URA of a code, 3^class * (1 + value / 4) - 1.
double uraMm(int code) {
  // The upper three bits are the class and the lower three the value. Code 17 is class 2, value 1:
  // 9 * 1.25 - 1 = 10.25 mm. The result rises with each code, also across a class change (code 7:
  // 1.75 mm, code 8: 2 mm), and SsrUraCode relies on that.
  const int uraClass = (code >> 3) & 7;
  const int value = code & 7;
  return std::pow(3.0, uraClass) * (1.0 + value / 4.0) - 1.0;
}

bool uraSatFits(const SystemInfo* s, const SsrUraSat* sat) {
  return inRange(sat->SatId, 1, (1 << s->satIdBits) - 1) && inRange(sat->Ura, 0, kUraCodes - 1);
}

}  // namespace

int SsrUraMessageNumber(int system) {
  const SystemInfo* s = systemInfo(system);
  return s ? s->uraMessage : 0;
}

int SsrUraCode(double metres) {
  if (!(metres > 0.0)) {
    return 0;  // NaN too
  }
  const double mm = metres * 1000.0;
  // Takes the first code whose URA is not below the request, so accuracy is never overstated
  // within the table: 10 mm gives code 17 (10.25 mm). Anything above code 62 (5466.5 mm), infinity
  // included, ends at code 63.
  for (int code = 1; code < kUraCodes - 1; ++code) {
    if (uraMm(code) >= mm) {
      return code;
    }
  }
  return kUraCodes - 1;
}

// Returns 0.0 for code 0 and for codes outside the table, so the two cannot be told apart by the
// result.
double SsrUraMetres(int code) { return code > 0 && code < kUraCodes ? uraMm(code) / 1000.0 : 0.0; }

int MakeSsrUra(const SsrUra* rec, int moreFollows, char* buffer, int size, int* leftOut) {
  const int count =
      rec->SatCount < 0 ? 0 : (rec->SatCount > SsrMaxSats ? SsrMaxSats : rec->SatCount);
  if (leftOut) {
    *leftOut = count;
  }
  if (SsrCheckUraHeader(rec) != SsrHeaderOk || size <= 0) {
    return 0;
  }
  const SystemInfo* s = systemInfo(rec->System);
  int send[SsrMaxSats];
  int sendCount = 0;
  for (int i = 0; i < count; ++i) {
    // An entry with a bad ID or code is dropped on its own and counted in leftOut; it does not
    // stop the message.
    if (uraSatFits(s, &rec->Sat[i])) {
      send[sendCount++] = i;
    }
  }
  if (leftOut) {
    *leftOut = count - sendCount;
  }
  if (sendCount == 0) {
    return 0;
  }
  // 63 entries of at most 12 bits stay far below the payload limit.
  static_assert((SsrMaxSatsPerMessage * (6 + kUraBits) + 80) / 8 < rtcmbits::kMaxPayloadBytes,
                "a URA message is bound by its satellite count only");
  BitWriter w = rtcmbits::makeWriter(buffer, unsigned(size));
  for (int done = 0; done < sendCount; done += SsrMaxSatsPerMessage) {
    const int sats =
        sendCount - done < SsrMaxSatsPerMessage ? sendCount - done : SsrMaxSatsPerMessage;
    const bool last = done + sats == sendCount;
    rtcmbits::startFrame(&w);
    // The -1 is the datum position of SsrHeader and makes putHeader leave that bit out, matching
    // getHeader called with withDatum false in GetSsrUra.
    putHeader(&w, s->uraMessage, s,
              {rec->EpochTime, rec->UpdateIntervalIndex, (!last || moreFollows) ? 1 : 0, -1,
               rec->IodSsr, rec->ProviderId, rec->SolutionId, sats});
    for (int i = 0; i < sats; ++i) {
      const SsrUraSat& sat = rec->Sat[send[done + i]];
      putBits(&w, s->satIdBits, sat.SatId);
      putBits(&w, kUraBits, sat.Ura);
    }
    rtcmbits::endFrame(&w);
  }
  return w.overflow ? 0 : int(w.pos);
}

int GetSsrUra(SsrUra* rec, const char* buffer, int size, int* bytesUsed) {
  OpenedMessage m = openMessage(buffer, size, systemOfUraMessage, rec != nullptr);
  if (m.result != rtcmbits::kFrameOk) {
    return m.result;
  }
  BitReader& r = m.r;
  const SystemInfo* s = &kSystems[m.system];
  rec->System = m.system;
  const SsrHeader h = getHeader(&r, s, false);
  rec->EpochTime = h.epochTime;
  rec->UpdateIntervalIndex = h.updateIntervalIndex;
  const int mmi = h.mmi;
  rec->IodSsr = h.iodSsr;
  rec->ProviderId = h.providerId;
  rec->SolutionId = h.solutionId;
  const int sats = h.sats;
  rec->SatCount = 0;
  // Stops at the first overflow instead of filling the remaining announced entries from an
  // exhausted payload.
  for (int i = 0; i < sats && !r.overflow; ++i) {
    rec->Sat[i].SatId = static_cast<int>(getBits(&r, s->satIdBits));
    rec->Sat[i].Ura = static_cast<int>(getBits(&r, kUraBits));
    rec->SatCount = i + 1;
  }
  return finishMessage(m, mmi, bytesUsed);
}
