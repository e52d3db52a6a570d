// Navigation files turned into the record form the server reads, and the release rule of the
// ephemeris replay.
#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include "navrecord.h"
#include "toolstime.h"

using vrotools::NavReadResult;
using vrotools::NavRecord;

namespace {

// The compared times are doubles near 1e9 s, where neighbouring values lie about 1e-7 s apart, so
// a much tighter tolerance would fail on rounding alone.
constexpr double kTimeTolS = 1e-6;  // [s]

// Builds the path only; whether the file is there is checked in rinex2RealRecords, which skips the
// row if it is not.
QString realFile(const char* name) {
  return QDir(QStringLiteral(VRO_SHARED_DATA_DIR "/real")).filePath(QString::fromLatin1(name));
}

// The calendar fields are taken as GPS time at face value: no leap seconds are applied here, so
// each caller has to write a UTC or BDT offset out itself.
double gps(int y, int mo, int d, int h, int mi, int s) {
  return vrotools::secondsFromCalendar(y, mo, d, h, mi, s);
}

// Header line: content in columns 1-60, label from column 61.
QString hdr(const QString& content, const char* label) {
  // The padding does not cut, so content longer than 60 characters would push the label out of its
  // column.
  return content.leftJustified(60, QLatin1Char(' ')) + QLatin1String(label);
}

// An 8-line record of RINEX 3 layout dated 2020-06-25 00:00:00: clock 1e-4 s, 1e-12, every
// orbit value 1, transmission time 345000 s of the week.
QStringList keplerRecord(const char* sat) {
  // "1.000000000000E+00" has 18 characters; the width of 19 adds the blank that serves as the sign
  // column, and four such fields after four blanks fill 80 columns.
  const QString one = QStringLiteral("%1").arg(1.0, 19, 'E', 12);
  QStringList lines = {QLatin1String(sat) + QStringLiteral(" 2020 06 25 00 00 00") +
                       QStringLiteral("%1%2%3")
                           .arg(1.0e-4, 19, 'E', 12)
                           .arg(1.0e-12, 19, 'E', 12)
                           .arg(0.0, 19, 'E', 12)};
  // The week field becomes 1 as well, far from the real week of the date. A correct transmission
  // time therefore has to take its week from the epoch, which beidouReleasedInGpsTime relies on.
  for (int ii = 0; ii < 6; ++ii) lines << QStringLiteral("    ") + one + one + one + one;
  // Thursday 00:00 is second 345600 of the week, so 345000 means the record was sent 600 s before
  // its epoch.
  lines << QStringLiteral("    %1%2").arg(345000.0, 19, 'E', 12).arg(0.0, 19, 'E', 12);
  return lines;
}

}  // namespace

// The slots share no state: each fills its own NavReadResult or NavRecord, so they can run singly.
// Qt calls a slot's _data function first and then runs the slot once per row. The text form is
// tested through readNavFile and parseNav, the release times through releaseTimeOf and, with
// sorting, assignReleaseTimes.
class tst_NavRecord : public QObject {
  Q_OBJECT
 private slots:
  void rinex2RealRecords_data();
  void rinex2RealRecords();
  void conversions_data();
  void conversions();
  void releaseRule_data();
  void releaseRule();
  void releaseOrder();
  void beidouReleasedInGpsTime();
};

// The G02 record is released at its transmission time, 253968 s of week 1525, which is 5232 s
// before its epoch at 259200 s. For R02 the frame time becomes 259200 + 900 = 260100 s, and the
// release is the GPS epoch less 900 s: 00:15:15 gives 00:00:15.
void tst_NavRecord::rinex2RealRecords_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<double>("refTime");
  // A value that is not positive turns the release check off for the row.
  QTest::addColumn<double>("releaseTime");

  // First record of each file, as the server must receive it.
  QTest::newRow("brdc0910.09n G02: 4-digit year, E exponents, line 8 with two values")
      << realFile("brdc0910.09n")
      << QStringLiteral(
             "G02 2009 04 01 00 00 00 1.539499498900E-04-4.547473508860E-13 0.000000000000E+00\n"
             "     6.900000000000E+01 2.959375000000E+01 4.753769378140E-09-1.727294514780E+00\n"
             "     1.506879925730E-06 9.041414014060E-03 1.032650470730E-05 5.153636682510E+03\n"
             "     2.592000000000E+05-1.564621925350E-07 5.936598339610E-01-7.264316082000E-08\n"
             "     9.418999179810E-01 1.733437500000E+02 2.763762217740E+00-8.047478239350E-09\n"
             "    -1.321483616980E-10 1.000000000000E+00 1.525000000000E+03 0.000000000000E+00\n"
             "     2.000000000000E+00 0.000000000000E+00-1.722946763040E-08 6.900000000000E+01\n"
             "     2.539680000000E+05 4.000000000000E+00\n")
      << gps(2009, 4, 1, 0, 0, 0) << 1525 * 604800.0 + 253968.0;
  // 00:15 UTC is 00:15:15 GPS (header LEAP SECONDS 15); the frame time 900 s of the UTC day
  // becomes seconds of the UTC week (Wednesday).
  QTest::newRow("brdc0910.09g R02: epoch to GPS time, frame time of the week")
      << realFile("brdc0910.09g")
      << QStringLiteral(
             "R02 2009 04 01 00 15 15 2.067629247900E-05-2.728484105320E-12 2.601000000000E+05\n"
             "     9.364739257810E+03-2.678670883180E-01 0.000000000000E+00 0.000000000000E+00\n"
             "    -1.590879736330E+04 2.398531913760E+00 1.862645149230E-09 1.000000000000E+00\n"
             "    -1.761438964840E+04-2.307656288150E+00 1.862645149230E-09 0.000000000000E+00\n")
      << gps(2009, 4, 1, 0, 15, 15) << gps(2009, 4, 1, 0, 0, 15);
  QTest::newRow("brdc1820.10n G01: D exponents")
      << realFile("brdc1820.10n")
      << QStringLiteral(
             "G01 2010 07 01 00 00 00-1.362906768920E-04-3.979039320260E-12 0.000000000000E+00\n"
             "     6.300000000000E+01-8.975000000000E+01 4.680552106640E-09-3.076746341780E+00\n"
             "    -4.760921001430E-06 4.835282918070E-03 5.459412932400E-06 5.154801397320E+03\n"
             "     3.456000000000E+05 5.587935447690E-09 2.926035187080E+00-9.313225746150E-08\n")
      << gps(2010, 7, 1, 0, 0, 0) << -1.0;
}

void tst_NavRecord::rinex2RealRecords() {
  QFETCH(QString, file);
  QFETCH(QString, expected);
  QFETCH(double, refTime);
  QFETCH(double, releaseTime);
  // The real files need not be present on each machine, so a missing one skips the row; a file
  // that exists but cannot be read fails it.
  if (!QFileInfo::exists(file)) QSKIP("real data folder /work/shared/data/real is absent");

  NavReadResult result;
  QString error;
  QVERIFY2(vrotools::readNavFile(file, vrotools::GloTimeScale::Auto, result, error),
           qPrintable(error));
  QVERIFY(!result.records.isEmpty());
  // Counted over the whole file, although only the first record is compared in detail.
  QCOMPARE(result.skippedMalformed, 0);
  const NavRecord& r = result.records.first();
  // Each stored line carries its own newline, so joining with an empty string gives the text in
  // the form of the expectation.
  const QString text = r.lines.join(QString());
  // Only as many lines as the expectation holds (the D-exponent row checks the first four).
  QCOMPARE(text.left(expected.size()), expected);
  // The prefix comparison would not notice missing or surplus lines at the end of a record; the
  // line count does.
  QCOMPARE(r.lines.size(), r.isGlonass() ? vrotools::kGloRecordLines : vrotools::kGpsRecordLines);
  QVERIFY(qAbs(r.refTime - refTime) < kTimeTolS);
  if (releaseTime > 0.0) {
    QVERIFY(qAbs(vrotools::releaseTimeOf(r, vrotools::ReleaseRule()) - releaseTime) < kTimeTolS);
  }
}

// Input lines carry no newline, expected lines do. In the RINEX 2 row the frame time of 86370 s
// belongs to Tuesday: 2 * 86400 + 86370 = 259170 s of the week, whereas counting it from
// Wednesday, the day of the epoch, would give 345570 s.
void tst_NavRecord::conversions_data() {
  QTest::addColumn<QStringList>("input");
  QTest::addColumn<QString>("gloTime");
  QTest::addColumn<QString>("expected");  // all records, joined
  QTest::addColumn<int>("otherSystems");
  QTest::addColumn<int>("malformed");

  // No newline after the last line, so that splitting at newlines gives exactly eight lines and no
  // empty ninth.
  const QString gpsV3 = QStringLiteral(
      "G05 2020 06 25 04 00 00 1.604342833161e-05 7.048583938740e-12 0.000000000000e+00\n"
      "     5.800000000000e+01-3.968750000000e+01 4.304822170265e-09 6.342094507864e-01\n"
      "    -2.177432179451e-06 1.000394229777e-02 1.937150955200e-06 5.153707128525e+03\n"
      "     3.600000000000e+05-1.508742570877e-07 2.572838528869e+00 1.359730958939e-07\n"
      "     9.806518601091e-01 3.539687500000e+02 7.941703015008e-01-8.384634967987e-09\n"
      "    -5.714523747137e-11 1.000000000000e+00 2.111000000000e+03 0.000000000000e+00\n"
      "     2.000000000000e+00 0.000000000000e+00 5.122274160385e-09 5.800000000000e+01\n"
      "     3.561060000000e+05 4.000000000000e+00");
  // Works on a copy, since the rows below still need the lower-case input. The exponent letters
  // are the only "e" in the text, so a plain replacement is enough.
  const QString gpsV3Out =
      QString(gpsV3).replace(QLatin1Char('e'), QLatin1Char('E')) + QLatin1Char('\n');
  // The fifth line has a blank first field and a number without a leading digit; neither may make
  // the record count as malformed.
  const QStringList gloV305 = {
      QStringLiteral(
          "R01 2020 06 25 00 15 00 6.356183439493e-05 0.000000000000e+00 3.456000000000e+05"),
      QStringLiteral(
          "     1.682726318359e+04 1.726848602295e+00 0.000000000000e+00 0.000000000000e+00"),
      QStringLiteral(
          "     5.647285644531e+03 1.820017814636e+00 9.313225746155e-10 1.000000000000e+00"),
      QStringLiteral(
          "     1.833408203125e+04-2.144553184509e+00-2.793967723846e-09 0.000000000000e+00"),
      QStringLiteral("                         .999999999999e+09 1.500000000000e+01")};
  // Starts right after the epoch, so each row can put its own epoch in front. The time shift
  // changes the epoch alone; clock, frame time and state vector stay as read.
  const QString gloBody = QStringLiteral(
      " 6.356183439493E-05 0.000000000000E+00 3.456000000000E+05\n"
      "     1.682726318359E+04 1.726848602295E+00 0.000000000000E+00 0.000000000000E+00\n"
      "     5.647285644531E+03 1.820017814636E+00 9.313225746155E-10 1.000000000000E+00\n"
      "     1.833408203125E+04-2.144553184509E+00-2.793967723846E-09 0.000000000000E+00\n");
  // The short values do not fill the 19-column fields, yet the record has to count under other
  // systems and not as malformed.
  const QStringList qzss = {QStringLiteral("J01 2020 06 25 00 00 00 1.0e-04 1.0e-12 0.0e+00"),
                               QStringLiteral("     1.0e+00 1.0e+00 1.0e+00 1.0e+00"),
                               QStringLiteral("     1.0e+00 1.0e+00"),
                               QStringLiteral("     1.0e+00"),
                               QStringLiteral("     1.0e+00"),
                               QStringLiteral("     1.0e+00"),
                               QStringLiteral("     1.0e+00"),
                               QStringLiteral("     1.0e+00")};
  // Rows below pick these lines by index, for example 0 and 2 to leave out LEAP SECONDS, so their
  // order matters.
  const QStringList header305 = {
      hdr(QStringLiteral("     3.05           N: GNSS NAV DATA    M: MIXED"),
          "RINEX VERSION / TYPE"),
      hdr(QStringLiteral("    18    18  2185     7"), "LEAP SECONDS"),
      hdr(QString(), "END OF HEADER")};

  QTest::newRow("RINEX 3.05: 5-line GLONASS cut to 4, UTC + 18 s, QZSS skipped, e -> E")
      << (header305 + gpsV3.split(QLatin1Char('\n')) + gloV305 + qzss) << "auto"
      << gpsV3Out + QStringLiteral("R01 2020 06 25 00 15 18") + gloBody << 1 << 0;
  // Galileo and BeiDou records pass with their dates as they are (GST, BDT)
  const QStringList galileo = keplerRecord("E11");
  const QStringList beidou = keplerRecord("C07");
  const QString one = QStringLiteral(" 1.000000000000E+00");
  const QString zero = QStringLiteral(" 0.000000000000E+00");
  // The expected text is spelled out rather than taken from keplerRecord, so it does not depend on
  // that helper's formatting. The parentheses make repeated(6) cover the whole orbit line with its
  // newline.
  const QString kepler8Body =
      QStringLiteral(" 1.000000000000E-04 1.000000000000E-12") + zero + QLatin1Char('\n') +
      (QStringLiteral("    ") + one + one + one + one + QLatin1Char('\n')).repeated(6) +
      QStringLiteral("     3.450000000000E+05") + zero + QLatin1Char('\n');
  // Only the served text is checked here. The C07 date stays in BDT, while the record's refTime is
  // moved to GPS time, see beidouReleasedInGpsTime.
  QTest::newRow("RINEX 3.05: Galileo and BeiDou records served")
      << (header305 + galileo + beidou) << "auto"
      << QStringLiteral("E11 2020 06 25 00 00 00") + kepler8Body +
             QStringLiteral("C07 2020 06 25 00 00 00") + kepler8Body
      << 0 << 0;
  // The header also gives 18 leap seconds, so this row shows that the comment line wins over them
  // and the epoch stays at 00:15:00.
  QTest::newRow("header comment: GLONASS epochs already GPS time")
      << (QStringList{header305[0], header305[1],
                      hdr(QString::fromLatin1(vrotools::kGloGpsTimeComment), "COMMENT"),
                      header305[2]} +
          gloV305)
      << "auto" << QStringLiteral("R01 2020 06 25 00 15 00") + gloBody << 0 << 0;
  // The same input as the next row; with Auto and no header the epochs count as GPS time already,
  // and only the explicit scale moves them.
  QTest::newRow("no header: records in the server's form, GLONASS not moved")
      << gloV305 << "auto" << QStringLiteral("R01 2020 06 25 00 15 00") + gloBody << 0 << 0;
  QTest::newRow("no header, --glo-time utc: moved by the table's 18 s")
      << gloV305 << "utc" << QStringLiteral("R01 2020 06 25 00 15 18") + gloBody << 0 << 0;
  QTest::newRow("RINEX 3 header without LEAP SECONDS: the table's 18 s")
      << (QStringList{header305[0], header305[2]} + gloV305) << "auto"
      << QStringLiteral("R01 2020 06 25 00 15 18") + gloBody << 0 << 0;
  QTest::newRow("GPS record of 7 lines: skipped, next record read")
      << (header305 + gpsV3.split(QLatin1Char('\n')).mid(0, 7) + gloV305) << "auto"
      << QStringLiteral("R01 2020 06 25 00 15 18") + gloBody << 0 << 1;
  QStringList badValue = gpsV3.split(QLatin1Char('\n'));
  // Turns "-2.177432..." into "-x.xxx432..."; the replacement has the same length, so the other
  // fields keep their columns and only this value is unreadable.
  badValue[2].replace(5, 5, QStringLiteral("x.xxx"));
  QTest::newRow("unreadable value: record skipped")
      << (header305 + badValue) << "auto" << QString() << 0 << 1;
  // A GLONASS RINEX 2 file of 2009 without LEAP SECONDS: GPS-UTC 15 s from the table; the
  // frame time 86370 s of the day belongs to the day before the 00:15 epoch.
  QTest::newRow("RINEX 2 GLONASS without LEAP SECONDS, frame time of the previous day")
      << QStringList{hdr(QStringLiteral("     2.01           GLONASS NAV DATA"),
                         "RINEX VERSION / TYPE"),
                     hdr(QString(), "END OF HEADER"),
                     QStringLiteral(" 3 09  4  1  0 15  0.0-0.342596322298D-04-0.272848410532D-11 "
                                    "0.863700000000D+05"),
                     QStringLiteral("    0.256211230469D+04-0.189046859741D+00-0.186264514923D-08 "
                                    "0.000000000000D+00"),
                     QStringLiteral("   -0.253048676758D+05 0.253620147705D+00-0.931322574616D-09 "
                                    "0.500000000000D+01"),
                     QStringLiteral("   -0.194164404297D+04-0.356233310700D+01 0.279396772385D-08 "
                                    "0.000000000000D+00")}
      << "auto"
      << QStringLiteral(
             "R03 2009 04 01 00 15 15-3.425963222980E-05-2.728484105320E-12 2.591700000000E+05\n"
             "     2.562112304690E+03-1.890468597410E-01-1.862645149230E-09 0.000000000000E+00\n"
             "    -2.530486767580E+04 2.536201477050E-01-9.313225746160E-10 5.000000000000E+00\n"
             "    -1.941644042970E+03-3.562333107000E+00 2.793967723850E-09 0.000000000000E+00\n")
      << 0 << 0;
}

void tst_NavRecord::conversions() {
  QFETCH(QStringList, input);
  QFETCH(QString, gloTime);
  QFETCH(QString, expected);
  QFETCH(int, otherSystems);
  QFETCH(int, malformed);

  // Any text other than "utc" selects Auto.
  const vrotools::GloTimeScale scale =
      gloTime == QLatin1String("utc") ? vrotools::GloTimeScale::Utc : vrotools::GloTimeScale::Auto;
  NavReadResult result;
  vrotools::parseNav(input, scale, result);
  QString text;
  for (const NavRecord& r : std::as_const(result.records)) text += r.lines.join(QString());
  // The text of all records is compared at once, so a surplus, missing or reordered record fails
  // here as well.
  QCOMPARE(text, expected);
  QCOMPARE(result.skippedOtherSystems, otherSystems);
  QCOMPARE(result.skippedMalformed, malformed);
}

// Offsets count backwards from the reference epoch: positive is earlier, negative later. A gpsLead
// of -1 means that no lead is set.
void tst_NavRecord::releaseRule_data() {
  QTest::addColumn<QString>("sat");
  QTest::addColumn<double>("transmitBeforeToc");  // [s]; 1e9: no transmission time
  QTest::addColumn<double>("gpsLead");
  QTest::addColumn<double>("expectedBeforeToc");

  QTest::newRow("GPS: transmission time 2 h before TOC") << "G01" << 7182.0 << -1.0 << 7182.0;
  // A late transmission time still counts: the release falls 31 s after the epoch, not at the
  // default lead before it.
  QTest::newRow("GPS: transmission time 31 s after TOC") << "G01" << -31.0 << -1.0 << -31.0;
  // An offset of 18000 s is too long to be believed, so the default lead of 7200 s applies, as it
  // does without a transmission time.
  QTest::newRow("GPS: transmission time 5 h before TOC is not used")
      << "G01" << 18000.0 << -1.0 << 7200.0;
  QTest::newRow("GPS: no transmission time") << "G01" << 1e9 << -1.0 << 7200.0;
  QTest::newRow("GPS: --gps-lead overrides the transmission time")
      << "G01" << 7182.0 << 3600.0 << 3600.0;
  // The GLONASS lead is fixed at 900 s; no transmission time is needed.
  QTest::newRow("GLONASS: tb - 15 min") << "R01" << 1e9 << -1.0 << 900.0;
}

void tst_NavRecord::releaseRule() {
  QFETCH(QString, sat);
  QFETCH(double, transmitBeforeToc);
  QFETCH(double, gpsLead);
  QFETCH(double, expectedBeforeToc);
  NavRecord r;
  r.satId = sat;
  r.refTime = gps(2009, 4, 1, 2, 0, 0);
  // The limit of 1e8 separates real offsets from the marker 1e9; -1 stands for an absent
  // transmission time. An offset of 7182 s before 02:00:00 gives 00:00:18.
  r.transmissionTime = transmitBeforeToc < 1e8 ? r.refTime - transmitBeforeToc : -1.0;
  vrotools::ReleaseRule rule;
  rule.gpsLead = gpsLead;
  QVERIFY(qAbs(vrotools::releaseTimeOf(r, rule) - (r.refTime - expectedBeforeToc)) < kTimeTolS);
}

// G07 goes out first, at 23:00:18 of the day before. R02 and R01 tie on release time (00:00:15)
// and on reference epoch, so only the input order puts R02 ahead of R01; a sort by satellite
// number or an unstable one could swap them.
void tst_NavRecord::releaseOrder() {
  // A GPS transmission time in the previous week (negative seconds of week) and GLONASS
  // records: sorted by release time, ties by reference epoch, then input order.
  const auto line = [](QString l) {
    // The formatters end their lines with a newline, which parseNav's input does not have; the
    // argument is a copy, so it can be cut in place.
    l.chop(1);
    return l;
  };
  const double zero3[3] = {0.0, 0.0, 0.0};
  const double glo[4] = {1.0e4, 0.0, 0.0, 0.0};
  // The fields that matter here are the week 1526 in the fifth line and the -3582 s in the last,
  // which count from the start of that week. The 3600 s in the third line agree with the 01:00:00
  // epoch on Sunday.
  const double gpsLine[7][4] = {{1.0, 0.0, 0.0, 0.0},    {0.0, 0.0, 0.0, 5.1e3},
                                {3.6e3, 0.0, 0.0, 0.0},  {0.0, 0.0, 0.0, 0.0},
                                {0.0, 0.0, 1526.0, 0.0}, {0.0, 0.0, 0.0, 1.0},
                                {-3582.0, 4.0, 0.0, 0.0}};
  QStringList lines;
  lines << line(
      vrotools::formatNavFirstLine(QStringLiteral("R02"), gps(2009, 4, 5, 0, 15, 15), zero3));
  for (int i = 0; i < 3; ++i) lines << line(vrotools::formatNavLine(glo, 4));
  lines << line(
      vrotools::formatNavFirstLine(QStringLiteral("G07"), gps(2009, 4, 5, 1, 0, 0), zero3));
  // The last line holds two values, the others four.
  for (int i = 0; i < 7; ++i) lines << line(vrotools::formatNavLine(gpsLine[i], i == 6 ? 2 : 4));
  lines << line(
      vrotools::formatNavFirstLine(QStringLiteral("R01"), gps(2009, 4, 5, 0, 15, 15), zero3));
  for (int i = 0; i < 3; ++i) lines << line(vrotools::formatNavLine(glo, 4));
  NavReadResult result;
  // Without a header Auto leaves the GLONASS epochs alone, so 00:15:15 is used as GPS time.
  vrotools::parseNav(lines, vrotools::GloTimeScale::Auto, result);
  // Up to the sort the records stand in input order, R02, G07, R01, so index 1 is the GPS record;
  // after assignReleaseTimes the same index is R02.
  QCOMPARE(result.records.size(), 3);
  // 2009-04-05 is the Sunday that starts week 1526: -3582 s is 23:00:18 of the day before.
  QVERIFY(qAbs(result.records[1].transmissionTime - gps(2009, 4, 4, 23, 0, 18)) < kTimeTolS);
  // Fills in releaseTime and also reorders the list, so indexes taken before this call no longer
  // hold.
  vrotools::assignReleaseTimes(result.records, vrotools::ReleaseRule());
  QCOMPARE(result.records[0].satId, QStringLiteral("G07"));
  QCOMPARE(result.records[1].satId, QStringLiteral("R02"));
  QCOMPARE(result.records[2].satId, QStringLiteral("R01"));
  QVERIFY(qAbs(result.records[1].releaseTime - gps(2009, 4, 5, 0, 0, 15)) < kTimeTolS);
}

void tst_NavRecord::beidouReleasedInGpsTime() {
  // BDT 00:00:00 is GPS 00:00:14; the transmission time 345000 s of the BDT week is
  // 345014 s of the GPS week
  const QStringList lines = keplerRecord("C07");
  NavReadResult result;
  vrotools::parseNav(lines, vrotools::GloTimeScale::Auto, result);
  QCOMPARE(result.records.size(), 1);
  const NavRecord& r = result.records.first();
  // The text for the server keeps the BDT date; only the numeric times below carry the 14 s.
  QVERIFY(r.lines.first().startsWith(QStringLiteral("C07 2020 06 25 00 00 00")));
  QVERIFY(qAbs(r.refTime - (gps(2020, 6, 25, 0, 0, 0) + 14.0)) < kTimeTolS);
  // 345000 s is 3 * 86400 + 85800, Wednesday 23:50:00 BDT. The week field of 1 in the record must
  // not be used for this.
  QVERIFY(qAbs(r.transmissionTime - (gps(2020, 6, 24, 23, 50, 0) + 14.0)) < kTimeTolS);
  // With a transmission time present, the default rule releases BeiDou at exactly that time, here
  // 600 s before the reference epoch.
  QVERIFY(qAbs(vrotools::releaseTimeOf(r, vrotools::ReleaseRule()) - r.transmissionTime) <
          kTimeTolS);
}

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_NavRecord)
#include "tst_navrecord.moc"
