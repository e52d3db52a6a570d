// The real "vro -nw" program when its peers and its disk misbehave: an ephemeris
// server that closes in the middle of a record and comes back, a broadcaster that
// refuses, drops an upload and comes back, a clocks-and-orbits client that is replaced,
// an output folder that stops being writable, a full disk, and SIGTERM in full flow.
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>
#include <csignal>
#include <random>

#include "rtcmcheck.h"
#include "testcaster.h"
#include "vrorig.h"

using navdata::firstEpoch;

namespace {
// The broadcaster's back-off after a failed attempt: 2^n s for the n-th call of open()
// since the last good connection (counted before the call's own increment).
constexpr int kFirstBackoffS = 2;
constexpr int kSecondBackoffS = 4;

QByteArray linesOf(const QByteArray& bytes, int first, int count) {
  const QList<QByteArray> lines = bytes.split('\n');
  QByteArray out;
  for (int i = first; i < first + count && i < lines.size(); ++i) {
    out += lines[i] + '\n';
  }
  return out;
}

// Every frame of every connection is whole and valid; only the end of a connection that
// the broadcaster cut may hold a partial frame.
QString uploadDamage(const FaultCaster& caster) {
  QString damage;
  for (int i = 0; i < caster.connections.size(); ++i) {
    const FaultCaster::Connection& c = caster.connections[i];
    const FrameCheck check = checkFrames(c.data);
    if (!check.clean() || (!c.cutByUs && c.open && check.openAtEnd)) {
      damage += QStringLiteral("connection %1: %2\n").arg(i).arg(check.summary());
    }
  }
  return damage;
}
}  // namespace

class tst_vro_faults : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void ephemerisServerClosesMidRecord();
  void broadcasterRefusesThenComesBack_data();
  void broadcasterRefusesThenComesBack();
  void stalledBroadcasterLeftAndRetried();
  void broadcasterDropsUpload_data();
  void broadcasterDropsUpload();
  void clocksClientReplaced();
  void productFolderStopsBeingWritable_data();
  void productFolderStopsBeingWritable();
  void fullDiskForLineFiles();
  void sigtermLeavesWholeLines_data();
  void sigtermLeavesWholeLines();

 private:
  std::unique_ptr<VroRig> _rig;
};

void tst_vro_faults::init() {
  _rig = std::make_unique<VroRig>();
  QVERIFY(_rig->eph.port() != 0 && _rig->caster.port() != 0);
}

void tst_vro_faults::cleanup() {
  if (_rig && QTest::currentTestFailed()) {
    qWarning().noquote() << "log of the failed test:\n"
                         << _rig->log() << "\ncorrections:\n"
                         << _rig->corrections().right(2000);
  }
  _rig.reset();
}

void tst_vro_faults::ephemerisServerClosesMidRecord() {
  VroRig& r = *_rig;
  const QDate day(2008, 11, 15);
  const QByteArray g05 =
      navdata::gpsRecord("G05", QDateTime(day, QTime(22, 0), QTimeZone::utc()), 21);
  r.sky.add(g05);
  QVERIFY(r.start());
  QVERIFY(r.connectClocks());
  const QStringList prns{"G02", "R04", "G05"};
  const QDateTime t1 = firstEpoch();
  QVERIFY(waitUntil(
      [&] { return fileText(r.path("eph-echo.txt")).toLatin1() == navdata::standardRecords(); }));
  r.sendEpoch(t1, prns);
  QVERIFY(r.waitForCorrection("R04", t1));
  QVERIFY(r.saneCorrection("G02", t1, 11));
  QVERIFY(!r.corrections().contains(" G05 "));  // no record yet

  // Three lines of G05's record, then the server closes and goes away.
  const QByteArray partial = linesOf(g05, 0, 3);
  r.eph.send(partial);
  QVERIFY(waitUntil(
      [&] { return fileText(r.path("eph-echo.txt")).endsWith(QString::fromLatin1(partial)); }));
  r.eph.closeClients();
  r.eph.stopListening();
  QVERIFY(waitUntil([&] { return r.log().contains("Ephemeris server: Connection lost ("); }));

  // It comes back on the same port with the whole record.
  r.eph.setGreeting(g05);
  QVERIFY(r.eph.listen(r.eph.port()));
  QVERIFY(waitUntil([&] {
    return fileText(r.path("eph-echo.txt")).toLatin1() ==
           navdata::standardRecords() + partial + g05;
  }));

  // The partial record was dropped: the new one is read from its own first line on.
  const QDateTime t2 = t1.addSecs(5);
  r.sendEpoch(t2, prns);
  QVERIFY(r.waitForCorrection("G05", t2));
  QVERIFY2(r.saneCorrection("G05", t2, 21), qPrintable(r.corrections()));
  QVERIFY(r.saneCorrection("G02", t2, 11));
  QVERIFY(r.saneCorrection("R04", t2));
  QCOMPARE(r.log().count("Ephemeris server: Connection opened ("), 1);
  QCOMPARE(r.log().count("Ephemeris server: Connection lost ("), 1);
  QCOMPARE(r.log().count("Ephemeris server: Connection opened again ("), 1);
  QVERIFY(r.vro.running());
}

void tst_vro_faults::broadcasterRefusesThenComesBack_data() {
  QTest::addColumn<bool>("portClosed");
  QTest::addColumn<QString>("failureMessage");
  QTest::newRow("connection refused (port closed)") << true << "Broadcaster: Connection refused";
  QTest::newRow("log-in refused (wrong password)") << false << "Broadcaster: Connection broken";
}

void tst_vro_faults::stalledBroadcasterLeftAndRetried() {
  // The broadcaster takes the log-in and never reads again. With stallTimeout_1=1 the
  // server leaves the connection a second after the broadcaster stopped taking data,
  // says why, and tries again after the back-off; the correction files go on.
  VroRig& r = *_rig;
  vrotools::TestCasterConfig config;
  config.passwords.insert(QStringLiteral("M1"), "pw1");
  config.stopReading = true;
  vrotools::TestCaster stalled(config);
  QVERIFY(stalled.listen(0));
  QMap<QString, QVariant> s = r.streamSettings(1, "pw1");
  s.insert("outPort1", QString::number(stalled.serverPort()));
  s.insert("stallTimeout_1", "1");
  QVERIFY(r.start(s));
  QVERIFY(r.connectClocks());
  QVERIFY(r.waitForRecords());
  const QString lost =
      "Broadcaster: Connection lost (stream 1, M1: broadcaster took no data for 1 s)";
  QDateTime t = firstEpoch();
  QElapsedTimer clock;
  clock.start();
  while (!r.log().contains(lost) && clock.elapsed() < kWaitMs) {
    r.sendEpoch(t);
    t = t.addSecs(1);
    QTest::qWait(20);
  }
  QVERIFY(r.log().contains(lost));
  QVERIFY(r.waitForCorrection("R04", t.addSecs(-1)));
  // Retried once the back-off of a short connection allows (the broadcaster, which still
  // holds the mountpoint, refuses the new log-in).
  QVERIFY(waitUntil([&] {
    r.sendEpoch(t);
    t = t.addSecs(1);
    return stalled.requests() >= 2;
  }));
  QVERIFY(r.vro.running());
}

void tst_vro_faults::broadcasterRefusesThenComesBack() {
  QFETCH(bool, portClosed);
  QFETCH(QString, failureMessage);
  VroRig& r = *_rig;
  r.caster.addMount("M1", portClosed ? "pw1" : "other");
  if (portClosed) {
    r.caster.stopListening();
  }
  QVERIFY(r.start(r.streamSettings(1, "pw1")));
  QVERIFY(r.connectClocks());
  QVERIFY(r.waitForRecords());

  // First epoch: one attempt, which fails; the correction lines are written anyway.
  QElapsedTimer sinceAttempt;
  sinceAttempt.start();
  const QDateTime t1 = firstEpoch();
  r.sendEpoch(t1);
  QVERIFY(r.waitForCorrection("R04", t1));
  QVERIFY(waitUntil([&] { return r.log().contains(failureMessage); }));
  const int attempts = r.caster.connections.size();
  QCOMPARE(attempts, portClosed ? 0 : 1);

  // The broadcaster is back.
  if (portClosed) {
    QVERIFY(r.caster.listen(r.caster.port()));
  }
  r.caster.addMount("M1", "pw1");

  // Within the back-off: no attempt. open() runs before the lines are written, so once
  // they are there the stream has made its choice.
  const QDateTime t2 = t1.addSecs(1);
  r.sendEpoch(t2);
  QVERIFY(r.waitForCorrection("R04", t2));
  QVERIFY2(sinceAttempt.elapsed() < kFirstBackoffS * 1000, "the machine is too slow for this test");
  QCOMPARE(r.caster.connections.size(), attempts);

  // After the (doubled) back-off the stream tries again and uploads.
  QTest::qWait(int(qMax<qint64>(0, kSecondBackoffS * 1000 + 500 - sinceAttempt.elapsed())));
  const QDateTime t3 = t1.addSecs(5);
  r.sendEpoch(t3);
  QVERIFY(r.waitForCorrection("R04", t3));
  QVERIFY(waitUntil([&] { return checkFrames(r.caster.dataFor("M1")).epochs.size() == 1; }));
  QCOMPARE(r.caster.connections.size(), attempts + 1);
  const FrameCheck check = checkFrames(r.caster.dataFor("M1"));
  QVERIFY2(check.complete(), qPrintable(check.summary()));
  int week = 0;
  double sec = 0.0;
  navdata::Sky::gpsTime(t3, week, sec);
  QCOMPARE(check.epochs[0].gpsSecondOfWeek, int(sec));
  QCOMPARE(r.log().count("Broadcaster: Connection opened"), 1);
  QVERIFY(r.vro.running());
  // Every line has its time stamp, the failures' too.
  static const QRegularExpression stamp("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S");
  const QStringList lines = r.log().split('\n', Qt::SkipEmptyParts);
  QVERIFY(lines.size() > 3);
  for (const QString& line : lines) {
    QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
  }
}

void tst_vro_faults::broadcasterDropsUpload_data() {
  QTest::addColumn<qint64>("dropAfterBytes");
  QTest::newRow("reset between epochs") << qint64(-1);
  QTest::newRow("closed in the middle of a frame") << qint64(50);
}

void tst_vro_faults::broadcasterDropsUpload() {
  QFETCH(qint64, dropAfterBytes);
  VroRig& r = *_rig;
  r.caster.addMount("M1", "pw1");
  QVERIFY(r.start(r.streamSettings(1, "pw1")));
  QVERIFY(r.connectClocks());
  QVERIFY(r.waitForRecords());

  QDateTime t = firstEpoch();
  r.sendEpoch(t);
  QVERIFY(waitUntil([&] { return checkFrames(r.caster.dataFor("M1")).epochs.size() == 1; }));

  if (dropAfterBytes < 0) {
    r.caster.dropClients();
  } else {
    // The first connection has sent more than that already: the next epoch's frames
    // on it are cut after `dropAfterBytes` bytes.
    r.caster.setDropAfter(r.caster.connections[0].data.size() + dropAfterBytes);
  }
  // Epochs a little over a second apart until a new connection carries data. The
  // back-off after a good connection is 1 s, and it doubles at every epoch that finds
  // no connection, attempt or not: the first epoch after the drop must come after it.
  QVERIFY(waitUntil(
      [&] {
        if (r.caster.connections.size() >= 2 && !r.caster.connections.last().data.isEmpty() &&
            !r.caster.connections.last().cutByUs) {
          return true;
        }
        QTest::qWait(1200);
        t = t.addSecs(1);
        r.sendEpoch(t);
        return false;
      },
      kWaitMs));
  r.caster.setDropAfter(-1);
  t = t.addSecs(1);
  r.sendEpoch(t);
  QVERIFY(r.waitForCorrection("R04", t));
  int week = 0;
  double sec = 0.0;
  navdata::Sky::gpsTime(t, week, sec);
  QVERIFY(waitUntil([&] {
    const FrameCheck last = checkFrames(r.caster.connections.last().data);
    return !last.epochs.isEmpty() && last.epochs.last().gpsSecondOfWeek == int(sec);
  }));

  const QString damage = uploadDamage(r.caster);
  QVERIFY2(damage.isEmpty(), qPrintable(damage));
  // The new connection starts with a frame of its own: nothing left over from the cut one.
  QCOMPARE(quint8(r.caster.connections.last().data.at(0)), quint8(0xD3));
  QVERIFY(r.caster.connections[0].cutByUs || r.caster.connections[1].cutByUs);
  QVERIFY(r.vro.running());
}

void tst_vro_faults::clocksClientReplaced() {
  VroRig& r = *_rig;
  const QDateTime t1 = firstEpoch();
  QVERIFY(r.startWithEpoch(t1));

  // The first client leaves in the middle of an epoch.
  const QByteArray epoch2 = r.sky.epoch(t1.addSecs(5), navdata::standardPrns());
  r.sendRaw(epoch2.left(epoch2.indexOf('\n') + 20));
  r.clocks->waitForBytesWritten(1000);
  r.dropClocks();

  // Another one connects and goes on.
  QVERIFY(r.connectClocks());
  const QDateTime t3 = t1.addSecs(10);
  r.sendEpoch(t3);
  QVERIFY(r.waitForCorrection("R04", t3));
  QVERIFY(r.saneCorrection("G02", t3, 11));

  // And a third replaces the second while it is still connected.
  auto second = std::move(r.clocks);
  QVERIFY(r.connectClocks());
  QVERIFY(waitUntil([&] { return second->state() == QAbstractSocket::UnconnectedState; }));
  const QDateTime t4 = t1.addSecs(15);
  r.sendEpoch(t4);
  QVERIFY(r.waitForCorrection("R04", t4));
  QCOMPARE(r.log().count("Clocks & orbits port: Waiting for client to connect"), 3);
  QVERIFY(r.vro.running());
}

void tst_vro_faults::productFolderStopsBeingWritable_data() {
  QTest::addColumn<bool>("byChmod");
  QTest::newRow("folder replaced by a file") << false;
  QTest::newRow("folder made read-only") << true;
}

void tst_vro_faults::productFolderStopsBeingWritable() {
  QFETCH(bool, byChmod);
  if (byChmod && geteuid() == 0) {
    QSKIP(
        "running as root: a read-only folder does not stop root from writing "
        "(the \"folder replaced by a file\" row covers the failure)");
  }
  VroRig& r = *_rig;
  const QString rnx = r.path("rnx");
  const QString sp3 = r.path("sp3");
  QVERIFY(QDir().mkpath(rnx));
  QVERIFY(QDir().mkpath(sp3));
  QVERIFY(
      r.start({{"rnxPath", rnx}, {"rnxIntr", "1 min"}, {"sp3Path", sp3}, {"sp3Intr", "1 min"}}));
  QVERIFY(r.waitForRecords());
  QVERIFY(r.connectClocks());

  // 23:09:40 goes to the _X09 files.
  const QDateTime t1 = firstEpoch();
  r.sendEpoch(t1);
  QVERIFY(r.waitForCorrection("R04", t1));
  QVERIFY(waitUntil([&] { return QFile::exists(rnx + "/VRO15056_X09.clk"); }));

  // The folder stops being writable before the roll-over to _X10.
  if (byChmod) {
    QVERIFY(QFile::setPermissions(rnx, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  } else {
    QVERIFY(QDir().rename(rnx, r.path("rnx-away")));
    QFile blocker(rnx);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
  }
  const QDateTime t2 = t1.addSecs(20);  // 23:10:00
  r.sendEpoch(t2);
  QVERIFY(r.waitForCorrection("R04", t2));
  QVERIFY(waitUntil([&] { return r.log().contains(QStringLiteral("Clock RINEX: Cannot open ") + rnx); }));
  QVERIFY(waitUntil([&] { return fileText(sp3 + "/VRO15056_X10.sp3").contains("PR04"); }));

  // Writable again: the next roll-over (23:11) opens its file.
  if (byChmod) {
    QVERIFY(QFile::setPermissions(
        rnx, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  } else {
    QVERIFY(QFile::remove(rnx));
    QVERIFY(QDir().rename(r.path("rnx-away"), rnx));
  }
  const QDateTime t3 = t1.addSecs(80);  // 23:11:00
  r.sendEpoch(t3);
  QVERIFY(r.waitForCorrection("R04", t3));
  QVERIFY(waitUntil([&] { return fileText(rnx + "/VRO15056_X11.clk").contains("AS R04"); }));
  QVERIFY(fileText(rnx + "/VRO15056_X09.clk").contains("AS G02"));
  QVERIFY(r.vro.running());
}

void tst_vro_faults::fullDiskForLineFiles() {
  VroRig& r = *_rig;
  if (!QFile::exists("/dev/full")) {
    QSKIP("no /dev/full on this system");
  }
  r.caster.addMount("M1", "pw1");
  QMap<QString, QVariant> s = r.streamSettings(1, "pw1");
  s.insert("outFile_1", "/dev/full");
  s.insert("inpEcho", "/dev/full");
  s.insert("ephEcho", "/dev/full");
  s.insert("outFile_2", r.path("c2.txt"));
  QVERIFY(r.start(s));
  QVERIFY(r.connectClocks());
  // Every write to the three files fails (no space left); the upload, the second
  // stream's file and the log go on.
  QDateTime t = firstEpoch();
  QVERIFY(waitUntil(
      [&] {
        r.sendEpoch(t);
        const bool ok = r.waitForCorrection("R04", t, 2, 1000);
        t = t.addSecs(1);
        return ok;
      },
      kWaitMs));
  for (int i = 0; i < 3; ++i, t = t.addSecs(1)) {
    r.sendEpoch(t);
    QVERIFY(r.waitForCorrection("R04", t, 2));
  }
  QVERIFY(waitUntil([&] { return checkFrames(r.caster.dataFor("M1")).epochs.size() >= 3; }));
  QVERIFY(checkFrames(r.caster.dataFor("M1")).clean());
  QVERIFY(r.vro.running());
}

void tst_vro_faults::sigtermLeavesWholeLines_data() {
  QTest::addColumn<int>("signalNumber");
  QTest::addColumn<int>("runMs");
  // Each stop signal at points that fall anywhere within an epoch's processing.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> ms(250, 1600);
  for (const auto& [name, sig] :
       {std::pair<const char*, int>{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}}) {
    for (int i = 0; i < 2; ++i) {
      const int runMs = ms(rng);
      QTest::addRow("%s after %d ms", name, runMs) << sig << runMs;
    }
  }
}

void tst_vro_faults::sigtermLeavesWholeLines() {
  QFETCH(int, signalNumber);
  QFETCH(int, runMs);
  VroRig& r = *_rig;
  r.caster.addMount("M1", "pw1");
  r.caster.addMount("M2", "pw2");
  QMap<QString, QVariant> s = r.streamSettings(1, "pw1");
  s.insert(r.streamSettings(2, "pw2"));
  s.insert("outFile_2", r.path("c2.txt"));
  s.insert("refSys_2", "ETRF2000");
  s.insert("rnxPath", r.path("rnx"));
  s.insert("rnxIntr", "1 min");
  s.insert("sp3Path", r.path("sp3"));
  s.insert("sp3Intr", "1 min");
  QVERIFY(QDir().mkpath(r.path("rnx")));
  QVERIFY(QDir().mkpath(r.path("sp3")));
  // More satellites, so that every epoch writes many lines.
  QStringList prns = navdata::standardPrns();
  QByteArray records = navdata::standardRecords();
  const QDate day(2008, 11, 15);
  for (int i = 1; i <= 12; ++i) {
    const QString g = QStringLiteral("G%1").arg(i + 10, 2, 10, QLatin1Char('0'));
    const QString glo = QStringLiteral("R%1").arg(i + 10, 2, 10, QLatin1Char('0'));
    records += navdata::gpsRecord(g, QDateTime(day, QTime(22, 0), QTimeZone::utc()), 30 + i) +
               navdata::gloRecord(glo, QDateTime(day, QTime(23, 15), QTimeZone::utc()));
    prns << g << glo;
  }
  r.eph.setGreeting(records);
  r.sky.add(records);
  QVERIFY(r.start(s));
  QVERIFY(waitUntil([&] { return fileText(r.path("eph-echo.txt")).toLatin1() == records; }));
  QVERIFY(r.connectClocks());

  // Epochs back to back, one every 20 ms, until SIGTERM; a second per epoch of data.
  QSet<QString> sentLines;
  QDateTime t = firstEpoch();
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < runMs) {
    const QByteArray epoch = r.sky.epoch(t, prns);
    for (const QByteArray& l : epoch.split('\n')) {
      sentLines.insert(QString::fromLatin1(l));
    }
    r.sendRaw(epoch);
    t = t.addSecs(1);
    QTest::qWait(20);
  }
  // A clean stop: exit status 0 within 2 s, every file closed with its end marker.
  QElapsedTimer stopping;
  stopping.start();
  QVERIFY(r.vro.stopWith(signalNumber, kStopWaitMs));
  QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
  QCOMPARE(r.vro.exitCode(), 0);
  int sp3Files = 0;
  for (const QString& file : filesUnder(r.path("sp3"))) {
    ++sp3Files;
    QVERIFY2(fileText(file).endsWith("EOF\n"), qPrintable(file + ": no EOF"));
  }
  QVERIFY(sp3Files >= 1);

  // Every file the program wrote holds whole lines only, each of its own kind.
  const QSet<QString> navLines = [&] {
    QSet<QString> set;
    for (const QByteArray& l : records.split('\n')) {
      set.insert(QString::fromLatin1(l));
    }
    return set;
  }();
  static const QRegularExpression logLine("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S.*$");
  static const QRegularExpression clkLine(
      "^AS [GR]\\d\\d  \\d{4} \\d\\d \\d\\d \\d\\d \\d\\d +\\d+\\.\\d{6}  1   "
      "+-?\\d\\.\\d{12}e[+-]\\d\\d$");
  static const QRegularExpression clkHeader(
      "(RINEX VERSION / TYPE|PGM / RUN BY / DATE|TIME SYSTEM ID|# / TYPES OF DATA|ANALYSIS CENTER|"
      "# OF SOLN SATS|PRN LIST|END OF HEADER)$");
  static const QRegularExpression sp3Line(
      "^(P[GR]\\d\\d( +-?\\d+\\.\\d{6}){4}|\\*  \\d{4} \\d\\d \\d\\d \\d\\d \\d\\d "
      "+\\d+\\.\\d{8}|EOF|"
      "#[acd#].*|\\+.*|%.*|/\\*.*)$");
  int filesChecked = 0;
  for (const QString& file : filesUnder(r.path("."))) {
    if (file.contains("/cfg/")) {
      continue;
    }
    const QString text = fileText(file);
    if (text.isEmpty()) {
      continue;
    }
    ++filesChecked;
    QVERIFY2(text.endsWith('\n'), qPrintable(file + ": last line cut"));
    const QStringList lines = text.chopped(1).split('\n');
    for (const QString& line : lines) {
      bool ok = false;
      if (file.endsWith("vro.log")) {
        ok = logLine.match(line).hasMatch();
      } else if (file.endsWith("clk-echo.txt")) {
        ok = sentLines.contains(line);
      } else if (file.endsWith("eph-echo.txt")) {
        ok = navLines.contains(line);
      } else if (file.endsWith("c1.txt") || file.endsWith("c2.txt")) {
        navdata::CorrectionLine c;
        ok = navdata::parseCorrectionLine(line, &c);
      } else if (file.endsWith(".clk")) {
        ok = clkLine.match(line).hasMatch() || clkHeader.match(line).hasMatch();
      } else if (file.endsWith(".sp3")) {
        ok = sp3Line.match(line).hasMatch();
      }
      QVERIFY2(ok, qPrintable(file + ": unexpected line \"" + line + "\""));
    }
  }
  QVERIFY(filesChecked >= 7);  // log, 2 echoes, 2 correction files, a .clk and a .sp3
  const QString damage = uploadDamage(r.caster);
  QVERIFY2(damage.isEmpty(), qPrintable(damage));
}

QTEST_GUILESS_MAIN(tst_vro_faults)
#include "tst_vro_faults.moc"
