// The per-satellite arithmetic in both conventions, the correction line and the
// ephemeris store of the engine.
#include <QTemporaryDir>
#include <QtTest>
#include <random>

#include "correction.h"
#include "ephemeris.h"
#include "settingsmain.h"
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
  const QByteArray line = correctionLine(1505, 601780.0, "G02", 18, -1.021, 0.110, -1.308, -0.120);
  QCOMPARE(line, QByteArray("  1505 601780.0 G02   18      -1.021     0.110   -1.308   -0.120\n"));
  // Rounding and signs as printf gives them, also for a value that rounds to zero.
  QCOMPARE(correctionLine(1, 0.05, "R24", 3, -0.0004, 0.0005, -999.9996, 1e6),
           QByteArray("  1 0.1 R24    3      -0.000     0.001 -1000.000 1000000.000\n"));
  // Negative zero, a value below the last digit, NaN and a huge value, as printf-style
  // formatting first wrote them.
  const double awkward[] = {-0.0, -0.0004999, std::nan(""), 1e300, -12345678.9};
  for (double v : awkward) {
    QCOMPARE(correctionLine(1505, 601780.0, "G02", 18, v, v, 0.0, -v),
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
    QCOMPARE(correctionLine(2100, i * 0.37, "E11", i % 1024, v[0], v[1], v[2], v[3]), expected);
  }
}

void tst_corrections::storeKeepsNewest() {
  t_vro engine(nullptr);
  QSignalSpy bytes(&engine, &t_vro::newEphBytes);

  auto make = [](const QString& epoch) {
    t_ephGPS* eph = new t_ephGPS;
    eph->read(gpsRecord("G05", epoch));
    return eph;
  };
  t_eph* first = make("2008 07 22 12 00 00");
  t_eph* second = make("2008 07 22 14 00 00");
  engine.slotNewEph(first, 640);
  engine.slotNewEph(second, 640);
  engine.slotNewEph(make("2008 07 22 14 00 00"), 641);  // same epoch: discarded
  engine.slotNewEph(make("2008 07 22 10 00 00"), 642);  // earlier: discarded
  QCOMPARE(bytes.count(), 4);
  QCOMPARE(bytes.at(3).at(0).toInt(), 642);
  QCOMPARE(engine._ephList.size(), size_t(1));
  const t_ephPair& pair = engine._ephList.at("G05");
  QCOMPARE(pair.eph.get(), second);
  QCOMPARE(pair.oldEph.get(), first);

  t_eph* third = make("2008 07 22 16 00 00");
  engine.slotNewEph(third, 640);  // `first` is released now
  QCOMPARE(pair.eph.get(), third);
  QCOMPARE(pair.oldEph.get(), second);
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
  in.status = eph.evaluate(GPSweek, GPSweeks, in.broadcast);
  return in;
}
}  // namespace

void tst_corrections::etrfChangesOnlyOrbit() {
  t_ephGPS eph;
  eph.read(gpsRecord("G32", "2008 07 22 12 00 00"));
  t_ephState st;
  QCOMPARE(eph.evaluate(1489, 216000.0, st), t_evalStatus::Ok);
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

VRO_SETTINGS_TEST_MAIN(tst_corrections)

#include "tst_corrections.moc"
