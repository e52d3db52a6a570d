// Combined orbit and clock messages 1060, 1066, 1243, 1261: exact frames, round trips at
// the field resolutions, random records, field limits, the split of large records and every
// decoder result.
#include <QtTest>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "rtcm_ssr.h"
#include "rtcm_test_util.h"

using namespace rtcmtest;

namespace {

// Room for the largest output here: 64 BeiDou satellites split into 37 and 27 give payloads of
// 1003 and 735 bytes, and with 6 bytes of framing each that is 1750 bytes. A result of 0 with this
// size is therefore never caused by lack of space.
constexpr int kBufferBytes = 16384;
// The frame's length field has 10 bits, so no payload can be longer than this.
constexpr int kMaxPayloadBytes = 1023;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One real field of a satellite: member, width [bits], resolution [record unit] and the
// check result when it does not fit. Message order; kept apart from the codec's own table.
struct FieldSpec {
  // A pointer to member lets one loop fill, limit and compare the nine real fields without naming
  // them.
  double SsrSatCorr::*member;
  const char* name;
  int bits;
  double resolution;
  int badCode;
};
// Each field is a signed whole number of steps, from -2^(bits-1) to 2^(bits-1) - 1. Radial with 22
// bits and 0.0001 thus runs from -209.7152 to 209.7151. The codec must agree with the widths and
// steps written here; a change on one side alone makes the limit and round-trip tests fail.
const FieldSpec kFields[] = {
    {&SsrSatCorr::Radial, "radial", 22, 0.0001, SsrBadRadial},
    {&SsrSatCorr::AlongTrack, "along", 20, 0.0004, SsrBadAlongTrack},
    {&SsrSatCorr::CrossTrack, "cross", 20, 0.0004, SsrBadCrossTrack},
    {&SsrSatCorr::DotRadial, "dot radial", 21, 0.000001, SsrBadDotRadial},
    {&SsrSatCorr::DotAlongTrack, "dot along", 19, 0.000004, SsrBadDotAlongTrack},
    {&SsrSatCorr::DotCrossTrack, "dot cross", 19, 0.000004, SsrBadDotCrossTrack},
    {&SsrSatCorr::C0, "C0", 22, 0.0001, SsrBadC0},
    {&SsrSatCorr::C1, "C1", 21, 0.000001, SsrBadC1},
    {&SsrSatCorr::C2, "C2", 27, 0.00000002, SsrBadC2},
};
constexpr int kFieldCount = int(sizeof kFields / sizeof kFields[0]);

// The per-system arrays are indexed directly by the system value, so SsrGps to SsrBeidou must stay
// 0 to 3 in this order.
const char* const kSystemNames[] = {"GPS", "GLONASS", "Galileo", "BeiDou"};
const int kMessages[] = {MsgSsrGpsCombined, MsgSsrGloCombined, MsgSsrGalCombined,
                         MsgSsrBdsCombined};
// Highest ID the field can hold: 6 bits give 63, the 5 bits of GLONASS give 31.
const int kMaxSatId[] = {63, 31, 63, 63};
// Galileo sends a 10-bit IOD, the others 8 bits.
const int kMaxIod[] = {255, 255, 1023, 255};
// First invalid epoch, not the last valid one: a week in seconds, or a day for GLONASS. The fields
// themselves could hold more (17 bits reach 131071), so the range needs its own check.
const int kEpochLimit[] = {604800, 86400, 604800, 604800};
// Bits of the header and of one satellite, per system (BeiDou: the 10-bit toe modulo
// before the IOD), and the satellites that fit one 1023-byte payload.
const int kHeaderBits[] = {68, 65, 68, 68};
// ID bits + IOD bits + the 191 bits of kFields, and 10 more for the BeiDou toe modulo: GPS 6 + 8 +
// 191 = 205, BeiDou 6 + 10 + 8 + 191 = 215.
const int kSatBits[] = {205, 204, 207, 215};
// Whole satellites in the 8184 payload bits after the header: GPS (8184 - 68) / 205 = 39.6, so 39;
// BeiDou 8116 / 215 = 37.7, so 37.
const int kPerPayload[] = {39, 39, 39, 37};

// Zeroing the whole struct leaves every header field and correction at a value that fits, so a
// test sets only what it is about. A satellite still needs an ID, since 0 is refused. Records
// meant as decoder targets get an impossible system such as -1, which shows up if the decoder does
// not fill it in.
SsrOrbitClock emptyRecord(int system) {
  SsrOrbitClock rec;
  std::memset(&rec, 0, sizeof rec);
  rec.System = system;
  return rec;
}

// Returns just the bytes written, so an encoder result of 0 becomes an empty array; the tests use
// isEmpty() to mean that nothing was sent. `size` is both the allocation and the limit given to
// the encoder.
QByteArray encode(const SsrOrbitClock& rec, int moreFollows = 0, int size = kBufferBytes,
                  int* leftOut = nullptr) {
  QByteArray out(size, '\0');
  const int n = MakeSsrOrbitClock(&rec, moreFollows, out.data(), size, leftOut);
  out.truncate(n);
  return out;
}

// Decodes every frame of an encoder output; the results in *results.
QList<SsrOrbitClock> decodeAll(const QByteArray& out, QList<int>* results) {
  // One result is appended per attempt but a record only per success, so a failure leaves
  // `results` one longer than the returned list. The position moves on by `used` alone, so a
  // successful decode has to report the length of its frame for the loop to end.
  QList<SsrOrbitClock> recs;
  int pos = 0;
  while (pos < out.size()) {
    // A fresh record for each frame, so that nothing decoded from the previous one can hide a
    // field left unset.
    SsrOrbitClock rec = emptyRecord(-1);
    int used = 0;
    const int r = GetSsrOrbitClock(&rec, out.constData() + pos, int(out.size()) - pos, &used);
    results->append(r);
    if (r < 0) {
      // A failed decode does not set `used`, so there is no known start for a next frame.
      break;
    }
    recs.append(rec);
    pos += used;
  }
  return recs;
}

// Every header field but the satellite count.
void compareHeader(const SsrOrbitClock& got, const SsrOrbitClock& want) {
  // The count is left out because each message of a split record carries its own. A failing
  // QCOMPARE returns only from this helper, so a caller that must stop has to ask
  // QTest::currentTestFailed().
  QCOMPARE(got.System, want.System);
  QCOMPARE(got.EpochTime, want.EpochTime);
  QCOMPARE(got.UpdateIntervalIndex, want.UpdateIntervalIndex);
  QCOMPARE(got.SatRefDatum, want.SatRefDatum);
  QCOMPARE(got.IodSsr, want.IodSsr);
  QCOMPARE(got.ProviderId, want.ProviderId);
  QCOMPARE(got.SolutionId, want.SolutionId);
}

// Compares by position with the satellite that was encoded. The toe modulo is sent for BeiDou
// only, so for the other systems the decoded value must be 0 whatever the source record held.
void compareSat(const SsrSatCorr& got, const SsrSatCorr& want, int system) {
  QCOMPARE(got.SatId, want.SatId);
  QCOMPARE(got.Iod, want.Iod);
  QCOMPARE(got.ToeModulo, system == SsrBeidou ? want.ToeModulo : 0);
  for (const FieldSpec& f : kFields) {
    // Rounding to the nearest step may move a value by half a step: 0.00005 for radial. The small
    // excess in the factor absorbs floating-point error when a value lies almost midway between
    // two steps.
    const double diff = std::fabs(got.*f.member - want.*f.member);
    // Written as a negated <= so that a NaN difference, for which every comparison is false, also
    // fails.
    if (!(diff <= f.resolution * 0.5000001)) {
      QFAIL(qPrintable(QStringLiteral("%1: %2 decoded as %3")
                           .arg(QLatin1String(f.name))
                           .arg(want.*f.member, 0, 'g', 17)
                           .arg(got.*f.member, 0, 'g', 17)));
    }
  }
}

// A record of `count` satellites numbered 1.. with values from `rng` over the whole range.
SsrOrbitClock randomRecord(int system, int count, std::mt19937& rng) {
  // The order of the draws is part of the test data: with a fixed seed, one more or one fewer
  // rng() call changes every value after it.
  SsrOrbitClock rec = emptyRecord(system);
  rec.EpochTime = int(rng() % unsigned(kEpochLimit[system]));
  rec.UpdateIntervalIndex = int(rng() % 16);
  rec.SatRefDatum = int(rng() % 2);
  rec.IodSsr = int(rng() % 16);
  rec.ProviderId = int(rng() % 65536);
  rec.SolutionId = int(rng() % 16);
  rec.SatCount = count;
  for (int i = 0; i < count; ++i) {
    SsrSatCorr& s = rec.Sat[i];
    // IDs start again at 1 after the highest, so a GLONASS record with more than 31 satellites
    // holds repeated IDs. Satellites must therefore be matched by position, not by ID.
    s.SatId = 1 + i % kMaxSatId[system];
    s.Iod = int(rng() % unsigned(kMaxIod[system] + 1));
    // Filled in for every system on purpose: compareSat() then proves that the other systems do
    // not pass it on.
    s.ToeModulo = int(rng() % 1024u);  // sent by BeiDou only
    for (const FieldSpec& f : kFields) {
      // Symmetric range up to the highest step, for radial 2097151 x 0.0001 = 209.7151. The lowest
      // step, one further down, is not drawn; fieldLimits() covers it. Every satellite drawn here
      // fits, so callers can expect none to be left out.
      const double limit = (std::ldexp(1.0, f.bits - 1) - 1) * f.resolution;
      s.*f.member = std::uniform_real_distribution<double>(-limit, limit)(rng);
    }
  }
  return rec;
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH. Column names and
// types must match between the two.
class tst_RtcmSsr : public QObject {
  Q_OBJECT

 private slots:
  void handComputedFrames_data();
  void handComputedFrames();
  void roundTripAtResolution_data();
  void roundTripAtResolution();
  void randomRecords();
  void fieldLimits_data();
  void fieldLimits();
  void idAndIodLimits_data();
  void idAndIodLimits();
  void toeModuloLimits_data();
  void toeModuloLimits();
  void headerLimits_data();
  void headerLimits();
  void satellitesThatDoNotFitAreLeftOut();
  void split_data();
  void split();
  void bufferTooSmall();
  void decodeResults_data();
  void decodeResults();
  void updateIntervals_data();
  void updateIntervals();
  void updateIntervalTable();
};

// These frames do not come from the encoder, so they also catch a mistake that encoder and decoder
// share, which a round trip would pass. Each has 3 bytes before the payload and a 3-byte CRC after
// it: 35 payload bytes make a 41-byte frame.
void tst_RtcmSsr::handComputedFrames_data() {
  QTest::addColumn<int>("system");
  QTest::addColumn<QByteArray>("frame");

  // GPS, epoch 1 s, interval index 2, IOD SSR 3, provider 0xAB, solution 1, one satellite:
  // G05, IODE 77, radial +1 step, along -1 step, C0 +2 steps, C2 -1 step.
  //   0100 0010 0100                      number 1060
  //   0000 0000 0000 0000 0001            epoch 1
  //   0010 0 0 0011                       interval 2, MMI 0, datum 0, IOD SSR 3
  //   0000 0000 1010 1011 0001 000001     provider 0x00AB, solution 1, 1 satellite
  //   000101 0100 1101                    ID 5, IODE 77
  //   00 0000 0000 0000 0000 0001         radial +1 (22)
  //   1111 1111 1111 1111 1111            along -1 (20)
  //   20 x 0, 21 x 0, 19 x 0, 19 x 0      cross, the three rates
  //   00 0000 0000 0000 0000 0010         C0 +2 (22)
  //   21 x 0                              C1
  //   111 1111 1111 1111 1111 1111 1111   C2 -1 (27)
  // 273 bits, 7 zero bits of padding: 35 payload bytes.
  QTest::newRow("GPS G05, steps +1 -1 +2 -1")
      << int(SsrGps)
      << hexBytes(
             "D3 00 23 42 40 00 01 20 C0 2A C4 11 53 40 00 01 FF FF F0 00 00 00 00 00 00 "
             "00 00 00 00 00 01 00 00 03 FF FF FF 80 A5 3B 2E");
  // GLONASS, epoch 86399 s (17 bits 1 0101 0001 0111 1111), every header field at its top,
  // MMI 1, one satellite: slot 24 (5 bits 11000), IOD 95, radial at its lowest (-2^21),
  // along at its highest (2^19 - 1), C1 -1 step.
  //   0100 0010 1010  1 0101 0001 0111 1111  1111 1 1 1111  1111 1111 1111 1111  1111 000001
  //   11000 0101 1111  10 0000 0000 0000 0000 0000  0111 1111 1111 1111 1111
  //   20 + 21 + 19 + 19 + 22 x 0  1 1111 1111 1111 1111 1111  27 x 0
  // 269 bits, 3 zero bits of padding: 34 payload bytes.
  QTest::newRow("GLONASS R24, header and fields at their limits")
      << int(SsrGlonass)
      << hexBytes(
             "D3 00 22 42 AA 8B FF FF FF FF E0 E1 7E 00 00 07 FF FF 00 00 00 00 00 00 00 "
             "00 00 00 00 00 07 FF FF C0 00 00 00 AE 84 AD");
  // Galileo, epoch 604799 s (1001 0011 1010 0111 1111), the rest of the header 0, one
  // satellite: E36 (100100), IODnav 1023 (10 bits), C2 +1 step.
  //   0100 1101 1011  1001 0011 1010 0111 1111  0000 0 0 0000  16 x 0  0000 000001
  //   100100 11 1111 1111  8 x 0-fields (184 bits)  000 0000 0000 0000 0000 0000 0001
  // 275 bits, 5 zero bits of padding: 35 payload bytes.
  QTest::newRow("Galileo E36, 10-bit IODnav")
      << int(SsrGalileo)
      << hexBytes(
             "D3 00 23 4D B9 3A 7F 00 00 00 00 19 3F F0 00 00 00 00 00 00 00 00 00 00 00 "
             "00 00 00 00 00 00 00 00 00 00 00 00 20 33 90 CF");
}

void tst_RtcmSsr::handComputedFrames() {
  QFETCH(int, system);
  QFETCH(QByteArray, frame);
  // The system picks the record that belongs to the row's frame, and everything that is not GPS or
  // GLONASS takes the Galileo values. A second row for one system, or a BeiDou row, needs a branch
  // of its own.
  SsrOrbitClock rec = emptyRecord(system);
  rec.SatCount = 1;
  SsrSatCorr& s = rec.Sat[0];
  int more = 0;
  if (system == SsrGps) {
    rec.EpochTime = 1;
    rec.UpdateIntervalIndex = 2;
    rec.IodSsr = 3;
    rec.ProviderId = 0xAB;
    rec.SolutionId = 1;
    s.SatId = 5;
    s.Iod = 77;
    s.Radial = 0.0001;
    s.AlongTrack = -0.0004;
    s.C0 = 0.0002;
    s.C2 = -0.00000002;
  } else if (system == SsrGlonass) {
    rec.EpochTime = 86399;
    rec.UpdateIntervalIndex = 15;
    rec.SatRefDatum = 1;
    rec.IodSsr = 15;
    rec.ProviderId = 65535;
    rec.SolutionId = 15;
    more = 1;
    s.SatId = 24;
    s.Iod = 95;
    // -209.7152 / 0.0001 = -2097152 = -2^21, the lowest radial step; 209.7148 / 0.0004 = 524287 =
    // 2^19 - 1, the highest along-track step.
    s.Radial = -209.7152;
    s.AlongTrack = 209.7148;
    s.C1 = -0.000001;
  } else {
    rec.EpochTime = 604799;
    s.SatId = 36;
    s.Iod = 1023;
    s.C2 = 0.00000002;
  }
  // Compared as hex text so that a failure prints readable bytes.
  const QByteArray out = encode(rec, more);
  QCOMPARE(toHex(out), toHex(frame));

  // Decodes the hand-made frame rather than the encoder's output, so the decoder is tested on its
  // own.
  SsrOrbitClock back = emptyRecord(-1);
  int used = 0;
  QCOMPARE(GetSsrOrbitClock(&back, frame.constData(), int(frame.size()), &used),
           more ? SsrDecodeMoreFollows : SsrDecodeComplete);
  QCOMPARE(used, int(frame.size()));
  compareHeader(back, rec);
  // A mismatch inside compareHeader() ends only that helper; without this check the test would run
  // on with a bad record.
  if (QTest::currentTestFailed()) {
    return;
  }
  QCOMPARE(back.SatCount, 1);
  compareSat(back.Sat[0], s, system);
}

void tst_RtcmSsr::roundTripAtResolution_data() {
  QTest::addColumn<int>("system");
  QTest::addColumn<int>("field");
  // One row for each system and field, 4 x 9 = 36, because the bits ahead of a field differ
  // between systems and shift its position in the bytes.
  for (int sys = SsrGps; sys <= SsrBeidou; ++sys) {
    for (int f = 0; f < kFieldCount; ++f) {
      QTest::addRow("%s %s", kSystemNames[sys], kFields[f].name) << sys << f;
    }
  }
}

// Whole steps come back exactly; values between steps come back to the nearest step.
void tst_RtcmSsr::roundTripAtResolution() {
  QFETCH(int, system);
  QFETCH(int, field);
  const FieldSpec& f = kFields[field];
  // Inputs in steps, with the step each must come back as at the same index below; both arrays
  // need the same length. Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The largest,
  // -12345, also fits the narrowest field, whose 19 bits reach -262144.
  const double steps[] = {0, 1, -1, 7, -12345, 0.49, -0.49, 0.51, 2.5, -2.5, 1000.4};
  const double expected[] = {0, 1, -1, 7, -12345, 0, 0, 1, 3, -3, 1000};
  SsrOrbitClock rec = emptyRecord(system);
  rec.SatCount = int(sizeof steps / sizeof steps[0]);
  for (int i = 0; i < rec.SatCount; ++i) {
    rec.Sat[i].SatId = i + 1;
    // Only the field under test is set, a different value for each satellite. The eleven
    // satellites fit one message, so a single "complete" result is expected below.
    rec.Sat[i].*f.member = steps[i] * f.resolution;
  }
  int leftOut = -1;
  const QByteArray out = encode(rec, 0, kBufferBytes, &leftOut);
  QCOMPARE(leftOut, 0);
  QList<int> results;
  const QList<SsrOrbitClock> recs = decodeAll(out, &results);
  QCOMPARE(results, QList<int>{SsrDecodeComplete});
  QCOMPARE(recs.at(0).System, system);
  QCOMPARE(recs.at(0).SatCount, rec.SatCount);
  for (int i = 0; i < rec.SatCount; ++i) {
    // Back in steps, so one tolerance serves all fields; it only covers the floating-point error
    // of the multiplication and division.
    const double got = recs.at(0).Sat[i].*f.member / f.resolution;
    QVERIFY2(std::fabs(got - expected[i]) < 1e-6,
             qPrintable(QStringLiteral("%1 steps gave %2").arg(steps[i]).arg(got)));
  }
}

// Random records of every system and size (fixed seed): every frame decodes, the
// satellites come back in order within half a step, only the last frame says complete.
void tst_RtcmSsr::randomRecords() {
  // The seed makes a failing round repeatable with the same standard library.
  // std::uniform_real_distribution is not fixed bit for bit by the standard, so the values may
  // differ with another one.
  std::mt19937 rng(20240611u);
  for (int round = 0; round < 200; ++round) {
    const int system = int(rng() % 4);
    const int count = 1 + int(rng() % SsrMaxSats);
    const int more = int(rng() % 2);
    const SsrOrbitClock rec = randomRecord(system, count, rng);
    int leftOut = -1;
    const QByteArray out = encode(rec, more, kBufferBytes, &leftOut);
    QCOMPARE(leftOut, 0);
    QList<int> results;
    const QList<SsrOrbitClock> recs = decodeAll(out, &results);
    // Unequal sizes mean that decodeAll() stopped at an error.
    QCOMPARE(recs.size(), results.size());
    // Runs on across the messages, so a satellite that is lost, repeated or moved at a split is
    // compared with the wrong source.
    int sat = 0;
    for (int m = 0; m < recs.size(); ++m) {
      const bool last = m == recs.size() - 1;
      // A message is final only if it is the last of this output and the caller did not announce
      // more.
      QCOMPARE(results.at(m), (last && !more) ? SsrDecodeComplete : SsrDecodeMoreFollows);
      const SsrOrbitClock& d = recs.at(m);
      compareHeader(d, rec);
      if (QTest::currentTestFailed()) {
        return;
      }
      for (int i = 0; i < d.SatCount; ++i) {
        compareSat(d.Sat[i], rec.Sat[sat++], system);
      }
    }
    QCOMPARE(sat, count);
  }
}

void tst_RtcmSsr::fieldLimits_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<double>("steps");  // value = steps x resolution; NaN and inf as they are
  QTest::addColumn<bool>("fits");
  for (int f = 0; f < kFieldCount; ++f) {
    // The check applies to the rounded step, not to the raw value. For radial, top is 2097152:
    // 2097151.49 rounds to 2097151 and fits, 2097151.51 rounds to 2097152 and does not. At the
    // lower end -2097152.49 still rounds to -2097152, while -2097152.51 goes one step too far.
    const double top = std::ldexp(1.0, kFields[f].bits - 1);  // first step above the field
    const char* n = kFields[f].name;
    QTest::addRow("%s highest step", n) << f << top - 1 << true;
    QTest::addRow("%s rounds down to the highest step", n) << f << top - 0.51 << true;
    QTest::addRow("%s rounds up past the highest step", n) << f << top - 0.49 << false;
    QTest::addRow("%s one step above", n) << f << top << false;
    QTest::addRow("%s lowest step", n) << f << -top << true;
    QTest::addRow("%s rounds up to the lowest step", n) << f << -top - 0.49 << true;
    QTest::addRow("%s rounds down past the lowest step", n) << f << -top - 0.51 << false;
    QTest::addRow("%s NaN", n) << f << kNaN << false;
    QTest::addRow("%s +inf", n) << f << kInf << false;
    QTest::addRow("%s -inf", n) << f << -kInf << false;
  }
}

void tst_RtcmSsr::fieldLimits() {
  QFETCH(int, field);
  QFETCH(double, steps);
  QFETCH(bool, fits);
  const FieldSpec& f = kFields[field];
  SsrSatCorr sat;
  std::memset(&sat, 0, sizeof sat);
  sat.SatId = 1;
  sat.*f.member = std::isfinite(steps) ? steps * f.resolution : steps;
  // Each field has its own code, so this also shows that the right field was blamed.
  QCOMPARE(SsrCheckSat(SsrGps, &sat), fits ? SsrSatOk : f.badCode);

  // The same satellite goes through the encoder, which must agree with SsrCheckSat(): as the only
  // satellite, a bad one is counted as left out and no frame is produced.
  SsrOrbitClock rec = emptyRecord(SsrGps);
  rec.SatCount = 1;
  rec.Sat[0] = sat;
  int leftOut = -1;
  const QByteArray out = encode(rec, 0, kBufferBytes, &leftOut);
  QCOMPARE(leftOut, fits ? 0 : 1);
  QCOMPARE(out.isEmpty(), !fits);
  if (fits) {
    QList<int> results;
    const QList<SsrOrbitClock> recs = decodeAll(out, &results);
    QCOMPARE(results, QList<int>{SsrDecodeComplete});
    // At a limit the value comes back with its sign: nothing wrapped.
    const double got = recs.at(0).Sat[0].*f.member / f.resolution;
    QVERIFY2(std::fabs(got - std::round(steps)) < 1e-6, qPrintable(QString::number(got)));
  }
}

void tst_RtcmSsr::idAndIodLimits_data() {
  QTest::addColumn<int>("system");
  QTest::addColumn<int>("satId");
  QTest::addColumn<int>("iod");
  QTest::addColumn<int>("result");
  // Each row puts at most one value out of range, so the expected code does not depend on the
  // order in which ID and IOD are checked.
  for (int sys = SsrGps; sys <= SsrBeidou; ++sys) {
    const char* n = kSystemNames[sys];
    QTest::addRow("%s lowest ID and IOD", n) << sys << 1 << 0 << SsrSatOk;
    QTest::addRow("%s highest ID and IOD", n) << sys << kMaxSatId[sys] << kMaxIod[sys] << SsrSatOk;
    QTest::addRow("%s ID 0", n) << sys << 0 << 0 << SsrBadSatId;
    QTest::addRow("%s ID above the field", n) << sys << kMaxSatId[sys] + 1 << 0 << SsrBadSatId;
    QTest::addRow("%s negative IOD", n) << sys << 1 << -1 << SsrBadIod;
    QTest::addRow("%s IOD above the field", n) << sys << 1 << kMaxIod[sys] + 1 << SsrBadIod;
  }
  // ID and IOD are valid here, so the system alone decides the result.
  QTest::newRow("unknown system") << 4 << 1 << 0 << SsrBadSatSystem;
  QTest::newRow("negative system") << -1 << 1 << 0 << SsrBadSatSystem;
}

void tst_RtcmSsr::idAndIodLimits() {
  QFETCH(int, system);
  QFETCH(int, satId);
  QFETCH(int, iod);
  QFETCH(int, result);
  SsrSatCorr sat;
  std::memset(&sat, 0, sizeof sat);
  sat.SatId = satId;
  sat.Iod = iod;
  QCOMPARE(SsrCheckSat(system, &sat), result);
  // Values that pass the check must also survive the frame; at the top of a field a bit too few
  // would show here.
  if (result == SsrSatOk) {
    SsrOrbitClock rec = emptyRecord(system);
    rec.SatCount = 1;
    rec.Sat[0] = sat;
    QList<int> results;
    const QList<SsrOrbitClock> recs = decodeAll(encode(rec), &results);
    QCOMPARE(results, QList<int>{SsrDecodeComplete});
    QCOMPARE(recs.at(0).Sat[0].SatId, satId);
    QCOMPARE(recs.at(0).Sat[0].Iod, iod);
  }
}

void tst_RtcmSsr::toeModuloLimits_data() {
  QTest::addColumn<int>("system");
  QTest::addColumn<int>("toeModulo");
  QTest::addColumn<int>("result");
  QTest::newRow("BeiDou 0") << int(SsrBeidou) << 0 << SsrSatOk;
  QTest::newRow("BeiDou 1023, the top of 10 bits") << int(SsrBeidou) << 1023 << SsrSatOk;
  QTest::newRow("BeiDou 1024") << int(SsrBeidou) << 1024 << SsrBadToeModulo;
  QTest::newRow("BeiDou negative") << int(SsrBeidou) << -1 << SsrBadToeModulo;
  // 5000 would not fit 10 bits, but GPS does not send the field, so it must not cost the satellite
  // its place.
  QTest::newRow("GPS has no such field") << int(SsrGps) << 5000 << SsrSatOk;
}

void tst_RtcmSsr::toeModuloLimits() {
  QFETCH(int, system);
  QFETCH(int, toeModulo);
  QFETCH(int, result);
  SsrSatCorr sat;
  std::memset(&sat, 0, sizeof sat);
  sat.SatId = 7;
  sat.ToeModulo = toeModulo;
  QCOMPARE(SsrCheckSat(system, &sat), result);
  SsrOrbitClock rec = emptyRecord(system);
  rec.SatCount = 1;
  rec.Sat[0] = sat;
  const QByteArray out = encode(rec);
  QCOMPARE(out.isEmpty(), result != SsrSatOk);
  if (!out.isEmpty()) {
    QList<int> results;
    const QList<SsrOrbitClock> recs = decodeAll(out, &results);
    QCOMPARE(recs.at(0).Sat[0].ToeModulo, system == SsrBeidou ? toeModulo : 0);
  }
}

void tst_RtcmSsr::headerLimits_data() {
  QTest::addColumn<int>("system");
  QTest::addColumn<int>(
      "member");  // 0 epoch, 1 interval, 2 datum, 3 IOD SSR, 4 provider, 5 solution
  QTest::addColumn<int>("value");
  QTest::addColumn<int>("result");
  // The epoch is tested for each system because its range differs, and GLONASS also has a narrower
  // field (17 bits against 20). The other header fields have the same width everywhere, so the
  // rows after the loop use GPS alone.
  for (int sys = SsrGps; sys <= SsrBeidou; ++sys) {
    const char* n = kSystemNames[sys];
    QTest::addRow("%s last second of the epoch range", n)
        << sys << 0 << kEpochLimit[sys] - 1 << SsrHeaderOk;
    QTest::addRow("%s epoch one past the range", n)
        << sys << 0 << kEpochLimit[sys] << SsrBadEpochTime;
    QTest::addRow("%s negative epoch", n) << sys << 0 << -1 << SsrBadEpochTime;
  }
  QTest::newRow("interval 15") << int(SsrGps) << 1 << 15 << SsrHeaderOk;
  QTest::newRow("interval 16") << int(SsrGps) << 1 << 16 << SsrBadUpdateInterval;
  QTest::newRow("datum 2") << int(SsrGps) << 2 << 2 << SsrBadSatRefDatum;
  QTest::newRow("IOD SSR 16") << int(SsrGps) << 3 << 16 << SsrBadIodSsr;
  QTest::newRow("provider 65535") << int(SsrGps) << 4 << 65535 << SsrHeaderOk;
  QTest::newRow("provider 65536") << int(SsrGps) << 4 << 65536 << SsrBadProviderId;
  QTest::newRow("provider -1") << int(SsrGps) << 4 << -1 << SsrBadProviderId;
  QTest::newRow("solution 16") << int(SsrGps) << 5 << 16 << SsrBadSolutionId;
  QTest::newRow("system 4") << 4 << 0 << 0 << SsrBadSystem;
}

void tst_RtcmSsr::headerLimits() {
  QFETCH(int, system);
  QFETCH(int, member);
  QFETCH(int, value);
  QFETCH(int, result);
  SsrOrbitClock rec = emptyRecord(system);
  rec.SatCount = 1;
  rec.Sat[0].SatId = 1;
  // The order must follow the numbers of the "member" column; the row's value is written through
  // the pointer into `rec`. The array for `back` below needs the same order.
  int* members[] = {&rec.EpochTime, &rec.UpdateIntervalIndex, &rec.SatRefDatum,
                    &rec.IodSsr,    &rec.ProviderId,          &rec.SolutionId};
  *members[member] = value;
  QCOMPARE(SsrCheckHeader(&rec), result);
  const QByteArray out = encode(rec);
  // Unlike a bad satellite, a bad header field stops the whole record.
  QCOMPARE(out.isEmpty(), result != SsrHeaderOk);
  if (result == SsrHeaderOk) {
    SsrOrbitClock back = emptyRecord(-1);
    // The null last argument also covers a caller that does not ask for the used length.
    QCOMPARE(GetSsrOrbitClock(&back, out.constData(), int(out.size()), nullptr), SsrDecodeComplete);
    int* backMembers[] = {&back.EpochTime, &back.UpdateIntervalIndex, &back.SatRefDatum,
                          &back.IodSsr,    &back.ProviderId,          &back.SolutionId};
    QCOMPARE(*backMembers[member], value);
  }
}

void tst_RtcmSsr::satellitesThatDoNotFitAreLeftOut() {
  SsrOrbitClock rec = emptyRecord(SsrBeidou);
  rec.SatCount = 5;
  for (int i = 0; i < 5; ++i) {
    rec.Sat[i].SatId = 10 + i;
    rec.Sat[i].C0 = 1.5 * i;
  }
  // Two different reasons in the middle of the list, a NaN and a value beyond its field. The good
  // satellites must close up without gaps: 10, 12 and 14 remain of 10 to 14, and the last keeps
  // its own clock value, 1.5 x 4 = 6.0.
  rec.Sat[1].Radial = kNaN;
  rec.Sat[3].C2 = 2.0;  // [m/s^2] beyond the 27-bit field (1.34 m/s^2)
  int leftOut = -1;
  const QByteArray out = encode(rec, 0, kBufferBytes, &leftOut);
  QCOMPARE(leftOut, 2);
  QList<int> results;
  const QList<SsrOrbitClock> recs = decodeAll(out, &results);
  QCOMPARE(results, QList<int>{SsrDecodeComplete});
  QCOMPARE(recs.at(0).SatCount, 3);
  QCOMPARE(recs.at(0).Sat[0].SatId, 10);
  QCOMPARE(recs.at(0).Sat[1].SatId, 12);
  QCOMPARE(recs.at(0).Sat[2].SatId, 14);
  QCOMPARE(recs.at(0).Sat[2].C0, 6.0);

  // Nothing left: nothing sent, and every satellite counted.
  rec.SatCount = 1;
  // Copies the satellite with the NaN, so the record's only satellite is unusable.
  rec.Sat[0] = rec.Sat[1];
  QVERIFY(encode(rec, 0, kBufferBytes, &leftOut).isEmpty());
  QCOMPARE(leftOut, 1);
  // `leftOut` still holds 1 from the call before, so the 0 expected below shows that it is written
  // for an empty record too.
  rec.SatCount = 0;
  QVERIFY(encode(rec, 0, kBufferBytes, &leftOut).isEmpty());
  QCOMPARE(leftOut, 0);
}

void tst_RtcmSsr::split_data() {
  QTest::addColumn<int>("system");
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("moreFollows");
  QTest::addColumn<QList<int>>("perMessage");
  for (int sys = SsrGps; sys <= SsrBeidou; ++sys) {
    const char* n = kSystemNames[sys];
    // The GPS numbers show the edge: 39 satellites need 68 + 39 x 205 = 8063 bits or 1008 bytes,
    // 40 would need 8268 bits or 1034 bytes, over the limit of 1023. Messages are filled in turn,
    // so the remainder goes into the last one.
    const int full = kPerPayload[sys];
    QTest::addRow("%s %d satellites fill one payload", n, full)
        << sys << full << 0 << QList<int>{full};
    QTest::addRow("%s %d satellites overflow 1023 bytes", n, full + 1)
        << sys << full + 1 << 0 << QList<int>{full, 1};
    QTest::addRow("%s 64 satellites", n) << sys << 64 << 0 << QList<int>{full, 64 - full};
    QTest::addRow("%s 64 satellites, more follow", n)
        << sys << 64 << 1 << QList<int>{full, 64 - full};
  }
  // Counts outside the range are no error: too high is cut to 64 (39 + 25), negative counts as
  // none and gives no message.
  QTest::newRow("GPS count 65 taken as 64") << int(SsrGps) << 65 << 0 << QList<int>{39, 25};
  QTest::newRow("GPS negative count") << int(SsrGps) << -3 << 0 << QList<int>{};
}

void tst_RtcmSsr::split() {
  QFETCH(int, system);
  QFETCH(int, count);
  QFETCH(int, moreFollows);
  QFETCH(QList<int>, perMessage);
  std::mt19937 rng(7u);
  // All satellites are filled first and the row's count is set afterwards, because 65 or -3 is
  // meant for the encoder and not for the loop in randomRecord().
  SsrOrbitClock rec = randomRecord(system, SsrMaxSats, rng);
  rec.SatCount = count;
  const QByteArray out = encode(rec, moreFollows);
  QList<int> results;
  const QList<SsrOrbitClock> recs = decodeAll(out, &results);
  QList<int> counts;
  int sat = 0;
  int pos = 0;
  for (int m = 0; m < recs.size(); ++m) {
    counts.append(recs.at(m).SatCount);
    const bool last = m == recs.size() - 1;
    QCOMPARE(results.at(m), (last && !moreFollows) ? SsrDecodeComplete : SsrDecodeMoreFollows);
    // The length is the low 2 bits of the second byte and all of the third. The casts matter where
    // char is signed: a byte of 0x80 or more would otherwise become negative and spoil the OR.
    const int length = ((static_cast<unsigned char>(out.at(pos + 1)) & 3) << 8) |
                       static_cast<unsigned char>(out.at(pos + 2));
    QVERIFY(length <= kMaxPayloadBytes);
    // Adding 7 rounds up to whole bytes. One GPS satellite: (68 + 205 + 7) / 8 = 35, as in the
    // hand-computed frame.
    QCOMPARE(length, (kHeaderBits[system] + recs.at(m).SatCount * kSatBits[system] + 7) / 8);
    // The 6 bytes are the 3 ahead of the payload and the 3 of the CRC.
    pos += length + 6;
    for (int i = 0; i < recs.at(m).SatCount; ++i) {
      compareSat(recs.at(m).Sat[i], rec.Sat[sat++], system);
    }
  }
  // The frames must cover the output exactly. decodeAll() stops at an error, so undecoded bytes at
  // the end would show here.
  QCOMPARE(pos, int(out.size()));
  QCOMPARE(counts, perMessage);
}

// Every buffer shorter than the output gives 0; the exact size gives everything.
void tst_RtcmSsr::bufferTooSmall() {
  // 45 Galileo satellites make two frames, 39 + 6, of 1024 and 170 bytes. Sizes from 1024 to 1193
  // would hold the first frame alone and must still give 0: the output is all or nothing.
  std::mt19937 rng(11u);
  const SsrOrbitClock rec = randomRecord(SsrGalileo, 45, rng);
  const QByteArray full = encode(rec);
  QVERIFY(!full.isEmpty());
  for (int size = 0; size < full.size(); ++size) {
    // One byte more than the encoder is told about, as a guard; it also makes the buffer non-empty
    // for size 0.
    QByteArray buf(size + 1, '\x5A');
    QCOMPARE(MakeSsrOrbitClock(&rec, 0, buf.data(), size, nullptr), 0);
    QCOMPARE(buf.at(size), '\x5A');  // nothing written past the given size
  }
  QCOMPARE(encode(rec, 0, int(full.size())), full);
}

void tst_RtcmSsr::decodeResults_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<bool>("record");
  QTest::addColumn<int>("result");

  // Two GPS satellites take 68 + 2 x 205 = 478 bits, so 60 payload bytes and a frame of 66. The
  // rows below damage or cut this frame, in most cases in one way, so that one result is due.
  SsrOrbitClock rec = emptyRecord(SsrGps);
  rec.SatCount = 2;
  rec.Sat[0].SatId = 3;
  rec.Sat[1].SatId = 4;
  const QByteArray good = encode(rec);
  const QByteArray more = encode(rec, 1);

  QTest::newRow("complete") << good << true << SsrDecodeComplete;
  QTest::newRow("more follows") << more << true << SsrDecodeMoreFollows;
  QTest::newRow("trailing bytes after the frame") << good + "xyz" << true << SsrDecodeComplete;
  QTest::newRow("legacy 4056 frame")
      << encodeClockOrbit(workedExample(), MsgGpsCombined, 0) << true << SsrDecodeUnknownMessage;
  QTest::newRow("no record") << good << false << SsrDecodeNoRecord;
  QByteArray preamble = good;
  preamble[0] = char(0xD2);
  QTest::newRow("wrong preamble") << preamble << true << SsrDecodeBadFrame;
  QByteArray reserved = good;
  // The bit lies in the same byte as the top 2 bits of the length but above them, so the length
  // stays unchanged.
  reserved[1] = char(reserved.at(1) | 0x10);
  QTest::newRow("reserved bit set") << reserved << true << SsrDecodeBadFrame;
  QByteArray flipped = good;
  // Byte 10 is inside the payload, which starts at byte 3, and the CRC is left as it was.
  flipped[10] = char(flipped.at(10) ^ 0x04);
  QTest::newRow("one payload bit flipped") << flipped << true << SsrDecodeCrcMismatch;
  // These 6 bytes are also less than the announced frame, but such a short input has its own
  // result; one missing byte at the end gives the other.
  QTest::newRow("six bytes") << good.left(6) << true << SsrDecodeShortMessage;
  QTest::newRow("frame cut off") << good.left(good.size() - 1) << true
                                 << SsrDecodeFrameExceedsBuffer;
  // A payload that ends inside the second satellite, with a valid CRC.
  const QByteArray payload = good.mid(3, good.size() - 6);
  // 4 bytes less leaves 56 bytes or 448 bits; the second satellite starts at bit 273 and would
  // need 478. The frame is built anew, so the decoder gets past the CRC and has to notice the end
  // of the payload itself.
  QTest::newRow("payload ends inside a satellite")
      << makeFrame(payload.left(payload.size() - 4)) << true << SsrDecodeShortMessage;
  QTest::newRow("payload ends inside the header")
      << makeFrame(payload.left(5)) << true << SsrDecodeShortMessage;
  // 8 bits do not even hold the 12-bit message number.
  QTest::newRow("payload of one byte")
      << makeFrame(payload.left(1)) << true << SsrDecodeShortMessage;
}

void tst_RtcmSsr::decodeResults() {
  QFETCH(QByteArray, bytes);
  QFETCH(bool, record);
  QFETCH(int, result);
  // A system and a used length that no decode would produce, so that any write to them can be
  // seen.
  SsrOrbitClock rec = emptyRecord(-7);
  constexpr int kUnset = -12345;
  int used = kUnset;
  QCOMPARE(GetSsrOrbitClock(record ? &rec : nullptr, bytes.constData(), int(bytes.size()), &used),
           result);
  if (result >= 0) {
    const int length = ((static_cast<unsigned char>(bytes.at(1)) & 3) << 8) |
                       static_cast<unsigned char>(bytes.at(2));
    // Only the frame counts as used, not the bytes that follow it in the "trailing bytes" row.
    QCOMPARE(used, length + 6);
    QCOMPARE(rec.SatCount, 2);
    QCOMPARE(rec.Sat[1].SatId, 4);
  } else {
    QCOMPARE(used, kUnset);
    // Here the decoder may already have filled part of the record when the payload ends, so
    // callers must not use the record after this result.
    if (result != SsrDecodeShortMessage) {
      QCOMPARE(rec.System, -7);  // untouched
    }
  }
}

void tst_RtcmSsr::updateIntervals_data() {
  QTest::addColumn<double>("seconds");
  QTest::addColumn<int>("index");
  // The index is that of the longest tabulated interval not above the given one: 4.9 s gives 1 (2
  // s), 59 s gives 5 (30 s), 299 s gives 8 (240 s). Below 1 s and for NaN it is 0, above 10800 s
  // it stays 15.
  QTest::newRow("below 1 s") << 0.5 << 0;
  QTest::newRow("NaN") << kNaN << 0;
  QTest::newRow("1 s") << 1.0 << 0;
  QTest::newRow("4.9 s") << 4.9 << 1;
  QTest::newRow("5 s") << 5.0 << 2;
  QTest::newRow("59 s") << 59.0 << 5;
  QTest::newRow("60 s") << 60.0 << 6;
  QTest::newRow("299 s") << 299.0 << 8;
  QTest::newRow("10800 s") << 10800.0 << 15;
  QTest::newRow("one day") << 86400.0 << 15;
}

void tst_RtcmSsr::updateIntervals() {
  QFETCH(double, seconds);
  QFETCH(int, index);
  QCOMPARE(SsrUpdateIntervalIndex(seconds), index);
}

void tst_RtcmSsr::updateIntervalTable() {
  // Position in the array is the 4-bit index sent in the header. The loop checks both directions,
  // so each tabulated interval must map back to its own index.
  const double table[] = {1,   2,   5,   10,  15,   30,   60,   120,
                          240, 300, 600, 900, 1800, 3600, 7200, 10800};
  for (int i = 0; i < 16; ++i) {
    QCOMPARE(SsrUpdateIntervalSeconds(i), table[i]);
    QCOMPARE(SsrUpdateIntervalIndex(table[i]), i);
  }
  // An index outside 0 to 15 gives 0 seconds, a value that is not in the table.
  QCOMPARE(SsrUpdateIntervalSeconds(-1), 0.0);
  QCOMPARE(SsrUpdateIntervalSeconds(16), 0.0);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_RtcmSsr)
#include "tst_rtcm_ssr.moc"
