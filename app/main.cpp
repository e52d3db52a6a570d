// Program entry (vro-main, run by the front "vro"): window mode, or "-nw" for a window-less server
// that stops cleanly on SIGTERM and SIGINT and reopens its log, echo and record files on SIGHUP;
// "--help", "--version" and "--config FILE".
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSettings>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef VRO_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "vro.h"
#include "vroconfig.h"
#include "vroidentity.h"
#include "vrosettings.h"
#include "vrowindow.h"

namespace {
// Waits of a signalled stop: the engine finishes its epoch, closes the uploads and the
// files within this, well inside systemd's default 90 s and the 2 s we promise.
constexpr unsigned long kStopWaitMs = 1500;

int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gSignals = 0;
volatile std::sig_atomic_t gSignalNumber = 0;  // the first stop signal

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

void onSignal(int sig) {
  if (gSignals > 0) {
    _exit(1);  // a second signal: end at once
  }
  gSignals = 1;
  gSignalNumber = sig;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

constexpr char kHangupByte = 'h';  // in the signal pipe: reopen the files, do not stop

void onHangup(int) {
  const char byte = kHangupByte;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// SIGHUP: the convention log rotation relies on. Called by installStopSignals().
void installReopenSignal() {
  if (gSignalPipe[1] < 0) {
    return;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &sa, nullptr);
}

// Takes what the signal pipe holds: true when a stop signal is among it.
bool stopSignalled() {
  char bytes[16];
  const ssize_t n = ::recv(gSignalPipe[0], bytes, sizeof(bytes), MSG_DONTWAIT);
  for (ssize_t ii = 0; ii < n; ++ii) {
    if (bytes[ii] != kHangupByte) {
      return true;
    }
  }
  return false;
}

void installStopSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) {
    return;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) {
    sigaction(sig, &sa, nullptr);
  }
  installReopenSignal();
}

// The front "vro" blocks these while this program loads (some 10 ms of the dynamic loader,
// before any code of ours); one that came meanwhile is delivered when they are released,
// to the handlers installed just before.
void releaseSignalsBlockedByFront() {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&blocked, sig);
  }
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

// The earliest code of the program: pre-initialisers run before the initialisers of every
// shared library, so a stop asked for while the process starts is honoured once the engine
// exists instead of meeting the default action. Only system calls are made here.
void installStopSignalsFirst(int, char**, char**) {
  installStopSignals();
  releaseSignalsBlockedByFront();
}
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const kPreinit)(int, char**, char**) = &installStopSignalsFirst;

// The window keeps the default actions; a signal that came before it was known that this is
// the window mode takes its default action now.
void restoreDefaultSignals() {
  for (int sig : kStopSignals) {
    std::signal(sig, SIG_DFL);
  }
  std::signal(SIGHUP, SIG_DFL);
  if (gSignals > 0) {
    std::raise(gSignalNumber);
  }
}

QByteArray signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + QByteArray::number(sig);
  }
}

// ---------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------

struct t_commandLine {
  bool windowLess = false;
  bool help = false;
  bool version = false;
  QString config;  // --config FILE; empty: the default store
  QByteArray error;
};

const char kUsage[] =
    "Usage: vro [-nw] [--config FILE]\n"
    "       vro --help | --version\n"
    "Real-time orbit and clock corrections to broadcast ephemerides.\n"
    "\n"
    "  -nw            run without a window, as a server (stops on SIGTERM or SIGINT)\n"
    "  --config FILE  read and write the settings in FILE (INI, name ending in .conf or .ini)\n"
    "                 instead of $XDG_CONFIG_HOME/Zelkor/Zelkor_NTRIP_Server.conf\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Every other argument goes to the toolkit. The settings keys are listed in README.md.\n";

// "-nw" anywhere, as a whole argument and case-sensitive, selects window-less mode; every
// argument the program does not know is left to the toolkit.
t_commandLine readCommandLine(int argc, char* argv[]) {
  t_commandLine line;
  for (int ii = 1; ii < argc; ++ii) {
    const char* arg = argv[ii];
    if (std::strcmp(arg, "-nw") == 0) {
      line.windowLess = true;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      line.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      line.version = true;
    } else if (std::strcmp(arg, "--config") == 0) {
      if (ii + 1 >= argc || argv[ii + 1][0] == '\0') {
        line.error = "--config needs the settings file's name";
      } else {
        line.config = QString::fromLocal8Bit(argv[++ii]);
      }
    } else if (std::strncmp(arg, "--config=", 9) == 0) {
      line.config = QString::fromLocal8Bit(arg + 9);
      if (line.config.isEmpty()) {
        line.error = "--config needs the settings file's name";
      }
    }
  }
  return line;
}

void printError(const QByteArray& text) { std::fprintf(stderr, "vro: %s\n", text.constData()); }

// ---------------------------------------------------------------------------------
// Window-less start
// ---------------------------------------------------------------------------------

constexpr int kExitFatal = 1;  // a start that cannot go on: systemd's Restart=on-failure acts

// The store holds passwords: whoever wrote it last, keep it owner-only, and say so when
// it was not.
void secureStore() {
  QSettings settings;
  const QString path = settings.fileName();
  if (QFile::exists(path) &&
      (QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                   QFileDevice::WriteGroup | QFileDevice::WriteOther))) {
    t_vro::noteSettingsExposed();
  }
  vroSecureSettingsFile(settings);
}

// The settings of a window-less start, checked: each problem goes to stderr; false when
// one of them stops the start.
bool settingsFitForStart(t_vroConfig& config) {
  QSettings settings;
  const QString path = settings.fileName();
  if (!QFileInfo::exists(path)) {
    printError("settings file " + path.toLocal8Bit() + " does not exist");
    return false;
  }
  if (settings.allKeys().isEmpty()) {
    printError("settings file " + path.toLocal8Bit() + " is empty");
    return false;
  }
  config = vroReadConfig(settings);
  config.problems.append(vroPrepareOutputFolders(config));
  for (const t_settingsProblem& problem : config.problems) {
    printError(problem.text().toLocal8Bit());
  }
  return config.startable();
}

// The clocks port is tried before the engine exists: a start that fails on it then leaves
// the log of the previous run as it was (the engine opens the log first).
bool clocksPortFree(const t_vroConfig& config) {
  if (config.clkPort == 0) {
    return true;  // the system chooses a free one
  }
  QTcpServer probe;
  probe.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  const QHostAddress address = config.clkListenAddress.isEmpty()
                                   ? QHostAddress(QHostAddress::Any)
                                   : QHostAddress(config.clkListenAddress);
  if (probe.listen(address, config.clkPort)) {
    return true;
  }
  printError("Clocks & orbits port: Cannot listen on port " + QByteArray::number(config.clkPort) +
             ": " + probe.errorString().toLocal8Bit());
  return false;
}

// Core dumps would hold the upload passwords.
void forbidCoreDumps(const t_vroConfig& config) {
  if (!config.allowCoreDumps) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
}

void notifyService([[maybe_unused]] const char* state) {
#ifdef VRO_HAVE_SYSTEMD
  sd_notify(0, state);
#endif
}

// With WatchdogSec= in the unit: the main loop proves it is alive at half the period.
void startWatchdog([[maybe_unused]] QObject* parent) {
#ifdef VRO_HAVE_SYSTEMD
  uint64_t periodUs = 0;
  if (sd_watchdog_enabled(0, &periodUs) > 0 && periodUs > 0) {
    auto* timer = new QTimer(parent);
    QObject::connect(timer, &QTimer::timeout, [] { sd_notify(0, "WATCHDOG=1"); });
    timer->start(int(periodUs / 2000));
  }
#endif
}

// Builds and starts the engine; a stop signal ends it in order. Returns the exit status of
// a start that cannot go on, or 0 once it runs.
int startWindowLess(QCoreApplication* app) {
  t_vroConfig config;
  if (!settingsFitForStart(config) || !clocksPortFree(config)) {
    printError("not started");
    return kExitFatal;
  }
  forbidCoreDumps(config);
  t_vro* vro = new t_vro(config, nullptr);
  // Values saved while it runs reach the next connection attempt or file.
  vro->setConfigSource([] { return vroReadConfig(QSettings()); });
  vro->setKeepEphemerisOnError(true);
  vro->setLogToStderr(t_vro::logToStderrWanted(config, true));
  if (vro->clocksPort() == 0) {
    printError("Clocks & orbits port: Cannot listen on port " + QByteArray::number(config.clkPort) +
               ": " + vro->clocksPortError().toLocal8Bit());
    printError("not started");
    delete vro;
    return kExitFatal;
  }
  if (gSignalPipe[0] >= 0) {
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [vro, notifier] {
      if (!stopSignalled()) {
        vro->reopenLogFiles();
        return;
      }
      notifier->setEnabled(false);
      notifyService("STOPPING=1");
      vro->requestStop("signal " + signalName(gSignalNumber));
      vro->wait(kStopWaitMs);
      if (vro->isFinished()) {
        delete vro;  // closes every file with its end marker
        QCoreApplication::exit(0);
      } else {
        _exit(1);
      }
    });
  }
  vro->start();
  notifyService("READY=1");
  startWatchdog(app);
  return 0;
}

// A settings file that did not exist gets the defaults meant for new installations.
void seedNewStore() {
  QSettings settings;
  if (!QFileInfo::exists(settings.fileName())) {
    vroWriteNewFileDefaults(settings);
  }
}
}  // namespace

int main(int argc, char* argv[]) {
  const t_commandLine line = readCommandLine(argc, argv);
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.version) {
    std::printf("vro %s\n", VRO_VERSION);
    return 0;
  }
  if (!line.error.isEmpty()) {
    printError(line.error);
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!line.windowLess) {
    restoreDefaultSignals();
  }

  // The identity selects the settings store; it must be set before anything opens it.
  vroSetApplicationIdentity();
  if (!line.config.isEmpty()) {
    QString why;
    if (!vroUseSettingsFile(line.config, &why)) {
      printError(why.toLocal8Bit());
      return 2;
    }
  }

  std::unique_ptr<QCoreApplication> app;
  if (line.windowLess) {
    // Qt's own event loop instead of GLib's: no window needs GLib here, and GLib's loop
    // costs about a tenth of the CPU time of an epoch in extra wake-ups and polls. Set
    // before the application object, which makes the first event loop.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
      qputenv("QT_NO_GLIB", "1");
    }
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
  }
  secureStore();

  if (line.windowLess) {
    const int status = startWindowLess(app.get());
    if (status != 0) {
      return status;
    }
  } else {
    seedNewStore();
    vroWindow* window = new vroWindow();
    window->show();
  }
  return app->exec();
}
