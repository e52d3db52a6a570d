// The real program as an operator meets it: the command line, a start refused for a wrong
// setting with the key named and a failing status, another settings file, the start and
// stop lines, a stop signal at the first instant, core dumps.
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

#include "vroprocess.h"

namespace {
// Drives the built program as a child process in a temporary folder and judges it from outside, by
// exit status, merged output, log text and the files it leaves. init() gives a fresh folder to
// each test function and data row, so no log or store carries over from an earlier run. VroProcess
// handles the plain starts; where a test must shape the environment, signal mask or resource
// limits itself, it runs its own QProcess set up by prepare(). Settings have to be on disk before
// the start, and signals are mostly sent only after an expected log line has appeared.
constexpr int kWaitMs = 20000;

// Port 0 makes the system pick an unused port. The probe closes when it goes out of scope, which
// leaves the number free for the program to bind.
quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A process of the real program with the test's environment: no display, the store under
// `dir`/cfg, working folder `dir`.
void prepare(QProcess& proc, const QString& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/cfg"));
  env.remove(QStringLiteral("DISPLAY"));
  // An inherited platform choice would decide how the program treats a missing display;
  // newStoreGetsNewDefaults() sets its own after this call.
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  proc.setProcessEnvironment(env);
  proc.setWorkingDirectory(dir);
  proc.setProcessChannelMode(QProcess::MergedChannels);
}

// Rereads the whole file on each pass and looks before it checks the clock, so text already there
// succeeds even with a timeout of 0. With 0 and no text, it gives up as soon as a full millisecond
// has passed, after one or two looks.
bool waitForText(const QString& path, const QString& text, int timeoutMs = kWaitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!fileText(path).contains(text)) {
    if (clock.elapsed() > timeoutMs) {
      return false;
    }
    QTest::qWait(20);
  }
  return true;
}
}  // namespace

class tst_vro_operator : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void commandLine_data();
  void commandLine();
  void badSettingRefusesStart_data();
  void badSettingRefusesStart();
  void configFileSelected();
  void startAndStopLines();
  void stopSignalAtFirstInstant_data();
  void stopSignalAtFirstInstant();
  void coreDumps_data();
  void coreDumps();
  void newStoreGetsNewDefaults();

 private:
  // Settings that start: a log and a free clocks port.
  QMap<QString, QVariant> goodSettings() const;
  QString logPath() const { return _dir->filePath(QStringLiteral("vro.log")); }
  // Replacing the pointer in init() deletes the previous folder with its contents.
  std::unique_ptr<QTemporaryDir> _dir;
};

void tst_vro_operator::init() {
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
}

// Each call probes for a port anew, so two calls may differ in clkPort; a test takes the map once
// and changes its copy.
QMap<QString, QVariant> tst_vro_operator::goodSettings() const {
  return {{QStringLiteral("logFile"), logPath()},
          {QStringLiteral("clkPort"), QString::number(freePort())},
          {QStringLiteral("clkListenAddress"), QStringLiteral("127.0.0.1")}};
}

void tst_vro_operator::commandLine_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("says");
  QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: vro [-nw] [--config FILE]";
  QTest::newRow("--help with -nw") << QStringList{"-nw", "--help"} << 0 << "--config FILE";
  // The newline in the expected text proves that nothing follows the version on its line.
  QTest::newRow("--version") << QStringList{"--version"} << 0 << "vro " VRO_VERSION "\n";
  // --config stands last here, so no argument is left to serve as its file name.
  QTest::newRow("--config without a file")
      << QStringList{"-nw", "--config"} << 2 << "vro: --config needs the settings file's name";
  QTest::newRow("--config of another kind of file")
      << QStringList{"--config", "/etc/vro.txt", "-nw"} << 2
      << "the name must end in .conf or .ini";
}

// Without a display: the window is never built for these.
void tst_vro_operator::commandLine() {
  QFETCH(QStringList, args);
  QFETCH(int, status);
  QFETCH(QString, says);
  VroProcess vro(_dir->path());
  QVERIFY(vro.start(args));
  QVERIFY(vro.process().waitForFinished(kWaitMs));
  const QString output = QString::fromLocal8Bit(vro.output());
  QCOMPARE(vro.exitCode(), status);
  QVERIFY2(output.contains(says), qPrintable(output));
}

void tst_vro_operator::badSettingRefusesStart_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("value");
  QTest::newRow("clocks port not a number") << "clkPort"
                                            << "abc";
  QTest::newRow("message set misspelt") << "messages_1"
                                        << "RTCM3-SSR";
  QTest::newRow("SP3 interval without blank") << "sp3Intr"
                                              << "15min";
  QTest::newRow("Clock RINEX interval in words") << "rnxIntr"
                                                 << "2 hours";
  QTest::newRow("reference system lower case") << "refSys_2"
                                               << "etrf2000";
  QTest::newRow("Ntrip version 3") << "ntripVersion_1"
                                   << "3";
  QTest::newRow("append as a word") << "fileAppend"
                                    << "yes";
  QTest::newRow("broadcaster port not a number") << "outPort1"
                                                 << "abc";
  QTest::newRow("message set of stream 6") << "messages_6"
                                           << "SSR";
}

void tst_vro_operator::badSettingRefusesStart() {
  QFETCH(QString, key);
  QFETCH(QString, value);
  VroProcess vro(_dir->path());
  QMap<QString, QVariant> settings = goodSettings();
  settings.insert(QStringLiteral("mountpoint_2"), QStringLiteral("M2"));
  // Inserted after the good settings so that it wins: the clkPort rows replace the free port with
  // "abc", while a key such as fileAppend is simply added.
  settings.insert(key, value);
  vro.writeSettings(settings);
  QVERIFY(vro.start());
  QVERIFY(vro.process().waitForFinished(kWaitMs));
  const QString output = QString::fromLocal8Bit(vro.output());
  // Status 1 tells a refused setting from a command line mistake, which ends with 2.
  QCOMPARE(vro.exitCode(), 1);
  // For the first row this looks for "vro: Settings: clkPort=abc " with the closing blank, so a
  // longer value that merely begins the same would not match.
  QVERIFY2(output.contains(QStringLiteral("vro: Settings: %1=%2 ").arg(key, value)),
           qPrintable(output));
  QVERIFY2(output.contains(QStringLiteral("vro: not started")), qPrintable(output));
}

void tst_vro_operator::configFileSelected() {
  const QString conf = _dir->filePath(QStringLiteral("etc/vro/vro.conf"));
  QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
  {
    // The inner block matters: QSettings writes its pending values at the latest when destroyed,
    // and the file must be complete before the program starts.
    QSettings settings(conf, QSettings::IniFormat);
    // Kept in one local map because begin() and end() must belong to the same object.
    const QMap<QString, QVariant> values = goodSettings();
    for (auto it = values.begin(); it != values.end(); ++it) {
      settings.setValue(it.key(), it.value());
    }
  }
  VroProcess vro(_dir->path());
  QVERIFY(vro.start({QStringLiteral("-nw"), QStringLiteral("--config"), conf}));
  QVERIFY2(waitForText(logPath(), QStringLiteral("settings file ") + conf),
           qPrintable(vro.output()));
  // Stopped before the folders are examined, so files written during shutdown count too.
  QVERIFY(vro.terminate(kWaitMs));
  QCOMPARE(vro.exitCode(), 0);
  // The default store was never made, nor anything next to the chosen file.
  QVERIFY(!QFileInfo::exists(vro.settingsFile()));
  QCOMPARE(QDir(QFileInfo(conf).absolutePath()).entryList(QDir::Files), QStringList{"vro.conf"});
  // QDir::Files leaves out folders, so the vro folder inside etc does not count and the list must
  // be empty.
  QCOMPARE(QDir(_dir->filePath(QStringLiteral("etc"))).entryList(QDir::Files), QStringList());
}

void tst_vro_operator::startAndStopLines() {
  VroProcess vro(_dir->path());
  vro.writeSettings(goodSettings());
  QVERIFY(vro.start());
  QVERIFY(waitForText(
      logPath(), QStringLiteral("Version " VRO_VERSION ", settings file ") + vro.settingsFile()));
  QVERIFY(vro.stopWith(SIGINT, kWaitMs));
  QCOMPARE(vro.exitCode(), 0);
  const QString log = fileText(logPath());
  // trimmed() drops the final line break; endsWith() then proves that nothing was logged after the
  // stop line.
  QVERIFY2(
      log.trimmed().endsWith(QStringLiteral("============ Stop VRO (signal SIGINT) ============")),
      qPrintable(log));
}

void tst_vro_operator::stopSignalAtFirstInstant_data() {
  QTest::addColumn<bool>("blockedByParent");
  QTest::addColumn<int>("delayMs");
  // Pending before the program runs at all: it must be taken once the handlers exist.
  QTest::newRow("pending at exec") << true << 0;
  // While the toolkit's libraries load (some 10 ms), before any code of the program.
  QTest::newRow("5 ms after the start") << false << 5;
  QTest::newRow("8 ms after the start") << false << 8;
}

void tst_vro_operator::stopSignalAtFirstInstant() {
  QFETCH(bool, blockedByParent);
  QFETCH(int, delayMs);
  // Used only to write the settings; the program itself runs in proc, which needs a modifier set
  // before its start.
  VroProcess store(_dir->path());
  store.writeSettings(goodSettings());
  QProcess proc;
  prepare(proc, _dir->path());
  if (blockedByParent) {
    // Runs in the child between fork and exec. A blocked signal mask survives exec, so SIGTERM
    // stays pending until the program itself unblocks it.
    proc.setChildProcessModifier([] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGTERM);
      sigprocmask(SIG_BLOCK, &set, nullptr);
    });
  }
  proc.start(QStringLiteral(VRO_BINARY), {QStringLiteral("-nw")});
  QVERIFY(proc.waitForStarted(kWaitMs));
  if (delayMs > 0) {
    ::usleep(useconds_t(delayMs) * 1000);
  }
  ::kill(pid_t(proc.processId()), SIGTERM);
  QVERIFY2(proc.waitForFinished(kWaitMs), "still running: the stop signal was not taken");
  QCOMPARE(proc.exitStatus(), QProcess::NormalExit);  // not ended by the default action
  QCOMPARE(proc.exitCode(), 0);
  // The process has ended and its log can grow no further, hence no waiting time.
  QVERIFY(waitForText(logPath(), QStringLiteral("Stop VRO (signal SIGTERM)"), 0));
}

void tst_vro_operator::coreDumps_data() {
  QTest::addColumn<QString>("allow");
  QTest::addColumn<bool>("dumped");
  QTest::newRow("default: none, the passwords stay in memory") << QString() << false;
  QTest::newRow("allowCoreDumps=2") << "2" << true;
}

// SIGQUIT is left to its default action, a core dump, here into the working folder.
void tst_vro_operator::coreDumps() {
  QFETCH(QString, allow);
  QFETCH(bool, dumped);
  // A pattern beginning with "core" is a name relative to the crashed process's working folder.
  // One beginning with "|" pipes the dump to a program and one with "/" names a fixed place, so
  // the folder check below would prove nothing.
  const QString pattern = fileText(QStringLiteral("/proc/sys/kernel/core_pattern")).trimmed();
  if (!pattern.startsWith(QStringLiteral("core"))) {
    QSKIP(qPrintable("core files are not written into the working folder here (core_pattern " +
                     pattern + ")"));
  }
  VroProcess store(_dir->path());
  QMap<QString, QVariant> settings = goodSettings();
  // An empty value leaves the key out altogether, which tests the program's built-in default
  // rather than an explicit setting.
  if (!allow.isEmpty()) {
    settings.insert(QStringLiteral("allowCoreDumps"), allow);
  }
  store.writeSettings(settings);
  QProcess proc;
  prepare(proc, _dir->path());
  // Extends the environment from prepare(), since setProcessEnvironment() replaces the whole set
  // and a fresh one would lose the store's location.
  QProcessEnvironment env = proc.processEnvironment();
  // The address sanitizer's runtime forbids core dumps of its own accord.
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":disable_coredump=0"));
  proc.setProcessEnvironment(env);
  proc.setChildProcessModifier([] {
    // 1 << 20 is 1048576 bytes, as soft and hard limit alike. The limit is inherited across exec;
    // a soft limit of 0, a common default, would suppress the file even in the row that expects
    // one.
    const rlimit limit{1 << 20, 1 << 20};  // [bytes] a part of the core shows it was written
    setrlimit(RLIMIT_CORE, &limit);
  });
  proc.start(QStringLiteral(VRO_BINARY), {QStringLiteral("-nw")});
  QVERIFY(proc.waitForStarted(kWaitMs));
  QVERIFY(waitForText(logPath(), QStringLiteral("Start VRO")));
  ::kill(pid_t(proc.processId()), SIGQUIT);
  QVERIFY(proc.waitForFinished(kWaitMs));
  // SIGQUIT ends the process abnormally in both rows; only the presence of a core file tells them
  // apart.
  QCOMPARE(proc.exitStatus(), QProcess::CrashExit);
  // The wildcard covers both "core" and names with a suffix such as the process number.
  const QStringList cores = QDir(_dir->path()).entryList({QStringLiteral("core*")}, QDir::Files);
  QCOMPARE(!cores.isEmpty(), dumped);
}

// The window creates the store with loopback and the GLONASS scale told by the records.
void tst_vro_operator::newStoreGetsNewDefaults() {
  QProcess proc;
  prepare(proc, _dir->path());
  QProcessEnvironment env = proc.processEnvironment();
  // Lets the window be built without a display. The start below omits -nw because it is the window
  // that creates the store.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  proc.setProcessEnvironment(env);
  proc.start(QStringLiteral(VRO_BINARY), {});
  QVERIFY(proc.waitForStarted(kWaitMs));
  const QString store = VroProcess(_dir->path()).settingsFile();
  QVERIFY(waitForText(store, QStringLiteral("clkListenAddress=127.0.0.1")));
  QVERIFY(waitForText(store, QStringLiteral("ephGloTimeScale=auto")));
  // Written first, then made owner-only: wait for the second step.
  QTRY_COMPARE_WITH_TIMEOUT(
      QFile::permissions(store) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
      QFileDevice::Permissions(), kWaitMs);
  // Shutdown is not under test here, so the process is killed outright; the wait lets it end
  // before proc is destroyed.
  proc.kill();
  proc.waitForFinished(kWaitMs);
}

// Runs the tests under a QCoreApplication, so the test program needs no display of its own while
// waits and processes still have an event loop.
QTEST_GUILESS_MAIN(tst_vro_operator)
#include "tst_vro_operator.moc"
