// Precise point positioning (PPP) of station ESBC on 2020-06-25 as a user computes it with
// RTKLIB's rnx2rtkp. The real "vro -nw" replays the day's broadcast records and the analysis
// centre's product pair at its 30 s clock epochs (vro-replayclk --clk), its standard SSR
// stream is recorded through the test broadcaster, and rnx2rtkp computes static and
// kinematic PPP three ways: broadcast orbits alone, broadcast orbits with the recorded
// stream, and the precise SP3 + CLK. A fourth solution from the server's own SP3 and Clock
// RINEX files of the same run shows that the field's tools read them as the originals.
//
// Orbit reference point: the corrections take the broadcast orbit to the precise one, which
// is the satellite's centre of mass; so RTKLIB is told "brdc+ssrcom". It would then add the
// satellite antenna offsets from a satellite antenna file; none is given, to the SSR and to
// the precise solutions alike, so both refer to the same point.
//
// Reference position of ESBC: the static solution from the precise products with the same
// systems. Every solution ends at 23:45, the last node of the SP3 file: no product holds
// orbits after it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>
#include <vector>

#include "vroprocess.h"

namespace {

constexpr int kWaitMs = 20000;             // [ms] one step of the chain
constexpr int kReplayWaitMs = 300000;      // [ms] the whole day at kSpeed
constexpr int kRunWaitMs = 300000;         // [ms] one rnx2rtkp run
constexpr int kParallelRuns = 4;           // rnx2rtkp runs at a time
constexpr int kSpeed = 2000;               // data seconds per wall second: about 45 s for the day
constexpr int kWallStartDelayS = 5;        // [s] for the server to listen before data time runs
constexpr double kDayStartTow = 345600.0;  // [s] 2020-06-25 00:00 GPS, week 2111
constexpr double kFirstHourS = 3600.0;     // [s] left out of the kinematic RMS
constexpr double kLastSp3Tow = 431100.0;   // [s] 23:45, the last SP3 node
constexpr double kMinCoverage = 0.9;       // SSR epochs at least this share of the precise
constexpr double kGoalRatio = 1.1;         // kinematic RMS ratio aimed at (reported)
const char* const kReplayStart = "2020-06-24T23:55:00";
const char* const kSolutionEnd = "23:45:00";
// From here on the server's own files hold every satellite of the day: before, some have
// no broadcast record yet, so the files leave them out.
const char* const kOwnStart = "05:00:00";
const char* const kDate = "2020/06/25";
const char* const kMount = "CORR1";
const char* const kPassword = "ppp-test";

// Thresholds, one row per set of systems (RTKLIB's navsys bits).
struct t_row {
  const char* name;
  int navsys;
  double kinematicRatio;  // kinematic 3D RMS with the SSR stream / with the precise products
  double staticM;         // [m] SSR static final position from the precise one
  double ownStaticM;      // [m] our files' static final position from the originals'
};
const t_row kRows[] = {
    {"GPS", 1, 1.25, 0.02, 0.01},
    {"GPS+Galileo", 1 | 8, 1.25, 0.02, 0.01},
    {"GPS+GLONASS", 1 | 4, 1.25, 0.02, 0.01},
};

// Processing options shared by every solution: dual-frequency ionosphere-free PPP, ZTD
// estimated, no ambiguity fixing, 10 deg mask.
const char* const kOptions =
    "pos1-posmode       =%1\n"
    "pos1-frequency     =l1+2\n"
    "pos1-soltype       =forward\n"
    "pos1-elmask        =10\n"
    "pos1-dynamics      =off\n"
    "pos1-tidecorr      =on\n"
    "pos1-ionoopt       =dual-freq\n"
    "pos1-tropopt       =est-ztd\n"
    "pos1-sateph        =%2\n"
    "pos1-navsys        =%3\n"
    "pos2-armode        =off\n"
    "out-solformat      =xyz\n"
    "out-outhead        =on\n"
    "out-timesys        =gpst\n"
    "out-timeform       =tow\n";

struct t_epoch {
  double tow = 0.0;  // [s]
  double x[3] = {};  // [m] ECEF
};

std::vector<t_epoch> readSolution(const QString& path) {
  std::vector<t_epoch> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine();
    if (line.startsWith('%')) continue;
    const QList<QByteArray> p = line.simplified().split(' ');
    if (p.size() < 5) continue;
    t_epoch e;
    e.tow = p[1].toDouble();
    for (int k = 0; k < 3; ++k) e.x[k] = p[2 + k].toDouble();
    out.push_back(e);
  }
  return out;
}

double distance(const double a[3], const double b[3]) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// [m] 3D RMS about `ref` of the epochs after the first hour.
double rmsAfterFirstHour(const std::vector<t_epoch>& sol, const double ref[3], int* count) {
  double sum = 0.0;
  int n = 0;
  for (const t_epoch& e : sol) {
    if (e.tow < kDayStartTow + kFirstHourS) continue;
    sum += std::pow(distance(e.x, ref), 2);
    ++n;
  }
  *count = n;
  return n > 0 ? std::sqrt(sum / n) : HUGE_VAL;
}

bool gunzip(const QString& from, const QString& to) {
  QProcess gz;
  gz.setStandardOutputFile(to);
  gz.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), from});
  return gz.waitForFinished(kRunWaitMs) && gz.exitStatus() == QProcess::NormalExit &&
         gz.exitCode() == 0;
}

// A copy of a RINEX 3.05 navigation file without the fourth broadcast-orbit line of its
// GLONASS records, which RTKLIB 2.4.3 reads as the next record.
bool navWithoutFifthGlonassLine(const QString& from, const QString& to) {
  QFile in(from);
  QFile out(to);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return false;
  bool inHeader = true;
  bool glonass = false;
  int orbitLine = 0;
  while (!in.atEnd()) {
    const QByteArray line = in.readLine();
    if (inHeader) {
      inHeader = !line.contains("END OF HEADER");
    } else if (!line.isEmpty() && line.at(0) != ' ') {
      glonass = line.startsWith('R');
      orbitLine = 0;
    } else if (glonass && ++orbitLine == 4) {
      continue;
    }
    out.write(line);
  }
  return true;
}

quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// A helper program whose first line on standard output is "listening on port N".
class ListeningTool {
 public:
  ~ListeningTool() {
    if (_proc.state() != QProcess::NotRunning) {
      _proc.terminate();
      if (!_proc.waitForFinished(kWaitMs)) _proc.kill();
    }
  }
  quint16 start(const QString& program, const QStringList& args) {
    _proc.start(program, args);
    if (!_proc.waitForStarted(kWaitMs)) return 0;
    const QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired() && !_proc.canReadLine()) _proc.waitForReadyRead(50);
    const QString line = QString::fromLatin1(_proc.readLine()).trimmed();
    const QString prefix = QStringLiteral("listening on port ");
    return line.startsWith(prefix) ? quint16(line.mid(prefix.size()).toUInt()) : 0;
  }
  bool stop() {
    _proc.terminate();
    return _proc.waitForFinished(kWaitMs);
  }

 private:
  QProcess _proc;
};

}  // namespace

class tst_Ppp : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void replayDay();
  void userSolutions();

 private:
  QString path(const QString& name) const { return _dir.filePath(name); }
  // Options file of one solution; its name.
  QString options(const QString& mode, const QString& sateph, int navsys);
  QTemporaryDir _dir;
  QString _rnx2rtkp;
  QString _sp3, _obs, _nav, _clk;
  QString _ssr;              // the recorded stream
  QString _ownSp3, _ownClk;  // the server's product files
};

void tst_Ppp::initTestCase() {
  const QString real = QStringLiteral(VRO_SHARED_DATA_DIR "/real");
  const QString obsGz = real + QStringLiteral("/ESBC00DNK_R_20201770000_01D_30S_MO.rnx.gz");
  const QString clkGz = real + QStringLiteral("/GRG0MGXFIN_20201770000_01D_30S_CLK.CLK.gz");
  if (!QFileInfo::exists(obsGz) || !QFileInfo::exists(clkGz)) {
    QSKIP("real data folder ../shared/data/real is absent");
  }
  _rnx2rtkp = QStandardPaths::findExecutable(QStringLiteral("rnx2rtkp"));
  if (_rnx2rtkp.isEmpty()) QSKIP("not installed: rnx2rtkp (Debian package rtklib)");
  QVERIFY(_dir.isValid());
  if (qEnvironmentVariableIsSet("VRO_PPP_KEEP")) {
    _dir.setAutoRemove(false);
    qInfo("files kept in %s", qPrintable(_dir.path()));
  }
  _sp3 = real + QStringLiteral("/GRG0MGXFIN_20201770000_01D_15M_ORB.SP3");
  _obs = path(QStringLiteral("ESBC.rnx"));
  _clk = path(QStringLiteral("GRG.clk"));
  _nav = path(QStringLiteral("ESBC_nav.rnx"));
  QVERIFY(gunzip(obsGz, _obs));
  QVERIFY(gunzip(clkGz, _clk));
  QVERIFY(navWithoutFifthGlonassLine(real + QStringLiteral("/ESBC00DNK_R_20201770000_01D_MN.rnx"),
                                     _nav));
}

// The day through the real server: ephemerides and the product pair on one data clock,
// the stream recorded by the broadcaster, the product files written by the server.
void tst_Ppp::replayDay() {
  const QString recordDir = path(QStringLiteral("record"));
  const QString sp3Dir = path(QStringLiteral("sp3"));
  const QString rnxDir = path(QStringLiteral("rnx"));
  for (const QString& d : {recordDir, sp3Dir, rnxDir}) QVERIFY(QDir().mkpath(d));
  const qint64 wallStart = QDateTime::currentSecsSinceEpoch() + kWallStartDelayS;
  const QStringList clock = {QStringLiteral("--speed"),      QString::number(kSpeed),
                             QStringLiteral("--start"),      QLatin1String(kReplayStart),
                             QStringLiteral("--wall-start"), QString::number(wallStart)};

  ListeningTool caster;
  const quint16 casterPort =
      caster.start(QStringLiteral(VRO_TESTCASTER_BINARY),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--mount"),
                    QStringLiteral("%1:%2").arg(QLatin1String(kMount), QLatin1String(kPassword)),
                    QStringLiteral("--record"), recordDir});
  QVERIFY(casterPort != 0);
  ListeningTool eph;
  const quint16 ephPort =
      eph.start(QStringLiteral(VRO_REPLAYEPH_BINARY),
                QStringList{QStringLiteral("--port"), QStringLiteral("0")} + clock +
                    QStringList{QStringLiteral(VRO_SHARED_DATA_DIR
                                               "/real/ESBC00DNK_R_20201770000_01D_MN.rnx")});
  QVERIFY(ephPort != 0);

  const quint16 clkPort = freePort();
  const QString records = path(QStringLiteral("corrections-1.txt"));
  VroProcess vro(_dir.path());
  vro.writeSettings({{"logFile", path(QStringLiteral("vro.log"))},
                     {"clkPort", QString::number(clkPort)},
                     {"ephHost", "127.0.0.1"},
                     {"ephPort", QString::number(ephPort)},
                     {"mountpoint_1", QString::fromLatin1(kMount)},
                     {"outHost1", "127.0.0.1"},
                     {"outPort1", QString::number(casterPort)},
                     {"password1", QString::fromLatin1(kPassword)},
                     {"outFile_1", records},
                     {"refSys_1", "IGS05"},
                     {"messages_1", "RTCM-SSR"},
                     {"ephemeris_1", 2},
                     // The URA of the final products replayed (about 2 cm): a user states the
                     // accuracy of the products in use, and RTKLIB weights the satellites by it.
                     {"ssrUra_1", "0.02"},
                     {"rnxPath", rnxDir},
                     {"rnxIntr", "1 day"},
                     {"sp3Path", sp3Dir},
                     {"sp3Intr", "1 day"}});
  QVERIFY(vro.start());

  QProcess clk;
  clk.setProcessChannelMode(QProcess::MergedChannels);
  clk.start(QStringLiteral(VRO_REPLAYCLK_BINARY),
            QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--port"), QString::number(clkPort),
                        QStringLiteral("--all-systems"), QStringLiteral("--eoe"),
                        QStringLiteral("--clk"), _clk} +
                clock + QStringList{_sp3});
  QVERIFY(clk.waitForStarted(kWaitMs));
  QVERIFY(clk.waitForFinished(kReplayWaitMs));
  const QByteArray clkOut = clk.readAll();
  QCOMPARE(clk.exitCode(), 0);
  // Every clock epoch reached the server.
  QVERIFY2(clkOut.contains("2880 epochs sent") && clkOut.contains("0 epochs skipped"),
           clkOut.constData());
  // The last epoch is closed by the pause after it.
  const auto lastEpochDone = [&] {
    return fileText(records).contains(QStringLiteral("2111 %1").arg(kLastSp3Tow, 0, 'f', 1));
  };
  QTRY_VERIFY_WITH_TIMEOUT(lastEpochDone(), kWaitMs);
  QVERIFY(vro.terminate(kWaitMs));
  QVERIFY(caster.stop());
  eph.stop();

  _ssr = path(QStringLiteral("ssr.rtcm3"));  // rnx2rtkp reads SSR from "*.rtcm3" inputs
  QVERIFY(QFile::copy(recordDir + QLatin1Char('/') + QLatin1String(kMount) + ".rtcm", _ssr));
  QVERIFY(QFileInfo(_ssr).size() > 0);
  _ownSp3 = sp3Dir + QStringLiteral("/VRO21114.sp3");
  _ownClk = rnxDir + QStringLiteral("/VRO21114.clk");
  QVERIFY(QFileInfo::exists(_ownSp3));
  QVERIFY(QFileInfo::exists(_ownClk));
}

QString tst_Ppp::options(const QString& mode, const QString& sateph, int navsys) {
  const QString name = path(QStringLiteral("%1_%2_%3.conf").arg(mode, sateph).arg(navsys));
  QFile f(name);
  if (f.open(QIODevice::WriteOnly)) {
    f.write(QString::fromLatin1(kOptions).arg(mode, sateph).arg(navsys).toLatin1());
  }
  return name;
}

void tst_Ppp::userSolutions() {
  if (_ssr.isEmpty()) QSKIP("the replay of the day failed");
  struct t_run {
    QString out;
    QStringList args;
  };
  std::vector<t_run> runs;
  const QString end = QLatin1String(kSolutionEnd);
  const auto add = [&](const QString& name, const QString& mode, const QString& sateph, int navsys,
                       const QString& start, const QStringList& inputs) {
    t_run r;
    r.out = path(name + QStringLiteral(".pos"));
    r.args = {QStringLiteral("-k"), options(mode, sateph, navsys), QStringLiteral("-o"), r.out};
    if (!start.isEmpty()) {
      r.args << QStringLiteral("-ts") << QLatin1String(kDate) << start;
    }
    r.args << QStringLiteral("-te") << QLatin1String(kDate) << end;
    r.args << _obs << _nav << inputs;
    runs.push_back(r);
    return r.out;
  };
  struct t_files {
    QString brdcKin, ssrKin, ssrSta, precKin, precSta, precStaLate, ownStaLate;
  };
  std::vector<t_files> files;
  const QString kin = QStringLiteral("ppp-kine");
  const QString sta = QStringLiteral("ppp-static");
  const QString brdc = QStringLiteral("brdc");
  const QString ssr = QStringLiteral("brdc+ssrcom");
  const QString prec = QStringLiteral("precise");
  const QString own = QLatin1String(kOwnStart);
  for (const t_row& row : kRows) {
    const QString n = QString::number(row.navsys);
    t_files f;
    f.brdcKin = add("brdc_kin_" + n, kin, brdc, row.navsys, {}, {});
    f.ssrKin = add("ssr_kin_" + n, kin, ssr, row.navsys, {}, {_ssr});
    f.ssrSta = add("ssr_sta_" + n, sta, ssr, row.navsys, {}, {_ssr});
    f.precKin = add("prec_kin_" + n, kin, prec, row.navsys, {}, {_sp3, _clk});
    f.precSta = add("prec_sta_" + n, sta, prec, row.navsys, {}, {_sp3, _clk});
    f.precStaLate = add("prec_sta_late_" + n, sta, prec, row.navsys, own, {_sp3, _clk});
    f.ownStaLate = add("own_sta_late_" + n, sta, prec, row.navsys, own, {_ownSp3, _ownClk});
    files.push_back(f);
  }

  // A few runs at a time.
  std::vector<std::unique_ptr<QProcess>> active;
  size_t next = 0;
  while (next < runs.size() || !active.empty()) {
    while (next < runs.size() && int(active.size()) < kParallelRuns) {
      auto p = std::make_unique<QProcess>();
      p->setStandardErrorFile(QProcess::nullDevice());
      p->start(_rnx2rtkp, runs[next++].args);
      QVERIFY(p->waitForStarted(kWaitMs));
      active.push_back(std::move(p));
    }
    QVERIFY(active.front()->waitForFinished(kRunWaitMs));
    QCOMPARE(active.front()->exitCode(), 0);
    active.erase(active.begin());
  }

  struct t_figures {
    double brdcRms, ssrRms, precRms;  // [m] kinematic
    int ssrEpochs, precEpochs;        // after the first hour
    double ssrStatic, ownStatic;      // [m]
  };
  std::vector<t_figures> figures;
  for (const t_files& f : files) {
    const std::vector<t_epoch> precSta = readSolution(f.precSta);
    const std::vector<t_epoch> precStaLate = readSolution(f.precStaLate);
    const std::vector<t_epoch> ssrSta = readSolution(f.ssrSta);
    const std::vector<t_epoch> ownStaLate = readSolution(f.ownStaLate);
    QVERIFY(!precSta.empty() && !precStaLate.empty() && !ssrSta.empty() && !ownStaLate.empty());
    const double* ref = precSta.back().x;
    t_figures fig{};
    int brdcEpochs = 0;
    fig.brdcRms = rmsAfterFirstHour(readSolution(f.brdcKin), ref, &brdcEpochs);
    fig.ssrRms = rmsAfterFirstHour(readSolution(f.ssrKin), ref, &fig.ssrEpochs);
    fig.precRms = rmsAfterFirstHour(readSolution(f.precKin), ref, &fig.precEpochs);
    fig.ssrStatic = distance(ssrSta.back().x, ref);
    fig.ownStatic = distance(ownStaLate.back().x, precStaLate.back().x);
    figures.push_back(fig);
  }

  // Every row's figures first, then the checks.
  qInfo(
      "PPP of ESBC 2020-06-25 to 23:45: kinematic 3D RMS after the first hour; static final "
      "position from the precise products' (our files against the originals from %s)",
      kOwnStart);
  for (size_t ii = 0; ii < figures.size(); ++ii) {
    const t_row& row = kRows[ii];
    const t_figures& fig = figures[ii];
    qInfo(
        "  %-12s broadcast %.3f m | our SSR %.3f m | precise %.3f m | ratio %.2f (limit %.2f, "
        "goal %.2f) | static %.1f mm (limit %.0f) | our files %.1f mm (limit %.0f)",
        row.name, fig.brdcRms, fig.ssrRms, fig.precRms, fig.ssrRms / fig.precRms,
        row.kinematicRatio, kGoalRatio, fig.ssrStatic * 1e3, row.staticM * 1e3, fig.ownStatic * 1e3,
        row.ownStaticM * 1e3);
  }
  for (size_t ii = 0; ii < figures.size(); ++ii) {
    const t_row& row = kRows[ii];
    const t_figures& fig = figures[ii];
    QVERIFY2(fig.ssrEpochs >= kMinCoverage * fig.precEpochs, row.name);
    QVERIFY2(fig.ssrRms <= row.kinematicRatio * fig.precRms, row.name);
    QVERIFY2(fig.ssrStatic <= row.staticM, row.name);
    QVERIFY2(fig.ownStatic <= row.ownStaticM, row.name);
  }
}

QTEST_GUILESS_MAIN(tst_Ppp)
#include "tst_ppp.moc"
