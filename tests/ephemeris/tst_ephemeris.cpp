// GPS and GLONASS broadcast records: parsing, issue of data, ordering, and the orbit
// and clock evaluation against worked figures of the example records.
#include <QDateTime>
#include <QFile>
#include <QTest>
#include <cmath>
#include <memory>

#include "ephemeris.h"

using NEWMAT::ColumnVector;

namespace {

// Worked positions are printed to three decimals, so rounding alone leaves up to 0.0005 m; the
// tolerance must stay above that, and near() compares strictly.
constexpr double kPosTolM = 0.001;    // [m]
constexpr double kVelTolMps = 0.001;  // [m/s]
// The worked clock 3.087916245e-04 has its last digit at 1e-13 s, so its own rounding error is at
// most half of this tolerance.
constexpr double kClkTolS = 1e-13;    // [s] figures given to 10 significant digits
// Between 2^24 and 2^25 m neighbouring doubles lie about 3.7e-9 apart, so for coordinates of that
// size this tolerance demands equal values.
constexpr double kExactTol = 1e-9;    // results that must agree to rounding
// GPS week of 22 July 2008, counted from 1980 without the 1024-week rollover. Both example records
// fall in it, so most epochs below are this week plus seconds.
constexpr int kWeek = 1489;

// The example records: 8 lines G32, then 4 lines R04.
QStringList exampleLines() {
  // The directory macro must expand to a string literal, because the path is joined by literal
  // concatenation at compile time.
  QFile file(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    // An unreadable file gives an empty list instead of an error; initTestCase() turns that into a
    // failure before other tests index into the list.
    return {};
  }
  // Dropping empty parts keeps a final newline or a blank line from counting, so that indices 0 to
  // 7 are the GPS record and 8 to 11 the GLONASS record.
  return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
QStringList gpsLines() { return exampleLines().mid(0, 8); }
QStringList gloLines() { return exampleLines().mid(8, 4); }

// Replaces value `iValue` (1-based, counted after the identifier and date on line 1)
// of line `iLine` (1-based) by `value`.
QStringList withValue(QStringList lines, int iLine, int iValue, double value) {
  // Values are found by blanks, not by column, so the line must have blanks between its values;
  // two values joined at a sign would count as one token. The list is a by-value copy, which
  // leaves the caller's lines unchanged and lets calls be nested to alter several values.
  QStringList tokens = lines[iLine - 1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const int offset = (iLine == 1) ? 7 : 0;
  // Twelve significant digits carry the test inputs through text and back, for example 0.9999999
  // as 9.99999900000e-01, so a test can compare the parsed field with the number it put in.
  tokens[offset + iValue - 1] = QString::asprintf("%.11e", value);
  const QString indent = (iLine == 1) ? QString() : QStringLiteral("    ");
  lines[iLine - 1] = indent + tokens.join(QLatin1Char(' '));
  return lines;
}

// Builds a fresh record from whatever lines are given, complete or not. Tests look at the
// resulting fields, so a damaged line is judged by what it leaves behind.
std::unique_ptr<t_ephGPS> gpsRecord(const QStringList& lines) {
  auto eph = std::make_unique<t_ephGPS>();
  eph->read(lines);
  return eph;
}

// Reads without naming a time scale, which takes the date as GPS time. Each call returns a
// separate object, which matters because evaluating a GLONASS record moves its cached integration
// state.
std::unique_ptr<t_ephGlo> gloRecord(const QStringList& lines) {
  auto eph = std::make_unique<t_ephGlo>();
  eph->read(lines);
  return eph;
}

// The comparison is strict and is false for NaN, so a NaN result fails the check. A tolerance of 0
// would reject even equal values.
bool near(double a, double b, double tol) { return qAbs(a - b) < tol; }

}  // namespace

// Qt Test runs the private slots as tests in the order declared, initTestCase() first. A slot with
// a matching _data slot runs once per row of that table and picks up the row's values with QFETCH.
// The tests share no members: each builds its own records from the file, so a moved GLONASS cache
// cannot leak from one test into the next.
class tst_ephemeris : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();

  // parsing
  void gpsExampleRecord();
  void gloExampleRecord();
  void gpsFirstLine_data();
  void gpsFirstLine();
  void gpsOrbitLine_data();
  void gpsOrbitLine();
  void missingAndSurplusLines();
  void isNewerThan_data();
  void isNewerThan();

  // GPS evaluation
  void gpsPosition_data();
  void gpsPosition();
  void gpsVelocityIsRateOfPosition_data();
  void gpsVelocityIsRateOfPosition();
  void gpsZeroSqrtA();
  void gpsWeekCrossing();
  void gpsResizesShortVectors();
  void gpsMalformedEccentricity_data();
  void gpsMalformedEccentricity();

  // GLONASS evaluation
  void gloWorkedFigures();
  void gloSteps_data();
  void gloSteps();
  void gloCacheCarriedForward();
  void gloWeekCorrection();
  void gloDerivIgnoresTime();
  void gloFarEpochBounded_data();
  void gloFarEpochBounded();
  void gloIcdModel_data();
  void gloIcdModel();
  void gloModelCachesApart();
  void gloChannelByte_data();
  void gloChannelByte();
  void recordValidity_data();
  void recordValidity();

  // evaluation status and identifiers
  void evaluateStatus_data();
  void evaluateStatus();
  void evaluateMatchesPosition_data();
  void evaluateMatchesPosition();
  void gpsRelativisticTerm_data();
  void gpsRelativisticTerm();
  void ssrIOD_data();
  void ssrIOD();
  void systemAndNumber_data();
  void systemAndNumber();

  // plausibility and the GLONASS time scale
  void implausibility_data();
  void implausibility();
  void gloUtcDateMatchesGpsCopy_data();
  void gloUtcDateMatchesGpsCopy();
  void gpsRecordFields();
};

// Eight GPS lines plus four GLONASS lines. If this fails, Qt Test runs none of the other tests,
// which protects helpers that index lines without checking the size.
void tst_ephemeris::initTestCase() { QCOMPARE(exampleLines().size(), 12); }

// Pins each parsed field to the file's figure, so a shifted line or value index shows up at the
// field concerned.
void tst_ephemeris::gpsExampleRecord() {
  const auto eph = gpsRecord(gpsLines());
  const t_ephGPS::Fields& f = eph->fields();
  QCOMPARE(eph->prn(), QStringLiteral("G32"));
  QCOMPARE(eph->epoch().week, kWeek);
  // Two full days since Sunday plus twelve hours: 172800 + 43200 = 216000.
  QCOMPARE(eph->epoch().sow, 216000.0);  // Tuesday 12:00
  QCOMPARE(f.Toc, 216000.0);
  QCOMPARE(f.Af0, 3.08818183839e-04);
  QCOMPARE(f.Af1, 2.72848410532e-12);
  // QCOMPARE on doubles uses a relative tolerance of about twelve digits, which shrinks to nothing
  // at zero; an expected 0.0 is met only by exactly zero.
  QCOMPARE(f.Af2, 0.0);
  QCOMPARE(f.IODE, 11.0);
  QCOMPARE(eph->IOD(), 11);
  QCOMPARE(f.Crs, -4.00312500000e+01);
  QCOMPARE(f.DeltaN, 4.63269297026e-09);
  QCOMPARE(f.M0, 9.74027926504e-01);
  QCOMPARE(f.Cuc, -3.32643507840e-06);
  QCOMPARE(f.Eccentricity, 1.39143559157e-02);
  QCOMPARE(f.Cus, 5.04780593054e-06);
  QCOMPARE(f.SqrtA, 5.15381674568e+03);
  QCOMPARE(f.Toe, 216000.0);
  QCOMPARE(f.Cic, -5.28945540901e-08);
  QCOMPARE(f.Omega0, -3.26838075340e-02);
  QCOMPARE(f.Cis, -1.43171681837e-07);
  QCOMPARE(f.I0, 9.68698045199e-01);
  QCOMPARE(f.Crc, 2.30469909635e+02);
  QCOMPARE(f.Omega, -1.30607539470e+00);
  QCOMPARE(f.OmegaDot, -6.51071937394e-09);
  QCOMPARE(f.Idot, -1.29639063108e-10);
  QCOMPARE(f.TGD, -1.07102096081e-08);  // line 7 value 3, after accuracy and health
  QCOMPARE(f.IODC, 11.0);
  QCOMPARE(f.TOT, 0.0);
}

// Checks the fields as stored, in km and km/s, and then the integration state derived from them,
// in m and m/s. The clock offset also changes sign between file and field.
void tst_ephemeris::gloExampleRecord() {
  const auto eph = gloRecord(gloLines());
  const t_ephGlo::Fields& f = eph->fields();
  QCOMPARE(eph->prn(), QStringLiteral("R04"));
  QCOMPARE(eph->epoch().week, kWeek);
  // Two days plus 08:15:14 is 172800 + 29714 = 202514.
  QCOMPARE(eph->epoch().sow, 202514.0);  // taken as GPS time, no leap seconds
  QCOMPARE(f.tau, -4.76110726595e-05);   // the file carries -tau
  QCOMPARE(f.gamma, 0.0);
  QCOMPARE(eph->IOD(), 18);  // 29714 s of the day, modulo 32
  // A reference second whose bit 5 is set: the legacy IOD keeps five bits (50 with six).
  QStringList later = gloLines();
  // The identifier and date fill the first 23 characters, so the rest of the line is kept. 46 s is
  // 32 s later than 14 s, which changes just bit 5 of the second of the day.
  later[0] = "R04 2008 07 22 08 15 46" + later[0].mid(23);
  QCOMPARE(gloRecord(later)->IOD(), (29714 + 32) & 0x1F);
  QCOMPARE(gloRecord(later)->IOD(), 18);
  QCOMPARE(f.x_acceleration, 9.31322574615e-10);
  QCOMPARE(f.frequency_number, 6.0);
  // The file's km/s are kept here; the same component appears below as 3500.979 m/s in element 6
  // of the state.
  QCOMPARE(f.z_velocity, 3.50097942352e+00);
  QCOMPARE(eph->integrationEpoch(), 202514.0);
  const ColumnVector& xv = eph->integrationState();
  QCOMPARE(xv.Nrows(), 6);
  // NEWMAT vectors count from 1: elements 1 to 3 are the position and 4 to 6 the velocity.
  QVERIFY(near(xv(1), -17626782.7148, 1e-4));
  QVERIFY(near(xv(4), -464.202880859, 1e-9));
  QVERIFY(near(xv(6), 3500.97942352, 1e-8));
}

void tst_ephemeris::gpsFirstLine_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<int>("week");
  QTest::addColumn<double>("seconds");
  QTest::addColumn<double>("af0");
  QTest::addColumn<double>("af1");
  QTest::addColumn<double>("af2");

  // Monday 02:00 is 86400 + 7200 = 93600 s, and the date lies ten weeks before the example
  // record's week.
  QTest::newRow("two-digit year 08 -> 2008, Monday 2008-05-12 02:00")
      << "G05 08 05 12 02 00 00  1.0e-04  2.0e-12  0.0e+00" << 1479 << 93600.0 << 1.0e-04 << 2.0e-12
      << 0.0;
  QTest::newRow("seconds 14.5 -> epoch at 14 s")
      << "G32 2008 07 22 12 00 14.5  1.0e-04  2.0e-12  0.0e+00" << kWeek << 216014.0 << 1.0e-04
      << 2.0e-12 << 0.0;
  // A minus sign that does not follow an exponent letter starts a new value, so full-width
  // negative numbers can touch. Splitting on blanks alone would lose the last two.
  QTest::newRow("adjacent values split at the sign")
      << "G32 2008 07 22 12 00 00 3.08818183839e-04-2.72848410532e-12-1.0e-20" << kWeek << 216000.0
      << 3.08818183839e-04 << -2.72848410532e-12 << -1.0e-20;
  QTest::newRow("upper-case exponent, no fraction, leading dot")
      << "G32 2008 07 22 12 00 00 3E-04 .5 -7." << kWeek << 216000.0 << 3e-04 << 0.5 << -7.0;
  QTest::newRow("D exponents read as E") << "G32 2008 07 22 12 00 00  3.0D-04  2.0d-12  1.0D-20"
                                         << kWeek << 216000.0 << 3.0e-04 << 2.0e-12 << 1.0e-20;
}

void tst_ephemeris::gpsFirstLine() {
  QFETCH(QString, line);
  QFETCH(int, week);
  QFETCH(double, seconds);
  QFETCH(double, af0);
  QFETCH(double, af1);
  QFETCH(double, af2);
  // One line is enough here; the orbit fields are not looked at.
  const auto eph = gpsRecord(QStringList{line});
  QCOMPARE(eph->epoch().week, week);
  QCOMPARE(eph->epoch().sow, seconds);
  QCOMPARE(eph->fields().Toc, seconds);
  QCOMPARE(eph->fields().Af0, af0);
  QCOMPARE(eph->fields().Af1, af1);
  QCOMPARE(eph->fields().Af2, af2);
}

// The expected values follow one rule: the four numbers are read in sequence, and the first one
// that cannot be read leaves itself and those after it at 0.
void tst_ephemeris::gpsOrbitLine_data() {
  QTest::addColumn<QString>("line2");
  QTest::addColumn<double>("iode");
  QTest::addColumn<double>("crs");
  QTest::addColumn<double>("deltaN");
  QTest::addColumn<double>("m0");

  QTest::newRow("example line")
      << "     1.10000000000e+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01" << 11.0
      << -40.03125 << 4.63269297026e-09 << 9.74027926504e-01;
  QTest::newRow("1.1D+01: IODE 11, the rest of the line read")
      << "     1.1D+01 -4.00312500000e+01  4.63269297026e-09  9.74027926504e-01" << 11.0
      << -40.03125 << 4.63269297026e-09 << 9.74027926504e-01;
  // The fourth number is well formed, yet it is not reached because reading stopped at the third.
  QTest::newRow("unreadable third value zeroes the fourth")
      << "     1.1e+01 -4.0e+01  x.6e-09  9.7e-01" << 11.0 << -40.0 << 0.0 << 0.0;
  // The number ends before the bare 'e', giving 1.1; the 'e' is then what the second value starts
  // with, so that value and the remaining two are 0.
  QTest::newRow("incomplete exponent leaves 'e' unread")
      << "     1.1e -4.0e+01  4.6e-09  9.7e-01" << 1.1 << 0.0 << 0.0 << 0.0;
  QTest::newRow("values written without blanks")
      << "    -1.1e+01-4.0e+01-4.6e-09+9.7e-01" << -11.0 << -40.0 << -4.6e-09 << 0.97;
}

void tst_ephemeris::gpsOrbitLine() {
  QFETCH(QString, line2);
  QFETCH(double, iode);
  QFETCH(double, crs);
  QFETCH(double, deltaN);
  QFETCH(double, m0);
  QStringList lines = gpsLines();
  lines[1] = line2;
  const auto eph = gpsRecord(lines);
  QCOMPARE(eph->fields().IODE, iode);
  QCOMPARE(eph->fields().Crs, crs);
  QCOMPARE(eph->fields().DeltaN, deltaN);
  QCOMPARE(eph->fields().M0, m0);
  // The issue of data is the IODE cut to an integer: 1.1 gives 1, and -11.0 gives -11.
  QCOMPARE(eph->IOD(), int(iode));
  QCOMPARE(eph->fields().Eccentricity, 1.39143559157e-02);  // the next line is not affected
}

void tst_ephemeris::missingAndSurplusLines() {
  // A record cut short keeps its other fields; lines beyond the record are ignored.
  const auto gps = gpsRecord(gpsLines().mid(0, 3));
  QCOMPARE(gps->fields().SqrtA, 5.15381674568e+03);
  QCOMPARE(gps->fields().Toe, 0.0);
  QStringList longer = gpsLines();
  // The 9.0 is chosen to differ from the example's TOT of 0; if the ninth line were stored over an
  // earlier one, the check below would see it.
  longer << QStringLiteral("     9.0e+00  9.0e+00");
  const auto gps9 = gpsRecord(longer);
  QCOMPARE(gps9->fields().TOT, 0.0);

  QStringList glo = gloLines();
  glo << QStringLiteral("     7.0e+00  7.0e+00  7.0e+00  7.0e+00");
  const auto glo5 = gloRecord(glo);
  QCOMPARE(glo5->fields().z_pos, -4.20270556641e+03);
  QCOMPARE(glo5->fields().E, 0.0);
}

void tst_ephemeris::isNewerThan_data() {
  QTest::addColumn<QString>("epochA");  // first-line date of record A
  QTest::addColumn<QString>("epochB");
  QTest::addColumn<bool>("aNewer");
  QTest::addColumn<bool>("bNewer");

  QTest::newRow("identical epochs: neither is newer") << "2008 07 22 12 00 00"
                                                      << "2008 07 22 12 00 00" << false << false;
  // Saturday 23:46:40 is 6 * 86400 + 85600 = 604000 s. The week must be compared before the
  // seconds, or 604000 would win over 0.
  QTest::newRow("week 1489 604000 s is older than week 1490 0 s")
      << "2008 07 26 23 46 40"
      << "2008 07 27 00 00 00" << false << true;
  QTest::newRow("same week, later seconds") << "2008 07 22 12 00 16"
                                            << "2008 07 22 12 00 00" << true << false;
  QTest::newRow("fractional seconds dropped: equal") << "2008 07 22 12 00 00.9"
                                                     << "2008 07 22 12 00 00" << false << false;
}

void tst_ephemeris::isNewerThan() {
  QFETCH(QString, epochA);
  QFETCH(QString, epochB);
  QFETCH(bool, aNewer);
  QFETCH(bool, bNewer);
  // Date and identifier alone suffice, as the order depends on the epoch. The pointers handed to
  // isNewerThan() stay owned by these two variables.
  const auto a = gpsRecord(QStringList{QStringLiteral("G01 ") + epochA});
  const auto b = gpsRecord(QStringList{QStringLiteral("G01 ") + epochB});
  // Both directions are asked, so that equal epochs are shown to give false each way, as a strict
  // ordering requires.
  QCOMPARE(a->isNewerThan(b.get()), aNewer);
  QCOMPARE(b->isNewerThan(a.get()), bNewer);
}

void tst_ephemeris::gpsPosition_data() {
  QTest::addColumn<double>("seconds");
  QTest::addColumn<double>("x");
  QTest::addColumn<double>("y");
  QTest::addColumn<double>("z");
  QTest::addColumn<double>("vx");
  QTest::addColumn<double>("vy");
  QTest::addColumn<double>("vz");
  QTest::addColumn<double>("clk");       // NaN: not given
  QTest::addColumn<int>("keplerSteps");  // 0: not given

  // At this epoch Toc equals the evaluation time, so the polynomial is just Af0,
  // 3.08818183839e-04. The expected clock is about 2.66e-8 s less, which is the periodic
  // relativistic term.
  QTest::newRow("G32 at TOE 216000 s") << 216000.0 << -24696089.750 << 6422941.604 << -6602103.618
                                       << -916.329 << -198.507 << 3053.632 << 3.087916245e-04 << 6;
  QTest::newRow("G32 at 217800 s")
      << 217800.0 << -25724488.407 << 6060542.201 << -938882.685 << -224.402 << -232.338 << 3201.737
      << std::numeric_limits<double>::quiet_NaN() << 0;
}

void tst_ephemeris::gpsPosition() {
  QFETCH(double, seconds);
  QFETCH(double, x);
  QFETCH(double, y);
  QFETCH(double, z);
  QFETCH(double, vx);
  QFETCH(double, vy);
  QFETCH(double, vz);
  QFETCH(double, clk);
  QFETCH(int, keplerSteps);

  const auto eph = gpsRecord(gpsLines());
  ColumnVector xc(4);
  ColumnVector vv(3);
  // Fills position and clock into xc and velocity into vv, and sets the step count that
  // keplerSteps() reports for this call.
  eph->position(t_gpsTime{kWeek, seconds}, xc, vv);
  QVERIFY2(near(xc(1), x, kPosTolM), qPrintable(QString::number(xc(1), 'f', 4)));
  QVERIFY2(near(xc(2), y, kPosTolM), qPrintable(QString::number(xc(2), 'f', 4)));
  QVERIFY2(near(xc(3), z, kPosTolM), qPrintable(QString::number(xc(3), 'f', 4)));
  QVERIFY2(near(vv(1), vx, kVelTolMps), qPrintable(QString::number(vv(1), 'f', 5)));
  QVERIFY2(near(vv(2), vy, kVelTolMps), qPrintable(QString::number(vv(2), 'f', 5)));
  QVERIFY2(near(vv(3), vz, kVelTolMps), qPrintable(QString::number(vv(3), 'f', 5)));
  // NaN marks a row without a clock figure. It has to be tested for, because near() with NaN is
  // false and would fail the row.
  if (!std::isnan(clk)) {
    QVERIFY2(near(xc(4), clk, kClkTolS), qPrintable(QString::number(xc(4), 'e', 12)));
  }
  // The step count is compared exactly: it pins the stopping rule of the iteration, which the
  // coordinates alone would not reveal.
  if (keplerSteps > 0) {
    QCOMPARE(eph->keplerSteps(), keplerSteps);
  }
}

void tst_ephemeris::gpsVelocityIsRateOfPosition_data() {
  QTest::addColumn<double>("seconds");
  QTest::newRow("at TOE") << 216000.0;
  QTest::newRow("TOE + 1800 s") << 217800.0;
  QTest::newRow("TOE - 2 h") << 208800.0;
}

// Checks the analytic velocity against the position itself, so an error in one derivative term is
// caught at epochs for which there are no worked figures.
void tst_ephemeris::gpsVelocityIsRateOfPosition() {
  QFETCH(double, seconds);
  const auto eph = gpsRecord(gpsLines());
  ColumnVector xc(4), vv(3), xBefore(4), xAfter(4), vDummy(3);
  eph->position(t_gpsTime{kWeek, seconds}, xc, vv);
  // The two epochs lie evenly about the evaluation epoch, which cancels the acceleration from the
  // difference. A one-sided difference would be wrong by half the acceleration times its span, far
  // above the tolerance.
  eph->position(t_gpsTime{kWeek, seconds - 0.5}, xBefore, vDummy);
  eph->position(t_gpsTime{kWeek, seconds + 0.5}, xAfter, vDummy);
  for (int ii = 1; ii <= 3; ++ii) {
    const double centred = xAfter(ii) - xBefore(ii);  // [m] over 1 s
    QVERIFY2(near(centred, vv(ii), kVelTolMps), qPrintable(QStringLiteral("component %1: %2 vs %3")
                                                               .arg(ii)
                                                               .arg(centred, 0, 'f', 5)
                                                               .arg(vv(ii), 0, 'f', 5)));
  }
}

void tst_ephemeris::gpsZeroSqrtA() {
  const auto eph = gpsRecord(withValue(gpsLines(), 3, 4, 0.0));
  QCOMPARE(eph->fields().SqrtA, 0.0);
  ColumnVector xc(4), vv(3);
  // Filled with 1 beforehand, so a call that returned without writing its outputs would fail the
  // zero checks.
  xc = 1.0;
  vv = 1.0;
  eph->position(t_gpsTime{kWeek, 216000.0}, xc, vv);
  for (int ii = 1; ii <= 4; ++ii) {
    QCOMPARE(xc(ii), 0.0);
  }
  for (int ii = 1; ii <= 3; ++ii) {
    QCOMPARE(vv(ii), 0.0);
  }
}

void tst_ephemeris::gpsWeekCrossing() {
  // TOE 604800 - 3600 of week 1489, evaluated at week 1490, 0 s: tk = 3600 s, the same
  // instant as week 1489, 604800 s.
  const auto eph = gpsRecord(withValue(gpsLines(), 4, 1, 604800.0 - 3600.0));
  // Three evaluations: the instant written in the next week, the same instant written as second
  // 604800 of this week, and TOE itself as the starting point of the orbit arc.
  ColumnVector xNext(4), vNext(3), xSame(4), vSame(3), xToe(4), vToe(3);
  eph->position(t_gpsTime{kWeek + 1, 0.0}, xNext, vNext);
  eph->position(t_gpsTime{kWeek, 604800.0}, xSame, vSame);
  eph->position(t_gpsTime{kWeek, 604800.0 - 3600.0}, xToe, vToe);
  for (int ii = 1; ii <= 4; ++ii) {
    // Index 4 is the clock, so the week change is checked for the clock polynomial as well as the
    // orbit.
    QVERIFY(near(xNext(ii), xSame(ii), kExactTol));
  }
  for (int ii = 1; ii <= 3; ++ii) {
    QVERIFY(near(vNext(ii), vSame(ii), kExactTol));
  }
  // one hour of orbit lies between TOE and the evaluation epoch
  const double moved = std::sqrt(NEWMAT::SumSquare(xNext.Rows(1, 3) - xToe.Rows(1, 3)));
  // Agreement of the two notations would also hold if both ignored the elapsed hour. A distance
  // above 5000 km rules that out, since at TOE - the same epoch - it would be 0.
  QVERIFY2(moved > 5.0e6, qPrintable(QString::number(moved)));
}

void tst_ephemeris::gpsResizesShortVectors() {
  const auto eph = gpsRecord(gpsLines());
  // One vector is too short for the clock and the other is empty. position() must resize them
  // before writing, as NEWMAT rejects an index beyond the size.
  ColumnVector xc(3);
  ColumnVector vv;
  eph->position(t_gpsTime{kWeek, 216000.0}, xc, vv);
  QCOMPARE(xc.Nrows(), 4);
  QCOMPARE(vv.Nrows(), 3);
  QVERIFY(near(xc(1), -24696089.750, kPosTolM));
  QVERIFY(near(xc(4), 3.087916245e-04, kClkTolS));
}

// Separates two ways to fail, an eccentricity that is no ellipse and one for which the iteration
// runs out of steps, from a large but valid eccentricity that must still be evaluated.
void tst_ephemeris::gpsMalformedEccentricity_data() {
  QTest::addColumn<double>("e");
  QTest::addColumn<double>("m0");  // [rad] mean anomaly at TOE, the evaluation epoch
  QTest::addColumn<bool>("zeroResult");
  QTest::newRow("e = 1: no ellipse, zero result") << 1.0 << 0.974 << true;
  QTest::newRow("e = 3: no ellipse, zero result") << 3.0 << 0.974 << true;
  QTest::newRow("e = -1: no ellipse, zero result") << -1.0 << 0.974 << true;
  QTest::newRow("e = 0.9999999 near perigee: not converged within the bound, zero result")
      << 0.9999999 << 0.001 << true;
  QTest::newRow("e = 0.9: converges slowly, evaluated") << 0.9 << 0.974 << false;
}

void tst_ephemeris::gpsMalformedEccentricity() {
  QFETCH(double, e);
  QFETCH(double, m0);
  QFETCH(bool, zeroResult);
  const auto eph = gpsRecord(withValue(withValue(gpsLines(), 3, 2, e), 2, 4, m0));
  QCOMPARE(eph->fields().Eccentricity, e);
  ColumnVector xc(4), vv(3);
  eph->position(t_gpsTime{kWeek, 216000.0}, xc, vv);  // returns: the iteration is bounded
  QVERIFY(eph->keplerSteps() <= kMaxKeplerSteps);
  // Both flags are needed: NaN is neither zero nor finite, so it clears both, and a mix of zeros
  // and numbers clears allZero only.
  bool allZero = true;
  bool allFinite = true;
  for (int ii = 1; ii <= 4; ++ii) {
    allZero = allZero && xc(ii) == 0.0;
    allFinite = allFinite && std::isfinite(xc(ii));
  }
  for (int ii = 1; ii <= 3; ++ii) {
    allZero = allZero && vv(ii) == 0.0;
    allFinite = allFinite && std::isfinite(vv(ii));
  }
  QVERIFY(allFinite);
  QCOMPARE(allZero, zeroResult);
  if (!zeroResult) {
    // The example record with its eccentricity of 0.014 needs 6 steps, so 0.9 must take more.
    QVERIFY(eph->keplerSteps() > 6);
  } else if (qAbs(e) < 1.0) {
    // Within the ellipse range a zero result has to come from using up the step limit, not from an
    // early rejection.
    QCOMPARE(eph->keplerSteps(), kMaxKeplerSteps);
  }
}

void tst_ephemeris::gloWorkedFigures() {
  const auto eph = gloRecord(gloLines());
  ColumnVector xc(4), vv(3);

  eph->position(t_gpsTime{kWeek, 202514.0}, xc, vv);
  // Even a span of zero takes one step, of length 0 s, which leaves the state unchanged.
  QCOMPARE(eph->integrationSteps(), 1);
  QVERIFY(near(xc(1), -17626782.7148, kPosTolM));
  QVERIFY(near(xc(2), -17963148.9258, kPosTolM));
  QVERIFY(near(xc(3), -4202705.5664, kPosTolM));
  QVERIFY(near(vv(1), -464.20288, kVelTolMps));
  QVERIFY(near(vv(2), -341.34388, kVelTolMps));
  QVERIFY(near(vv(3), 3500.97942, kVelTolMps));
  // The clock offset is minus the tau field, so it returns to the sign the file carries.
  QVERIFY(near(xc(4), 4.76110726595e-05, kClkTolS));

  eph->position(t_gpsTime{kWeek, 203414.0}, xc, vv);
  // The span is cut into int(900 / 10) + 1 = 91 steps of about 9.89 s. This call starts from the
  // reference epoch, where the call before left the cache.
  QCOMPARE(eph->integrationSteps(), 91);
  QVERIFY2(near(xc(1), -17923373.652, kPosTolM), qPrintable(QString::number(xc(1), 'f', 4)));
  QVERIFY2(near(xc(2), -18111588.929, kPosTolM), qPrintable(QString::number(xc(2), 'f', 4)));
  QVERIFY2(near(xc(3), -1021221.807, kPosTolM), qPrintable(QString::number(xc(3), 'f', 4)));
  QVERIFY2(near(vv(1), -186.345, kVelTolMps), qPrintable(QString::number(vv(1), 'f', 5)));
  QVERIFY2(near(vv(2), 5.920, kVelTolMps), qPrintable(QString::number(vv(2), 'f', 5)));
  QVERIFY2(near(vv(3), 3557.533, kVelTolMps), qPrintable(QString::number(vv(3), 'f', 5)));
  QVERIFY(near(xc(4), 4.76110726595e-05, kClkTolS));  // gamma is 0
  // The cache now stands at the evaluated epoch, and the next call would start from here.
  QCOMPARE(eph->integrationEpoch(), 203414.0);
}

// The count is int(|dt| / 10) + 1. The added 1 keeps a step below 10 s even at exact multiples: 25
// s gives 3 steps of 8.33 s, and 10 s gives 2.
void tst_ephemeris::gloSteps_data() {
  QTest::addColumn<double>("dt");
  QTest::addColumn<int>("steps");
  QTest::newRow("dt 0: one step of 0 s") << 0.0 << 1;
  QTest::newRow("dt 9.99 s: 1 step") << 9.99 << 1;
  QTest::newRow("dt 10 s: 2 steps of 5 s") << 10.0 << 2;
  QTest::newRow("dt 25 s: 3 steps") << 25.0 << 3;
  QTest::newRow("dt -35 s: 4 steps of -8.75 s") << -35.0 << 4;
  QTest::newRow("dt 900 s: 91 steps") << 900.0 << 91;
}

void tst_ephemeris::gloSteps() {
  QFETCH(double, dt);
  QFETCH(int, steps);
  const auto eph = gloRecord(gloLines());
  // A copy, not a reference: position() moves the cached state, and the start is needed afterwards
  // for comparison.
  const ColumnVector start = eph->integrationState();
  ColumnVector xc(4), vv(3);
  eph->position(t_gpsTime{kWeek, 202514.0 + dt}, xc, vv);
  QCOMPARE(eph->integrationSteps(), steps);
  QVERIFY(near(eph->integrationEpoch(), 202514.0 + dt, 1e-9));
  if (dt == 0.0) {
    for (int ii = 1; ii <= 6; ++ii) {
      QCOMPARE(eph->integrationState()(ii), start(ii));
    }
    QCOMPARE(xc(4), 4.76110726595e-05);
  } else {
    // the satellite moved by about its speed times dt
    const double moved = std::sqrt(NEWMAT::SumSquare(xc.Rows(1, 3) - start.Rows(1, 3)));
    const double speed = std::sqrt(NEWMAT::SumSquare(start.Rows(4, 6)));
    // One percent covers the curvature of the orbit and the change of speed. For 900 s the worked
    // figures give about 3198.7 km moved against 3193.3 km from speed times time.
    QVERIFY2(near(moved, speed * qAbs(dt), 0.01 * speed * qAbs(dt)),
             qPrintable(QString::number(moved)));
  }
}

void tst_ephemeris::gloCacheCarriedForward() {
  // Two calls 450 s apart cost the steps between them and land where one call lands.
  const auto direct = gloRecord(gloLines());
  const auto stepped = gloRecord(gloLines());
  ColumnVector xd(4), vd(3), xs(4), vs(3);
  direct->position(t_gpsTime{kWeek, 203414.0}, xd, vd);
  stepped->position(t_gpsTime{kWeek, 202964.0}, xs, vs);
  // int(450 / 10) + 1 = 46. Two halves thus cost 92 steps where the direct call takes 91, so the
  // results agree within the tolerance, not exactly.
  QCOMPARE(stepped->integrationSteps(), 46);
  stepped->position(t_gpsTime{kWeek, 203414.0}, xs, vs);
  QCOMPARE(stepped->integrationSteps(), 46);
  for (int ii = 1; ii <= 3; ++ii) {
    QVERIFY(near(xs(ii), xd(ii), kPosTolM));
    QVERIFY(near(vs(ii), vd(ii), kVelTolMps));
  }
  // going back integrates from the last epoch, not from the reference epoch
  stepped->position(t_gpsTime{kWeek, 202514.0}, xs, vs);
  QVERIFY(stepped->integrationSteps() >= 90);  // 900 s, less the rounding of 92 steps
  // The way out and back ends at the broadcast state to within a millimetre, which bounds the
  // error the integrator collects over both legs.
  QVERIFY(near(xs(1), -17626782.7148, kPosTolM));
  QVERIFY(near(vs(3), 3500.97942, kVelTolMps));
}

void tst_ephemeris::gloIcdModel_data() {
  QTest::addColumn<double>("dt");  // [s] from the reference epoch
  QTest::newRow("at the reference epoch") << 0.0;
  QTest::newRow("15 min after") << 900.0;
  QTest::newRow("15 min before") << -900.0;
  QTest::newRow("30 min after") << 1800.0;
}

// The ICD model adds the record's luni-solar accelerations (R04: 0.93, 1.86, -2.79 um/s^2);
// constant, they move the state by 1/2 |a| dt^2 and the velocity by |a| dt, to within what
// the Earth-fixed frame's rotation (2 omega dt: 13 % over 15 min) turns between the axes.
void tst_ephemeris::gloIcdModel() {
  QFETCH(double, dt);
  const auto eph = gloRecord(gloLines());
  const t_ephGlo::Fields& f = eph->fields();
  // The fields are in km/s^2, the evaluated states in metres.
  const double acc[3] = {f.x_acceleration * 1000.0, f.y_acceleration * 1000.0,
                         f.z_acceleration * 1000.0};  // [m/s^2]
  // Guards the test itself: with accelerations of zero both models would agree and the comparison
  // below would show nothing.
  QCOMPARE(acc[1], 1.86264514923e-06);
  const double t = eph->epoch().sow + dt;
  t_ephState legacy, icd;
  // Both models can be asked of one record, because each keeps its own integration cache.
  QCOMPARE(eph->evaluateIn(t_orbitModel::Legacy, t_gpsTime{kWeek, t}, legacy), t_evalStatus::Ok);
  QCOMPARE(eph->evaluateIn(t_orbitModel::Icd, t_gpsTime{kWeek, t}, icd), t_evalStatus::Ok);
  // For R04 this is about 3.48e-6 m/s^2, so after 900 s the positions differ by about 1.41 m and
  // the velocities by about 3.1 mm/s.
  const double a = std::sqrt(acc[0] * acc[0] + acc[1] * acc[1] + acc[2] * acc[2]);
  double dx2 = 0.0, dv2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    dx2 += (icd.xyz[k] - legacy.xyz[k]) * (icd.xyz[k] - legacy.xyz[k]);
    dv2 += (icd.vel[k] - legacy.vel[k]) * (icd.vel[k] - legacy.vel[k]);
  }
  // Over 900 s this is 0.131, and it serves as the relative tolerance. At dt 0 it vanishes, which
  // is why the checks add 1e-9 and 1e-12: near() would otherwise compare 0 < 0.
  const double turned = 2.0 * 7.292115e-5 * qAbs(dt);  // share the rotation moves between axes
  QVERIFY2(near(std::sqrt(dx2), 0.5 * a * dt * dt, turned * 0.5 * a * dt * dt + 1e-9),
           qPrintable(QStringLiteral("%1 m apart, 1/2 |a| dt^2 %2 m")
                          .arg(std::sqrt(dx2))
                          .arg(0.5 * a * dt * dt)));
  QVERIFY(near(std::sqrt(dv2), a * qAbs(dt), turned * a * qAbs(dt) + 1e-12));
  QCOMPARE(icd.clk, legacy.clk);  // the clock has one model
  QCOMPARE(icd.relativity, 0.0);
  QVERIFY(eph->modelsDiffer());
  // A Keplerian GPS record is evaluated the same way in either model.
  QVERIFY(!gpsRecord(gpsLines())->modelsDiffer());

  // A record without accelerations gives one state, bit for bit.
  const auto still =
      gloRecord(withValue(withValue(withValue(gloLines(), 2, 3, 0.0), 3, 3, 0.0), 4, 3, 0.0));
  t_ephState sl, si;
  still->evaluateIn(t_orbitModel::Legacy, t_gpsTime{kWeek, t}, sl);
  still->evaluateIn(t_orbitModel::Icd, t_gpsTime{kWeek, t}, si);
  for (int k = 0; k < 3; ++k) {
    QCOMPARE(si.xyz[k], sl.xyz[k]);
    QCOMPARE(si.vel[k], sl.vel[k]);
  }
}

void tst_ephemeris::gloModelCachesApart() {
  // Each model integrates from its own cache: evaluations of the ICD model in between leave
  // the legacy states bit for bit those of a record evaluated in the legacy model alone.
  const auto alone = gloRecord(gloLines());
  const auto mixed = gloRecord(gloLines());
  // Seconds that are whole numbers add up exactly in a double, so the loop reaches 203414 and
  // makes 31 rounds.
  for (double t = 202514.0; t <= 203414.0; t += 30.0) {
    t_ephState a, m, icd;
    // evaluate() without a model is expected to match the legacy model, which is what the
    // comparison below relies on.
    QCOMPARE(alone->evaluate(t_gpsTime{kWeek, t}, a), t_evalStatus::Ok);
    // The shift of 5 s puts the ICD cache at another epoch than the legacy one. If the two shared
    // a cache, the next legacy call would start from the wrong place.
    QCOMPARE(mixed->evaluateIn(t_orbitModel::Icd, t_gpsTime{kWeek, t + 5.0}, icd),
             t_evalStatus::Ok);
    QCOMPARE(mixed->evaluateIn(t_orbitModel::Legacy, t_gpsTime{kWeek, t}, m), t_evalStatus::Ok);
    for (int k = 0; k < 3; ++k) {
      QCOMPARE(m.xyz[k], a.xyz[k]);
      QCOMPARE(m.vel[k], a.vel[k]);
    }
    QCOMPARE(mixed->integrationEpoch(t_orbitModel::Legacy), alone->integrationEpoch());
    QVERIFY(near(mixed->integrationEpoch(t_orbitModel::Icd), t + 5.0, 1e-6));
  }
  // A new reading puts both caches back to the broadcast state.
  mixed->read(gloLines());
  // Without this reset, a record read again would go on integrating from the state of its former
  // contents.
  QCOMPARE(mixed->integrationEpoch(t_orbitModel::Icd), 202514.0);
  QCOMPARE(mixed->integrationState(t_orbitModel::Icd)(1), -17626782.7148);
}

// Whole numbers from 243 to 255 are taken as signed bytes by subtracting 256, so 249 becomes -7.
// Just outside, 242 and 256 stay as written. The range check runs on the converted number, which
// is why 243 is reported as -13.
void tst_ephemeris::gloChannelByte_data() {
  QTest::addColumn<double>("written");
  QTest::addColumn<double>("read");
  QTest::addColumn<QString>("reason");
  QTest::newRow("-7 as written") << -7.0 << -7.0 << "";
  QTest::newRow("249: -7 as an unsigned byte") << 249.0 << -7.0 << "";
  QTest::newRow("253: -3") << 253.0 << -3.0 << "";
  QTest::newRow("254: -2") << 254.0 << -2.0 << "";
  QTest::newRow("255: -1") << 255.0 << -1.0 << "";
  QTest::newRow("243: -13, valid in no reading")
      << 243.0 << -13.0 << "frequency number -13 not in -7..13";
  QTest::newRow("248: -8, valid in no reading")
      << 248.0 << -8.0 << "frequency number -8 not in -7..13";
  QTest::newRow("242: no byte reading") << 242.0 << 242.0 << "frequency number 242 not in -7..13";
  QTest::newRow("256: beyond a byte") << 256.0 << 256.0 << "frequency number 256 not in -7..13";
  QTest::newRow("249.5: not a channel") << 249.5 << 249.5 << "frequency number 249.5 not in -7..13";
}

void tst_ephemeris::gloChannelByte() {
  QFETCH(double, written);
  QFETCH(double, read);
  QFETCH(QString, reason);
  const auto eph = gloRecord(withValue(gloLines(), 3, 4, written));
  QCOMPARE(eph->fields().frequency_number, read);
  // An empty reason means the record is usable.
  QCOMPARE(eph->implausibility(), reason);
}

void tst_ephemeris::recordValidity_data() {
  QTest::addColumn<QString>("firstLine");
  QTest::addColumn<double>("dt");  // [s] from the reference epoch
  QTest::addColumn<bool>("valid");
  // the validity of a system's records: GPS and QZSS 2 h, Galileo 4 h, BeiDou 6 h,
  // GLONASS 30 min, the limit included
  const QString gps = QStringLiteral("G05 2020 06 25 12 00 00 1.0e-4 0.0 0.0");
  const QString glo = QStringLiteral("R04 2020 06 25 12 15 18 1.0e-5 0.0 0.0");
  const QString gal = QStringLiteral("E11 2020 06 25 12 00 00 1.0e-4 0.0 0.0");
  const QString bds = QStringLiteral("C20 2020 06 25 12 00 00 1.0e-4 0.0 0.0");
  // Each system is tried at its limit and just past it, since the limit itself still counts as
  // valid; the GPS and GLONASS rows also look backwards in time.
  QTest::newRow("GPS at 2 h") << gps << 7200.0 << true;
  QTest::newRow("GPS at 2 h 1 s") << gps << 7201.0 << false;
  QTest::newRow("GPS 2 h before") << gps << -7200.0 << true;
  QTest::newRow("GPS 2 h 0.5 s before") << gps << -7200.5 << false;
  QTest::newRow("GLONASS at 30 min") << glo << 1800.0 << true;
  QTest::newRow("GLONASS at 30 min 1 s") << glo << 1801.0 << false;
  QTest::newRow("GLONASS 30 min 1 s before") << glo << -1801.0 << false;
  QTest::newRow("Galileo at 4 h") << gal << 14400.0 << true;
  QTest::newRow("Galileo at 4 h 1 s") << gal << 14401.0 << false;
  QTest::newRow("BeiDou at 6 h") << bds << 21600.0 << true;
  QTest::newRow("BeiDou at 6 h 1 s") << bds << 21601.0 << false;
  // Thursday 12:00 + 3.5 days lies in the next week
  QTest::newRow("BeiDou into the next week, beyond") << bds << 3.5 * 86400.0 << false;
  // Saturday 23:00 is second 601200. Two hours later is second 3600 of the next week, and only a
  // difference that includes the week gives 7200 s.
  QTest::newRow("GPS across the week's end")
      << QStringLiteral("G05 2020 06 27 23 00 00 1.0e-4 0.0 0.0") << 7200.0 << true;
}

void tst_ephemeris::recordValidity() {
  QCOMPARE(recordValiditySeconds('J'), 7200.0);  // QZSS: as GPS
  QCOMPARE(recordValiditySeconds('S'), 0.0);     // no row: never valid
  QFETCH(QString, firstLine);
  QFETCH(double, dt);
  QFETCH(bool, valid);
  // The factory returns a bare pointer that this unique_ptr takes over. It may be null, so it is
  // checked before use.
  const std::unique_ptr<t_eph> eph(newEphFromLines({firstLine}));
  QVERIFY(eph);
  double sec = eph->epoch().sow + dt;
  int week = eph->epoch().week;
  // Carries seconds into the week as a receiver's time would have them. No downward carry is
  // needed: the rows with a negative offset start at Thursday noon and stay within the week.
  while (sec >= 604800.0) {
    sec -= 604800.0;
    ++week;
  }
  QCOMPARE(eph->isValidAt(t_gpsTime{week, sec}), valid);
}

void tst_ephemeris::gloWeekCorrection() {
  // week + 1 adds 604800 s: the same instant written in the next week
  const auto thisWeek = gloRecord(gloLines());
  const auto nextWeek = gloRecord(gloLines());
  ColumnVector x1(4), v1(3), x2(4), v2(3);
  thisWeek->position(t_gpsTime{kWeek, 203414.0}, x1, v1);
  // The seconds are negative on purpose: -401386 s of week 1490 is the same instant as 203414 s of
  // week 1489.
  nextWeek->position(t_gpsTime{kWeek + 1, 203414.0 - 604800.0}, x2, v2);
  // 91 steps show that the span was taken as 900 s. Without the week term it would be hundreds of
  // thousands of seconds, beyond the integration bound.
  QCOMPARE(nextWeek->integrationSteps(), 91);
  for (int ii = 1; ii <= 3; ++ii) {
    QVERIFY(near(x1(ii), x2(ii), kExactTol));
    QVERIFY(near(v1(ii), v2(ii), kExactTol));
  }
  QVERIFY(near(x1(4), x2(4), kClkTolS));
}

// The time argument is there for the integrator's calling form. The force model depends on the
// state alone, so two far apart times must give the same derivative.
void tst_ephemeris::gloDerivIgnoresTime() {
  const auto eph = gloRecord(gloLines());
  const ColumnVector& xv = eph->integrationState();
  const ColumnVector d0 = t_ephGlo::glo_deriv(0.0, xv);
  const ColumnVector d1 = t_ephGlo::glo_deriv(1.0e6, xv);
  QCOMPARE(d0.Nrows(), 6);
  for (int ii = 1; ii <= 6; ++ii) {
    QCOMPARE(d0(ii), d1(ii));
  }
  for (int ii = 1; ii <= 3; ++ii) {
    QCOMPARE(d0(ii), xv(ii + 3));  // position rate is the velocity
  }
  // gravity points roughly toward the centre: acceleration opposite to the position
  const double dot = d0(4) * xv(1) + d0(5) * xv(2) + d0(6) * xv(3);
  // Only the sign is tested, because the acceleration in the rotating frame is not aligned exactly
  // with the position.
  QVERIFY(dot < 0.0);
}

// The bound is inclusive and works both ways. Beyond it the record must refuse at once instead of
// stepping through the whole span.
void tst_ephemeris::gloFarEpochBounded_data() {
  QTest::addColumn<QString>("firstLine");
  QTest::addColumn<double>("dt");  // [s] from the reference epoch (week 1489)
  QTest::addColumn<bool>("evaluated");

  const QString example = gloLines().value(0);
  QTest::newRow("at the bound, 4 h later: integrated") << example << kGloMaxIntegrationS << true;
  QTest::newRow("at the bound, 4 h earlier: integrated") << example << -kGloMaxIntegrationS << true;
  QTest::newRow("just beyond the bound: zero result")
      << example << kGloMaxIntegrationS + 1.0 << false;
  QTest::newRow("one day later: zero result") << example << 86400.0 << false;
  // an unreadable year leaves an invalid date: reference epoch in GPS week 0
  QTest::newRow("unreadable date: zero result, no endless integration")
      << "R04 xxxx 07 22 08 15 14  4.76110726595e-05  0.00000000000e+00" << 0.0 << false;
}

void tst_ephemeris::gloFarEpochBounded() {
  QFETCH(QString, firstLine);
  QFETCH(double, dt);
  QFETCH(bool, evaluated);
  QStringList lines = gloLines();
  lines[0] = firstLine;
  const auto eph = gloRecord(lines);
  // Taken before the call, because for the unreadable date it is not the example's 202514 s.
  const double epochBefore = eph->integrationEpoch();
  ColumnVector xc(4), vv(3);
  xc = 1.0;
  vv = 1.0;
  eph->position(t_gpsTime{kWeek, 202514.0 + dt}, xc, vv);
  const double r = std::sqrt(NEWMAT::SumSquare(xc.Rows(1, 3)));
  if (evaluated) {
    QVERIFY2(r > 25.0e6 && r < 26.0e6, qPrintable(QString::number(r)));  // still in orbit
    // At the bound of 4 h this is int(14400 / 10) + 1 = 1441 steps.
    QCOMPARE(eph->integrationSteps(), int(qAbs(dt) / kGloMaxStepS) + 1);
  } else {
    QCOMPARE(r, 0.0);
    QCOMPARE(xc(4), 0.0);
    QCOMPARE(NEWMAT::SumSquare(vv), 0.0);
    // Zero steps tells a refusal from an evaluation at the reference epoch, which counts one step.
    QCOMPARE(eph->integrationSteps(), 0);
    QCOMPARE(eph->integrationEpoch(), epochBefore);  // cache untouched
  }
}

void tst_ephemeris::evaluateStatus_data() {
  QTest::addColumn<bool>("glonass");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<double>("dt");  // [s] from the reference epoch
  QTest::addColumn<int>("status");

  const QStringList gps = gpsLines();
  const QStringList glo = gloLines();
  // The status goes into the table as an int, so the column needs no meta type for the
  // enumeration.
  const auto row = [](const char* name, bool isGlo, const QStringList& lines, double dt,
                      t_evalStatus st) { QTest::newRow(name) << isGlo << lines << dt << int(st); };
  row("GPS example at TOE: Ok", false, gps, 0.0, t_evalStatus::Ok);
  // A Keplerian record is evaluated in closed form whatever the distance from TOE, so its cost
  // does not grow as that of the GLONASS integration does.
  row("GPS one week after TOE: Ok, no bound for Keplerian records", false, gps, 604800.0,
      t_evalStatus::Ok);
  row("GPS sqrt(A) 0: ZeroState", false, withValue(gps, 3, 4, 0.0), 0.0, t_evalStatus::ZeroState);
  row("GPS e = 1: NotConverged", false, withValue(gps, 3, 2, 1.0), 0.0, t_evalStatus::NotConverged);
  row("GPS e = 0.9999999 near perigee: NotConverged", false,
      withValue(withValue(gps, 3, 2, 0.9999999), 2, 4, 0.001), 0.0, t_evalStatus::NotConverged);
  // The field is finite, but its square would be 1e400, past the largest double of about 1.8e308.
  row("GPS sqrt(A) 1e200, A overflows: NotFinite", false, withValue(gps, 3, 4, 1e200), 0.0,
      t_evalStatus::NotFinite);
  row("GLONASS example at the reference epoch: Ok", true, glo, 0.0, t_evalStatus::Ok);
  row("GLONASS 15 min later: Ok", true, glo, 900.0, t_evalStatus::Ok);
  row("GLONASS broadcast position 0: ZeroState", true,
      withValue(withValue(withValue(glo, 2, 1, 0.0), 3, 1, 0.0), 4, 1, 0.0), 0.0,
      t_evalStatus::ZeroState);
  // 1e306 km is still a finite double, but times 1000 it is 1e309 and overflows.
  row("GLONASS x 1e306 km overflows in metres: NotFinite", true, withValue(glo, 2, 1, 1e306), 0.0,
      t_evalStatus::NotFinite);
  row("GLONASS beyond the bound: BeyondBound", true, glo, kGloMaxIntegrationS + 1.0,
      t_evalStatus::BeyondBound);
  row("GLONASS bound before the reference: BeyondBound", true, glo, -kGloMaxIntegrationS - 1.0,
      t_evalStatus::BeyondBound);
}

void tst_ephemeris::evaluateStatus() {
  QFETCH(bool, glonass);
  QFETCH(QStringList, lines);
  QFETCH(double, dt);
  QFETCH(int, status);
  std::unique_ptr<t_eph> eph;
  if (glonass) {
    eph = gloRecord(lines);
  } else {
    eph = gpsRecord(lines);
  }
  t_ephState st;
  st.xyz[0] = st.vel[2] = st.clk = st.relativity = 1.0;  // must be overwritten
  // The seconds are not brought back into the week: the one-week row asks for second 820800 of
  // week 1489, which the time difference handles.
  const t_evalStatus got = eph->evaluate(t_gpsTime{eph->epoch().week, eph->epoch().sow + dt}, st);
  QCOMPARE(int(got), status);
  const double r = std::sqrt(st.xyz[0] * st.xyz[0] + st.xyz[1] * st.xyz[1] + st.xyz[2] * st.xyz[2]);
  if (got == t_evalStatus::Ok) {
    // Wide enough for both systems, whose example orbits lie near 25.5 and 26.6 million metres.
    QVERIFY2(r > 20.0e6 && r < 30.0e6, qPrintable(QString::number(r)));
  } else {
    // A failed evaluation leaves a state of zeros, so a caller that overlooks the status does not
    // get half-computed numbers.
    for (int ii = 0; ii < 3; ++ii) {
      QCOMPARE(st.xyz[ii], 0.0);
      QCOMPARE(st.vel[ii], 0.0);
    }
    QCOMPARE(st.clk, 0.0);
    QCOMPARE(st.relativity, 0.0);
  }
}

void tst_ephemeris::evaluateMatchesPosition_data() {
  QTest::addColumn<bool>("glonass");
  QTest::addColumn<double>("dt");  // [s] from the reference epoch
  QTest::newRow("GPS at TOE") << false << 0.0;
  QTest::newRow("GPS TOE + 1800 s") << false << 1800.0;
  QTest::newRow("GLONASS reference + 900 s") << true << 900.0;
}

void tst_ephemeris::evaluateMatchesPosition() {
  QFETCH(bool, glonass);
  QFETCH(double, dt);
  // two copies: a GLONASS evaluation moves the record's cache
  std::unique_ptr<t_eph> a;
  std::unique_ptr<t_eph> b;
  if (glonass) {
    a = gloRecord(gloLines());
    b = gloRecord(gloLines());
  } else {
    a = gpsRecord(gpsLines());
    b = gpsRecord(gpsLines());
  }
  t_ephState st;
  QCOMPARE(int(a->evaluate(t_gpsTime{kWeek, a->epoch().sow + dt}, st)), int(t_evalStatus::Ok));
  ColumnVector xc(4), vv(3);
  // With a single record this call would start from the cache already at the epoch and take one
  // step of 0 s, so it would not test position() over the full span.
  b->position(t_gpsTime{kWeek, b->epoch().sow + dt}, xc, vv);
  for (int ii = 0; ii < 3; ++ii) {
    // The vector counts from 1 and the array from 0.
    QCOMPARE(xc(ii + 1), st.xyz[ii]);
    QCOMPARE(vv(ii + 1), st.vel[ii]);
  }
  QCOMPARE(xc(4), st.clk);
}

void tst_ephemeris::gpsRelativisticTerm_data() {
  QTest::addColumn<double>("dt");
  QTest::newRow("at TOE") << 0.0;
  QTest::newRow("TOE + 1 h") << 3600.0;
  QTest::newRow("TOE - 2 h") << -7200.0;
}

void tst_ephemeris::gpsRelativisticTerm() {
  // clk is the polynomial plus the periodic term; the term is F e sqrt(A) sin E with E
  // solved here independently by Newton's method
  QFETCH(double, dt);
  const auto eph = gpsRecord(gpsLines());
  const t_ephGPS::Fields& f = eph->fields();
  t_ephState st;
  QCOMPARE(int(eph->evaluate(t_gpsTime{kWeek, f.Toe + dt}, st)), int(t_evalStatus::Ok));
  const double a = f.SqrtA * f.SqrtA;
  // Mean motion from Kepler's third law plus the broadcast correction, about 1.458e-4 rad/s for
  // this orbit.
  const double n = std::sqrt(kGmGps / (a * a * a)) + f.DeltaN;
  const double m = f.M0 + n * dt;
  double e = m;
  // Newton's method converges quadratically at such a small eccentricity, so a fixed 20 rounds
  // reach rounding level without a stopping test.
  for (int ii = 0; ii < 20; ++ii) {
    e -= (e - f.Eccentricity * std::sin(e) - m) / (1.0 - f.Eccentricity * std::cos(e));
  }
  const double rel = kRelClockF * f.Eccentricity * f.SqrtA * std::sin(e);
  QVERIFY2(near(st.relativity, rel, 1e-15), qPrintable(QString::number(st.relativity, 'e', 12)));
  // The quadratic term is left out because Af2 is 0 in the example record; with another record it
  // would have to be added.
  const double poly = f.Af0 + f.Af1 * (f.Toe + dt - f.Toc);
  QVERIFY(near(st.clk, poly + rel, 1e-15));
  // Keeps the test meaningful at the weakest row: at TOE - 2 h the mean anomaly is about -0.076
  // and the term falls to about 2.5 ns.
  QVERIFY(qAbs(rel) > 1e-9);  // e = 0.014: tens of nanoseconds, not negligible
}

// For GLONASS the expected number is the quarter hour of the Moscow day: GPS time less leap
// seconds plus three hours, divided by 900 s. 08:15:14 becomes 11:15:00, and 40500 / 900 = 45.
void tst_ephemeris::ssrIOD_data() {
  QTest::addColumn<QString>("firstLine");
  QTest::addColumn<int>("leapSeconds");
  QTest::addColumn<int>("iod");

  const QString gps = gpsLines().value(0);
  const QString glo = gloLines().value(0);
  // Cuts off the identifier and date, so the rows below can put another date before the same clock
  // values.
  const QString gloTail = glo.mid(QStringLiteral("R04 2008 07 22 08 15 14").size());
  QTest::newRow("GPS: IODE 11") << gps << 14 << 11;
  QTest::newRow("GLONASS 08:15:14 GPS, 14 s: 11:15 Moscow -> 45") << glo << 14 << 45;
  QTest::newRow("GLONASS 08:15:14 GPS, leap seconds ignored: 11:15:14 -> 45") << glo << 0 << 45;
  // This row and the next are one second apart across Moscow midnight, where the count wraps from
  // 95 to 0.
  QTest::newRow("GLONASS 21:00:14 GPS, 14 s: Moscow midnight -> 0")
      << QStringLiteral("R04 2008 07 22 21 00 14") + gloTail << 14 << 0;
  QTest::newRow("GLONASS 21:00:13 GPS, 14 s: 23:59:59 Moscow -> 95")
      << QStringLiteral("R04 2008 07 22 21 00 13") + gloTail << 14 << 95;
  // Taking off 14 s leads into the previous week before the three hours are added; 02:59:46 is
  // 10786 s, and 10786 / 900 cut down is 11.
  QTest::newRow("GLONASS week start 00:00:00 GPS, 14 s: 02:59:46 Moscow -> 11")
      << QStringLiteral("R04 2008 07 27 00 00 00") + gloTail << 14 << 11;
}

void tst_ephemeris::ssrIOD() {
  QFETCH(QString, firstLine);
  QFETCH(int, leapSeconds);
  QFETCH(int, iod);
  std::unique_ptr<t_eph> eph;
  if (firstLine.startsWith(QLatin1Char('R'))) {
    QStringList lines = gloLines();
    lines[0] = firstLine;
    eph = gloRecord(lines);
  } else {
    QStringList lines = gpsLines();
    lines[0] = firstLine;
    eph = gpsRecord(lines);
  }
  QCOMPARE(eph->ssrIOD(leapSeconds), iod);
}

// The identifier is kept as text, system() is its first letter, and a missing or unreadable number
// gives 0.
void tst_ephemeris::systemAndNumber_data() {
  QTest::addColumn<QString>("prn");
  QTest::addColumn<char>("system");
  QTest::addColumn<int>("number");
  QTest::newRow("G05") << "G05" << 'G' << 5;
  QTest::newRow("R21") << "R21" << 'R' << 21;
  QTest::newRow("E11") << "E11" << 'E' << 11;
  QTest::newRow("C63") << "C63" << 'C' << 63;
  QTest::newRow("no number: G") << "G" << 'G' << 0;
  QTest::newRow("not a number: GXY") << "GXY" << 'G' << 0;
}

void tst_ephemeris::systemAndNumber() {
  QFETCH(QString, prn);
  QFETCH(char, system);
  QFETCH(int, number);
  // A GPS object serves for each system letter: reading does not reject a foreign letter, which is
  // left to implausibility().
  const auto eph = gpsRecord(QStringList{prn + QStringLiteral(" 2008 07 22 12 00 00")});
  QCOMPARE(eph->prn(), prn);
  QCOMPARE(eph->system(), system);
  QCOMPARE(eph->satNumber(), number);
}

void tst_ephemeris::implausibility_data() {
  QTest::addColumn<bool>("glonass");
  QTest::addColumn<QStringList>("lines");
  QTest::addColumn<QString>("reason");  // empty: usable

  const QStringList gps = gpsLines();
  const QStringList glo = gloLines();
  auto renamed = [](QStringList lines, const QString& sat) {
    lines[0] = sat + lines[0].mid(3);
    return lines;
  };
  const auto row = [](const char* name, bool isGlo, const QStringList& lines, const char* why) {
    QTest::newRow(name) << isGlo << lines << QString::fromLatin1(why);
  };
  row("GPS example: usable", false, gps, "");
  row("GLONASS example: usable", true, glo, "");
  // The rows try the first number past the end and the zero below the start, which fixes both
  // limits of 1 to 32.
  row("G33: beyond the GPS numbers", false, renamed(gps, "G33"),
      "satellite number 33 not in 1..32");
  row("G00: no satellite", false, renamed(gps, "G00"), "satellite number 0 not in 1..32");
  row("R27: a GLONASS spare number, usable", true, renamed(glo, "R27"), "");
  row("R28: beyond the GLONASS numbers", true, renamed(glo, "R28"),
      "satellite number 28 not in 1..27");
  // The number 5 would be fine for GPS, so only the letter can give this reason.
  row("E05 in a GPS record: wrong system", false, renamed(gps, "E05"),
      "identifier \"E05\" is not Gnn");
  row("unreadable date", false,
      QStringList{QStringLiteral("G32 xxxx 07 22 12 00 00  3.0e-04  0.0  0.0")} + gps.mid(1),
      "date unreadable");
  // The range is closed at 0 and open at 1, so 1 itself is refused.
  row("eccentricity -0.1", false, withValue(gps, 3, 2, -0.1), "eccentricity -0.1 not in [0, 1)");
  row("eccentricity 1", false, withValue(gps, 3, 2, 1.0), "eccentricity 1 not in [0, 1)");
  row("sqrt(A) 3999: below every GNSS orbit", false, withValue(gps, 3, 4, 3999.0),
      "sqrt(A) 3999 m^0.5 not in [4000, 8000]");
  row("sqrt(A) 8001: above every GNSS orbit", false, withValue(gps, 3, 4, 8001.0),
      "sqrt(A) 8001 m^0.5 not in [4000, 8000]");
  // The check looks at the field and not at its square, so the reason names the range instead of
  // an overflow.
  row("sqrt(A) 1e200: A overflows, but sqrt(A) itself is finite and too large", false,
      withValue(gps, 3, 4, 1e200), "sqrt(A) 1e+200 m^0.5 not in [4000, 8000]");
  // Seconds of the week end below 604800; this value is already second 0 of the next week.
  row("TOE beyond the week", false, withValue(gps, 4, 1, 604800.0),
      "TOE 604800 s not within the week");
  row("GLONASS channel -8", true, withValue(glo, 3, 4, -8.0), "frequency number -8 not in -7..13");
  row("GLONASS channel 13: usable", true, withValue(glo, 3, 4, 13.0), "");
  row("GLONASS channel 2.5", true, withValue(glo, 3, 4, 2.5), "frequency number 2.5 not in -7..13");
  row("GLONASS position 0", true,
      withValue(withValue(withValue(glo, 2, 1, 0.0), 3, 1, 0.0), 4, 1, 0.0),
      "orbit radius 0 km not in [16000, 64000]");
}

void tst_ephemeris::implausibility() {
  QFETCH(bool, glonass);
  QFETCH(QStringList, lines);
  QFETCH(QString, reason);
  std::unique_ptr<t_eph> eph;
  if (glonass) {
    eph = gloRecord(lines);
  } else {
    eph = gpsRecord(lines);
  }
  QCOMPARE(eph->implausibility(), reason);
}

// An override of 0 is a real choice of no leap seconds, so the request for the table needs a
// negative number.
void tst_ephemeris::gloUtcDateMatchesGpsCopy_data() {
  QTest::addColumn<int>("leapOverride");  // [s]; < 0: the table
  QTest::addColumn<int>("leap");          // [s] expected shift
  QTest::newRow("table: 14 s on 2008-07-22") << -1 << 14;
  QTest::newRow("override 15 s") << 15 << 15;
  QTest::newRow("override 0 s") << 0 << 0;
}

void tst_ephemeris::gloUtcDateMatchesGpsCopy() {
  // The UTC record's date is the GPS copy's date less the leap seconds; both must
  // evaluate alike at every epoch.
  QFETCH(int, leapOverride);
  QFETCH(int, leap);
  QStringList utc = gloLines();
  // Held in UTC so that the machine's time zone or a summer time change cannot alter the
  // subtraction below.
  const QDateTime gpsDate(QDate(2008, 7, 22), QTime(8, 15, 14), Qt::UTC);
  // With 14 s the date becomes 08:15:00, and with 15 s 08:14:59. Reading must add the same seconds
  // back to arrive at 08:15:14.
  utc[0] = QStringLiteral("R04 ") +
           gpsDate.addSecs(-leap).toString(QStringLiteral("yyyy MM dd HH mm ss")) + utc[0].mid(23);
  t_ephGlo utcEph;
  utcEph.read(utc, t_gloTimeScale::Utc, leapOverride);
  const auto gpsEph = gloRecord(gloLines());
  QCOMPARE(utcEph.epoch().week, gpsEph->epoch().week);
  QCOMPARE(utcEph.epoch().sow, gpsEph->epoch().sow);
  QCOMPARE(utcEph.integrationEpoch(), gpsEph->integrationEpoch());
  QCOMPARE(utcEph.ssrIOD(14), gpsEph->ssrIOD(14));
  // Both records pass through the same epochs in the same order, so their caches start each
  // integration from the same place; the last one runs back 1500 s from the second.
  for (double dt : {0.0, 600.0, -900.0}) {
    t_ephState a, b;
    QCOMPARE(int(utcEph.evaluate(t_gpsTime{kWeek, 202514.0 + dt}, a)), int(t_evalStatus::Ok));
    QCOMPARE(int(gpsEph->evaluate(t_gpsTime{kWeek, 202514.0 + dt}, b)), int(t_evalStatus::Ok));
    for (int ii = 0; ii < 3; ++ii) {
      QCOMPARE(a.xyz[ii], b.xyz[ii]);
      QCOMPARE(a.vel[ii], b.vel[ii]);
    }
    QCOMPARE(a.clk, b.clk);
  }
}

void tst_ephemeris::gpsRecordFields() {
  // the values an RTCM 1019 message needs beyond the orbit
  const auto eph = gpsRecord(gpsLines());
  const t_ephGPS::Fields& f = eph->fields();
  QCOMPARE(f.codes_on_L2, 0.0);
  QCOMPARE(f.GPS_week, 1489.0);
  QCOMPARE(f.L2_P_flag, 0.0);
  // An accuracy of 2 m falls into the lowest class, which reaches to 2.4 m, hence index 0 below.
  QCOMPARE(f.SV_accuracy, 2.0);
  QCOMPARE(eph->uraIndex(), 0);
  QCOMPARE(f.health, 0.0);
  QCOMPARE(f.fit_interval, 4.0);
  const auto worse = gpsRecord(withValue(gpsLines(), 7, 1, 5.0));
  QCOMPARE(worse->uraIndex(), 3);  // 4.85 < 5 <= 6.85
  // 9000 m lies past the last bounded accuracy class, so it takes the highest index.
  const auto unknown = gpsRecord(withValue(gpsLines(), 7, 1, 9000.0));
  QCOMPARE(unknown->uraIndex(), 15);
}

// Provides main() with a core application and no GUI. The moc output included below has to follow
// the class definition, because the class with Q_OBJECT lives in this source file.
QTEST_GUILESS_MAIN(tst_ephemeris)
#include "tst_ephemeris.moc"
