// SP3 writer: header, epoch and position lines, roll-over with "EOF", append mode and
// the completion of the last file.
#include <QDir>
#include <QtTest>
#include <memory>

#include "filestest.h"
#include "vrosp3.h"

using namespace filestest;

namespace {
// 17 slots of three characters. Behind the nine characters of "++       " they fill the line to 60
// columns.
const QString kNoSats = QStringLiteral("  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0");
// "+" lines naming `sats` (17 a line, at least five lines) and as many "++" lines.
QStringList satelliteLines(const QStringList& sats) {
  QStringList out;
  // Rounds up to whole lines of 17 but never below five: 1 satellite gives 5 lines, 85 still give
  // 5, 90 give (90 + 16) / 17 = 6.
  const int lines = qMax(5, int((sats.size() + 16) / 17));
  for (int ll = 0; ll < lines; ++ll) {
    // Only the first line carries the number of satellites. Both forms are nine characters long,
    // so the names start in column 10 on every line.
    QString line =
        ll == 0 ? QStringLiteral("+%1   ").arg(sats.size(), 5) : QStringLiteral("+        ");
    for (int ii = ll * 17; ii < (ll + 1) * 17; ++ii) {
      // Slots past the end of the list are filled with "  0", which keeps each line at full
      // length.
      line += ii < sats.size() ? sats.at(ii) : QStringLiteral("  0");
    }
    out << line;
  }
  for (int ll = 0; ll < lines; ++ll) out << QStringLiteral("++       ") + kNoSats;
  return out;
}
// The records after the lists, the first "%c" line without its file type.
const QStringList kRecordTail = {
    "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
    "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
    "%f  0.0000000  0.000000000  0.00000000000  0.000000000000000",
    "%i    0    0    0    0      0      0      0      0         0",
    "%i    0    0    0    0      0      0      0      0         0",
    "/*                                                          ",
    "/*                                                          ",
    "/*                                                          ",
    "/*                                                          ",
};
// Two lines for the epoch, five "+" and five "++" lines, the "%c" line with the file type and the
// nine lines of kRecordTail. A file with more satellites needs its own count, as in
// moreThan85Satellites().
constexpr int kHeaderLines = 22;  // up to 85 satellites

const QString kEpoch120000 = QStringLiteral("*  2008 07 22 12 00  0.00000000");
// SP3 gives positions in km and clocks in microseconds: the example clock of 3.087916245144e-04 s
// becomes 308.791625.
const QString kPosG32 =
    QStringLiteral("PG32 -24696.089750   6422.941604  -6602.103618    308.791625");

QStringList header(const QString& line1, const QString& line2,
                   const QStringList& sats = {QStringLiteral("G32")},
                   const QString& type = QStringLiteral("G ")) {
  return QStringList{line1, line2} + satelliteLines(sats) +
         QStringList{QStringLiteral("%c %1 cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc")
                         .arg(type)} +
         kRecordTail;
}

// Header of a file started at 2008-07-22 12:00:00 with sampling 30 s that holds G32 at
// `epochs` epochs 30 s apart.
QStringList header120000(int epochs = 1) {
  return header(
      QStringLiteral("#cP2008 07 22 12 00  0.00000000 %1 ORBIT IGS05 HLM  IGS").arg(epochs, 7),
      QStringLiteral("## 1489 216000.00000000    30.00000000 54669 0.5000000000000"));
}
}  // namespace

// An SP3 file gets its "EOF" and its final header when it is closed, by a roll-over or by the
// writer's destruction. The tests therefore end the writer's block before comparing complete
// files, and read earlier only where the state in between is what they check.
class tst_vrosp3 : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test function and every data row, so each starts with an empty directory.
  void init();
  void wholeFile();
  void headerEpoch_data();
  void headerEpoch();
  void lines_data();
  void lines();
  void twoSatellitesOneEpochLine();
  void contentsHeader_data();
  void contentsHeader();
  void moreThan85Satellites();
  void skippedEpochsWriteNothing();
  void rollOver();
  void continuedFileLosesTrailingEof_data();
  void continuedFileLosesTrailingEof();
  void truncatedWhenNotAppending();

 private:
  std::unique_ptr<vroSP3> writer(const QString& interval, int sampling, bool append = false) const {
    return std::make_unique<vroSP3>(QStringLiteral("VRO"), QStringLiteral(".sp3"), _dir->path(),
                                    interval, sampling, append);
  }
  QString file(const char* name) const { return _dir->filePath(QLatin1String(name)); }

  // Must outlive the writers of a test, as they write into it. The next init() removes it with its
  // contents.
  std::unique_ptr<QTemporaryDir> _dir;
};

void tst_vrosp3::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
}

// The worked example: header, epoch line, position line, and "EOF" once the writer ends.
void tst_vrosp3::wholeFile() {
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G32"), g32()), 0);
    // Every line of the epoch is on disk once the epoch ends.
    sp3->endEpoch();
    const QStringList now = readLines(file("VRO14892.sp3"));
    // Header, epoch line and position line, but no "EOF" yet, since the file is still open for
    // further epochs.
    QCOMPARE(now.size(), kHeaderLines + 2);
    QCOMPARE(now.last(), kPosG32);
  }
  bool terminated = false;
  const QStringList lines = readLines(file("VRO14892.sp3"), &terminated);
  QVERIFY(terminated);
  QCOMPARE(lines, (header120000() + QStringList{kEpoch120000, kPosG32, "EOF"}));
}

void tst_vrosp3::headerEpoch_data() {
  QTest::addColumn<int>("sampling");  // [s]
  QTest::addColumn<int>("week");
  QTest::addColumn<double>("seconds");  // [s] GPS seconds of week
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("line1");
  QTest::addColumn<QString>("line2");

  QTest::newRow("12:00:00, sampling 30")
      << 30 << kWeek << tuesday(12, 0, 0) << "VRO14892.sp3"
      << "#cP2008 07 22 12 00  0.00000000       1 ORBIT IGS05 HLM  IGS"
      << "## 1489 216000.00000000    30.00000000 54669 0.5000000000000";
  QTest::newRow("12:00:30, sampling 0")
      << 0 << kWeek << tuesday(12, 0, 30) << "VRO14892.sp3"
      << "#cP2008 07 22 12 00 30.00000000       1 ORBIT IGS05 HLM  IGS"
      << "## 1489 216030.00000000     0.00000000 54669 0.5003472222222";
  QTest::newRow("12:15:00, sampling 900")
      << 900 << kWeek << tuesday(12, 15, 0) << "VRO14892.sp3"
      << "#cP2008 07 22 12 15  0.00000000       1 ORBIT IGS05 HLM  IGS"
      << "## 1489 216900.00000000   900.00000000 54669 0.5104166666667";
  // The start of a week is the edge case: seconds of week and day fraction are both zero, and the
  // file name has the new week and day 0.
  QTest::newRow("Sunday 00:00:00 of week 1490")
      << 0 << kWeek + 1 << 0.0 << "VRO14900.sp3"
      << "#cP2008 07 27 00 00  0.00000000       1 ORBIT IGS05 HLM  IGS"
      << "## 1490      0.00000000     0.00000000 54674 0.0000000000000";
}

void tst_vrosp3::headerEpoch() {
  QFETCH(int, sampling);
  QFETCH(int, week);
  QFETCH(double, seconds);
  QFETCH(QString, name);
  QFETCH(QString, line1);
  QFETCH(QString, line2);
  {
    auto sp3 = writer(QStringLiteral("1 day"), sampling);
    QCOMPARE(sp3->write({week, seconds}, QStringLiteral("G32"), g32()), 0);
  }
  const QStringList lines = readLines(_dir->filePath(name));
  // The three lines after the header are the epoch line, the position line and "EOF".
  QCOMPARE(lines.size(), kHeaderLines + 3);
  QCOMPARE(lines.mid(0, kHeaderLines), header(line1, line2));
}

// Satellite, time and clock vary while the position stays that of g32(), so the coordinates are
// the same in every row.
void tst_vrosp3::lines_data() {
  QTest::addColumn<QString>("prn");
  QTest::addColumn<double>("seconds");  // [s] of week 1489
  QTest::addColumn<double>("clock");    // [s]
  QTest::addColumn<QString>("epochLine");
  QTest::addColumn<QString>("positionLine");

  QTest::newRow("G32 example") << "G32" << tuesday(12, 0, 0) << kExampleClock << kEpoch120000
                               << kPosG32;
  // -1.5e-05 s are -15 microseconds. The sign fits into the padding, so the line keeps its length.
  QTest::newRow("negative clock -1.5e-05 s")
      << "G32" << tuesday(12, 0, 0) << -1.5e-05 << kEpoch120000
      << "PG32 -24696.089750   6422.941604  -6602.103618    -15.000000";
  QTest::newRow("GLONASS satellite, 30.5 s past the minute")
      << "R04" << tuesday(23, 59, 30.5) << kExampleClock << "*  2008 07 22 23 59 30.50000000"
      << "PR04 -24696.089750   6422.941604  -6602.103618    308.791625";
  QTest::newRow("Galileo satellite")
      << "E11" << tuesday(12, 0, 0) << kExampleClock << kEpoch120000
      << "PE11 -24696.089750   6422.941604  -6602.103618    308.791625";
  QTest::newRow("BeiDou satellite")
      << "C07" << tuesday(12, 0, 0) << kExampleClock << kEpoch120000
      << "PC07 -24696.089750   6422.941604  -6602.103618    308.791625";
}

void tst_vrosp3::lines() {
  QFETCH(QString, prn);
  QFETCH(double, seconds);
  QFETCH(double, clock);
  QFETCH(QString, epochLine);
  QFETCH(QString, positionLine);
  {
    auto sp3 = writer(QStringLiteral("1 day"), 0);
    QCOMPARE(sp3->write({kWeek, seconds}, prn, g32(clock)), 0);
  }
  const QStringList lines = readLines(file("VRO14892.sp3"));
  // Compares everything after the header, which also proves that nothing stands between the
  // position line and "EOF".
  QCOMPARE(lines.mid(kHeaderLines), (QStringList{epochLine, positionLine, "EOF"}));
}

// The epoch line is written when the time changes, not for every satellite: R04 at 12:00:00
// follows G32 directly, and G32 at 12:00:30 gets a new one. A clock of zero is written as a normal
// value.
void tst_vrosp3::twoSatellitesOneEpochLine() {
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("R04"), g32(0.0)), 0);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 30)}, QStringLiteral("G32"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892.sp3")).mid(kHeaderLines),
           (QStringList{kEpoch120000, kPosG32,
                        "PR04 -24696.089750   6422.941604  -6602.103618      0.000000",
                        "*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
}

// A file's header has to describe what is in the file. Each row gives the records to write and the
// number of epochs, interval, satellites and file type that must result.
void tst_vrosp3::contentsHeader_data() {
  QTest::addColumn<QByteArray>("systems");   // configured
  QTest::addColumn<QStringList>("written");  // "sat@second past 12:00" in writing order
  QTest::addColumn<QString>("line1");
  QTest::addColumn<QString>("interval");  // of line 2
  QTest::addColumn<QStringList>("listed");
  QTest::addColumn<QString>("type");

  QTest::newRow("GPS alone") << QByteArray("G") << QStringList{"G32@0"}
                             << "#cP2008 07 22 12 00  0.00000000       1 ORBIT IGS05 HLM  IGS"
                             << "    30.00000000" << QStringList{"G32"} << "G ";
  QTest::newRow("GPS and GLONASS: listed in system order, mixed")
      << QByteArray("GR") << QStringList{"R04@0", "G32@0", "G05@0", "G32@30", "R04@30"}
      << "#cP2008 07 22 12 00  0.00000000       2 ORBIT IGS05 HLM  IGS"
      << "    30.00000000" << QStringList{"G05", "G32", "R04"} << "M ";
  // Two of the three gaps are 60 s, yet the interval is 30 s, the smallest gap. The number of
  // epochs is the 4 written, not the 6 that a span of 150 s without gaps would hold.
  QTest::newRow("epoch spacing of the file, not the sampling")
      << QByteArray("GR") << QStringList{"G32@0", "G32@60", "G32@90", "G32@150"}
      << "#cP2008 07 22 12 00  0.00000000       4 ORBIT IGS05 HLM  IGS"
      << "    30.00000000" << QStringList{"G32"} << "G ";
  QTest::newRow("Galileo alone") << QByteArray("E") << QStringList{"E11@0", "E02@0"}
                                 << "#cP2008 07 22 12 00  0.00000000       1 ORBIT IGS05 HLM  IGS"
                                 << "    30.00000000" << QStringList{"E02", "E11"} << "E ";
  // C07 is listed although only "G" is configured, and it makes the file a mixed one.
  QTest::newRow("what is written, whatever the systems configured")
      << QByteArray("G") << QStringList{"C07@0", "G01@0"}
      << "#cP2008 07 22 12 00  0.00000000       1 ORBIT IGS05 HLM  IGS"
      << "    30.00000000" << QStringList{"G01", "C07"} << "M ";
}

void tst_vrosp3::contentsHeader() {
  QFETCH(QByteArray, systems);
  QFETCH(QStringList, written);
  QFETCH(QString, line1);
  QFETCH(QString, interval);
  QFETCH(QStringList, listed);
  QFETCH(QString, type);
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    sp3->setSystems(systems);
    for (const QString& w : written) {
      // Splits "G32@30" into satellite and seconds past 12:00. Values above 59 run on into the
      // next minutes, so 150 means 12:02:30.
      const QStringList p = w.split(u'@');
      QCOMPARE(sp3->write({kWeek, tuesday(12, 0, p.at(1).toDouble())}, p.at(0), g32()), 0);
    }
  }
  const QStringList lines = readLines(file("VRO14892.sp3"));
  // The interval comes with its leading blanks, 15 characters in all, because it follows the
  // seconds of week without a separator.
  const QString line2 =
      QStringLiteral("## 1489 216000.00000000%1 54669 0.5000000000000").arg(interval);
  QCOMPARE(lines.mid(0, kHeaderLines), header(line1, line2, listed, type));
  QCOMPARE(lines.at(kHeaderLines), kEpoch120000);
  QCOMPARE(lines.last(), QStringLiteral("EOF"));
}

// 90 satellites need six "+" lines, and version "d".
void tst_vrosp3::moreThan85Satellites() {
  QStringList sats;
  for (int nn = 1; nn <= 32; ++nn) sats << QStringLiteral("G%1").arg(nn, 2, 10, QLatin1Char('0'));
  for (int nn = 1; nn <= 24; ++nn) sats << QStringLiteral("R%1").arg(nn, 2, 10, QLatin1Char('0'));
  for (int nn = 1; nn <= 34; ++nn) sats << QStringLiteral("E%1").arg(nn, 2, 10, QLatin1Char('0'));
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    sp3->setSystems("GRE");
    for (const QString& sat : sats) QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 0)}, sat, g32()), 0);
  }
  const QStringList lines = readLines(file("VRO14892.sp3"));
  constexpr int kSatLines = 6;
  // Two epoch lines, six "+" and six "++" lines, ten further header lines, one epoch line, 90
  // position lines and "EOF": 116 lines.
  QCOMPARE(lines.size(), 2 + 2 * kSatLines + 10 + 1 + 90 + 1);
  QCOMPARE(lines.at(0),
           QStringLiteral("#dP2008 07 22 12 00  0.00000000       1 ORBIT IGS05 HLM  IGS"));
  QCOMPARE(lines.at(2),
           QStringLiteral("+   90   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17"));
  // The fourth "+" line starts with the 52nd satellite. After 32 GPS satellites that is R20, and
  // the line runs on into Galileo without a break between the systems.
  QCOMPARE(lines.at(5),
           QStringLiteral("+        R20R21R22R23R24E01E02E03E04E05E06E07E08E09E10E11E12"));
  // Five satellites are left for the sixth line, and the other 12 slots are zero.
  QCOMPARE(lines.at(7),
           QStringLiteral("+        E30E31E32E33E34  0  0  0  0  0  0  0  0  0  0  0  0"));
  QCOMPARE(lines.mid(0, 2 + 2 * kSatLines + 10),
           header(lines.at(0), lines.at(1), sats, QStringLiteral("M ")));
}

void tst_vrosp3::skippedEpochsWriteNothing() {
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G32"), g32()), 0);
    // Neither a time between two sampling epochs nor one half a second late is written, and both
    // return -1. The write for 12:00:30 comes after the skipped 12:00:30.5 and must still succeed,
    // so a skipped epoch may not count as the last one.
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 15)}, QStringLiteral("G32"), g32()), -1);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 30.5)}, QStringLiteral("G32"), g32()), -1);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 30)}, QStringLiteral("G32"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892.sp3")).mid(kHeaderLines),
           (QStringList{kEpoch120000, kPosG32, "*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
}

// The old file ends with "EOF"; the new one starts with a header of its own epoch and
// the epoch line of the epoch that rolled over.
void tst_vrosp3::rollOver() {
  {
    auto sp3 = writer(QStringLiteral("1 min"), 30);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 30)}, QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 1, 0)}, QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 1, 0)}, QStringLiteral("G05"), g32()), 0);
    // Read while the writer is still alive: the roll-over itself has to complete the old file, not
    // the end of the writer.
    QCOMPARE(readLines(file("VRO14892_M00.sp3")).last(), QStringLiteral("EOF"));
  }
  QCOMPARE(readLines(file("VRO14892_M00.sp3")),
           (header120000(2) +
            QStringList{kEpoch120000, kPosG32, "*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
  // The second file counts its own single epoch and lists G05 before G32, while the position lines
  // keep the order of writing. 12:01:00 is 43260 s of 86400 s, hence 0.5006944444444.
  QCOMPARE(readLines(file("VRO14892_M01.sp3")),
           (header("#cP2008 07 22 12 01  0.00000000       1 ORBIT IGS05 HLM  IGS",
                   "## 1489 216060.00000000    30.00000000 54669 0.5006944444444", {"G05", "G32"}) +
            QStringList{"*  2008 07 22 12 01  0.00000000", kPosG32,
                        "PG05 -24696.089750   6422.941604  -6602.103618    308.791625", "EOF"}));
}

// A continued file must not keep an "EOF" in its middle, whatever line end follows it, and a file
// without one must not lose anything. The last row shows that the whole line has to be "EOF", not
// just its last three characters.
void tst_vrosp3::continuedFileLosesTrailingEof_data() {
  QTest::addColumn<QByteArray>("ending");  // how the earlier run left the file
  QTest::addColumn<QStringList>("kept");   // lines of that ending still in the file

  QTest::newRow("completed, EOF with line feed") << QByteArray("EOF\n") << QStringList();
  QTest::newRow("completed, EOF with CR LF") << QByteArray("EOF\r\n") << QStringList();
  QTest::newRow("completed, EOF without line end") << QByteArray("EOF") << QStringList();
  QTest::newRow("killed run, no EOF") << QByteArray() << QStringList();
  QTest::newRow("last line only ends in EOF: kept")
      << QByteArray("/* NOEOF\n") << QStringList{"/* NOEOF"};
}

void tst_vrosp3::continuedFileLosesTrailingEof() {
  QFETCH(QByteArray, ending);
  QFETCH(QStringList, kept);

  const QStringList earlier = header120000() + QStringList{kEpoch120000, kPosG32};
  // The earlier records end with a line feed before the ending is added, so an empty ending leaves
  // a file that stops after its last position line.
  writeFile(file("VRO14892.sp3"), (earlier.join(u'\n') + u'\n').toLatin1() + ending);
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30, true);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 30)}, QStringLiteral("G32"), g32()), 0);
  }
  // The header counts both runs' epochs.
  const QStringList lines = readLines(file("VRO14892.sp3"));
  // Lines that are kept stay where they were, between the earlier records and the new epoch. A
  // single "EOF" closes the file.
  QCOMPARE(lines, (header120000(2) + QStringList{kEpoch120000, kPosG32} + kept +
                   QStringList{"*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
}

// Without append mode nothing of the existing file may survive, and the header counts one epoch,
// that of the new run.
void tst_vrosp3::truncatedWhenNotAppending() {
  writeFile(file("VRO14892.sp3"), "OLD\nEOF\n");
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30, false);
    QCOMPARE(sp3->write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G32"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892.sp3")),
           (header120000() + QStringList{kEpoch120000, kPosG32, "EOF"}));
}

// As the class is declared in this .cpp file, its .moc file is included at the end, after the
// declaration it refers to.
VRO_FILES_TEST_MAIN(tst_vrosp3)
#include "tst_vrosp3.moc"
