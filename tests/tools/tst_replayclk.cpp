// The clocks replay: SP3 epochs read and sent in the server's input form.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "sp3file.h"

namespace {

constexpr int kWaitMs = 15000;      // [ms] longest wait for the program
constexpr double kTimeTolS = 1e-6;  // [s]

const char* const kSp3 =
    "#dP2008 11 15 23  9 40.00000000       2 ORBIT IGS05 HLM  TEST\n"
    "## 1505 601780.00000000    30.00000000 54785 0.9650462962963\n"
    "+    5   G02R04G01E11G03  0  0  0  0  0  0  0  0  0  0  0  0\n"
    "%c M  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n"
    "/* test file\n"
    "*  2008 11 15 23  9 40.00000000\n"
    "PG02   9913.526202 -14009.502013  20043.508402    172.954389\n"
    "VG02  12345.678901  12345.678901  12345.678901      0.000000\n"
    "PR04   9918.187580  23513.478040    319.847487    151.558351  7  6  8 120\n"
    "EP  55  55  55     222   1234567  -1234567    5999999      -30      -21  -1234567\n"
    "PG01  18392.619117   7490.690408 -17846.346485 999999.999999\n"
    "PE11  10000.000000  10000.000000  10000.000000     10.000000\n"
    "PG03      0.000000      0.000000      0.000000     10.000000\n"
    "*  2008 11 15 23 10 10.00000000\n"
    "PG02   9913.626202 -14009.402013  20043.408402    172.954390\n"
    "PR04   9918.287580  23513.378040    319.947487\n"
    "*  2008 11 15 23 10 40.00000000\n"
    "PR04   9918.387580  23513.278040    320.047487    151.558353\n"
    "EOF\n";

const char* const kEpoch1 =
    "*  2008 11 15 23  9  40.00000000\n"
    "PG02   9913.526202 -14009.502013  20043.508402    172.954389\n"
    "PR04   9918.187580  23513.478040    319.847487    151.558351\n";
const char* const kEpoch2 =
    "*  2008 11 15 23 10  10.00000000\n"
    "PG02   9913.626202 -14009.402013  20043.408402    172.954390\n";
const char* const kEpoch3 =
    "*  2008 11 15 23 10  40.00000000\n"
    "PR04   9918.387580  23513.278040    320.047487    151.558353\n";

}  // namespace

class tst_ReplayClk : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void header();
  void satelliteLine_data();
  void satelliteLine();
  void readAndFormat();
  void realSp3BadClocks();
  void sendsEpochs_data();
  void sendsEpochs();
  void reconnects();

 private:
  QString writeSp3();
  // Starts the replay of the test file against a loopback `server` with `options` added;
  // its connection, or null.
  QTcpSocket* startReplay(QTcpServer& server, QProcess& proc, const QStringList& options);
  QTemporaryDir m_dir;
};

void tst_ReplayClk::initTestCase() { QVERIFY(m_dir.isValid()); }

QString tst_ReplayClk::writeSp3() {
  const QString path = m_dir.filePath(QStringLiteral("test.sp3"));
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(kSp3);
  return path;
}

QTcpSocket* tst_ReplayClk::startReplay(QTcpServer& server, QProcess& proc,
                                       const QStringList& options) {
  if (!server.listen(QHostAddress::LocalHost, 0)) return nullptr;
  proc.start(QStringLiteral(VRO_REPLAYCLK_BINARY),
             QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QString::number(server.serverPort())} +
                 options + QStringList{writeSp3()});
  if (!proc.waitForStarted(kWaitMs) || !server.waitForNewConnection(kWaitMs)) return nullptr;
  return server.nextPendingConnection();
}

void tst_ReplayClk::header() {
  vrotools::Calendar c;
  c.year = 2008;
  c.month = 11;
  c.day = 15;
  c.hour = 23;
  c.minute = 9;
  c.second = 40.0;
  QCOMPARE(vrotools::formatInputHeader(c), QByteArray("*  2008 11 15 23  9  40.00000000\n"));
}

void tst_ReplayClk::satelliteLine_data() {
  QTest::addColumn<QString>("sp3Line");
  QTest::addColumn<QByteArray>("expected");  // empty: left out
  const QByteArray g02 = "PG02   9913.526202 -14009.502013  20043.508402    172.954389\n";
  QTest::newRow("plain") << QStringLiteral(
                                "PG02   9913.526202 -14009.502013  20043.508402    172.954389")
                         << g02;
  QTest::newRow("sigma and flag columns dropped")
      << QStringLiteral(
             "PG02   9913.526202 -14009.502013  20043.508402    172.954389 10  9 11 136 E  P")
      << g02;
  QTest::newRow("SP3-a identifier without system letter")
      << QStringLiteral("P  2   9913.526202 -14009.502013  20043.508402    172.954389") << g02;
  QTest::newRow("bad-clock marker: left out")
      << QStringLiteral("PG01  18392.619117   7490.690408 -17846.346485 999999.999999")
      << QByteArray();
  QTest::newRow("clock missing: left out")
      << QStringLiteral("PG01  18392.619117   7490.690408 -17846.346485") << QByteArray();
  QTest::newRow("position 0 0 0: left out")
      << QStringLiteral("PG01      0.000000      0.000000      0.000000    172.954389")
      << QByteArray();
}

void tst_ReplayClk::satelliteLine() {
  QFETCH(QString, sp3Line);
  QFETCH(QByteArray, expected);
  vrotools::Sp3Epoch epoch;
  epoch.calendar.year = 2008;
  epoch.calendar.month = 11;
  epoch.calendar.day = 15;
  vrotools::Sp3Satellite s;
  QVERIFY(vrotools::parseSp3Position(sp3Line, s));
  epoch.sats << s;
  const vrotools::InputEpoch in = vrotools::formatInputEpoch(epoch, vrotools::SatFilter());
  const QByteArray header = vrotools::formatInputHeader(epoch.calendar);
  QCOMPARE(in.text, header + expected);
  QCOMPARE(in.satLines, expected.isEmpty() ? 0 : 1);
  QCOMPARE(in.badSkipped, expected.isEmpty() ? 1 : 0);
}

void tst_ReplayClk::readAndFormat() {
  vrotools::Sp3Reader reader;
  QString error;
  QVERIFY2(reader.open(writeSp3(), error), qPrintable(error));
  QCOMPARE(reader.version(), 'd');
  QCOMPARE(reader.timeSystem(), QStringLiteral("GPS"));
  vrotools::Sp3Epoch e;
  QVERIFY(reader.readEpoch(e));
  // The epoch of the server's worked example: GPS week 1505, 601780 s.
  QVERIFY(qAbs(e.time - (1505 * 604800.0 + 601780.0)) < kTimeTolS);
  QCOMPARE(e.sats.size(), 5);
  const vrotools::InputEpoch in1 = vrotools::formatInputEpoch(e, vrotools::SatFilter());
  QCOMPARE(in1.text, QByteArray(kEpoch1));
  QCOMPARE(in1.gpsLines, 1);
  QCOMPARE(in1.gloLines, 1);
  QCOMPARE(in1.badSkipped, 2);  // G01 bad clock, G03 no position; E11 is filtered out
  vrotools::SatFilter gloOnly;
  gloOnly.gps = false;
  QCOMPARE(vrotools::formatInputEpoch(e, gloOnly).satLines, 1);
  QVERIFY(reader.readEpoch(e));
  QCOMPARE(vrotools::formatInputEpoch(e, vrotools::SatFilter()).text, QByteArray(kEpoch2));
  QVERIFY(reader.readEpoch(e));
  QCOMPARE(vrotools::formatInputEpoch(e, vrotools::SatFilter()).text, QByteArray(kEpoch3));
  QVERIFY(!reader.readEpoch(e));
  QVERIFY(reader.warnings().isEmpty());
}

void tst_ReplayClk::realSp3BadClocks() {
  const QString path = QStringLiteral(VRO_SHARED_DATA_DIR "/real/igs15904.sp3");
  if (!QFileInfo::exists(path)) QSKIP("real data folder /work/shared/data/real is absent");
  vrotools::Sp3Reader reader;
  QString error;
  QVERIFY2(reader.open(path, error), qPrintable(error));
  qint64 epochs = 0;
  qint64 bad = 0;
  vrotools::Sp3Epoch e;
  while (reader.readEpoch(e)) {
    ++epochs;
    const vrotools::InputEpoch in = vrotools::formatInputEpoch(e, vrotools::SatFilter());
    bad += in.badSkipped;
    QVERIFY(!in.text.contains("999999.999999"));
  }
  QCOMPARE(epochs, 96);
  QCOMPARE(bad, 137);  // G01 at all 96 epochs, G25 at 39, G30 at 2
}

void tst_ReplayClk::sendsEpochs_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QByteArray>("expected");
  QTest::addColumn<QByteArray>("summary");
  QTest::newRow("plain epochs") << QStringList() << QByteArray(kEpoch1) + kEpoch2
                                << QByteArray(
                                       "2 epochs sent, 5 lines (2 epoch lines, 3 satellite "
                                       "lines: 2 GPS, 1 GLONASS)");
  QTest::newRow("every epoch ends with its marker")
      << QStringList{QStringLiteral("--eoe")} << QByteArray(kEpoch1) + "EOE\n" + kEpoch2 + "EOE\n"
      << QByteArray("2 epochs sent, 7 lines (2 epoch lines, 3 satellite lines: 2 GPS, 1 GLONASS)");
}

void tst_ReplayClk::sendsEpochs() {
  QFETCH(QStringList, options);
  QFETCH(QByteArray, expected);
  QFETCH(QByteArray, summary);
  QTcpServer server;
  QProcess proc;
  QTcpSocket* client =
      startReplay(server, proc,
                  QStringList{QStringLiteral("--interval-ms"), QStringLiteral("20"),
                              QStringLiteral("--count"), QStringLiteral("2")} +
                      options);
  QVERIFY(client);
  QByteArray received;
  QTRY_VERIFY_WITH_TIMEOUT(
      (received += client->readAll(), client->state() == QAbstractSocket::UnconnectedState),
      kWaitMs);
  received += client->readAll();
  QVERIFY(proc.state() == QProcess::NotRunning || proc.waitForFinished(kWaitMs));
  QCOMPARE(proc.exitCode(), 0);
  QCOMPARE(received, expected);
  const QByteArray out = proc.readAllStandardOutput();
  QVERIFY2(out.contains(summary), out.constData());
}

void tst_ReplayClk::reconnects() {
  // The server drops the connection after the first epoch; the next epoch goes out on a new
  // connection.
  QTcpServer server;
  QProcess proc;
  QTcpSocket* first =
      startReplay(server, proc, {QStringLiteral("--interval-ms"), QStringLiteral("1500")});
  QVERIFY(first);
  QByteArray received;
  QTRY_VERIFY_WITH_TIMEOUT(
      (received += first->readAll(), received.size() >= qsizetype(strlen(kEpoch1))), kWaitMs);
  QCOMPARE(received, QByteArray(kEpoch1));
  first->close();
  QVERIFY(server.waitForNewConnection(kWaitMs));
  QTcpSocket* second = server.nextPendingConnection();
  received.clear();
  QTRY_VERIFY_WITH_TIMEOUT(
      (received += second->readAll(), second->state() == QAbstractSocket::UnconnectedState),
      kWaitMs);
  received += second->readAll();
  QVERIFY(proc.state() == QProcess::NotRunning || proc.waitForFinished(kWaitMs));
  QCOMPARE(received, QByteArray(kEpoch2) + kEpoch3);
  QVERIFY(proc.readAllStandardOutput().contains("3 epochs sent"));
}

QTEST_GUILESS_MAIN(tst_ReplayClk)
#include "tst_replayclk.moc"
