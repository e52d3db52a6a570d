// vro-decoder as a program: the lines it prints for each message type, its resynchronisation
// on damaged and cut-off input, and its three inputs (file or standard input, TCP, Ntrip v1).
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "rtcm_corr.h"
#include "rtcm_eph.h"
#include "rtcm_ssr.h"
#include "rtcm_test_util.h"

namespace {

// The tests encode correction, bias and ephemeris records into RTCM 3 frames, hand them to the
// decoder program, and compare what it prints with text written out by hand or formatted from the
// same values. Frames reach the program through a file in the shared temporary folder, its
// standard input, or a server socket inside the test process. The process is then collected into
// one result: exit code, both output streams, and the counters that --stats writes to standard
// error. The table-driven tests take their rows from the matching _data slot, which Qt Test runs
// first.
constexpr int kProcessTimeoutMs = 30000;
// Capacity given to the encoders. An RTCM 3 frame is at most 1023 payload bytes plus 6, so the two
// frames of one epoch (at most 2058 bytes) fit.
constexpr unsigned kBufferBytes = 4096;
constexpr double kMmResolution = 1000.0;  // [1/m] scale factor of the 1 mm fields
// The server's correction record line; the decoder's lines with --week must match it.
constexpr const char* kRecordLineFormat = "%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n";

// The initial exit code -1 stands for a process that did not start, crashed or was killed. The
// tests expect 0, 1 or 2, so such a run cannot match.
struct RunResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  QMap<QByteArray, qint64> stats;  // from --stats
};

// Takes a line as a counter when it splits at single spaces into exactly two fields: "crc_errors
// 1" gives stats["crc_errors"] = 1. Messages of more words are skipped, and a repeated name keeps
// its last value. Looking up a name that was not printed gives 0.
QMap<QByteArray, qint64> parseStats(const QByteArray& err) {
  QMap<QByteArray, qint64> stats;
  for (const QByteArray& line : err.split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    if (f.size() == 2) stats.insert(f[0], f[1].toLongLong());
  }
  return stats;
}

// Call it once, after the process has ended: reading the two channels empties them. The exit code
// has a meaning only after a normal exit, hence -1 otherwise.
RunResult finish(QProcess& p) {
  RunResult r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  r.stats = parseStats(r.err);
  return r;
}

// Runs the decoder to its end; stdinData is written to its standard input, which is then closed.
RunResult runDecoder(const QStringList& args, const QByteArray& stdinData = QByteArray()) {
  QProcess p;
  p.start(QStringLiteral(VRO_DECODER_BINARY), args);
  if (!p.waitForStarted(kProcessTimeoutMs)) return RunResult();
  // The write is only buffered here. The channel closes once the data has gone out, which gives
  // the decoder its end of input; without that, a run with "--file -" would wait for more until
  // the timeout.
  p.write(stdinData);
  p.closeWriteChannel();
  // Waiting also moves data through the pipes, so a long output cannot block the decoder. After a
  // timeout the process is killed and waited for again, and finish() then reports -1 with whatever
  // was printed.
  if (!p.waitForFinished(kProcessTimeoutMs)) {
    p.kill();
    p.waitForFinished();
  }
  return finish(p);
}

// The arguments follow the message fields, radial, along, cross and then clock, whereas a printed
// line has the clock first. Fields not set here stay zero from the memset.
ClockOrbit::SatData satData(int number, int iod, double radial, double along, double cross,
                            double clock) {
  ClockOrbit::SatData sd;
  std::memset(&sd, 0, sizeof sd);
  sd.SatNumber = number;
  sd.Iod = iod;
  sd.Radial = radial;
  sd.AlongTrack = along;
  sd.CrossTrack = cross;
  sd.ClockOffset = clock;
  return sd;
}

// One GPS and one GLONASS satellite at GPS seconds of week gpsSow.
ClockOrbit smallRecord(int gpsSow, int gloSod) {
  // G05 takes slot 0 and R03 slot FirstGloSat, since the GLONASS entries start at a fixed index
  // whatever the GPS count. The corrections are multiples of 1/8 m, exact in binary and whole
  // millimetres, so expected lines can be written by hand. The caller keeps the two times
  // consistent: 345605 = 4 x 86400 + 5 goes with second of day 5.
  ClockOrbit co;
  std::memset(&co, 0, sizeof co);
  co.GpsSecondOfWeek = gpsSow;
  co.GloSecondOfDay = gloSod;
  co.ClockPresent = 1;
  co.OrbitPresent = 1;
  co.OrbitIndicator1 = 1;
  co.GpsSatCount = 1;
  co.Sat[0] = satData(5, 77, 0.125, -0.5, 1.5, 1.25);
  co.GloSatCount = 1;
  co.Sat[FirstGloSat] = satData(3, 33, -0.125, 0.25, 0.0, -3.25);
  return co;
}

// With SelectAuto a record holding both systems gives two frames, 4056 and then 4057. A message
// selector gives just that one message, even when the record holds more.
QByteArray encode(const ClockOrbit& co, int selector = SelectAuto) {
  return rtcmtest::encodeClockOrbit(co, selector, 0, kBufferBytes);
}

// Two biases on G07 show that the decoder prints type and value pairs one after another on a
// single line, the values with two decimals.
QByteArray gpsBiasFrame() {
  CodeBias bias;
  std::memset(&bias, 0, sizeof bias);
  bias.GpsSecondOfWeek = 345605;
  bias.GpsSatCount = 1;
  bias.Sat[0].SatNumber = 7;
  bias.Sat[0].BiasCount = 2;
  bias.Sat[0].Biases[0] = {0, 1.25f};
  bias.Sat[0].Biases[1] = {11, -0.5f};
  return rtcmtest::encodeBias(bias, SelectAuto, 0, kBufferBytes);
}

// One satellite of one system in a standard combined message.
QByteArray ssrFrame(int system, int epoch, int satId, int iod, double c0, double radial,
                    double along, double cross) {
  // The epoch is in the system's own time: seconds of week for GPS and Galileo, seconds of the
  // BeiDou week for BeiDou, seconds of the Moscow day for GLONASS. Callers convert beforehand.
  SsrOrbitClock rec;
  std::memset(&rec, 0, sizeof rec);
  rec.System = system;
  rec.EpochTime = epoch;
  rec.SatCount = 1;
  rec.Sat[0].SatId = satId;
  rec.Sat[0].Iod = iod;
  rec.Sat[0].C0 = c0;
  rec.Sat[0].Radial = radial;
  rec.Sat[0].AlongTrack = along;
  rec.Sat[0].CrossTrack = cross;
  char buf[kBufferBytes];
  const int n = MakeSsrOrbitClock(&rec, 0, buf, int(kBufferBytes), nullptr);
  // The length is passed explicitly because a binary frame may hold zero bytes, at which a plain C
  // string would end.
  return QByteArray(buf, n);
}

// Only a few fields are set; the zero ones must still appear in the printed line, as "0". The week
// is printed as transmitted, 465, with no rollover added.
QByteArray gpsEphFrame() {
  EphGps e;
  std::memset(&e, 0, sizeof e);
  e.SatId = 32;
  e.Week = 465;
  e.Iode = 11;
  e.Iodc = 11;
  e.Toc = 216000;
  e.Toe = 216000;
  e.SqrtA = 5153.5;
  char buf[kBufferBytes];
  return QByteArray(buf, MakeEphGps(&e, buf, int(kBufferBytes)));
}

// The time of day comes in three parts: 11 h, 1 min and one half minute, which the decoder prints
// as 11:01:30.
QByteArray glonassEphFrame() {
  EphGlonass e;
  std::memset(&e, 0, sizeof e);
  e.SatId = 4;
  e.FrequencyChannel = 6;
  e.Tb = 45;
  e.TkHours = 11;
  e.TkMinutes = 1;
  e.TkHalfMinute = 1;
  e.X = 1000.5;
  char buf[kBufferBytes];
  return QByteArray(buf, MakeEphGlonass(&e, buf, int(kBufferBytes)));
}

// A full random epoch of GPS satellites (31) at GPS seconds of week sow.
ClockOrbit randomGpsRecord(int sow, unsigned seed) {
  // The seed fixes the sequence, but C++ leaves open the order in which the metres(rng) arguments
  // below are evaluated and how the distribution computes its values. Another compiler or library
  // may therefore give other frames from the same seed.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> metres(-50.0, 50.0);
  ClockOrbit co;
  std::memset(&co, 0, sizeof co);
  co.GpsSecondOfWeek = sow;
  co.ClockPresent = co.OrbitPresent = co.OrbitIndicator1 = 1;
  co.GpsSatCount = MaxSatsPerMessage;
  for (int i = 0; i < co.GpsSatCount; ++i) {
    co.Sat[i] = satData(i + 1, i, metres(rng), metres(rng), metres(rng), metres(rng));
  }
  return co;
}

// A 4056 frame whose payload holds a false frame start (0xD3 and a byte with the reserved
// bits clear); *at receives its offset. Searched over seeds, so the same frame every run.
QByteArray frameWithFalsePreamble(int* at) {
  // A random position matches with a chance of about 1 in 256 x 64 = 16384, so many seeds may be
  // needed. The search starts at byte 8, which leaves room for a damaged bit before the match, and
  // stops short of the 3 CRC bytes. If no seed fits, the result is empty and *at is left alone.
  for (unsigned seed = 1; seed < 100000; ++seed) {
    const QByteArray f = encode(randomGpsRecord(345600, seed));
    for (int i = 8; i + 1 < f.size() - 3; ++i) {
      if (static_cast<unsigned char>(f[i]) == 0xD3 &&
          (static_cast<unsigned char>(f[i + 1]) & 0xFC) == 0) {
        *at = i;
        return f;
      }
    }
  }
  return QByteArray();
}

// A frame's size from its length field.
int frameSize(const QByteArray& bytes, int at = 0) {
  // The 10-bit payload length is the low two bits of the second byte followed by the third; the 6
  // added are 3 header and 3 CRC bytes. Example: D3 01 2C gives 300 + 6 = 306. At least three
  // bytes must be present from `at` on.
  return (((static_cast<unsigned char>(bytes[at + 1]) & 0x03) << 8) |
          static_cast<unsigned char>(bytes[at + 2])) +
         6;
}

// Value as the decoder recovers it: truncated toward zero to whole millimetres, never "-0".
double wireMetres(double v) { return std::trunc(v * kMmResolution) / kMmResolution + 0.0; }

// Builds the line from the values before encoding, so each goes through wireMetres() first:
// 12.3456 becomes 12.345 and -12.3456 becomes -12.345, where printf alone would round to 12.346. A
// value such as -0.0004 truncates to minus zero; the 0.0 added there makes it print as 0.000.
QByteArray recordLine(int week, double sow, const char* sat, int iod, double clk, double r,
                      double a, double c) {
  char line[160];
  std::snprintf(line, sizeof line, kRecordLineFormat, ' ', week, sow, sat, iod, wireMetres(clk),
                wireMetres(r), wireMetres(a), wireMetres(c));
  return QByteArray(line);
}

}  // namespace

// The temporary folder is the only state the tests share, and each run writes its input file anew,
// so the tests do not depend on each other's order.
class tst_Decoder : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this first and skips the other tests when it fails, so a missing decoder binary
  // is reported once and by its path.
  void initTestCase() {
    QVERIFY2(QFile::exists(QStringLiteral(VRO_DECODER_BINARY)), VRO_DECODER_BINARY);
    QVERIFY(_dir.isValid());
  }

  void messageLines_data();
  void messageLines();
  void fullEpochMatchesRecordLines();
  void damagedInput_data();
  void damagedInput();
  void standardInputAndCount();
  void tcpSource();
  void ntripSource_data();
  void ntripSource();
  void usageErrors_data();
  void usageErrors();

 private:
  // The file is flushed and closed when f goes out of scope, before the decoder opens it. Rows of
  // one test reuse the same name, and opening for writing empties the previous content. An empty
  // path means the write failed.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = _dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
    return path;
  }

  QTemporaryDir _dir;
};

void tst_Decoder::messageLines_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("expected");

  const ClockOrbit co = smallRecord(345605, 5);
  // The GLONASS message carries only second of day 5. Week and day come from the GPS message
  // before it: 345605 lies in the day starting at 345600, so R03 gets 345605.0 too.
  QTest::newRow("4056+4057 with --week: record-file layout, GLONASS day from the GPS message")
      << encode(co) << QStringList{QStringLiteral("--week"), QStringLiteral("1505")}
      << QByteArray(
             "  1505 345605.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  1505 345605.0 R03   33      -3.250    -0.125    0.250    0.000\n");
  // Without a week there is no week column, and the GLONASS time stays as transmitted, 5.0.
  QTest::newRow("4056+4057 without week: GPS seconds of week, GLONASS seconds of day")
      << encode(co) << QStringList()
      << QByteArray(
             "  345605.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  5.0 R03   33      -3.250    -0.125    0.250    0.000\n");
  // The record holds both systems, but the selector lets only the GPS clock message out. A "-" is
  // padded to the width of the number it replaces, so the columns stay aligned.
  QTest::newRow("4051 clock only: orbit columns '-'")
      << encode(co, MsgGpsClock) << QStringList()
      << QByteArray("  345605.0 G05   77       1.250         -        -        -\n");
  QTest::newRow("4053 orbit only: clock column '-'")
      << encode(co, MsgGloOrbit) << QStringList()
      << QByteArray("  5.0 R03   33           -    -0.125    0.250    0.000\n");
  QTest::newRow("4052 code biases")
      << gpsBiasFrame() << QStringList() << QByteArray("  345605.0 G07  bias 0 1.25 11 -0.50\n");
  // The epochs are 5 s apart: 604795 + 5 = 604800, which is second 0 of the next week. The drop in
  // seconds of week is what moves the printed week from 1505 to 1506.
  QTest::newRow("--week advances when the GPS seconds of week wrap")
      << encode(smallRecord(604795, 86395), MsgGpsCombined) +
             encode(smallRecord(0, 0), MsgGpsCombined)
      << QStringList{QStringLiteral("--week"), QStringLiteral("1505")}
      << QByteArray(
             "  1505 604795.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  1506 0.0 G05   77       1.250     0.125   -0.500    1.500\n");
  // 172795 is 23:59:55 of its day (86400 + 86395). GLONASS second of day 0 could be 86400 or
  // 172800; the one nearer to the GPS epoch, 5 s later, is expected.
  QTest::newRow("GLONASS epoch just after the GPS day's midnight goes to the next day")
      << encode(smallRecord(172795, 86395), MsgGpsCombined) +
             encode(smallRecord(0, 0), MsgGloCombined)
      << QStringList{QStringLiteral("--week"), QStringLiteral("1505")}
      << QByteArray(
             "  1505 172795.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  1505 172800.0 R03   33      -3.250    -0.125    0.250    0.000\n");
  // GPS 345605 s is Thursday 00:00:05; with 18 leap seconds that is 02:59:47 Moscow time.
  const QByteArray ssrGpsAndGlonass = ssrFrame(SsrGps, 345605, 5, 77, 1.25, 0.125, -0.5, 1.5) +
                                      ssrFrame(SsrGlonass, 10787, 3, 33, -3.25, -0.125, 0.25, 0.0);
  // GPS second of day = Moscow time - 3 h + leap seconds: 10787 - 10800 + 18 = 5, hence 345605.0
  // on the GPS message's day. With the 14 s of the next row it is 1, hence 345601.0.
  QTest::newRow("1060+1066 with --week 2000: 18 leap seconds from the table")
      << ssrGpsAndGlonass << QStringList{QStringLiteral("--week"), QStringLiteral("2000")}
      << QByteArray(
             "  2000 345605.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  2000 345605.0 R03   33      -3.250    -0.125    0.250    0.000\n");
  // In week 1505 (2008) GPS - UTC was 14 s: the same Moscow time is 4 s earlier in GPS time.
  QTest::newRow("1060+1066 with --week 1505: 14 leap seconds from the table")
      << ssrGpsAndGlonass << QStringList{QStringLiteral("--week"), QStringLiteral("1505")}
      << QByteArray(
             "  1505 345605.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  1505 345601.0 R03   33      -3.250    -0.125    0.250    0.000\n");
  // Here 10787 - 10800 + 17 = 4. With no week given, the result is printed as a GPS second of day,
  // 4.0.
  QTest::newRow("1066 with --leap-seconds 17: one second later in GPS time")
      << ssrGpsAndGlonass << QStringList{QStringLiteral("--leap-seconds"), QStringLiteral("17")}
      << QByteArray(
             "  345605.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  4.0 R03   33      -3.250    -0.125    0.250    0.000\n");
  // 345591 + 14 = 345605, so both systems print the same time. The Galileo IOD 1023 has four
  // digits in a column three wide, which shifts the rest of its line by one character.
  QTest::newRow("1243 Galileo and 1261 BeiDou: BDT moved 14 s to GPS time")
      << ssrFrame(SsrGalileo, 345605, 11, 1023, 0.5, 0.0, 0.0, 0.0) +
             ssrFrame(SsrBeidou, 345591, 8, 1, -0.5, 1.0, 0.0, 0.0)
      << QStringList()
      << QByteArray(
             "  345605.0 E11  1023       0.500     0.000    0.000    0.000\n"
             "  345605.0 C08    1      -0.500     1.000    0.000    0.000\n");
  // 1261 and 1262 written out field by field: the BeiDou block's toe modulo (10 bits) and
  // IOD (8 bits) after the satellite ID; the URA message's 3-bit class and 3-bit value.
  rtcmtest::BitPacker bds;
  // The order and widths of the fields are the message layout itself, so one wrong width shifts
  // everything after it. After satellite 8 come 596 and 50, of which the line shows 50. Radial
  // 10000 and clock -5000 are in units of 0.1 mm: 1.000 m and -0.500 m.
  for (const auto& [bits, value] : std::initializer_list<std::pair<int, qint64>>{
           {12, 1261}, {20, 345591}, {4, 0},  {1, 0},    {1, 0},      {4, 0},      {16, 0},
           {4, 0},     {6, 1},       {6, 8},  {10, 596}, {8, 50},     {22, 10000}, {20, 0},
           {20, 0},    {21, 0},      {19, 0}, {19, 0},   {22, -5000}, {21, 0},     {27, 0}}) {
    bds.put(bits, value);
  }
  rtcmtest::BitPacker gpsUra;
  // Class and value combine to class x 8 + value: (4, 1) prints 33 and (7, 7) prints 63. The
  // metres follow from (3^class x (1 + value / 4) - 1) mm: 81 x 1.25 - 1 = 100.25 mm = 0.10025 m,
  // and 2187 x 2.75 - 1 = 6013.25 mm = 6.01325 m.
  for (const auto& [bits, value] : std::initializer_list<std::pair<int, qint64>>{{12, 1061},
                                                                                 {20, 345605},
                                                                                 {4, 0},
                                                                                 {1, 0},
                                                                                 {4, 0},
                                                                                 {16, 0},
                                                                                 {4, 0},
                                                                                 {6, 2},
                                                                                 {6, 5},
                                                                                 {3, 4},
                                                                                 {3, 1},
                                                                                 {6, 7},
                                                                                 {3, 7},
                                                                                 {3, 7}}) {
    gpsUra.put(bits, value);
  }
  QTest::newRow("1261 BeiDou block with toe modulo and IOD; 1061 URA")
      << rtcmtest::makeFrame(bds.bytes()) + rtcmtest::makeFrame(gpsUra.bytes()) << QStringList()
      << QByteArray(
             "  345605.0 C08   50      -0.500     1.000    0.000    0.000\n"
             "  ura 345605 G05 33 0.10025\n"
             "  ura 345605 G07 63 6.01325\n");
  QTest::newRow("1019 and 1020 ephemerides")
      << gpsEphFrame() + glonassEphFrame() << QStringList()
      << QByteArray(
             "  eph 1019 G32 week 465 iode 11 iodc 11 toc 216000 toe 216000 af0 0 af1 0 af2 0 "
             "sqrtA 5153.5 e 0 i0 0 Omega0 0 omega 0 M0 0 health 0 ura 0\n"
             "  eph 1020 R04 channel 6 tb 45 tk 11:01:30 x 1000.5 y 0 z 0 vx 0 vy 0 vz 0 tau 0 "
             "gamma 0 health 0\n");
  // The midnight case in the other direction: second of day 86395 is nearest to GPS second 0 when
  // taken 5 s before it, which is 604795 of week 1504. The GPS line before it keeps week 1505.
  QTest::newRow("GLONASS epoch on Saturday before the GPS week wrapped")
      << encode(smallRecord(0, 0), MsgGpsCombined) + encode(smallRecord(0, 86395), MsgGloCombined)
      << QStringList{QStringLiteral("--week"), QStringLiteral("1505")}
      << QByteArray(
             "  1505 0.0 G05   77       1.250     0.125   -0.500    1.500\n"
             "  1504 604795.0 R03   33      -3.250    -0.125    0.250    0.000\n");
}

void tst_Decoder::messageLines() {
  QFETCH(QByteArray, input);
  QFETCH(QStringList, args);
  QFETCH(QByteArray, expected);
  // An encoder that produced nothing fails here, before the decoder is started on an empty file.
  QVERIFY(!input.isEmpty());
  const QString path = writeFile(QStringLiteral("lines.rtcm"), input);
  const RunResult r = runDecoder(QStringList{QStringLiteral("--file"), path} + args);
  QCOMPARE(r.exitCode, 0);
  QCOMPARE(r.out, expected);
}

// 31 GPS and 24 GLONASS satellites with random corrections: every line equals the server's
// record line of the same values after their transmission at 1 mm.
void tst_Decoder::fullEpochMatchesRecordLines() {
  constexpr int kWeek = 1525;
  constexpr int kSow = 259215;  // Wednesday 00:00:15
  // A fixed seed repeats the same corrections on each run of a given build, so a failure can be
  // reproduced.
  std::mt19937 rng(20090401);
  std::uniform_real_distribution<double> metres(-50.0, 50.0);
  ClockOrbit co;
  std::memset(&co, 0, sizeof co);
  co.GpsSecondOfWeek = kSow;
  // 259215 = 3 x 86400 + 15, so the GLONASS second of day is 15 and must lead back to the same GPS
  // second in the printed lines.
  co.GloSecondOfDay = kSow % 86400;
  co.ClockPresent = co.OrbitPresent = co.OrbitIndicator1 = 1;
  co.GpsSatCount = 31;
  co.GloSatCount = 24;
  QByteArray expected;
  // One index runs over both systems, GPS first, because 4056 is sent and printed before 4057.
  // Index 31 is the first GLONASS satellite: number 1, stored in slot FirstGloSat.
  for (int i = 0; i < co.GpsSatCount + co.GloSatCount; ++i) {
    const bool gps = i < co.GpsSatCount;
    const int number = gps ? i + 1 : i - co.GpsSatCount + 1;
    ClockOrbit::SatData& sd = co.Sat[gps ? i : FirstGloSat + i - co.GpsSatCount];
    // The modulo keeps the IOD within 8 bits (i = 37 gives 259 - 256 = 3), and as 7 and 256 share
    // no factor, the 55 values all differ. The order in which the random arguments are drawn does
    // not matter, since the expected line is made from the stored values.
    sd = satData(number, (7 * i) % 256, metres(rng), metres(rng), metres(rng), metres(rng));
    const QByteArray sat = (gps ? "G" : "R") + QByteArray::number(number).rightJustified(2, '0');
    expected += recordLine(kWeek, kSow, sat.constData(), sd.Iod, sd.ClockOffset, sd.Radial,
                           sd.AlongTrack, sd.CrossTrack);
  }
  const QString path = writeFile(QStringLiteral("full.rtcm"), encode(co));
  const RunResult r = runDecoder({QStringLiteral("--file"), path, QStringLiteral("--week"),
                                  QString::number(kWeek), QStringLiteral("--stats")});
  QCOMPARE(r.exitCode, 0);
  QCOMPARE(r.out, expected);
  QCOMPARE(r.stats.value("frames"), 2);
  QCOMPARE(r.stats.value("msg_4056"), 1);
  QCOMPARE(r.stats.value("msg_4057"), 1);
  QCOMPARE(r.stats.value("lines"), 55);
}

// A frame whose CRC fails counts in crcErrors. A frame that the input ends within counts in
// partialFrames, and its bytes in partialBytes. Good frames behind the damage must still be
// printed.
void tst_Decoder::damagedInput_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<qint64>("frames");
  QTest::addColumn<qint64>("crcErrors");
  QTest::addColumn<qint64>("partialFrames");
  QTest::addColumn<qint64>("partialBytes");
  QTest::addColumn<QByteArray>("expected");  // lines of the frames that survive

  // Only the GPS message is encoded, so a frame that survives gives exactly one line.
  const QByteArray first = encode(smallRecord(345605, 5), MsgGpsCombined);
  const QByteArray second = encode(smallRecord(345610, 10), MsgGpsCombined);
  const QByteArray secondLine = "  345610.0 G05   77       1.250     0.125   -0.500    1.500\n";
  const QByteArray firstLine = "  345605.0 G05   77       1.250     0.125   -0.500    1.500\n";

  QByteArray flipped = first + second;
  // Byte 10 lies in the payload, behind the 3 header bytes, so the length still holds and only the
  // CRC shows the damage.
  flipped[10] = char(flipped[10] ^ 0x08);  // one payload bit of the first frame
  QTest::newRow("flipped payload bit in the first of two frames")
      << flipped << qint64(1) << qint64(1) << qint64(0) << qint64(0) << secondLine;

  // A damaged frame counts once, although the scan tries its false frame start too.
  int falseAt = 0;
  QByteArray withFalse = frameWithFalsePreamble(&falseAt);
  QVERIFY2(!withFalse.isEmpty(), "no seed gives a frame with a false frame start");
  QVERIFY(falseAt > 5);  // the flipped bit lies before the false frame start
  withFalse[5] = char(withFalse[5] ^ 0x10);
  QByteArray after;
  // Each frame holds 31 satellites, so three give the 93 lines expected below. The length read at
  // the false frame start can be up to 1023 bytes and so reach into these frames, which must
  // nevertheless be found whole.
  for (int k = 0; k < 3; ++k) after += encode(randomGpsRecord(345605 + 5 * k, 7 + k));
  QTest::newRow("flipped bit in a frame holding a false frame start, three good frames after")
      << withFalse + after << qint64(3) << qint64(1) << qint64(0) << qint64(0)
      << QByteArray("*93");  // "*N": only the number of lines is checked

  QByteArray crcFlipped = first + second;
  // The last byte of a frame belongs to its CRC. The payload is intact here, yet the frame must be
  // dropped.
  crcFlipped[first.size() - 1] = char(crcFlipped[first.size() - 1] ^ 0x01);
  QTest::newRow("flipped CRC bit in the first of two frames")
      << crcFlipped << qint64(1) << qint64(1) << qint64(0) << qint64(0) << secondLine;

  QByteArray shorter = first + second;
  // The CRC is now looked for 4 bytes too early and does not match. The scan has to pass over the
  // rest of the first frame to reach the second.
  shorter[2] = char(shorter[2] - 4);  // length field says 4 bytes less
  QTest::newRow("length field too small in the first frame")
      << shorter << qint64(1) << qint64(1) << qint64(0) << qint64(0) << secondLine;

  QByteArray longer = first + second;
  // The claimed frame covers the first 4 bytes of the second one, its preamble included. The
  // second frame is found only if the scan resumes inside the rejected bytes and does not skip the
  // claimed length.
  longer[2] = char(longer[2] + 4);  // the first frame would reach into the second
  QTest::newRow("length field too large in the first frame")
      << longer << qint64(1) << qint64(1) << qint64(0) << qint64(0) << secondLine;

  // The size 11 is given because the text contains a zero byte. 0xD3 0xFF has reserved bits set,
  // and so has the last 0xD3 once the next frame's 0xD3 follows it. Neither is a frame start, so
  // no CRC error is expected.
  const QByteArray garbage = QByteArray("\r\nnoise\x00\xD3\xFF\xD3", 11);
  QTest::newRow("noise and false preambles before and between frames")
      << garbage + first + garbage + second << qint64(2) << qint64(0) << qint64(0) << qint64(0)
      << firstLine + secondLine;

  // The cuts leave the preamble alone, part of the header, the whole header, part of the payload,
  // and everything but the last CRC byte. In each case all bytes left over count as one partial
  // frame.
  for (const int cut : {1, 2, 3, 20, frameSize(second) - 1}) {
    QTest::addRow("good frame, then a frame cut after %d bytes", cut)
        << first + second.left(cut) << qint64(1) << qint64(0) << qint64(1) << qint64(cut)
        << firstLine;
  }
  // An input without data is no error: exit code 0 and no lines.
  QTest::newRow("empty input") << QByteArray() << qint64(0) << qint64(0) << qint64(0) << qint64(0)
                               << QByteArray();
}

void tst_Decoder::damagedInput() {
  QFETCH(QByteArray, input);
  QFETCH(qint64, frames);
  QFETCH(qint64, crcErrors);
  QFETCH(qint64, partialFrames);
  QFETCH(qint64, partialBytes);
  QFETCH(QByteArray, expected);
  const QString path = writeFile(QStringLiteral("damaged.rtcm"), input);
  const RunResult r = runDecoder({QStringLiteral("--file"), path, QStringLiteral("--stats")});
  QCOMPARE(r.exitCode, 0);
  // Decoder lines begin with a space, so a leading "*" in the expected text can only be the
  // line-count marker.
  if (expected.startsWith('*')) {
    QCOMPARE(r.out.count('\n'), expected.mid(1).toInt());
  } else {
    QCOMPARE(r.out, expected);
  }
  QCOMPARE(r.stats.value("frames"), frames);
  QCOMPARE(r.stats.value("crc_errors"), crcErrors);
  QCOMPARE(r.stats.value("partial_frames"), partialFrames);
  QCOMPARE(r.stats.value("partial_bytes"), partialBytes);
}

void tst_Decoder::standardInputAndCount() {
  // Two epochs of two messages with one satellite each: 4 frames and 4 lines.
  const ClockOrbit co = smallRecord(345605, 5);
  const QByteArray input = encode(co) + encode(smallRecord(345610, 10));
  const RunResult all =
      runDecoder({QStringLiteral("--file"), QStringLiteral("-"), QStringLiteral("--stats")}, input);
  QCOMPARE(all.exitCode, 0);
  QCOMPARE(all.stats.value("frames"), 4);
  QCOMPARE(all.out.count('\n'), 4);

  // The count is of messages, not epochs: the decoder stops after G05, before the GLONASS message
  // of the same epoch.
  const RunResult one =
      runDecoder({QStringLiteral("--file"), QStringLiteral("-"), QStringLiteral("--count"),
                  QStringLiteral("1"), QStringLiteral("--stats")},
                 input);
  QCOMPARE(one.exitCode, 0);
  QCOMPARE(one.stats.value("frames"), 1);
  QCOMPARE(one.out, QByteArray("  345605.0 G05   77       1.250     0.125   -0.500    1.500\n"));
}

// A plain TCP server that sends two epochs and closes: the decoder ends with the connection.
void tst_Decoder::tcpSource() {
  const QByteArray data = encode(smallRecord(345605, 5)) + encode(smallRecord(345610, 10));
  QTcpServer server;
  // Port 0 lets the system choose a free port, which is then passed to the decoder, so parallel
  // test runs do not collide.
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  connect(&server, &QTcpServer::newConnection, this, [&server, &data] {
    QTcpSocket* s = server.nextPendingConnection();
    s->write(data);
    // The socket closes only after the buffered data has been sent, so the decoder receives both
    // epochs before the connection ends.
    s->disconnectFromHost();
  });
  QProcess p;
  // The spy is set up before the start so that a quick exit is not missed. Its wait() runs the
  // event loop, which the server in this same thread needs in order to accept and answer;
  // QProcess::waitForFinished() would block it.
  QSignalSpy finished(&p, &QProcess::finished);
  p.start(QStringLiteral(VRO_DECODER_BINARY),
          {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
           QStringLiteral("--stats")});
  QVERIFY(finished.wait(kProcessTimeoutMs));
  const RunResult r = finish(p);
  QCOMPARE(r.exitCode, 0);
  QCOMPARE(r.stats.value("frames"), 4);
  QCOMPARE(r.out.count('\n'), 4);
}

// Two frames mean that the epoch's 4056 and 4057 both arrived after the reply was stripped. The
// ICY reply is a single line with the data right behind it, while the HTTP reply ends with a blank
// line.
void tst_Decoder::ntripSource_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<QString>("user");
  QTest::addColumn<int>("exitCode");
  QTest::addColumn<qint64>("frames");

  QTest::newRow("ICY 200 OK, then the frames")
      << QByteArray("ICY 200 OK\r\n") << QString() << 0 << qint64(2);
  QTest::newRow("with --user: basic authorization")
      << QByteArray("ICY 200 OK\r\n") << QStringLiteral("op:s3cret") << 0 << qint64(2);
  QTest::newRow("HTTP/1.0 200 OK with header lines")
      << QByteArray("HTTP/1.0 200 OK\r\nServer: test\r\n\r\n") << QString() << 0 << qint64(2);
  QTest::newRow("refused: bad password")
      << QByteArray("ERROR - Bad Password\r\n") << QString() << 1 << qint64(0);
  // This reply also says 200 OK but carries no stream, so the decoder must tell it apart by its
  // first word and end with 1.
  QTest::newRow("unknown mountpoint: source table")
      << QByteArray("SOURCETABLE 200 OK\r\n\r\nENDSOURCETABLE\r\n") << QString() << 1 << qint64(0);
}

// A minimal Ntrip v1 broadcaster: checks the request, answers, sends one epoch and closes.
void tst_Decoder::ntripSource() {
  QFETCH(QByteArray, reply);
  QFETCH(QString, user);
  QFETCH(int, exitCode);
  QFETCH(qint64, frames);

  const QByteArray data = encode(smallRecord(345605, 5));
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  QByteArray request;
  connect(&server, &QTcpServer::newConnection, this, [&] {
    QTcpSocket* s = server.nextPendingConnection();
    // A request may arrive in pieces, so it is gathered until the blank line that ends it. The
    // socket pointer is captured by value because it is local to the outer handler, which has
    // returned by then; the other captures outlive the wait below.
    connect(s, &QTcpSocket::readyRead, s, [&, s] {
      request += s->readAll();
      if (!request.endsWith("\r\n\r\n")) return;
      s->write(reply);
      // The source table is excluded by name since it contains "200 OK" as well.
      if (reply.contains("200 OK") && !reply.startsWith("SOURCETABLE")) s->write(data);
      s->disconnectFromHost();
    });
  });
  QProcess p;
  QSignalSpy finished(&p, &QProcess::finished);
  QStringList args{QStringLiteral("--ntrip"),
                   QStringLiteral("127.0.0.1:%1/CORR1").arg(server.serverPort()),
                   QStringLiteral("--stats")};
  if (!user.isEmpty()) args << QStringLiteral("--user") << user;
  p.start(QStringLiteral(VRO_DECODER_BINARY), args);
  QVERIFY(finished.wait(kProcessTimeoutMs));
  const RunResult r = finish(p);

  // The request is compared as a whole, so the header order and the line ends count too. The
  // authorization line, the base64 form of the --user text, may appear only when --user was given.
  QByteArray expectedRequest = "GET /CORR1 HTTP/1.0\r\nUser-Agent: NTRIP VRODecoder/1.0\r\n";
  if (!user.isEmpty()) {
    expectedRequest += "Authorization: Basic " + user.toLatin1().toBase64() + "\r\n";
  }
  expectedRequest += "\r\n";
  QCOMPARE(request, expectedRequest);
  QCOMPARE(r.exitCode, exitCode);
  QCOMPARE(r.stats.value("frames"), frames);
  if (exitCode != 0) QVERIFY2(!r.err.isEmpty(), "a refusal is reported on standard error");
}

// Each row breaks one rule of the command line; 70000, for instance, is above the highest port,
// 65535.
void tst_Decoder::usageErrors_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("no source") << QStringList();
  QTest::newRow("two sources") << QStringList{QStringLiteral("--file"), QStringLiteral("-"),
                                              QStringLiteral("--tcp"),
                                              QStringLiteral("127.0.0.1:1")};
  QTest::newRow("ntrip without mountpoint")
      << QStringList{QStringLiteral("--ntrip"), QStringLiteral("127.0.0.1:2101")};
  QTest::newRow("port out of range")
      << QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:70000")};
  QTest::newRow("negative leap seconds")
      << QStringList{QStringLiteral("--file"), QStringLiteral("-"),
                     QStringLiteral("--leap-seconds"), QStringLiteral("-1")};
  QTest::newRow("count 0") << QStringList{QStringLiteral("--file"), QStringLiteral("-"),
                                          QStringLiteral("--count"), QStringLiteral("0")};
}

// Exit code 2 separates a wrong command line from a refused stream, which ends with 1. Standard
// input is empty and closed in these runs, so a decoder that accepted the arguments of a "--file
// -" row would end at once and not hang.
void tst_Decoder::usageErrors() {
  QFETCH(QStringList, args);
  const RunResult r = runDecoder(args);
  QCOMPARE(r.exitCode, 2);
  QVERIFY(r.out.isEmpty());
}

// Provides a main() with an event loop but no GUI, enough for processes and sockets and usable
// without a display. The moc include after it is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(tst_Decoder)
#include "tst_decoder.moc"
