// Encoders MakeClockOrbit and MakeBias: exact frames, selection, multiple message indicator,
// value conversion, buffer limits and the split of more than 31 satellites.
#include <QtTest>
#include <cmath>
#include <limits>

#include "rtcm_corr.h"
#include "rtcm_test_util.h"

using namespace rtcmtest;

namespace {

// "4056:31:1 4057:24:0" for number, satellite count and indicator of every frame.
QString describe(const QByteArray& out) {
  QStringList parts;
  for (const FrameInfo& f : framesOf(out)) {
    parts << QStringLiteral("%1:%2:%3").arg(f.number).arg(f.satCount).arg(f.mmi);
  }
  return parts.join(QLatin1Char(' '));
}

// A record with `gps` GPS and `glo` GLONASS satellites numbered from 1, orbits and clocks.
ClockOrbit manySats(int gps, int glo) {
  ClockOrbit co;
  // Fields not set below, such as rates and second derivatives, stay zero, so the encoded content
  // is fully determined.
  std::memset(&co, 0, sizeof co);
  co.GpsSecondOfWeek = 100000;
  co.GloSecondOfDay = 3600;
  co.GpsSatCount = gps;
  co.GloSatCount = glo;
  co.ClockPresent = 1;
  co.OrbitPresent = 1;
  co.OrbitIndicator1 = 1;
  // Fills the whole GPS range whatever `gps` is. countsBeyondArrays depends on this: it builds a
  // record with zero counts and raises them afterwards.
  for (int i = 0; i < MaxGpsSats; ++i) {
    co.Sat[i].SatNumber = i + 1;
    co.Sat[i].Iod = i;
    co.Sat[i].Radial = 0.001 * (i + 1);
    co.Sat[i].ClockOffset = -0.002 * (i + 1);
  }
  for (int i = 0; i < MaxGloSats; ++i) {
    // GLONASS entries share the `Sat` array with GPS and start at `FirstGloSat`, not directly
    // after the last used GPS entry. Satellite numbers restart at 1, while Iod starts at 100 to
    // keep the two systems apart.
    co.Sat[FirstGloSat + i].SatNumber = i + 1;
    co.Sat[FirstGloSat + i].Iod = 100 + i;
  }
  return co;
}

// Names the record member that a valueConversion row sets. Rows store it as a plain int because a
// QTest column of a custom type would need a metatype declaration.
enum Field {
  kClockOffset,
  kClockRate,
  kClockAccel,
  kRadial,
  kSatNumber,
  kIod,
  kIndicator1,
  kIndicator2
};

}  // namespace

// Qt Test finds the tests through the meta-object: each private slot runs as a test, and a slot
// with the suffix `_data` supplies the rows for the slot of the same name. A new test must
// therefore be declared here as a private slot, and a renamed one must be renamed together with
// its `_data` partner.
class tst_RtcmEncode : public QObject {
  Q_OBJECT

 private slots:
  void crc24_data();
  void crc24();
  void workedExampleFrames();
  void clockOnlyFrame();
  void selection_data();
  void selection();
  void multipleMessageIndicator_data();
  void multipleMessageIndicator();
  void zeroCountsGiveNothing_data();
  void zeroCountsGiveNothing();
  void bufferSize_data();
  void bufferSize();
  void valueConversion_data();
  void valueConversion();
  void splitBeyond31Satellites_data();
  void splitBeyond31Satellites();
  void largestOutputFitsEngineBuffer();
  void countsBeyondArrays_data();
  void countsBeyondArrays();
  void biasExampleFrames();
  void biasSelection_data();
  void biasSelection();
  void biasValueConversion_data();
  void biasValueConversion();
  void biasCountZero();
  void biasSplitBeyond31Satellites();
};

void tst_RtcmEncode::crc24_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<unsigned>("crc");
  QTest::newRow("D3 00 00") << hexBytes("D3 00 00") << 0x47EA4Bu;
  // The 4051 frame is 21 bytes: 3 head, 15 payload and 3 CRC. Taking 18 bytes leaves what the CRC
  // covers. The 4056 frame below is 44 bytes, hence 41.
  QTest::newRow("4051 frame without its CRC") << hexBytes(kWorked4051).left(18) << 0xB8900Du;
  QTest::newRow("4056 frame without its CRC") << hexBytes(kWorked4056).left(41) << 0x63269Cu;
  // With no input the result is the start value itself, so this row pins a start value of zero
  // without a final inversion.
  QTest::newRow("no bytes") << QByteArray() << 0u;
}

void tst_RtcmEncode::crc24() {
  QFETCH(QByteArray, bytes);
  QFETCH(unsigned, crc);
  QCOMPARE(crcOf(bytes), crc);
}

void tst_RtcmEncode::workedExampleFrames() {
  const ClockOrbit co = workedExample();
  char buffer[2048];
  const unsigned n = MakeClockOrbit(&co, SelectAuto, 0, buffer, sizeof buffer);
  // Two frames of 44 bytes. QCOMPARE leaves the test function on a mismatch, so the slices below
  // are only taken from output of the expected length.
  QCOMPARE(n, 88u);
  const QByteArray out(buffer, int(n));
  QCOMPARE(toHex(out.left(44)), toHex(hexBytes(kWorked4056)));
  QCOMPARE(toHex(out.mid(44)), toHex(hexBytes(kWorked4057)));

  // Rates and second derivatives are truncated: 97.65625 -> 97, 4.768... -> 4.
  const QByteArray payload = out.mid(3, 38);
  // Bit offset in the 4056 payload: 44 header bits, 6 for the satellite number and 8 for Iod. The
  // orbit block then holds nine 20-bit values, so index 3 starts the rates and index 6 the second
  // derivatives.
  const int orbitStart = 44 + 6 + 8;
  QCOMPARE(signedBitsAt(payload, orbitStart + 3 * 20, 20), 97);
  // The negative twins show that truncation goes toward zero: -97.65625 becomes -97, where
  // rounding down would give -98.
  QCOMPARE(signedBitsAt(payload, orbitStart + 4 * 20, 20), -97);
  QCOMPARE(signedBitsAt(payload, orbitStart + 6 * 20, 20), 4);
  QCOMPARE(signedBitsAt(payload, orbitStart + 7 * 20, 20), -4);
}

void tst_RtcmEncode::clockOnlyFrame() {
  const ClockOrbit co = workedExample();
  // The example record holds orbits and GLONASS data as well, so the explicit selector alone
  // narrows the output to one GPS clock frame.
  const QByteArray out = encodeClockOrbit(co, MsgGpsClock, 0);
  QCOMPARE(toHex(out), toHex(hexBytes(kWorked4051)));
  const QList<FrameInfo> frames = framesOf(out);
  QCOMPARE(frames.size(), 1);
  QCOMPARE(frames[0].mmi, 0);
  // 44 header bits, 14 for satellite number and Iod, and three 20-bit clock values make 118 bits,
  // which round up to 15 bytes.
  QCOMPARE(frames[0].payload.size(), 15);  // 118 bits of content, zero padded
  QCOMPARE(bitsAt(frames[0].payload, 118, 2), 0u);
}

// Rows pair a selector with the data present in the record. Automatic selection picks the message
// type matching that data. An explicit number yields its message only if all the data it carries
// is present: 4050 and 4053 need orbits, 4051 and 4054 need clocks, 4056 and 4057 need both.
void tst_RtcmEncode::selection_data() {
  QTest::addColumn<int>("selector");
  QTest::addColumn<int>("orbit");
  QTest::addColumn<int>("clock");
  QTest::addColumn<QString>("numbers");
  QTest::newRow("auto, orbits only") << 0 << 1 << 0 << "4050 4053";
  QTest::newRow("auto, clocks only") << 0 << 0 << 1 << "4051 4054";
  QTest::newRow("auto, both") << 0 << 1 << 1 << "4056 4057";
  QTest::newRow("auto, neither") << 0 << 0 << 0 << "";
  QTest::newRow("4050, orbits only") << 4050 << 1 << 0 << "4050";
  // Extra data does not upgrade an explicit request: with clocks present too, 4050 stays an orbit
  // message and does not become 4056.
  QTest::newRow("4050, both") << 4050 << 1 << 1 << "4050";
  QTest::newRow("4050, clocks only") << 4050 << 0 << 1 << "";
  QTest::newRow("4051, clocks only") << 4051 << 0 << 1 << "4051";
  QTest::newRow("4051, both") << 4051 << 1 << 1 << "4051";
  QTest::newRow("4053, both") << 4053 << 1 << 1 << "4053";
  QTest::newRow("4053, orbits only") << 4053 << 1 << 0 << "4053";
  QTest::newRow("4054, both") << 4054 << 1 << 1 << "4054";
  QTest::newRow("4054, orbits only") << 4054 << 1 << 0 << "";
  QTest::newRow("4056, both") << 4056 << 1 << 1 << "4056";
  QTest::newRow("4056, orbits only") << 4056 << 1 << 0 << "";
  QTest::newRow("4056, clocks only") << 4056 << 0 << 1 << "";
  QTest::newRow("4057, both") << 4057 << 1 << 1 << "4057";
  QTest::newRow("4057, clocks only") << 4057 << 0 << 1 << "";
  // Bias messages have their own encoder, MakeBias, so their numbers select nothing here even
  // though the record is full.
  QTest::newRow("4052 is a bias number") << 4052 << 1 << 1 << "";
  QTest::newRow("4055 is a bias number") << 4055 << 1 << 1 << "";
  QTest::newRow("4058 unknown") << 4058 << 1 << 1 << "";
  QTest::newRow("-1 unknown") << -1 << 1 << 1 << "";
}

void tst_RtcmEncode::selection() {
  QFETCH(int, selector);
  QFETCH(int, orbit);
  QFETCH(int, clock);
  QFETCH(QString, numbers);
  ClockOrbit co = workedExample();
  co.OrbitPresent = orbit;
  co.ClockPresent = clock;
  char buffer[2048];
  const unsigned n = MakeClockOrbit(&co, selector, 0, buffer, sizeof buffer);
  QStringList found;
  for (const FrameInfo& f : framesOf(QByteArray(buffer, int(n)))) {
    found << QString::number(f.number);
  }
  QCOMPARE(found.join(QLatin1Char(' ')), numbers);
  // Checks the returned length as well, so an empty selection must report zero bytes and not
  // merely contain no frames.
  if (numbers.isEmpty()) {
    QCOMPARE(n, 0u);
  }
}

// The indicator is 1 on a frame that others follow. Only the last frame of a call depends on
// `moreMessages`, which tells whether the caller will send further messages for the same epoch.
void tst_RtcmEncode::multipleMessageIndicator_data() {
  QTest::addColumn<int>("gps");
  QTest::addColumn<int>("glo");
  QTest::addColumn<int>("moreMessages");
  QTest::addColumn<QString>("frames");
  QTest::newRow("both systems, flag 0: last says complete") << 1 << 1 << 0 << "4056:1:1 4057:1:0";
  QTest::newRow("both systems, flag 1: all say more") << 1 << 1 << 1 << "4056:1:1 4057:1:1";
  // Any nonzero flag must be sent as 1. Copying its low bits into the one-bit field would pass for
  // 7 but fail for 2.
  QTest::newRow("both systems, flag 7 counts as set") << 1 << 1 << 7 << "4056:1:1 4057:1:1";
  QTest::newRow("GPS only, flag 0") << 1 << 0 << 0 << "4056:1:0";
  QTest::newRow("GPS only, flag 1") << 1 << 0 << 1 << "4056:1:1";
  QTest::newRow("GLONASS only, two satellites") << 0 << 2 << 0 << "4057:2:0";
}

void tst_RtcmEncode::multipleMessageIndicator() {
  QFETCH(int, gps);
  QFETCH(int, glo);
  QFETCH(int, moreMessages);
  QFETCH(QString, frames);
  ClockOrbit co = workedExample();
  co.GpsSatCount = gps;
  co.GloSatCount = glo;
  QCOMPARE(describe(encodeClockOrbit(co, SelectAuto, moreMessages)), frames);
}

void tst_RtcmEncode::zeroCountsGiveNothing_data() {
  QTest::addColumn<int>("selector");
  // The selectors cover both encoders, and each one goes to both functions below. Some
  // combinations are therefore empty for two reasons: no satellites and a number of the other
  // encoder.
  for (int selector : {0, 4050, 4051, 4052, 4053, 4054, 4055, 4056, 4057}) {
    QTest::newRow(qPrintable(QStringLiteral("selector %1").arg(selector))) << selector;
  }
}

void tst_RtcmEncode::zeroCountsGiveNothing() {
  QFETCH(int, selector);
  ClockOrbit co = workedExample();
  co.GpsSatCount = 0;
  co.GloSatCount = 0;
  char buffer[256];
  // The flag is 1 here to show that announcing more messages does not produce a frame without
  // satellites.
  QCOMPARE(MakeClockOrbit(&co, selector, 1, buffer, sizeof buffer), 0u);
  CodeBias b = rtcmtest::biasExample();
  b.GpsSatCount = 0;
  b.GloSatCount = 0;
  QCOMPARE(MakeBias(&b, selector, 1, buffer, sizeof buffer), 0u);
}

// The output is all or nothing. The example needs 88 bytes in two frames of 44, and a smaller
// buffer gives 0 even where the first frame would fit, so a caller never gets a length covering
// part of the set.
void tst_RtcmEncode::bufferSize_data() {
  QTest::addColumn<unsigned>("size");
  QTest::addColumn<unsigned>("result");
  QTest::newRow("exact size") << 88u << 88u;
  QTest::newRow("one byte short") << 87u << 0u;
  QTest::newRow("room for the first frame only") << 44u << 0u;
  QTest::newRow("first frame one byte short") << 43u << 0u;
  QTest::newRow("frame head only") << 3u << 0u;
  QTest::newRow("no room") << 0u << 0u;
}

void tst_RtcmEncode::bufferSize() {
  QFETCH(unsigned, size);
  QFETCH(unsigned, result);
  const ClockOrbit co = workedExample();
  // Guard bytes after the allowed size must stay untouched.
  QByteArray buffer(int(size) + 16, char(0x5A));
  // The encoder is told `size`, while the allocation is 16 bytes longer. An overrun of up to 16
  // bytes thus lands in memory the test owns and shows up in the next check.
  QCOMPARE(MakeClockOrbit(&co, SelectAuto, 0, buffer.data(), size), result);
  QCOMPARE(buffer.mid(int(size)), QByteArray(16, char(0x5A)));
  if (result) {
    QCOMPARE(toHex(buffer.left(44)), toHex(hexBytes(kWorked4056)));
  }
}

// Values are scaled, truncated toward zero and then reduced to the field width. Offsets are in
// units of 1 mm, rates 0.01 mm/s and second derivatives 0.0002 mm/s^2. `value` is a double for
// integer members too, so that one table serves all fields.
void tst_RtcmEncode::valueConversion_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("expected");
  // 1 mm fields, clock correction of a 4051 message.
  QTest::newRow("0.0009 m -> 0") << int(kClockOffset) << 0.0009 << 0;
  QTest::newRow("0.0019 m -> 1") << int(kClockOffset) << 0.0019 << 1;
  QTest::newRow("-0.0019 m -> -1") << int(kClockOffset) << -0.0019 << -1;
  // The double product 0.6 * 1000 rounds to exactly 600. Kept in higher precision it would stay
  // just below 600 and truncate to 599.
  QTest::newRow("0.6 m -> 600, product in double precision") << int(kClockOffset) << 0.6 << 600;
  QTest::newRow("524.287 m -> 524287") << int(kClockOffset) << 524.287 << 524287;
  // A signed 20-bit field ends at 524287. The scaled value 524288 is 2^19, which sets just the
  // sign bit and reads back as -524288. Out-of-range values wrap and are not clamped.
  QTest::newRow("524.288 m wraps to -524288") << int(kClockOffset) << 524.288 << -524288;
  QTest::newRow("-524.288 m -> -524288") << int(kClockOffset) << -524.288 << -524288;
  QTest::newRow("-524.289 m wraps to 524287") << int(kClockOffset) << -524.289 << 524287;
  // The scaled value is 125 * 2^63 + 125 * 2^18, too large for a 64-bit integer conversion. The
  // first term has no bits in the low 20, and the second leaves 2^18 = 262144 there.
  QTest::newRow("beyond 64-bit range keeps the low bits")
      << int(kClockOffset) << (std::ldexp(1.0, 60) + std::ldexp(1.0, 15)) << 262144;
  // NaN and infinity have no low bits to keep, so they are sent as 0.
  QTest::newRow("NaN -> 0") << int(kClockOffset) << std::numeric_limits<double>::quiet_NaN() << 0;
  QTest::newRow("infinity -> 0") << int(kClockOffset) << std::numeric_limits<double>::infinity()
                                 << 0;
  QTest::newRow("rate 2^-10 m/s -> 97") << int(kClockRate) << 0.0009765625 << 97;
  QTest::newRow("rate 5.24288 m/s wraps") << int(kClockRate) << 5.24288 << -524288;
  // 2^-20 divided by 0.0000002 is 4.768, which truncates to 4.
  QTest::newRow("second derivative 2^-20 m/s^2 -> 4")
      << int(kClockAccel) << 0.00000095367431640625 << 4;
  QTest::newRow("second derivative -0.0000002 -> -1") << int(kClockAccel) << -0.0000002 << -1;
  // Orbit block of a 4050 message.
  QTest::newRow("radial 0.125 m -> 125") << int(kRadial) << 0.125 << 125;
  // Integer fields wrap to their width.
  QTest::newRow("SatNumber 65 -> 1") << int(kSatNumber) << 65.0 << 1;
  QTest::newRow("Iod 263 -> 7") << int(kIod) << 263.0 << 7;
  // In two's complement the low 8 bits of -1 are all ones, so the unsigned field reads 255.
  QTest::newRow("Iod -1 -> 255") << int(kIod) << -1.0 << 255;
  QTest::newRow("OrbitIndicator1 2 -> 0") << int(kIndicator1) << 2.0 << 0;
  // The indicator takes the lowest bit and is not a test for nonzero: 3 gives 1, but 2 in the row
  // above gives 0.
  QTest::newRow("OrbitIndicator1 3 -> 1") << int(kIndicator1) << 3.0 << 1;
  QTest::newRow("OrbitIndicator2 1 -> 1") << int(kIndicator2) << 1.0 << 1;
}

void tst_RtcmEncode::valueConversion() {
  QFETCH(int, field);
  QFETCH(double, value);
  QFETCH(int, expected);
  ClockOrbit co = workedExample();
  co.GloSatCount = 0;
  // Cleared so that a 1 read back comes from the row. It also makes the bit next to
  // OrbitIndicator2 zero, so reading one position too early would be noticed.
  co.OrbitIndicator1 = 0;
  ClockOrbit::SatData& s = co.Sat[0];
  const int satStart = 44;  // GPS header bits
  // Clock and orbit blocks start at the same bit because 4050 and 4051 each carry just one of them
  // after the 14 bits of satellite number and Iod.
  const int clockStart = satStart + 14;
  const int orbitStart = satStart + 14;
  int selector = MsgGpsClock;
  int bitPos = 0;
  int width = 20;
  switch (field) {
    case kClockOffset:
      s.ClockOffset = value;
      bitPos = clockStart;
      break;
    case kClockRate:
      s.ClockRate = value;
      bitPos = clockStart + 20;
      break;
    case kClockAccel:
      s.ClockAccel = value;
      bitPos = clockStart + 40;
      break;
    case kRadial:
      s.Radial = value;
      bitPos = orbitStart;
      selector = MsgGpsOrbit;
      break;
    case kSatNumber:
      s.SatNumber = int(value);
      bitPos = satStart;
      width = 6;
      break;
    case kIod:
      s.Iod = int(value);
      bitPos = satStart + 6;
      width = 8;
      break;
    case kIndicator1:
      co.OrbitIndicator1 = int(value);
      // The two one-bit indicators follow the nine 20-bit orbit values, hence offsets 180 and 181.
      bitPos = orbitStart + 180;
      width = 1;
      selector = MsgGpsOrbit;
      break;
    case kIndicator2:
      co.OrbitIndicator2 = int(value);
      bitPos = orbitStart + 181;
      width = 1;
      selector = MsgGpsOrbit;
      break;
  }
  const QList<FrameInfo> frames = framesOf(encodeClockOrbit(co, selector, 0));
  QCOMPARE(frames.size(), 1);
  // The 20-bit fields are read as two's complement. The narrower ones are unsigned, which is why
  // an Iod of -1 is expected as 255.
  const int sent = width == 20 ? signedBitsAt(frames[0].payload, bitPos, width)
                               : int(bitsAt(frames[0].payload, bitPos, width));
  QCOMPARE(sent, expected);
}

// A message takes at most 31 satellites, and the rest go into a further message of the same number
// before GLONASS follows. Each part counts as a frame of its own for the indicator.
void tst_RtcmEncode::splitBeyond31Satellites_data() {
  QTest::addColumn<int>("gps");
  QTest::addColumn<int>("glo");
  QTest::addColumn<int>("selector");
  QTest::addColumn<int>("moreMessages");
  QTest::addColumn<QString>("frames");
  QTest::newRow("31 GPS fit one message") << 31 << 24 << 0 << 0 << "4056:31:1 4057:24:0";
  QTest::newRow("32 GPS + 24 GLONASS combined")
      << 32 << 24 << 0 << 0 << "4056:31:1 4056:1:1 4057:24:0";
  QTest::newRow("32 GPS only") << 32 << 0 << 0 << 0 << "4056:31:1 4056:1:0";
  QTest::newRow("32 GPS only, flag 1") << 32 << 0 << 0 << 1 << "4056:31:1 4056:1:1";
  QTest::newRow("32 GPS orbits") << 32 << 24 << 4050 << 0 << "4050:31:1 4050:1:0";
  // The limit applies to the satellite count, not just to the size: 32 clock entries need 44 + 32
  // * 74 = 2412 bits, or 302 bytes, far below the 1023-byte payload limit, and are still split.
  QTest::newRow("32 GPS clocks") << 32 << 24 << 4051 << 0 << "4051:31:1 4051:1:0";
}

void tst_RtcmEncode::splitBeyond31Satellites() {
  QFETCH(int, gps);
  QFETCH(int, glo);
  QFETCH(int, selector);
  QFETCH(int, moreMessages);
  QFETCH(QString, frames);
  const ClockOrbit co = manySats(gps, glo);
  const QByteArray out = encodeClockOrbit(co, selector, moreMessages);
  QCOMPARE(describe(out), frames);
  // Every frame is well formed and the satellites follow the entry order.
  int gpsSeen = 0;
  int total = 0;
  for (const FrameInfo& f : framesOf(out)) {
    QVERIFY(f.payload.size() <= 1023);
    // The CRC covers head and payload and fills the last 3 bytes of the frame, so it is read as 24
    // bits starting at that byte offset.
    QCOMPARE(crcOf(f.frame.left(f.frame.size() - 3)),
             bitsAt(f.frame, 8 * (f.frame.size() - 3), 24));
    // GLONASS frames carry the second of the day and GPS frames the second of the week. manySats
    // gives them different values, 3600 and 100000, so a mix-up fails.
    QCOMPARE(f.epoch, f.number == 4057 ? co.GloSecondOfDay : co.GpsSecondOfWeek);
    if (f.number != 4057) {
      // `gpsSeen` counts the entries in earlier frames and so indexes the first entry of this one.
      // With 32 satellites the second frame must start at Sat[31], which is number 32.
      QCOMPARE(int(bitsAt(f.payload, f.headerBits, 6)), co.Sat[gpsSeen].SatNumber);
      gpsSeen += f.satCount;
    }
    total += f.frame.size();
  }
  QCOMPARE(gpsSeen, gps);
  // The frame sizes must add up to the whole output, so no stray bytes may sit between or after
  // the frames.
  QCOMPARE(total, out.size());
}

void tst_RtcmEncode::largestOutputFitsEngineBuffer() {
  // 32 GPS + 24 GLONASS with orbits and clocks: 1004 + 44 + 780 bytes.
  const ClockOrbit co = manySats(MaxGpsSats, MaxGloSats);
  char buffer[2048];
  // A satellite with orbit and clock takes 256 bits. 31 of them plus the 44 header bits are 7980
  // bits, or 998 bytes, and 6 bytes of head and CRC make 1004. If the 31 limit or a field width
  // changes, these sizes must be worked out again.
  QCOMPARE(MakeClockOrbit(&co, SelectAuto, 0, buffer, sizeof buffer), 1828u);
  const QList<FrameInfo> frames = framesOf(QByteArray(buffer, 1828));
  QCOMPARE(frames.size(), 3);
  QCOMPARE(frames[0].frame.size(), 1004);
  QCOMPARE(frames[1].frame.size(), 44);
  QCOMPARE(frames[2].frame.size(), 780);
}

void tst_RtcmEncode::countsBeyondArrays_data() {
  QTest::addColumn<int>("gps");
  QTest::addColumn<int>("glo");
  QTest::addColumn<QString>("frames");
  QTest::newRow("GLONASS count 30 taken as 24") << 0 << 30 << "4057:24:0";
  QTest::newRow("GPS count 40 taken as 32") << 40 << 0 << "4056:31:1 4056:1:0";
  // A negative count acts like zero. It must not turn into a large unsigned number and then be cut
  // down to the full array.
  QTest::newRow("negative counts select nothing") << -1 << -5 << "";
}

void tst_RtcmEncode::countsBeyondArrays() {
  QFETCH(int, gps);
  QFETCH(int, glo);
  QFETCH(QString, frames);
  // The record sits at the end of an allocation so that a read past it would be caught by
  // the address sanitizer build.
  QScopedPointer<ClockOrbit> co(new ClockOrbit(manySats(0, 0)));
  // The counts are set only now, past what the arrays hold. The entries themselves are all filled,
  // so a count cut to the array size still meets valid satellites.
  co->GpsSatCount = gps;
  co->GloSatCount = glo;
  QCOMPARE(describe(encodeClockOrbit(*co, SelectAuto, 0)), frames);
}

void tst_RtcmEncode::biasExampleFrames() {
  const CodeBias b = rtcmtest::biasExample();
  char buffer[256];
  const unsigned n = MakeBias(&b, 0, 0, buffer, sizeof buffer);
  QCOMPARE(n, 36u);
  const QByteArray out(buffer, int(n));
  QCOMPARE(toHex(out.left(20)), toHex(hexBytes(kBias4052)));
  QCOMPARE(toHex(out.mid(20)), toHex(hexBytes(kBias4055)));
  // The frames take 20 and 16 bytes. With 35 bytes the first would fit, but the result is 0, the
  // same all-or-nothing rule as for MakeClockOrbit.
  QCOMPARE(MakeBias(&b, 0, 0, buffer, 35), 0u);
}

void tst_RtcmEncode::biasSelection_data() {
  QTest::addColumn<int>("selector");
  QTest::addColumn<int>("glo");
  QTest::addColumn<int>("moreMessages");
  QTest::addColumn<QString>("frames");
  QTest::newRow("both systems") << 0 << 1 << 0 << "4052:1:1 4055:1:0";
  QTest::newRow("both systems, flag 1") << 0 << 1 << 1 << "4052:1:1 4055:1:1";
  // Selecting 4052 alone makes it the last frame of the call, so its indicator drops to 0 although
  // the record also has GLONASS entries.
  QTest::newRow("4052 only") << 4052 << 1 << 0 << "4052:1:0";
  QTest::newRow("4055 only") << 4055 << 1 << 0 << "4055:1:0";
  QTest::newRow("4055 without GLONASS entries") << 4055 << 0 << 0 << "";
  QTest::newRow("clock and orbit number selects nothing") << 4056 << 1 << 0 << "";
}

void tst_RtcmEncode::biasSelection() {
  QFETCH(int, selector);
  QFETCH(int, glo);
  QFETCH(int, moreMessages);
  QFETCH(QString, frames);
  CodeBias b = rtcmtest::biasExample();
  b.GloSatCount = glo;
  const QByteArray out = encodeBias(b, selector, moreMessages);
  // framesOf reads the GLONASS bias epoch in 20 bits, so epochs and counts are checked too.
  QStringList parts;
  for (const FrameInfo& f : framesOf(out)) {
    // The two epochs differ, so this catches a frame that takes its time from the other system.
    QCOMPARE(f.epoch, f.number == 4055 ? 12345 : 345600);
    parts << QStringLiteral("%1:%2:%3").arg(f.number).arg(f.satCount).arg(f.mmi);
  }
  QCOMPARE(parts.join(QLatin1Char(' ')), frames);
}

void tst_RtcmEncode::biasValueConversion_data() {
  QTest::addColumn<float>("value");
  QTest::addColumn<int>("expected");
  QTest::newRow("0.019 m -> 1") << 0.019f << 1;
  QTest::newRow("-0.019 m -> -1") << -0.019f << -1;
  QTest::newRow("0.5 m -> 50") << 0.5f << 50;
  // The nearest float to 5242.87 lies slightly above it, so truncating the scaled value still
  // gives 524287, the top of the 20-bit range.
  QTest::newRow("5242.87 m -> 524287") << 5242.87f << 524287;
  // In units of 1 cm this is 524300. Subtracting 2^20 = 1048576 gives -524276.
  QTest::newRow("5243 m wraps to -524276") << 5243.0f << -524276;
}

void tst_RtcmEncode::biasValueConversion() {
  QFETCH(float, value);
  QFETCH(int, expected);
  CodeBias b = rtcmtest::biasExample();
  b.Sat[0].BiasCount = 1;
  b.Sat[0].Biases[0].BiasValue = value;
  const QList<FrameInfo> frames = framesOf(encodeBias(b, MsgGpsBias, 0));
  QCOMPARE(frames.size(), 1);
  // Skips the 44 header bits, 11 bits for satellite number and bias count, and the 5 bits that
  // precede the value in a bias entry.
  QCOMPARE(signedBitsAt(frames[0].payload, 44 + 11 + 5, 20), expected);
}

// A satellite without biases is not dropped: it still sends its number and a bias count of zero.
void tst_RtcmEncode::biasCountZero() {
  CodeBias b = rtcmtest::biasExample();
  b.Sat[0].BiasCount = 0;
  const QList<FrameInfo> frames = framesOf(encodeBias(b, MsgGpsBias, 0));
  QCOMPARE(frames.size(), 1);
  QCOMPARE(frames[0].payload.size(), 7);  // 44 + 11 bits
  QCOMPARE(bitsAt(frames[0].payload, 44, 6), 5u);
  QCOMPARE(bitsAt(frames[0].payload, 50, 5), 0u);
  // The 55 content bits end at bit 54, so bit 55 is padding and must be zero.
  QCOMPARE(bitsAt(frames[0].payload, 55, 1), 0u);
}

void tst_RtcmEncode::biasSplitBeyond31Satellites() {
  // 32 satellites of 10 biases need 1050 payload bytes in one message: split 31 + 1.
  CodeBias b;
  std::memset(&b, 0, sizeof b);
  b.GpsSecondOfWeek = 7;
  b.GpsSatCount = MaxGpsSats;
  for (int i = 0; i < MaxGpsSats; ++i) {
    b.Sat[i].SatNumber = i + 1;
    b.Sat[i].BiasCount = MaxBiasesPerSat;
    for (int j = 0; j < MaxBiasesPerSat; ++j) {
      b.Sat[i].Biases[j] = {j, 0.01f * float(j)};
    }
  }
  const QByteArray out = encodeBias(b, 0, 0);
  QCOMPARE(describe(out), QStringLiteral("4052:31:1 4052:1:0"));
  const QList<FrameInfo> frames = framesOf(out);
  // Each satellite takes 11 + 10 * 25 = 261 bits. 31 of them plus the header are 8135 bits, which
  // round up to 1017 bytes and stay within the 1023-byte limit.
  QCOMPARE(frames[0].payload.size(), 1017);
  // The second frame must continue with the last entry and not start again at satellite 1.
  QCOMPARE(int(bitsAt(frames[1].payload, 44, 6)), 32);
  // A bias count above the array is taken as 10.
  b.GpsSatCount = 1;
  // Only the count is raised, the array still has 10 entries. The count sent must be the reduced
  // one, since a receiver uses it to find where the next satellite starts.
  b.Sat[0].BiasCount = 12;
  const QList<FrameInfo> one = framesOf(encodeBias(b, 0, 0));
  QCOMPARE(one.size(), 1);
  QCOMPARE(bitsAt(one[0].payload, 50, 5), 10u);
}

// Supplies main() with a QCoreApplication, so no display is needed. The include after it brings in
// the moc output, which is required because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_RtcmEncode)
#include "tst_rtcm_encode.moc"
