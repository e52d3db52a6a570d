// SP3 writer: header, epoch and position lines, roll-over with "EOF", append mode and
// the completion of the last file.
#include <QDir>
#include <QtTest>
#include <memory>

#include "filestest.h"
#include "vrosp3.h"

using namespace filestest;

namespace {
// Header lines 3 to 22, whatever the file holds.
const QStringList kFixedHeader = {
    "+   32   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17",
    "+        G18G19G20G21G22G23G24G25G26G27G28G29G30G31G32  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "++         0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
    "%c cc cc ccc ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc",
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
constexpr int kHeaderLines = 22;

const QString kEpoch120000 = QStringLiteral("*  2008 07 22 12 00  0.00000000");
const QString kPosG32 =
    QStringLiteral("PG32 -24696.089750   6422.941604  -6602.103618    308.791625");

QStringList header(const QString& line1, const QString& line2) {
  return QStringList{line1, line2} + kFixedHeader;
}

// Header of a file started at 2008-07-22 12:00:00 with sampling 30 s.
QStringList header120000() {
  return header(QStringLiteral("#aP2008 07 22 12 00  0.00000000      96 ORBIT IGS05 HLM  IGS"),
                QStringLiteral("## 1489 216000.00000000    30.00000000 54669 0.5000000000000"));
}
}  // namespace

class tst_vrosp3 : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void wholeFile();
  void headerEpoch_data();
  void headerEpoch();
  void lines_data();
  void lines();
  void twoSatellitesOneEpochLine();
  void systemsHeader_data();
  void systemsHeader();
  void fourSystemsHeader();
  void skippedEpochsWriteNothing();
  void rollOver();
  void continuedFileLosesTrailingEof_data();
  void continuedFileLosesTrailingEof();
  void truncatedWhenNotAppending();

 private:
  std::unique_ptr<vroSP3> writer(const QString& interval, int sampling) const {
    return std::make_unique<vroSP3>(QStringLiteral("VRO"), QStringLiteral(".sp3"), _dir->path(),
                                    interval, sampling);
  }
  QString file(const char* name) const { return _dir->filePath(QLatin1String(name)); }

  std::unique_ptr<QTemporaryDir> _dir;
};

void tst_vrosp3::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
  setFileAppend(0);
}

// The worked example: header, epoch line, position line, and "EOF" once the writer ends.
void tst_vrosp3::wholeFile() {
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G32"), g32()), 0);
    // Every line of the epoch is on disk once the epoch ends.
    sp3->endEpoch();
    const QStringList now = readLines(file("VRO14892.sp3"));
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
      << "#aP2008 07 22 12 00  0.00000000      96 ORBIT IGS05 HLM  IGS"
      << "## 1489 216000.00000000    30.00000000 54669 0.5000000000000";
  QTest::newRow("12:00:30, sampling 0")
      << 0 << kWeek << tuesday(12, 0, 30) << "VRO14892.sp3"
      << "#aP2008 07 22 12 00 30.00000000      96 ORBIT IGS05 HLM  IGS"
      << "## 1489 216030.00000000     0.00000000 54669 0.5003472222222";
  QTest::newRow("12:15:00, sampling 900")
      << 900 << kWeek << tuesday(12, 15, 0) << "VRO14892.sp3"
      << "#aP2008 07 22 12 15  0.00000000      96 ORBIT IGS05 HLM  IGS"
      << "## 1489 216900.00000000   900.00000000 54669 0.5104166666667";
  QTest::newRow("Sunday 00:00:00 of week 1490")
      << 0 << kWeek + 1 << 0.0 << "VRO14900.sp3"
      << "#aP2008 07 27 00 00  0.00000000      96 ORBIT IGS05 HLM  IGS"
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
    QCOMPARE(sp3->write(week, seconds, QStringLiteral("G32"), g32()), 0);
  }
  const QStringList lines = readLines(_dir->filePath(name));
  QCOMPARE(lines.size(), kHeaderLines + 3);
  QCOMPARE(lines.mid(0, kHeaderLines), header(line1, line2));
}

void tst_vrosp3::lines_data() {
  QTest::addColumn<QString>("prn");
  QTest::addColumn<double>("seconds");  // [s] of week 1489
  QTest::addColumn<double>("clock");    // [s]
  QTest::addColumn<QString>("epochLine");
  QTest::addColumn<QString>("positionLine");

  QTest::newRow("G32 example") << "G32" << tuesday(12, 0, 0) << kExampleClock << kEpoch120000
                               << kPosG32;
  QTest::newRow("negative clock -1.5e-05 s")
      << "G32" << tuesday(12, 0, 0) << -1.5e-05 << kEpoch120000
      << "PG32 -24696.089750   6422.941604  -6602.103618    -15.000000";
  QTest::newRow("GLONASS satellite, 30.5 s past the minute")
      << "R04" << tuesday(23, 59, 30.5) << kExampleClock << "*  2008 07 22 23 59 30.50000000"
      << "PR04 -24696.089750   6422.941604  -6602.103618    308.791625";
  QTest::newRow("Galileo satellite") << "E11" << tuesday(12, 0, 0) << kExampleClock << kEpoch120000
                                     << "PE11 -24696.089750   6422.941604  -6602.103618    308.791625";
  QTest::newRow("BeiDou satellite") << "C07" << tuesday(12, 0, 0) << kExampleClock << kEpoch120000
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
    QCOMPARE(sp3->write(kWeek, seconds, prn, g32(clock)), 0);
  }
  const QStringList lines = readLines(file("VRO14892.sp3"));
  QCOMPARE(lines.mid(kHeaderLines), (QStringList{epochLine, positionLine, "EOF"}));
}

void tst_vrosp3::twoSatellitesOneEpochLine() {
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("R04"), g32(0.0)), 0);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 30), QStringLiteral("G32"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892.sp3")).mid(kHeaderLines),
           (QStringList{kEpoch120000, kPosG32,
                        "PR04 -24696.089750   6422.941604  -6602.103618      0.000000",
                        "*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
}

void tst_vrosp3::systemsHeader_data() {
  QTest::addColumn<QByteArray>("systems");
  QTest::addColumn<QStringList>("expected");  // lines 3 onward of the header

  QTest::newRow("GPS+GLONASS keeps the earlier header") << QByteArray("GR") << kFixedHeader;
  QTest::newRow("GPS alone keeps the earlier header") << QByteArray("G") << kFixedHeader;
  QTest::newRow("letters in any order") << QByteArray("RG") << kFixedHeader;

  const QStringList tail = kFixedHeader.mid(10);  // "%c" lines onward
  QStringList galileo = {
      "+   36   E01E02E03E04E05E06E07E08E09E10E11E12E13E14E15E16E17",
      "+        E18E19E20E21E22E23E24E25E26E27E28E29E30E31E32E33E34",
      "+        E35E36  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
      "+          0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0",
  };
  galileo += kFixedHeader.mid(5, 5);  // five "++" lines
  galileo += "%c E  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc";
  galileo += tail.mid(1);
  QTest::newRow("Galileo alone: its 36 satellites, type E") << QByteArray("E") << galileo;
}

void tst_vrosp3::systemsHeader() {
  QFETCH(QByteArray, systems);
  QFETCH(QStringList, expected);
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    sp3->setSystems(systems);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G32"), g32()), 0);
  }
  const QStringList lines = readLines(file("VRO14892.sp3"));
  const bool legacy = expected == kFixedHeader;
  QCOMPARE(lines.at(0).left(3), QString::fromLatin1(legacy ? "#aP" : "#dP"));
  QCOMPARE(lines.at(0).mid(3), header120000().at(0).mid(3));
  QCOMPARE(lines.at(1), header120000().at(1));
  QCOMPARE(lines.mid(2, expected.size()), expected);
  QCOMPARE(lines.mid(2 + expected.size()), (QStringList{kEpoch120000, kPosG32, "EOF"}));
}

// All four systems: 155 satellites on ten "+" lines, ten "++" lines, a mixed file.
void tst_vrosp3::fourSystemsHeader() {
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    sp3->setSystems("GREC");
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("C07"), g32()), 0);
  }
  const QStringList lines = readLines(file("VRO14892.sp3"));
  constexpr int kSatLines = 10;  // 155 satellites, 17 a line
  QCOMPARE(lines.size(), 2 + 2 * kSatLines + 10 + 3);
  QCOMPARE(lines.at(2), QStringLiteral("+  155   G01G02G03G04G05G06G07G08G09G10G11G12G13G14G15G16G17"));
  QCOMPARE(lines.at(3), QStringLiteral("+        G18G19G20G21G22G23G24G25G26G27G28G29G30G31G32R01R02"));
  QCOMPARE(lines.at(5), QStringLiteral("+        R20R21R22R23R24E01E02E03E04E05E06E07E08E09E10E11E12"));
  QCOMPARE(lines.at(kSatLines + 1),
           QStringLiteral("+        C62C63  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0"));
  for (int ll = 0; ll < kSatLines; ++ll) {
    QCOMPARE(lines.at(2 + kSatLines + ll), kFixedHeader.at(5));
  }
  QCOMPARE(lines.at(2 + 2 * kSatLines),
           QStringLiteral("%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc"));
  QCOMPARE(lines.mid(2 + 2 * kSatLines + 1, 9), kFixedHeader.mid(11));
  QCOMPARE(lines.mid(2 + 2 * kSatLines + 10),
           (QStringList{kEpoch120000,
                        "PC07 -24696.089750   6422.941604  -6602.103618    308.791625", "EOF"}));
}

void tst_vrosp3::skippedEpochsWriteNothing() {
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 15), QStringLiteral("G32"), g32()), -1);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 30.5), QStringLiteral("G32"), g32()), -1);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 30), QStringLiteral("G32"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892.sp3")).mid(kHeaderLines),
           (QStringList{kEpoch120000, kPosG32, "*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
}

// The old file ends with "EOF"; the new one starts with a header of its own epoch and
// the epoch line of the epoch that rolled over.
void tst_vrosp3::rollOver() {
  {
    auto sp3 = writer(QStringLiteral("1 min"), 30);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 30), QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 1, 0), QStringLiteral("G32"), g32()), 0);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 1, 0), QStringLiteral("G05"), g32()), 0);
    QCOMPARE(readLines(file("VRO14892_M00.sp3")).last(), QStringLiteral("EOF"));
  }
  QCOMPARE(readLines(file("VRO14892_M00.sp3")),
           (header120000() +
            QStringList{kEpoch120000, kPosG32, "*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
  QCOMPARE(readLines(file("VRO14892_M01.sp3")),
           (header("#aP2008 07 22 12 01  0.00000000      96 ORBIT IGS05 HLM  IGS",
                   "## 1489 216060.00000000    30.00000000 54669 0.5006944444444") +
            QStringList{"*  2008 07 22 12 01  0.00000000", kPosG32,
                        "PG05 -24696.089750   6422.941604  -6602.103618    308.791625", "EOF"}));
}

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
  writeFile(file("VRO14892.sp3"), (earlier.join(u'\n') + u'\n').toLatin1() + ending);
  setFileAppend(2);
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 30), QStringLiteral("G32"), g32()), 0);
  }
  const QStringList lines = readLines(file("VRO14892.sp3"));
  QCOMPARE(lines,
           (earlier + kept + QStringList{"*  2008 07 22 12 00 30.00000000", kPosG32, "EOF"}));
}

void tst_vrosp3::truncatedWhenNotAppending() {
  writeFile(file("VRO14892.sp3"), "OLD\nEOF\n");
  setFileAppend(0);
  {
    auto sp3 = writer(QStringLiteral("1 day"), 30);
    QCOMPARE(sp3->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G32"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892.sp3")),
           (header120000() + QStringList{kEpoch120000, kPosG32, "EOF"}));
}

VRO_FILES_TEST_MAIN(tst_vrosp3)
#include "tst_vrosp3.moc"
