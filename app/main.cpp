// Program entry: window mode, or "-nw" for a window-less server that stops cleanly on
// SIGTERM, SIGINT and SIGHUP.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <memory>

#include "vro.h"
#include "vroidentity.h"
#include "vrosettings.h"
#include "vrowindow.h"

namespace {
// Waits of a signalled stop: the engine finishes its epoch, closes the uploads and the
// files within this, well inside systemd's default 90 s and the 2 s we promise.
constexpr unsigned long kStopWaitMs = 1500;

int gSignalPipe[2] = {-1, -1};
volatile std::sig_atomic_t gSignals = 0;

// "-nw" anywhere, as a whole argument and case-sensitive, selects window-less mode.
bool windowLess(int argc, char* argv[]) {
  for (int ii = 1; ii < argc; ++ii) {
    if (std::strcmp(argv[ii], "-nw") == 0) {
      return true;
    }
  }
  return false;
}

void onSignal(int) {
  if (gSignals > 0) {
    _exit(1);  // a second signal: end at once
  }
  gSignals = 1;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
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
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
  }
}
}  // namespace

int main(int argc, char* argv[]) {
  const bool nw = windowLess(argc, argv);

  // The identity selects the settings store; it must be set before anything opens it.
  vroSetApplicationIdentity();

  std::unique_ptr<QCoreApplication> app;
  if (nw) {
    installStopSignals();
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
  }

  // The store holds passwords: whoever wrote it last, keep it owner-only, and say so
  // when it was not.
  {
    QSettings settings;
    const QString path = settings.fileName();
    if (QFile::exists(path) &&
        (QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                     QFileDevice::WriteGroup | QFileDevice::WriteOther))) {
      t_vro::noteSettingsExposed();
    }
    vroSecureSettingsFile(settings);
  }

  if (nw) {
    t_vro* vro = new t_vro(nullptr);
    vro->setKeepEphemerisOnError(true);
    if (gSignalPipe[0] >= 0) {
      auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, app.get());
      QObject::connect(notifier, &QSocketNotifier::activated, app.get(), [vro, notifier] {
        notifier->setEnabled(false);
        vro->requestStop();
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
  } else {
    vroWindow* window = new vroWindow();
    window->show();
  }
  return app->exec();
}
