// Clock RINEX writer: header, "AS" records, sampling and append mode.
#include <QDir>
#include <QtTest>
#include <memory>

#include "filestest.h"
#include "vrorinex.h"

using namespace filestest;

namespace {
// Columns 1 to 60 contents, then the label.
QStringList expectedHeader(const QString& date) {
  return {
      QStringLiteral("     3.00           C") + QString(39, u' ') +
          QStringLiteral("RINEX VERSION / TYPE"),
      QStringLiteral("VRO") + QString(37, u' ') + date + QString(20 - date.size(), u' ') +
          QStringLiteral("PGM / RUN BY / DATE"),
      QStringLiteral("     1    AS") + QString(48, u' ') + QStringLiteral("# / TYPES OF DATA"),
      QString(60, u' ') + QStringLiteral("END OF HEADER"),
  };
}

const QString kExampleRecord =
    QStringLiteral("AS G05  2008 07 22 12 00  0.000000  1    3.087916245144e-04");
}  // namespace

class tst_vrorinex : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void headerAndFirstRecord();
  void record_data();
  void record();
  void systemsHeader_data();
  void systemsHeader();
  void skippedEpochsWriteNothing();
  void rollOverStartsFileWithHeader();
  void append_data();
  void append();
  void appendReadAtEveryOpening();

 private:
  std::unique_ptr<vroRinex> writer(const QString& interval, int sampling = 0) const {
    return std::make_unique<vroRinex>(QStringLiteral("VRO"), QStringLiteral(".clk"), _dir->path(),
                                      interval, sampling);
  }
  QString file(const char* name) const { return _dir->filePath(QLatin1String(name)); }

  std::unique_ptr<QTemporaryDir> _dir;
};

void tst_vrorinex::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
  setFileAppend(0);
}

void tst_vrorinex::headerAndFirstRecord() {
  {
    auto rnx = writer(QStringLiteral("1 day"));
    QCOMPARE(rnx->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G05"), g32()), 0);
  }
  bool terminated = false;
  const QStringList lines = readLines(file("VRO14892.clk"), &terminated);
  QVERIFY(terminated);
  // The date in the header is the first epoch of the file, not the time of writing.
  QCOMPARE(lines, expectedHeader(QStringLiteral("20080722 120000")) + QStringList{kExampleRecord});
}

void tst_vrorinex::record_data() {
  QTest::addColumn<QString>("prn");
  QTest::addColumn<double>("seconds");  // [s] of week 1489
  QTest::addColumn<double>("clock");    // [s]
  QTest::addColumn<QString>("line");

  QTest::newRow("G05 example") << "G05" << tuesday(12, 0, 0) << kExampleClock << kExampleRecord;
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
    QCOMPARE(rnx->write(kWeek, seconds, prn, g32(clock)), 0);
  }
  const QStringList lines = readLines(file("VRO14892.clk"));
  QCOMPARE(lines.size(), 5);
  QCOMPARE(lines.last(), line);
}

void tst_vrorinex::systemsHeader_data() {
  QTest::addColumn<QByteArray>("systems");
  QTest::addColumn<QStringList>("expected");

  const QStringList legacy = expectedHeader(QStringLiteral("20080722 120000"));
  QTest::newRow("GPS+GLONASS keeps the earlier header") << QByteArray("GR") << legacy;
  QTest::newRow("GPS alone keeps the earlier header") << QByteArray("G") << legacy;

  const QString timeSystem = QStringLiteral("   GPS") + QString(54, u' ') + "TIME SYSTEM ID";
  const auto withSystem = [&](char letter) {
    QStringList lines = legacy;
    lines[0] = QStringLiteral("     3.00           C") + QString(19, u' ') + QLatin1Char(letter) +
               QString(19, u' ') + QStringLiteral("RINEX VERSION / TYPE");
    lines.insert(2, timeSystem);
    return lines;
  };
  QTest::newRow("four systems: mixed, GPS time") << QByteArray("GREC") << withSystem('M');
  QTest::newRow("GPS+Galileo: mixed") << QByteArray("GE") << withSystem('M');
  QTest::newRow("BeiDou alone") << QByteArray("C") << withSystem('C');
  QTest::newRow("unknown letters ignored: Galileo alone") << QByteArray("EXJ") << withSystem('E');
}

void tst_vrorinex::systemsHeader() {
  QFETCH(QByteArray, systems);
  QFETCH(QStringList, expected);
  {
    auto rnx = writer(QStringLiteral("1 day"));
    rnx->setSystems(systems);
    QCOMPARE(rnx->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G05"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892.clk")), expected + QStringList{kExampleRecord});
}

void tst_vrorinex::skippedEpochsWriteNothing() {
  auto rnx = writer(QStringLiteral("1 day"), 30);
  QCOMPARE(rnx->write(kWeek, 216015.0, QStringLiteral("G05"), g32()), -1);
  QVERIFY(!QFile::exists(file("VRO14892.clk")));
  QCOMPARE(rnx->write(kWeek, 216030.0, QStringLiteral("G05"), g32()), 0);
  QCOMPARE(rnx->write(kWeek, 216030.5, QStringLiteral("G05"), g32()), -1);
  QCOMPARE(rnx->write(kWeek, 216045.0, QStringLiteral("G05"), g32()), -1);
  rnx.reset();
  const QStringList lines = readLines(file("VRO14892.clk"));
  QCOMPARE(lines.size(), 5);
  QCOMPARE(lines.last(),
           QStringLiteral("AS G05  2008 07 22 12 00 30.000000  1    3.087916245144e-04"));
}

void tst_vrorinex::rollOverStartsFileWithHeader() {
  {
    auto rnx = writer(QStringLiteral("15 min"));
    QCOMPARE(rnx->write(kWeek, tuesday(12, 14, 59), QStringLiteral("G05"), g32()), 0);
    QCOMPARE(rnx->write(kWeek, tuesday(12, 15, 0), QStringLiteral("G05"), g32()), 0);
    QCOMPARE(rnx->write(kWeek, tuesday(12, 15, 0), QStringLiteral("R04"), g32()), 0);
  }
  QCOMPARE(readLines(file("VRO14892_M00.clk")),
           expectedHeader(QStringLiteral("20080722 121459")) +
               QStringList{"AS G05  2008 07 22 12 14 59.000000  1    3.087916245144e-04"});
  QCOMPARE(readLines(file("VRO14892_M15.clk")),
           expectedHeader(QStringLiteral("20080722 121500")) +
               (QStringList{"AS G05  2008 07 22 12 15  0.000000  1    3.087916245144e-04",
                            "AS R04  2008 07 22 12 15  0.000000  1    3.087916245144e-04"}));
}

void tst_vrorinex::append_data() {
  QTest::addColumn<int>("fileAppend");
  QTest::addColumn<bool>("existing");
  QTest::addColumn<bool>("continued");

  QTest::newRow("append 2, existing file: continued without header") << 2 << true << true;
  QTest::newRow("append 2, no file: started with header") << 2 << false << false;
  QTest::newRow("append 0, existing file: truncated with header") << 0 << true << false;
  QTest::newRow("append 1, existing file: truncated with header") << 1 << true << false;
}

void tst_vrorinex::append() {
  QFETCH(int, fileAppend);
  QFETCH(bool, existing);
  QFETCH(bool, continued);

  const QStringList oldContent =
      expectedHeader(QStringLiteral("20080722 000000")) +
      QStringList{"AS G05  2008 07 22 00 00  0.000000  1    1.000000000000e-04"};
  if (existing) {
    writeFile(file("VRO14892.clk"), (oldContent.join(u'\n') + u'\n').toLatin1());
  }
  setFileAppend(fileAppend);
  {
    auto rnx = writer(QStringLiteral("1 day"));
    QCOMPARE(rnx->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G05"), g32()), 0);
  }
  const QStringList lines = readLines(file("VRO14892.clk"));
  if (continued) {
    QCOMPARE(lines, oldContent + QStringList{kExampleRecord});
  } else {
    QCOMPARE(lines,
             expectedHeader(QStringLiteral("20080722 120000")) + QStringList{kExampleRecord});
  }
}

void tst_vrorinex::appendReadAtEveryOpening() {
  auto rnx = writer(QStringLiteral("1 min"));
  setFileAppend(0);
  writeFile(file("VRO14892_M00.clk"), "OLD\n");
  QCOMPARE(rnx->write(kWeek, tuesday(12, 0, 0), QStringLiteral("G05"), g32()), 0);
  // Ticked while running: the next file that already exists is continued.
  setFileAppend(2);
  writeFile(file("VRO14892_M01.clk"), "OLD\n");
  QCOMPARE(rnx->write(kWeek, tuesday(12, 1, 0), QStringLiteral("G05"), g32()), 0);
  rnx.reset();

  QCOMPARE(readLines(file("VRO14892_M00.clk")).size(), 5);
  QCOMPARE(readLines(file("VRO14892_M00.clk")).first(), expectedHeader(QString()).first());
  QCOMPARE(readLines(file("VRO14892_M01.clk")),
           (QStringList{"OLD", "AS G05  2008 07 22 12 01  0.000000  1    3.087916245144e-04"}));
}

VRO_FILES_TEST_MAIN(tst_vrorinex)
#include "tst_vrorinex.moc"
