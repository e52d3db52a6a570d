// Screenshots of the operator window (one per option page), the help, about and
// flow-chart windows, with made-up options in a settings store of its own. The window
// has its default size unless a size is given.
//   QT_QPA_PLATFORM=offscreen vro_screenshots <output directory> [WIDTHxHEIGHT]
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QPixmap>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <algorithm>
#include <cstdio>

#include "vroaboutdlg.h"
#include "vroflowchartdlg.h"
#include "vrohlpdlg.h"
#include "vroidentity.h"
#include "vrosettings.h"
#include "vrowindow.h"

namespace {

// Fills a throwaway settings store with example options, opens the operator window on it, feeds it
// messages, counters and a status as if a server were running, and saves a PNG of each visible tab
// and of the help, about and flow-chart windows. The store's location and the application identity
// must be set before the first QSettings is used, and the options written before the window is
// built. No engine is started; the running state is made by calling the window's slots. Each
// picture goes through shoot(), which first runs the event queue several times, because handling
// one event can post further layout and paint events. A picture that cannot be saved does not stop
// the others but makes the exit code 1.
void settle() {
  for (int ii = 0; ii < 5; ++ii) {
    QApplication::processEvents();
  }
}

// Saves one picture and prints its path, so standard output is the list of files written. grab()
// renders the widget itself and not the screen, so main need not show the dialogs first. An
// existing file of the same name is replaced.
bool shoot(QWidget* widget, const QDir& dir, const QString& name) {
  settle();
  const QString path = dir.filePath(name);
  if (!widget->grab().save(path, "PNG")) {
    std::fprintf(stderr, "vro_screenshots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The default QSettings finds its file through the application identity and XDG_CONFIG_HOME, so
// main has to set both before this call; otherwise the examples would land in another store.
void storeExampleOptions() {
  QSettings settings;
  const struct {
    const char* key;
    const char* value;
  } texts[] = {
      {vrokeys::logFile, "/home/vro/log/vro.log"},
      {vrokeys::ephHost, "localhost"},
      {vrokeys::ephPort, "6000"},
      {vrokeys::ephEcho, ""},
      {vrokeys::clkPort, "2000"},
      {vrokeys::inpEcho, "/home/vro/echo/clocks.txt"},
      {vrokeys::outHost1, "caster.example.net"},
      {vrokeys::outPort1, "2101"},
      {vrokeys::mountpoint_1, "CLK10"},
      {vrokeys::password1, "made-up"},
      {vrokeys::refSys_1, "IGS05"},
      {vrokeys::outFile_1, "/home/vro/corr/CLK10.txt"},
      {vrokeys::outHost2, "caster.example.net"},
      {vrokeys::outPort2, "2101"},
      {vrokeys::mountpoint_2, "CLK11"},
      {vrokeys::password2, "made-up"},
      {vrokeys::refSys_2, "ETRF2000"},
      {vrokeys::rnxPath, "${HOME}/products/clk"},
      {vrokeys::rnxIntr, "1 hour"},
      {vrokeys::sp3Path, "${HOME}/products/sp3"},
      {vrokeys::sp3Intr, "1 day"},
  };
  // The texts are stored exactly as written: "${HOME}" stays in the value and is not expanded
  // here.
  for (const auto& tt : texts) {
    settings.setValue(QString::fromLatin1(tt.key), QString::fromLatin1(tt.value));
  }
  settings.setValue(QString::fromLatin1(vrokeys::fileAppend), 2);
  settings.setValue(QString::fromLatin1(vrokeys::rnxSampl), 30);
  settings.setValue(QString::fromLatin1(vrokeys::sp3Sampl), 300);
}

// "pageRinexEphemeris" -> "rinex-ephemeris", "pageCorrections1" -> "corrections-1",
// "pageSp3Orbits" -> "sp3-orbits".
QString shotName(const QString& objectName) {
  // What is left starts with a capital, which the ii > 0 test below keeps from getting a hyphen in
  // front.
  const QString name = objectName.mid(4);
  QString out;
  for (int ii = 0; ii < name.size(); ++ii) {
    const QChar c = name.at(ii);
    // True only on the first digit of a number that ends the name and is above zero. In
    // "Corrections1" the 1 qualifies and gives "corrections-1"; in "Sp3Orbits" the 3 does not, as
    // letters follow, and the only hyphen comes from the O. A final "10" gets one hyphen, before
    // the 1, because the 0 has a digit before it.
    const bool lastDigits =
        c.isDigit() && (ii == 0 || !name.at(ii - 1).isDigit()) && name.mid(ii).toInt() > 0 &&
        std::all_of(name.begin() + ii, name.end(), [](QChar d) { return d.isDigit(); });
    if (ii > 0 && (c.isUpper() || lastDigits)) {
      out += QLatin1Char('-');
    }
    out += c.toLower();
  }
  return out;
}

// What the status box of a running server shows.
QJsonObject exampleStatus() {
  QJsonObject streams[2];
  for (int nn = 1; nn <= 2; ++nn) {
    streams[nn - 1] = QJsonObject{
        {"stream", nn},
        {"epochsSent", 718},
        {"epochsDropped", nn == 1 ? 0 : 2},
        {"satellitesLastEpoch", QJsonObject{{"GPS", 31}, {"GLONASS", 21}, {"Galileo", 0}}}};
  }
  return QJsonObject{
      {"inputs", QJsonObject{{"clocks", QJsonObject{{"connected", true}, {"epochs", 720}}},
                             {"ephemeris", QJsonObject{{"connected", true}}}}},
      {"streams", QJsonArray{streams[0], streams[1]}}};
}

}  // namespace

int main(int argc, char* argv[]) {
  // Declared first so that it is destroyed last: its destructor removes the directory, which has
  // to exist as long as the window may use its settings.
  QTemporaryDir configDir;  // never touch the operator's own store
  if (!configDir.isValid()) {
    return 1;
  }
  qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
  vroSetApplicationIdentity();
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  // A default QSize is invalid and also counts as empty. It stays so when no size is given, which
  // leaves the window at its default, and when the size text does not have exactly two parts.
  QSize size;
  if (args.size() == 3) {
    const QStringList parts = args.at(2).split(QLatin1Char('x'));
    if (parts.size() == 2) {
      size = QSize(parts.at(0).toInt(), parts.at(1).toInt());
    }
  }
  // The size is judged only when a third argument exists. "1200x800" passes; "1200" leaves the
  // size invalid, and "0x800" or "axb" give a zero side because toInt() returns 0 for text that is
  // no number, so these end in the usage message.
  if (args.size() < 2 || args.size() > 3 || !QDir(args.at(1)).exists() ||
      (args.size() == 3 && size.isEmpty())) {
    std::fprintf(stderr, "usage: vro_screenshots <existing output directory> [WIDTHxHEIGHT]\n");
    // Code 2 means a wrong call, while 1 means that the temporary directory or a picture failed.
    return 2;
  }
  const QDir dir(args.at(1));
  storeExampleOptions();

  vroWindow window;
  if (size.isValid()) {
    window.resize(size);
  }
  window.show();
  // What a running server shows: a few log lines and the counters.
  for (const char* msg :
       {"============ Start VRO ============", "Ephemeris server: Connection opened",
        "Clocks & orbits port: Waiting for client to connect",
        "Clocks & orbits port: Socket moved to thread", "Broadcaster: Connection opened",
        "Broadcaster: Connection opened"}) {
    window.slotMessage(msg);
  }
  // These slots are called by name, and the match of name and argument type is made at run time.
  // After renaming a slot this still compiles, but the counter keeps its old value and Qt only
  // prints a warning.
  QMetaObject::invokeMethod(&window, "slotEphBytes", Q_ARG(int, 23680));
  QMetaObject::invokeMethod(&window, "slotClkBytes", Q_ARG(int, 1843210));
  QMetaObject::invokeMethod(&window, "slotOutBytes1", Q_ARG(int, 967140));
  QMetaObject::invokeMethod(&window, "slotOutBytes2", Q_ARG(int, 967140));
  window.slotStatusSnapshot(exampleStatus());
  window.slotStreamState(1, "uploading");
  window.slotStreamState(2, "connection refused, next attempt in 8 s");
  // Toolbar as while running, without starting an engine on the made-up options.
  window.findChild<QAction*>(QStringLiteral("actStart"))->setEnabled(false);
  // The actions and the tab widget are found by object name, so these strings have to follow the
  // names the window gives them.
  window.findChild<QAction*>(QStringLiteral("actStop"))->setEnabled(true);

  auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabs"));
  bool ok = true;
  for (int ii = 0; ii < tabs->count(); ++ii) {
    if (!tabs->isTabVisible(ii)) {
      continue;  // a stream that is not set up
    }
    tabs->setCurrentIndex(ii);
    const auto* scroll = qobject_cast<const QScrollArea*>(tabs->widget(ii));
    // A page can sit inside a scroll area; the name that becomes the file name is then on the
    // inner widget and not on the tab's own.
    const QString page = scroll ? scroll->widget()->objectName() : tabs->widget(ii)->objectName();
    // shoot() stands before ok, so it still runs after an earlier failure; the other way round the
    // && would skip all remaining pictures.
    ok = shoot(&window, dir, QStringLiteral("window-%1.png").arg(shotName(page))) && ok;
  }

  auto* help = new vroHlpDlg(nullptr, QUrl(QStringLiteral("qrc:/vrohelp.html")));
  ok = shoot(help, dir, QStringLiteral("help.png")) && ok;
  // The same dialog is used again and only moved to the anchor "ephc". The next shoot() runs the
  // events this causes before it takes the picture.
  help->findChild<QTextBrowser*>(QStringLiteral("helpBrowser"))
      ->setSource(QUrl(QStringLiteral("qrc:/vrohelp.html#ephc")));
  ok = shoot(help, dir, QStringLiteral("help-corrections.png")) && ok;
  ok = shoot(new vroAboutDlg(nullptr), dir, QStringLiteral("about.png")) && ok;
  ok = shoot(new vroFlowchartDlg(nullptr), dir, QStringLiteral("flowchart.png")) && ok;
  return ok ? 0 : 1;
}
