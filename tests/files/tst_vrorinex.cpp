// Clock RINEX writer: header, "AS" records, sampling and append mode.
#include <QDir>
#include <QtTest>
#include <memory>

#include "filestest.h"
#include "vrorinex.h"

using namespace filestest;

namespace {
// Pads to 60 characters but cuts nothing, so longer contents would push the label out of column 61
// and the comparison would fail.
QString headerLine(const QString& contents, const char* label) {
  return contents.leftJustified(60) + QLatin1String(label);
}

// Header of a file whose first epoch is `date` and that holds `sats`: columns 1 to 60
// contents, then the label.
QStringList expectedHeader(const QString& date, const QStringList& sats = {"G05"}) {
  // Each system letter is collected once. {"G05", "G32"} gives "G", which goes into the first line
  // as it is, while {"G05", "R04"} gives "GR" and therefore "M" for a mixed file.
  QString letters;
  for (const QString& sat : sats) {
    if (!letters.contains(sat.at(0))) letters += sat.at(0);
  }
  // The order is part of the expectation, as callers compare whole lists of lines. Both paddings
  // to 40 characters put what follows, the system letter or the date, into column 41.
  QStringList out = {
      headerLine(QStringLiteral("     3.00           C").leftJustified(40) +
                     (letters.size() == 1 ? letters : QStringLiteral("M")),
                 "RINEX VERSION / TYPE"),
      headerLine(QStringLiteral("VRO").leftJustified(40) + date, "PGM / RUN BY / DATE"),
      headerLine(QStringLiteral("   GPS"), "TIME SYSTEM ID"),
      headerLine(QStringLiteral("     1    AS"), "# / TYPES OF DATA"),
      headerLine(QStringLiteral("VRO"), "ANALYSIS CENTER"),
      headerLine(QStringLiteral("%1").arg(sats.size(), 6), "# OF SOLN SATS"),
  };
  // 15 names of three characters joined by blanks take 59 columns, and the trailing blank makes it
  // 60. 17 satellites thus give one line of 15 names and one of 2. The names are not sorted here,
  // so callers pass them in the order the file should list them.
  for (int ii = 0; ii < sats.size(); ii += 15) {
    out << headerLine(QStringList(sats.mid(ii, 15)).join(u' ') + u' ', "PRN LIST");
  }
  out << headerLine(QString(), "END OF HEADER");
  return out;
}

// The line expected for G05 at 12:00:00 when g32() is called without a clock. Several tests share
// it, so a change of the record layout shows up in all of them.
const QString kExampleRecord =
    QStringLiteral("AS G05  2008 07 22 12 00  0.000000  1    3.087916245144e-04");
}  // namespace

// The tests drive the writer through write(), sometimes endEpoch(), and then its destruction, and
// compare the resulting files line by line. The header is brought up to date when a file is
// closed, so most tests keep the writer in an inner block and read the file after that block has
// ended.
class tst_vrorinex : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init() before each test function and again before each data row, so no test sees
  // files of another. A slot ending in _data fills the table for the slot of the same name without
  // that ending.
  void init();
  void headerAndFirstRecord();
  void record_data();
  void record();
  void contentsHeader_data();
  void contentsHeader();
  void headerGrowsWithLaterSatellites();
  void skippedEpochsWriteNothing();
  void rollOverStartsFileWithHeader();
  void knownSatelliteNamedAgainAfterRollOver();
  void append_data();
  void append();
  void appendAtEveryOpening();
  void appendReadAtEveryOpening();

 private:
  // The tests depend on two defaults: sampling 0 takes epochs at any time, such as 30.5 s past the
  // minute, and append false starts an existing file afresh. The directory is the one init() has
  // made, so a writer must not be carried over into another test.
  std::unique_ptr<vroRinex> writer(const QString& interval, int sampling = 0,
                                   bool append = false) const {
    return std::make_unique<vroRinex>(QStringLiteral("VRO"), QStringLiteral(".clk"), _dir->path(),
                                      interval, sampling, append);
  }
  QString file(const char* name) const { return _dir->filePath(QLatin1String(name)); }

  // Owns the directory the files are written to. Replacing it in init() deletes the previous
  // directory together with its files.
  std::unique_ptr<QTemporaryDir> _dir;
};

void tst_vrorinex::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
}

// Compares the complete file, so a surplus line or a changed order fails as well as a wrong value.
void tst_vrorinex::headerAndFirstRecord() {
  {
    auto rnx = writer(QStringLiteral("1 day"));
    QCOMPARE(rnx->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G05"), g32()), 0);
  }
  bool terminated = false;
  const QStringList lines = readLines(file("VRO14892.clk"), &terminated);
  QVERIFY(terminated);
  // The date in the header is the first epoch of the file, not the time of writing.
  QCOMPARE(lines, expectedHeader(QStringLiteral("20080722 120000")) + QStringList{kExampleRecord});
}

// Each row is written as a single record to a file of its own. The rows differ in satellite, time
// and clock, and the expected line is spelled out in full to pin down every column.
void tst_vrorinex::record_data() {
  QTest::addColumn<QString>("prn");
  QTest::addColumn<double>("seconds");  // [s] of week 1489
  QTest::addColumn<double>("clock");    // [s]
  QTest::addColumn<QString>("line");

  QTest::newRow("G05 example") << "G05" << tuesday(12, 0, 0) << kExampleClock << kExampleRecord;
  // The number ends in the same column as in the row above: the minus sign takes the place of one
  // of the four blanks between the count and a positive clock.
  QTest::newRow("negative clock fills 19 characters")
      << "G05" << tuesday(12, 0, 0) << -1.234567890123e-05
      << "AS G05  2008 07 22 12 00  0.000000  1   -1.234567890123e-05";
  QTest::newRow("30.5 s past the minute")
      << "G05" << tuesday(12, 0, 30.5) << kExampleClock
      << "AS G05  2008 07 22 12 00 30.500000  1    3.087916245144e-04";
  QTest::newRow("GLONASS satellite")
      << "R04" << tuesday(12, 0, 0) << kExampleClock
      << "AS R04  2008 07 22 12 00  0.000000  1    3.087916245144e-04";
  QTest::newRow("Galileo satellite")
      << "E11" << tuesday(12, 0, 0) << kExampleClock
      << "AS E11  2008 07 22 12 00  0.000000  1    3.087916245144e-04";
  QTest::newRow("BeiDou satellite")
      << "C07" << tuesday(12, 0, 0) << kExampleClock
      << "AS C07  2008 07 22 12 00  0.000000  1    3.087916245144e-04";
  QTest::newRow("zero clock") << "G12" << tuesday(23, 59, 59) << 0.0
                              << "AS G12  2008 07 22 23 59 59.000000  1    0.000000000000e+00";
  // "1.500000000000e-100" has 19 characters, as many as a negative clock with a two-digit
  // exponent, so it too is preceded by three blanks instead of four.
  QTest::newRow("three-digit exponent fills the field, nothing cut")
      << "G01" << tuesday(0, 1, 0) << 1.5e-100
      << "AS G01  2008 07 22 00 01  0.000000  1   1.500000000000e-100";
}

void tst_vrorinex::record() {
  QFETCH(QString, prn);
  QFETCH(double, seconds);
  QFETCH(double, clock);
  QFETCH(QString, line);
  {
    auto rnx = writer(QStringLiteral("1 day"));
    QCOMPARE(rnx->write({kWeek, seconds}, prn, g32(clock)), 0);
  }
  const QStringList lines = readLines(file("VRO14892.clk"));
  // The time of day in the expected header is taken from the file itself: the date starts at index
  // 40, "20080722 " takes nine characters, and the six digits from index 49 are the time. This
  // test therefore checks the day and the record, while headerAndFirstRecord() checks the time.
  QCOMPARE(lines,
           expectedHeader(QStringLiteral("20080722 ") + lines.at(1).mid(49, 6), QStringList{prn}) +
               QStringList{line});
}

// "written" and "listed" differ on purpose: the header lists satellites by system and number,
// whatever order they were written in. R04, G32, G05 becomes G05, G32, R04.
void tst_vrorinex::contentsHeader_data() {
  QTest::addColumn<QByteArray>("systems");   // configured
  QTest::addColumn<QStringList>("written");  // in writing order, one epoch
  QTest::addColumn<QStringList>("listed");

  QTest::newRow("GPS alone") << QByteArray("GR") << QStringList{"G05"} << QStringList{"G05"};
  QTest::newRow("GPS and GLONASS: mixed, system order")
      << QByteArray("GR") << QStringList{"R04", "G32", "G05"} << QStringList{"G05", "G32", "R04"};
  QTest::newRow("BeiDou alone") << QByteArray("C") << QStringList{"C07"} << QStringList{"C07"};
  // The configured systems do not restrict the header. With only "E" set, G05 is still listed and
  // the file counts as mixed.
  QTest::newRow("what is written, whatever the systems configured")
      << QByteArray("E") << QStringList{"G05", "E11"} << QStringList{"G05", "E11"};
  QStringList many;
  // Pads the number with a zero to two digits, so 1 becomes "G01" and all names have the three
  // characters a PRN LIST line relies on.
  for (int nn = 1; nn <= 17; ++nn) many << QStringLiteral("G%1").arg(nn, 2, 10, QLatin1Char('0'));
  QTest::newRow("17 satellites: two PRN LIST lines") << QByteArray("G") << many << many;
}

void tst_vrorinex::contentsHeader() {
  QFETCH(QByteArray, systems);
  QFETCH(QStringList, written);
  QFETCH(QStringList, listed);
  {
    auto rnx = writer(QStringLiteral("1 day"));
    rnx->setSystems(systems);
    for (const QString& sat : written) {
      QCOMPARE(rnx->write({kWeek, tuesday(12, 0, 0)}, sat, g32()), 0);
    }
  }
  const QStringList lines = readLines(file("VRO14892.clk"));
  const QStringList header = expectedHeader(QStringLiteral("20080722 120000"), listed);
  QCOMPARE(lines.mid(0, header.size()), header);
  // One record per satellite is expected after the header. Only their number is checked, as the
  // record lines have their own test.
  QCOMPARE(lines.size(), header.size() + written.size());
}

// Satellites that come later lengthen the PRN LIST: the closed file gets the longer header
// in front of every record.
void tst_vrorinex::headerGrowsWithLaterSatellites() {
  // 16 satellites are one more than a PRN LIST line holds, so the final header is a line longer
  // than the one first written and the records behind it have to move.
  QStringList sats;
  for (int nn = 1; nn <= 16; ++nn) sats << QStringLiteral("G%1").arg(nn, 2, 10, QLatin1Char('0'));
  QStringList records = {kExampleRecord};
  {
    auto rnx = writer(QStringLiteral("1 day"));
    QCOMPARE(rnx->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G05"), g32()), 0);
    // Ends the first epoch so that its header and record can be read while the writer still has
    // the file open.
    rnx->endEpoch();
    // Until the file is closed: the first epoch's header.
    QCOMPARE(readLines(file("VRO14892.clk")),
             expectedHeader(QStringLiteral("20080722 120000")) + records);
    // G05 comes a second time here. It adds a record but no header entry, so the file ends up with
    // 17 records for 16 listed satellites.
    for (const QString& sat : sats) {
      QCOMPARE(rnx->write({kWeek, tuesday(12, 0, 30)}, sat, g32()), 0);
      records
          << QStringLiteral("AS %1  2008 07 22 12 00 30.000000  1    3.087916245144e-04").arg(sat);
    }
  }
  QCOMPARE(readLines(file("VRO14892.clk")),
           expectedHeader(QStringLiteral("20080722 120000"), sats) + records);
}

void tst_vrorinex::skippedEpochsWriteNothing() {
  auto rnx = writer(QStringLiteral("1 day"), 30);
  // 216000 is Tuesday 12:00:00, so this is 12:00:15 and no multiple of 30 s. The return value -1
  // marks a skipped epoch, and the file must not even be created for it.
  QCOMPARE(rnx->write({kWeek, 216015.0}, QStringLiteral("G05"), g32()), -1);
  QVERIFY(!QFile::exists(file("VRO14892.clk")));
  QCOMPARE(rnx->write({kWeek, 216030.0}, QStringLiteral("G05"), g32()), 0);
  // Half a second past a sampling epoch is skipped too, so the time is not rounded down to 216030.
  QCOMPARE(rnx->write({kWeek, 216030.5}, QStringLiteral("G05"), g32()), -1);
  QCOMPARE(rnx->write({kWeek, 216045.0}, QStringLiteral("G05"), g32()), -1);
  // Closes the file before it is read, as the writer does not live in an inner block here.
  rnx.reset();
  const QStringList lines = readLines(file("VRO14892.clk"));
  // The header has eight lines for one satellite whatever its date, so an empty date will do for
  // counting.
  QCOMPARE(lines.size(), expectedHeader(QString()).size() + 1);
  QCOMPARE(lines.last(),
           QStringLiteral("AS G05  2008 07 22 12 00 30.000000  1    3.087916245144e-04"));
}

// With 15-minute files 12:14:59 still belongs to the quarter starting at 12:00 (_M00), and
// 12:15:00 opens _M15. Each header has the first epoch and the satellites of its own file: R04
// must not show up in the first one.
void tst_vrorinex::rollOverStartsFileWithHeader() {
  {
    auto rnx = writer(QStringLiteral("15 min"));
    QCOMPARE(rnx->write({kWeek, tuesday(12, 14, 59)}, QStringLiteral("G05"), g32()), 0);
    QCOMPARE(rnx->write({kWeek, tuesday(12, 15, 0)}, QStringLiteral("G05"), g32()), 0);
    QCOMPARE(rnx->write({kWeek, tuesday(12, 15, 0)}, QStringLiteral("R04"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892_M00.clk")),
           expectedHeader(QStringLiteral("20080722 121459")) +
               QStringList{"AS G05  2008 07 22 12 14 59.000000  1    3.087916245144e-04"});
  QCOMPARE(readLines(file("VRO14892_M15.clk")),
           expectedHeader(QStringLiteral("20080722 121500"), QStringList{"G05", "R04"}) +
               (QStringList{"AS G05  2008 07 22 12 15  0.000000  1    3.087916245144e-04",
                            "AS R04  2008 07 22 12 15  0.000000  1    3.087916245144e-04"}));
}

// A satellite of every epoch, known to the first file by its second epoch, is named again
// by the next file's header.
void tst_vrorinex::knownSatelliteNamedAgainAfterRollOver() {
  {
    auto rnx = writer(QStringLiteral("15 min"));
    // Two epochs in the first file, each closed by endEpoch(), make G05 a satellite the writer
    // already knows when the roll-over comes. The set of listed satellites has to start empty
    // again with the new file.
    for (int sec : {50, 55}) {
      QCOMPARE(rnx->write({kWeek, tuesday(12, 14, sec)}, QStringLiteral("G05"), g32()), 0);
      rnx->endEpoch();
    }
    QCOMPARE(rnx->write({kWeek, tuesday(12, 15, 0)}, QStringLiteral("G05"), g32()), 0);
    rnx->endEpoch();
  }
  const QStringList header = expectedHeader(QStringLiteral("20080722 121500"), {"G05"});
  QCOMPARE(readLines(file("VRO14892_M15.clk")).mid(0, header.size()), header);
}

// "continued" is the expected outcome: true only where appending is on and the file exists. In the
// other rows the result must equal that of a fresh run.
void tst_vrorinex::append_data() {
  QTest::addColumn<bool>("append");
  QTest::addColumn<bool>("existing");
  QTest::addColumn<bool>("continued");

  QTest::newRow("appending, existing file: continued, header of both runs") << true << true << true;
  QTest::newRow("appending, no file: started with header") << true << false << false;
  QTest::newRow("not appending, existing file: truncated with header") << false << true << false;
}

void tst_vrorinex::append() {
  QFETCH(bool, append);
  QFETCH(bool, existing);
  QFETCH(bool, continued);

  // A file of the earlier version: its four-line header is replaced by a longer one.
  const QStringList oldHeader = {
      headerLine(QStringLiteral("     3.00           C"), "RINEX VERSION / TYPE"),
      headerLine(QStringLiteral("VRO").leftJustified(40) + "20080722 000000",
                 "PGM / RUN BY / DATE"),
      headerLine(QStringLiteral("     1    AS"), "# / TYPES OF DATA"),
      headerLine(QString(), "END OF HEADER")};
  // Dated 00:00:00 and for another system than the new record, so that the merged header shows
  // which parts come from the earlier run.
  const QString oldRecord =
      QStringLiteral("AS R04  2008 07 22 00 00  0.000000  1    1.000000000000e-04");
  const QStringList oldContent = oldHeader + QStringList{oldRecord};
  if (existing) {
    writeFile(file("VRO14892.clk"), (oldContent.join(u'\n') + u'\n').toLatin1());
  }
  {
    auto rnx = writer(QStringLiteral("1 day"), 0, append);
    QCOMPARE(rnx->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G05"), g32()), 0);
  }
  const QStringList lines = readLines(file("VRO14892.clk"));
  if (continued) {
    // The new header keeps the start of the earlier run, 000000 and not 120000, and lists the
    // satellites of both runs in system order, although R04 was written first. The old record
    // stays in front of the new one.
    const QStringList both = {QStringLiteral("G05"), QStringLiteral("R04")};
    const QStringList expected = expectedHeader(QStringLiteral("20080722 000000"), both) +
                                 QStringList{oldRecord, kExampleRecord};
    QCOMPARE(lines, expected);
  } else {
    QCOMPARE(lines,
             expectedHeader(QStringLiteral("20080722 120000")) + QStringList{kExampleRecord});
  }
}

void tst_vrorinex::appendAtEveryOpening() {
  // The mode holds for every file the writer opens: the one that exists at a roll-over is
  // continued, a missing one started.
  auto rnx = writer(QStringLiteral("1 min"), 0, true);
  QCOMPARE(rnx->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G05"), g32()), 0);
  // Created after the writer has started but before its first epoch in minute 01, so the file is
  // found at the roll-over and not at construction.
  writeFile(file("VRO14892_M01.clk"), "OLD\n");
  QCOMPARE(rnx->write({kWeek, tuesday(12, 1, 0)}, QStringLiteral("G05"), g32()), 0);
  rnx.reset();

  QCOMPARE(readLines(file("VRO14892_M00.clk")).size(), expectedHeader(QString()).size() + 1);
  QCOMPARE(readLines(file("VRO14892_M00.clk")).first(), expectedHeader(QString()).first());
  // "OLD" is no header, and none is put in front of it: the file just gets the new record at its
  // end.
  QCOMPARE(readLines(file("VRO14892_M01.clk")),
           (QStringList{"OLD", "AS G05  2008 07 22 12 01  0.000000  1    3.087916245144e-04"}));
}

void tst_vrorinex::appendReadAtEveryOpening() {
  auto rnx = writer(QStringLiteral("1 min"));
  bool append = false;
  // The lambda holds a reference, so the assignment further down reaches the writer without
  // another call. The writer has to be gone before the variable is.
  rnx->setAppendSource([&append] { return append; });
  writeFile(file("VRO14892_M00.clk"), "OLD\n");
  QCOMPARE(rnx->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G05"), g32()), 0);
  // Ticked while running: the next file that already exists is continued.
  append = true;
  writeFile(file("VRO14892_M01.clk"), "OLD\n");
  QCOMPARE(rnx->write({kWeek, tuesday(12, 1, 0)}, QStringLiteral("G05"), g32()), 0);
  rnx.reset();

  // While the source returned false, the existing file was started afresh: "OLD" is gone and
  // header and record are all it holds.
  QCOMPARE(readLines(file("VRO14892_M00.clk")).size(), expectedHeader(QString()).size() + 1);
  QCOMPARE(readLines(file("VRO14892_M00.clk")).first(), expectedHeader(QString()).first());
  QCOMPARE(readLines(file("VRO14892_M01.clk")),
           (QStringList{"OLD", "AS G05  2008 07 22 12 01  0.000000  1    3.087916245144e-04"}));
}

// The class with Q_OBJECT is declared in this .cpp file, so the .moc file has to be included after
// it. Without that its meta-object would be missing at link time.
VRO_FILES_TEST_MAIN(tst_vrorinex)
#include "tst_vrorinex.moc"
