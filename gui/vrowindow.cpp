#include "vrowindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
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

constexpr int kStatusBarMs = 5000;  // a confirmation stays this long in the status bar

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

// Stream `stream` uploads or writes its record file.
bool streamSetUp(const QSettings& settings, int stream) {
  const QByteArray mountpoint = vrokeys::streamKey(vrokeys::mountpointPattern, stream);
  const QByteArray outFile = vrokeys::streamKey(vrokeys::outFilePattern, stream);
  return !storedString(settings, mountpoint.constData()).isEmpty() ||
         !storedString(settings, outFile.constData()).isEmpty();
}

QLabel* addStatusLabel(QGridLayout* grid, const QString& name, const QString& text,
                       const QString& whatsThis, int row, int column) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setWhatsThis(whatsThis);
  grid->addWidget(label, row, column);
  return label;
}

// Shows a dialog that exists already as if it were new: on top, with the focus.
void bringBack(QDialog& dialog) {
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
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
  applyStoredFont(settings);

  // Every size of the window is a multiple of the width of "w" in its font.
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
  setMinimumSize(77 * ww, 65 * ww);

  setWindowTitle(tr("Zelkor Stelvan (VRO) Version 1.0"));
  setWindowIcon(QPixmap(QStringLiteral(":ntrip-logo.png")));

  createActions();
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

  _tabs = new QTabWidget;
  _tabs->setObjectName(QStringLiteral("tabs"));
  buildOptionPages(_tabs, ww);
  // Streams 3 and later are shown once set up.
  for (int stream = 3; stream <= vrokeys::kMaxStreams; ++stream) {
    _tabs->setTabVisible(int(vrooptions::correctionsPage(stream)), streamSetUp(settings, stream));
  }

  _log = new QTextBrowser;
  _log->setObjectName(QStringLiteral("log"));
  _log->setReadOnly(true);
  _log->setWhatsThis(tr("Records of VRO's activities are shown in the Log section."));

  buildStatusBox(settings, ww);
  layOutCanvas();
  statusBar()->setObjectName(QStringLiteral("statusBar"));
  resize(defaultSize());
}

void vroWindow::applyStoredFont(const QSettings& settings) {
  const QString fontString = storedString(settings, vrokeys::font);
  QFont storedFont;
  if (fontString.isEmpty() || !storedFont.fromString(fontString)) {
    return;
  }
  QApplication::setFont(storedFont);
  // Existing widgets learn of the new font through a posted event; this window is
  // measured now, so let it take the font at once.
  QEvent fontChange(QEvent::ApplicationFontChange);
  QCoreApplication::sendEvent(this, &fontChange);
}

void vroWindow::createActions() {
  auto makeAction = [this](const QString& text, const char* name, auto slot) {
    QAction* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  _actHelp = makeAction(tr("&Help Contents"), "actHelp", &vroWindow::slotHelp);
  _actAbout = makeAction(tr("&About VRO"), "actAbout", &vroWindow::slotAbout);
  _actFlowchart = makeAction(tr("&Flow Chart"), "actFlowchart", &vroWindow::slotFlowchart);
  _actFontSel = makeAction(tr("Select &Font"), "actFontSel", &vroWindow::slotFontSel);
  _actSaveOpt = makeAction(tr("&Save Options"), "actSaveOptions", &vroWindow::slotSaveOptions);
  _actQuit = makeAction(tr("&Quit"), "actQuit", &QWidget::close);
  _actQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  _actWhatsThis = makeAction(tr("Help=Shift+F1"), "actWhatsThis", &vroWindow::slotWhatsThis);
  _actStart = makeAction(tr("Sta&rt"), "actStart", &vroWindow::slotStart);
  _actStop = makeAction(tr("Sto&p"), "actStop", &vroWindow::slotStop);
  _actStop->setEnabled(false);
}

// Status box: one row per input, then one per upload stream.
void vroWindow::buildStatusBox(const QSettings& settings, int ww) {
  _status = new QGroupBox(tr("Status"));
  _status->setObjectName(QStringLiteral("status"));
  auto* grid = new QGridLayout;
  addInputRows(grid, ww);
  int nextRow = 2;
  for (int ii = 0; ii < kStatusStreams; ++ii) {
    if (ii < 2 || streamSetUp(settings, ii + 1)) {  // streams 3 and later once set up
      addStreamRow(grid, ii + 1, nextRow++);
    }
  }
  grid->setColumnStretch(3, 1);
  _status->setLayout(grid);
  for (double& total : _bytes) {
    total = 0.0;
  }
}

void vroWindow::addInputRows(QGridLayout* grid, int ww) {
  const struct {
    int index;  // of the title in _statusLbl; its counter: counterOf[index]
    int row;
    QString title;
    QString whatsThis;
  } rows[4] = {
      {7, 0, QStringLiteral("RINEX Ephemeris:"),
       tr("Status of incoming broadcast ephemeris: bytes received and whether VRO is "
          "connected to the ephemeris server.")},
      {4, 1, QStringLiteral("Clocks & Orbits:"),
       tr("Status of incoming stream of clocks and orbits: bytes received, whether the "
          "real-time GNSS engine is connected and how long ago its last epoch arrived.")},
      {5, 2, QStringLiteral("Ephemeris Corrections I:"),
       tr("Status of outgoing stream to NTRIP broadcaster I: bytes sent, state, epochs sent "
          "and dropped and satellites per system in the last epoch.")},
      {6, 3, QStringLiteral("Ephemeris Corrections II:"),
       tr("Status of outgoing stream to NTRIP broadcaster II: bytes sent, state, epochs sent "
          "and dropped and satellites per system in the last epoch.")},
  };
  const int counterOf[8] = {0, 0, 0, 0, 1, 2, 3, 0};  // title index -> counter index
  for (const auto& row : rows) {
    _statusLbl[row.index] = addStatusLabel(grid, QStringLiteral("statusLabel%1").arg(row.index),
                                           row.title, row.whatsThis, row.row, 0);
    const int counter = counterOf[row.index];
    _statusLbl[counter] = addStatusLabel(grid, QStringLiteral("statusLabel%1").arg(counter),
                                         byteText(0.0), row.whatsThis, row.row, 1);
    _statusLbl[counter]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for "999.9 kB" without the columns moving while the counter grows.
    _statusLbl[counter]->setMinimumWidth(9 * ww);
  }
  const char* const inputNames[2] = {"inputStateEphemeris", "inputStateClocks"};
  for (int ii = 0; ii < 2; ++ii) {
    _inputStateLbl[ii] = addStatusLabel(grid, QString::fromLatin1(inputNames[ii]), QString(),
                                        rows[ii].whatsThis, ii, 2);
  }
}

void vroWindow::addStreamRow(QGridLayout* grid, int stream, int row) {
  const char* const kNumerals[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII"};
  const QString numeral = QString::fromLatin1(kNumerals[stream - 1]);
  const QString help =
      tr("Status of outgoing stream to NTRIP broadcaster %1: bytes sent, state, epochs sent "
         "and dropped and satellites per system in the last epoch.")
          .arg(numeral);
  const int ii = stream - 1;
  if (stream >= 3) {  // streams 1 and 2 have their titles and counters among the inputs'
    addStatusLabel(grid, QStringLiteral("streamTitle%1").arg(stream),
                   QStringLiteral("Ephemeris Corrections %1:").arg(numeral), help, row, 0);
    _laterOutLbl[ii] = addStatusLabel(grid, QStringLiteral("streamBytes%1").arg(stream),
                                      byteText(0.0), help, row, 1);
    _laterOutLbl[ii]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  _streamStateLbl[ii] = addStatusLabel(
      grid, QStringLiteral("streamState%1").arg(stream), QString(),
      tr("State of the outgoing stream to NTRIP broadcaster %1 while VRO runs: connecting, "
         "uploading, or why the last attempt failed and when the next one starts.")
          .arg(numeral),
      row, 2);
  _streamFiguresLbl[ii] =
      addStatusLabel(grid, QStringLiteral("streamFigures%1").arg(stream), QString(), help, row, 3);
}

void vroWindow::layOutCanvas() {
  // The options and the log share the room above the status box; the splitter between
  // them lets the operator move it.
  _splitter = new QSplitter(Qt::Vertical);
  _splitter->setObjectName(QStringLiteral("splitter"));
  _splitter->setChildrenCollapsible(false);
  _splitter->addWidget(_tabs);
  _splitter->addWidget(_log);
  _splitter->setStretchFactor(0, 1);
  _splitter->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout;
  layout->addWidget(_splitter, 1);
  layout->addWidget(_status);
  _canvas->setLayout(layout);
}

int vroWindow::tabsHeightNeeded() const {
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
  int pageHeight = 0;
  for (int ii = 0; ii < _tabs->count(); ++ii) {
    const auto* scroll = qobject_cast<const QScrollArea*>(_tabs->widget(ii));
    const QWidget* page = scroll ? scroll->widget() : _tabs->widget(ii);
    pageHeight = std::max(pageHeight, page->sizeHint().height());
  }
  const int frame = 2 * _tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + ww;
  return _tabs->tabBar()->sizeHint().height() + pageHeight + frame;
}

QSize vroWindow::defaultSize() const {
  // Wide enough for every tab title and every page, high enough for the tallest page and
  // a log of a few lines; never below the minimum size.
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));
  int pageWidth = 0;
  for (int ii = 0; ii < _tabs->count(); ++ii) {
    const auto* scroll = qobject_cast<const QScrollArea*>(_tabs->widget(ii));
    const QWidget* page = scroll ? scroll->widget() : _tabs->widget(ii);
    pageWidth = std::max(pageWidth, page->sizeHint().width());
  }
  const int frame = 2 * _tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4 * ww;
  const int tabsWidth = std::max(_tabs->tabBar()->sizeHint().width(), pageWidth) + frame;
  const int width = std::max(tabsWidth, _status->sizeHint().width()) + 2 * ww;
  // Everything but the splitter as the layouts ask for it, then the splitter's parts.
  const int around = sizeHint().height() - _splitter->sizeHint().height();
  const int logHeight = 8 * QFontMetrics(font()).lineSpacing();
  const int height = around + tabsHeightNeeded() + _splitter->handleWidth() + logHeight;
  return QSize(width, height).expandedTo(minimumSize());
}

void vroWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (_shownOnce) {
    return;
  }
  _shownOnce = true;
  // The options get what their tallest page needs, the log the rest; from then on the
  // splitter's stretch shares any change of size.
  const int need = tabsHeightNeeded();
  const int total = _splitter->height() - _splitter->handleWidth();
  if (total > need) {
    _splitter->setSizes({need, total - need});
  }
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
    // A page scrolls only when the operator makes the window smaller than its default.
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
  for (std::unique_ptr<t_vro>* engine : {&_vro, &_retiredVro}) {
    if (*engine) {
      disconnect(engine->get(), nullptr, this, nullptr);
      (*engine)->requestStop();
      (*engine)->wait();
      engine->reset();
    }
  }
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
// Help, about and flow chart: independent windows, one of each, made at the first
// request and kept (hidden when closed) as long as this window
// ---------------------------------------------------------------------------------

void vroWindow::slotHelp() {
  if (_helpDlg) {
    bringBack(*_helpDlg);  // where the operator left it, with its history
    return;
  }
  // The resource ":vrohelp.html"; a URL needs the scheme form, since a relative URL may
  // not begin with a colon.
  _helpDlg = std::make_unique<vroHlpDlg>(nullptr, QUrl(QStringLiteral("qrc:/vrohelp.html")));
}

void vroWindow::slotAbout() {
  if (_aboutDlg) {
    bringBack(*_aboutDlg);
  } else {
    _aboutDlg = std::make_unique<vroAboutDlg>(nullptr);
  }
}

void vroWindow::slotFlowchart() {
  if (_flowchartDlg) {
    bringBack(*_flowchartDlg);
  } else {
    _flowchartDlg = std::make_unique<vroFlowchartDlg>(nullptr);
  }
}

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
  statusBar()->showMessage(settings.status() == QSettings::NoError
                               ? tr("Options saved to %1").arg(settings.fileName())
                               : tr("Options could not be saved to %1").arg(settings.fileName()),
                           kStatusBarMs);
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
  resetStatus();
  QSettings settings;  // checked by settingsFitForStart()
  _vro = std::make_unique<t_vro>(vroReadConfig(settings), nullptr);
  t_vro* engine = _vro.get();
  engine->setConfigSource([] { return vroReadConfig(QSettings()); });
  // A stream keeps retrying on its own; the reader must not die with the first failure.
  engine->setKeepEphemerisOnError(true);
  connect(engine, &t_vro::newMessage, this, &vroWindow::slotMessage);
  connect(engine, &t_vro::error, this, &vroWindow::slotError);
  connect(engine, &t_vro::newEphBytes, this, &vroWindow::slotEphBytes);
  connect(engine, &t_vro::newClkBytes, this, &vroWindow::slotClkBytes);
  connect(engine, &t_vro::newOutBytes1, this, &vroWindow::slotOutBytes1);
  connect(engine, &t_vro::newOutBytes2, this, &vroWindow::slotOutBytes2);
  connect(engine, &t_vro::newOutBytes, this, &vroWindow::slotOutBytes);
  connect(engine, &t_vro::streamState, this, &vroWindow::slotStreamState);
  connect(engine, &t_vro::statusSnapshot, this, &vroWindow::slotStatusSnapshot);
  // Emitted in the engine thread just before it returns, so delivered queued here.
  const QPointer<t_vro> guard(engine);
  connect(engine, &QThread::finished, this, [this, guard]() { vroFinished(guard); });
  engine->start();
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
  _retiredVro = std::move(_vro);
  t_vro* engine = _retiredVro.get();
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
  if (engine == _vro.get()) {
    deleteVro();  // the thread ended without being asked to
  }
  if (engine != _retiredVro.get()) {
    return;
  }
  engine->wait();       // finished is emitted just before the thread returns
  _retiredVro.reset();  // its last messages still reach the pane
  if (_quitPending) {
    close();  // asked already; nothing is left to wait for
    return;
  }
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
  // Shown only: the stream that failed retries with its back-off, the other streams and
  // the files go on, and the state beside the stream's counter says when it tries again.
  slotMessage(msg);
}

void vroWindow::slotStreamState(int streamNumber, QByteArray text) {
  if (streamNumber < 1 || streamNumber > kStatusStreams || !_streamStateLbl[streamNumber - 1]) {
    return;
  }
  // Queued from the engine thread: a state may arrive after its engine was stopped.
  const QObject* from = sender();
  if (from != nullptr && from != _vro.get()) {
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
  _laterOutLbl[streamNumber - 1]->setText(byteText(_laterBytes[streamNumber - 1]));
}

QString vroWindow::byteText(double bytes) {
  if (bytes < 1000.0) {
    return QStringLiteral("%1 B").arg(static_cast<qint64>(bytes));
  }
  if (bytes < 999950.0) {  // below what one decimal would round up to "1000.0 kB"
    return QStringLiteral("%1 kB").arg(bytes / 1000.0, 0, 'f', 1);
  }
  return QStringLiteral("%1 MB").arg(bytes / 1000000.0, 0, 'f', 2);
}

void vroWindow::updateStatus(int index, int nBytes) {
  QMutexLocker locker(&_mutex);
  _bytes[index] += nBytes;
  _statusLbl[index]->setText(byteText(_bytes[index]));
}

void vroWindow::resetStatus() {
  {
    QMutexLocker locker(&_mutex);
    for (int ii = 0; ii < 4; ++ii) {
      _bytes[ii] = 0.0;
      _statusLbl[ii]->setText(byteText(0.0));
    }
    for (int ii = 0; ii < vrokeys::kMaxStreams; ++ii) {
      _laterBytes[ii] = 0.0;
      if (_laterOutLbl[ii]) {
        _laterOutLbl[ii]->setText(byteText(0.0));
      }
    }
  }
  for (QLabel* label : _inputStateLbl) {
    label->clear();
  }
  for (QLabel* label : _streamFiguresLbl) {
    if (label) {
      label->clear();
    }
  }
  _epochsSeen = 0;
  _sinceLastEpoch.invalidate();
}

void vroWindow::slotStatusSnapshot(QJsonObject doc) {
  const QObject* from = sender();
  if (from != nullptr && from != _vro.get()) {
    return;  // queued by an engine that has been stopped
  }
  const QJsonObject inputs = doc.value(QStringLiteral("inputs")).toObject();
  const QJsonObject eph = inputs.value(QStringLiteral("ephemeris")).toObject();
  const QJsonObject clocks = inputs.value(QStringLiteral("clocks")).toObject();
  auto connection = [](const QJsonObject& input) {
    return input.value(QStringLiteral("connected")).toBool() ? tr("connected") : tr("disconnected");
  };
  _inputStateLbl[0]->setText(connection(eph));

  const auto epochs = qint64(clocks.value(QStringLiteral("epochs")).toDouble());
  if (epochs > _epochsSeen) {
    _epochsSeen = epochs;
    _sinceLastEpoch.start();
  }
  QString clocksText = connection(clocks);
  if (_sinceLastEpoch.isValid()) {
    clocksText += tr(", last epoch %1 s ago").arg(_sinceLastEpoch.elapsed() / 1000);
  } else {
    clocksText += tr(", no epoch yet");
  }
  _inputStateLbl[1]->setText(clocksText);

  for (QLabel* label : _streamFiguresLbl) {
    if (label) {
      label->clear();
    }
  }
  for (const QJsonValue& value : doc.value(QStringLiteral("streams")).toArray()) {
    const QJsonObject stream = value.toObject();
    const int number = stream.value(QStringLiteral("stream")).toInt();
    if (number < 1 || number > kStatusStreams || !_streamFiguresLbl[number - 1]) {
      continue;
    }
    QStringList systems;
    const QJsonObject counts = stream.value(QStringLiteral("satellitesLastEpoch")).toObject();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      if (it.value().toInt() > 0) {
        systems.append(QStringLiteral("%1 %2").arg(it.key()).arg(it.value().toInt()));
      }
    }
    QString text = tr("epochs sent %1, dropped %2")
                       .arg(qint64(stream.value(QStringLiteral("epochsSent")).toDouble()))
                       .arg(qint64(stream.value(QStringLiteral("epochsDropped")).toDouble()));
    text += QStringLiteral("; ") +
            (systems.isEmpty() ? tr("no satellites") : systems.join(QStringLiteral(", ")));
    _streamFiguresLbl[number - 1]->setText(text);
    // A stream that only writes its record file has no broadcaster to report on.
    const QString state = stream.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("no upload") && _streamStateLbl[number - 1]) {
      _streamStateLbl[number - 1]->setText(state);
    }
  }
}

// ---------------------------------------------------------------------------------
// Closing
// ---------------------------------------------------------------------------------

void vroWindow::closeEvent(QCloseEvent* event) {
  if (_quitPending) {
    if (_vro || _retiredVro) {
      event->ignore();  // still finishing its files
      return;
    }
    QMainWindow::closeEvent(event);
    return;
  }
  // Asked before anything stops: Cancel leaves a running engine serving.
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
  if (_vro || _retiredVro) {
    // Stopped as Stop does, so that the epoch is finished, the uploads are closed and
    // every file gets its end; the window closes once the engine is gone.
    _quitPending = true;
    deleteVro("quit");
    _actStart->setEnabled(false);  // nothing starts while the window waits to close
    statusBar()->showMessage(tr("Quit: stopping VRO, closing uploads and files"));
    slotMessage("Quit: Waiting for the run to end");
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}
