// The per-satellite arithmetic, the correction line, input field reading and the
// ephemeris store of the engine.
#include <QtTest>
#include <QTemporaryDir>

#include "ephemeris.h"
#include "epochline.h"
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
  void headerFields_data();
  void headerFields();
  void satelliteLineFields();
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
      << vec3(1, 0, 0) << vec3(1, 1, 0) << vec3(0, 1, 0)
      << vec3(0, 1 / std::sqrt(2.0), 0);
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
  const QString line = correctionLine(1505, 601780.0, "G02", 18, -1.021, 0.110, -1.308, -0.120);
  QCOMPARE(line, QStringLiteral("  1505 601780.0 G02   18      -1.021     0.110   -1.308   -0.120\n"));
}

void tst_corrections::headerFields_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QList<int>>("ymdhm");
  QTest::addColumn<double>("sec");
  QTest::newRow("example header") << "*  2008 11 15 23  9  40.00000000"
                                  << QList<int>{2008, 11, 15, 23, 9} << 40.0;
  QTest::newRow("zero-padded fields are decimal, not octal")
      << "*  2008 07 22 08 05 09.5" << QList<int>{2008, 7, 22, 8, 5} << 9.5;
  QTest::newRow("tabs separate fields") << "*\t2008\t11\t15\t23\t9\t40"
                                        << QList<int>{2008, 11, 15, 23, 9} << 40.0;
  QTest::newRow("missing fields read as 0") << "*  2008 11" << QList<int>{2008, 11, 0, 0, 0} << 0.0;
  QTest::newRow("an unreadable field zeroes the rest")
      << "*  2008 xx 15 23 9 40" << QList<int>{2008, 0, 0, 0, 0} << 0.0;
  QTest::newRow("header of only a star") << "*" << QList<int>{0, 0, 0, 0, 0} << 0.0;
}

void tst_corrections::headerFields() {
  QFETCH(QString, line);
  QFETCH(QList<int>, ymdhm);
  QFETCH(double, sec);
  t_epochLineScanner in(line);
  in.skipField();
  QList<int> got;
  for (int i = 0; i < 5; ++i) {
    got.append(in.readInt());
  }
  QCOMPARE(got, ymdhm);
  QVERIFY(qAbs(in.readDouble() - sec) < 1e-12);
}

void tst_corrections::satelliteLineFields() {
  t_epochLineScanner in("G02   9913.526202 -14009.502013  20043.508402    172.954389\n");
  QCOMPARE(in.readWord(), QStringLiteral("G02"));
  QVERIFY(qAbs(in.readDouble() - 9913.526202) < 1e-12);
  QVERIFY(qAbs(in.readDouble() - -14009.502013) < 1e-12);
  QVERIFY(qAbs(in.readDouble() - 20043.508402) < 1e-12);
  QVERIFY(qAbs(in.readDouble() - 172.954389) < 1e-12);
  QCOMPARE(in.readDouble(), 0.0);  // nothing more: 0

  t_epochLineScanner exp("R04 1.5e3 -2E-1 +7.");
  QCOMPARE(exp.readWord(), QStringLiteral("R04"));
  QCOMPARE(exp.readDouble(), 1500.0);
  QCOMPARE(exp.readDouble(), -0.2);
  QCOMPARE(exp.readDouble(), 7.0);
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
  QCOMPARE(engine._ephList.size(), 1);
  t_ephPair* pair = engine._ephList.value("G05");
  QVERIFY(pair);
  QCOMPARE(pair->eph, second);
  QCOMPARE(pair->oldEph, first);

  t_eph* third = make("2008 07 22 16 00 00");
  engine.slotNewEph(third, 640);  // `first` is released now
  QCOMPARE(pair->eph, third);
  QCOMPARE(pair->oldEph, second);
}

void tst_corrections::etrfChangesOnlyOrbit() {
  t_vro engine(nullptr);
  t_ephGPS eph;
  eph.read(gpsRecord("G32", "2008 07 22 12 00 00"));
  ColumnVector xB(4), vB(3);
  eph.position(1489, 216000.0, xB, vB);
  ColumnVector xx(4);
  xx(1) = xB(1) + 1.0;
  xx(2) = xB(2) - 0.5;
  xx(3) = xB(3) + 0.25;
  xx(4) = xB(4) + 1e-9;

  ClockOrbit::SatData igs{}, etrf{};
  QString lineIgs, lineEtrf;
  engine.processSatellite(0, false, &eph, 1489, 216000.0, "G32", xx, &igs, lineIgs);
  engine.processSatellite(1, true, &eph, 1489, 216000.0, "G32", xx, &etrf, lineEtrf);
  QCOMPARE(igs.SatNumber, 32);
  QCOMPARE(igs.Iod, eph.IOD());
  QVERIFY(qAbs(igs.ClockOffset - 1e-9 * 299792458.0) < 1e-9);
  QCOMPARE(etrf.ClockOffset, igs.ClockOffset);
  const double dOrbit = std::hypot(etrf.Radial - igs.Radial, etrf.AlongTrack - igs.AlongTrack,
                                   etrf.CrossTrack - igs.CrossTrack);
  QVERIFY2(dOrbit > 0.01 && dOrbit < 5.0, qPrintable(QString::number(dOrbit)));
  // The line: same clock text, different orbit text.
  QCOMPARE(lineIgs.left(36), lineEtrf.left(36));
  QVERIFY(lineIgs != lineEtrf);
  QVERIFY(lineIgs.startsWith("  1489 216000.0 G32   11  "));
  // Rates and accelerations stay untouched.
  QCOMPARE(igs.RadialRate, 0.0);
  QCOMPARE(igs.ClockRate, 0.0);
}

int main(int argc, char* argv[]) {
  QTemporaryDir cfg;
  qputenv("XDG_CONFIG_HOME", cfg.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Zelkor");
  QCoreApplication::setApplicationName("Zelkor_NTRIP_Server");
  tst_corrections tc;
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_corrections.moc"
