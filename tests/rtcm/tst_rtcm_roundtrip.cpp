// Random records encoded with every selector and decoded again give back every field to its
// resolution; fields of messages that were not selected stay empty.
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <random>

#include "rtcm_corr.h"
#include "rtcm_test_util.h"

using namespace rtcmtest;

namespace {

constexpr int kRecordsPerRow = 150;
// Fixed, so a failing row repeats on the next run. The standard leaves the algorithms of the
// distributions and of std::shuffle open, so another standard library may draw different records
// from the same seed.
constexpr unsigned kSeed = 4056;
// Each of the four limits is 524287 = 2^19 - 1 steps of its resolution below, e.g. 0.1048574 /
// 0.0000002 = 524287. Changing a resolution means changing its limit too.
constexpr double kMaxMm = 524.287;       // [m] 1 mm fields
constexpr double kMaxRate = 5.24287;     // [m/s] 0.01 mm/s fields
constexpr double kMaxAccel = 0.1048574;  // [m/s^2] 0.0002 mm/s^2 fields
constexpr double kMaxBias = 5242.87;     // [m] 1 cm bias fields
constexpr double kResMm = 0.001;
constexpr double kResRate = 0.00001;
constexpr double kResAccel = 0.0000002;
constexpr double kResBias = 0.01;
// Floats between 4096 and 8192 lie 2^-11, about 0.0005, apart, so this allows for roughly two such
// steps.
constexpr double kTolFloatBias = 0.001;  // [m] float rounding of decoded biases near 5000 m
constexpr double kTolRel = 1e-9;         // relative slack on a resolution for double rounding

// The values are bits: kCombined is kOrbit | kClock, so the kinds of two systems can be joined
// with | and tested with &.
enum Kind { kNone = 0, kOrbit = 1, kClock = 2, kCombined = 3 };

// Distinct satellite numbers 1 .. 63 in random order.
void randomNumbers(std::mt19937* rng, int* numbers, int count) {
  // Shuffling the whole pool and taking its head gives numbers without repeats; count must not
  // exceed 63.
  int pool[63];
  for (int i = 0; i < 63; ++i) {
    pool[i] = i + 1;
  }
  std::shuffle(pool, pool + 63, *rng);
  std::copy(pool, pool + count, numbers);
}

// Fills every entry and both the orbit and the clock fields, whatever the counts and the two flags
// say. The surplus values are deliberate test data: if the encoder sent a block or an entry it
// should leave out, the comparison would meet a nonzero value where it expects 0.
ClockOrbit randomClockOrbit(std::mt19937* rng, int orbit, int clock) {
  ClockOrbit co;
  std::memset(&co, 0, sizeof co);
  std::uniform_int_distribution<int> gpsCount(0, MaxGpsSats);
  std::uniform_int_distribution<int> gloCount(0, MaxGloSats);
  std::uniform_int_distribution<int> iod(0, 255);
  std::uniform_int_distribution<int> bit(0, 1);
  std::uniform_real_distribution<double> mm(-kMaxMm, kMaxMm);
  std::uniform_real_distribution<double> rate(-kMaxRate, kMaxRate);
  std::uniform_real_distribution<double> accel(-kMaxAccel, kMaxAccel);
  co.GpsSecondOfWeek = std::uniform_int_distribution<int>(0, 604799)(*rng);
  co.GloSecondOfDay = std::uniform_int_distribution<int>(0, 86399)(*rng);
  // A count of 0 is a valid draw and stands for a system that sends nothing.
  co.GpsSatCount = gpsCount(*rng);
  co.GloSatCount = gloCount(*rng);
  co.OrbitPresent = orbit;
  co.ClockPresent = clock;
  co.OrbitIndicator1 = bit(*rng);
  co.OrbitIndicator2 = bit(*rng);
  // Also reused for the GLONASS numbers below, so MaxGloSats must not exceed MaxGpsSats.
  int numbers[MaxGpsSats];
  randomNumbers(rng, numbers, MaxGpsSats);
  for (int i = 0; i < MaxSatEntries; ++i) {
    ClockOrbit::SatData& s = co.Sat[i];
    s.SatNumber = i < FirstGloSat ? numbers[i] : 0;
    s.Iod = iod(*rng);
    s.Radial = mm(*rng);
    s.AlongTrack = mm(*rng);
    s.CrossTrack = mm(*rng);
    s.RadialRate = rate(*rng);
    s.AlongTrackRate = rate(*rng);
    s.CrossTrackRate = rate(*rng);
    s.RadialAccel = accel(*rng);
    s.AlongTrackAccel = accel(*rng);
    s.CrossTrackAccel = accel(*rng);
    s.ClockOffset = mm(*rng);
    s.ClockRate = rate(*rng);
    s.ClockAccel = accel(*rng);
  }
  randomNumbers(rng, numbers, MaxGloSats);
  for (int i = 0; i < MaxGloSats; ++i) {
    co.Sat[FirstGloSat + i].SatNumber = numbers[i];
  }
  return co;
}

CodeBias randomBias(std::mt19937* rng) {
  CodeBias b;
  std::memset(&b, 0, sizeof b);
  std::uniform_int_distribution<int> biasCount(0, MaxBiasesPerSat);
  std::uniform_int_distribution<int> type(0, 31);
  std::uniform_real_distribution<double> value(-kMaxBias, kMaxBias);
  b.GpsSecondOfWeek = std::uniform_int_distribution<int>(0, 604799)(*rng);
  b.GloSecondOfDay = std::uniform_int_distribution<int>(0, 86399)(*rng);
  b.GpsSatCount = std::uniform_int_distribution<int>(0, MaxGpsSats)(*rng);
  b.GloSatCount = std::uniform_int_distribution<int>(0, MaxGloSats)(*rng);
  int numbers[MaxGpsSats];
  randomNumbers(rng, numbers, MaxGpsSats);
  for (int i = 0; i < MaxGpsSats; ++i) {
    b.Sat[i].SatNumber = numbers[i];
  }
  randomNumbers(rng, numbers, MaxGloSats);
  for (int i = 0; i < MaxGloSats; ++i) {
    b.Sat[FirstGloSat + i].SatNumber = numbers[i];
  }
  for (int i = 0; i < MaxSatEntries; ++i) {
    // The count may be 0. All bias slots are filled regardless, but only the first BiasCount of
    // them are compared later.
    b.Sat[i].BiasCount = biasCount(*rng);
    for (int j = 0; j < MaxBiasesPerSat; ++j) {
      b.Sat[i].Biases[j].BiasType = type(*rng);
      // Rounded to float here, so the comparison after decoding is against the float the encoder
      // was given, not the double drawn.
      b.Sat[i].Biases[j].BiasValue = float(value(*rng));
    }
  }
  return b;
}

// Decodes every frame of `out` into the records; returns the results in order.
QList<int> decodeAll(const QByteArray& out, ClockOrbit* co, CodeBias* b) {
  // The frames add to the same records, which the caller must have zeroed. Either pointer may be
  // null here when the output holds no message for that record.
  QList<int> results;
  int pos = 0;
  while (pos < out.size()) {
    int used = 0;
    const int rc =
        GetClockOrbitBias(co, b, out.constData() + pos, unsigned(out.size() - pos), &used);
    results << rc;
    // The failing result is already in the list, so the caller sees it. Without the check on used,
    // a decoder that consumed nothing would keep this loop running forever.
    if (rc < 0 || used <= 0) {
      break;
    }
    pos += used;
  }
  return results;
}

// 1 .. 1 0: every message but the last says that more follow.
bool wellTerminated(const QList<int>& results) {
  // For three frames the list must be DecodeMoreFollows, DecodeMoreFollows, DecodeEpochComplete.
  // An empty list passes, so callers need another check that something was decoded: clockOrbit()
  // tests the size, and in codeBias() the zero counts fail in compareSystems().
  for (int i = 0; i < results.size(); ++i) {
    if (results[i] != (i + 1 < results.size() ? DecodeMoreFollows : DecodeEpochComplete)) {
      return false;
    }
  }
  return true;
}

// Allows just under one whole step, not half a step, so rounding and truncation in the encoder
// both pass. For a 1 mm field an error of 0.0009 m passes and 0.0011 m does not.
bool near(double got, double want, double resolution) {
  return qAbs(got - want) < resolution * (1 + kTolRel);
}

// The counts of a decoded ClockOrbit or CodeBias record, and the epochs of the systems sent.
template <typename Record>
void compareSystems(const Record& got, const Record& src, int gpsCount, int gloCount) {
  // QCOMPARE returns from this function only, so callers must ask QTest::currentTestFailed()
  // afterwards. A system that was not sent must have count 0; its epoch is not looked at.
  QCOMPARE(got.GpsSatCount, gpsCount);
  QCOMPARE(got.GloSatCount, gloCount);
  if (gpsCount) {
    QCOMPARE(got.GpsSecondOfWeek, src.GpsSecondOfWeek);
  }
  if (gloCount) {
    QCOMPARE(got.GloSecondOfDay, src.GloSecondOfDay);
  }
}

// Compares one decoded satellite with its source; fields of absent blocks must be 0.
QString compareSat(const ClockOrbit::SatData& got, const ClockOrbit::SatData& want, int kind) {
  // Returns an empty string on a match, otherwise the first field that differs, so the caller can
  // add the record and entry to the message. The number and Iod must match for every kind, clock
  // messages included.
  if (got.SatNumber != want.SatNumber) return QStringLiteral("SatNumber");
  if (got.Iod != want.Iod) return QStringLiteral("Iod");
  const bool orbit = kind & kOrbit;
  const bool clock = kind & kClock;
  const struct {
    const char* name;
    double got, want, res;
    bool present;
  } fields[] = {
      {"Radial", got.Radial, want.Radial, kResMm, orbit},
      {"AlongTrack", got.AlongTrack, want.AlongTrack, kResMm, orbit},
      {"CrossTrack", got.CrossTrack, want.CrossTrack, kResMm, orbit},
      {"RadialRate", got.RadialRate, want.RadialRate, kResRate, orbit},
      {"AlongTrackRate", got.AlongTrackRate, want.AlongTrackRate, kResRate, orbit},
      {"CrossTrackRate", got.CrossTrackRate, want.CrossTrackRate, kResRate, orbit},
      {"RadialAccel", got.RadialAccel, want.RadialAccel, kResAccel, orbit},
      {"AlongTrackAccel", got.AlongTrackAccel, want.AlongTrackAccel, kResAccel, orbit},
      {"CrossTrackAccel", got.CrossTrackAccel, want.CrossTrackAccel, kResAccel, orbit},
      {"ClockOffset", got.ClockOffset, want.ClockOffset, kResMm, clock},
      {"ClockRate", got.ClockRate, want.ClockRate, kResRate, clock},
      {"ClockAccel", got.ClockAccel, want.ClockAccel, kResAccel, clock},
  };
  for (const auto& f : fields) {
    // True means a mismatch. An absent field must be exactly 0, which holds only because the
    // caller cleared the record before decoding.
    if (f.present ? !near(f.got, f.want, f.res) : f.got != 0.0) {
      return QStringLiteral("%1: %2 for %3")
          .arg(QLatin1String(f.name))
          .arg(f.got, 0, 'g', 12)
          .arg(f.want, 0, 'g', 12);
    }
  }
  return QString();
}

}  // namespace

// Qt Test runs each test once for every row that the slot of the same name with the suffix _data
// adds.
class tst_RtcmRoundTrip : public QObject {
  Q_OBJECT

 private slots:
  void clockOrbit_data();
  void clockOrbit();
  void codeBias_data();
  void codeBias();
};

void tst_RtcmRoundTrip::clockOrbit_data() {
  QTest::addColumn<int>("selector");
  QTest::addColumn<int>("orbit");
  QTest::addColumn<int>("clock");
  QTest::addColumn<int>("gpsKind");
  QTest::addColumn<int>("gloKind");
  // With selector 0 the two flags of the record decide which messages are made. These three rows
  // share a seed and the flags use no random numbers, so they encode the same records apart from
  // the flags.
  QTest::newRow("auto, orbits and clocks: 4056 + 4057")
      << 0 << 1 << 1 << int(kCombined) << int(kCombined);
  QTest::newRow("auto, orbits: 4050 + 4053") << 0 << 1 << 0 << int(kOrbit) << int(kOrbit);
  QTest::newRow("auto, clocks: 4051 + 4054") << 0 << 0 << 1 << int(kClock) << int(kClock);
  // From here on both flags stay 1 while the expected kind is narrower, which shows that the
  // selector alone limits what is sent.
  QTest::newRow("4050") << 4050 << 1 << 1 << int(kOrbit) << int(kNone);
  QTest::newRow("4051") << 4051 << 1 << 1 << int(kClock) << int(kNone);
  QTest::newRow("4053") << 4053 << 1 << 1 << int(kNone) << int(kOrbit);
  QTest::newRow("4054") << 4054 << 1 << 1 << int(kNone) << int(kClock);
  QTest::newRow("4056") << 4056 << 1 << 1 << int(kCombined) << int(kNone);
  QTest::newRow("4057") << 4057 << 1 << 1 << int(kNone) << int(kCombined);
}

void tst_RtcmRoundTrip::clockOrbit() {
  QFETCH(int, selector);
  QFETCH(int, orbit);
  QFETCH(int, clock);
  QFETCH(int, gpsKind);
  QFETCH(int, gloKind);
  std::mt19937 rng(kSeed + unsigned(selector));
  QByteArray out(4096, '\0');
  for (int n = 0; n < kRecordsPerRow; ++n) {
    const ClockOrbit src = randomClockOrbit(&rng, orbit, clock);
    const unsigned size = MakeClockOrbit(&src, selector, 0, out.data(), unsigned(out.size()));
    const int gpsCount = gpsKind ? src.GpsSatCount : 0;
    const int gloCount = gloKind ? src.GloSatCount : 0;
    const QString record = QStringLiteral("record %1 (%2 GPS, %3 GLONASS)")
                               .arg(n)
                               .arg(src.GpsSatCount)
                               .arg(src.GloSatCount);
    // With no satellite in any selected system the encoder must write nothing, and there is
    // nothing to decode.
    if (gpsCount == 0 && gloCount == 0) {
      QVERIFY2(size == 0, qPrintable(record));
      continue;
    }
    QVERIFY2(size > 0 && size <= 2048, qPrintable(record));

    QScopedPointer<ClockOrbit> co(new ClockOrbit);
    // The checks for absent fields and for systems that were not sent rely on this zero state.
    std::memset(co.data(), 0, sizeof(ClockOrbit));
    // Only the bytes just written are passed on; the rest of the buffer may still hold frames of
    // an earlier, longer record.
    const QList<int> results = decodeAll(out.left(int(size)), co.data(), nullptr);
    QVERIFY2(wellTerminated(results), qPrintable(record));
    compareSystems(*co, src, gpsCount, gloCount);
    if (QTest::currentTestFailed()) {
      return;
    }
    // A system without satellites adds no kind. In row 4054 this is 0 | kClock, so OrbitPresent
    // must come back 0 although the source has 1.
    const int sentKinds = (gpsCount ? gpsKind : 0) | (gloCount ? gloKind : 0);
    QCOMPARE(co->OrbitPresent, (sentKinds & kOrbit) ? 1 : 0);
    QCOMPARE(co->ClockPresent, (sentKinds & kClock) ? 1 : 0);
    if (sentKinds & kOrbit) {
      QCOMPARE(co->OrbitIndicator1, src.OrbitIndicator1);
      QCOMPARE(co->OrbitIndicator2, src.OrbitIndicator2);
    }
    // Entries are compared index by index, so the order of the satellites must survive as well.
    for (int i = 0; i < gpsCount; ++i) {
      const QString diff = compareSat(co->Sat[i], src.Sat[i], gpsKind);
      QVERIFY2(diff.isEmpty(),
               qPrintable(record + QStringLiteral(", GPS entry %1 ").arg(i) + diff));
    }
    for (int i = 0; i < gloCount; ++i) {
      const int e = FirstGloSat + i;
      const QString diff = compareSat(co->Sat[e], src.Sat[e], gloKind);
      QVERIFY2(diff.isEmpty(),
               qPrintable(record + QStringLiteral(", GLONASS entry %1 ").arg(i) + diff));
    }
  }
}

void tst_RtcmRoundTrip::codeBias_data() {
  QTest::addColumn<int>("selector");
  QTest::addColumn<bool>("gps");
  QTest::addColumn<bool>("glo");
  QTest::newRow("both: 4052 + 4055") << 0 << true << true;
  QTest::newRow("4052") << 4052 << true << false;
  QTest::newRow("4055") << 4055 << false << true;
}

void tst_RtcmRoundTrip::codeBias() {
  QFETCH(int, selector);
  QFETCH(bool, gps);
  QFETCH(bool, glo);
  std::mt19937 rng(kSeed + unsigned(selector));
  QByteArray out(4096, '\0');
  for (int n = 0; n < kRecordsPerRow; ++n) {
    const CodeBias src = randomBias(&rng);
    const unsigned size = MakeBias(&src, selector, 0, out.data(), unsigned(out.size()));
    const int gpsCount = gps ? src.GpsSatCount : 0;
    const int gloCount = glo ? src.GloSatCount : 0;
    const QString record = QStringLiteral("record %1").arg(n);
    if (gpsCount == 0 && gloCount == 0) {
      QVERIFY2(size == 0, qPrintable(record));
      continue;
    }
    QScopedPointer<CodeBias> b(new CodeBias);
    std::memset(b.data(), 0, sizeof(CodeBias));
    const QList<int> results = decodeAll(out.left(int(size)), nullptr, b.data());
    QVERIFY2(wellTerminated(results), qPrintable(record));
    compareSystems(*b, src, gpsCount, gloCount);
    if (QTest::currentTestFailed()) {
      return;
    }
    for (int i = 0; i < MaxSatEntries; ++i) {
      // GLONASS entries start at FirstGloSat: with gloCount 2, entries FirstGloSat and FirstGloSat
      // + 1 are used and the next one is not.
      const bool used = i < FirstGloSat ? i < gpsCount : i - FirstGloSat < gloCount;
      const CodeBiasSat& got = b->Sat[i];
      const CodeBiasSat& want = src.Sat[i];
      const QString where = record + QStringLiteral(", entry %1").arg(i);
      // The source has a nonzero satellite number here too, so a zero shows that entries beyond
      // the count were not sent.
      if (!used) {
        QVERIFY2(got.SatNumber == 0 && got.BiasCount == 0, qPrintable(where));
        continue;
      }
      QVERIFY2(got.SatNumber == want.SatNumber, qPrintable(where));
      QVERIFY2(got.BiasCount == want.BiasCount, qPrintable(where));
      for (int j = 0; j < want.BiasCount; ++j) {
        QVERIFY2(got.Biases[j].BiasType == want.Biases[j].BiasType, qPrintable(where));
        // Widened to double before subtracting, so the difference itself is not rounded to float.
        QVERIFY2(qAbs(double(got.Biases[j].BiasValue) - double(want.Biases[j].BiasValue)) <
                     kResBias + kTolFloatBias,
                 qPrintable(where + QStringLiteral(" bias %1").arg(j)));
      }
    }
  }
}

QTEST_GUILESS_MAIN(tst_RtcmRoundTrip)
#include "tst_rtcm_roundtrip.moc"
