#include "vrowindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPixmap>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <cstring>

#include "vro.h"
#include "vroaboutdlg.h"
#include "vroflowchartdlg.h"
#include "vrohlpdlg.h"
#include "vrosettings.h"

namespace {

const char* const kRefSysList = "IGS05,ETRF2000";
const char* const kIntervalList = "1 min,2 min,5 min,10 min,15 min,30 min,1 hour,1 day";

QMessageBox::StandardButton askWithMessageBox(QWidget* parent, const QString& title,
                                              const QString& text,
                                              QMessageBox::StandardButtons buttons) {
  return QMessageBox::question(parent, title, text, buttons);
}

bool chooseWithFontDialog(QWidget* parent, const QFont& initial, QFont* chosen) {
  bool ok = false;
  const QFont font = QFontDialog::getFont(&ok, initial, parent);
  if (ok) {
    *chosen = font;
  }
  return ok;
}

QString storedString(const QSettings& settings, const char* key) {
  return settings.value(QString::fromLatin1(key)).toString();
}

int storedInt(const QSettings& settings, const char* key) {
  return settings.value(QString::fromLatin1(key)).toString().toInt();
}

// Text of a message: one character per byte, up to the first zero byte.
QString messageText(const QByteArray& msg) {
  const qsizetype length = qstrnlen(msg.constData(), size_t(msg.size()));
  return QString::fromLatin1(msg.constData(), length);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------

vroWindow::vroWindow(QWidget* parent)
    : QMainWindow(parent), _question(askWithMessageBox), _fontChooser(chooseWithFontDialog) {
  QSettings settings;

  const QString fontString = storedString(settings, vrokeys::font);
  if (!fontString.isEmpty()) {
    QFont storedFont;
    if (storedFont.fromString(fontString)) {
      QApplication::setFont(storedFont);
      // Existing widgets learn of the new font through a posted event; this window is
      // measured now, so let it take the font at once.
      QEvent fontChange(QEvent::ApplicationFontChange);
      QCoreApplication::sendEvent(this, &fontChange);
    }
  }

  // Every size of the window is a multiple of the width of "w" in its font.
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
  setMinimumSize(77 * ww, 65 * ww);

  setWindowTitle(tr("Zelkor Stelvan (VRO) Version 1.0"));
  setWindowIcon(QPixmap(QStringLiteral(":ntrip-logo.png")));

  // Actions; none has a keyboard shortcut.
  auto makeAction = [this](const QString& text, const char* name) {
    QAction* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    return action;
  };
  _actHelp = makeAction(tr("&Help Contents"), "actHelp");
  connect(_actHelp, &QAction::triggered, this, &vroWindow::slotHelp);
  _actAbout = makeAction(tr("&About VRO"), "actAbout");
  connect(_actAbout, &QAction::triggered, this, &vroWindow::slotAbout);
  _actFlowchart = makeAction(tr("&Flow Chart"), "actFlowchart");
  connect(_actFlowchart, &QAction::triggered, this, &vroWindow::slotFlowchart);
  _actFontSel = makeAction(tr("Select &Font"), "actFontSel");
  connect(_actFontSel, &QAction::triggered, this, &vroWindow::slotFontSel);
  _actSaveOpt = makeAction(tr("&Save Options"), "actSaveOptions");
  connect(_actSaveOpt, &QAction::triggered, this, &vroWindow::slotSaveOptions);
  _actQuit = makeAction(tr("&Quit"), "actQuit");
  connect(_actQuit, &QAction::triggered, this, &QWidget::close);
  _actWhatsThis = makeAction(tr("Help=Shift+F1"), "actWhatsThis");
  connect(_actWhatsThis, &QAction::triggered, this, &vroWindow::slotWhatsThis);
  _actStart = makeAction(tr("Sta&rt"), "actStart");
  connect(_actStart, &QAction::triggered, this, &vroWindow::slotStart);
  _actStop = makeAction(tr("Sto&p"), "actStop");
  connect(_actStop, &QAction::triggered, this, &vroWindow::slotStop);
  _actStop->setEnabled(false);

  CreateMenu();
  AddToolbar();

  _canvas = new QWidget;
  _canvas->setObjectName(QStringLiteral("canvas"));
  setCentralWidget(_canvas);

  // Option fields, one per key, filled from the store.
  auto lineEdit = [&settings](const char* key, const QString& whatsThis, int maxWidth) {
    QLineEdit* edit = new QLineEdit(storedString(settings, key));
    edit->setObjectName(QString::fromLatin1(key));
    edit->setWhatsThis(whatsThis);
    if (maxWidth > 0) {
      edit->setMaximumWidth(maxWidth);
    }
    return edit;
  };
  // Not editable; stays on its first entry unless the stored text is one of the list.
  auto comboBox = [&settings](const char* key, const char* entries, const QString& whatsThis,
                              int maxWidth) {
    QComboBox* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(key));
    combo->setEditable(false);
    combo->addItems(QString::fromLatin1(entries).split(QLatin1Char(',')));
    const int index =
        combo->findText(storedString(settings, key), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index != -1) {
      combo->setCurrentIndex(index);
    }
    combo->setWhatsThis(whatsThis);
    combo->setMaximumWidth(maxWidth);
    return combo;
  };
  // Range and step first, so that the stored value is clamped to the range.
  auto spinBox = [&settings](const char* key, int maximum, int step, const QString& whatsThis,
                             int maxWidth) {
    QSpinBox* spin = new QSpinBox;
    spin->setObjectName(QString::fromLatin1(key));
    spin->setMinimum(0);
    spin->setMaximum(maximum);
    spin->setSingleStep(step);
    spin->setValue(storedInt(settings, key));
    spin->setSuffix(QStringLiteral(" sec"));
    spin->setWhatsThis(whatsThis);
    spin->setMaximumWidth(maxWidth);
    return spin;
  };

  const QString outHostHelp =
      tr("VRO can stream clock and orbit corrections to Broadcast Ephemeris in RTCM Version 3 "
         "format. Specify the host IP of an NTRIP Broadcaster to upload the stream. An empty "
         "option field means that you don't want to upload corrections.");
  const QString outPortHelp =
      tr("Specify the IP port of an NTRIP Broadcaster to upload the stream. Default is port 80.");
  const QString passwordHelp =
      tr("Specify the stream upload password protecting the mounpoint on an NTRIP Broadcaster.");
  const QString mountpointHelp =
      tr("Specify the mounpoint for stream upload to an NTRIP Broadcaster.");
  const QString refSysHelp =
      tr("Select the target reference system for outgoing clock and orbit corrections.");
  const QString outFileHelp =
      tr("Specify the full path to a file where outgoing clock and orbit corrections to "
         "Broadcast Ephemeris are saved. Beware that the size of this file can rapidly "
         "increase. Default is an empty option field meaning that outgoing corrections are "
         "not saved.");

  _proxyHostLineEdit = lineEdit(
      vrokeys::proxyHost,
      tr("<p>If you are running VRO within a protected Local Area Network (LAN), you might need "
         "to use a proxy server to access the Internet. Enter your proxy server IP and port "
         "number in case one is operated in front of VRO. If you do not know the IP and port of "
         "your proxy server, check the proxy server settings in your Internet browser or ask "
         "your network administrator.</p><p>Note that IP streaming is sometimes not allowed in a "
         "LAN. In this case you need to ask your network administrator for an appropriate "
         "modification of the local security policy or for the installation of a TCP relay to "
         "the NTRIP broadcasters. If these are not possible, you might need to run VRO outside "
         "your LAN on a network that has unobstructed connection to the Internet.</p>"),
      0);
  _proxyPortLineEdit = lineEdit(
      vrokeys::proxyPort,
      tr("<p>Enter your proxy server port number in case one is operated in front of VRO.</p>"),
      9 * ww);
  _inpEchoLineEdit = lineEdit(
      vrokeys::inpEcho,
      tr("Specify the full path to a file where incoming clocks and orbits are saved. Beware "
         "that the size of this file can rapidly increase. Default is an empty option field "
         "meaning that incoming clocks and orbits are not saved."),
      0);
  _ephHostLineEdit = lineEdit(
      vrokeys::ephHost,
      tr("VRO reads Broadcast Ephemeris in RINEX Version 3 Navigation file format from an IP "
         "address. Specify the host IP e.g. of a MXC installation providing this information."),
      0);
  _ephPortLineEdit = lineEdit(
      vrokeys::ephPort,
      tr("VRO reads Broadcast Ephemeris in RINEX Version 3 Navigation file format from an IP "
         "address. Specify the IP port e.g. of a MXC installation providing this information."),
      9 * ww);
  _ephEchoLineEdit = lineEdit(
      vrokeys::ephEcho,
      tr("Specify the full path to a file where incoming Broadcast Ephemeris are saved. Beware "
         "that the size of this file can rapidly increase. Default is an empty option field "
         "meaning that incoming Broadcast Ephemeris are not saved."),
      0);
  _clkPortLineEdit = lineEdit(
      vrokeys::clkPort,
      tr("VRO reads Clocks & Orbits referring to the IGS system (X,Y,Z, ECEF) in SP3 format "
         "from an IP port. Specify a local IP port e.g. for an RTNet installation to provide "
         "this information."),
      9 * ww);
  _logFileLineEdit = lineEdit(
      vrokeys::logFile,
      tr("<p>Records of VRO activities are shown in the Log section on the bottom of this "
         "window. They can be saved into a file when a valid path is specified in the 'Logfile "
         "(full path)' field.</p>"),
      0);
  _outHostLineEdit1 = lineEdit(vrokeys::outHost1, outHostHelp, 0);
  _outPortLineEdit1 = lineEdit(vrokeys::outPort1, outPortHelp, 9 * ww);
  _passwordLineEdit1 = lineEdit(vrokeys::password1, passwordHelp, 9 * ww);
  _passwordLineEdit1->setEchoMode(QLineEdit::Password);
  _outHostLineEdit2 = lineEdit(vrokeys::outHost2, outHostHelp, 0);
  _outPortLineEdit2 = lineEdit(vrokeys::outPort2, outPortHelp, 9 * ww);
  _passwordLineEdit2 = lineEdit(vrokeys::password2, passwordHelp, 9 * ww);
  _passwordLineEdit2->setEchoMode(QLineEdit::Password);
  _mountpointLineEdit1 = lineEdit(vrokeys::mountpoint_1, mountpointHelp, 12 * ww);
  _mountpointLineEdit2 = lineEdit(vrokeys::mountpoint_2, mountpointHelp, 12 * ww);
  _outFileLineEdit1 = lineEdit(vrokeys::outFile_1, outFileHelp, 0);
  _outFileLineEdit2 = lineEdit(vrokeys::outFile_2, outFileHelp, 0);
  _refSysComboBox1 = comboBox(vrokeys::refSys_1, kRefSysList, refSysHelp, 12 * ww);
  _refSysComboBox2 = comboBox(vrokeys::refSys_2, kRefSysList, refSysHelp, 12 * ww);
  _rnxPathLineEdit = lineEdit(
      vrokeys::rnxPath,
      tr("Specify the path for saving the generated clock corrections as Clock RINEX files. If "
         "the specified directory does not exist, VRO will not create Clock RINEX files."),
      0);
  _sp3PathLineEdit = lineEdit(
      vrokeys::sp3Path,
      tr("Specify the path for saving the generated orbit corrections as SP3 orbit files. If "
         "the specified directory does not exist, VRO will not create SP3 orbit files."),
      0);
  _rnxIntrComboBox = comboBox(vrokeys::rnxIntr, kIntervalList,
                              tr("Select the length of the Clock RINEX file."), 9 * ww);
  _sp3IntrComboBox = comboBox(vrokeys::sp3Intr, kIntervalList,
                              tr("Select the length of the SP3 orbit file."), 9 * ww);
  _rnxSamplSpinBox = spinBox(vrokeys::rnxSampl, 60, 5,
                             tr("Select the Clock RINEX file sampling interval in seconds. A "
                                "value of zero '0' tells VRO to store all available samples "
                                "into Clock RINEX files."),
                             9 * ww);
  _sp3SamplSpinBox = spinBox(vrokeys::sp3Sampl, 900, 60,
                             tr("Select the SP3 orbit file sampling interval in seconds. A value "
                                "of zero '0' tells VRO to store all available samples into SP3 "
                                "orbit files."),
                             9 * ww);

  // Only the stored 2 means append. Showing any other value as a tick (or as the third
  // state of a tristate box) would let the next save turn "overwrite" into "append" or
  // keep a value the box cannot show.
  _fileAppendCheckBox = new QCheckBox;
  _fileAppendCheckBox->setObjectName(QString::fromLatin1(vrokeys::fileAppend));
  _fileAppendCheckBox->setCheckState(
      storedInt(settings, vrokeys::fileAppend) == int(Qt::Checked) ? Qt::Checked : Qt::Unchecked);
  _fileAppendCheckBox->setWhatsThis(
      tr("<p>When VRO is started, new files are created by default and any existing files with "
         "the same name will be overwritten. However, users might want to append already "
         "existing files following a restart of VRO, a system crash or when VRO crashed. Tick "
         "'Append files' to continue with existing files and keep what has been recorded so "
         "far.</p>"));

  // Tab pages.
  QTabWidget* tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("tabs"));
  tabs->setMaximumHeight(20 * ww);
  auto page = [&tabs, ww](const char* name, const QString& title) {
    QWidget* pageWidget = new QWidget;
    pageWidget->setObjectName(QString::fromLatin1(name));
    QGridLayout* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 9 * ww);
    pageWidget->setLayout(grid);
    tabs->addTab(pageWidget, title);
    return grid;
  };
  auto label = [](const QString& text) { return new QLabel(text); };
  const QString fourBlanks = QStringLiteral("    ");

  QGridLayout* pLayout = page("pageProxy", QStringLiteral("Proxy"));
  pLayout->addWidget(label(QStringLiteral("Host")), 0, 0, Qt::AlignLeft);
  pLayout->addWidget(_proxyHostLineEdit, 0, 1);
  pLayout->addWidget(label(QStringLiteral("Port")), 1, 0, Qt::AlignLeft);
  pLayout->addWidget(_proxyPortLineEdit, 1, 1);
  pLayout->addWidget(
      label(QStringLiteral(
          "Settings for the proxy in protected networks, leave boxes blank if none.")),
      2, 0, 1, 2, Qt::AlignLeft);
  pLayout->addWidget(label(fourBlanks), 3, 0);

  QGridLayout* gLayout = page("pageGeneral", QStringLiteral("General"));
  gLayout->addWidget(label(QStringLiteral("Logfile (full path)")), 0, 0);
  gLayout->addWidget(_logFileLineEdit, 0, 1);
  gLayout->addWidget(label(QStringLiteral("Append files")), 1, 0);
  gLayout->addWidget(_fileAppendCheckBox, 1, 1);
  gLayout->addWidget(label(QStringLiteral("General settings for logfile and file handling.")), 2, 0,
                     1, 2, Qt::AlignLeft);
  gLayout->addWidget(label(fourBlanks), 3, 0);

  QGridLayout* eLayout = page("pageRinexEphemeris", QStringLiteral("RINEX Ephemeris"));
  eLayout->addWidget(label(QStringLiteral("Host")), 0, 0);
  eLayout->addWidget(_ephHostLineEdit, 0, 1);
  eLayout->addWidget(label(QStringLiteral("Port")), 1, 0);
  eLayout->addWidget(_ephPortLineEdit, 1, 1);
  eLayout->addWidget(label(QStringLiteral("Save (full path)")), 2, 0);
  eLayout->addWidget(_ephEchoLineEdit, 2, 1);
  eLayout->addWidget(
      label(QStringLiteral("Read broadcast ephemeris in RINEX Version 3 Navigation format.")), 3, 0,
      1, 2, Qt::AlignLeft);

  QGridLayout* cLayout = page("pageClocksOrbits", QStringLiteral("Clocks && Orbits"));
  cLayout->addWidget(label(QStringLiteral("Listening port")), 0, 0);
  cLayout->addWidget(_clkPortLineEdit, 0, 1);
  cLayout->addWidget(label(QStringLiteral("Save (full path)")), 1, 0);
  cLayout->addWidget(_inpEchoLineEdit, 1, 1);
  cLayout->addWidget(label(QStringLiteral("Read clocks and orbits in SP3 format.")), 2, 0, 1, 2,
                     Qt::AlignLeft);
  cLayout->addWidget(label(QString()), 3, 0);

  auto correctionsPage = [&](const char* name, const QString& title, QLineEdit* outHost,
                             QLineEdit* outPort, QLineEdit* mountpoint, QLineEdit* password,
                             QComboBox* refSys, QLineEdit* outFile) {
    QGridLayout* oLayout = page(name, title);
    oLayout->addWidget(label(QStringLiteral("Host")), 0, 0);
    oLayout->addWidget(outHost, 0, 1, 1, 3);
    oLayout->addWidget(label(QStringLiteral("Port")), 0, 4, Qt::AlignRight);
    oLayout->addWidget(outPort, 0, 5);
    oLayout->addWidget(label(QStringLiteral("Mountpoint")), 1, 0);
    oLayout->addWidget(mountpoint, 1, 1);
    oLayout->addWidget(label(QStringLiteral("Password")), 1, 2, Qt::AlignRight);
    oLayout->addWidget(password, 1, 3);
    oLayout->addWidget(label(QStringLiteral(" ")), 1, 4);
    oLayout->addWidget(label(QStringLiteral(" ")), 1, 5);
    oLayout->addWidget(label(QStringLiteral("System")), 2, 0);
    oLayout->addWidget(refSys, 2, 1);
    oLayout->addWidget(label(QStringLiteral("Save (full path)")), 2, 2, Qt::AlignRight);
    oLayout->addWidget(outFile, 2, 3, 1, 10);
    oLayout->addWidget(label(QStringLiteral("Produce broadcast ephemeris corrections, upload to "
                                            "caster, reference system, local storage.")),
                       3, 0, 1, 10);
  };
  correctionsPage("pageCorrections1", QStringLiteral("Ephemeris Corrections I"), _outHostLineEdit1,
                  _outPortLineEdit1, _mountpointLineEdit1, _passwordLineEdit1, _refSysComboBox1,
                  _outFileLineEdit1);
  correctionsPage("pageCorrections2", QStringLiteral("Ephemeris Corrections II"), _outHostLineEdit2,
                  _outPortLineEdit2, _mountpointLineEdit2, _passwordLineEdit2, _refSysComboBox2,
                  _outFileLineEdit2);

  auto productPage = [&](const char* name, const QString& title, QLineEdit* path,
                         QComboBox* interval, QSpinBox* sampling, const QString& text) {
    QGridLayout* fLayout = page(name, title);
    fLayout->addWidget(label(QStringLiteral("Directory")), 0, 0);
    fLayout->addWidget(path, 0, 1);
    fLayout->addWidget(label(QStringLiteral("Interval")), 1, 0);
    fLayout->addWidget(interval, 1, 1);
    fLayout->addWidget(label(QStringLiteral("Sampling")), 2, 0);
    fLayout->addWidget(sampling, 2, 1);
    fLayout->addWidget(label(text), 3, 0, 1, 2, Qt::AlignLeft);
  };
  productPage("pageRinexClocks", QStringLiteral("RINEX Clocks "), _rnxPathLineEdit,
              _rnxIntrComboBox, _rnxSamplSpinBox,
              QStringLiteral("Save clock corrections in Clock RINEX file format."));
  productPage("pageSp3Orbits", QStringLiteral("SP3 Orbits"), _sp3PathLineEdit, _sp3IntrComboBox,
              _sp3SamplSpinBox, QStringLiteral("Save orbit corrections in SP3 file format."));

  // Log pane.
  _log = new QTextBrowser;
  _log->setObjectName(QStringLiteral("log"));
  _log->setReadOnly(true);
  _log->setWhatsThis(tr("Records of VRO's activities are shown in the Log section."));

  // Status box.
  _status = new QGroupBox(tr("Status"));
  _status->setObjectName(QStringLiteral("status"));
  const QString zeroBytes = QStringLiteral("0 byte(s)");
  const struct {
    int index;
    int row;
    int column;
    QString text;
    QString whatsThis;
  } cells[8] = {
      {7, 0, 0, QStringLiteral("RINEX Ephemeris:"), tr("Status of incoming broadcast ephemeris.")},
      {0, 0, 1, zeroBytes, tr("Status of incoming broadcast ephemeris.")},
      {5, 0, 2, QStringLiteral("Ephemeris Corrections I:"),
       tr("Status of outgoing stream to NTRIP broadcaster I.")},
      {2, 0, 3, zeroBytes, tr("Status of outgoing stream to NTRIP broadcaster.")},
      {4, 1, 0, QStringLiteral("Clocks & Orbits:"),
       tr("Status of incoming stream of clocks and orbits I.")},
      {1, 1, 1, zeroBytes, tr("Status of incoming stream of clocks and orbits.")},
      {6, 1, 2, QStringLiteral("Ephemeris Corrections II:"),
       tr("Status of outgoing stream to NTRIP broadcaster II.")},
      {3, 1, 3, zeroBytes, tr("Status of outgoing stream to NTRIP broadcaster II.")},
  };
  QGridLayout* sLayout = new QGridLayout;
  for (const auto& cell : cells) {
    QLabel* statusLabel = new QLabel(cell.text);
    statusLabel->setObjectName(QStringLiteral("statusLabel%1").arg(cell.index));
    statusLabel->setWhatsThis(cell.whatsThis);
    _statusLbl[cell.index] = statusLabel;
    sLayout->addWidget(statusLabel, cell.row, cell.column);
  }
  _status->setLayout(sLayout);
  for (double& total : _bytes) {
    total = 0.0;
  }

  QVBoxLayout* mLayout = new QVBoxLayout;
  mLayout->addWidget(tabs);
  mLayout->addWidget(_log);
  mLayout->addWidget(_status);
  _canvas->setLayout(mLayout);
}

vroWindow::~vroWindow() {
  for (t_vro* engine : {_vro, _retiredVro}) {
    if (engine) {
      disconnect(engine, nullptr, this, nullptr);
      engine->requestStop();
      engine->wait();
      delete engine;
    }
  }
  _vro = nullptr;
  _retiredVro = nullptr;
}

void vroWindow::setQuestionFunction(QuestionFunction question) {
  _question = question ? std::move(question) : QuestionFunction(askWithMessageBox);
}

void vroWindow::setFontFunction(FontFunction chooser) {
  _fontChooser = chooser ? std::move(chooser) : FontFunction(chooseWithFontDialog);
}

void vroWindow::CreateMenu() {
  _menuFile = menuBar()->addMenu(tr("&File"));
  _menuFile->setObjectName(QStringLiteral("menuFile"));
  _menuFile->addAction(_actFontSel);
  _menuFile->addSeparator();
  _menuFile->addAction(_actSaveOpt);
  _menuFile->addSeparator();
  _menuFile->addAction(_actQuit);

  _menuHlp = menuBar()->addMenu(tr("&Help"));
  _menuHlp->setObjectName(QStringLiteral("menuHelp"));
  _menuHlp->addAction(_actHelp);
  _menuHlp->addAction(_actFlowchart);
  _menuHlp->addAction(_actAbout);
}

void vroWindow::AddToolbar() {
  QToolBar* toolBar = new QToolBar;
  toolBar->setObjectName(QStringLiteral("toolbar"));
  addToolBar(Qt::BottomToolBarArea, toolBar);
  toolBar->setMovable(false);
  toolBar->addAction(_actStart);
  toolBar->addAction(_actStop);
  QLabel* spacer = new QLabel(QString(35, QLatin1Char(' ')));
  spacer->setObjectName(QStringLiteral("toolbarSpacer"));
  toolBar->addWidget(spacer);
  toolBar->addAction(_actWhatsThis);
}

// ---------------------------------------------------------------------------------
// Help, about and flow chart: independent windows that live until the program ends
// ---------------------------------------------------------------------------------

void vroWindow::slotHelp() {
  // The resource ":vrohelp.html"; a URL needs the scheme form, since a relative URL may
  // not begin with a colon.
  new vroHlpDlg(nullptr, QUrl(QStringLiteral("qrc:/vrohelp.html")));
}

void vroWindow::slotAbout() { new vroAboutDlg(nullptr); }

void vroWindow::slotFlowchart() { new vroFlowchartDlg(nullptr); }

// ---------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------

void vroWindow::slotSaveOptions() {
  QSettings settings;
  auto text = [&settings](const char* key, const QString& value) {
    settings.setValue(QString::fromLatin1(key), value);
  };
  auto integer = [&settings](const char* key, int value) {
    settings.setValue(QString::fromLatin1(key), value);
  };
  text(vrokeys::proxyHost, _proxyHostLineEdit->text());
  text(vrokeys::proxyPort, _proxyPortLineEdit->text());
  text(vrokeys::logFile, _logFileLineEdit->text());
  integer(vrokeys::fileAppend, int(_fileAppendCheckBox->checkState()));
  text(vrokeys::refSys_1, _refSysComboBox1->currentText());
  text(vrokeys::refSys_2, _refSysComboBox2->currentText());
  text(vrokeys::inpEcho, _inpEchoLineEdit->text());
  text(vrokeys::ephHost, _ephHostLineEdit->text());
  text(vrokeys::ephPort, _ephPortLineEdit->text());
  text(vrokeys::ephEcho, _ephEchoLineEdit->text());
  text(vrokeys::clkPort, _clkPortLineEdit->text());
  text(vrokeys::outHost1, _outHostLineEdit1->text());
  text(vrokeys::outPort1, _outPortLineEdit1->text());
  text(vrokeys::outHost2, _outHostLineEdit2->text());
  text(vrokeys::outPort2, _outPortLineEdit2->text());
  text(vrokeys::mountpoint_1, _mountpointLineEdit1->text());
  text(vrokeys::mountpoint_2, _mountpointLineEdit2->text());
  text(vrokeys::outFile_1, _outFileLineEdit1->text());
  text(vrokeys::outFile_2, _outFileLineEdit2->text());
  text(vrokeys::password1, _passwordLineEdit1->text());
  text(vrokeys::password2, _passwordLineEdit2->text());
  text(vrokeys::rnxPath, _rnxPathLineEdit->text());
  text(vrokeys::rnxIntr, _rnxIntrComboBox->currentText());
  integer(vrokeys::rnxSampl, _rnxSamplSpinBox->value());
  text(vrokeys::sp3Path, _sp3PathLineEdit->text());
  text(vrokeys::sp3Intr, _sp3IntrComboBox->currentText());
  integer(vrokeys::sp3Sampl, _sp3SamplSpinBox->value());
  vroSecureSettingsFile(settings);  // writes the file; it holds the passwords
}

void vroWindow::slotFontSel() {
  QFont chosen;
  if (!_fontChooser(this, font(), &chosen)) {
    return;
  }
  {
    QSettings settings;
    settings.setValue(QString::fromLatin1(vrokeys::font), chosen.toString());
    vroSecureSettingsFile(settings);
  }
  QApplication::setFont(chosen);
  // Only the minimum size follows the new font; the field limits keep their values.
  const int ww = QFontMetrics(chosen).horizontalAdvance(QLatin1Char('w'));
  setMinimumSize(77 * ww, 65 * ww);
}

void vroWindow::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

// ---------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------

void vroWindow::slotStart() {
  if (_vro || _startPending) {
    return;  // already running or about to run
  }
  slotSaveOptions();
  _actStart->setEnabled(false);
  _actStop->setEnabled(true);
  if (_retiredVro) {
    // The stopped engine still holds the port and the files; build after it is gone.
    _startPending = true;
    slotMessage("Start: Waiting for the previous run to end");
    return;
  }
  buildVro();
}

void vroWindow::buildVro() {
  _vro = new t_vro(nullptr);
  connect(_vro, &t_vro::newMessage, this, &vroWindow::slotMessage);
  connect(_vro, &t_vro::error, this, &vroWindow::slotError);
  connect(_vro, &t_vro::newEphBytes, this, &vroWindow::slotEphBytes);
  connect(_vro, &t_vro::newClkBytes, this, &vroWindow::slotClkBytes);
  connect(_vro, &t_vro::newOutBytes1, this, &vroWindow::slotOutBytes1);
  connect(_vro, &t_vro::newOutBytes2, this, &vroWindow::slotOutBytes2);
  // Emitted in the engine thread just before it returns, so delivered queued here.
  const QPointer<t_vro> guard(_vro);
  connect(_vro, &QThread::finished, this, [this, guard]() { vroFinished(guard); });
  _vro->start();
}

void vroWindow::slotStop() {
  if (_question(this, QStringLiteral("Stop"), QStringLiteral("Do you want to stop?"),
                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
    deleteVro();
  }
}

void vroWindow::deleteVro() {
  _actStart->setEnabled(true);
  _actStop->setEnabled(false);
  _startPending = false;
  if (!_vro) {
    return;
  }
  t_vro* engine = _vro;
  _vro = nullptr;
  _retiredVro = engine;
  engine->requestStop();
  if (!engine->isRunning()) {
    // Its finished signal may be gone already; destroy it from the event loop, never
    // from inside one of its own signals that may have brought us here.
    const QPointer<t_vro> guard(engine);
    QMetaObject::invokeMethod(
        this, [this, guard]() { vroFinished(guard); }, Qt::QueuedConnection);
  }
}

void vroWindow::vroFinished(const QPointer<t_vro>& engine) {
  if (!engine) {
    return;  // destroyed already
  }
  if (engine == _vro) {
    deleteVro();  // the thread ended without being asked to
  }
  if (engine != _retiredVro) {
    return;
  }
  engine->wait();        // finished is emitted just before the thread returns
  delete engine.data();  // its last messages still reach the pane
  _retiredVro = nullptr;
  if (_startPending) {
    _startPending = false;
    buildVro();
  }
}

// ---------------------------------------------------------------------------------
// Messages and counters
// ---------------------------------------------------------------------------------

void vroWindow::slotMessage(QByteArray msg) {
  const QString stamp =
      QDateTime::currentDateTime().toUTC().toString(QStringLiteral("yy-MM-dd hh:mm:ss "));
  const QString txt = _log->toPlainText() + QLatin1Char('\n') + stamp + messageText(msg);
  // Plain text: a message is shown as it came, also when it contains '<' or '&'.
  _log->setPlainText(txt.right(kMaxLogChars));
  _log->verticalScrollBar()->setValue(_log->verticalScrollBar()->maximum());
}

void vroWindow::slotError(QByteArray msg) {
  slotMessage(msg);
  // An engine that has been stopped already may still report; that stops nothing more,
  // in particular not a successor.
  const QObject* from = sender();
  if (from != nullptr && _retiredVro != nullptr && from == _retiredVro) {
    return;
  }
  deleteVro();
}

void vroWindow::slotEphBytes(int nBytes) { updateStatus(0, nBytes); }

void vroWindow::slotClkBytes(int nBytes) { updateStatus(1, nBytes); }

void vroWindow::slotOutBytes1(int nBytes) { updateStatus(2, nBytes); }

void vroWindow::slotOutBytes2(int nBytes) { updateStatus(3, nBytes); }

void vroWindow::updateStatus(int index, int nBytes) {
  QMutexLocker locker(&_mutex);
  _bytes[index] += nBytes;
  const double total = _bytes[index];
  QString text;
  if (total < 1000.0) {
    text = QStringLiteral("%1 byte(s)").arg(static_cast<qint64>(total));
  } else if (total < 1000000.0) {
    text = QStringLiteral("%1 kb").arg(total / 1000.0, 5);
  } else {
    text = QStringLiteral("%1 Mb").arg(total / 1000000.0, 5);
  }
  _statusLbl[index]->setText(text);
}

// ---------------------------------------------------------------------------------
// Closing
// ---------------------------------------------------------------------------------

void vroWindow::closeEvent(QCloseEvent* event) {
  const QMessageBox::StandardButton answer =
      _question(this, QStringLiteral("Close"), QStringLiteral("Save Options?"),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
    event->ignore();  // Cancel, or the box was dismissed
    return;
  }
  if (answer == QMessageBox::Yes) {
    slotSaveOptions();
  }
  QMainWindow::closeEvent(event);
}
