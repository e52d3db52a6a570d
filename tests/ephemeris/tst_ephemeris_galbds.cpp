// Galileo and BeiDou records: parsing, the BDT to GPS time conversion, and the orbit and
// clock evaluation against an evaluation written here with rotation matrices and a
// Newton solution of Kepler's equation (BeiDou MEO and GEO).
#include <QFile>
#include <QTest>
#include <cmath>
#include <memory>

#include "ephemeris.h"

namespace {

// One millimetre, one millimetre per second and 1e-15 s, the last about 0.3 µm of light travel.
// They are this tight because both evaluations start from the same parsed elements, so only
// rounding and the velocity differencing may separate them.
constexpr double kPosTolM = 0.001;    // [m]
constexpr double kVelTolMps = 0.001;  // [m/s]
constexpr double kClkTolS = 1e-15;    // [s]
constexpr int kWeek = 2111;           // GPS week of the fixture records (2020-06-25)
// Thursday 10:00:00, i.e. 4 * 86400 + 36000 = 381600 s after the start of the week.
constexpr double kToeGst = 381600.0;  // [s] TOE of E11 (GST = GPS seconds of week)
// The same number as kToeGst but another instant: read in BDT it lies 14 s later, at GPS second
// 381614.
constexpr double kToeBdt = 381600.0;  // [s] TOE of C20 and C03, BDT seconds of week
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// The fixture records: 8 lines E11, 8 lines C20 (MEO), 8 lines C03 (GEO).
QStringList fixtureLines(int record) {
  // An unopenable file gives an empty list, and a file that is too short gives fewer than 8 lines.
  // initTestCase() turns both into a failure before a test indexes lines[0].
  QFile file(QStringLiteral(VRO_TEST_DATA_DIR "/gal-bds-records.nav"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return {};
  }
  // Records are found by line count alone, so dropping empty lines keeps a trailing or stray blank
  // line from shifting them.
  const QStringList all =
      QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return all.mid(record * 8, 8);
}

// The comparison is false for NaN, so an evaluation that yields NaN fails the test.
bool near(double a, double b, double tol) { return qAbs(a - b) < tol; }

// 3x3 rotations, acting on column vectors.
struct t_mat {
  double m[3][3];
  void apply(const double in[3], double out[3]) const {
    for (int r = 0; r < 3; ++r) {
      out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2];
    }
  }
};
// Frame rotation about X by `a`
t_mat rotX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}
// Frame rotation about Z by `a`
t_mat rotZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

// Independent evaluation of Keplerian elements: `tk` [s] from TOE, `toe` [s] of week.
template <class F>
void referencePosition(const F& f, double gm, double omegaE, bool geo, double tk, double xyz[3],
                       double* sinE) {
  const double a = f.SqrtA * f.SqrtA;
  const double n = std::sqrt(gm / (a * a * a)) + f.DeltaN;
  // The mean anomaly is not reduced to one turn; it enters sines and cosines, and the solution for
  // `e` simply stays near it.
  const double m = f.M0 + n * tk;
  double e = m;
  // Newton steps on e - ecc * sin(e) - m = 0, started at the mean anomaly. The fixed count
  // replaces a convergence test; near-circular orbits settle within a few steps and the rest
  // change nothing that matters.
  for (int ii = 0; ii < 30; ++ii) {
    e -= (e - f.Eccentricity * std::sin(e) - m) / (1.0 - f.Eccentricity * std::cos(e));
  }
  *sinE = std::sin(e);
  const double nu = std::atan2(std::sqrt(1.0 - f.Eccentricity * f.Eccentricity) * std::sin(e),
                               std::cos(e) - f.Eccentricity);
  const double phi = nu + f.Omega;
  // The corrections to latitude, radius and inclination all use the uncorrected `phi`; feeding `u`
  // into the next two would give a different orbit.
  const double u = phi + f.Cus * std::sin(2 * phi) + f.Cuc * std::cos(2 * phi);
  const double r = a * (1.0 - f.Eccentricity * std::cos(e)) + f.Crs * std::sin(2 * phi) +
                   f.Crc * std::cos(2 * phi);
  const double inc = f.I0 + f.Idot * tk + f.Cis * std::sin(2 * phi) + f.Cic * std::cos(2 * phi);
  // For a GEO the Earth's rotation during `tk` is left out here, since the last rotZ() applies it
  // after the tilt; having it in both places would count it twice. Toe must be seconds of the
  // system's own week: 14 s too many would turn the node by about 0.001 rad, nearly 30 km at MEO
  // radius.
  const double node = geo ? f.Omega0 + f.OmegaDot * tk - omegaE * f.Toe
                          : f.Omega0 + (f.OmegaDot - omegaE) * tk - omegaE * f.Toe;
  // orbital plane -> node frame -> Earth-fixed (or the GEO frame)
  const double inPlane[3] = {r * std::cos(u), r * std::sin(u), 0.0};
  double tilted[3], fixed[3];
  rotX(-inc).apply(inPlane, tilted);
  rotZ(-node).apply(tilted, fixed);
  if (!geo) {
    for (int ii = 0; ii < 3; ++ii) xyz[ii] = fixed[ii];
    return;
  }
  double g[3];
  // The tilt comes before the turn about Z. Rotations do not commute, so swapping the two gives
  // another position unless tk is 0.
  rotX(kBdsGeoTiltRad).apply(fixed, g);
  rotZ(omegaE * tk).apply(g, xyz);
}

}  // namespace

// Qt Test finds the private slots by name: initTestCase() runs first, and a slot with a matching
// _data slot runs once for each of its rows. Rename such a pair together.
class tst_ephemeris_galbds : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void galileoRecord();
  void beidouRecord();
  void beidouEpochInGpsTime_data();
  void beidouEpochInGpsTime();
  void evaluation_data();
  void evaluation();
  void geoStaysOverItsLongitude();
  void byIdentifier_data();
  void byIdentifier();
};

void tst_ephemeris_galbds::initTestCase() {
  // A failure here makes Qt Test skip the remaining tests, so they may rely on three complete
  // records.
  for (int ii = 0; ii < 3; ++ii) {
    QCOMPARE(fixtureLines(ii).size(), 8);
  }
}

void tst_ephemeris_galbds::galileoRecord() {
  t_ephGal eph;
  eph.read(fixtureLines(0));
  const t_ephGal::Fields& f = eph.fields();
  QCOMPARE(eph.prn(), QStringLiteral("E11"));
  QCOMPARE(eph.system(), 'E');
  QCOMPARE(eph.epoch().week, kWeek);
  // QCOMPARE on doubles allows a relative difference of about 1e-12, here below a microsecond.
  QCOMPARE(eph.epoch().sow, kToeGst);  // GST read as GPS time
  QCOMPARE(f.Toc, kToeGst);
  QCOMPARE(f.Af0, -6.215423345566e-04);
  QCOMPARE(f.IODnav, 81.0);
  QCOMPARE(eph.IOD(), 81);
  QCOMPARE(eph.ssrIOD(18), 81);
  QCOMPARE(f.SqrtA, 5.440612345123e+03);
  QCOMPARE(f.Toe, kToeGst);
  QCOMPARE(f.data_sources, 517.0);  // I/NAV E1-B and E5b, clock for E5b/E1
  QVERIFY(eph.isINav());
  QVERIFY(!eph.isFNav());
  QCOMPARE(f.GAL_week, 2111.0);
  QCOMPARE(f.SISA, 3.12);
  QCOMPARE(f.health, 0.0);
  QCOMPARE(f.BGD_E5a_E1, -1.559965312481e-08);
  QCOMPARE(f.BGD_E5b_E1, -1.769512891769e-08);
  QCOMPARE(f.TOT, 381000.0);
  // An empty text means that the record raised no objection.
  QCOMPARE(eph.implausibility(), QString());
}

void tst_ephemeris_galbds::beidouRecord() {
  t_ephBDS eph;
  eph.read(fixtureLines(1));
  const t_ephBDS::Fields& f = eph.fields();
  QCOMPARE(eph.prn(), QStringLiteral("C20"));
  QCOMPARE(eph.system(), 'C');
  QVERIFY(!eph.isGeo());
  // BDT week 0 began in GPS week 1356, so 2111 - 1356 = 755.
  QCOMPARE(eph.bdtWeek(), 755);
  QCOMPARE(f.Toc, kToeBdt);  // the Fields stay in BDT
  QCOMPARE(f.Toe, kToeBdt);
  QCOMPARE(eph.epoch().week, kWeek);
  QCOMPARE(eph.epoch().sow, kToeBdt + 14.0);  // the epoch is GPS time
  QCOMPARE(f.AODE, 1.0);
  QCOMPARE(eph.IOD(), 1);
  // 381600 / 720 = 530, and 530 mod 240 = 50.
  QCOMPARE(eph.ssrIOD(18), 50);       // mod(381600 / 720, 240), not the AODE
  // 381600 - 46 * 8192 = 4768, and 4768 / 8 = 596.
  QCOMPARE(eph.ssrToeModulo(), 596);  // (381600 mod 8192) / 8
  QCOMPARE(f.BDT_week, 755.0);
  QCOMPARE(f.URA, 2.0);
  QCOMPARE(f.TGD1, 2.1e-08);
  QCOMPARE(f.TGD2, 2.1e-08);
  QCOMPARE(f.TOT, 381000.0);
  QCOMPARE(f.AODC, 0.0);
  QCOMPARE(eph.implausibility(), QString());

  t_ephBDS geo;
  geo.read(fixtureLines(2));
  QVERIFY(geo.isGeo());
  QCOMPARE(geo.implausibility(), QString());
}

void tst_ephemeris_galbds::beidouEpochInGpsTime_data() {
  QTest::addColumn<QString>("date");  // BDT
  QTest::addColumn<int>("gpsWeek");
  QTest::addColumn<double>("gpsSeconds");
  QTest::addColumn<int>("bdtWeek");
  QTest::addColumn<double>("toc");  // [s] BDT
  QTest::newRow("Thursday 10:00 BDT -> 10:00:14 GPS")
      << "2020 06 25 10 00 00" << kWeek << 381614.0 << 755 << 381600.0;
  // 604790 + 14 = 604804 s, which passes the 604800 s of a week by 4 s. The GPS week must step on
  // while the BDT week stays at 755.
  QTest::newRow("Saturday 23:59:50 BDT -> next GPS week, 4 s")
      << "2020 06 27 23 59 50" << kWeek + 1 << 4.0 << 755 << 604790.0;
  QTest::newRow("BDT week 0 begins 14 s after GPS week 1356")
      << "2006 01 01 00 00 00" << 1356 << 14.0 << 0 << 0.0;
}

void tst_ephemeris_galbds::beidouEpochInGpsTime() {
  QFETCH(QString, date);
  QFETCH(int, gpsWeek);
  QFETCH(double, gpsSeconds);
  QFETCH(int, bdtWeek);
  QFETCH(double, toc);
  QStringList lines = fixtureLines(1);
  // The identifier, a blank and the 19-character date fill the 23 columns replaced here. The clock
  // values after them and the other seven lines remain those of C20.
  lines[0] = QStringLiteral("C20 ") + date + lines[0].mid(23);
  t_ephBDS eph;
  eph.read(lines);
  QCOMPARE(eph.epoch().week, gpsWeek);
  QCOMPARE(eph.epoch().sow, gpsSeconds);
  QCOMPARE(eph.bdtWeek(), bdtWeek);
  QCOMPARE(eph.fields().Toc, toc);
}

void tst_ephemeris_galbds::evaluation_data() {
  QTest::addColumn<int>("record");
  QTest::addColumn<double>("dt");  // [s] from TOE
  const struct {
    int record;
    const char* name;
  } records[] = {{0, "Galileo E11"}, {1, "BeiDou MEO C20"}, {2, "BeiDou GEO C03"}};
  for (const auto& r : records) {
    // Offsets on both sides of TOE catch sign errors in the time difference, and 0 isolates the
    // terms that do not depend on it.
    for (double dt : {0.0, 1800.0, -3600.0, 7200.0}) {
      QTest::addRow("%s, TOE %+.0f s", r.name, dt) << r.record << dt;
    }
  }
}

void tst_ephemeris_galbds::evaluation() {
  QFETCH(int, record);
  QFETCH(double, dt);
  const bool bds = record > 0;
  std::unique_ptr<t_eph> eph;
  // `sinE` must come from the call at `dt` itself; the two half-second neighbours write theirs to
  // `dummy` so as not to overwrite it.
  double ref[3], sinE = 0.0, refBefore[3], refAfter[3], dummy = 0.0;
  double clk = 0.0;
  double tGps = 0.0;  // [s] GPS seconds of week kWeek
  if (!bds) {
    auto gal = std::make_unique<t_ephGal>();
    gal->read(fixtureLines(record));
    const t_ephGal::Fields& f = gal->fields();
    referencePosition(f, kGmGal, kOmegaEarthGal, false, dt, ref, &sinE);
    referencePosition(f, kGmGal, kOmegaEarthGal, false, dt - 0.5, refBefore, &dummy);
    referencePosition(f, kGmGal, kOmegaEarthGal, false, dt + 0.5, refAfter, &dummy);
    const double rel = -2.0 * std::sqrt(kGmGal) / (kSpeedOfLight * kSpeedOfLight) * f.Eccentricity *
                       f.SqrtA * sinE;
    // The polynomial counts from Toc but `dt` from Toe, so the records must have the two equal.
    // Group delays are not part of the expected clock.
    clk = f.Af0 + f.Af1 * dt + f.Af2 * dt * dt + rel;
    tGps = f.Toe + dt;
    // The concrete type was needed to reach its Fields; from here the base pointer owns the
    // object, and the checks below serve both systems.
    eph = std::move(gal);
  } else {
    auto bd = std::make_unique<t_ephBDS>();
    bd->read(fixtureLines(record));
    const t_ephBDS::Fields& f = bd->fields();
    const bool geo = bd->isGeo();
    referencePosition(f, kGmBds, kOmegaEarthBds, geo, dt, ref, &sinE);
    referencePosition(f, kGmBds, kOmegaEarthBds, geo, dt - 0.5, refBefore, &dummy);
    referencePosition(f, kGmBds, kOmegaEarthBds, geo, dt + 0.5, refAfter, &dummy);
    const double rel = -2.0 * std::sqrt(kGmBds) / (kSpeedOfLight * kSpeedOfLight) * f.Eccentricity *
                       f.SqrtA * sinE;
    clk = f.Af0 + f.Af1 * dt + f.Af2 * dt * dt + rel;
    // Toe is in BDT while evaluate() is given GPS time. Without the 14 s a MEO satellite would be
    // tens of kilometres away from the reference.
    tGps = f.Toe + dt + 14.0;  // BDT + 14 s
    eph = std::move(bd);
  }

  t_ephState st;
  QCOMPARE(int(eph->evaluate(t_gpsTime{kWeek, tGps}, st)), int(t_evalStatus::Ok));
  for (int ii = 0; ii < 3; ++ii) {
    QVERIFY2(near(st.xyz[ii], ref[ii], kPosTolM), qPrintable(QStringLiteral("x%1: %2 vs %3")
                                                                 .arg(ii)
                                                                 .arg(st.xyz[ii], 0, 'f', 4)
                                                                 .arg(ref[ii], 0, 'f', 4)));
    // A central difference over dt - 0.5 to dt + 0.5. Its error is only some micrometres per
    // second for these orbits, far below kVelTolMps.
    const double rate = refAfter[ii] - refBefore[ii];  // [m/s] over 1 s
    QVERIFY2(near(st.vel[ii], rate, kVelTolMps), qPrintable(QStringLiteral("v%1: %2 vs %3")
                                                                .arg(ii)
                                                                .arg(st.vel[ii], 0, 'f', 5)
                                                                .arg(rate, 0, 'f', 5)));
  }
  QVERIFY2(near(st.clk, clk, kClkTolS), qPrintable(QString::number(st.clk - clk, 'e', 3)));
  // The term is proportional to the eccentricity and sinE, so this needs records with a
  // non-circular orbit, evaluated away from perigee and apogee.
  QVERIFY(st.relativity != 0.0);
}

void tst_ephemeris_galbds::geoStaysOverItsLongitude() {
  // A geostationary satellite moves a few km in an hour; a wrong rotation moves it by
  // thousands.
  t_ephBDS eph;
  eph.read(fixtureLines(2));
  t_ephState a, b;
  QCOMPARE(int(eph.evaluate(t_gpsTime{kWeek, kToeBdt + 14.0}, a)), int(t_evalStatus::Ok));
  QCOMPARE(int(eph.evaluate(t_gpsTime{kWeek, kToeBdt + 14.0 + 3600.0}, b)), int(t_evalStatus::Ok));
  const double r = std::sqrt(a.xyz[0] * a.xyz[0] + a.xyz[1] * a.xyz[1] + a.xyz[2] * a.xyz[2]);
  // The geostationary radius within 100 km, which leaves room for a small eccentricity.
  QVERIFY2(near(r, 42164.0e3, 100.0e3), qPrintable(QString::number(r)));
  const double latDeg = std::asin(a.xyz[2] / r) / kDegToRad;
  QVERIFY2(qAbs(latDeg) < 5.0, qPrintable(QString::number(latDeg)));
  const double moved = std::sqrt((a.xyz[0] - b.xyz[0]) * (a.xyz[0] - b.xyz[0]) +
                                 (a.xyz[1] - b.xyz[1]) * (a.xyz[1] - b.xyz[1]) +
                                 (a.xyz[2] - b.xyz[2]) * (a.xyz[2] - b.xyz[2]));
  // In inertial space the satellite covers about 11000 km in this hour at 3.07 km/s, so 50 km
  // holds only if the Earth's rotation is taken out.
  QVERIFY2(moved < 50.0e3, qPrintable(QString::number(moved)));
  const double speed = std::sqrt(a.vel[0] * a.vel[0] + a.vel[1] * a.vel[1] + a.vel[2] * a.vel[2]);
  // Checks the velocity separately from the position: leaving out the derivative of the rotation
  // would give a speed near 3000 m/s.
  QVERIFY2(speed < 50.0, qPrintable(QString::number(speed)));  // [m/s] Earth-fixed
}

void tst_ephemeris_galbds::byIdentifier_data() {
  QTest::addColumn<QString>("sat");
  QTest::addColumn<char>("system");
  QTest::newRow("G05: GPS") << "G05" << 'G';
  QTest::newRow("R05: GLONASS") << "R05" << 'R';
  QTest::newRow("E05: Galileo") << "E05" << 'E';
  QTest::newRow("C05: BeiDou") << "C05" << 'C';
  // '\0' marks identifiers for which no object may be created.
  QTest::newRow("J01: none") << "J01" << '\0';
  QTest::newRow("S20: none") << "S20" << '\0';
}

void tst_ephemeris_galbds::byIdentifier() {
  QFETCH(QString, sat);
  QFETCH(char, system);
  QStringList lines = fixtureLines(0);
  // Only the identifier changes; the numbers stay those of E11 for every system. The test
  // therefore covers the choice of class, not the values read.
  lines[0] = sat + lines[0].mid(3);
  // The unique_ptr takes ownership of the returned object, so it is also freed when a failing
  // check leaves the function early.
  std::unique_ptr<t_eph> eph(newEphFromLines(lines));
  if (system == '\0') {
    QVERIFY(!eph);
    return;
  }
  QVERIFY(eph);
  QCOMPARE(eph->system(), system);
  QCOMPARE(eph->prn(), sat);
  // Each cast must succeed exactly for its own letter, so an object of the wrong class fails even
  // if it reports the right system.
  QCOMPARE(dynamic_cast<t_ephGPS*>(eph.get()) != nullptr, system == 'G');
  QCOMPARE(dynamic_cast<t_ephGlo*>(eph.get()) != nullptr, system == 'R');
  QCOMPARE(dynamic_cast<t_ephGal*>(eph.get()) != nullptr, system == 'E');
  QCOMPARE(dynamic_cast<t_ephBDS*>(eph.get()) != nullptr, system == 'C');
}

// Runs the tests without a GUI application, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ephemeris_galbds)
#include "tst_ephemeris_galbds.moc"
