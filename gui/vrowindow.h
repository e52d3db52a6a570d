// The operator window: every option of the settings store on its page (built from the
// table in vrooptions.h), Start and Stop of the engine, the engine's messages in the log
// pane and the status box: per input its connection and the age of its last epoch, per
// upload stream its state, the epochs sent and dropped and the satellites per system of
// the last epoch, and the byte counters of all four (reset at every Start).
//
// An engine error (a broadcaster that cannot be reached) is shown and stops nothing:
// each stream retries on its own, so a broadcaster restart does not end the service.
// Stopping is the operator's decision. Quit while running stops the engine as Stop does
// (epoch finished, uploads closed, files ended) before the window closes.
//
// Stopping does not block the window. Stop returns the window to Idle at once and asks the engine
// to stop; the engine object is destroyed only when its thread reports that it has finished, which
// may take up to about 65 s while an upload stream is connecting to or logging in at its
// broadcaster. Until then the old engine still owns the clocks-and-orbits port, its files and its
// connections. A Start in that time is therefore accepted but deferred: the options are saved, the
// window shows Running, and the new engine is built as soon as the old one has been destroyed, so
// the new engine can listen on the same clkPort and open the same files. Stop during the wait
// cancels the deferred start. At most one engine exists at any time.
//
// The old engine's messages and byte counts still reach the pane and the counters
// while it finishes. (The engine's destructor, run in this thread, still waits for its
// own ephemeris reader thread to end.)
#ifndef VRO_GUI_VROWINDOW_H
#define VRO_GUI_VROWINDOW_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QFont>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "vrosettings.h"

class QAction;
class QCloseEvent;
class QGridLayout;
class QSettings;
class QShowEvent;
class QSplitter;
class QGroupBox;
class QLabel;
class QMenu;
class QTabWidget;
class QTextBrowser;
class t_vro;
class vroAboutDlg;
class vroFlowchartDlg;
class vroHlpDlg;

class vroWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit vroWindow(QWidget* parent = nullptr);
  // Stops and destroys an engine that still exists, waiting for its thread. The program
  // itself never destroys its window; this serves windows with a shorter life.
  ~vroWindow() override;

  // Asks the operator a question; returns the button chosen. The window uses it for its
  // Stop and Close questions; replaceable so that the window can run without a human.
  using QuestionFunction = std::function<QMessageBox::StandardButton(
      QWidget* parent, const QString& title, const QString& text,
      QMessageBox::StandardButtons buttons)>;
  void setQuestionFunction(QuestionFunction question);

  // Lets the operator choose a font starting from `initial`; returns false when the
  // choice is cancelled. Replaceable like the question function.
  using FontFunction = std::function<bool(QWidget* parent, const QFont& initial, QFont* chosen)>;
  void setFontFunction(FontFunction chooser);

  // The running engine, null when Idle (also while a deferred start waits).
  t_vro* engine() const { return _vro.get(); }
  // True while a stopped engine's thread is still finishing.
  bool engineFinishing() const { return _retiredVro != nullptr; }

  // Most characters the log pane keeps.
  static constexpr int kMaxLogChars = 10000;

  // Text of a byte counter: "999 B", "1.5 kB", "1.84 MB" (decimal units).
  static QString byteText(double bytes);

 public slots:
  void slotMessage(QByteArray msg);
  void slotError(QByteArray msg);
  // Shows the state of an upload stream beside its counter. A state sent by an
  // engine that has been stopped already is not shown.
  void slotStreamState(int streamNumber, QByteArray text);
  // Shows the inputs' connections, the age of the last epoch and the streams' figures
  // from the engine's status document. A document of a stopped engine is not shown.
  void slotStatusSnapshot(QJsonObject doc);

 private slots:
  void slotHelp();
  void slotAbout();
  void slotFlowchart();
  void slotFontSel();
  void slotSaveOptions();
  void slotWhatsThis();
  void slotStart();
  void slotStop();
  void slotEphBytes(int nBytes);
  void slotClkBytes(int nBytes);
  void slotOutBytes1(int nBytes);
  void slotOutBytes2(int nBytes);
  void slotOutBytes(int streamNumber, int nBytes);  // streams 3 and later

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Parts of the constructor.
  void applyStoredFont(const QSettings& settings);
  void createActions();
  void CreateMenu();
  void AddToolbar();
  void buildStatusBox(const QSettings& settings, int ww);
  void addInputRows(QGridLayout* grid, int ww);
  void addStreamRow(QGridLayout* grid, int stream, int row);
  void layOutCanvas();
  // `reason` ends the engine's stop line in the log.
  void deleteVro(const QByteArray& reason = "window");
  void updateStatus(int index, int nBytes);
  void buildVro();
  // Checks the saved settings: each problem is logged and its field marked until the next
  // Start; false when one of them stops the start.
  bool settingsFitForStart();
  void buildOptionPages(QTabWidget* tabs, int ww);
  void clearStreamStates();
  void resetStatus();
  void vroFinished(const QPointer<t_vro>& engine);
  // The size that shows every tab and every page without scrolling.
  QSize defaultSize() const;
  // [pixel] height the tabs need for the tallest page without scrolling.
  int tabsHeightNeeded() const;

  QMenu* _menuHlp = nullptr;
  QMenu* _menuFile = nullptr;

  QAction* _actHelp = nullptr;
  QAction* _actAbout = nullptr;
  QAction* _actFlowchart = nullptr;
  QAction* _actFontSel = nullptr;
  QAction* _actSaveOpt = nullptr;
  QAction* _actQuit = nullptr;
  QAction* _actWhatsThis = nullptr;
  QAction* _actStart = nullptr;
  QAction* _actStop = nullptr;

  QWidget* _canvas = nullptr;

  // The option fields, one per entry of vrooptions::table() and in its order.
  std::vector<QWidget*> _optionFields;

  QTextBrowser* _log = nullptr;

  QGroupBox* _status = nullptr;
  // 0 ephemeris, 1 clocks & orbits, 2 stream I, 3 stream II counters; 4 to 7 titles.
  QLabel* _statusLbl[8] = {};
  // Upload streams with a row in the status box (after the inputs); streams 3 and later
  // only when set up.
  static constexpr int kStatusStreams = vrokeys::kMaxStreams;
  QLabel* _streamStateLbl[kStatusStreams] = {};    // state of each stream beside its counter
  QLabel* _inputStateLbl[2] = {};                  // 0 ephemeris, 1 clocks & orbits: connection
  QLabel* _streamFiguresLbl[kStatusStreams] = {};  // epochs sent, dropped, satellites per system
  // Counters of streams 3 and later (index: stream - 1), only when set up, and their totals.
  QLabel* _laterOutLbl[vrokeys::kMaxStreams] = {};
  double _laterBytes[vrokeys::kMaxStreams] = {};
  QTabWidget* _tabs = nullptr;
  QSplitter* _splitter = nullptr;  // options above, log below
  bool _shownOnce = false;
  qint64 _epochsSeen = 0;                   // input epochs of the running engine
  QElapsedTimer _sinceLastEpoch;            // invalid until the first epoch of a run
  double _bytes[4] = {0.0, 0.0, 0.0, 0.0};  // [byte] running totals behind counters 0 to 3
  QMutex _mutex;                            // guards _bytes and the counter labels

  std::unique_ptr<t_vro> _vro;  // the running engine

  // Implementation of the non-blocking stop (see the comment at the top).
  std::unique_ptr<t_vro> _retiredVro;  // stopped engine whose thread is still finishing
  bool _startPending = false;    // a Start waits for _retiredVro to be destroyed
  bool _quitPending = false;     // the window closes once the stopped engine is gone
  QuestionFunction _question;
  FontFunction _fontChooser;

  // Made at the first request; closing hides them.
  std::unique_ptr<vroHlpDlg> _helpDlg;
  std::unique_ptr<vroAboutDlg> _aboutDlg;
  std::unique_ptr<vroFlowchartDlg> _flowchartDlg;
};

#endif
