// A few hours of real products through the engine: the 2009-04-01 global broadcast
// files and the precise orbit of that day. Every satellite with an ephemeris gets a
// correction in every epoch, and the corrections have the size of broadcast errors.
#include <QtTest>
#include <QTemporaryDir>
#include <algorithm>

#include "ephemeris.h"
#include "navrecord.h"
#include "sp3file.h"
#include "testpeers.h"
#include "vroidentity.h"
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
}  // namespace

class tst_realdata : public QObject {
  Q_OBJECT

 private slots:
  void correctionsFor2009();
};

void tst_realdata::correctionsFor2009() {
  if (!QFile::exists(kReal + "/brdc0910.09n") || !QFile::exists(kReal + "/esa15253.sp3")) {
    QSKIP("real GNSS data folder ../shared/data/real is absent; skipping the real-data replay");
  }
  QTemporaryDir dir;
  writeSettings({{"clkPort", "0"}, {"outFile_1", dir.filePath("c1.txt")}});

  QVector<vrotools::NavRecord> records;
  for (const char* name : {"/brdc0910.09n", "/brdc0910.09g"}) {
    vrotools::NavReadResult nav;
    QString error;
    QVERIFY2(vrotools::readNavFile(kReal + name, vrotools::GloTimeScale::Auto, nav, error),
             qPrintable(error));
    records += nav.records;
  }
  vrotools::assignReleaseTimes(records, vrotools::ReleaseRule());

  vrotools::Sp3Reader sp3;
  QString error;
  QVERIFY2(sp3.open(kReal + "/esa15253.sp3", error), qPrintable(error));

  t_vro engine(nullptr);
  QSet<QString> withEph;
  int next = 0;
  int epochs = 0;
  int expectedLines = 0;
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
      t_eph* eph = r.isGlonass() ? static_cast<t_eph*>(new t_ephGlo) : new t_ephGPS;
      QStringList lines;
      for (const QString& l : r.lines) {
        lines << QString(l).remove('\n');
      }
      eph->read(lines);
      withEph.insert(eph->prn());
      engine.addEphemeris(eph, int(r.bytes().size()));
    }
    const vrotools::InputEpoch input = vrotools::formatInputEpoch(epoch, vrotools::SatFilter());
    QStringList satLines;
    for (const QByteArray& l : input.text.split('\n')) {
      if (l.startsWith('P')) {
        satLines << QString::fromLatin1(l.mid(1));
        if (withEph.contains(QString::fromLatin1(l.mid(1, 3)))) {
          ++expectedLines;
        }
      }
    }
    const vrotools::Calendar& c = epoch.calendar;
    int week = 0;
    double sec = 0.0;
    GPSweekFromYMDhms(c.year, c.month, c.day, c.hour, c.minute, c.second, week, sec);
    engine.processEpoch(week, sec, satLines);
    ++epochs;
  }
  QVERIFY(epochs >= 16);

  QFile f(dir.filePath("c1.txt"));
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromLatin1(f.readAll()).split('\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), expectedLines);

  QVector<double> orbitGps, orbitGlo, clockGps;
  for (const QString& line : lines) {
    const QStringList f2 = line.simplified().split(' ');
    QCOMPARE(f2.size(), 8);
    const double clk = f2[4].toDouble();
    const double orbit = std::sqrt(f2[5].toDouble() * f2[5].toDouble() +
                                   f2[6].toDouble() * f2[6].toDouble() +
                                   f2[7].toDouble() * f2[7].toDouble());
    if (f2[2].startsWith('G')) {
      orbitGps << orbit;
      clockGps << std::fabs(clk);
    } else {
      orbitGlo << orbit;
    }
  }
  qInfo("%d epochs, %d correction lines; median orbit correction GPS %.2f m, GLONASS %.2f m; "
        "median |clock| GPS %.2f m",
        epochs, int(lines.size()), median(orbitGps), median(orbitGlo), median(clockGps));
  // Broadcast orbit errors: decimetres to a few metres.
  QVERIFY(median(orbitGps) > 0.05 && median(orbitGps) < 5.0);
  QVERIFY(median(orbitGlo) > 0.1 && median(orbitGlo) < 15.0);
}

int main(int argc, char* argv[]) {
  QTemporaryDir cfg;
  qputenv("XDG_CONFIG_HOME", cfg.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  vroSetApplicationIdentity();
  tst_realdata tc;
  return QTest::qExec(&tc, argc, argv);
}

#include "tst_realdata.moc"
