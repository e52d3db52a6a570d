// The ephemeris replay serving its records: all at once, and paced by the data clock with the
// backlog of the latest record of every satellite.
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "navrecord.h"
#include "toolstime.h"

namespace {

constexpr int kWaitMs = 15000;  // [ms] longest wait for the program

double gps(int y, int mo, int d, int h, int mi, int s) {
  return vrotools::secondsFromCalendar(y, mo, d, h, mi, s);
}

// A GPS record in the server's form with the given TOC and transmission time.
QString gpsRecord(const char* sat, double toc, double transmission) {
  const double week = gpsTimeFromSeconds(toc).week * double(kSecPerWeek);
  const double clock[3] = {1e-4, 0.0, 0.0};
  const double line[4] = {toc - week, 0.0, 0.0, 5153.7};
  const double last[2] = {transmission - week, 4.0};
  QString s = vrotools::formatNavFirstLine(QString::fromLatin1(sat), toc, clock);
  for (int i = 2; i <= 7; ++i) s += vrotools::formatNavLine(line, 4);
  return s + vrotools::formatNavLine(last, 2);
}

QString header() {
  return QStringLiteral(
      "     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
      "    15                                                      LEAP SECONDS\n"
      "                                                            END OF HEADER\n");
}

}  // namespace

class tst_ReplayEph : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanup();
  void allAtOnceToEveryClient();
  void pacedWithBacklog();

 private:
  // Starts the program; returns its port, 0 on failure.
  quint16 start(const QStringList& args);
  QByteArray readBytes(QTcpSocket& s, qsizetype n);

  QTemporaryDir m_dir;
  QString m_file;
  QString m_a, m_b, m_c, m_d;
  QProcess m_proc;
};

void tst_ReplayEph::initTestCase() {
  QVERIFY(m_dir.isValid());
  // Released (GPS rule: at the transmission time) A and B at 22:00:18 of the day before,
  // C at 23:59:00, D at 02:00:00.
  m_a = gpsRecord("G02", gps(2009, 4, 1, 0, 0, 0), gps(2009, 3, 31, 22, 0, 18));
  m_b = gpsRecord("G03", gps(2009, 4, 1, 0, 0, 0), gps(2009, 3, 31, 22, 0, 18));
  m_c = gpsRecord("G02", gps(2009, 4, 1, 2, 0, 0), gps(2009, 3, 31, 23, 59, 0));
  m_d = gpsRecord("G02", gps(2009, 4, 1, 4, 0, 0), gps(2009, 4, 1, 2, 0, 0));
  m_file = m_dir.filePath(QStringLiteral("test.rnx"));
  QFile f(m_file);
  QVERIFY(f.open(QIODevice::WriteOnly));
  // Not in release order in the file.
  f.write((header() + m_d + m_a + m_b + m_c).toLatin1());
}

void tst_ReplayEph::cleanup() {
  if (m_proc.state() != QProcess::NotRunning) {
    m_proc.kill();
    m_proc.waitForFinished(kWaitMs);
  }
}

quint16 tst_ReplayEph::start(const QStringList& args) {
  m_proc.start(QStringLiteral(VRO_REPLAYEPH_BINARY), args + QStringList{m_file});
  if (!m_proc.waitForStarted(kWaitMs)) return 0;
  while (!m_proc.canReadLine()) {
    if (!m_proc.waitForReadyRead(kWaitMs)) return 0;
  }
  const QByteArray line = m_proc.readLine().trimmed();
  if (!line.startsWith("listening on port ")) return 0;
  return quint16(line.mid(18).toUInt());
}

QByteArray tst_ReplayEph::readBytes(QTcpSocket& s, qsizetype n) {
  QByteArray got;
  while (got.size() < n && (s.bytesAvailable() > 0 || s.waitForReadyRead(kWaitMs))) {
    got += s.read(n - got.size());
  }
  return got;
}

void tst_ReplayEph::allAtOnceToEveryClient() {
  const quint16 port =
      start({QStringLiteral("--all"), QStringLiteral("--port"), QStringLiteral("0")});
  QVERIFY(port != 0);
  const QByteArray expected = (m_a + m_b + m_c + m_d).toLatin1();
  for (int client = 0; client < 2; ++client) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(kWaitMs));
    QCOMPARE(readBytes(s, expected.size()), expected);
  }
}

void tst_ReplayEph::pacedWithBacklog() {
  // Data time 00:00 now, one data hour per wall second: D (02:00) follows about 2 s later.
  const quint16 port = start({QStringLiteral("--start"), QStringLiteral("2009-04-01T00:00:00"),
                              QStringLiteral("--speed"), QStringLiteral("3600")});
  QVERIFY(port != 0);
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  QVERIFY(s.waitForConnected(kWaitMs));
  // The backlog: the latest released record of G02 (C, not A) and of G03 (B), in release order.
  const QByteArray backlog = (m_b + m_c).toLatin1();
  QCOMPARE(readBytes(s, backlog.size()), backlog);
  QCOMPARE(s.bytesAvailable(), qint64(0));
  QCOMPARE(readBytes(s, m_d.size()), m_d.toLatin1());
}

QTEST_GUILESS_MAIN(tst_ReplayEph)
#include "tst_replayeph.moc"
