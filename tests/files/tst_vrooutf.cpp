// The rolling file base: names, next roll-over epochs, sampling, the directory,
// roll-over and the report of a file that cannot be created.
#include <QDir>
#include <QtTest>
#include <memory>

#include "filestest.h"
#include "vrooutf.h"
#include "vrorinex.h"
#include "vrosp3.h"

using namespace filestest;

namespace {
// Concrete writer of the base alone: notes every header it is asked for.
class TestWriter : public vrooutf {
 public:
  using vrooutf::resolveFileName;
  using vrooutf::vrooutf;
  // Holds one entry per header request in call order, so its size counts the files started and its
  // last entry is the epoch that started the newest one.
  QList<QDateTime> headerEpochs;

 protected:
  // Stores the epoch before writing, then sends one fixed line through the base's writeLine(), so
  // a started file gets a header without any product format being involved.
  void writeHeader(const QDateTime& datTim) override {
    headerEpochs.append(datTim);
    writeLine(QStringLiteral("HEADER"));
  }
};
}  // namespace

// QtTest runs the private slots as tests, calls init() before each of them and again before each
// data row, and pairs a slot with the rows of the slot named like it plus _data. A new row
// therefore needs no change in the test body.
class tst_vrooutf : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void hostTimeZone();
  void naming_data();
  void naming();
  void sampling_data();
  void sampling();
  void directory_data();
  void directory();
  void emptyDirectoryIsWorkingDirectory();
  void rollOver_data();
  void rollOver();
  void jumpOverIntervalsRollsOnce();
  void earlierEpochStaysInOpenFile();
  void unopenableFileReportedOncePerFile_data();
  void unopenableFileReportedOncePerFile();

 private:
  std::unique_ptr<QTemporaryDir> _dir;
};

// Replacing the pointer destroys the previous QTemporaryDir, which removes its files. Tests that
// count directory entries rely on this: a file left by an earlier row would spoil the count.
void tst_vrooutf::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
}

// Under the New York registration the host zone must really differ from UTC, or the
// roll-over rows below would prove nothing about time-zone independence.
void tst_vrooutf::hostTimeZone() {
  const QByteArray tz = qgetenv("TZ");
  if (tz.isEmpty() || tz == "UTC") {
    QSKIP("host runs on UTC; the TZ=America/New_York registration covers another zone");
  }
  // A summer date is used on purpose: New York is then four hours behind UTC, an offset of -14400
  // s. A zone that shares UTC's clock only in winter also shows a difference here.
  const QDateTime local(QDate(2008, 7, 22), QTime(12, 0), Qt::LocalTime);
  QVERIFY2(local.offsetFromUtc() != 0, "TZ is set but the host zone is UTC");
}

// Each row gives an interval and an epoch, and expects the file name and the end of the interval.
// In VRO14892_M07.clk, 1489 is the GPS week, 2 the day counted from Sunday as 0, M the hour
// counted from A as 0 (12), and 07 the minute at which the interval starts.
void tst_vrooutf::naming_data() {
  QTest::addColumn<QString>("interval");
  QTest::addColumn<int>("week");
  QTest::addColumn<double>("seconds");  // [s] GPS seconds of week
  QTest::addColumn<QString>("name");
  QTest::addColumn<QDateTime>("next");

  const QDateTime wed0 = gpsTime(2008, 7, 23, 0, 0);
  // 172800 + 12 * 3600 + 7 * 60 + 30 = 216450 s, which lies in day 2 of the week because 216450 /
  // 86400 is about 2.5.
  const double t120730 = tuesday(12, 7, 30);
  QTest::newRow("1 min, 12:07:30 -> M07, 12:08")
      << "1 min" << kWeek << t120730 << "/data/clk/VRO14892_M07.clk" << gpsTime(2008, 7, 22, 12, 8);
  QTest::newRow("15 min, 12:07:30 -> M00, 12:15")
      << "15 min" << kWeek << t120730 << "/data/clk/VRO14892_M00.clk"
      << gpsTime(2008, 7, 22, 12, 15);
  QTest::newRow("30 min, 12:07:30 -> M00, 12:30")
      << "30 min" << kWeek << t120730 << "/data/clk/VRO14892_M00.clk"
      << gpsTime(2008, 7, 22, 12, 30);
  // An hourly name carries the letter alone, while minute intervals add two digits. The 60 min row
  // further down has the same boundaries but is named M00, so the unit decides the form of the
  // name.
  QTest::newRow("1 hour, 12:07:30 -> M, 13:00")
      << "1 hour" << kWeek << t120730 << "/data/clk/VRO14892_M.clk" << gpsTime(2008, 7, 22, 13, 0);
  QTest::newRow("1 day, 12:07:30 -> no part, Wednesday 00:00")
      << "1 day" << kWeek << t120730 << "/data/clk/VRO14892.clk" << wed0;

  // This row and the next pin the boundary: an interval includes its start and excludes its end,
  // so 12:14:59 belongs to M00 and 12:15:00 already to M15.
  QTest::newRow("15 min, 12:14:59 -> M00, 12:15")
      << "15 min" << kWeek << tuesday(12, 14, 59) << "/data/clk/VRO14892_M00.clk"
      << gpsTime(2008, 7, 22, 12, 15);
  QTest::newRow("15 min, 12:15:00 -> M15, 12:30")
      << "15 min" << kWeek << tuesday(12, 15, 0) << "/data/clk/VRO14892_M15.clk"
      << gpsTime(2008, 7, 22, 12, 30);
  QTest::newRow("15 min, 12:45:00 -> M45, 13:00")
      << "15 min" << kWeek << tuesday(12, 45, 0) << "/data/clk/VRO14892_M45.clk"
      << gpsTime(2008, 7, 22, 13, 0);
  // The interval starts at 23:45, and adding 15 minutes must carry into the date: the next epoch
  // is Wednesday 00:00, not a time on Tuesday.
  QTest::newRow("15 min, 23:50 -> X45, next day 00:00")
      << "15 min" << kWeek << tuesday(23, 50, 0) << "/data/clk/VRO14892_X45.clk" << wed0;
  QTest::newRow("5 min, 00:00:00 -> A00, 00:05")
      << "5 min" << kWeek << tuesday(0, 0, 0) << "/data/clk/VRO14892_A00.clk"
      << gpsTime(2008, 7, 22, 0, 5);
  QTest::newRow("2 min, 12:59:59 -> M58, 13:00")
      << "2 min" << kWeek << tuesday(12, 59, 59) << "/data/clk/VRO14892_M58.clk"
      << gpsTime(2008, 7, 22, 13, 0);
  QTest::newRow("1 hour, 23:10 -> X, next day 00:00")
      << "1 hour" << kWeek << tuesday(23, 10, 0) << "/data/clk/VRO14892_X.clk" << wed0;
  QTest::newRow("empty interval is one day")
      << "" << kWeek << t120730 << "/data/clk/VRO14892.clk" << wed0;
  // Week 1490 starts on Sunday 2008-07-27, so second 0.0 gives day digit 0 and a roll-over on the
  // 28th.
  QTest::newRow("1 day, Sunday 00:00 -> day digit 0")
      << "1 day" << kWeek + 1 << 0.0 << "/data/clk/VRO14900.clk" << gpsTime(2008, 7, 28, 0, 0);
  // 604799 is the last second of a week, 7 * 86400 - 1. The name stays in week 1489 with day 6,
  // while the next epoch already lies in week 1490.
  QTest::newRow("1 day, Saturday 23:59:59 -> day digit 6, Sunday 00:00")
      << "1 day" << kWeek << 604799.0 << "/data/clk/VRO14896.clk" << gpsTime(2008, 7, 27, 0, 0);
  // Here the week passed on is still 1489, but the date-time is Sunday of week 1490, and the name
  // must say 1490. Week and day have to agree with the date-time, or this file would be named as
  // the Sunday seven days earlier.
  QTest::newRow("1 day, Sunday 00:00 as 604800 s of the week before")
      << "1 day" << kWeek << 604800.0 << "/data/clk/VRO14890.clk" << gpsTime(2008, 7, 28, 0, 0);

  // Counts that divide 60 but are not offered work as they are.
  QTest::newRow("20 min, 12:07:30 -> M00, 12:20")
      << "20 min" << kWeek << t120730 << "/data/clk/VRO14892_M00.clk"
      << gpsTime(2008, 7, 22, 12, 20);
  QTest::newRow("60 min, 12:07:30 -> M00, 13:00")
      << "60 min" << kWeek << t120730 << "/data/clk/VRO14892_M00.clk"
      << gpsTime(2008, 7, 22, 13, 0);
  // Edited settings with unusable counts fall back to the nearest offered count.
  QTest::newRow("0 min as 1 min") << "0 min" << kWeek << t120730 << "/data/clk/VRO14892_M07.clk"
                                  << gpsTime(2008, 7, 22, 12, 8);
  QTest::newRow("-5 min as 1 min") << "-5 min" << kWeek << t120730 << "/data/clk/VRO14892_M07.clk"
                                   << gpsTime(2008, 7, 22, 12, 8);
  QTest::newRow("text without a number as 1 min")
      << "x min" << kWeek << t120730 << "/data/clk/VRO14892_M07.clk" << gpsTime(2008, 7, 22, 12, 8);
  // A 7 min grid does not fit into an hour. With 5 min, minute 7 falls into the interval from 05
  // to 10, and the row below ends its interval exactly at 13:00.
  QTest::newRow("7 min as 5 min, 12:07:30 -> M05, 12:10")
      << "7 min" << kWeek << t120730 << "/data/clk/VRO14892_M05.clk"
      << gpsTime(2008, 7, 22, 12, 10);
  QTest::newRow("7 min as 5 min, 12:57 -> M55, 13:00")
      << "7 min" << kWeek << tuesday(12, 57, 0) << "/data/clk/VRO14892_M55.clk"
      << gpsTime(2008, 7, 22, 13, 0);
  // 45 falls back to 30, the lower count, so minute 50 belongs to the half hour that starts at 30.
  QTest::newRow("45 min as 30 min, 12:50 -> M30, 13:00")
      << "45 min" << kWeek << tuesday(12, 50, 0) << "/data/clk/VRO14892_M30.clk"
      << gpsTime(2008, 7, 22, 13, 0);
  QTest::newRow("90 min as 30 min, 23:40 -> X30, next day 00:00")
      << "90 min" << kWeek << tuesday(23, 40, 0) << "/data/clk/VRO14892_X30.clk" << wed0;
}

void tst_vrooutf::naming() {
  QFETCH(QString, interval);
  QFETCH(int, week);
  QFETCH(double, seconds);
  QFETCH(QString, name);
  QFETCH(QDateTime, next);

  // Sampling is 0 and no record is written, so the test only works out names and needs no
  // /data/clk/ on the host.
  TestWriter writer(QStringLiteral("VRO"), QStringLiteral(".clk"), QStringLiteral("/data/clk/"),
                    interval, 0, false);
  // Until an epoch has been resolved there is no roll-over time, and an invalid date-time stands
  // for that state.
  QVERIFY(!writer.nextEpoch().isValid());
  writer.resolveFileName(week, dateTimeFromGpsTime(t_gpsTime{week, seconds}));
  QCOMPARE(writer.fileName(), name);
  QCOMPARE(writer.nextEpoch(), next);
  // Comparing two QDateTime values compares instants, so the check above would also accept a local
  // time for the same moment. The time spec has to be checked separately.
  QCOMPARE(writer.nextEpoch().timeSpec(), Qt::UTC);

  // The interval part alone, with and without the next roll-over epoch asked for.
  QDateTime nextEpoch;
  const QDateTime datTim = dateTimeFromGpsTime(t_gpsTime{week, seconds});
  // The third argument is optional: the call without it must return the same text. For a daily
  // interval the text is empty, and the name then ends with the bare extension.
  const QString part = writer.nextEpochStr(datTim, interval, &nextEpoch);
  QCOMPARE(nextEpoch, next);
  QCOMPARE(writer.nextEpochStr(datTim, interval), part);
  QVERIFY(name.endsWith(part + QStringLiteral(".clk")));
}

// An epoch is written when its seconds of week are a multiple of the sampling: 216030 = 30 * 7201
// passes, 216015 lies halfway between two multiples and is skipped.
void tst_vrooutf::sampling_data() {
  QTest::addColumn<int>("sampling");  // [s]
  QTest::addColumn<double>("seconds");
  QTest::addColumn<int>("result");

  QTest::newRow("30 s, 216030.0 written") << 30 << 216030.0 << 0;
  QTest::newRow("30 s, 216015.0 skipped") << 30 << 216015.0 << -1;
  // The half second must count. Cutting 216030.5 to an integer first would turn it into a multiple
  // of 30 and let it through.
  QTest::newRow("30 s, 216030.5 skipped") << 30 << 216030.5 << -1;
  QTest::newRow("30 s, 0.0 written") << 30 << 0.0 << 0;
  // A sampling of 0 switches the filter off, so fractional seconds are written too.
  QTest::newRow("0 s, 216030.5 written") << 0 << 216030.5 << 0;
  QTest::newRow("0 s, 216015.0 written") << 0 << 216015.0 << 0;
  QTest::newRow("900 s, 216900.0 written") << 900 << 216900.0 << 0;
  QTest::newRow("900 s, 216960.0 skipped") << 900 << 216960.0 << -1;
}

void tst_vrooutf::sampling() {
  QFETCH(int, sampling);
  QFETCH(double, seconds);
  QFETCH(int, result);

  TestWriter writer(QStringLiteral("VRO"), QStringLiteral(".clk"), _dir->path(),
                    QStringLiteral("1 day"), sampling, false);
  // The return value tells a written epoch (0) from one dropped by the sampling (-1).
  QCOMPARE(writer.write({kWeek, seconds}, QStringLiteral("G05"), g32()), result);
  // A skipped epoch does not even start a file.
  QCOMPARE(writer.headerEpochs.size(), result == 0 ? 1 : 0);
  QCOMPARE(QDir(_dir->path()).entryList(QDir::Files).size(), result == 0 ? 1 : 0);
}

void tst_vrooutf::directory_data() {
  QTest::addColumn<QString>("configured");
  QTest::addColumn<QString>("expanded");

  QTest::newRow("${HOME}/rnx -> /home/op/rnx/") << "${HOME}/rnx"
                                                << "/home/op/rnx/";
  QTest::newRow("separator appended") << "/data/clk"
                                      << "/data/clk/";
  QTest::newRow("separator kept") << "/data/clk/"
                                  << "/data/clk/";
  // An empty result must stay empty. Appending the separator would turn it into "/", and the files
  // would go to the root directory instead of the working directory.
  QTest::newRow("${NOPE} -> empty, no separator") << "${NOPE}"
                                                  << "";
  QTest::newRow("${NOPE}/clk -> /clk/") << "${NOPE}/clk"
                                        << "/clk/";
}

void tst_vrooutf::directory() {
  QFETCH(QString, configured);
  QFETCH(QString, expanded);

  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", "/home/op");
  qunsetenv("NOPE");
  TestWriter writer(QStringLiteral("VRO"), QStringLiteral(".clk"), configured,
                    QStringLiteral("1 min"), 0, false);
  // HOME is restored before the first check because a failing QCOMPARE leaves the function at
  // once. The checks after it also show that the path was expanded in the constructor, since HOME
  // has its old value by then.
  qputenv("HOME", oldHome);

  QCOMPARE(writer.path(), expanded);
  writer.resolveFileName(kWeek, dateTimeFromGpsTime(t_gpsTime{kWeek, tuesday(12, 7, 30)}));
  QCOMPARE(writer.fileName(), expanded + QStringLiteral("VRO14892_M07.clk"));
}

void tst_vrooutf::emptyDirectoryIsWorkingDirectory() {
  qunsetenv("NOPE");
  const QString oldCwd = QDir::currentPath();
  QVERIFY(QDir::setCurrent(_dir->path()));
  {
    // The inner block ends the writer's life before the working directory is changed back, so its
    // relative file name is used only while the temporary directory is current.
    vroRinex writer(QStringLiteral("VRO"), QStringLiteral(".clk"), QStringLiteral("${NOPE}"),
                    QStringLiteral("1 min"), 0, false);
    QCOMPARE(writer.write({kWeek, tuesday(12, 7, 30)}, QStringLiteral("G05"), g32()), 0);
    QCOMPARE(writer.fileName(), QStringLiteral("VRO14892_M07.clk"));
  }
  QVERIFY(QDir::setCurrent(oldCwd));
  // Checked by absolute path after going back, which shows the file landed in the directory that
  // was current during the write.
  QVERIFY(QFile::exists(_dir->filePath(QStringLiteral("VRO14892_M07.clk"))));
}

// Successive epochs and the file each one lands in. Run under UTC and under
// TZ=America/New_York: the boundaries are GPS clock readings, whatever the host zone.
void tst_vrooutf::rollOver_data() {
  QTest::addColumn<QString>("interval");
  // All epochs are paired with week 1489, so values may run past the end of the day or week:
  // tuesday(24, 0, 0) is 259200 s, Wednesday 00:00.
  QTest::addColumn<QList<double>>("epochs");   // [s] GPS seconds of week 1489
  QTest::addColumn<QStringList>("fileNames");  // file of each epoch
  QTest::addColumn<int>("headers");            // files started

  QTest::newRow("1 min, 12:00:59 stays, 12:01:00 rolls")
      << "1 min" << QList<double>{tuesday(12, 0, 0), tuesday(12, 0, 59), tuesday(12, 1, 0)}
      << QStringList{"VRO14892_M00.clk", "VRO14892_M00.clk", "VRO14892_M01.clk"} << 2;
  QTest::newRow("15 min, 12:14:59 stays, 12:15:00 rolls")
      << "15 min" << QList<double>{tuesday(12, 7, 30), tuesday(12, 14, 59), tuesday(12, 15, 0)}
      << QStringList{"VRO14892_M00.clk", "VRO14892_M00.clk", "VRO14892_M15.clk"} << 2;
  QTest::newRow("1 hour, 12:59:59 stays, 13:00:00 rolls")
      << "1 hour" << QList<double>{tuesday(12, 0, 0), tuesday(12, 59, 59), tuesday(13, 0, 0)}
      << QStringList{"VRO14892_M.clk", "VRO14892_M.clk", "VRO14892_N.clk"} << 2;
  QTest::newRow("1 hour, 23:59:59 stays, 00:00:00 rolls into Wednesday")
      << "1 hour" << QList<double>{tuesday(23, 0, 0), tuesday(23, 59, 59), tuesday(24, 0, 0)}
      << QStringList{"VRO14892_X.clk", "VRO14892_X.clk", "VRO14893_A.clk"} << 2;
  // The 04:00 and 05:00 epochs are midnight in New York in summer and in standard time. A day
  // boundary taken from the host zone would roll there.
  QTest::newRow("1 day, 00:00 to 23:59:59 stay, midnight rolls")
      << "1 day"
      << QList<double>{tuesday(0, 0, 0), tuesday(4, 0, 0), tuesday(5, 0, 0), tuesday(23, 59, 59),
                       tuesday(24, 0, 0)}
      << QStringList{"VRO14892.clk", "VRO14892.clk", "VRO14892.clk", "VRO14892.clk", "VRO14893.clk"}
      << 2;
  QTest::newRow("1 day, Saturday to Sunday of the next week")
      << "1 day" << QList<double>{604799.0, 604800.0} << QStringList{"VRO14896.clk", "VRO14890.clk"}
      << 2;
  QTest::newRow("7 min as 5 min, rolls at 12:10")
      << "7 min" << QList<double>{tuesday(12, 7, 30), tuesday(12, 9, 59), tuesday(12, 10, 0)}
      << QStringList{"VRO14892_M05.clk", "VRO14892_M05.clk", "VRO14892_M10.clk"} << 2;
}

void tst_vrooutf::rollOver() {
  QFETCH(QString, interval);
  QFETCH(QList<double>, epochs);
  QFETCH(QStringList, fileNames);
  QFETCH(int, headers);

  TestWriter writer(QStringLiteral("VRO"), QStringLiteral(".clk"), _dir->path(), interval, 0,
                    false);
  for (int i = 0; i < epochs.size(); ++i) {
    QCOMPARE(writer.write({kWeek, epochs[i]}, QStringLiteral("G05"), g32()), 0);
    QCOMPARE(writer.fileName(), _dir->filePath(fileNames[i]));
  }
  QCOMPARE(writer.headerEpochs.size(), headers);
  // The header of each file carries the epoch that started it.
  QCOMPARE(writer.headerEpochs.first(), dateTimeFromGpsTime(t_gpsTime{kWeek, epochs.first()}));
  // This holds because every row ends with the epoch that triggers its last roll-over. A new row
  // that ends inside an open file would fail here.
  QCOMPARE(writer.headerEpochs.last(), dateTimeFromGpsTime(t_gpsTime{kWeek, epochs.last()}));
}

void tst_vrooutf::jumpOverIntervalsRollsOnce() {
  TestWriter writer(QStringLiteral("VRO"), QStringLiteral(".clk"), _dir->path(),
                    QStringLiteral("1 min"), 0, false);
  QCOMPARE(writer.write({kWeek, tuesday(12, 0, 0)}, QStringLiteral("G05"), g32()), 0);
  QCOMPARE(writer.write({kWeek, tuesday(12, 5, 30)}, QStringLiteral("G05"), g32()), 0);
  QCOMPARE(writer.headerEpochs.size(), 2);
  QCOMPARE(writer.fileName(), _dir->filePath(QStringLiteral("VRO14892_M05.clk")));
  // The next boundary follows from the epoch itself, 12:05:30 giving 12:06, and not from the old
  // boundary of 12:01 plus one minute. The skipped minutes leave no empty files.
  QCOMPARE(writer.nextEpoch(), gpsTime(2008, 7, 22, 12, 6));
  const QStringList files = QDir(_dir->path()).entryList(QDir::Files, QDir::Name);
  QCOMPARE(files, (QStringList{"VRO14892_M00.clk", "VRO14892_M05.clk"}));
}

// Only reaching the next epoch, here 12:06, rolls the file. A late record from 12:04 goes into the
// open M05 file, so out-of-order data cannot switch back to an older name.
void tst_vrooutf::earlierEpochStaysInOpenFile() {
  TestWriter writer(QStringLiteral("VRO"), QStringLiteral(".clk"), _dir->path(),
                    QStringLiteral("1 min"), 0, false);
  QCOMPARE(writer.write({kWeek, tuesday(12, 5, 30)}, QStringLiteral("G05"), g32()), 0);
  QCOMPARE(writer.write({kWeek, tuesday(12, 4, 0)}, QStringLiteral("G05"), g32()), 0);
  QCOMPARE(writer.headerEpochs.size(), 1);
  QCOMPARE(writer.fileName(), _dir->filePath(QStringLiteral("VRO14892_M05.clk")));
}

void tst_vrooutf::unopenableFileReportedOncePerFile_data() {
  QTest::addColumn<QString>("product");
  QTest::addColumn<QString>("source");
  QTest::newRow("Clock RINEX") << "clk"
                               << "Clock RINEX";
  QTest::newRow("SP3") << "sp3"
                       << "SP3";
}

void tst_vrooutf::unopenableFileReportedOncePerFile() {
  QFETCH(QString, product);
  QFETCH(QString, source);
  // Writing into a file that failed to open must not make noise per line.
  QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

  // The path lies inside the temporary directory but is not created yet, so opening a file there
  // fails even for root.
  const QString missingDir = _dir->filePath(QStringLiteral("missing"));
  const QString ext = QLatin1Char('.') + product;
  std::unique_ptr<vrooutf> writer;
  if (product == QLatin1String("clk")) {
    writer = std::make_unique<vroRinex>(QStringLiteral("VRO"), ext, missingDir,
                                        QStringLiteral("1 min"), 0, false);
  } else {
    writer = std::make_unique<vroSP3>(QStringLiteral("VRO"), ext, missingDir,
                                      QStringLiteral("1 min"), 0, false);
  }
  QList<QByteArray> messages;
  writer->setMessageHandler([&messages](const QByteArray& msg) { messages.append(msg); });

  // Three records of one interval: one message naming the path and the reason.
  for (double s : {0.0, 20.0, 40.0}) {
    // write() still returns 0 although nothing reaches the disk: a file that cannot be opened is
    // reported through the message handler, not through the return value.
    QCOMPARE(writer->write({kWeek, tuesday(12, 0, s)}, QStringLiteral("G05"), g32()), 0);
    QCOMPARE(writer->write({kWeek, tuesday(12, 0, s)}, QStringLiteral("G07"), g32()), 0);
  }
  QCOMPARE(messages.size(), 1);
  const QString firstPath = missingDir + QStringLiteral("/VRO14892_M00") + ext;
  QCOMPARE(QString::fromLocal8Bit(messages[0]), source + QStringLiteral(": Cannot open ") +
                                                    firstPath +
                                                    QStringLiteral(": No such file or directory"));

  // The next roll-over tries again and reports the new name once.
  QCOMPARE(writer->write({kWeek, tuesday(12, 1, 0)}, QStringLiteral("G05"), g32()), 0);
  // Second record of the same failed interval: it must add no message, so the count stays at two.
  QCOMPARE(writer->write({kWeek, tuesday(12, 1, 30)}, QStringLiteral("G05"), g32()), 0);
  QCOMPARE(messages.size(), 2);
  QVERIFY(messages[1].contains("/VRO14892_M01" + ext.toLatin1() + ": "));

  // Once the directory exists, the next file is created and nothing more is reported.
  QVERIFY(QDir().mkpath(missingDir));
  QCOMPARE(writer->write({kWeek, tuesday(12, 2, 0)}, QStringLiteral("G05"), g32()), 0);
  QCOMPARE(messages.size(), 2);
  // Destroying the writer finishes and closes the file, so the lines read next are its final
  // content.
  writer.reset();
  const QStringList lines = readLines(missingDir + QStringLiteral("/VRO14892_M02") + ext);
  // readLines() returns an empty list for a file it cannot open, so this check also guards the
  // last() call below.
  QVERIFY(lines.size() > 1);
  QVERIFY(lines.last().startsWith(product == QLatin1String("clk") ? "AS G05" : "EOF"));
  // Only the 12:02 file exists. The two intervals that failed are not created afterwards, and
  // their records stay lost.
  QCOMPARE(QDir(missingDir).entryList(QDir::Files).size(), 1);
}

// Takes the place of the usual QtTest main macro and returns 1 before running any test if the
// temporary settings directory cannot be made.
VRO_FILES_TEST_MAIN(tst_vrooutf)
#include "tst_vrooutf.moc"
