// A few hours of real products through the engine: the 2009-04-01 global broadcast
// files and the precise orbit of that day, and the 2020-06-25 multi-GNSS products. Every satellite
// with an ephemeris gets a correction in every epoch, and the corrections have the size of
// broadcast errors.
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "ephemeris.h"
#include "navrecord.h"
#include "settingsmain.h"
#include "sp3file.h"
#include "testpeers.h"
#include "vro.h"
#include "vrotime.h"

namespace {
const QString kReal = QStringLiteral(VRO_SHARED_DATA_DIR "/real");
constexpr double kHours = 4.0;

double median(QVector<double> v) {
  if (v.isEmpty()) {
    return 0.0;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Replays `hours` of the precise orbit through an engine fed the broadcast records as they
// come on the air; returns the correction lines of stream 1, or an empty list on failure.
struct Replay {
  QStringList lines;
  int epochs = 0;
  int expectedLines = 0;            // satellite lines whose satellite had a record
  int pastValidity = 0;             // of the others, lines whose record was past its validity
  QStringList pastValidityAt;       // "sat hh:mm" of those
  QMap<QString, int> epochsPerSat;  // satellites with a record: epochs they were in
  QMap<QString, int> freshEpochs;   // of those, epochs within kFreshS of the record's epoch
};

// A broadcast record serves a few hours around its epoch; a receiver that lost a satellite
// for longer (E14 of the 2020 file is not seen from 20:40 to 03:30) has no usable record.
constexpr double kFreshS = 3.0 * 3600.0;

bool replay(const QStringList& navFiles, const QString& sp3File, bool ssr, Replay& out) {
  QTemporaryDir dir;
  writeSettings({{"clkPort", "0"},
                 {"outFile_1", dir.filePath("c1.txt")},
                 {"messages_1", ssr ? "RTCM-SSR" : "4056"}});
  QVector<vrotools::NavRecord> records;
  for (const QString& name : navFiles) {
    vrotools::NavReadResult nav;
    QString error;
    if (!vrotools::readNavFile(kReal + name, vrotools::GloTimeScale::Auto, nav, error)) {
      qWarning("%s", qPrintable(error));
      return false;
    }
    records += nav.records;
  }
  vrotools::assignReleaseTimes(records, vrotools::ReleaseRule());
  vrotools::Sp3Reader sp3;
  QString error;
  if (!sp3.open(kReal + sp3File, error)) {
    qWarning("%s", qPrintable(error));
    return false;
  }
  vrotools::SatFilter filter;
  filter.others = ssr;
  t_vro engine(storedConfig());
  QSet<QString> withEph;
  QMap<QString, double> latestRef;   // [s] GPS time of each satellite's newest record
  QMap<QString, double> earlierRef;  // [s] and of the one it replaced
  int next = 0;
  vrotools::Sp3Epoch epoch;
  double firstTime = -1.0;
  while (sp3.readEpoch(epoch)) {
    if (firstTime < 0) {
      firstTime = epoch.time;
    }
    if (epoch.time - firstTime > kHours * 3600.0) {
      break;
    }
    // Everything on the air by now reaches the store, as the reader would deliver it.
    while (next < records.size() && records[next].releaseTime <= epoch.time) {
      const vrotools::NavRecord& r = records[next++];
      QStringList lines;
      for (const QString& l : r.lines) {
        lines << QString(l).remove('\n');
      }
      std::unique_ptr<t_eph> eph = newEphFromLines(lines);
      if (!eph) {
        continue;
      }
      withEph.insert(eph->prn());
      if (r.refTime > latestRef.value(eph->prn(), -1e30)) {
        earlierRef[eph->prn()] = latestRef.value(eph->prn(), -1e30);
        latestRef[eph->prn()] = r.refTime;
      }
      engine.addEphemeris(std::move(eph), int(r.bytes().size()));
    }
    const vrotools::InputEpoch input = vrotools::formatInputEpoch(epoch, filter);
    QStringList satLines;
    for (const QByteArray& l : input.text.split('\n')) {
      if (l.startsWith('P')) {
        satLines << QString::fromLatin1(l.mid(1));
        const QString prn = QString::fromLatin1(l.mid(1, 3));
        // A line for every satellite whose current record is within its validity, or, while
        // that one is not valid yet, the record it replaced.
        const double validity = recordValiditySeconds(prn.at(0).toLatin1());
        const double latest = latestRef.value(prn);
        const bool usable =
            std::fabs(epoch.time - latest) <= validity ||
            (latest > epoch.time && std::fabs(epoch.time - earlierRef.value(prn)) <= validity);
        if (withEph.contains(prn) && !usable) {
          ++out.pastValidity;
          out.pastValidityAt << prn + ' ' +
                                    QString::asprintf("%02d:%02d", epoch.calendar.hour,
                                                      epoch.calendar.minute);
        } else if (withEph.contains(prn)) {
          ++out.expectedLines;
          ++out.epochsPerSat[prn];
          if (std::fabs(epoch.time - latestRef.value(prn)) <= kFreshS) {
            ++out.freshEpochs[prn];
          }
        }
      }
    }
    const vrotools::Calendar& c = epoch.calendar;
    const t_gpsTime gps = gpsTimeFromCalendar(c.year, c.month, c.day, c.hour, c.minute, c.second);
    engine.processEpoch(gps, satLines);
    ++out.epochs;
  }
  QFile f(dir.filePath("c1.txt"));
  if (!f.open(QIODevice::ReadOnly)) {
    return false;
  }
  out.lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  return true;
}
}  // namespace

class tst_realdata : public QObject {
  Q_OBJECT

 private slots:
  void correctionsFor2009();
  void galileoFor2020();
};

void tst_realdata::correctionsFor2009() {
  if (!QFile::exists(kReal + "/brdc0910.09n") || !QFile::exists(kReal + "/esa15253.sp3")) {
    QSKIP("real GNSS data folder ../shared/data/real is absent; skipping the real-data replay");
  }
  Replay r;
  QVERIFY(replay({"/brdc0910.09n", "/brdc0910.09g"}, "/esa15253.sp3", false, r));
  QVERIFY(r.epochs >= 16);
  QCOMPARE(r.lines.size(), r.expectedLines);

  QVector<double> orbitGps, orbitGlo, clockGps;
  for (const QString& line : r.lines) {
    const QStringList f2 = line.simplified().split(' ');
    QCOMPARE(f2.size(), 8);
    const double clk = f2[4].toDouble();
    const double orbit =
        std::sqrt(f2[5].toDouble() * f2[5].toDouble() + f2[6].toDouble() * f2[6].toDouble() +
                  f2[7].toDouble() * f2[7].toDouble());
    if (f2[2].startsWith('G')) {
      orbitGps << orbit;
      clockGps << std::fabs(clk);
    } else {
      orbitGlo << orbit;
    }
  }
  qInfo(
      "%d epochs, %d correction lines (%d left out, record past its validity: %s); median "
      "orbit correction GPS %.2f m, GLONASS %.2f m; median |clock| GPS %.2f m",
      r.epochs, int(r.lines.size()), r.pastValidity, qPrintable(r.pastValidityAt.join(", ")),
      median(orbitGps), median(orbitGlo), median(clockGps));
  // Broadcast orbit errors: decimetres to a few metres.
  QVERIFY(median(orbitGps) > 0.05 && median(orbitGps) < 5.0);
  QVERIFY(median(orbitGlo) > 0.1 && median(orbitGlo) < 15.0);
}

// 2020-06-25, mixed RINEX 3.05 navigation and a multi-GNSS precise orbit, through a
// standard SSR stream: every Galileo satellite with a record gets a correction in every
// epoch, of the size of real broadcast errors.
void tst_realdata::galileoFor2020() {
  if (!QFile::exists(kReal + "/ESBC00DNK_R_20201770000_01D_MN.rnx") ||
      !QFile::exists(kReal + "/GRG0MGXFIN_20201770000_01D_15M_ORB.SP3")) {
    QSKIP("real GNSS data folder ../shared/data/real is absent; skipping the 2020 replay");
  }
  Replay r;
  QVERIFY(replay({"/ESBC00DNK_R_20201770000_01D_MN.rnx"}, "/GRG0MGXFIN_20201770000_01D_15M_ORB.SP3",
                 true, r));
  QVERIFY(r.epochs >= 16);
  QMap<QString, int> linesPerSat;
  QMap<QChar, QVector<double>> radial, along, cross, clock;
  for (const QString& line : r.lines) {
    const QStringList f = line.simplified().split(' ');
    QCOMPARE(f.size(), 8);
    ++linesPerSat[f[2]];
    const QChar sys = f[2][0];
    clock[sys] << std::fabs(f[4].toDouble());
    radial[sys] << std::fabs(f[5].toDouble());
    along[sys] << std::fabs(f[6].toDouble());
    cross[sys] << std::fabs(f[7].toDouble());
  }
  int galileo = 0;
  for (auto it = r.freshEpochs.begin(); it != r.freshEpochs.end(); ++it) {
    if (it.key().startsWith('E')) {
      ++galileo;
      QVERIFY2(linesPerSat.value(it.key()) >= it.value(),
               qPrintable(QString("%1: %2 lines for %3 epochs with a record of the last %4 h")
                              .arg(it.key())
                              .arg(linesPerSat.value(it.key()))
                              .arg(it.value())
                              .arg(kFreshS / 3600.0)));
    }
  }
  QVERIFY(galileo >= 20);
  for (QChar sys : {QChar('G'), QChar('R'), QChar('E')}) {
    qInfo("%c: %d lines, median |radial| %.3f m, |along| %.3f m, |cross| %.3f m, |clock| %.3f m",
          sys.toLatin1(), int(radial[sys].size()), median(radial[sys]), median(along[sys]),
          median(cross[sys]), median(clock[sys]));
  }
  // Galileo broadcast orbits: decimetres (the precise orbit refers to the centre of mass).
  QVERIFY(median(radial['E']) < 1.0 && median(along['E']) < 2.0 && median(cross['E']) < 2.0);
  QVERIFY(median(radial['E']) + median(along['E']) + median(cross['E']) > 0.01);
}

VRO_SETTINGS_TEST_MAIN(tst_realdata)

#include "tst_realdata.moc"
