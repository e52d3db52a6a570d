// The standard SSR messages against the field tables of the public decoders: one satellite
// per system of the combined messages 1060, 1066, 1243, 1261 and the URA messages 1061,
// 1067, 1244, 1262, each frame written out here field by field (data field numbers of the
// RTCM standard, widths from those tables, not from the encoder). Also the URA code and the
// URA encoder's limits, split and decoder results.
#include <QtTest>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "rtcm_ssr.h"
#include "rtcm_test_util.h"

using namespace rtcmtest;

Q_DECLARE_METATYPE(SsrOrbitClock)
Q_DECLARE_METATYPE(SsrUra)

namespace {

constexpr int kBufferBytes = 16384;

struct Field {
  const char* name;  // data field of the public table
  int bits;
  qint64 value;  // signed fields as their two's complement steps
};

// The payload of a list of fields and its length in bits.
QByteArray pack(std::initializer_list<Field> fields, int* bits) {
  BitPacker p;
  *bits = 0;
  for (const Field& f : fields) {
    p.put(f.bits, f.value);
    *bits += f.bits;
  }
  return p.bytes();
}

// The satellite's corrections after its ID and IOD fields, in steps: DF365 radial (22, 0.1
// mm), DF366 along (20, 0.4 mm), DF367 cross (20, 0.4 mm), DF368 dot radial (21, 0.001
// mm/s), DF369 dot along (19, 0.004 mm/s), DF370 dot cross (19, 0.004 mm/s), DF376 C0 (22,
// 0.1 mm), DF377 C1 (21, 0.001 mm/s), DF378 C2 (27, 0.00002 mm/s^2).
constexpr qint64 kRadial = 1234, kAlong = -567, kCross = 89, kDotRadial = -5, kDotAlong = 12,
                 kDotCross = -3, kC0 = -4321, kC1 = 17, kC2 = -2;

void fillCorrections(SsrSatCorr* s) {
  s->Radial = kRadial * 0.0001;
  s->AlongTrack = kAlong * 0.0004;
  s->CrossTrack = kCross * 0.0004;
  s->DotRadial = kDotRadial * 0.000001;
  s->DotAlongTrack = kDotAlong * 0.000004;
  s->DotCrossTrack = kDotCross * 0.000004;
  s->C0 = kC0 * 0.0001;
  s->C1 = kC1 * 0.000001;
  s->C2 = kC2 * 0.00000002;
}

SsrOrbitClock combined(int system, int epoch, int satId, int iod, int toeModulo) {
  SsrOrbitClock rec;
  std::memset(&rec, 0, sizeof rec);
  rec.System = system;
  rec.EpochTime = epoch;
  rec.UpdateIntervalIndex = 2;
  rec.SatRefDatum = 0;
  rec.IodSsr = 7;
  rec.ProviderId = 258;
  rec.SolutionId = 3;
  rec.SatCount = 1;
  rec.Sat[0].SatId = satId;
  rec.Sat[0].Iod = iod;
  rec.Sat[0].ToeModulo = toeModulo;
  fillCorrections(&rec.Sat[0]);
  return rec;
}

SsrUra ura(int system, int epoch, int satId, int code) {
  SsrUra rec;
  std::memset(&rec, 0, sizeof rec);
  rec.System = system;
  rec.EpochTime = epoch;
  rec.UpdateIntervalIndex = 2;
  rec.IodSsr = 7;
  rec.ProviderId = 258;
  rec.SolutionId = 3;
  rec.SatCount = 1;
  rec.Sat[0].SatId = satId;
  rec.Sat[0].Ura = code;
  return rec;
}

}  // namespace

class tst_RtcmSsrLayout : public QObject {
  Q_OBJECT

 private slots:
  void combinedAsThePublicTables_data();
  void combinedAsThePublicTables();
  void uraAsThePublicTables_data();
  void uraAsThePublicTables();
  void uraCode_data();
  void uraCode();
  void uraEntriesThatDoNotFit();
  void uraSplitAndHeader();
  void uraDecodeResults();
};

void tst_RtcmSsrLayout::combinedAsThePublicTables_data() {
  QTest::addColumn<SsrOrbitClock>("rec");
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<int>("bits");
  int bits = 0;
  QByteArray payload;

  // Header of 1060, 1243, 1261: DF002 number (12), epoch time 1 s (20), DF391 update
  // interval (4), DF388 multiple-message indicator (1), DF375 satellite reference datum
  // (1), DF413 IOD SSR (4), DF414 provider (16), DF415 solution (4), DF387 satellites (6).
  payload = pack({{"DF002", 12, 1060},       {"DF385 GPS epoch", 20, 345600},
                  {"DF391", 4, 2},           {"DF388", 1, 0},
                  {"DF375", 1, 0},           {"DF413", 4, 7},
                  {"DF414", 16, 258},        {"DF415", 4, 3},
                  {"DF387", 6, 1},           {"DF068 GPS satellite ID", 6, 5},
                  {"DF071 GPS IODE", 8, 77}, {"DF365", 22, kRadial},
                  {"DF366", 20, kAlong},     {"DF367", 20, kCross},
                  {"DF368", 21, kDotRadial}, {"DF369", 19, kDotAlong},
                  {"DF370", 19, kDotCross},  {"DF376", 22, kC0},
                  {"DF377", 21, kC1},        {"DF378", 27, kC2}},
                 &bits);
  QTest::newRow("1060 GPS G05, 205-bit block")
      << combined(SsrGps, 345600, 5, 77, 0) << payload << bits;

  // GLONASS: 17-bit epoch (second of the day), 5-bit slot.
  payload = pack({{"DF002", 12, 1066},
                  {"DF386 GLONASS epoch", 17, 43200},
                  {"DF391", 4, 2},
                  {"DF388", 1, 0},
                  {"DF375", 1, 0},
                  {"DF413", 4, 7},
                  {"DF414", 16, 258},
                  {"DF415", 4, 3},
                  {"DF387", 6, 1},
                  {"DF384 GLONASS slot", 5, 24},
                  {"DF392 GLONASS IOD", 8, 95},
                  {"DF365", 22, kRadial},
                  {"DF366", 20, kAlong},
                  {"DF367", 20, kCross},
                  {"DF368", 21, kDotRadial},
                  {"DF369", 19, kDotAlong},
                  {"DF370", 19, kDotCross},
                  {"DF376", 22, kC0},
                  {"DF377", 21, kC1},
                  {"DF378", 27, kC2}},
                 &bits);
  QTest::newRow("1066 GLONASS R24, 204-bit block")
      << combined(SsrGlonass, 43200, 24, 95, 0) << payload << bits;

  payload = pack({{"DF002", 12, 1243},
                  {"DF458 Galileo epoch", 20, 345600},
                  {"DF391", 4, 2},
                  {"DF388", 1, 0},
                  {"DF375", 1, 0},
                  {"DF413", 4, 7},
                  {"DF414", 16, 258},
                  {"DF415", 4, 3},
                  {"DF387", 6, 1},
                  {"DF252 Galileo satellite ID", 6, 36},
                  {"DF459 IODnav", 10, 1000},
                  {"DF365", 22, kRadial},
                  {"DF366", 20, kAlong},
                  {"DF367", 20, kCross},
                  {"DF368", 21, kDotRadial},
                  {"DF369", 19, kDotAlong},
                  {"DF370", 19, kDotCross},
                  {"DF376", 22, kC0},
                  {"DF377", 21, kC1},
                  {"DF378", 27, kC2}},
                 &bits);
  QTest::newRow("1243 Galileo E36, 207-bit block")
      << combined(SsrGalileo, 345600, 36, 1000, 0) << payload << bits;

  // BeiDou: after the satellite ID the toe modulo 8192 s in 8 s (10 bits), then the IOD
  // (8 bits). Record toe 381600 s: (381600 mod 8192) / 8 = 596, mod(381600 / 720, 240) = 50.
  payload = pack({{"DF002", 12, 1261},
                  {"DF465 BDS epoch", 20, 345586},
                  {"DF391", 4, 2},
                  {"DF388", 1, 0},
                  {"DF375", 1, 0},
                  {"DF413", 4, 7},
                  {"DF414", 16, 258},
                  {"DF415", 4, 3},
                  {"DF387", 6, 1},
                  {"DF488 BDS satellite ID", 6, 19},
                  {"DF470 BDS toe modulo", 10, 596},
                  {"DF471 BDS IOD", 8, 50},
                  {"DF365", 22, kRadial},
                  {"DF366", 20, kAlong},
                  {"DF367", 20, kCross},
                  {"DF368", 21, kDotRadial},
                  {"DF369", 19, kDotAlong},
                  {"DF370", 19, kDotCross},
                  {"DF376", 22, kC0},
                  {"DF377", 21, kC1},
                  {"DF378", 27, kC2}},
                 &bits);
  QTest::newRow("1261 BeiDou C19, 215-bit block")
      << combined(SsrBeidou, 345586, 19, 50, 596) << payload << bits;
}

// The encoder writes exactly the written-out frame; the decoder reads it back.
void tst_RtcmSsrLayout::combinedAsThePublicTables() {
  QFETCH(SsrOrbitClock, rec);
  QFETCH(QByteArray, payload);
  QFETCH(int, bits);
  const int headerBits = rec.System == SsrGlonass ? 65 : 68;
  const int blockBits = bits - headerBits;
  const int blockOf[] = {205, 204, 207, 215};
  QCOMPARE(blockBits, blockOf[rec.System]);
  QCOMPARE(int(payload.size()), (bits + 7) / 8);

  const QByteArray frame = makeFrame(payload);
  QByteArray out(kBufferBytes, '\0');
  out.truncate(MakeSsrOrbitClock(&rec, 0, out.data(), kBufferBytes, nullptr));
  QCOMPARE(toHex(out), toHex(frame));

  SsrOrbitClock back;
  std::memset(&back, 0, sizeof back);
  int used = 0;
  QCOMPARE(GetSsrOrbitClock(&back, frame.constData(), int(frame.size()), &used), SsrDecodeComplete);
  QCOMPARE(used, int(frame.size()));
  QCOMPARE(back.System, rec.System);
  QCOMPARE(back.EpochTime, rec.EpochTime);
  QCOMPARE(back.IodSsr, 7);
  QCOMPARE(back.ProviderId, 258);
  QCOMPARE(back.SolutionId, 3);
  QCOMPARE(back.SatCount, 1);
  QCOMPARE(back.Sat[0].SatId, rec.Sat[0].SatId);
  QCOMPARE(back.Sat[0].ToeModulo, rec.Sat[0].ToeModulo);
  QCOMPARE(back.Sat[0].Iod, rec.Sat[0].Iod);
  QCOMPARE(qRound64(back.Sat[0].Radial / 0.0001), kRadial);
  QCOMPARE(qRound64(back.Sat[0].C0 / 0.0001), kC0);
  QCOMPARE(qRound64(back.Sat[0].C2 / 0.00000002), kC2);
}

void tst_RtcmSsrLayout::uraAsThePublicTables_data() {
  QTest::addColumn<SsrUra>("rec");
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<int>("bits");
  int bits = 0;
  QByteArray payload;
  // Header without the reference datum: DF002 (12), epoch, DF391 (4), DF388 (1), DF413
  // (4), DF414 (16), DF415 (4), DF387 (6); per satellite its ID and DF389 URA (6 bits,
  // class in the upper 3, value in the lower 3). BeiDou's is 1262 (1264 is the VTEC message).
  const struct {
    const char* row;
    int system;
    int number;
    int epochBits;
    int epoch;
    int idBits;
    int satId;
  } rows[] = {
      {"1061 GPS G05", SsrGps, 1061, 20, 345600, 6, 5},
      {"1067 GLONASS R24", SsrGlonass, 1067, 17, 43200, 5, 24},
      {"1244 Galileo E36", SsrGalileo, 1244, 20, 345600, 6, 36},
      {"1262 BeiDou C19", SsrBeidou, 1262, 20, 345586, 6, 19},
  };
  for (const auto& r : rows) {
    payload = pack({{"DF002", 12, r.number},
                    {"epoch", r.epochBits, r.epoch},
                    {"DF391", 4, 2},
                    {"DF388", 1, 1},
                    {"DF413", 4, 7},
                    {"DF414", 16, 258},
                    {"DF415", 4, 3},
                    {"DF387", 6, 1},
                    {"satellite ID", r.idBits, r.satId},
                    {"DF389 URA class", 3, 4},
                    {"DF389 URA value", 3, 1}},
                   &bits);
    QTest::newRow(r.row) << ura(r.system, r.epoch, r.satId, 33) << payload << bits;
  }
}

void tst_RtcmSsrLayout::uraAsThePublicTables() {
  QFETCH(SsrUra, rec);
  QFETCH(QByteArray, payload);
  QFETCH(int, bits);
  QCOMPARE(bits, rec.System == SsrGlonass ? 75 : 79);
  const QByteArray frame = makeFrame(payload);
  QByteArray out(kBufferBytes, '\0');
  out.truncate(MakeSsrUra(&rec, 1, out.data(), kBufferBytes, nullptr));
  QCOMPARE(toHex(out), toHex(frame));

  SsrUra back;
  std::memset(&back, 0, sizeof back);
  int used = 0;
  QCOMPARE(GetSsrUra(&back, frame.constData(), int(frame.size()), &used), SsrDecodeMoreFollows);
  QCOMPARE(used, int(frame.size()));
  QCOMPARE(back.System, rec.System);
  QCOMPARE(back.EpochTime, rec.EpochTime);
  QCOMPARE(back.UpdateIntervalIndex, 2);
  QCOMPARE(back.IodSsr, 7);
  QCOMPARE(back.ProviderId, 258);
  QCOMPARE(back.SolutionId, 3);
  QCOMPARE(back.SatCount, 1);
  QCOMPARE(back.Sat[0].SatId, rec.Sat[0].SatId);
  QCOMPARE(back.Sat[0].Ura, 33);
}

void tst_RtcmSsrLayout::uraCode_data() {
  QTest::addColumn<double>("metres");
  QTest::addColumn<int>("code");
  QTest::addColumn<double>("codeMetres");
  // URA = 3^class * (1 + value / 4) - 1 mm.
  QTest::newRow("default 0.10 m: class 4 value 1") << 0.10 << 33 << 0.10025;
  QTest::newRow("exactly a code: 80 mm") << 0.080 << 32 << 0.080;
  QTest::newRow("just above a code goes up") << 0.0801 << 33 << 0.10025;
  QTest::newRow("1 micrometre: the smallest code") << 0.000001 << 1 << 0.00025;
  QTest::newRow("0.25 mm: code 1") << 0.00025 << 1 << 0.00025;
  QTest::newRow("5466.5 mm: class 7 value 6") << 5.4665 << 62 << 5.4665;
  QTest::newRow("above 5466.5 mm: code 63") << 5.5 << 63 << 6.01325;
  QTest::newRow("far above") << 1000.0 << 63 << 6.01325;
  QTest::newRow("0: undefined") << 0.0 << 0 << 0.0;
  QTest::newRow("negative: undefined") << -0.1 << 0 << 0.0;
  QTest::newRow("NaN: undefined") << std::numeric_limits<double>::quiet_NaN() << 0 << 0.0;
}

void tst_RtcmSsrLayout::uraCode() {
  QFETCH(double, metres);
  QFETCH(int, code);
  QFETCH(double, codeMetres);
  QCOMPARE(SsrUraCode(metres), code);
  QVERIFY2(std::fabs(SsrUraMetres(code) - codeMetres) < 1e-9,
           qPrintable(QString::number(SsrUraMetres(code), 'g', 12)));
  // The code is the smallest one that does not understate the value.
  if (code > 1 && code < 63) {
    QVERIFY(SsrUraMetres(code - 1) < metres);
    QVERIFY(SsrUraMetres(code) >= metres);
  }
}

void tst_RtcmSsrLayout::uraEntriesThatDoNotFit() {
  SsrUra rec = ura(SsrGlonass, 100, 3, 10);
  rec.SatCount = 4;
  rec.Sat[1] = {32, 10};  // slot above 5 bits
  rec.Sat[2] = {4, 64};   // code above 6 bits
  rec.Sat[3] = {5, 63};
  int leftOut = -1;
  QByteArray out(kBufferBytes, '\0');
  out.truncate(MakeSsrUra(&rec, 0, out.data(), kBufferBytes, &leftOut));
  QCOMPARE(leftOut, 2);
  SsrUra back;
  QCOMPARE(GetSsrUra(&back, out.constData(), int(out.size()), nullptr), SsrDecodeComplete);
  QCOMPARE(back.SatCount, 2);
  QCOMPARE(back.Sat[0].SatId, 3);
  QCOMPARE(back.Sat[1].SatId, 5);
  QCOMPARE(back.Sat[1].Ura, 63);

  rec.SatCount = 1;
  rec.Sat[0] = {0, 10};  // nothing left to send
  QCOMPARE(MakeSsrUra(&rec, 0, out.data(), kBufferBytes, &leftOut), 0);
  QCOMPARE(leftOut, 1);
  rec.Sat[0] = {1, 10};
  rec.EpochTime = 86400;  // past the GLONASS day
  QCOMPARE(SsrCheckUraHeader(&rec), SsrBadEpochTime);
  QCOMPARE(MakeSsrUra(&rec, 0, out.data(), kBufferBytes, nullptr), 0);
}

// 64 entries go out as 63 and 1, the indicator set on all but the last.
void tst_RtcmSsrLayout::uraSplitAndHeader() {
  SsrUra rec = ura(SsrGps, 604799, 1, 1);
  rec.SatCount = SsrMaxSats;
  for (int i = 0; i < SsrMaxSats; ++i) {
    rec.Sat[i] = {1 + i % 63, i % 64};
  }
  QByteArray out(kBufferBytes, '\0');
  out.truncate(MakeSsrUra(&rec, 0, out.data(), kBufferBytes, nullptr));
  int pos = 0;
  QList<int> counts;
  QList<int> results;
  int entry = 0;
  while (pos < out.size()) {
    SsrUra back;
    int used = 0;
    results.append(GetSsrUra(&back, out.constData() + pos, int(out.size()) - pos, &used));
    counts.append(back.SatCount);
    QCOMPARE(back.EpochTime, 604799);
    for (int i = 0; i < back.SatCount; ++i, ++entry) {
      QCOMPARE(back.Sat[i].SatId, rec.Sat[entry].SatId);
      QCOMPARE(back.Sat[i].Ura, rec.Sat[entry].Ura);
    }
    pos += used;
  }
  QCOMPARE(counts, (QList<int>{63, 1}));
  QCOMPARE(results, (QList<int>{SsrDecodeMoreFollows, SsrDecodeComplete}));
}

void tst_RtcmSsrLayout::uraDecodeResults() {
  const SsrUra rec = ura(SsrBeidou, 1, 2, 3);
  QByteArray frame(kBufferBytes, '\0');
  frame.truncate(MakeSsrUra(&rec, 0, frame.data(), kBufferBytes, nullptr));
  SsrUra back;
  // Frame failures as every decoder gives them.
  QCOMPARE(GetSsrUra(&back, frame.constData(), int(frame.size()) - 1, nullptr),
           SsrDecodeFrameExceedsBuffer);
  QByteArray damaged = frame;
  damaged[5] = char(damaged.at(5) ^ 0x10);
  QCOMPARE(GetSsrUra(&back, damaged.constData(), int(damaged.size()), nullptr),
           SsrDecodeCrcMismatch);
  QCOMPARE(GetSsrUra(nullptr, frame.constData(), int(frame.size()), nullptr), SsrDecodeNoRecord);
  // A combined message is not a URA message, nor the other way round.
  const SsrOrbitClock oc = combined(SsrBeidou, 1, 2, 3, 4);
  QByteArray ocFrame(kBufferBytes, '\0');
  ocFrame.truncate(MakeSsrOrbitClock(&oc, 0, ocFrame.data(), kBufferBytes, nullptr));
  QCOMPARE(GetSsrUra(&back, ocFrame.constData(), int(ocFrame.size()), nullptr),
           SsrDecodeUnknownMessage);
  SsrOrbitClock ocBack;
  QCOMPARE(GetSsrOrbitClock(&ocBack, frame.constData(), int(frame.size()), nullptr),
           SsrDecodeUnknownMessage);
  // A satellite count beyond the payload.
  BitPacker p;
  p.put(12, 1262);
  p.put(20, 1);
  p.put(4, 0);
  p.put(1, 0);
  p.put(4, 0);
  p.put(16, 0);
  p.put(4, 0);
  p.put(6, 9);
  p.put(12, 0);
  const QByteArray shortFrame = makeFrame(p.bytes());
  QCOMPARE(GetSsrUra(&back, shortFrame.constData(), int(shortFrame.size()), nullptr),
           SsrDecodeShortMessage);
}

QTEST_GUILESS_MAIN(tst_RtcmSsrLayout)
#include "tst_rtcm_ssr_layout.moc"
