// The rolling product files on a device that refuses data: a file on /dev/full and a
// tmpfs that runs full. Each failure is reported once per file, the epochs that could
// not be written are missing whole, and the files go on with exactly the bytes a writer
// that never failed would have written for the epochs that were written.
#include <QDir>
#include <QtTest>
#include <memory>

#include "filestest.h"
#include "smalldisk.h"
#include "vrorinex.h"
#include "vrosp3.h"

using namespace filestest;

namespace {
constexpr int kSatsPerEpoch = 120;  // an epoch of more than a 4 KiB page in either product

std::unique_ptr<vrooutf> makeWriter(const QString& product, const QString& dir,
                                    bool append = false) {
  if (product == QLatin1String("clk")) {
    return std::make_unique<vroRinex>(QStringLiteral("VRO"), QStringLiteral(".clk"), dir,
                                      QStringLiteral("1 min"), 0, append);
  }
  return std::make_unique<vroSP3>(QStringLiteral("VRO"), QStringLiteral(".sp3"), dir,
                                  QStringLiteral("1 min"), 0, append);
}

// One epoch of kSatsPerEpoch satellites of all four systems, then its end.
void writeEpoch(vrooutf& writer, double seconds) {
  static const char kSystems[] = {'G', 'R', 'E', 'C'};
  for (int ii = 0; ii < kSatsPerEpoch; ++ii) {
    const QString prn = QLatin1Char(kSystems[ii % 4]) +
                        QStringLiteral("%1").arg(ii / 4 + 1, 2, 10, QLatin1Char('0'));
    QCOMPARE(writer.write({kWeek, seconds}, prn, g32(kExampleClock + ii * 1e-9)), 0);
  }
  writer.endEpoch();
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes of each file a writer that never fails writes for `epochs` [s of week 1489].
QMap<QString, QByteArray> reference(const QString& product, const QList<double>& epochs) {
  QTemporaryDir dir;
  {
    auto writer = makeWriter(product, dir.path());
    for (double epoch : epochs) {
      writeEpoch(*writer, epoch);
    }
  }
  QMap<QString, QByteArray> files;
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files)) {
    files.insert(name, contents(dir.filePath(name)));
  }
  return files;
}
}  // namespace

class tst_vrowritefail : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void product_data();
  void fullDeviceThenCleanNextFile_data() { product_data(); }
  void fullDeviceThenCleanNextFile();
  void diskFullMidFileThenContinued_data() { product_data(); }
  void diskFullMidFileThenContinued();
  void diskFullAtRollOverThenHeaderFirst_data() { product_data(); }
  void diskFullAtRollOverThenHeaderFirst();
  void emptyFileContinuedGetsHeader_data() { product_data(); }
  void emptyFileContinuedGetsHeader();

 private:
  void collect(vrooutf& writer) {
    writer.setMessageHandler([this](const QByteArray& msg) { _messages.append(msg); });
  }
  // A writer of `product` on `disk` that has written the epoch `before` with room, then
  // `whileFull` on the disk filled up; null when the disk could not be filled.
  std::unique_ptr<vrooutf> writeIntoFullDisk(const QString& product, SmallDisk& disk, double before,
                                             const QList<double>& whileFull);
  QList<QByteArray> _messages;
};

std::unique_ptr<vrooutf> tst_vrowritefail::writeIntoFullDisk(const QString& product,
                                                             SmallDisk& disk, double before,
                                                             const QList<double>& whileFull) {
  auto writer = makeWriter(product, disk.filePath(QString()));
  collect(*writer);
  writeEpoch(*writer, before);
  if (disk.fill() <= 0) {
    return nullptr;
  }
  for (double epoch : whileFull) {
    writeEpoch(*writer, epoch);
  }
  return writer;
}

void tst_vrowritefail::init() { _messages.clear(); }

void tst_vrowritefail::product_data() {
  QTest::addColumn<QString>("product");
  QTest::addColumn<QByteArray>("source");
  QTest::newRow("Clock RINEX") << "clk" << QByteArray("Clock RINEX");
  QTest::newRow("SP3") << "sp3" << QByteArray("SP3");
}

// The first file of the run lives on /dev/full: nothing of it (header included) may
// reach the next file, which must hold its own bytes only.
void tst_vrowritefail::fullDeviceThenCleanNextFile() {
  QFETCH(QString, product);
  QFETCH(QByteArray, source);
  if (!QFile::exists(QStringLiteral("/dev/full"))) {
    QSKIP("no /dev/full on this host");
  }
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("VRO14892_M00.") + product);
  QVERIFY(QFile::link(QStringLiteral("/dev/full"), first));
  {
    auto writer = makeWriter(product, dir.path());
    collect(*writer);
    for (double s : {0.0, 20.0, 40.0}) {
      writeEpoch(*writer, tuesday(12, 0, s));
    }
    QCOMPARE(_messages.size(), 1);
    QCOMPARE(_messages.at(0),
             source + ": Cannot write " + first.toLocal8Bit() + ": No space left on device");
    writeEpoch(*writer, tuesday(12, 1, 0));
    writeEpoch(*writer, tuesday(12, 1, 30));
  }
  QCOMPARE(_messages.size(), 1);
  const QString second = QStringLiteral("VRO14892_M01.") + product;
  QCOMPARE(contents(dir.filePath(second)),
           reference(product, {tuesday(12, 1, 0), tuesday(12, 1, 30)}).value(second));
}

// The disk runs full inside a file: the epochs of the full period are missing whole,
// the file goes on once space is back, and it ends as a good file ends.
void tst_vrowritefail::diskFullMidFileThenContinued() {
  QFETCH(QString, product);
  QFETCH(QByteArray, source);
  SmallDisk disk;
  if (!disk.mounted()) {
    QSKIP("cannot mount a tmpfs here (needs root)");
  }
  const QString name = QStringLiteral("VRO14892_M00.") + product;
  const QString path = disk.filePath(name);
  {
    auto writer = writeIntoFullDisk(product, disk, tuesday(12, 0, 0),
                                    {tuesday(12, 0, 10), tuesday(12, 0, 20)});
    QVERIFY(writer);
    QCOMPARE(_messages.size(), 1);
    QVERIFY2(_messages.at(0).startsWith(source + ": Cannot write " + path.toLocal8Bit() + ": "),
             _messages.at(0).constData());
    QVERIFY(disk.release());
    writeEpoch(*writer, tuesday(12, 0, 30));
    QCOMPARE(_messages.size(), 2);
    QCOMPARE(_messages.at(1), source + ": Writing " + path.toLocal8Bit() + " again");
  }
  QCOMPARE(contents(path), reference(product, {tuesday(12, 0, 0), tuesday(12, 0, 30)}).value(name));
}

// The disk is full when the next file starts: its header cannot be written either. Once
// space is back, the file starts with its header, then the first epoch written.
void tst_vrowritefail::diskFullAtRollOverThenHeaderFirst() {
  QFETCH(QString, product);
  QFETCH(QByteArray, source);
  SmallDisk disk;
  if (!disk.mounted()) {
    QSKIP("cannot mount a tmpfs here (needs root)");
  }
  const QString name = QStringLiteral("VRO14892_M01.") + product;
  const QString path = disk.filePath(name);
  {
    // 12:01:00 rolls over: a new file, no room for its header.
    auto writer = writeIntoFullDisk(product, disk, tuesday(12, 0, 30), {tuesday(12, 1, 0)});
    QVERIFY(writer);
    QVERIFY(!_messages.isEmpty());
    QCOMPARE(_messages.last(),
             source + ": Cannot write " + path.toLocal8Bit() + ": No space left on device");
    QVERIFY(disk.release());
    writeEpoch(*writer, tuesday(12, 1, 20));
  }
  // The header is that of what the file holds: 12:01:20 alone, the lines of 12:01:00 are lost.
  QCOMPARE(contents(path), reference(product, {tuesday(12, 1, 20)}).value(name));
}

// A file left empty by an earlier run (say, on a full disk) is continued like a new one:
// it gets a header.
void tst_vrowritefail::emptyFileContinuedGetsHeader() {
  QFETCH(QString, product);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString name = QStringLiteral("VRO14892_M00.") + product;
  writeFile(dir.filePath(name), QByteArray());
  {
    auto writer = makeWriter(product, dir.path(), true);
    writeEpoch(*writer, tuesday(12, 0, 0));
  }
  QCOMPARE(contents(dir.filePath(name)), reference(product, {tuesday(12, 0, 0)}).value(name));
}

VRO_FILES_TEST_MAIN(tst_vrowritefail)
#include "tst_vrowritefail.moc"
