#include "vrowindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <algorithm>
#include <cstring>

#include "vro.h"
#include "vroaboutdlg.h"
#include "vroconfig.h"
#include "vroflowchartdlg.h"
#include "vrohlpdlg.h"
#include "vrooptions.h"
#include "vrosettings.h"

namespace {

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
  return vroStoredText(settings, QString::fromLatin1(key));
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

  // Option fields, one per entry of the table, filled from the store.
  for (const vrooptions::Option& option : vrooptions::table()) {
    QWidget* field = vrooptions::createField(option, ww);
    vrooptions::load(field, option, settings);
    _optionFields.push_back(field);
  }

  // Tab pages.
  QTabWidget* tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("tabs"));
  tabs->setMaximumHeight(20 * ww);
  buildOptionPages(tabs, ww);
  // Streams 3 and later are shown once set up (their mountpoint or record file).
  const auto configured = [&settings](int stream) {
    return !vroStoredText(settings, QString::fromLatin1(
                                        vrokeys::streamKey(vrokeys::mountpointPattern, stream)))
                .isEmpty() ||
           !vroStoredText(settings,
                          QString::fromLatin1(vrokeys::streamKey(vrokeys::outFilePattern, stream)))
                .isEmpty();
  };
  for (int stream = 3; stream <= vrokeys::kMaxStreams; ++stream) {
    tabs->setTabVisible(int(vrooptions::correctionsPage(stream)), configured(stream));
  }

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
  const char* const kLaterNumerals[] = {"III", "IV", "V", "VI", "VII", "VIII"};
  int rowOf[vrokeys::kMaxStreams] = {0, 1};  // grid row of each stream's counter
  int laterRow = 2;
  for (int ii = 2; ii < vrokeys::kMaxStreams; ++ii) {
    if (!configured(ii + 1)) {
      continue;
    }
    QLabel* title =
        new QLabel(QStringLiteral("Ephemeris Corrections %1:").arg(kLaterNumerals[ii - 2]));
    title->setObjectName(QStringLiteral("streamTitle%1").arg(ii + 1));
    QLabel* counter = new QLabel(zeroBytes);
    counter->setObjectName(QStringLiteral("streamBytes%1").arg(ii + 1));
    const QString help =
        tr("Status of outgoing stream to NTRIP broadcaster %1.").arg(kLaterNumerals[ii - 2]);
    title->setWhatsThis(help);
    counter->setWhatsThis(help);
    _laterOutLbl[ii] = counter;
    sLayout->addWidget(title, laterRow, 2);
    sLayout->addWidget(counter, laterRow, 3);
    rowOf[ii] = laterRow++;
  }
  for (int ii = 0; ii < vrokeys::kMaxStreams; ++ii) {
    if (ii >= 2 && !_laterOutLbl[ii]) {
      continue;
    }
    QLabel* stateLabel = new QLabel;
    stateLabel->setObjectName(QStringLiteral("streamState%1").arg(ii + 1));
    stateLabel->setWhatsThis(
        tr("State of the outgoing stream to NTRIP broadcaster %1 while VRO runs: connecting, "
           "uploading, or waiting before the next connection attempt.")
            .arg(ii == 0   ? QStringLiteral("I")
                 : ii == 1 ? QStringLiteral("II")
                           : QString::fromLatin1(kLaterNumerals[ii - 2])));
    _streamStateLbl[ii] = stateLabel;
    sLayout->addWidget(stateLabel, rowOf[ii], 4);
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

void vroWindow::buildOptionPages(QTabWidget* tabs, int ww) {
  const std::vector<vrooptions::Option>& options = vrooptions::table();
  for (int pp = 0; pp < vrooptions::kPageCount; ++pp) {
    const auto page = vrooptions::Page(pp);
    const vrooptions::PageInfo& info = vrooptions::pageInfo(page);
    QWidget* pageWidget = new QWidget;
    pageWidget->setObjectName(QString::fromLatin1(info.objectName));
    QGridLayout* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 9 * ww);
    pageWidget->setLayout(grid);
    // The tabs keep their height; a page with more rows than fit scrolls.
    QScrollArea* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(pageWidget);
    tabs->addTab(scroll, QString::fromLatin1(info.title));

    // Added in reading order, by row and then by column: that is the order of the Tab key.
    std::vector<std::size_t> onPage;
    for (std::size_t ii = 0; ii < options.size(); ++ii) {
      if (options[ii].page == page) {
        onPage.push_back(ii);
      }
    }
    std::stable_sort(onPage.begin(), onPage.end(), [&options](std::size_t a, std::size_t b) {
      const vrooptions::Cell& ca = options[a].cell;
      const vrooptions::Cell& cb = options[b].cell;
      return ca.row != cb.row ? ca.row < cb.row : ca.column < cb.column;
    });
    int lastRow = -1;
    for (const std::size_t ii : onPage) {
      const vrooptions::Cell& cell = options[ii].cell;
      QLabel* label = new QLabel(QString::fromLatin1(options[ii].label));
      label->setBuddy(_optionFields[ii]);
      grid->addWidget(label, cell.row, cell.labelColumn, cell.labelAlignment);
      grid->addWidget(_optionFields[ii], cell.row, cell.column, 1, cell.columnSpan);
      lastRow = std::max(lastRow, cell.row);
    }
    for (int bb = 0; bb < info.blankCount; ++bb) {
      grid->addWidget(new QLabel(QStringLiteral(" ")), info.blanks[bb].row, info.blanks[bb].column);
    }
    grid->addWidget(new QLabel(QString::fromLatin1(info.description)), lastRow + 1, 0, 1,
                    info.descriptionSpan, info.descriptionAlignment);
    if (info.padding) {
      grid->addWidget(new QLabel(QString::fromLatin1(info.padding)), lastRow + 2, 0);
    }
  }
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
  const std::vector<vrooptions::Option>& options = vrooptions::table();
  for (std::size_t ii = 0; ii < options.size(); ++ii) {
    vrooptions::save(_optionFields[ii], options[ii], settings);
  }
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
  if (!settingsFitForStart()) {
    slotMessage("Start: Not started, a setting is wrong");
    return;
  }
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

bool vroWindow::settingsFitForStart() {
  static const char* const kMarked = "vroInvalid";
  for (QWidget* field : findChildren<QWidget*>()) {
    if (field->property(kMarked).toBool()) {
      field->setProperty(kMarked, false);
      field->setStyleSheet(QString());
    }
  }
  QSettings settings;
  t_vroConfig config = vroReadConfig(settings);
  config.problems.append(vroPrepareOutputFolders(config));
  for (const t_settingsProblem& problem : config.problems) {
    slotMessage(problem.text().toUtf8());
    if (QWidget* field = findChild<QWidget*>(problem.key)) {
      field->setProperty(kMarked, true);
      field->setStyleSheet(QStringLiteral("border: 2px solid red;"));
    }
  }
  return config.startable();
}

void vroWindow::buildVro() {
  _vro = new t_vro(nullptr);
  connect(_vro, &t_vro::newMessage, this, &vroWindow::slotMessage);
  connect(_vro, &t_vro::error, this, &vroWindow::slotError);
  connect(_vro, &t_vro::newEphBytes, this, &vroWindow::slotEphBytes);
  connect(_vro, &t_vro::newClkBytes, this, &vroWindow::slotClkBytes);
  connect(_vro, &t_vro::newOutBytes1, this, &vroWindow::slotOutBytes1);
  connect(_vro, &t_vro::newOutBytes2, this, &vroWindow::slotOutBytes2);
  connect(_vro, &t_vro::newOutBytes, this, &vroWindow::slotOutBytes);
  connect(_vro, &t_vro::streamState, this, &vroWindow::slotStreamState);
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

void vroWindow::deleteVro(const QByteArray& reason) {
  _actStart->setEnabled(true);
  _actStop->setEnabled(false);
  _startPending = false;
  clearStreamStates();
  if (!_vro) {
    return;
  }
  t_vro* engine = _vro;
  _vro = nullptr;
  _retiredVro = engine;
  engine->requestStop(reason);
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
  deleteVro("error: " + msg);
}

void vroWindow::slotStreamState(int streamNumber, QByteArray text) {
  if (streamNumber < 1 || streamNumber > vrokeys::kMaxStreams ||
      !_streamStateLbl[streamNumber - 1]) {
    return;
  }
  // Queued from the engine thread: a state may arrive after its engine was stopped.
  const QObject* from = sender();
  if (from != nullptr && from != _vro) {
    return;
  }
  _streamStateLbl[streamNumber - 1]->setText(messageText(text));
}

void vroWindow::clearStreamStates() {
  for (QLabel* stateLabel : _streamStateLbl) {
    if (stateLabel) {
      stateLabel->clear();
    }
  }
}

void vroWindow::slotEphBytes(int nBytes) { updateStatus(0, nBytes); }

void vroWindow::slotClkBytes(int nBytes) { updateStatus(1, nBytes); }

void vroWindow::slotOutBytes1(int nBytes) { updateStatus(2, nBytes); }

void vroWindow::slotOutBytes2(int nBytes) { updateStatus(3, nBytes); }

void vroWindow::slotOutBytes(int streamNumber, int nBytes) {
  if (streamNumber < 3 || streamNumber > vrokeys::kMaxStreams || !_laterOutLbl[streamNumber - 1]) {
    return;  // streams 1 and 2 have their own signals
  }
  QMutexLocker locker(&_mutex);
  _laterBytes[streamNumber - 1] += nBytes;
  _laterOutLbl[streamNumber - 1]->setText(counterText(_laterBytes[streamNumber - 1]));
}

QString vroWindow::counterText(double total) {
  if (total < 1000.0) {
    return QStringLiteral("%1 byte(s)").arg(static_cast<qint64>(total));
  }
  if (total < 1000000.0) {
    return QStringLiteral("%1 kb").arg(total / 1000.0, 5);
  }
  return QStringLiteral("%1 Mb").arg(total / 1000000.0, 5);
}

void vroWindow::updateStatus(int index, int nBytes) {
  QMutexLocker locker(&_mutex);
  _bytes[index] += nBytes;
  _statusLbl[index]->setText(counterText(_bytes[index]));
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
