// Program entry: window mode, or "-nw" for a window-less server.
#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <cstring>
#include <memory>

#include "vro.h"
#include "vrosettings.h"
#include "vrowindow.h"

namespace {
// "-nw" anywhere, as a whole argument and case-sensitive, selects window-less mode.
bool windowLess(int argc, char* argv[]) {
  for (int ii = 1; ii < argc; ++ii) {
    if (std::strcmp(argv[ii], "-nw") == 0) {
      return true;
    }
  }
  return false;
}
}  // namespace

int main(int argc, char* argv[]) {
  const bool nw = windowLess(argc, argv);

  // The identity selects the settings store; it must be set before anything opens it.
  QCoreApplication::setOrganizationName(QStringLiteral("Zelkor"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("zelkor.example"));
  QCoreApplication::setApplicationName(QStringLiteral("Zelkor_NTRIP_Server"));

  std::unique_ptr<QCoreApplication> app;
  if (nw) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
  }

  // The store holds passwords: whoever wrote it last, keep it owner-only.
  {
    QSettings settings;
    vroSecureSettingsFile(settings);
  }

  if (nw) {
    t_vro* vro = new t_vro(nullptr);  // runs until the process is terminated
    vro->setKeepEphemerisOnError(true);
    vro->start();
  } else {
    vroWindow* window = new vroWindow();
    window->show();
  }
  return app->exec();
}
