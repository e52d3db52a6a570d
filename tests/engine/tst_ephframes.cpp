// Navigation records as ephemeris frames: the example records and made-up Galileo and
// BeiDou records go into their messages and come back to the record's values within the
// message resolution; tb follows the SSR IOD rule; records without a message give nothing.
#include <QFile>
#include <QtTest>
#include <cmath>
#include <memory>

#include "ephframes.h"

namespace {

// Records hold angles in radians and the messages hold semicircles, so one step of an angle field
// is kPi times a power of two.
constexpr double kPi = 3.1415926535898;  // semicircle conversion of the messages
constexpr int kGpsRecordLines = 8;
constexpr int kGloRecordLines = 4;

// Takes ownership of the object newEphFromLines returns. The concrete type follows from the
// record, and the tests downcast on that basis.
std::unique_ptr<t_eph> record(const QStringList& lines) {
  return std::unique_ptr<t_eph>(newEphFromLines(lines));
}

// Lines of the example records: G32 first, R04 after it.
QStringList exampleLines() {
  QFile file(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    // An empty list fails the size check in initTestCase, and Qt Test then skips the test
    // functions.
    return QStringList();
  }
  // Skipping empty parts drops the piece after a final newline, which would otherwise break the
  // exact line count.
  return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Cuts the buffer to the byte count ephemerisFrame returns, so a count of 0 becomes an empty
// array, which the tests for "no message" look for. A smaller size shows how the encoder treats a
// short buffer.
QByteArray frameOf(const t_eph& eph, int leapSeconds, int size = EphMaxFrameBytes) {
  QByteArray buf(size, '\0');
  const int n = ephemerisFrame(eph, leapSeconds, buf.data(), size);
  buf.truncate(n);
  return buf;
}

// |a - b| within half a step of `resolution` (record units).
#define QCOMPARE_STEP(a, b, resolution)                 \
  QVERIFY2(                                             \
      std::fabs((a) - (b)) <= 0.5000001 * (resolution), \
      qPrintable(                                       \
          QStringLiteral("%1 = %2, record %3").arg(#a).arg((a), 0, 'g', 15).arg((b), 0, 'g', 15)))

// Clock time and ephemeris time differ here: 10:10:00 on a Thursday is second 382200 of the week,
// while Toe is 354600. Mixing up the two would show in galileoINav.
const QStringList kGalileoLines = {
    "E11 2020 06 25 10 10 00 -5.12353540398e-04 -7.24753590344e-12  0.00000000000e+00",
    "     9.10000000000e+01  1.32187500000e+02  2.63796702981e-09  3.13617193571e-01",
    "     6.11133873463e-06  1.68418928515e-04  1.06487423182e-05  5.44061328697e+03",
    "     3.54600000000e+05  1.86264514923e-09  1.18521009154e+00  2.79396772385e-08",
    "     9.85862399316e-01  1.38781250000e+02  3.34108853608e-01 -5.50666366581e-09",
    "    -8.92894621017e-11  5.17000000000e+02  2.11100000000e+03  0.00000000000e+00",
    "     3.12000000000e+00  4.51000000000e+02 -4.19095158577e-09 -4.88944351673e-09",
    "     3.55295000000e+05",
};

const QStringList kBeidouLines = {
    "C08 2020 06 25 10 00 00  2.68446095288e-04  4.24771773648e-11  0.00000000000e+00",
    "     1.00000000000e+00 -5.94531250000e+02  6.57241665385e-10  2.85196734919e+00",
    "    -1.92504376173e-05  1.38541744091e-02  1.50934793055e-05  6.49332315063e+03",
    "     3.81600000000e+05  2.12155282497e-07 -1.04011178732e+00 -1.04773789644e-07",
    "     9.74497553802e-01 -2.64609375000e+02 -2.19620003548e+00 -8.37105726081e-10",
    "     3.96444198065e-10  0.00000000000e+00  7.55000000000e+02  0.00000000000e+00",
    "     2.00000000000e+00  0.00000000000e+00  1.04000000000e-08  6.60000000000e-09",
    "     3.81000000000e+05  1.00000000000e+00",
};

}  // namespace

// Each round trip encodes a record with frameOf, decodes it with the matching GetEph function and
// compares the result with the record's own fields. Integer fields must match exactly, scaled ones
// within half a step, the largest error that rounding to nearest can cause. Qt Test runs
// initTestCase first, and it fills the line lists that the GPS and GLONASS tests read. A slot
// ending in _data supplies the rows for the slot of the same name.
class tst_EphFrames : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void gpsExample();
  void glonassExample();
  void glonassTb_data();
  void glonassTb();
  void galileoINav();
  void galileoFNavHasNoFrame();
  void beidou();
  void nothingToSend_data();
  void nothingToSend();

 private:
  QStringList _gpsLines;
  QStringList _gloLines;
};

void tst_EphFrames::initTestCase() {
  const QStringList lines = exampleLines();
  // QCOMPARE returns from the function on failure, so the lists are cut only from a file of
  // exactly 8 + 4 lines.
  QCOMPARE(lines.size(), kGpsRecordLines + kGloRecordLines);
  _gpsLines = lines.mid(0, kGpsRecordLines);
  _gloLines = lines.mid(kGpsRecordLines, kGloRecordLines);
}

void tst_EphFrames::gpsExample() {
  const auto eph = record(_gpsLines);
  const QByteArray frame = frameOf(*eph, 14);
  // The cast to int is needed because QCOMPARE wants both sides of one type, and the size type of
  // QByteArray differs between Qt versions.
  QCOMPARE(int(frame.size()), EphGpsFrameBytes);
  EphGps m;
  QCOMPARE(GetEphGps(&m, frame.constData(), int(frame.size()), nullptr), EphDecodeOk);
  // The unchecked downcast relies on the record starting with G. The reference points into eph,
  // which must stay alive while f is used.
  const t_ephGPS::Fields& f = static_cast<const t_ephGPS&>(*eph).fields();
  QCOMPARE(m.SatId, 32);
  // The message has 10 bits for the week, so 1489 arrives as 465.
  QCOMPARE(m.Week, 1489 % 1024);
  QCOMPARE(m.SvAccuracy, 0);  // 2.0 m is within the 2.4 m of index 0
  QCOMPARE(m.Iode, 11);
  QCOMPARE(m.Iodc, 11);
  QCOMPARE(m.Health, 0);
  QCOMPARE(m.FitInterval, 0);  // 4 h
  // 216000 = 2 x 86400 + 43200, which is Tuesday 12:00 of the GPS week.
  QCOMPARE(m.Toc, 216000.0);
  QCOMPARE(m.Toe, 216000.0);
  // One step is about 4.7e-10 s, so the error may reach about 2.3e-10 s. Cutting off instead of
  // rounding could miss by nearly a whole step.
  QCOMPARE_STEP(m.Af0, f.Af0, std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.Af1, f.Af1, std::ldexp(1.0, -43));
  QCOMPARE_STEP(m.Crs, f.Crs, std::ldexp(1.0, -5));
  QCOMPARE_STEP(m.DeltaN, f.DeltaN, kPi * std::ldexp(1.0, -43));
  QCOMPARE_STEP(m.M0, f.M0, kPi * std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.Cuc, f.Cuc, std::ldexp(1.0, -29));
  QCOMPARE_STEP(m.Eccentricity, f.Eccentricity, std::ldexp(1.0, -33));
  QCOMPARE_STEP(m.Cus, f.Cus, std::ldexp(1.0, -29));
  QCOMPARE_STEP(m.SqrtA, f.SqrtA, std::ldexp(1.0, -19));
  QCOMPARE_STEP(m.Cic, f.Cic, std::ldexp(1.0, -29));
  QCOMPARE_STEP(m.Omega0, f.Omega0, kPi * std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.Cis, f.Cis, std::ldexp(1.0, -29));
  QCOMPARE_STEP(m.I0, f.I0, kPi * std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.Crc, f.Crc, std::ldexp(1.0, -5));
  QCOMPARE_STEP(m.Omega, f.Omega, kPi * std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.OmegaDot, f.OmegaDot, kPi * std::ldexp(1.0, -43));
  QCOMPARE_STEP(m.Idot, f.Idot, kPi * std::ldexp(1.0, -43));
  QCOMPARE_STEP(m.Tgd, f.TGD, std::ldexp(1.0, -31));
}

void tst_EphFrames::glonassExample() {
  const auto eph = record(_gloLines);
  const QByteArray frame = frameOf(*eph, 14);
  QCOMPARE(int(frame.size()), EphGlonassFrameBytes);
  EphGlonass m;
  QCOMPARE(GetEphGlonass(&m, frame.constData(), int(frame.size()), nullptr), EphDecodeOk);
  const t_ephGlo::Fields& f = static_cast<const t_ephGlo&>(*eph).fields();
  QCOMPARE(m.SatId, 4);
  QCOMPARE(m.FrequencyChannel, 6);
  QCOMPARE(m.BnMsb, 0);
  // tb counts quarter hours of the Moscow day: 11:15 is 675 minutes, and 675 / 15 = 45.
  QCOMPARE(m.Tb, 45);  // 08:15:14 GPS - 14 s + 3 h = 11:15 Moscow time
  // frame time 28860 s of the UTC week: 08:01:00 UTC, 11:01:00 Moscow time
  QCOMPARE(m.TkHours, 11);
  QCOMPARE(m.TkMinutes, 1);
  QCOMPARE(m.TkHalfMinute, 0);
  QCOMPARE(m.En, 0);
  // Compared without a sign change, so the decoded value and the record field must share one sign
  // convention.
  QCOMPARE_STEP(m.TauN, f.tau, std::ldexp(1.0, -30));
  QCOMPARE_STEP(m.GammaN, f.gamma, std::ldexp(1.0, -40));
  // Positions are in kilometres, so a step of 2^-11 is about 0.49 m.
  QCOMPARE_STEP(m.X, f.x_pos, std::ldexp(1.0, -11));
  QCOMPARE_STEP(m.Y, f.y_pos, std::ldexp(1.0, -11));
  QCOMPARE_STEP(m.Z, f.z_pos, std::ldexp(1.0, -11));
  QCOMPARE_STEP(m.XDot, f.x_velocity, std::ldexp(1.0, -20));
  QCOMPARE_STEP(m.YDot, f.y_velocity, std::ldexp(1.0, -20));
  QCOMPARE_STEP(m.ZDot, f.z_velocity, std::ldexp(1.0, -20));
  QCOMPARE_STEP(m.XDotDot, f.x_acceleration, std::ldexp(1.0, -30));
  QCOMPARE_STEP(m.YDotDot, f.y_acceleration, std::ldexp(1.0, -30));
  QCOMPARE_STEP(m.ZDotDot, f.z_acceleration, std::ldexp(1.0, -30));
  // A result of exactly zero fails here too, whatever the step comparison allows.
  QVERIFY(m.ZDotDot < 0.0);  // the sign of a small negative value survives
}

void tst_EphFrames::glonassTb_data() {
  QTest::addColumn<QString>("epoch");
  QTest::addColumn<int>("leapSeconds");
  QTest::addColumn<int>("tb");
  QTest::newRow("08:15:14 GPS, 14 s: 11:15 Moscow") << "2008 07 22 08 15 14" << 14 << 45;
  // One more leap second gives 11:14:59 Moscow time. The quarter is cut down, not rounded, so 674
  // whole minutes give 44.
  QTest::newRow("08:15:14 GPS, 15 s: just before 11:15") << "2008 07 22 08 15 14" << 15 << 44;
  // 23:59:59 Moscow time falls in the last of the 96 quarters, numbered 0 to 95.
  QTest::newRow("20:59:59 GPS, 0 s: last quarter of the Moscow day")
      << "2008 07 22 20 59 59" << 0 << 95;
  // 21:00:00 UTC plus 3 h reaches 24:00, which must wrap to 0 and not give 96.
  QTest::newRow("21:00:14 GPS, 14 s: Moscow midnight") << "2008 07 22 21 00 14" << 14 << 0;
}

void tst_EphFrames::glonassTb() {
  QFETCH(QString, epoch);
  QFETCH(int, leapSeconds);
  QFETCH(int, tb);
  QStringList lines = _gloLines;
  // The satellite and epoch take 4 + 19 = 23 characters, so the rest of the line keeps its
  // columns. The edit works on a copy, leaving _gloLines intact for the next row.
  lines[0] = QStringLiteral("R04 ") + epoch + lines[0].mid(23);
  const auto eph = record(lines);
  // SSR corrections refer to an ephemeris by this number, so ssrIOD and the tb in the frame must
  // agree for the same leap seconds.
  QCOMPARE(eph->ssrIOD(leapSeconds), tb);
  const QByteArray frame = frameOf(*eph, leapSeconds);
  EphGlonass m;
  QCOMPARE(GetEphGlonass(&m, frame.constData(), int(frame.size()), nullptr), EphDecodeOk);
  QCOMPARE(m.Tb, tb);
}

void tst_EphFrames::galileoINav() {
  const auto eph = record(kGalileoLines);
  const QByteArray frame = frameOf(*eph, 18);
  QCOMPARE(int(frame.size()), EphGalileoFrameBytes);
  EphGalileo m;
  QCOMPARE(GetEphGalileo(&m, frame.constData(), int(frame.size()), nullptr), EphDecodeOk);
  const t_ephGal::Fields& f = static_cast<const t_ephGal&>(*eph).fields();
  QCOMPARE(m.SatId, 11);
  QCOMPARE(m.Week, 2111 - 1024);  // GST weeks count from GPS week 1024
  QCOMPARE(m.IodNav, 91);
  // Index 100 stands for 2 m, and seven steps of 0.16 m add 1.12 m, hence 107.
  QCOMPARE(m.Sisa, 107);  // 3.12 m: 2 m + 7 x 16 cm
  // health 451 = 1 1100 0011: E1-B validity 1, E1-B health 1, E5b validity 1, E5b health 3
  QCOMPARE(m.E1bValidity, 1);
  QCOMPARE(m.E1bHealth, 1);
  QCOMPARE(m.E5bValidity, 1);
  QCOMPARE(m.E5bHealth, 3);
  QCOMPARE(m.Toc, 4.0 * 86400 + 10 * 3600 + 600);
  QCOMPARE(m.Toe, 354600.0);
  QCOMPARE_STEP(m.Af0, f.Af0, std::ldexp(1.0, -34));
  QCOMPARE_STEP(m.Af1, f.Af1, std::ldexp(1.0, -46));
  QCOMPARE_STEP(m.M0, f.M0, kPi * std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.Eccentricity, f.Eccentricity, std::ldexp(1.0, -33));
  QCOMPARE_STEP(m.SqrtA, f.SqrtA, std::ldexp(1.0, -19));
  QCOMPARE_STEP(m.Omega, f.Omega, kPi * std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.OmegaDot, f.OmegaDot, kPi * std::ldexp(1.0, -43));
  // The two group delays differ by about 7e-10 s, well beyond the tolerance of about 1.2e-10 s, so
  // swapping them would fail.
  QCOMPARE_STEP(m.BgdE1E5a, f.BGD_E5a_E1, std::ldexp(1.0, -32));
  QCOMPARE_STEP(m.BgdE5bE1, f.BGD_E5b_E1, std::ldexp(1.0, -32));
}

void tst_EphFrames::galileoFNavHasNoFrame() {
  QStringList lines = kGalileoLines;
  // The data source changes from 517 (bits 0, 2 and 9) to 258 (bits 1 and 8), which marks the
  // record as F/NAV. Both texts have the same width, so the later columns stay in place.
  lines[5].replace(QStringLiteral("5.17000000000e+02"), QStringLiteral("2.58000000000e+02"));
  const auto eph = record(lines);
  // Confirms that the edit took effect, so the empty frame below belongs to an F/NAV record.
  QVERIFY(static_cast<const t_ephGal&>(*eph).isFNav());
  QVERIFY(frameOf(*eph, 18).isEmpty());
}

void tst_EphFrames::beidou() {
  const auto eph = record(kBeidouLines);
  const QByteArray frame = frameOf(*eph, 18);
  QCOMPARE(int(frame.size()), EphBeidouFrameBytes);
  EphBeidou m;
  QCOMPARE(GetEphBeidou(&m, frame.constData(), int(frame.size()), nullptr), EphDecodeOk);
  const t_ephBDS::Fields& f = static_cast<const t_ephBDS&>(*eph).fields();
  QCOMPARE(m.SatId, 8);
  // BeiDou weeks have their own count: 755 is GPS week 2111 less 1356.
  QCOMPARE(m.Week, 755);
  QCOMPARE(m.Urai, 0);
  QCOMPARE(m.Aode, 1);
  QCOMPARE(m.Aodc, 1);
  QCOMPARE(m.Health, 0);
  QCOMPARE(m.Toc, 4.0 * 86400 + 10 * 3600);  // BDT, as the record holds it
  QCOMPARE(m.Toe, 381600.0);
  QCOMPARE_STEP(m.Af0, f.Af0, std::ldexp(1.0, -33));
  QCOMPARE_STEP(m.Af1, f.Af1, std::ldexp(1.0, -50));
  QCOMPARE_STEP(m.Crs, f.Crs, std::ldexp(1.0, -6));
  QCOMPARE_STEP(m.Cuc, f.Cuc, std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.M0, f.M0, kPi * std::ldexp(1.0, -31));
  QCOMPARE_STEP(m.SqrtA, f.SqrtA, std::ldexp(1.0, -19));
  // The step is 0.1 ns, so the record's 1.04e-8 s is 104 steps and the 6.6e-9 s below is 66.
  QCOMPARE_STEP(m.Tgd1, f.TGD1, 1e-10);
  QCOMPARE_STEP(m.Tgd2, f.TGD2, 1e-10);
}

void tst_EphFrames::nothingToSend_data() {
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<int>("size");
  QStringList gps;
  QFile file(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    gps =
        QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(0, 8);
  }
  // A frame is written whole or not at all: one missing byte must give a length of 0, not a
  // cut-off message.
  QTest::newRow("buffer one byte short") << gps << EphGpsFrameBytes - 1;
  QStringList prn0 = gps;
  prn0[0].replace(0, 3, QStringLiteral("G00"));
  QTest::newRow("satellite number 0") << prn0 << int(EphMaxFrameBytes);
  // The satellite field has 6 bits, so 63 is the largest number it holds and 64 would wrap to 0.
  QStringList prn64 = gps;
  prn64[0].replace(0, 3, QStringLiteral("G64"));
  QTest::newRow("satellite number 64") << prn64 << int(EphMaxFrameBytes);
  QStringList iode = gps;
  // 8 bits end at 255. Masking 256 would send IODE 0, a valid-looking but different issue, so the
  // record must be refused.
  iode[1].replace(QStringLiteral("1.10000000000e+01"), QStringLiteral("2.56000000000e+02"));
  QTest::newRow("IODE 256 does not fit 8 bits") << iode << int(EphMaxFrameBytes);
  QStringList crs = gps;
  // Crs is a signed 16-bit count of 2^-5 m, which ends just below 1024 m. 1100 m would need 35200
  // steps, above the limit of 32767.
  crs[1].replace(QStringLiteral("-4.00312500000e+01"), QStringLiteral("1.10000000000e+03"));
  QTest::newRow("Crs beyond 1024 m") << crs << int(EphMaxFrameBytes);
}

void tst_EphFrames::nothingToSend() {
  QFETCH(QStringList, lines);
  QFETCH(int, size);
  const auto eph = record(lines);
  // Shows that the record itself was read, so the empty result comes from the framing step and not
  // from a failed parse.
  QVERIFY(eph);
  QVERIFY(frameOf(*eph, 14, size).isEmpty());
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_EphFrames)
#include "tst_ephframes.moc"
