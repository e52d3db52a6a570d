// The real "vro -nw" program fed with damaged input on both of its input ports (the
// clocks-and-orbits port and the ephemeris server connection): random bytes, NUL
// bytes, overlong lines, lines of one character, numbers out of range. It must neither
// crash nor hang, and must process the next good epoch or record; a peer that never
// ends its line must not make its memory grow.
#include <QRandomGenerator>
#include <QtTest>

#include "vrorig.h"

using navdata::firstEpoch;

namespace {
// Pause between damaged chunks, so that each one is taken as an epoch of its own.
constexpr int kChunkPauseMs = 100;
// Bytes sent without a line end in the memory test, and the growth allowed for them.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kFloodBytes = 20 * 1024 * 1024;  // the sanitized reader is slow
#else
constexpr qint64 kFloodBytes = 50 * 1024 * 1024;
#endif
constexpr qint64 kAllowedGrowthKb = 30 * 1024;

QByteArray randomBytes(int n, quint32 seed) {
  QRandomGenerator gen(seed);
  QByteArray out(n, '\0');
  for (int i = 0; i < n; ++i) {
    out[i] = char(gen.bounded(256));
  }
  return out;
}

QByteArray repeated(const QByteArray& unit, int times) {
  QByteArray out;
  for (int i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

// Numbers no field can hold, in the places of the values of a navigation record.
QByteArray hostileRecord(const QString& prn, bool glonass) {
  static const char* const kValues[] = {" 1.00000000000e+308",   "-1.00000000000e+308",
                                        "                nan",   "                inf",
                                        " 99999999999999999999", "-2147483649",
                                        " 1.00000000000e-320",   "     -0.00000000e+00"};
  QByteArray out = prn.toLatin1() + " 99999 2147483647 -5 99 99 99";
  for (int v = 0; v < 3; ++v) {
    out += kValues[v];
  }
  out += '\n';
  const int lines = glonass ? 3 : 7;
  for (int l = 0; l < lines; ++l) {
    out += "    ";
    for (int v = 0; v < 4; ++v) {
      out += kValues[(l * 4 + v) % 8];
    }
    out += '\n';
  }
  return out;
}
}  // namespace

class tst_vro_badinput : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void clocksPort_data();
  void clocksPort();
  void ephemerisServer_data();
  void ephemerisServer();
  void lineWithoutEnd_data();
  void lineWithoutEnd();

 private:
  std::unique_ptr<VroRig> _rig;
};

void tst_vro_badinput::init() { _rig = std::make_unique<VroRig>(); }

void tst_vro_badinput::cleanup() {
  if (_rig && QTest::currentTestFailed()) {
    qWarning().noquote() << "log of the failed test:\n" << _rig->log();
  }
  _rig.reset();
}

void tst_vro_badinput::clocksPort_data() {
  QTest::addColumn<QList<QByteArray>>("chunks");
  const QByteArray good = "PG02   9913.526202 -14009.502013  20043.508402    172.954389\n";
  QTest::newRow("random bytes") << QList<QByteArray>{randomBytes(64 * 1024, 1),
                                                     randomBytes(64 * 1024, 2)};
  QTest::newRow("NUL bytes") << QList<QByteArray>{
      QByteArray(4096, '\0') + "\n", "*\0 2008 11 15 23 20  0.0\n" + QByteArray(3, '\0') + "\n",
      QByteArray("*  2008 11 15 23 20  0.0\nP\0G02 1 2 3 4\nPG02\0 1 2 3 4\nPR04 1\0 2 3 4\n", 63)};
  QTest::newRow("overlong lines") << QList<QByteArray>{
      "*  2008 11 15 23 20  0.0\nP" + QByteArray(1024 * 1024, 'G') + "\n" + good,
      QByteArray(4095, ' ') + "\n", "*" + QByteArray(100000, '9') + "\n" + good};
  QTest::newRow("lines of only '*'")
      << QList<QByteArray>{repeated("*\n", 200), "*\n" + good, "*\n"};
  QTest::newRow("lines of only 'P'") << QList<QByteArray>{
      repeated("P\n", 200), "*  2008 11 15 23 20  0.0\n" + repeated("P\n", 200)};
  QTest::newRow("header numbers out of range") << QList<QByteArray>{
      "*  1e308 -1e308 nan inf 99999999999999999999 1e308\n" + good,
      "*  2147483647 2147483647 2147483647 2147483647 2147483647 1e308\n" + good,
      "*  -2147483648 -2147483648 -2147483648 -2147483648 -2147483648 -1e308\n" + good,
      "*  2008 11 15 23  9 nan\n" + good,
      "*  2008 11 15 23  9 inf\n" + good,
      "*  2008 11 15 23  9 -inf\n" + good,
      "*  2008 13 45 99 99 99999999.0\n" + good};
  QTest::newRow("satellite values out of range") << QList<QByteArray>{
      "*  2008 11 15 23 20  0.0\nPG02 1e308 -1e308 1e308 1e308\nPR04 nan inf -inf nan\n",
      "*  2008 11 15 23 20  5.0\nPG02 99999999999999999999 -99999999999999999999 0 0\n"
      "PR04 1e-320 -0 4.9e-324 1.7976931348623157e308\n"};
  QTest::newRow("epochs far from the records")
      << QList<QByteArray>{"*  2100  1  1  0  0  0.0\n" + good + "PR04 1 2 3 4\n",
                           "*  1980  1  6  0  0  0.0\n" + good + "PR04 1 2 3 4\n",
                           "*  2008 11 21 23  0  0.0\n" + good + "PR04 1 2 3 4\n"};
  QTest::newRow("one satellite 500 times") << QList<QByteArray>{
      "*  2008 11 15 23 20  0.0\n" + repeated(good, 500) +
      repeated("PR04   9918.187580  23513.478040    319.847487    151.558351\n", 500)};
}

void tst_vro_badinput::clocksPort() {
  QFETCH(QList<QByteArray>, chunks);
  VroRig& r = *_rig;
  r.caster.addMount("M1", "pw1");
  QMap<QString, QVariant> s = r.streamSettings(1, "pw1");
  s.insert("rnxPath", r.path("."));
  s.insert("sp3Path", r.path("."));
  QVERIFY(r.start(s));
  QVERIFY(r.waitForRecords());
  QVERIFY(r.connectClocks());
  for (const QByteArray& chunk : chunks) {
    r.sendRaw(chunk);
    r.clocks->waitForBytesWritten(kWaitMs);
    QTest::qWait(kChunkPauseMs);
  }
  r.sendRaw("\n");

  // The next good epoch is processed as if nothing had happened: after the chunks' epochs,
  // within the records' validity (R04 of 23:15 serves until 23:45).
  const QDateTime t = firstEpoch().addSecs(1200);
  r.sendEpoch(t);
  QVERIFY(r.waitForCorrection("R04", t));
  QVERIFY2(r.saneCorrection("G02", t, 11), qPrintable(r.corrections()));
  QVERIFY2(r.saneCorrection("R04", t), qPrintable(r.corrections()));
  QVERIFY(r.vro.running());
}

void tst_vro_badinput::ephemerisServer_data() {
  QTest::addColumn<QByteArray>("junk");
  QTest::newRow("random bytes") << randomBytes(64 * 1024, 3);
  QTest::newRow("NUL bytes") << QByteArray(4096, '\0') + "\n" + QByteArray(16, '\0') + "\n" +
                                    QByteArray("G07\0 2008 11 15 22 00 00\n", 25);
  QTest::newRow("overlong line") << "G07 " + QByteArray(1024 * 1024, '7') + "\n";
  QTest::newRow("lines of only '*'") << repeated("*\n", 203);
  QTest::newRow("lines of only 'P'") << repeated("P\n", 203);
  QTest::newRow("lines of only 'R'") << repeated("R\n", 203);
  QTest::newRow("numbers out of range")
      << hostileRecord("G07", false) + hostileRecord("R09", true) + hostileRecord("G09", false);
  const QDate farDay(2100, 1, 1);
  QTest::newRow("reference epochs far from the input")
      << navdata::gpsRecord("G07", QDateTime(farDay, QTime(0, 0), QTimeZone::utc()), 7) +
             navdata::gloRecord("R09", QDateTime(farDay, QTime(0, 15), QTimeZone::utc())) +
             navdata::gloRecord("R11",
                                QDateTime(QDate(2008, 11, 20), QTime(0, 15), QTimeZone::utc()));
}

void tst_vro_badinput::ephemerisServer() {
  QFETCH(QByteArray, junk);
  VroRig& r = *_rig;
  const QByteArray g05 =
      navdata::gpsRecord("G05", QDateTime(QDate(2008, 11, 15), QTime(22, 0), QTimeZone::utc()), 21);
  r.sky.add(g05);
  // The first connection carries the good records and the damage, then ends (which
  // drops whatever partial record the damage left); the second brings a new satellite.
  r.eph.queueGreeting(navdata::standardRecords() + junk);
  r.eph.setGreeting(g05);
  QVERIFY(r.start());
  QVERIFY(r.connectClocks());
  QVERIFY(waitUntil([&] {
    return fileText(r.path("eph-echo.txt")).size() >= navdata::standardRecords().size();
  }));
  r.eph.closeClients();
  QVERIFY(waitUntil(
      [&] { return fileText(r.path("eph-echo.txt")).endsWith(QString::fromLatin1(g05)); }));

  // An epoch that names the damaged satellites too: evaluated, whatever they hold.
  const QDateTime t = firstEpoch();
  r.sendEpoch(t, {"G02", "R04", "G07", "R09", "G09", "R11", "G05"});
  QVERIFY(r.waitForCorrection("G05", t));
  QVERIFY2(r.saneCorrection("G05", t, 21), qPrintable(r.corrections()));
  QVERIFY2(r.saneCorrection("R04", t), qPrintable(r.corrections()));
  // And the next one as well: nothing is stuck.
  const QDateTime t2 = t.addSecs(5);
  r.sendEpoch(t2, {"G02", "R04", "G05"});
  QVERIFY(r.waitForCorrection("G05", t2));
  QVERIFY(r.saneCorrection("G02", t2, 11));
  QVERIFY(r.vro.running());
}

void tst_vro_badinput::lineWithoutEnd_data() {
  QTest::addColumn<bool>("ephemerisPort");
  QTest::addColumn<QString>("message");
  QTest::newRow("clocks-and-orbits port")
      << false << "Clocks & orbits port: Line longer than 4096 bytes dropped";
  QTest::newRow("ephemeris server") << true << "Ephemeris server: Overlong line dropped";
}

void tst_vro_badinput::lineWithoutEnd() {
  QFETCH(bool, ephemerisPort);
  QFETCH(QString, message);
  VroRig& r = *_rig;
  const QByteArray g05 =
      navdata::gpsRecord("G05", QDateTime(QDate(2008, 11, 15), QTime(22, 0), QTimeZone::utc()), 21);
  r.sky.add(g05);
  const QDateTime t1 = firstEpoch();
  QVERIFY(r.startWithEpoch(t1));
  const qint64 baselineKb = r.vro.residentKb();
  QVERIFY(baselineKb > 0);

  // A flood without a line end, then a line end, then a second overlong line.
  const QByteArray mega(1024 * 1024, 'A');
  auto flood = [&](qint64 bytes) {
    for (qint64 sent = 0; sent < bytes; sent += mega.size()) {
      if (ephemerisPort) {
        r.eph.send(mega);
      } else {
        r.sendRaw(mega);
      }
      QTest::qWait(1);
    }
    if (ephemerisPort) {
      r.eph.send("\n");
    } else {
      r.sendRaw("\n");
    }
  };
  flood(kFloodBytes);
  flood(5 * mega.size());

  // Good input after it: everything before has been read by then.
  const QDateTime t2 = t1.addSecs(5);
  if (ephemerisPort) {
    r.eph.send(g05);
    QVERIFY(waitUntil(
        [&] { return fileText(r.path("eph-echo.txt")).endsWith(QString::fromLatin1(g05)); },
        kWaitMs * 6));
    r.sendEpoch(t2, {"G02", "R04", "G05"});
    QVERIFY(r.waitForCorrection("G05", t2));
    QVERIFY(r.saneCorrection("G05", t2, 21));
  } else {
    r.sendEpoch(t2);
    QVERIFY(r.waitForCorrection("R04", t2, 1, kWaitMs * 6));
    QVERIFY(r.saneCorrection("G02", t2, 11));
  }
  const qint64 peakKb = r.vro.peakResidentKb();
  qInfo("resident %lld kB before, peak %lld kB after %lld MB without a line end", baselineKb,
        peakKb, kFloodBytes / (1024 * 1024));
  QVERIFY2(peakKb - baselineKb < kAllowedGrowthKb,
           qPrintable(QStringLiteral("grew by %1 kB").arg(peakKb - baselineKb)));
  QCOMPARE(r.log().count(message), 1);
  QVERIFY(r.vro.running());
}

QTEST_GUILESS_MAIN(tst_vro_badinput)
#include "tst_vro_badinput.moc"
