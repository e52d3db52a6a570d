// Broadcast ephemeris messages 1019, 1020, 1042, 1046: the payload against an independent
// packing of the field tables below, one frame against bytes worked out by hand, round
// trips, the limit of every field, the decoder's results and the example records.
#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "rtcm_eph.h"
#include "rtcm_test_util.h"

using namespace rtcmtest;

namespace {

constexpr double kPi = 3.1415926535898;  // semicircle conversion of the interface documents
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double p2(int n) { return std::ldexp(1.0, n); }
double sc(int n) { return kPi * std::ldexp(1.0, n); }  // [rad] 2^n semicircles

// A field as the message tables list it: width, coding ('u' unsigned, 's' two's complement,
// 'm' sign-magnitude, 'r' reserved) and the record units of one step.
template <typename Rec>
struct TField {
  const char* name;
  int bits;
  char coding;
  int Rec::*i;
  double Rec::*d;
  double resolution;
  int offset;  // integer sent as value + offset
};

#define TI(Rec, n, b) \
  { #n, b, 'u', &Rec::n, nullptr, 1.0, 0 }
#define TD(Rec, n, b, c, res) \
  { #n, b, c, nullptr, &Rec::n, res, 0 }

// Crs .. OmegaDot of 1019, 1042 and 1046: harmonic corrections of `hb` bits (steps of `hr`
// rad and `hm` m) and Toe of `tb` bits (steps of `ts` s) are what the three tell apart.
// clang-format off
#define TKEPLER(Rec, hb, hr, hm, tb, ts)       \
    TD(Rec, Crs, hb, 's', hm),                 \
    TD(Rec, DeltaN, 16, 's', sc(-43)),         \
    TD(Rec, M0, 32, 's', sc(-31)),             \
    TD(Rec, Cuc, hb, 's', hr),                 \
    TD(Rec, Eccentricity, 32, 'u', p2(-33)),   \
    TD(Rec, Cus, hb, 's', hr),                 \
    TD(Rec, SqrtA, 32, 'u', p2(-19)),          \
    TD(Rec, Toe, tb, 'u', ts),                 \
    TD(Rec, Cic, hb, 's', hr),                 \
    TD(Rec, Omega0, 32, 's', sc(-31)),         \
    TD(Rec, Cis, hb, 's', hr),                 \
    TD(Rec, I0, 32, 's', sc(-31)),             \
    TD(Rec, Crc, hb, 's', hm),                 \
    TD(Rec, Omega, 32, 's', sc(-31)),          \
    TD(Rec, OmegaDot, 24, 's', sc(-43))
// clang-format on

const TField<EphGps> kGps[] = {
    TI(EphGps, SatId, 6),
    TI(EphGps, Week, 10),
    TI(EphGps, SvAccuracy, 4),
    TI(EphGps, CodeOnL2, 2),
    TD(EphGps, Idot, 14, 's', sc(-43)),
    TI(EphGps, Iode, 8),
    TD(EphGps, Toc, 16, 'u', 16.0),
    TD(EphGps, Af2, 8, 's', p2(-55)),
    TD(EphGps, Af1, 16, 's', p2(-43)),
    TD(EphGps, Af0, 22, 's', p2(-31)),
    TI(EphGps, Iodc, 10),
    TKEPLER(EphGps, 16, p2(-29), p2(-5), 16, 16.0),
    TD(EphGps, Tgd, 8, 's', p2(-31)),
    TI(EphGps, Health, 6),
    TI(EphGps, L2PFlag, 1),
    TI(EphGps, FitInterval, 1),
};

const TField<EphGlonass> kGlo[] = {
    TI(EphGlonass, SatId, 6),
    {"FrequencyChannel", 5, 'u', &EphGlonass::FrequencyChannel, nullptr, 1.0, 7},
    TI(EphGlonass, AlmanacHealth, 1),
    TI(EphGlonass, AlmanacHealthAvailable, 1),
    TI(EphGlonass, P1, 2),
    TI(EphGlonass, TkHours, 5),
    TI(EphGlonass, TkMinutes, 6),
    TI(EphGlonass, TkHalfMinute, 1),
    TI(EphGlonass, BnMsb, 1),
    TI(EphGlonass, P2, 1),
    TI(EphGlonass, Tb, 7),
    TD(EphGlonass, XDot, 24, 'm', p2(-20)),
    TD(EphGlonass, X, 27, 'm', p2(-11)),
    TD(EphGlonass, XDotDot, 5, 'm', p2(-30)),
    TD(EphGlonass, YDot, 24, 'm', p2(-20)),
    TD(EphGlonass, Y, 27, 'm', p2(-11)),
    TD(EphGlonass, YDotDot, 5, 'm', p2(-30)),
    TD(EphGlonass, ZDot, 24, 'm', p2(-20)),
    TD(EphGlonass, Z, 27, 'm', p2(-11)),
    TD(EphGlonass, ZDotDot, 5, 'm', p2(-30)),
    TI(EphGlonass, P3, 1),
    TD(EphGlonass, GammaN, 11, 'm', p2(-40)),
    TI(EphGlonass, P, 2),
    TI(EphGlonass, LnThird, 1),
    TD(EphGlonass, TauN, 22, 'm', p2(-30)),
    TD(EphGlonass, DeltaTauN, 5, 'm', p2(-30)),
    TI(EphGlonass, En, 5),
    TI(EphGlonass, P4, 1),
    TI(EphGlonass, Ft, 4),
    TI(EphGlonass, Nt, 11),
    TI(EphGlonass, M, 2),
    TI(EphGlonass, AdditionalDataAvailable, 1),
    TI(EphGlonass, Na, 11),
    TD(EphGlonass, TauC, 32, 'm', p2(-31)),
    TI(EphGlonass, N4, 5),
    TD(EphGlonass, TauGps, 22, 'm', p2(-30)),
    TI(EphGlonass, LnFifth, 1),
    {"reserved", 7, 'r', nullptr, nullptr, 1.0, 0},
};

const TField<EphBeidou> kBds[] = {
    TI(EphBeidou, SatId, 6),
    TI(EphBeidou, Week, 13),
    TI(EphBeidou, Urai, 4),
    TD(EphBeidou, Idot, 14, 's', sc(-43)),
    TI(EphBeidou, Aode, 5),
    TD(EphBeidou, Toc, 17, 'u', 8.0),
    TD(EphBeidou, Af2, 11, 's', p2(-66)),
    TD(EphBeidou, Af1, 22, 's', p2(-50)),
    TD(EphBeidou, Af0, 24, 's', p2(-33)),
    TI(EphBeidou, Aodc, 5),
    TKEPLER(EphBeidou, 18, p2(-31), p2(-6), 17, 8.0),
    TD(EphBeidou, Tgd1, 10, 's', 1e-10),
    TD(EphBeidou, Tgd2, 10, 's', 1e-10),
    TI(EphBeidou, Health, 1),
};

const TField<EphGalileo> kGal[] = {
    TI(EphGalileo, SatId, 6),
    TI(EphGalileo, Week, 12),
    TI(EphGalileo, IodNav, 10),
    TI(EphGalileo, Sisa, 8),
    TD(EphGalileo, Idot, 14, 's', sc(-43)),
    TD(EphGalileo, Toc, 14, 'u', 60.0),
    TD(EphGalileo, Af2, 6, 's', p2(-59)),
    TD(EphGalileo, Af1, 21, 's', p2(-46)),
    TD(EphGalileo, Af0, 31, 's', p2(-34)),
    TKEPLER(EphGalileo, 16, p2(-29), p2(-5), 14, 60.0),
    TD(EphGalileo, BgdE1E5a, 10, 's', p2(-32)),
    TD(EphGalileo, BgdE5bE1, 10, 's', p2(-32)),
    TI(EphGalileo, E5bHealth, 2),
    TI(EphGalileo, E5bValidity, 1),
    TI(EphGalileo, E1bHealth, 2),
    TI(EphGalileo, E1bValidity, 1),
    {"reserved", 2, 'r', nullptr, nullptr, 1.0, 0},
};
#undef TKEPLER
#undef TI
#undef TD

// The codec of one message and its table, for the generic tests below.
template <typename Rec>
struct Codec {
  int number;
  const TField<Rec>* fields;
  int count;
  int (*check)(const Rec*);
  int (*make)(const Rec*, char*, int);
  int (*get)(Rec*, const char*, int, int*);
  int frameBytes;
};

template <typename Rec, int N>
constexpr int countOf(const TField<Rec> (&)[N]) {
  return N;
}

const Codec<EphGps> kGpsCodec = {MsgEphGps,  kGps,      countOf(kGps),   CheckEphGps,
                                 MakeEphGps, GetEphGps, EphGpsFrameBytes};
const Codec<EphGlonass> kGloCodec = {MsgEphGlonass,       kGlo,           countOf(kGlo),
                                     CheckEphGlonass,     MakeEphGlonass, GetEphGlonass,
                                     EphGlonassFrameBytes};
const Codec<EphBeidou> kBdsCodec = {MsgEphBeidou,  kBds,         countOf(kBds),      CheckEphBeidou,
                                    MakeEphBeidou, GetEphBeidou, EphBeidouFrameBytes};
const Codec<EphGalileo> kGalCodec = {MsgEphGalileo,       kGal,           countOf(kGal),
                                     CheckEphGalileo,     MakeEphGalileo, GetEphGalileo,
                                     EphGalileoFrameBytes};

// Largest and smallest step of a field.
int64_t maxSteps(char coding, int bits) {
  return coding == 'u' ? (int64_t(1) << bits) - 1 : (int64_t(1) << (bits - 1)) - 1;
}
int64_t minSteps(char coding, int bits) {
  if (coding == 'u') return 0;
  return coding == 's' ? -(int64_t(1) << (bits - 1)) : -((int64_t(1) << (bits - 1)) - 1);
}

template <typename Rec>
void setSteps(Rec* rec, const TField<Rec>& f, int64_t steps) {
  if (f.i) {
    rec->*f.i = int(steps) - f.offset;
  } else if (f.d) {
    rec->*f.d = double(steps) * f.resolution;
  }
}

// A record of random whole steps over each field's range (fixed seed by the caller).
template <typename Rec>
Rec randomRecord(const Codec<Rec>& c, std::mt19937_64& rng) {
  Rec rec;
  std::memset(&rec, 0, sizeof rec);
  for (int k = 0; k < c.count; ++k) {
    const TField<Rec>& f = c.fields[k];
    if (f.coding == 'r') continue;
    std::uniform_int_distribution<int64_t> d(minSteps(f.coding, f.bits),
                                             maxSteps(f.coding, f.bits));
    setSteps(&rec, f, d(rng));
  }
  return rec;
}

// The payload as the table says it is laid out, packed by the test's own bit packer.
template <typename Rec>
QByteArray expectedPayload(const Codec<Rec>& c, const Rec& rec) {
  BitPacker p;
  p.put(12, c.number);
  for (int k = 0; k < c.count; ++k) {
    const TField<Rec>& f = c.fields[k];
    int64_t steps = 0;
    if (f.i) {
      steps = int64_t(rec.*f.i) + f.offset;
    } else if (f.d) {
      steps = std::llround(rec.*f.d / f.resolution);
    }
    if (f.coding == 'm' && steps < 0) {
      steps = (int64_t(1) << (f.bits - 1)) | -steps;
    }
    p.put(f.bits, steps);
  }
  return p.bytes();
}

template <typename Rec>
QByteArray encode(const Codec<Rec>& c, const Rec& rec, int size = 256) {
  QByteArray buf(size, '\0');
  const int n = c.make(&rec, buf.data(), size);
  buf.truncate(n);
  return buf;
}

template <typename Rec>
void compareRecords(const Codec<Rec>& c, const Rec& got, const Rec& want) {
  for (int k = 0; k < c.count; ++k) {
    const TField<Rec>& f = c.fields[k];
    if (f.i) {
      QVERIFY2(
          got.*f.i == want.*f.i,
          qPrintable(QStringLiteral("%1: %2 for %3").arg(f.name).arg(got.*f.i).arg(want.*f.i)));
    } else if (f.d) {
      const double diff = std::fabs(got.*f.d - want.*f.d);
      QVERIFY2(diff <= 0.5000001 * f.resolution, qPrintable(QStringLiteral("%1: %2 for %3")
                                                                .arg(f.name)
                                                                .arg(got.*f.d, 0, 'g', 17)
                                                                .arg(want.*f.d, 0, 'g', 17)));
    }
  }
}

// Layout, round trip and limits of one message, shared by the four rows of each test.
template <typename Rec>
void checkLayout(const Codec<Rec>& c, unsigned seed) {
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 50; ++round) {
    const Rec rec = randomRecord(c, rng);
    QCOMPARE(c.check(&rec), EphFieldsOk);
    const QByteArray frame = encode(c, rec);
    QCOMPARE(int(frame.size()), c.frameBytes);
    QCOMPARE(toHex(frame.mid(3, frame.size() - 6)), toHex(expectedPayload(c, rec)));
    QCOMPARE(toHex(frame), toHex(makeFrame(frame.mid(3, frame.size() - 6))));
    Rec back;
    std::memset(&back, 0x5A, sizeof back);
    int used = 0;
    QCOMPARE(c.get(&back, frame.constData(), int(frame.size()), &used), EphDecodeOk);
    QCOMPARE(used, c.frameBytes);
    compareRecords(c, back, rec);
  }
}

template <typename Rec>
void checkLimits(const Codec<Rec>& c) {
  for (int k = 0; k < c.count; ++k) {
    const TField<Rec>& f = c.fields[k];
    if (f.coding == 'r') continue;
    const int position = k + 1;
    QCOMPARE(QByteArray(EphFieldName(c.number, position)), QByteArray(f.name));
    Rec rec;
    std::memset(&rec, 0, sizeof rec);
    for (int64_t steps : {maxSteps(f.coding, f.bits), minSteps(f.coding, f.bits)}) {
      setSteps(&rec, f, steps);
      QVERIFY2(c.check(&rec) == EphFieldsOk, f.name);
      Rec back;
      QCOMPARE(c.get(&back, encode(c, rec).constData(), c.frameBytes, nullptr), EphDecodeOk);
      compareRecords(c, back, rec);  // the extremes come back with their sign
    }
    for (int64_t steps : {maxSteps(f.coding, f.bits) + 1, minSteps(f.coding, f.bits) - 1}) {
      setSteps(&rec, f, steps);
      QVERIFY2(c.check(&rec) == position, f.name);
      QVERIFY2(encode(c, rec).isEmpty(), f.name);
    }
    if (f.d) {
      // Half a step inside the highest step still fits; half a step beyond does not.
      rec.*f.d = (double(maxSteps(f.coding, f.bits)) + 0.49) * f.resolution;
      QVERIFY2(c.check(&rec) == EphFieldsOk, f.name);
      rec.*f.d = (double(maxSteps(f.coding, f.bits)) + 0.51) * f.resolution;
      QVERIFY2(c.check(&rec) == position, f.name);
      rec.*f.d = kNaN;
      QVERIFY2(c.check(&rec) == position, f.name);
    }
  }
  QCOMPARE(QByteArray(EphFieldName(c.number, 0)), QByteArray());
  QCOMPARE(QByteArray(EphFieldName(c.number, c.count + 1)), QByteArray());
}

// Runs `test` with the codec of message `number` (Galileo for any other number).
template <typename Test>
void withCodec(int number, Test test) {
  switch (number) {
    case MsgEphGps:
      test(kGpsCodec);
      break;
    case MsgEphGlonass:
      test(kGloCodec);
      break;
    case MsgEphBeidou:
      test(kBdsCodec);
      break;
    default:
      test(kGalCodec);
      break;
  }
}

}  // namespace

class tst_RtcmEph : public QObject {
  Q_OBJECT

 private slots:
  void layoutAndRoundTrip_data();
  void layoutAndRoundTrip();
  void fieldLimits_data();
  void fieldLimits();
  void glonassFrameByHand();
  void decodeResults_data();
  void decodeResults();
  void bufferTooSmall();
  void exampleGpsRecord();
  void exampleGlonassRecord();
};

void tst_RtcmEph::layoutAndRoundTrip_data() {
  QTest::addColumn<int>("number");
  QTest::newRow("1019 GPS") << MsgEphGps;
  QTest::newRow("1020 GLONASS") << MsgEphGlonass;
  QTest::newRow("1042 BeiDou") << MsgEphBeidou;
  QTest::newRow("1046 Galileo") << MsgEphGalileo;
}

// Random whole-step records (fixed seed): the payload is the table's layout bit for bit,
// the frame carries the right length and CRC, and the record comes back.
void tst_RtcmEph::layoutAndRoundTrip() {
  QFETCH(int, number);
  withCodec(number, [](const auto& codec) { checkLayout(codec, unsigned(codec.number)); });
}

void tst_RtcmEph::fieldLimits_data() { layoutAndRoundTrip_data(); }

// Every field: its extremes fit and come back, one step beyond is named by the check and
// nothing is encoded; NaN never fits.
void tst_RtcmEph::fieldLimits() {
  QFETCH(int, number);
  withCodec(number, [](const auto& codec) { checkLimits(codec); });
}

// R07, channel -2, tb 45, x' = -1 step, x = +3 steps, z'' = -2 steps, TauN = -5 steps,
// N4 = 5, the rest 0: negative values in sign-magnitude, the channel offset by 7.
//   0011 1111 1100            1020
//   000111 00101 0 0 00       slot 7, channel -2 + 7 = 5, health, availability, P1
//   00000 000000 0 0 0        tk, MSB of Bn, P2
//   0101101                   tb 45
//   1 + 23 bits of 1          x' -1 (24, sign-magnitude)
//   0 + 26 bits of 3          x +3 (27)
//   00000                     x''
//   24 + 27 + 5 + 24 + 27 x 0 y', y, y'', z', z
//   1 0010                    z'' -2
//   0 00000000000 00 0        P3, gamma, P, ln
//   1 + 21 bits of 5          TauN -5 (22)
//   00000 00000 0 0000        delta tau, En, P4, FT
//   00000000000 00 0          NT, M, additional data
//   00000000000 + 32 x 0      NA, tau_c
//   00101                     N4 5
//   22 x 0, 0, 0000000        tau_GPS, ln, reserved
// 360 bits: 45 payload bytes.
void tst_RtcmEph::glonassFrameByHand() {
  EphGlonass g;
  std::memset(&g, 0, sizeof g);
  g.SatId = 7;
  g.FrequencyChannel = -2;
  g.Tb = 45;
  g.XDot = -p2(-20);
  g.X = 3 * p2(-11);
  g.ZDotDot = -2 * p2(-30);
  g.TauN = -5 * p2(-30);
  g.N4 = 5;
  const QByteArray frame = encode(kGloCodec, g);
  QCOMPARE(toHex(frame),
           toHex(hexBytes("D3 00 2D 3F C1 CA 00 00 2D 80 00 01 00 00 00 60 00 00 00 00 00 00 00 "
                          "00 00 00 00 00 00 12 00 01 00 00 28 00 00 00 00 00 00 00 00 01 40 00 "
                          "00 00 7C 53 56")));
}

void tst_RtcmEph::decodeResults_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("record");
  QTest::addColumn<int>("result");
  std::mt19937_64 rng(5u);
  const QByteArray good = encode(kGloCodec, randomRecord(kGloCodec, rng));
  QTest::newRow("good") << good << true << EphDecodeOk;
  QTest::newRow("a 1019 frame") << encode(kGpsCodec, randomRecord(kGpsCodec, rng)) << true
                                << EphDecodeUnknownMessage;
  QTest::newRow("no record") << good << false << EphDecodeNoRecord;
  QByteArray bad = good;
  bad[0] = 'x';
  QTest::newRow("no preamble") << bad << true << EphDecodeBadFrame;
  QByteArray flipped = good;
  flipped[20] = char(flipped.at(20) ^ 0x80);
  QTest::newRow("one bit flipped") << flipped << true << EphDecodeCrcMismatch;
  QTest::newRow("cut off") << good.left(good.size() - 2) << true << EphDecodeFrameExceedsBuffer;
  QTest::newRow("six bytes") << good.left(6) << true << EphDecodeShortMessage;
  QTest::newRow("payload one byte short")
      << makeFrame(good.mid(3, good.size() - 7)) << true << EphDecodeShortMessage;
  QTest::newRow("payload of the number only")
      << makeFrame(good.mid(3, 2)) << true << EphDecodeShortMessage;
}

void tst_RtcmEph::decodeResults() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, record);
  QFETCH(int, result);
  EphGlonass g;
  std::memset(&g, 0x5A, sizeof g);
  constexpr int kUnset = -12345;
  int used = kUnset;
  QCOMPARE(GetEphGlonass(record ? &g : nullptr, bytes.constData(), int(bytes.size()), &used),
           result);
  if (result == EphDecodeOk) {
    QCOMPARE(used, EphGlonassFrameBytes);
  } else {
    QCOMPARE(used, kUnset);
    QCOMPARE(g.SatId, 0x5A5A5A5A);  // written only on success
  }
}

void tst_RtcmEph::bufferTooSmall() {
  std::mt19937_64 rng(9u);
  const EphGalileo e = randomRecord(kGalCodec, rng);
  for (int size = 0; size < EphGalileoFrameBytes; ++size) {
    QByteArray buf(size + 1, '\x5A');
    QCOMPARE(MakeEphGalileo(&e, buf.data(), size), 0);
    QCOMPARE(buf.at(size), '\x5A');
  }
  QCOMPARE(int(encode(kGalCodec, e, EphGalileoFrameBytes).size()), EphGalileoFrameBytes);
}

// G32 of the example records (values off the message grid) comes back within half a step.
void tst_RtcmEph::exampleGpsRecord() {
  EphGps g;
  std::memset(&g, 0, sizeof g);
  g.SatId = 32;
  g.Week = 1489 % 1024;
  g.Iode = 11;
  g.Toc = 216000.0;
  g.Af0 = 3.08818183839e-04;
  g.Af1 = 2.72848410532e-12;
  g.Crs = -4.00312500000e+01;
  g.DeltaN = 4.63269297026e-09;
  g.M0 = 9.74027926504e-01;
  g.Cuc = -3.32643507840e-06;
  g.Eccentricity = 1.39143559157e-02;
  g.Cus = 5.04780593054e-06;
  g.SqrtA = 5.15381674568e+03;
  g.Toe = 2.16000000000e+05;
  g.Cic = -5.28945540901e-08;
  g.Omega0 = -3.26838075340e-02;
  g.Cis = -1.43171681837e-07;
  g.I0 = 9.68698045199e-01;
  g.Crc = 2.30469909635e+02;
  g.Omega = -1.30607539470e+00;
  g.OmegaDot = -6.51071937394e-09;
  g.Idot = -1.29639063108e-10;
  g.Tgd = -1.07102096081e-08;
  g.Iodc = 11;
  QCOMPARE(CheckEphGps(&g), EphFieldsOk);
  const QByteArray frame = encode(kGpsCodec, g);
  EphGps back;
  QCOMPARE(GetEphGps(&back, frame.constData(), int(frame.size()), nullptr), EphDecodeOk);
  compareRecords(kGpsCodec, back, g);
}

// R04 of the example records: its state lies on the message grid and comes back exactly.
void tst_RtcmEph::exampleGlonassRecord() {
  EphGlonass r;
  std::memset(&r, 0, sizeof r);
  r.SatId = 4;
  r.FrequencyChannel = 6;
  r.Tb = 45;
  r.TauN = -4.76110726595e-05;
  r.X = -1.76267827148e+04;
  r.XDot = -4.64202880859e-01;
  r.XDotDot = 9.31322574615e-10;
  r.Y = -1.79631489258e+04;
  r.YDot = -3.41343879700e-01;
  r.YDotDot = 1.86264514923e-09;
  r.Z = -4.20270556641e+03;
  r.ZDot = 3.50097942352e+00;
  r.ZDotDot = -2.79396772385e-09;
  QCOMPARE(CheckEphGlonass(&r), EphFieldsOk);
  const QByteArray frame = encode(kGloCodec, r);
  EphGlonass back;
  QCOMPARE(GetEphGlonass(&back, frame.constData(), int(frame.size()), nullptr), EphDecodeOk);
  compareRecords(kGloCodec, back, r);
  constexpr double kPrintedDigitsKm = 1e-7;  // [km] last digit the record prints of x
  QVERIFY(std::fabs(back.X - r.X) < kPrintedDigitsKm);
  QVERIFY(std::fabs(back.ZDot - r.ZDot) < kPrintedDigitsKm);
}

QTEST_GUILESS_MAIN(tst_RtcmEph)
#include "tst_rtcm_eph.moc"
