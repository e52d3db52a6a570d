// The per-satellite arithmetic in both conventions, the correction line and the
// ephemeris store of the engine.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <random>

#include "correction.h"
#include "ephemeris.h"
#include "settingsmain.h"
#include "testpeers.h"
#include "vro.h"

using NEWMAT::ColumnVector;
Q_DECLARE_METATYPE(NEWMAT::ColumnVector)

namespace {
constexpr double kTolTenthMm = 1e-4;  // [m]
constexpr double kTolNm = 1e-9;       // [m]

ColumnVector vec3(double x, double y, double z) {
  ColumnVector v(3);
  v << x << y << z;
  return v;
}

// The G32 example record with another epoch in its first line.
QStringList gpsRecord(const QString& prn, const QString& epoch) {
  QFile f(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav"));
  if (!f.open(QIODevice::ReadOnly)) {
    return {};
  }
  QStringList lines = QString::fromLatin1(f.readAll()).split('\n').mid(0, 8);
  lines[0] = prn + " " + epoch + lines[0].mid(23);
  return lines;
}
}  // namespace

class tst_corrections : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void helmertWorkedExample();
  void helmertChangesOncePerWeek();
  void rsw_data();
  void rsw();
  void correctionLineExample();
  void ssrFrameAndSigns();
  void storeKeepsNewest();
  void etrfChangesOnlyOrbit();
  void gloClockTerm();
  void modelPerStream_data();
  void modelPerStream();
  void pastValidityLeftOut_data();
  void pastValidityLeftOut();
  void galileoINavOnly();
  void earlyRecordLeavesPrevious_data();
  void earlyRecordLeavesPrevious();

 private:
  QTemporaryDir _cfg;
};

void tst_corrections::initTestCase() {
  QVERIFY(_cfg.isValid());
  QVERIFY(QFile::exists(QStringLiteral(VRO_TEST_DATA_DIR "/example-records.nav")));
}

void tst_corrections::helmertWorkedExample() {
  ColumnVector xyz = vec3(9913526.202, -14009502.013, 20043508.402);
  t_vro::crdTrafo(1505, xyz);
  QVERIFY(qAbs(xyz(1) - 9913526.1427) < kTolTenthMm);
  QVERIFY(qAbs(xyz(2) - -14009502.8896) < kTolTenthMm);
  QVERIFY(qAbs(xyz(3) - 20043507.7776) < kTolTenthMm);
}

void tst_corrections::helmertChangesOncePerWeek() {
  // Only the week enters; 2000.0 lies inside week 1042, so weeks 1042 and 1043
  // straddle the reference values with dt of opposite signs.
  const ColumnVector p = vec3(4000000.0, 3000000.0, 5000000.0);
  ColumnVector a = p, b = p, c = p;
  t_vro::crdTrafo(1042, a);
  t_vro::crdTrafo(1043, b);
  t_vro::crdTrafo(1043, c);
  QVERIFY((a - b).NormFrobenius() > 1e-6);
  QVERIFY((b - c).NormFrobenius() < kTolNm);
  // Translation at dt = 2.7379e-3 yr (week 1043) differs from 2000.0 by rate * dt.
  const ColumnVector origin = vec3(0, 0, 0);
  ColumnVector t1043 = origin;
  t_vro::crdTrafo(1043, t1043);
  QVERIFY(qAbs(t1043(3) - (-0.0018 * 0.0027379 - 0.0538)) < 1e-8);
  ColumnVector t1042 = origin;
  t_vro::crdTrafo(1042, t1042);
  QVERIFY(qAbs(t1042(3) - (-0.0018 * -0.0164275 - 0.0538)) < 1e-8);
}

void tst_corrections::rsw_data() {
  QTest::addColumn<ColumnVector>("rr");
  QTest::addColumn<ColumnVector>("vv");
  QTest::addColumn<ColumnVector>("dx");
  QTest::addColumn<ColumnVector>("expected");
  QTest::newRow("r along x, v along y: components are a, b, c")
      << vec3(26000e3, 0, 0) << vec3(0, 3900, 0) << vec3(1.5, -2.25, 0.75)
      << vec3(1.5, -2.25, 0.75);
  QTest::newRow("along-track is the velocity direction, not orthogonalised")
      << vec3(1, 0, 0) << vec3(1, 1, 0) << vec3(0, 1, 0) << vec3(0, 1 / std::sqrt(2.0), 0);
  QTest::newRow("cross-track is r x v")
      << vec3(0, 0, 7) << vec3(2, 0, 0) << vec3(0, 3, 0) << vec3(0, 0, 3);
}

void tst_corrections::rsw() {
  QFETCH(ColumnVector, rr);
  QFETCH(ColumnVector, vv);
  QFETCH(ColumnVector, dx);
  QFETCH(ColumnVector, expected);
  ColumnVector out;
  XYZ_to_RSW(rr, vv, dx, out);
  QCOMPARE(out.Nrows(), 3);
  for (int i = 1; i <= 3; ++i) {
    QVERIFY2(qAbs(out(i) - expected(i)) < kTolNm, qPrintable(QString::number(out(i))));
  }
}

void tst_corrections::correctionLineExample() {
  const QByteArray line =
      correctionLine({1505, 601780.0}, "G02", 18, -1.021, 0.110, -1.308, -0.120);
  QCOMPARE(line, QByteArray("  1505 601780.0 G02   18      -1.021     0.110   -1.308   -0.120\n"));
  // Rounding and signs as printf gives them, also for a value that rounds to zero.
  QCOMPARE(correctionLine({1, 0.05}, "R24", 3, -0.0004, 0.0005, -999.9996, 1e6),
           QByteArray("  1 0.1 R24    3      -0.000     0.001 -1000.000 1000000.000\n"));
  // Negative zero, a value below the last digit, NaN and a huge value, as printf-style
  // formatting first wrote them.
  const double awkward[] = {-0.0, -0.0004999, std::nan(""), 1e300, -12345678.9};
  for (double v : awkward) {
    QCOMPARE(correctionLine({1505, 601780.0}, "G02", 18, v, v, 0.0, -v),
             QString::asprintf("%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n", ' ', 1505,
                               601780.0, "G02", 18, v, v, 0.0, -v)
                 .toLatin1());
  }
  // The same bytes as the text formatting the line was first written with.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-600.0, 600.0);
  for (int i = 0; i < 4000; ++i) {
    double v[4] = {value(rng), value(rng) / 1000.0, value(rng), -value(rng) / 7.0};
    if (i % 2 == 1) {
      // Exact ties at the third decimal, both signs: k/16 m and k/8 mm.
      v[0] = std::ldexp(double(int(value(rng) * 16.0)) + 0.5, -4);
      v[1] = -std::ldexp(double(i % 999) * 2.0 + 1.0, -4);
      v[2] = std::ldexp(double(i) + 0.5, -3);
    }
    const QByteArray expected =
        QString::asprintf("%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n", ' ', 2100, i * 0.37,
                          "E11", i % 1024, v[0], v[1], v[2], v[3])
            .toLatin1();
    QCOMPARE(correctionLine({2100, i * 0.37}, "E11", i % 1024, v[0], v[1], v[2], v[3]), expected);
  }
}

void tst_corrections::storeKeepsNewest() {
  t_vro engine(engineConfig());
  QSignalSpy bytes(&engine, &t_vro::newEphBytes);

  auto make = [](const QString& epoch) {
    auto eph = std::make_shared<t_ephGPS>();
    eph->read(gpsRecord("G05", epoch));
    return std::shared_ptr<const t_eph>(std::move(eph));
  };
  const std::shared_ptr<const t_eph> first = make("2008 07 22 12 00 00");
  const std::shared_ptr<const t_eph> second = make("2008 07 22 14 00 00");
  const std::weak_ptr<const t_eph> firstHeld = first;
  engine.addEphemeris(first, 640);
  engine.addEphemeris(second, 640);
  engine.addEphemeris(make("2008 07 22 14 00 00"), 641);  // same epoch: discarded
  engine.addEphemeris(make("2008 07 22 10 00 00"), 642);  // earlier: discarded
  QCOMPARE(bytes.count(), 4);
  QCOMPARE(bytes.at(3).at(0).toInt(), 642);
  QCOMPARE(engine.ephStoreSize(), 1);
  const t_ephPair* pair = engine.ephStore().find("G05");
  QVERIFY(pair);
  QCOMPARE(pair->eph, second);
  QCOMPARE(pair->oldEph, first);

  const std::shared_ptr<const t_eph> third = make("2008 07 22 16 00 00");
  engine.addEphemeris(third, 640);  // the store lets go of `first` now
  QCOMPARE(pair->eph, third);
  QCOMPARE(pair->oldEph, second);
  QCOMPARE(firstHeld.use_count(), 1L);  // this test's share alone
}

namespace {
t_satInput satInput(const t_eph& eph, const t_preciseSat& precise, int GPSweek, double GPSweeks) {
  t_satInput in;
  in.precise = &precise;
  in.system = eph.system();
  in.satNumber = eph.satNumber();
  in.prn = eph.prn().toLatin1();
  in.legacyIod = eph.IOD();
  in.ssrIod = eph.ssrIOD(15);
  in.status = eph.evaluate(t_gpsTime{GPSweek, GPSweeks}, in.broadcast);
  return in;
}
}  // namespace

void tst_corrections::etrfChangesOnlyOrbit() {
  t_ephGPS eph;
  eph.read(gpsRecord("G32", "2008 07 22 12 00 00"));
  t_ephState st;
  QCOMPARE(eph.evaluate(t_gpsTime{1489, 216000.0}, st), t_evalStatus::Ok);
  t_preciseSat precise;
  precise.xyz[0] = st.xyz[0] + 1.0;
  precise.xyz[1] = st.xyz[1] - 0.5;
  precise.xyz[2] = st.xyz[2] + 0.25;
  precise.clk = st.clk + 1e-9;
  const t_satInput in = satInput(eph, precise, 1489, 216000.0);

  ColumnVector xyz(3);
  xyz << precise.xyz[0] << precise.xyz[1] << precise.xyz[2];
  const t_satCorrection igs = legacyCorrection(in, xyz, precise.clk);
  t_vro::crdTrafo(1489, xyz);
  const t_satCorrection etrf = legacyCorrection(in, xyz, precise.clk);
  QCOMPARE(igs.iod, eph.IOD());
  QVERIFY(qAbs(igs.clk - 1e-9 * 299792458.0) < 1e-9);
  QCOMPARE(etrf.clk, igs.clk);
  const double dOrbit =
      std::hypot(etrf.rsw[0] - igs.rsw[0], etrf.rsw[1] - igs.rsw[1], etrf.rsw[2] - igs.rsw[2]);
  QVERIFY2(dOrbit > 0.01 && dOrbit < 5.0, qPrintable(QString::number(dOrbit)));
  // Legacy frame: radial along r, along-track along v (not orthogonalised), cross along r x v.
  const double r = std::hypot(st.xyz[0], st.xyz[1], st.xyz[2]);
  const double radial = (1.0 * st.xyz[0] - 0.5 * st.xyz[1] + 0.25 * st.xyz[2]) / r;
  QVERIFY(qAbs(igs.rsw[0] - radial) < kTolNm);
}

void tst_corrections::ssrFrameAndSigns() {
  // A satellite at (r, 0, 0) moving along +y: radial = x, along = y, cross = z.
  t_satInput in;
  t_preciseSat precise;
  in.precise = &precise;
  in.ssrIod = 77;
  in.broadcast.xyz[0] = 26.0e6;
  in.broadcast.vel[1] = 3.9e3;
  in.broadcast.clk = 1.0e-4 + 2.0e-9;  // polynomial + relativistic term
  in.broadcast.relativity = 2.0e-9;
  precise.xyz[0] = 26.0e6 - 0.30;  // precise 0.30 m below, 0.20 m behind, 0.10 m to the side
  precise.xyz[1] = -0.20;
  precise.xyz[2] = 0.10;
  precise.clk = 1.0e-4 + 1.0e-9;
  const double pxyz[3] = {precise.xyz[0], precise.xyz[1], precise.xyz[2]};
  const t_satCorrection c = ssrCorrection(in, pxyz, precise.clk);
  QCOMPARE(c.iod, 77);
  // broadcast minus precise
  QVERIFY(qAbs(c.rsw[0] - 0.30) < kTolNm * 10);
  QVERIFY(qAbs(c.rsw[1] - 0.20) < kTolNm * 10);
  QVERIFY(qAbs(c.rsw[2] + 0.10) < kTolNm * 10);
  // c (precise - polynomial): the relativistic term is the receiver's to add
  QVERIFY(qAbs(c.clk - 1.0e-9 * 299792458.0) < 1e-6);
  // A user applying it the standard way gets the precise state back.
  const double userClk = (in.broadcast.clk - in.broadcast.relativity) + c.clk / 299792458.0;
  QVERIFY(qAbs(userClk - precise.clk) < 1e-15);
  const double userX = in.broadcast.xyz[0] - c.rsw[0];
  QVERIFY(qAbs(userX - precise.xyz[0]) < 1e-6);
}

namespace {
// Galileo E11 (I/NAV, data sources 517), TOE 2020-06-25 10:00 GST, IODnav 81.
const QStringList kGalINav = {
    "E11 2020 06 25 10 00 00-6.215423345566E-04-3.410605131648E-12 0.000000000000E+00",
    "     8.100000000000E+01-2.153125000000E+01 2.870833301136E-09 1.047197551197E+00",
    "    -9.201467037201E-07 2.384185791016E-04 6.981194019318E-06 5.440612345123E+03",
    "     3.816000000000E+05-1.117587089539E-08-1.234567890123E+00 3.911554813385E-08",
    "     9.777456855774E-01 2.154375000000E+02 5.235987755983E-01-5.527368235589E-09",
    "     6.464554988949E-11 5.170000000000E+02 2.111000000000E+03 0.000000000000E+00",
    "     3.120000000000E+00 0.000000000000E+00-1.559965312481E-08-1.769512891769E-08",
    "     3.810000000000E+05 0.000000000000E+00"};

// `lines` with another identifier, epoch ("yyyy MM dd hh mm ss"), first value of line 2
// (the issue of data) and data sources (Galileo).
QStringList changed(QStringList lines, const QString& prn, const QString& epoch, double iod,
                    double sources = -1.0) {
  lines[0] = prn + " " + epoch + lines[0].mid(23);
  lines[1] = QString::asprintf("    %19.12E", iod) + lines[1].mid(23);
  if (sources >= 0.0) {
    lines[5] = lines[5].left(23) + QString::asprintf("%19.12E", sources) + lines[5].mid(42);
  }
  return lines;
}

// The satellite line of the input (km, us) for the state `st` moved by `dx` [m] in x and
// `dClkNs` [ns] in the clock.
QString preciseLine(const QString& prn, const t_ephState& st, double dx, double dClkNs) {
  return QString::asprintf("%s %14.6f %14.6f %14.6f %14.6f", qPrintable(prn),
                           (st.xyz[0] + dx) / 1000.0, st.xyz[1] / 1000.0, st.xyz[2] / 1000.0,
                           (st.clk + dClkNs * 1e-9) * 1e6);
}

// Fields of a correction line: week, seconds, satellite, IOD, clock, radial, along, cross.
QStringList fields(const QString& line) { return line.split(' ', Qt::SkipEmptyParts); }
}  // namespace

void tst_corrections::gloClockTerm() {
  // -2 (r . v) / c: a satellite moving away from the Earth's centre has its clock ahead
  // by the term; a receiver of GLONASS corrections adds nothing to -tau + gamma t.
  const double r[3] = {25.5e6, 0.0, 0.0};
  const double v[3] = {10.0, 3.9e3, 0.0};
  QVERIFY(qAbs(gloRelativityCorrection(r, v) - (-2.0 * 25.5e6 * 10.0 / 299792458.0)) < 1e-12);

  t_preciseSat precise;
  precise.clk = 1.0e-4 + 1.0e-9;
  t_satInput in;
  in.precise = &precise;
  for (int k = 0; k < 3; ++k) {
    in.broadcast.xyz[k] = r[k];
    in.broadcast.vel[k] = v[k];
  }
  in.broadcast.clk = 1.0e-4;
  const double pxyz[3] = {r[0], r[1], r[2]};
  in.system = 'R';
  const t_satCorrection glo = ssrCorrection(in, pxyz, precise.clk);
  in.system = 'G';
  const t_satCorrection gps = ssrCorrection(in, pxyz, precise.clk);
  QVERIFY(qAbs(gps.clk - 1.0e-9 * 299792458.0) < 1e-6);
  QVERIFY(qAbs(glo.clk - gps.clk - gloRelativityCorrection(r, v)) < 1e-9);
  // Applied as a receiver does: -tau + gamma t + C0 / c is the precise clock less the term
  // a receiver with precise products subtracts, 2 r.v / c^2.
  const double user = in.broadcast.clk + glo.clk / 299792458.0;
  QVERIFY(qAbs(user - (precise.clk - 2.0 * 25.5e6 * 10.0 / (299792458.0 * 299792458.0))) < 1e-16);
  // The legacy convention has no term.
  QVERIFY(qAbs(legacyCorrection(in, pxyz, precise.clk).clk - 1.0e-9 * 299792458.0) < 1e-6);
}

void tst_corrections::modelPerStream_data() {
  QTest::addColumn<QString>("set1");
  QTest::addColumn<QString>("set2");
  QTest::newRow("legacy, standard") << "4056"
                                    << "RTCM-SSR";
  QTest::newRow("standard, legacy") << "RTCM-SSR"
                                    << "4056";
  QTest::newRow("standard, standard") << "RTCM-SSR"
                                      << "RTCM-SSR";
}

// Every stream's GLONASS lines in its own set's model: a legacy stream's lines are those it
// has beside another legacy stream, byte for byte (the legacy cache is evaluated once per
// stream, as always); a standard stream's refer to the ICD model's state (the record's
// accelerations integrated) and carry the clock term.
void tst_corrections::modelPerStream() {
  QFETCH(QString, set1);
  QFETCH(QString, set2);
  const QList<QStringList> records = exampleRecords();  // G02, R04 of 23:15:00
  const QStringList glo = records.at(1);
  auto run = [&](const QString& m1, const QString& m2, QStringList out[2]) {
    QTemporaryDir dir;
    t_vroConfig config = engineConfig();
    config.streams[0].outFile = dir.filePath("c1.txt");
    config.streams[0].messages = m1;
    config.streams[1].outFile = dir.filePath("c2.txt");
    config.streams[1].messages = m2;
    {
      t_vro engine(config);
      engine.addEphemeris(std::unique_ptr<t_eph>(newEphFromLines(glo)), 300);
      // the precise orbit: the ICD state of a record of its own, 0.5 m off in x, 2 ns ahead
      std::unique_ptr<t_eph> truth(newEphFromLines(glo));
      for (double dt = -600.0; dt <= 600.0; dt += 30.0) {
        t_ephState st;
        truth->evaluateIn(t_orbitModel::Icd,
                          t_gpsTime{truth->epoch().week, truth->epoch().sow + dt}, st);
        engine.processEpoch(t_gpsTime{truth->epoch().week, truth->epoch().sow + dt},
                            {preciseLine("R04", st, 0.5, 2.0)});
      }
    }
    for (int n = 0; n < 2; ++n) {
      out[n] = fileText(dir.filePath(QStringLiteral("c%1.txt").arg(n + 1)))
                   .split('\n', Qt::SkipEmptyParts);
    }
  };
  QStringList legacyPair[2], mixed[2];
  run("4056", "4056", legacyPair);
  run(set1, set2, mixed);
  const QString sets[2] = {set1, set2};
  std::unique_ptr<t_eph> icd(newEphFromLines(glo));
  for (int n = 0; n < 2; ++n) {
    QCOMPARE(mixed[n].size(), 41);
    if (sets[n] == "4056") {
      QCOMPARE(mixed[n], legacyPair[n]);
      continue;
    }
    for (const QString& line : std::as_const(mixed[n])) {
      const QStringList f = fields(line);
      t_ephState st;
      QCOMPARE(icd->evaluateIn(t_orbitModel::Icd, t_gpsTime{f[0].toInt(), f[1].toDouble()}, st),
               t_evalStatus::Ok);
      const double term = gloRelativityCorrection(st.xyz, st.vel);
      QVERIFY2(qAbs(f[4].toDouble() - (2.0e-9 * 299792458.0 + term)) < 0.002, qPrintable(line));
      // broadcast minus precise: 0.5 m behind in x, seen in the orthonormal frame
      const double r =
          std::sqrt(f[5].toDouble() * f[5].toDouble() + f[6].toDouble() * f[6].toDouble() +
                    f[7].toDouble() * f[7].toDouble());
      QVERIFY2(qAbs(r - 0.5) < 0.002, qPrintable(line));
    }
  }
}

void tst_corrections::pastValidityLeftOut_data() {
  QTest::addColumn<QString>("prn");
  QTest::addColumn<double>("dt");  // [s] of the epoch from the record's reference epoch
  QTest::addColumn<bool>("line");
  QTest::newRow("GPS at 2 h") << "G02" << 7200.0 << true;
  QTest::newRow("GPS at 2 h 1 s") << "G02" << 7201.0 << false;
  QTest::newRow("GPS 2 h 1 s before") << "G02" << -7201.0 << false;
  QTest::newRow("GLONASS at 30 min") << "R04" << 1800.0 << true;
  QTest::newRow("GLONASS at 30 min 1 s") << "R04" << 1801.0 << false;
}

// A record past its system's validity gives no line in any stream; the log says so once
// per satellite and record, the status file counts the satellite epochs.
void tst_corrections::pastValidityLeftOut() {
  QFETCH(QString, prn);
  QFETCH(double, dt);
  QFETCH(bool, line);
  QTemporaryDir dir;
  t_vroConfig config = engineConfig();
  config.logFile = dir.filePath("vro.log");
  config.statusFile = dir.filePath("status.json");
  config.streams[0].outFile = dir.filePath("c1.txt");
  config.streams[1].outFile = dir.filePath("c2.txt");
  config.streams[1].messages = QStringLiteral("RTCM-SSR");
  const QList<QStringList> records = exampleRecords();
  const QStringList lines = records.at(prn.startsWith('G') ? 0 : 1);
  {
    t_vro engine(config);
    engine.addEphemeris(std::unique_ptr<t_eph>(newEphFromLines(lines)), 600);
    std::unique_ptr<t_eph> eph(newEphFromLines(lines));
    for (int epoch = 0; epoch < 3; ++epoch) {
      // three epochs, each farther from the limit on its side
      const double away = (dt > 0.0) == line ? -1.0 : 1.0;
      const double t = eph->epoch().sow + dt + away * epoch;
      t_ephState st;
      QCOMPARE(eph->evaluate(t_gpsTime{eph->epoch().week, t}, st), t_evalStatus::Ok);
      engine.processEpoch(t_gpsTime{eph->epoch().week, t}, {preciseLine(prn, st, 0.25, 1.0)});
    }
  }
  const int expected = line ? 3 : 0;
  QCOMPARE(int(fileText(dir.filePath("c1.txt")).count('\n')), expected);
  QCOMPARE(int(fileText(dir.filePath("c2.txt")).count('\n')), expected);
  const QString log = fileText(dir.filePath("vro.log"));
  QCOMPARE(int(log.count(QStringLiteral("is beyond its validity"))), line ? 0 : 1);
  if (!line) {
    QVERIFY2(log.contains("Ephemeris: " + prn + " record of "), qPrintable(log));
    QVERIFY2(log.contains(prn.startsWith('G') ? "validity of 120 min" : "validity of 30 min"),
             qPrintable(log));
  }
  const QJsonObject past = QJsonDocument::fromJson(fileText(dir.filePath("status.json")).toLatin1())
                               .object()
                               .value("pastValidity")
                               .toObject();
  const QString system = prn.startsWith('G') ? "GPS" : "GLONASS";
  QCOMPARE(past.value("satelliteEpochs").toObject().value(system).toInt(), 3 - expected);
  QCOMPARE(past.value("records").toObject().value(system).toInt(), line ? 0 : 1);
}

// A standard stream's Galileo lines refer to the I/NAV record; an F/NAV record waits apart
// in the store, also when it is newer, and a satellite with F/NAV records only has no line.
void tst_corrections::galileoINavOnly() {
  QTemporaryDir dir;
  t_vroConfig config = engineConfig();
  config.streams[0].outFile = dir.filePath("c1.txt");
  config.streams[0].messages = QStringLiteral("RTCM-SSR");
  t_vro engine(config);
  auto record = [](const QStringList& lines) {
    return std::unique_ptr<t_eph>(newEphFromLines(lines));
  };
  engine.addEphemeris(record(kGalINav), 600);
  engine.addEphemeris(record(changed(kGalINav, "E11", "2020 06 25 10 10 00", 82, 258)), 600);
  engine.addEphemeris(record(changed(kGalINav, "E12", "2020 06 25 10 00 00", 90, 258)), 600);
  {
    const t_ephPair* e11 = engine.ephStore().find("E11");
    QVERIFY(e11);
    QCOMPARE(e11->eph->IOD(), 81);
    QVERIFY(e11->fnavEph);
    QCOMPARE(e11->fnavEph->IOD(), 82);
    const t_ephPair* e12 = engine.ephStore().find("E12");
    QVERIFY(e12);
    QVERIFY(!e12->eph);
    QCOMPARE(e12->fnavEph->IOD(), 90);
  }
  // a later I/NAV record replaces the I/NAV one only
  engine.addEphemeris(record(changed(kGalINav, "E11", "2020 06 25 10 20 00", 83, 517)), 600);
  QCOMPARE(engine.ephStore().find("E11")->eph->IOD(), 83);
  QCOMPARE(engine.ephStore().find("E11")->fnavEph->IOD(), 82);

  std::unique_ptr<t_eph> e11(newEphFromLines(kGalINav));
  t_ephState st;
  QCOMPARE(e11->evaluate(t_gpsTime{e11->epoch().week, e11->epoch().sow + 1200.0}, st),
           t_evalStatus::Ok);
  engine.processEpoch(t_gpsTime{e11->epoch().week, e11->epoch().sow + 1200.0},
                      {preciseLine("E11", st, 0.1, 0.0), preciseLine("E12", st, 0.1, 0.0)});
  const QStringList out = fileText(dir.filePath("c1.txt")).split('\n', Qt::SkipEmptyParts);
  QCOMPARE(out.size(), 1);
  QCOMPARE(fields(out[0])[2], QStringLiteral("E11"));
  QCOMPARE(fields(out[0])[3].toInt(), 83);
}

void tst_corrections::earlyRecordLeavesPrevious_data() {
  QTest::addColumn<bool>("withPrevious");
  QTest::addColumn<QList<int>>("iods");  // of the lines at 12:04 and 12:05
  QTest::newRow("the previous record serves until the new one is valid")
      << true << QList<int>{11, 12};
  QTest::newRow("no previous record: no line until then") << false << QList<int>{12};
}

// A record stored 2 h 1 min before its reference epoch is not valid yet: the record it
// replaced serves on while it is valid itself. (Both have the elements of the example record.)
void tst_corrections::earlyRecordLeavesPrevious() {
  QFETCH(bool, withPrevious);
  QFETCH(QList<int>, iods);
  QTemporaryDir dir;
  t_vroConfig config = engineConfig();
  config.streams[0].outFile = dir.filePath("c1.txt");
  config.streams[0].messages = QStringLiteral("RTCM-SSR");
  const QStringList a = gpsRecord("G02", "2008 07 22 12 00 00");  // IODE 11
  const QStringList b = changed(a, "G02", "2008 07 22 14 05 00", 12);
  {
    t_vro engine(config);
    if (withPrevious) {
      engine.addEphemeris(std::unique_ptr<t_eph>(newEphFromLines(a)), 600);
    }
    engine.addEphemeris(std::unique_ptr<t_eph>(newEphFromLines(b)), 600);
    std::unique_ptr<t_eph> eph(newEphFromLines(a));
    for (double t : {216000.0 + 240.0, 216000.0 + 300.0}) {  // 12:04, 12:05
      t_ephState st;
      QCOMPARE(eph->evaluate(t_gpsTime{eph->epoch().week, t}, st), t_evalStatus::Ok);
      engine.processEpoch(t_gpsTime{eph->epoch().week, t}, {preciseLine("G02", st, 0.25, 1.0)});
    }
  }
  QList<int> got;
  for (const QString& line : fileText(dir.filePath("c1.txt")).split('\n', Qt::SkipEmptyParts)) {
    got << fields(line)[3].toInt();
  }
  QCOMPARE(got, iods);
}

VRO_SETTINGS_TEST_MAIN(tst_corrections)

#include "tst_corrections.moc"
