// Encoders and decoders of the broadcast ephemeris messages 1019, 1020, 1042 and 1046. Each
// message is one table of fields that the check, the encoder and the decoder all walk, so a
// width or a scale is written once.
#include "rtcm_eph.h"

#include <cmath>
#include <cstdint>

#include "rtcm_bits.h"

static_assert(rtcmbits::kFrameShort == EphDecodeShortMessage &&
                  rtcmbits::kFrameBad == EphDecodeBadFrame &&
                  rtcmbits::kFrameCrcMismatch == EphDecodeCrcMismatch &&
                  rtcmbits::kFrameExceedsBuffer == EphDecodeFrameExceedsBuffer,
              "frame failures keep the values of every decoder");

namespace {

constexpr int kMessageNumberBits = 12;

// Pi of the semicircle conversion: the value the GPS, Galileo and BeiDou interface
// documents fix for it (not M_PI).
constexpr double kGnssPi = 3.1415926535898;

constexpr double pow2(int n) {
  double v = 1.0;
  for (int i = 0; i < (n < 0 ? -n : n); ++i) {
    v *= 2.0;
  }
  return n < 0 ? 1.0 / v : v;
}

// Steps per record unit of the common scale factors.
constexpr double kSemicircles31 = pow2(31) / kGnssPi;  // [steps/rad] 2^-31 semicircles
constexpr double kSemicircles43 = pow2(43) / kGnssPi;  // [steps/(rad/s)] 2^-43 semicircles/s
constexpr double kTenthNs = 1.0e10;                    // [steps/s] 0.1 ns

enum Kind {
  kUnsigned,  // plain binary
  kSigned,    // two's complement
  kSignMag,   // sign bit (1: negative) and magnitude
  kReserved,  // sent as 0, skipped on input
};

template <typename Rec>
struct Field {
  const char* name;
  int bits;
  Kind kind;
  int Rec::*intMember;      // an integer member, sent as it is plus `offset`
  double Rec::*realMember;  // a real member, sent as the nearest step
  double scale;             // [steps per record unit] of a real member
  int offset;               // added to an integer member before sending
};

#define EPH_INT(Rec, name, bits, kind) \
  { #name, bits, kind, &Rec::name, nullptr, 1.0, 0 }
#define EPH_REAL(Rec, name, bits, kind, scale) \
  { #name, bits, kind, nullptr, &Rec::name, scale, 0 }

// The Keplerian orbit of 1019, 1042 and 1046, in the order all three send it. The angles and
// the size and shape of the orbit have the same fields in each message; the harmonic
// corrections (harmBits wide, radScale steps/rad for Cuc, Cus, Cic, Cis and metreScale steps/m
// for Crs, Crc) and Toe (toeBits wide, toeScale steps/s) differ.
#define EPH_KEPLER_ORBIT(Rec, harmBits, radScale, metreScale, toeBits, toeScale) \
  EPH_REAL(Rec, Crs, harmBits, kSigned, metreScale),                             \
      EPH_REAL(Rec, DeltaN, 16, kSigned, kSemicircles43),                        \
      EPH_REAL(Rec, M0, 32, kSigned, kSemicircles31),                            \
      EPH_REAL(Rec, Cuc, harmBits, kSigned, radScale),                           \
      EPH_REAL(Rec, Eccentricity, 32, kUnsigned, pow2(33)),                      \
      EPH_REAL(Rec, Cus, harmBits, kSigned, radScale),                           \
      EPH_REAL(Rec, SqrtA, 32, kUnsigned, pow2(19)),                             \
      EPH_REAL(Rec, Toe, toeBits, kUnsigned, toeScale),                          \
      EPH_REAL(Rec, Cic, harmBits, kSigned, radScale),                           \
      EPH_REAL(Rec, Omega0, 32, kSigned, kSemicircles31),                        \
      EPH_REAL(Rec, Cis, harmBits, kSigned, radScale),                           \
      EPH_REAL(Rec, I0, 32, kSigned, kSemicircles31),                            \
      EPH_REAL(Rec, Crc, harmBits, kSigned, metreScale),                         \
      EPH_REAL(Rec, Omega, 32, kSigned, kSemicircles31),                         \
      EPH_REAL(Rec, OmegaDot, 24, kSigned, kSemicircles43)

// Message 1019.
#define U(name, bits) EPH_INT(EphGps, name, bits, kUnsigned)
#define R(name, bits, kind, scale) EPH_REAL(EphGps, name, bits, kind, scale)
constexpr Field<EphGps> kGpsFields[] = {
    U(SatId, 6),
    U(Week, 10),
    U(SvAccuracy, 4),
    U(CodeOnL2, 2),
    R(Idot, 14, kSigned, kSemicircles43),
    U(Iode, 8),
    R(Toc, 16, kUnsigned, 1.0 / 16.0),
    R(Af2, 8, kSigned, pow2(55)),
    R(Af1, 16, kSigned, pow2(43)),
    R(Af0, 22, kSigned, pow2(31)),
    U(Iodc, 10),
    // Crs .. OmegaDot; harmonics 16 bits of 2^-29 rad and 2^-5 m, Toe 16 bits of 16 s
    EPH_KEPLER_ORBIT(EphGps, 16, pow2(29), pow2(5), 16, 1.0 / 16.0),
    R(Tgd, 8, kSigned, pow2(31)),
    U(Health, 6),
    U(L2PFlag, 1),
    U(FitInterval, 1),
};
#undef U
#undef R

// Message 1020.
#define U(name, bits) EPH_INT(EphGlonass, name, bits, kUnsigned)
#define SM(name, bits, scale) EPH_REAL(EphGlonass, name, bits, kSignMag, scale)
constexpr Field<EphGlonass> kGlonassFields[] = {
    U(SatId, 6),
    {"FrequencyChannel", 5, kUnsigned, &EphGlonass::FrequencyChannel, nullptr, 1.0, 7},
    U(AlmanacHealth, 1),
    U(AlmanacHealthAvailable, 1),
    U(P1, 2),
    U(TkHours, 5),
    U(TkMinutes, 6),
    U(TkHalfMinute, 1),
    U(BnMsb, 1),
    U(P2, 1),
    U(Tb, 7),
    SM(XDot, 24, pow2(20)),
    SM(X, 27, pow2(11)),
    SM(XDotDot, 5, pow2(30)),
    SM(YDot, 24, pow2(20)),
    SM(Y, 27, pow2(11)),
    SM(YDotDot, 5, pow2(30)),
    SM(ZDot, 24, pow2(20)),
    SM(Z, 27, pow2(11)),
    SM(ZDotDot, 5, pow2(30)),
    U(P3, 1),
    SM(GammaN, 11, pow2(40)),
    U(P, 2),
    U(LnThird, 1),
    SM(TauN, 22, pow2(30)),
    SM(DeltaTauN, 5, pow2(30)),
    U(En, 5),
    U(P4, 1),
    U(Ft, 4),
    U(Nt, 11),
    U(M, 2),
    U(AdditionalDataAvailable, 1),
    U(Na, 11),
    SM(TauC, 32, pow2(31)),
    U(N4, 5),
    SM(TauGps, 22, pow2(30)),
    U(LnFifth, 1),
    {"reserved", 7, kReserved, nullptr, nullptr, 1.0, 0},
};
#undef U
#undef SM

// Message 1042.
#define U(name, bits) EPH_INT(EphBeidou, name, bits, kUnsigned)
#define R(name, bits, kind, scale) EPH_REAL(EphBeidou, name, bits, kind, scale)
constexpr Field<EphBeidou> kBeidouFields[] = {
    U(SatId, 6),
    U(Week, 13),
    U(Urai, 4),
    R(Idot, 14, kSigned, kSemicircles43),
    U(Aode, 5),
    R(Toc, 17, kUnsigned, 1.0 / 8.0),
    R(Af2, 11, kSigned, pow2(66)),
    R(Af1, 22, kSigned, pow2(50)),
    R(Af0, 24, kSigned, pow2(33)),
    U(Aodc, 5),
    // Crs .. OmegaDot; harmonics 18 bits of 2^-31 rad and 2^-6 m, Toe 17 bits of 8 s
    EPH_KEPLER_ORBIT(EphBeidou, 18, pow2(31), pow2(6), 17, 1.0 / 8.0),
    R(Tgd1, 10, kSigned, kTenthNs),
    R(Tgd2, 10, kSigned, kTenthNs),
    U(Health, 1),
};
#undef U
#undef R

// Message 1046.
#define U(name, bits) EPH_INT(EphGalileo, name, bits, kUnsigned)
#define R(name, bits, kind, scale) EPH_REAL(EphGalileo, name, bits, kind, scale)
constexpr Field<EphGalileo> kGalileoFields[] = {
    U(SatId, 6),
    U(Week, 12),
    U(IodNav, 10),
    U(Sisa, 8),
    R(Idot, 14, kSigned, kSemicircles43),
    R(Toc, 14, kUnsigned, 1.0 / 60.0),
    R(Af2, 6, kSigned, pow2(59)),
    R(Af1, 21, kSigned, pow2(46)),
    R(Af0, 31, kSigned, pow2(34)),
    // Crs .. OmegaDot; harmonics 16 bits of 2^-29 rad and 2^-5 m, Toe 14 bits of 60 s
    EPH_KEPLER_ORBIT(EphGalileo, 16, pow2(29), pow2(5), 14, 1.0 / 60.0),
    R(BgdE1E5a, 10, kSigned, pow2(32)),
    R(BgdE5bE1, 10, kSigned, pow2(32)),
    U(E5bHealth, 2),
    U(E5bValidity, 1),
    U(E1bHealth, 2),
    U(E1bValidity, 1),
    {"reserved", 2, kReserved, nullptr, nullptr, 1.0, 0},
};
#undef U
#undef R
#undef EPH_KEPLER_ORBIT
#undef EPH_INT
#undef EPH_REAL

template <typename Rec, int N>
constexpr int payloadBits(const Field<Rec> (&fields)[N]) {
  int bits = kMessageNumberBits;
  for (const Field<Rec>& f : fields) {
    bits += f.bits;
  }
  return bits;
}

constexpr int frameBytes(int bits) { return (bits + 7) / 8 + int(rtcmbits::kFrameOverheadBytes); }

static_assert(payloadBits(kGpsFields) == 488 && frameBytes(488) == EphGpsFrameBytes, "1019");
static_assert(payloadBits(kGlonassFields) == 360 && frameBytes(360) == EphGlonassFrameBytes,
              "1020");
static_assert(payloadBits(kBeidouFields) == 511 && frameBytes(511) == EphBeidouFrameBytes, "1042");
static_assert(payloadBits(kGalileoFields) == 504 && frameBytes(504) == EphGalileoFrameBytes,
              "1046");

// The field value of a member, or false when it does not fit the field.
template <typename Rec>
bool fieldValue(const Field<Rec>& f, const Rec* rec, int64_t* value) {
  double v = 0.0;
  if (f.kind == kReserved) {
    *value = 0;
    return true;
  }
  if (f.intMember) {
    v = double(rec->*f.intMember) + f.offset;
  } else {
    v = std::round(rec->*f.realMember * f.scale);
  }
  const double full = pow2(f.bits);
  const double half = pow2(f.bits - 1);
  bool fits = false;
  switch (f.kind) {
    case kUnsigned:
      fits = v >= 0.0 && v < full;
      break;
    case kSigned:
      fits = v >= -half && v < half;
      break;
    default:  // kSignMag: no negative zero is produced, so the range is symmetric
      fits = v > -half && v < half;
      break;
  }
  if (!fits) {
    return false;  // NaN fails every comparison above
  }
  *value = static_cast<int64_t>(v);
  return true;
}

template <typename Rec, int N>
int checkRecord(const Field<Rec> (&fields)[N], const Rec* rec) {
  for (int i = 0; i < N; ++i) {
    int64_t value = 0;
    if (!fieldValue(fields[i], rec, &value)) {
      return i + 1;
    }
  }
  return EphFieldsOk;
}

template <typename Rec, int N>
int makeRecord(const Field<Rec> (&fields)[N], int number, const Rec* rec, char* buffer, int size) {
  if (size <= 0 || checkRecord(fields, rec) != EphFieldsOk) {
    return 0;
  }
  rtcmbits::BitWriter w = rtcmbits::makeWriter(buffer, unsigned(size));
  rtcmbits::startFrame(&w);
  rtcmbits::putBits(&w, kMessageNumberBits, number);
  for (const Field<Rec>& f : fields) {
    int64_t value = 0;
    fieldValue(f, rec, &value);
    if (f.kind == kSignMag) {
      rtcmbits::putSignMagnitude(&w, f.bits, value);
    } else {
      rtcmbits::putBits(&w, f.bits, value);
    }
  }
  rtcmbits::endFrame(&w);
  return w.overflow ? 0 : int(w.pos);
}

template <typename Rec, int N>
int getRecord(const Field<Rec> (&fields)[N], int number, Rec* rec, const char* buffer, int size,
              int* bytesUsed) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(buffer);
  unsigned length = 0;
  const int frame = rtcmbits::checkFrame(data, size < 0 ? 0u : unsigned(size), &length);
  if (frame != rtcmbits::kFrameOk) {
    return frame;
  }
  rtcmbits::BitReader r = rtcmbits::makeReader(data + rtcmbits::kFrameHeadBytes, length);
  const int sent = static_cast<int>(rtcmbits::getBits(&r, kMessageNumberBits));
  if (r.overflow) {
    return EphDecodeShortMessage;
  }
  if (sent != number) {
    return EphDecodeUnknownMessage;
  }
  if (!rec) {
    return EphDecodeNoRecord;
  }
  Rec out = {};
  for (const Field<Rec>& f : fields) {
    int64_t value = 0;
    switch (f.kind) {
      case kSigned:
        value = rtcmbits::getSigned(&r, f.bits);
        break;
      case kSignMag:
        value = rtcmbits::getSignMagnitude(&r, f.bits);
        break;
      default:
        value = rtcmbits::getBits(&r, f.bits);
        break;
    }
    if (f.intMember) {
      out.*f.intMember = static_cast<int>(value - f.offset);
    } else if (f.realMember) {
      out.*f.realMember = double(value) / f.scale;
    }
  }
  if (r.overflow) {
    return EphDecodeShortMessage;
  }
  *rec = out;
  if (bytesUsed) {
    *bytesUsed = static_cast<int>(length + rtcmbits::kFrameOverheadBytes);
  }
  return EphDecodeOk;
}

template <typename Rec, int N>
const char* fieldName(const Field<Rec> (&fields)[N], int position) {
  return position >= 1 && position <= N ? fields[position - 1].name : "";
}

}  // namespace

int CheckEphGps(const EphGps* eph) { return checkRecord(kGpsFields, eph); }
int CheckEphGlonass(const EphGlonass* eph) { return checkRecord(kGlonassFields, eph); }
int CheckEphBeidou(const EphBeidou* eph) { return checkRecord(kBeidouFields, eph); }
int CheckEphGalileo(const EphGalileo* eph) { return checkRecord(kGalileoFields, eph); }

const char* EphFieldName(int messageNumber, int position) {
  switch (messageNumber) {
    case MsgEphGps:
      return fieldName(kGpsFields, position);
    case MsgEphGlonass:
      return fieldName(kGlonassFields, position);
    case MsgEphBeidou:
      return fieldName(kBeidouFields, position);
    case MsgEphGalileo:
      return fieldName(kGalileoFields, position);
    default:
      return "";
  }
}

int MakeEphGps(const EphGps* eph, char* buffer, int size) {
  return makeRecord(kGpsFields, MsgEphGps, eph, buffer, size);
}
int MakeEphGlonass(const EphGlonass* eph, char* buffer, int size) {
  return makeRecord(kGlonassFields, MsgEphGlonass, eph, buffer, size);
}
int MakeEphBeidou(const EphBeidou* eph, char* buffer, int size) {
  return makeRecord(kBeidouFields, MsgEphBeidou, eph, buffer, size);
}
int MakeEphGalileo(const EphGalileo* eph, char* buffer, int size) {
  return makeRecord(kGalileoFields, MsgEphGalileo, eph, buffer, size);
}

int GetEphGps(EphGps* eph, const char* buffer, int size, int* bytesUsed) {
  return getRecord(kGpsFields, MsgEphGps, eph, buffer, size, bytesUsed);
}
int GetEphGlonass(EphGlonass* eph, const char* buffer, int size, int* bytesUsed) {
  return getRecord(kGlonassFields, MsgEphGlonass, eph, buffer, size, bytesUsed);
}
int GetEphBeidou(EphBeidou* eph, const char* buffer, int size, int* bytesUsed) {
  return getRecord(kBeidouFields, MsgEphBeidou, eph, buffer, size, bytesUsed);
}
int GetEphGalileo(EphGalileo* eph, const char* buffer, int size, int* bytesUsed) {
  return getRecord(kGalileoFields, MsgEphGalileo, eph, buffer, size, bytesUsed);
}
