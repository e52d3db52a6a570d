// Decoder GetClockOrbitBias: the worked example, every result code, merging of several
// messages into one record, damaged and truncated frames.
#include <QtTest>
#include <cstring>

#include "rtcm_corr.h"
#include "rtcm_test_util.h"

using namespace rtcmtest;

namespace {

constexpr double kTolExact = 1e-12;  // [m, m/s, m/s^2] decoded value vs. field x resolution
// A value that no successful call in these tests gives, so a call that leaves bytesUsed alone can
// be told from one that wrote 0.
constexpr int kUnset = -7;           // bytesUsed before a call

// A clock message (4051/4054 layout, also used for unknown numbers) with zero corrections.
QByteArray clockMessage(int number, int epoch, const QList<int>& sats, int declaredCount = -1,
                        int zeroField = 0) {
  // With a 20-bit epoch the header takes 12 + 20 + 1 + 6 + 5 = 44 bits and a satellite 6 + 8 + 3 x
  // 20 = 74. One satellite makes 118 bits, padded to 15 bytes, the length 0F of kWorked4051.
  BitPacker p;
  p.put(12, number);
  p.put(epochBitsOf(number), epoch);
  p.put(1, 0);
  p.put(6, zeroField);
  // A declared count above the list's size makes a message with a valid CRC whose content ends too
  // early.
  p.put(5, declaredCount < 0 ? sats.size() : declaredCount);
  for (int sat : sats) {
    p.put(6, sat);
    p.put(8, 1);
    p.put(20, 1000);  // 1 m
    p.put(20, 0);
    p.put(20, 0);
  }
  return makeFrame(p.bytes());
}

// A GPS code bias message with one satellite of `biases` biases.
QByteArray biasMessage(int satNumber, int biases) {
  // After the 44 header bits the satellite takes 6 + 5 bits and a bias 5 + 20, so 10 biases give
  // 44 + 11 + 250 = 305 bits, padded to 39 bytes.
  BitPacker p;
  p.put(12, MsgGpsBias);
  p.put(20, 1000);
  p.put(1, 0);
  p.put(6, 0);
  p.put(5, 1);
  p.put(6, satNumber);
  p.put(5, biases);
  for (int i = 0; i < biases; ++i) {
    // The index serves as bias type, so the types within a message differ.
    p.put(5, i);
    p.put(20, 10 * i);
  }
  return makeFrame(p.bytes());
}

ClockOrbit emptyClockOrbit() {
  ClockOrbit co;
  // Clears the object as raw memory, padding included, because sameBytes() compares raw memory
  // too.
  std::memset(&co, 0, sizeof co);
  return co;
}

CodeBias emptyBias() {
  CodeBias b;
  std::memset(&b, 0, sizeof b);
  return b;
}

// Calls the decoder with the whole array as its buffer. A null record stands for a caller that
// does not take that kind of message, and `used` may be left out.
int decode(ClockOrbit* co, CodeBias* b, const QByteArray& frame, int* used = nullptr) {
  return GetClockOrbitBias(co, b, frame.constData(), unsigned(frame.size()), used);
}

// The GPS entries of a record with orbits and clocks: numbers `first` .. , values by index.
ClockOrbit gpsRecord(int count, int firstNumber, double clock = 0.5) {
  // gpsRecord(2, 5) holds satellites 5 and 6 with Iod 0 and 1 and radial 0 and 0.01 m. The epoch
  // 200000 is the same in every such record, so two of them can be merged.
  ClockOrbit co = emptyClockOrbit();
  co.GpsSecondOfWeek = 200000;
  co.GpsSatCount = count;
  co.OrbitPresent = 1;
  co.ClockPresent = 1;
  for (int i = 0; i < count; ++i) {
    co.Sat[i].SatNumber = firstNumber + i;
    co.Sat[i].Iod = i;
    co.Sat[i].Radial = 0.01 * i;
    co.Sat[i].ClockOffset = clock;
  }
  return co;
}

bool sameBytes(const ClockOrbit& a, const ClockOrbit& b) {
  // Compares whole structures, so a stray write to a field that no test names is noticed as well.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Most tests start from a zeroed record, feed it one or more frames and check three things: the
// result code, the bytes used and what the record holds afterwards. The record is the state that
// links the calls, as a later message is merged into what earlier ones left there. Frames come
// from the worked hex strings, from the encoder, or from the bit packer where the encoder is not
// the way to get the content wanted.
class tst_RtcmDecode : public QObject {
  Q_OBJECT

 private slots:
  void workedExample4056();
  void combinedPairIntoOneRecord();
  void orbitThenClockMerged();
  void codeBiasExample();
  void resultCodes_data();
  void resultCodes();
  void zeroFieldIgnored();
  void flippedBit();
  void truncatedAtEveryLength();
  void epochHistory();
  void splitMessagesIntoOneRecord_data();
  void splitMessagesIntoOneRecord();
  void mergeRules_data();
  void mergeRules();
  void repeatedMessageOverwrites();
};

void tst_RtcmDecode::workedExample4056() {
  ClockOrbit co = emptyClockOrbit();
  int used = kUnset;
  // The frame's flag for further messages is set, bit 32 of its payload, hence this code and not
  // DecodeEpochComplete.
  QCOMPARE(decode(&co, nullptr, hexBytes(kWorked4056), &used), DecodeMoreFollows);
  // 3 bytes of frame header, 0x26 = 38 of payload and 3 of CRC.
  QCOMPARE(used, 44);
  QCOMPARE(co.GpsSecondOfWeek, 345600);
  QCOMPARE(co.GpsSatCount, 1);
  QCOMPARE(co.GloSatCount, 0);
  QCOMPARE(co.ClockPresent, 1);
  QCOMPARE(co.OrbitPresent, 1);
  QCOMPARE(co.EpochHistory[0], 345600);
  QCOMPARE(co.EpochHistoryCount, 1);
  QCOMPARE(co.OrbitIndicator1, 1);
  QCOMPARE(co.OrbitIndicator2, 0);
  const ClockOrbit::SatData& s = co.Sat[0];
  QCOMPARE(s.SatNumber, 5);
  QCOMPARE(s.Iod, 77);
  // The wanted rates and accelerations are whole field steps and not the source values of
  // workedExample(): 0.0009765625 is sent as 97 steps of 0.00001 and comes back as 0.00097, and
  // 0.00000095367 as 4 steps of 0.0000002, which is 0.0000008. The fraction of a step is dropped
  // towards zero for both signs.
  const struct {
    const char* name;
    double got;
    double want;
  } values[] = {
      {"Radial", s.Radial, 0.125},
      {"AlongTrack", s.AlongTrack, -0.5},
      {"CrossTrack", s.CrossTrack, 1.5},
      {"RadialRate", s.RadialRate, 0.00097},
      {"AlongTrackRate", s.AlongTrackRate, -0.00097},
      {"CrossTrackRate", s.CrossTrackRate, 0.5},
      {"RadialAccel", s.RadialAccel, 0.0000008},
      {"AlongTrackAccel", s.AlongTrackAccel, -0.0000008},
      {"CrossTrackAccel", s.CrossTrackAccel, 0.0},
      {"ClockOffset", s.ClockOffset, 1.25},
      {"ClockRate", s.ClockRate, 0.00097},
      {"ClockAccel", s.ClockAccel, 0.0000008},
  };
  for (const auto& v : values) {
    // 17 significant digits show a double in full, so a miss just above the tolerance can be read
    // from the message.
    QVERIFY2(
        qAbs(v.got - v.want) < kTolExact,
        qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(v.name)).arg(v.got, 0, 'g', 17)));
  }
}

void tst_RtcmDecode::combinedPairIntoOneRecord() {
  // Two frames in one buffer: the first call reports the size of the first frame only.
  const QByteArray both = hexBytes(kWorked4056) + hexBytes(kWorked4057);
  ClockOrbit co = emptyClockOrbit();
  int used = kUnset;
  QCOMPARE(decode(&co, nullptr, both, &used), DecodeMoreFollows);
  QCOMPARE(used, 44);
  // Decoding goes on at the offset the first call reported and into the same record; the GLONASS
  // frame has the flag for further messages clear, so the epoch is complete.
  QCOMPARE(decode(&co, nullptr, both.mid(used), &used), DecodeEpochComplete);
  QCOMPARE(used, 44);
  QCOMPARE(co.GpsSatCount, 1);
  QCOMPARE(co.GloSatCount, 1);
  QCOMPARE(co.GloSecondOfDay, 12345);
  QCOMPARE(co.EpochHistoryCount, 1);  // GLONASS messages do not enter the GPS history
  // GLONASS satellites have their own range of the array from FirstGloSat on, so the GPS entry at
  // index 0 stays as it was.
  const ClockOrbit::SatData& r = co.Sat[FirstGloSat];
  QCOMPARE(r.SatNumber, 3);
  QCOMPARE(r.Iod, 33);
  QVERIFY(qAbs(r.Radial - -0.125) < kTolExact);
  QVERIFY(qAbs(r.AlongTrack - 0.25) < kTolExact);
  QVERIFY(qAbs(r.ClockOffset - -3.25) < kTolExact);
  QCOMPARE(co.Sat[0].SatNumber, 5);
  QVERIFY(qAbs(co.Sat[0].ClockOffset - 1.25) < kTolExact);
}

void tst_RtcmDecode::orbitThenClockMerged() {
  const ClockOrbit src = workedExample();
  ClockOrbit co = emptyClockOrbit();
  // Encoded with moreMessages 0, so the orbit message alone reports a complete epoch; the clock
  // message below is still merged, since its epoch and satellite agree with the record.
  QCOMPARE(decode(&co, nullptr, encodeClockOrbit(src, MsgGpsOrbit, 0)), DecodeEpochComplete);
  QCOMPARE(co.OrbitPresent, 1);
  QCOMPARE(co.ClockPresent, 0);
  // An orbit message leaves the clock fields as they were, here zero.
  QCOMPARE(co.Sat[0].ClockOffset, 0.0);
  QCOMPARE(decode(&co, nullptr, encodeClockOrbit(src, MsgGpsClock, 0)), DecodeEpochComplete);
  QCOMPARE(co.OrbitPresent, 1);
  QCOMPARE(co.ClockPresent, 1);
  QCOMPARE(co.GpsSatCount, 1);
  // The history counts GPS messages and not different epochs: both messages carry 345600.
  QCOMPARE(co.EpochHistoryCount, 2);
  QVERIFY(qAbs(co.Sat[0].CrossTrack - 1.5) < kTolExact);  // orbit kept by the clock message
  QVERIFY(qAbs(co.Sat[0].ClockOffset - 1.25) < kTolExact);
}

void tst_RtcmDecode::codeBiasExample() {
  const QByteArray both = hexBytes(kBias4052) + hexBytes(kBias4055);
  CodeBias b = emptyBias();
  int used = kUnset;
  QCOMPARE(decode(nullptr, &b, both, &used), DecodeMoreFollows);
  // 3 + 14 + 3 bytes for the GPS frame; the GLONASS frame below has 3 + 10 + 3 = 16.
  QCOMPARE(used, 20);
  QCOMPARE(decode(nullptr, &b, both.mid(used), &used), DecodeEpochComplete);
  QCOMPARE(used, 16);
  QCOMPARE(b.GpsSecondOfWeek, 345600);
  QCOMPARE(b.GloSecondOfDay, 12345);
  QCOMPARE(b.GpsSatCount, 1);
  QCOMPARE(b.GloSatCount, 1);
  QCOMPARE(b.Sat[0].SatNumber, 5);
  QCOMPARE(b.Sat[0].BiasCount, 2);
  QCOMPARE(b.Sat[0].Biases[0].BiasType, 1);
  // Bias values are compared in single precision, hence the wider tolerance than kTolExact.
  QVERIFY(qAbs(b.Sat[0].Biases[0].BiasValue - 0.5f) < 1e-6f);
  QCOMPARE(b.Sat[0].Biases[1].BiasType, 2);
  QVERIFY(qAbs(b.Sat[0].Biases[1].BiasValue - -0.25f) < 1e-6f);
  QCOMPARE(b.Sat[FirstGloSat].SatNumber, 3);
  QCOMPARE(b.Sat[FirstGloSat].BiasCount, 1);
  QCOMPARE(b.Sat[FirstGloSat].Biases[0].BiasType, 4);
  QVERIFY(qAbs(b.Sat[FirstGloSat].Biases[0].BiasValue - 1.25f) < 1e-6f);
}

void tst_RtcmDecode::resultCodes_data() {
  QTest::addColumn<QByteArray>("prefill");  // decoded first into the same record, must succeed
  QTest::addColumn<QByteArray>("frame");
  QTest::addColumn<bool>("withClockOrbit");
  QTest::addColumn<bool>("withBias");
  QTest::addColumn<int>("result");
  // False makes no claim: the record is then not compared at all.
  QTest::addColumn<bool>("unchanged");  // the record must be as before the call

  const ClockOrbit worked = workedExample();
  const QByteArray f4051 = hexBytes(kWorked4051);
  const QByteArray f4056 = hexBytes(kWorked4056);
  const QByteArray f4057 = hexBytes(kWorked4057);
  const QByteArray f4050 = encodeClockOrbit(worked, MsgGpsOrbit, 0);
  const QByteArray f4053 = encodeClockOrbit(worked, MsgGloOrbit, 0);
  const QByteArray f4054 = encodeClockOrbit(worked, MsgGloClock, 0);
  const QByteArray f4052 = hexBytes(kBias4052);
  const QByteArray f4055 = hexBytes(kBias4055);
  const QByteArray none;

  // Sets the lowest of the six reserved bits, just above the 10-bit length. The CRC is computed
  // anew, so the reserved bit is the one reason left to refuse the frame; without that the row
  // could not tell -2 from -3.
  QByteArray reserved = f4051;
  reserved[1] = char(reserved.at(1) | 0x04);
  refreshCrc(&reserved);
  // Byte 10 lies inside the payload, and the CRC stays as it was, so it no longer fits.
  QByteArray payloadBit = f4051;
  payloadBit[10] = char(payloadBit.at(10) ^ 0x01);
  // Byte 20 is the last of the 21 bytes (3 + 15 + 3), so here the payload is intact and the CRC
  // itself is wrong.
  QByteArray crcByte = f4051;
  crcByte[20] = char(crcByte.at(20) ^ 0x80);
  QByteArray noPreamble = f4051;
  noPreamble[0] = char(0xD2);

  // Epoch 345605 against the 345600 of the first message.
  ClockOrbit otherEpoch = worked;
  otherEpoch.GpsSecondOfWeek += 5;
  // The next two records keep the epoch and differ in the satellites alone, by count and by
  // number, so that the epoch check cannot answer for them.
  ClockOrbit twoSats = worked;
  twoSats.GpsSatCount = 2;
  twoSats.Sat[1].SatNumber = 6;
  ClockOrbit otherSat = worked;
  otherSat.Sat[0].SatNumber = 9;

  QList<int> glo25;
  for (int i = 1; i <= 25; ++i) {
    glo25 << i;
  }

  QTest::newRow("0 bytes: -30") << none << QByteArray() << true << true << DecodeShortMessage
                                << true;
  // Six bytes are just the frame header and the CRC, with no room for a payload; from the seventh
  // byte on, the length field decides.
  QTest::newRow("6 bytes: -30") << none << f4051.left(6) << true << true << DecodeShortMessage
                                << true;
  // The length field can be read and says 15, so 21 bytes would be needed and 7 are there.
  QTest::newRow("first 7 bytes of a longer frame: -32")
      << none << f4051.left(7) << true << true << DecodeFrameExceedsBuffer << true;
  QTest::newRow("frame one byte short: -32")
      << none << f4051.left(20) << true << true << DecodeFrameExceedsBuffer << true;
  QTest::newRow("first byte not D3: -2")
      << none << noPreamble << true << true << DecodeBadFrame << true;
  QTest::newRow("reserved frame bit set: -2")
      << none << reserved << true << true << DecodeBadFrame << true;
  QTest::newRow("changed payload bit: -3")
      << none << payloadBit << true << true << DecodeCrcMismatch << true;
  QTest::newRow("changed CRC bit: -3")
      << none << crcByte << true << true << DecodeCrcMismatch << true;
  // The numbers on either side of the known range, 4049 and 4058, in frames with a correct CRC, so
  // that the number alone is refused.
  QTest::newRow("message 4049: -1")
      << none << clockMessage(4049, 1, {1}) << true << true << DecodeUnknownMessage << true;
  QTest::newRow("message 4058: -1")
      << none << clockMessage(4058, 1, {1}) << true << true << DecodeUnknownMessage << true;
  // Message 4056 has a result code of its own for the missing record; the GLONASS counterpart 4057
  // shares the code of the separate orbit and clock messages.
  QTest::newRow("4056 without clock and orbit record: -5")
      << none << f4056 << false << true << DecodeNoCombinedRecord << true;
  QTest::newRow("4050 without clock and orbit record: -10")
      << none << f4050 << false << true << DecodeNoClockOrbitRecord << true;
  QTest::newRow("4051 without clock and orbit record: -10")
      << none << f4051 << false << true << DecodeNoClockOrbitRecord << true;
  QTest::newRow("4053 without clock and orbit record: -10")
      << none << f4053 << false << true << DecodeNoClockOrbitRecord << true;
  QTest::newRow("4054 without clock and orbit record: -10")
      << none << f4054 << false << true << DecodeNoClockOrbitRecord << true;
  QTest::newRow("4057 without clock and orbit record: -10")
      << none << f4057 << false << true << DecodeNoClockOrbitRecord << true;
  // The reverse case: bias messages need the bias record, and a clock and orbit record does not
  // help.
  QTest::newRow("4052 without code bias record: -11")
      << none << f4052 << true << false << DecodeNoCodeBiasRecord << true;
  QTest::newRow("4055 without code bias record: -11")
      << none << f4055 << true << false << DecodeNoCodeBiasRecord << true;
  // The prefill puts satellite 5 at epoch 345600 into the record, which the second message then
  // contradicts. An empty record would accept any epoch.
  QTest::newRow("4051 of another epoch: -20")
      << f4050 << encodeClockOrbit(otherEpoch, MsgGpsClock, 0) << true << true
      << DecodeEpochMismatch << true;
  QTest::newRow("4051 with another satellite count: -21")
      << f4050 << encodeClockOrbit(twoSats, MsgGpsClock, 0) << true << true << DecodeContentMismatch
      << true;
  QTest::newRow("4051 with another satellite number: -21")
      << f4050 << encodeClockOrbit(otherSat, MsgGpsClock, 0) << true << true
      << DecodeContentMismatch << false;
  // The 5-bit count field can express 25 satellites, so the decoder has to check it against the
  // record's room for GLONASS.
  QTest::newRow("4054 with 25 satellites: -21") << none << clockMessage(MsgGloClock, 1, glo25)
                                                << true << true << DecodeContentMismatch << true;
  // This row and the next pin the limit from both sides: 11 biases are refused, 10 are accepted.
  QTest::newRow("4052 with 11 biases for a satellite: -21")
      << none << biasMessage(5, 11) << true << true << DecodeContentMismatch << false;
  QTest::newRow("4052 with 10 biases: 0")
      << none << biasMessage(5, 10) << true << true << DecodeEpochComplete << false;
  // Two satellites are declared and one is packed. The second would take bits 118 to 191, while
  // the payload ends after 120.
  QTest::newRow("content beyond the declared length: -30")
      << none << clockMessage(MsgGpsClock, 1, {1}, 2) << true << true << DecodeShortMessage
      << false;
  // One payload byte gives 8 of the 12 bits of the message number.
  QTest::newRow("message number cut by the length: -30")
      << none << makeFrame(QByteArray(1, char(0xFD))) << true << true << DecodeShortMessage << true;
  // Five payload bytes give 40 bits, 4 short of the 44-bit header, so the satellite count cannot
  // be read in full.
  QTest::newRow("header cut by the length: -30")
      << none << makeFrame(f4051.mid(3, 5)) << true << true << DecodeShortMessage << true;
  QTest::newRow("4051 decoded: 0") << none << f4051 << true << true << DecodeEpochComplete << false;
  QTest::newRow("4056 decoded, more follow: 1")
      << none << f4056 << true << true << DecodeMoreFollows << false;
  QTest::newRow("4057 after 4056: 0")
      << f4056 << f4057 << true << true << DecodeEpochComplete << false;
  QTest::newRow("4052 decoded, more follow: 1")
      << none << f4052 << true << true << DecodeMoreFollows << false;
}

void tst_RtcmDecode::resultCodes() {
  QFETCH(QByteArray, prefill);
  QFETCH(QByteArray, frame);
  QFETCH(bool, withClockOrbit);
  QFETCH(bool, withBias);
  QFETCH(int, result);
  QFETCH(bool, unchanged);
  // Heap records: a write past them is caught by the address sanitizer build.
  QScopedPointer<ClockOrbit> co(new ClockOrbit(emptyClockOrbit()));
  QScopedPointer<CodeBias> b(new CodeBias(emptyBias()));
  // Brings the record into the state the row needs; a failure here is one of the set-up and not of
  // the case under test.
  if (!prefill.isEmpty()) {
    QVERIFY(decode(co.data(), b.data(), prefill) >= 0);
  }
  // Copied after the prefill, so the comparison below covers the second call alone.
  const ClockOrbit coBefore = *co;
  const CodeBias bBefore = *b;
  int used = kUnset;
  QCOMPARE(
      decode(withClockOrbit ? co.data() : nullptr, withBias ? b.data() : nullptr, frame, &used),
      result);
  if (result >= 0) {
    QCOMPARE(used, frame.size());
  } else {
    // On an error bytesUsed is left alone, so a caller has no length to step over the frame with.
    QCOMPARE(used, kUnset);
  }
  if (unchanged) {
    QVERIFY(sameBytes(*co, coBefore));
    QVERIFY(std::memcmp(b.data(), &bBefore, sizeof bBefore) == 0);
  }
}

void tst_RtcmDecode::zeroFieldIgnored() {
  const QByteArray clean = hexBytes(kWorked4051);
  // Payload byte 4 holds bits 32 to 39. The mask 0x7E spares its two ends: bit 32 is the flag for
  // further messages and bit 39 the top bit of the satellite count.
  QByteArray set = clean;
  // The six bits after the indicator are bits 33 .. 38 of the payload (bytes 7 and 8).
  set[3 + 4] = char(set.at(3 + 4) | 0x7E);
  refreshCrc(&set);
  // Makes sure that the mask changed something; otherwise the comparison below would hold for two
  // equal frames.
  QVERIFY(set != clean);
  ClockOrbit a = emptyClockOrbit();
  ClockOrbit b = emptyClockOrbit();
  QCOMPARE(decode(&a, nullptr, clean), DecodeEpochComplete);
  QCOMPARE(decode(&b, nullptr, set), DecodeEpochComplete);
  QVERIFY(sameBytes(a, b));
}

void tst_RtcmDecode::flippedBit() {
  for (const char* hex : {kWorked4056, kWorked4057, kWorked4051}) {
    const QByteArray frame = hexBytes(hex);
    // Covers the whole frame, header and CRC included. A flip in the preamble or the reserved bits
    // gives a bad frame. In the length it depends on the direction: 38 turned into 39 needs 45 of
    // 44 bytes and exceeds the buffer, while 36 takes the CRC from the wrong place and gives a
    // mismatch, as do flips in the payload and in the CRC.
    for (int bit = 0; bit < frame.size() * 8; ++bit) {
      QByteArray damaged = frame;
      damaged[bit / 8] = char(damaged.at(bit / 8) ^ (0x80 >> (bit % 8)));
      ClockOrbit co = emptyClockOrbit();
      int used = kUnset;
      const int rc = decode(&co, nullptr, damaged, &used);
      // The first 14 characters reach into the message number, which is where the three frames
      // begin to differ.
      const QString where = QStringLiteral("frame %1 bit %2 gave %3")
                                .arg(QLatin1String(hex).left(14))
                                .arg(bit)
                                .arg(rc);
      QVERIFY2(rc == DecodeBadFrame || rc == DecodeCrcMismatch || rc == DecodeFrameExceedsBuffer,
               qPrintable(where));
      QVERIFY2(used == kUnset, qPrintable(where));
      QVERIFY2(sameBytes(co, emptyClockOrbit()), qPrintable(where));
    }
  }
}

void tst_RtcmDecode::truncatedAtEveryLength() {
  for (const char* hex : {kWorked4056, kWorked4057, kBias4052}) {
    const QByteArray frame = hexBytes(hex);
    for (int n = 0; n < frame.size(); ++n) {
      ClockOrbit co = emptyClockOrbit();
      CodeBias b = emptyBias();
      int used = kUnset;
      const int rc = decode(&co, &b, frame.left(n), &used);
      const QString where = QStringLiteral("%1 bytes gave %2").arg(n).arg(rc);
      // Up to 6 bytes the input is too short to be a frame; from 7 on the declared length is
      // compared with the buffer and found too long.
      QVERIFY2(rc == (n <= 6 ? DecodeShortMessage : DecodeFrameExceedsBuffer), qPrintable(where));
      QVERIFY2(used == kUnset, qPrintable(where));
      QVERIFY2(sameBytes(co, emptyClockOrbit()), qPrintable(where));
    }
    // Bytes after the frame do not matter.
    ClockOrbit co = emptyClockOrbit();
    CodeBias b = emptyBias();
    int used = kUnset;
    // Either success code will do, since whether more messages follow depends on the frame.
    QVERIFY(decode(&co, &b, frame + QByteArray(5, char(0xFF)), &used) >= 0);
    QCOMPARE(used, frame.size());
  }
}

void tst_RtcmDecode::epochHistory() {
  // Messages without satellites may change the epoch; each GPS one enters the history.
  ClockOrbit co = emptyClockOrbit();
  // Five messages more than the count goes up to. Changing the epoch is accepted because the
  // record holds no satellites; with satellites in it, resultCodes() expects an epoch mismatch.
  for (int epoch = 1; epoch <= 105; ++epoch) {
    QCOMPARE(decode(&co, nullptr, clockMessage(MsgGpsClock, epoch, {})), DecodeEpochComplete);
  }
  // Epochs 1 to 100 fill the entries 0 to 99 and the count stops at 100. Epochs 101 to 105 then go
  // to entry 100 in turn, so the array is one longer than the count tells.
  QCOMPARE(co.EpochHistoryCount, 100);
  QCOMPARE(co.EpochHistory[0], 1);
  QCOMPARE(co.EpochHistory[98], 99);
  QCOMPARE(co.EpochHistory[99], 100);
  QCOMPARE(co.EpochHistory[100], 105);  // the last entry is overwritten from then on
  QCOMPARE(co.GpsSecondOfWeek, 105);
  // The GLONASS message must set its own epoch and leave the GPS history as it is.
  const ClockOrbit before = co;
  QCOMPARE(decode(&co, nullptr, clockMessage(MsgGloClock, 7, {})), DecodeEpochComplete);
  QCOMPARE(co.EpochHistoryCount, 100);
  QCOMPARE(co.EpochHistory[100], 105);
  QCOMPARE(co.GloSecondOfDay, 7);
  QVERIFY(std::memcmp(co.EpochHistory, before.EpochHistory, sizeof co.EpochHistory) == 0);
}

void tst_RtcmDecode::splitMessagesIntoOneRecord_data() {
  QTest::addColumn<QList<int>>("selectors");  // one MakeClockOrbit call each
  // One code per frame, so this list can be longer than the selectors: the 5-bit count holds at
  // most 31, and 32 GPS satellites therefore take two frames.
  QTest::addColumn<QList<int>>("results");
  QTest::addColumn<int>("orbit");
  QTest::addColumn<int>("clock");
  QTest::newRow("combined 31 + 1 GPS, then GLONASS")
      << QList<int>{0} << QList<int>{1, 1, 0} << 1 << 1;
  // Four encoder calls make six frames: two each for GPS orbits and clocks, one each for GLONASS.
  // All but the last announce another message.
  QTest::newRow("orbits 31 + 1, then clocks 31 + 1")
      << QList<int>{MsgGpsOrbit, MsgGpsClock, MsgGloOrbit, MsgGloClock}
      << QList<int>{1, 1, 1, 1, 1, 0} << 1 << 1;
  QTest::newRow("clocks only 31 + 1") << QList<int>{MsgGpsClock} << QList<int>{1, 0} << 0 << 1;
}

void tst_RtcmDecode::splitMessagesIntoOneRecord() {
  QFETCH(QList<int>, selectors);
  QFETCH(QList<int>, results);
  QFETCH(int, orbit);
  QFETCH(int, clock);
  ClockOrbit src = gpsRecord(MaxGpsSats, 1);
  // Selector 0 makes the combined messages of both systems. With GPS clocks alone the GLONASS
  // count must be 0, because the decoded count is compared with it below.
  const bool withGlo = selectors.contains(0) || selectors.contains(MsgGloOrbit);
  src.GloSatCount = withGlo ? MaxGloSats : 0;
  src.GloSecondOfDay = 4000;
  for (int i = 0; i < MaxGloSats; ++i) {
    src.Sat[FirstGloSat + i].SatNumber = i + 1;
    src.Sat[FirstGloSat + i].AlongTrack = -0.002 * i;
    src.Sat[FirstGloSat + i].ClockOffset = 0.003 * i;
  }
  QByteArray out;
  for (int i = 0; i < selectors.size(); ++i) {
    // The flag for further messages is set for each call but the last; between the frames of a
    // single call the encoder sets it itself.
    out += encodeClockOrbit(src, selectors[i], i + 1 < selectors.size() ? 1 : 0);
  }
  QScopedPointer<ClockOrbit> co(new ClockOrbit(emptyClockOrbit()));
  QList<int> got;
  int pos = 0;
  // Walks the buffer frame by frame by the reported length. An error leaves `used` at 0 and would
  // repeat the same frame for ever, hence the break.
  while (pos < out.size()) {
    int used = 0;
    const int rc = GetClockOrbitBias(co.data(), nullptr, out.constData() + pos,
                                     unsigned(out.size() - pos), &used);
    got << rc;
    if (rc < 0) {
      break;
    }
    pos += used;
  }
  // Comparing the whole list checks the number of frames together with their codes.
  QCOMPARE(got, results);
  QCOMPARE(co->GpsSatCount, MaxGpsSats);
  QCOMPARE(co->GloSatCount, src.GloSatCount);
  QCOMPARE(co->OrbitPresent, orbit);
  QCOMPARE(co->ClockPresent, clock);
  for (int i = 0; i < MaxGpsSats; ++i) {
    QCOMPARE(co->Sat[i].SatNumber, i + 1);
    QCOMPARE(co->Sat[i].Iod, i);
    QVERIFY(qAbs(co->Sat[i].ClockOffset - 0.5) < kTolExact);
    if (orbit) {
      // Wider than kTolExact: the field counts whole millimetres and the encoder drops the rest,
      // so a value may come back up to one step smaller.
      QVERIFY(qAbs(co->Sat[i].Radial - src.Sat[i].Radial) < 0.001);
    }
  }
  for (int i = 0; i < co->GloSatCount; ++i) {
    QCOMPARE(co->Sat[FirstGloSat + i].SatNumber, i + 1);
    QVERIFY(qAbs(co->Sat[FirstGloSat + i].ClockOffset - src.Sat[FirstGloSat + i].ClockOffset) <
            0.001);
  }
}

void tst_RtcmDecode::mergeRules_data() {
  QTest::addColumn<QByteArray>("first");
  QTest::addColumn<QByteArray>("second");
  QTest::addColumn<int>("result");
  QTest::addColumn<int>("gpsCount");  // after the second message, when it was accepted

  // 31 satellites fit into one frame. 32 make two, a full group of 31 and a second group with
  // satellite 32 alone, and the rows below rely on that division.
  const QByteArray full31 = encodeClockOrbit(gpsRecord(31, 1), MsgGpsOrbit, 0);
  const QByteArray all32 = encodeClockOrbit(gpsRecord(32, 1), MsgGpsOrbit, 0);
  // Satellite 7 is new, but the held group has 1 satellite and not 31, so the message counts as a
  // contradiction and not as a continuation.
  QTest::newRow("new satellite after an incomplete group: -21")
      << encodeClockOrbit(gpsRecord(1, 5), MsgGpsOrbit, 0)
      << encodeClockOrbit(gpsRecord(1, 7), MsgGpsClock, 0) << DecodeContentMismatch << 0;
  // A full group of 31 may be followed by another one, so satellite 40 goes to the next free place
  // and the count becomes 32.
  QTest::newRow("new satellites after a full group: appended")
      << full31 << encodeClockOrbit(gpsRecord(1, 40), MsgGpsClock, 0) << DecodeEpochComplete << 32;
  // Satellite 3 is held already, so it is no new group, and alone it does not repeat the group of
  // 31 either.
  QTest::newRow("satellite of the full group again: -21")
      << full31 << encodeClockOrbit(gpsRecord(1, 3), MsgGpsClock, 0) << DecodeContentMismatch << 0;
  // One new satellite does not excuse a repeated one: 40 could be appended, 3 could not, and the
  // message is refused.
  QTest::newRow("appended group repeats a held satellite: -21")
      << full31 << clockMessage(MsgGpsClock, 200000, {40, 3}) << DecodeContentMismatch << 0;
  QTest::newRow("appended group with a satellite twice: -21")
      << full31 << clockMessage(MsgGpsClock, 200000, {0 + 40, 40}) << DecodeContentMismatch << 0;
  // A repeated group is recognised at its own place: satellite 32 alone matches the second group,
  // and in the next row 1 to 31 match the first. The count stays 32 in both.
  QTest::newRow("second group of 32 repeated: merged")
      << all32 << encodeClockOrbit(gpsRecord(1, 32), MsgGpsClock, 0) << DecodeEpochComplete << 32;
  QTest::newRow("first group of 32 repeated: merged")
      << all32 << encodeClockOrbit(gpsRecord(31, 1), MsgGpsClock, 0) << DecodeEpochComplete << 32;
  // 30 satellites of a group of 31: all of them are held, yet a group has to be repeated as a
  // whole.
  QTest::newRow("part of the first group: -21")
      << all32 << encodeClockOrbit(gpsRecord(30, 1), MsgGpsClock, 0) << DecodeContentMismatch << 0;
  // Satellite 40 is new and the groups before it are in order, but the record holds 32 GPS
  // satellites at most.
  QTest::newRow("no room after 32 satellites: -21")
      << all32 << encodeClockOrbit(gpsRecord(1, 40), MsgGpsClock, 0) << DecodeContentMismatch << 0;
  // The epoch is the record's own, so the refusal is about the empty satellite list;
  // epochHistory() shows such messages accepted by a record without satellites.
  QTest::newRow("message without satellites into a filled record: -21")
      << full31 << clockMessage(MsgGpsClock, 200000, {}) << DecodeContentMismatch << 0;
}

void tst_RtcmDecode::mergeRules() {
  QFETCH(QByteArray, first);
  QFETCH(QByteArray, second);
  QFETCH(int, result);
  QFETCH(int, gpsCount);
  QScopedPointer<ClockOrbit> co(new ClockOrbit(emptyClockOrbit()));
  int pos = 0;
  // Starts at 1, the code for more messages, so that the loop runs at least once; it ends with the
  // frame that completes the epoch.
  int rc = 1;
  while (rc == 1) {  // all frames of the first output
    int used = 0;
    rc = GetClockOrbitBias(co.data(), nullptr, first.constData() + pos,
                           unsigned(first.size() - pos), &used);
    QVERIFY(rc >= 0);
    pos += used;
  }
  QCOMPARE(decode(co.data(), nullptr, second), result);
  // For refused messages the gpsCount column is a mere 0 and is not looked at.
  if (result >= 0) {
    QCOMPARE(co->GpsSatCount, gpsCount);
    QCOMPARE(co->ClockPresent, 1);
    for (int i = 0; i < gpsCount; ++i) {
      // Looks for gaps: an appended satellite must fill the place right after the group before it.
      QVERIFY(co->Sat[i].SatNumber != 0);
    }
  }
}

void tst_RtcmDecode::repeatedMessageOverwrites() {
  ClockOrbit co = emptyClockOrbit();
  QCOMPARE(decode(&co, nullptr, encodeClockOrbit(gpsRecord(2, 1, 0.5), MsgGpsClock, 0)),
           DecodeEpochComplete);
  // Same epoch and same satellites, so the message is taken as a repetition: -0.75 replaces 0.5
  // and the count stays 2 instead of growing to 4.
  QCOMPARE(decode(&co, nullptr, encodeClockOrbit(gpsRecord(2, 1, -0.75), MsgGpsClock, 0)),
           DecodeEpochComplete);
  QCOMPARE(co.GpsSatCount, 2);
  QVERIFY(qAbs(co.Sat[1].ClockOffset - -0.75) < kTolExact);
}

QTEST_GUILESS_MAIN(tst_RtcmDecode)
#include "tst_rtcm_decode.moc"
