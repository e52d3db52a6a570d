// The line file: opening modes, the report of a file that cannot be opened or written,
// cutting a short write back to whole lines, and clean continuation after recovery.
#include <QDir>
#include <QtTest>
#include <memory>

#include "smalldisk.h"
#include "vrolinefile.h"

using filestest::SmallDisk;

namespace {
QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), qint64(bytes.size()));
}
}  // namespace

class tst_vrolinefile : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void openMode_data();
  void openMode();
  void severalLinesInOneCall();
  void cutBackByAnotherProgram_data();
  void cutBackByAnotherProgram();
  void reopenAfterRename();
  void emptyWriteTouchesNothing();
  void unopenableReportedOnceThenRecovers();
  void reopenAfterOpenFailureKeepsMode_data();
  void reopenAfterOpenFailureKeepsMode();
  void fullDeviceReportedOncePerPeriod();
  void shortWriteCutBackToWholeLines();
  void recoveryAfterSpaceFreed();

 private:
  t_lineFile::MessageHandler collector() {
    return [this](const QByteArray& msg) { _messages.append(msg); };
  }
  std::unique_ptr<QTemporaryDir> _dir;
  QList<QByteArray> _messages;
};

void tst_vrolinefile::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
  _messages.clear();
}

void tst_vrolinefile::openMode_data() {
  QTest::addColumn<bool>("exists");
  QTest::addColumn<bool>("append");
  QTest::addColumn<QByteArray>("expected");

  QTest::newRow("append to an existing file keeps its lines")
      << true << true << QByteArray("old\nnew\n");
  QTest::newRow("truncate an existing file") << true << false << QByteArray("new\n");
  QTest::newRow("append creates a missing file") << false << true << QByteArray("new\n");
  QTest::newRow("truncate creates a missing file") << false << false << QByteArray("new\n");
}

void tst_vrolinefile::openMode() {
  QFETCH(bool, exists);
  QFETCH(bool, append);
  QFETCH(QByteArray, expected);

  const QString path = _dir->filePath(QStringLiteral("log.txt"));
  if (exists) {
    writeFile(path, "old\n");
  }
  t_lineFile file(path, append, "Log file", collector());
  QVERIFY(file.isOpen());
  QCOMPARE(file.path(), path);
  QVERIFY(file.write("new\n"));
  QCOMPARE(contents(path), expected);
  QCOMPARE(file.size(), qint64(expected.size()));
  QVERIFY(_messages.isEmpty());
}

void tst_vrolinefile::severalLinesInOneCall() {
  const QString path = _dir->filePath(QStringLiteral("c.txt"));
  t_lineFile file(path, false, "Correction file 1", collector());
  QVERIFY(file.write("a\nb\r\n"));
  QVERIFY(file.write("c\n"));
  QCOMPARE(contents(path), QByteArray("a\nb\r\nc\n"));
}

void tst_vrolinefile::cutBackByAnotherProgram_data() {
  QTest::addColumn<bool>("append");
  QTest::newRow("opened for appending") << true;
  QTest::newRow("opened truncating") << false;
}

void tst_vrolinefile::cutBackByAnotherProgram() {
  // Copy-truncate rotation: the file is copied and cut to zero while we hold it open.
  // The next line starts the file; no run of zero bytes where the old lines were.
  QFETCH(bool, append);
  const QString path = _dir->filePath(QStringLiteral("log.txt"));
  writeFile(path, "old\n");
  t_lineFile file(path, append, "Log file", collector());
  QVERIFY(file.write("first line of some length\n"));
  QVERIFY(QFile::resize(path, 0));
  QVERIFY(file.write("after\n"));
  QCOMPARE(contents(path), QByteArray("after\n"));
  QVERIFY(_messages.isEmpty());
}

void tst_vrolinefile::reopenAfterRename() {
  // Rotation by renaming: after reopen() the lines go to a new file of the old name.
  const QString path = _dir->filePath(QStringLiteral("echo.txt"));
  const QString rotated = _dir->filePath(QStringLiteral("echo.txt.1"));
  t_lineFile file(path, false, "Clocks & orbits echo file", collector());
  QVERIFY(file.write("a\n"));
  QVERIFY(QFile::rename(path, rotated));
  QVERIFY(file.write("b\n"));  // still the renamed file until told
  file.reopen();
  QVERIFY(file.isOpen());
  QVERIFY(file.write("c\n"));
  QCOMPARE(contents(rotated), QByteArray("a\nb\n"));
  QCOMPARE(contents(path), QByteArray("c\n"));
  // Reopening a file that is still there continues it.
  file.reopen();
  QVERIFY(file.write("d\n"));
  QCOMPARE(contents(path), QByteArray("c\nd\n"));
  QVERIFY(_messages.isEmpty());
}

void tst_vrolinefile::emptyWriteTouchesNothing() {
  // Not even a failing file reports an empty write: nothing was lost.
  t_lineFile file(QStringLiteral("/dev/full"), true, "Log file", collector());
  QVERIFY(file.write(QByteArray()));
  QVERIFY(_messages.isEmpty());
  QVERIFY(!file.failing());
}

void tst_vrolinefile::unopenableReportedOnceThenRecovers() {
  const QString dir = _dir->filePath(QStringLiteral("later"));
  const QString path = dir + QStringLiteral("/log.txt");
  t_lineFile file(path, true, "Log file", collector());
  QVERIFY(!file.isOpen());
  QCOMPARE(_messages.size(), 1);
  QVERIFY2(_messages.at(0).startsWith("Log file: Cannot open " + path.toLocal8Bit() + ": "),
           _messages.at(0).constData());
  QVERIFY(_messages.at(0).size() > QByteArray("Log file: Cannot open : ").size() + path.size());

  QVERIFY(!file.write("lost 1\n"));
  QVERIFY(!file.write("lost 2\n"));
  QCOMPARE(_messages.size(), 1);
  QVERIFY(file.failing());

  QVERIFY(QDir().mkpath(dir));
  QVERIFY(file.write("kept\n"));
  QVERIFY(file.isOpen());
  QVERIFY(!file.failing());
  QCOMPARE(_messages.size(), 2);
  QCOMPARE(_messages.at(1), "Log file: Writing " + path.toLocal8Bit() + " again");
  QCOMPARE(contents(path), QByteArray("kept\n"));
}

// A file that could not be opened at first is opened later as the owner asked: a
// restart still truncates, a continuation still appends.
void tst_vrolinefile::reopenAfterOpenFailureKeepsMode_data() {
  QTest::addColumn<bool>("append");
  QTest::addColumn<QByteArray>("expected");
  QTest::newRow("truncating") << false << QByteArray("new\n");
  QTest::newRow("appending") << true << QByteArray("old\nnew\n");
}

void tst_vrolinefile::reopenAfterOpenFailureKeepsMode() {
  QFETCH(bool, append);
  QFETCH(QByteArray, expected);

  const QString dir = _dir->filePath(QStringLiteral("later"));
  const QString path = dir + QStringLiteral("/log.txt");
  t_lineFile file(path, append, "Log file", collector());
  QVERIFY(!file.isOpen());
  QVERIFY(QDir().mkpath(dir));
  writeFile(path, "old\n");
  QVERIFY(file.write("new\n"));
  QCOMPARE(contents(path), expected);
}

void tst_vrolinefile::fullDeviceReportedOncePerPeriod() {
  if (!QFile::exists(QStringLiteral("/dev/full"))) {
    QSKIP("no /dev/full on this host");
  }
  t_lineFile file(QStringLiteral("/dev/full"), true, "Clocks & orbits echo file", collector());
  QVERIFY(file.isOpen());
  QVERIFY(_messages.isEmpty());
  for (int i = 0; i < 5; ++i) {
    QVERIFY(!file.write("line\n"));
  }
  QCOMPARE(_messages.size(), 1);
  QVERIFY2(_messages.at(0).startsWith("Clocks & orbits echo file: Cannot write /dev/full: "),
           _messages.at(0).constData());
  QVERIFY(file.failing());
}

// The disk runs out in the middle of a write: the file keeps only the lines before it.
void tst_vrolinefile::shortWriteCutBackToWholeLines() {
  SmallDisk disk;
  if (!disk.mounted()) {
    QSKIP("cannot mount a tmpfs here (needs root)");
  }
  const QString path = disk.filePath(QStringLiteral("log.txt"));
  t_lineFile file(path, false, "Log file", collector());
  QVERIFY(file.write("first\n"));
  QVERIFY(disk.fill() > 0);

  // More than the rest of the file's page: part of it fits, the rest does not.
  QByteArray big(3 * 4096, 'b');
  big.append('\n');
  QVERIFY(!file.write(big));
  QCOMPARE(contents(path), QByteArray("first\n"));
  QCOMPARE(file.size(), qint64(6));
  QVERIFY(!file.write(big));
  QCOMPARE(_messages.size(), 1);
  QVERIFY2(_messages.at(0).startsWith("Log file: Cannot write " + path.toLocal8Bit() + ": "),
           _messages.at(0).constData());
  QVERIFY2(_messages.at(0).contains("space"), _messages.at(0).constData());
}

void tst_vrolinefile::recoveryAfterSpaceFreed() {
  SmallDisk disk;
  if (!disk.mounted()) {
    QSKIP("cannot mount a tmpfs here (needs root)");
  }
  const QString path = disk.filePath(QStringLiteral("log.txt"));
  t_lineFile file(path, true, "Log file", collector());
  QVERIFY(disk.fill() > 0);

  QByteArray big(2 * 4096, 'b');
  big.append('\n');
  QVERIFY(!file.write(big));
  QCOMPARE(contents(path), QByteArray());
  QVERIFY(disk.release());

  QVERIFY(file.write("after\n"));
  QCOMPARE(_messages.size(), 2);
  QCOMPARE(_messages.at(1), "Log file: Writing " + path.toLocal8Bit() + " again");
  QVERIFY(file.write(big));
  QCOMPARE(contents(path), "after\n" + big);
}

QTEST_GUILESS_MAIN(tst_vrolinefile)
#include "tst_vrolinefile.moc"
