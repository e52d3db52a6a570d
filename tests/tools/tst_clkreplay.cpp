// A product pair replayed at its clock epochs: SP3 positions interpolated between their
// nodes, Clock RINEX clocks read epoch by epoch, and the epochs the server gets from both.
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "clkreplay.h"

namespace {

constexpr double kNodeSpacingS = 900.0;     // [s] SP3 epochs of the fixtures
constexpr double kOrbitRadiusKm = 26560.0;  // [km] a GPS-like circular orbit
constexpr double kOrbitPeriodS = 43082.0;   // [s] half a sidereal day
constexpr int kFixtureEpochs = 24;          // six hours
constexpr double kSyntheticTolKm = 1e-6;    // [km] 1 mm on a smooth orbit
// [km] in the first or last interval, where the window is one-sided and the nodes' 1 mm
// print weighs more
constexpr double kEdgeTolKm = 3e-6;
// [km] a real 15-min GPS/GLONASS/Galileo orbit with a node held out, so 30 min between the
// nodes around it (about 6 cm at worst; at 15 min the error is below a millimetre)
constexpr double kHeldOutTolKm = 1e-4;
constexpr double kHeldOutHour = 12.0;  // the node held out of the real file

const double kPi = std::acos(-1.0);

// Truth of the synthetic satellite "G01" at `t` [s] after the first epoch, inclined 55 deg.
void circular(double t, double xyz[3]) {
  const double u = 2.0 * kPi * t / kOrbitPeriodS;
  const double inc = 55.0 * kPi / 180.0;
  xyz[0] = kOrbitRadiusKm * std::cos(u);
  xyz[1] = kOrbitRadiusKm * std::sin(u) * std::cos(inc);
  xyz[2] = kOrbitRadiusKm * std::sin(u) * std::sin(inc);
}

// An SP3-c body of G01 on the circular orbit, 2020-06-25 from 00:00 every 15 min; the
// epochs in `skip` are written without G01, and G02 (at 0 0 0 at epoch 3) stands still.
QByteArray syntheticSp3(const QList<int>& skip) {
  QByteArray out =
      "#cP2020  6 25  0  0  0.00000000      24 ORBIT IGb14 FIT  TEST\n"
      "## 2111 345600.00000000   900.00000000 59025 0.0000000000000\n"
      "+    2   G01G02  0  0  0  0  0  0  0  0  0  0  0  0  0  0  0\n"
      "%c G  cc GPS ccc cccc cccc cccc cccc ccccc ccccc ccccc ccccc\n";
  for (int i = 0; i < kFixtureEpochs; ++i) {
    const double t = i * kNodeSpacingS;
    out += QString::asprintf("*  2020  6 25 %2d %2d  0.00000000\n", int(t / 3600.0),
                             int(std::fmod(t, 3600.0) / 60.0))
               .toLatin1();
    if (!skip.contains(i)) {
      double x[3];
      circular(t, x);
      out +=
          QString::asprintf("PG01%14.6f%14.6f%14.6f%14.6f\n", x[0], x[1], x[2], 100.0).toLatin1();
    }
    out += i == 3 ? "PG02      0.000000      0.000000      0.000000     10.000000\n"
                  : "PG02  10000.000000  20000.000000  10000.000000     10.000000\n";
  }
  return out + "EOF\n";
}

// Clock RINEX 3.00 with station records among the satellite ones, two satellites at two
// epochs 30 s apart (00:00:30, 00:01:00), and a satellite without SP3 positions (E11).
const char* const kClk =
    "     3.00           C                   M                   RINEX VERSION / TYPE\n"
    "TEST                TEST                20200625 000000 UTC PGM / RUN BY / DATE\n"
    "   GPS                                                      TIME SYSTEM ID\n"
    "     2    AR    AS                                          # / TYPES OF DATA\n"
    "                                                            END OF HEADER\n"
    "AR BRUX  2020  6 25  0  0 30.000000  1   -0.123456789012E-06\n"
    "AS G01  2020  6 25  0  0 30.000000  2    0.100000000000E-03  0.337986288247E-10\n"
    "AS E11  2020  6 25  0  0 30.000000  1   -0.500000000000E-04\n"
    "AS G02  2020  6 25  0  0 30.000000  1    0.200000000000E-04\n"
    "AR BRUX  2020  6 25  0  1  0.000000  1   -0.123456789012E-06\n"
    "AS G01  2020  6 25  0  1  0.000000  1    0.100000100000E-03\n";

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(text);
  return path;
}

double distanceKm(const double a[3], const double b[3]) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

}  // namespace

class tst_ClkReplay : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QVERIFY(m_dir.isValid()); }
  void interpolation_data();
  void interpolation();
  void realHeldOutNode();
  void clockEpochs();
  void replaysClockEpochs();

 private:
  QTemporaryDir m_dir;
};

void tst_ClkReplay::interpolation_data() {
  QTest::addColumn<QList<int>>("skip");  // epochs without G01
  QTest::addColumn<double>("at");        // [s] after 00:00
  QTest::addColumn<bool>("found");
  QTest::addColumn<double>("tolKm");
  const double k = kSyntheticTolKm;
  QTest::newRow("at a node: its value") << QList<int>() << 5 * kNodeSpacingS << true << 0.0;
  QTest::newRow("between nodes, mid-file") << QList<int>() << 11.5 * kNodeSpacingS << true << k;
  QTest::newRow("30 s after a node") << QList<int>() << 11 * kNodeSpacingS + 30.0 << true << k;
  QTest::newRow("first interval: window moved inwards")
      << QList<int>() << 30.0 << true << kEdgeTolKm;
  QTest::newRow("last interval") << QList<int>() << (kFixtureEpochs - 1.5) * kNodeSpacingS << true
                                 << kEdgeTolKm;
  QTest::newRow("last node") << QList<int>() << (kFixtureEpochs - 1) * kNodeSpacingS << true << 0.0;
  QTest::newRow("one node missing: spanned")
      << QList<int>{11} << 11 * kNodeSpacingS << true << 10 * k;
  QTest::newRow("two nodes missing: a gap")
      << QList<int>{11, 12} << 11.5 * kNodeSpacingS << false << 0.0;
  QTest::newRow("after the last node: no extrapolation")
      << QList<int>() << (kFixtureEpochs - 1) * kNodeSpacingS + 30.0 << false << 0.0;
  QTest::newRow("before the first node") << QList<int>() << -30.0 << false << 0.0;
}

void tst_ClkReplay::interpolation() {
  QFETCH(QList<int>, skip);
  QFETCH(double, at);
  QFETCH(bool, found);
  QFETCH(double, tolKm);
  const QString path = writeFile(m_dir, QStringLiteral("synthetic.sp3"), syntheticSp3(skip));
  vrotools::Sp3Interpolator orbits;
  QString error;
  QVERIFY2(orbits.load(path, error), qPrintable(error));
  const double t0 = vrotools::secondsFromCalendar(2020, 6, 25, 0, 0, 0.0);
  double x[3] = {};
  QCOMPARE(orbits.position(QStringLiteral("G01"), t0 + at, x), found);
  if (!found) return;
  double truth[3];
  circular(at, truth);
  if (tolKm == 0.0) {
    // At a node the value as written: the truth to the file's 1 mm print.
    for (int i = 0; i < 3; ++i) QCOMPARE(x[i], std::round(truth[i] * 1e6) / 1e6);
  } else {
    QVERIFY2(distanceKm(x, truth) < tolKm, qPrintable(QString::number(distanceKm(x, truth))));
  }
  // A satellite at 0 0 0 at one node is missing there, not at the Earth's centre.
  double g02[3] = {};
  QVERIFY(orbits.position(QStringLiteral("G02"), t0 + 3 * kNodeSpacingS, g02));
  QCOMPARE(g02[1], 20000.0);
  QVERIFY(!orbits.position(QStringLiteral("G09"), t0 + at, x));
}

void tst_ClkReplay::realHeldOutNode() {
  const QString path =
      QStringLiteral(VRO_SHARED_DATA_DIR "/real/GRG0MGXFIN_20201770000_01D_15M_ORB.SP3");
  if (!QFileInfo::exists(path)) QSKIP("real data folder /work/shared/data/real is absent");
  QFile in(path);
  QVERIFY(in.open(QIODevice::ReadOnly));
  // The file without its 12:00 epoch, and that epoch's positions as the truth.
  QByteArray without;
  QMap<QString, vrotools::Sp3Satellite> truth;
  bool inHeld = false;
  while (!in.atEnd()) {
    const QByteArray line = in.readLine();
    if (line.startsWith('*')) inHeld = line.startsWith("*  2020  6 25 12  0  0.0");
    if (!inHeld) {
      without += line;
    } else if (line.startsWith('P')) {
      vrotools::Sp3Satellite s;
      QVERIFY(vrotools::parseSp3Position(QString::fromLatin1(line).trimmed(), s));
      truth[s.id] = s;
    }
  }
  QCOMPARE(truth.size(), 75);
  vrotools::Sp3Interpolator orbits;
  QString error;
  QVERIFY2(orbits.load(writeFile(m_dir, QStringLiteral("held-out.sp3"), without), error),
           qPrintable(error));
  const double t = vrotools::secondsFromCalendar(2020, 6, 25, int(kHeldOutHour), 0, 0.0);
  double worst = 0.0;
  QString worstSat;
  for (const vrotools::Sp3Satellite& s : std::as_const(truth)) {
    double x[3];
    QVERIFY2(orbits.position(s.id, t, x), qPrintable(s.id));
    const double p[3] = {s.x, s.y, s.z};
    if (distanceKm(x, p) > worst) {
      worst = distanceKm(x, p);
      worstSat = s.id;
    }
  }
  qInfo("held-out node 12:00: worst %s %.1f mm", qPrintable(worstSat), worst * 1e6);
  QVERIFY2(worst < kHeldOutTolKm, qPrintable(worstSat));
}

void tst_ClkReplay::clockEpochs() {
  const QString sp3 = writeFile(m_dir, QStringLiteral("pair.sp3"), syntheticSp3({}));
  const QString clk = writeFile(m_dir, QStringLiteral("pair.clk"), kClk);
  vrotools::ClockEpochSource source;
  QString error;
  QVERIFY2(source.open(sp3, clk, error), qPrintable(error));
  QCOMPARE(source.timeSystem(), QStringLiteral("GPS"));
  vrotools::SatFilter all;
  all.others = true;
  vrotools::Sp3Epoch e;
  QVERIFY(source.readEpoch(e));
  QCOMPARE(vrotools::formatInputHeader(e.calendar),
           QByteArray("*  2020  6 25  0  0  30.00000000\n"));
  QCOMPARE(e.sats.size(), 2);
  QCOMPARE(e.sats.at(0).id, QStringLiteral("G01"));
  QCOMPARE(e.sats.at(0).clock, 100.0);  // [us]
  double g01[3];
  circular(30.0, g01);
  const double x[3] = {e.sats.at(0).x, e.sats.at(0).y, e.sats.at(0).z};
  QVERIFY(distanceKm(x, g01) < kEdgeTolKm);
  QCOMPARE(vrotools::formatInputSatLine(e.sats.at(1)),
           QByteArray("PG02  10000.000000  20000.000000  10000.000000     20.000000\n"));
  QCOMPARE(source.noPosition(), 1);  // E11
  QVERIFY(source.readEpoch(e));
  QCOMPARE(e.sats.size(), 1);
  QCOMPARE(e.sats.at(0).clock, 100.0001);
  QCOMPARE(vrotools::formatInputHeader(e.calendar),
           QByteArray("*  2020  6 25  0  1   0.00000000\n"));
  QVERIFY(!source.readEpoch(e));
  QVERIFY(source.warnings().isEmpty());

  // Not a clock file.
  vrotools::ClockEpochSource wrong;
  QVERIFY(!wrong.open(sp3, sp3, error));
  QVERIFY2(error.contains(QStringLiteral("no END OF HEADER")), qPrintable(error));
}

void tst_ClkReplay::replaysClockEpochs() {
  const QString sp3 = writeFile(m_dir, QStringLiteral("pair.sp3"), syntheticSp3({}));
  const QString clk = writeFile(m_dir, QStringLiteral("pair.clk"), kClk);
  QTcpServer server;
  QVERIFY(server.listen(QHostAddress::LocalHost, 0));
  QProcess proc;
  proc.start(
      QStringLiteral(VRO_REPLAYCLK_BINARY),
      {QStringLiteral("--port"), QString::number(server.serverPort()), QStringLiteral("--host"),
       QStringLiteral("127.0.0.1"), QStringLiteral("--interval-ms"), QStringLiteral("0"),
       QStringLiteral("--all-systems"), QStringLiteral("--clk"), clk, sp3});
  QVERIFY(proc.waitForStarted() && server.waitForNewConnection(15000));
  QTcpSocket* client = server.nextPendingConnection();
  QByteArray received;
  QTRY_VERIFY_WITH_TIMEOUT(
      (received += client->readAll(), client->state() == QAbstractSocket::UnconnectedState), 15000);
  received += client->readAll();
  QVERIFY(proc.state() == QProcess::NotRunning || proc.waitForFinished(15000));
  QCOMPARE(proc.exitCode(), 0);
  QCOMPARE(received.count("*  2020  6 25  0  "), 2);
  QCOMPARE(received.count("\nPG01"), 2);
  QVERIFY(!received.contains("E11"));
  QVERIFY(proc.readAllStandardOutput().contains("2 epochs sent"));
  QVERIFY(proc.readAllStandardError().contains("1 clocks left out for want of an SP3 position"));
}

QTEST_GUILESS_MAIN(tst_ClkReplay)
#include "tst_clkreplay.moc"
