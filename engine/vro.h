// The server core: owns the clocks-and-orbits port and client, the ephemeris reader,
// the output streams, the log and echo files, the product writers and the store of
// broadcast ephemerides. Its thread runs an event loop: input bytes, grace timer,
// broadcaster connections; nothing in it blocks.
#ifndef VRO_ENGINE_VRO_H
#define VRO_ENGINE_VRO_H

#include <newmat/newmat.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "correction.h"
#include "ephstore.h"
#include "epochassembler.h"
#include "epochpass.h"
#include "vroconfig.h"

class QTcpServer;
class QTcpSocket;
class QTimer;
class t_lineFile;
class t_preciseTimer;
class t_stream;
class t_vroeph;
class t_vroStatus;
class vroRinex;
class vroSP3;

class t_vro : public QThread {
  Q_OBJECT

 public:
  // Builds the engine from settings read and checked at start (vroReadConfig): nothing
  // here reads the settings store.
  explicit t_vro(const t_vroConfig& config, QObject* parent = nullptr);
  ~t_vro() override;  // only after the thread has ended

  // Asks the engine thread to return from run(): the epoch in progress is finished, the
  // uploads are closed. Safe from any thread; honoured at once. `reason` ends the log's
  // stop line ("window", "signal SIGTERM", an error).
  void requestStop(const QByteArray& reason = "window");

  // An error (a broadcaster that cannot be reached) stops the ephemeris reader unless
  // told otherwise. The program, with or without its window, keeps the reader: every
  // stream retries on its own, so the server recovers once the broadcaster is back
  // instead of running on ever staler ephemerides.
  void setKeepEphemerisOnError(bool keep) { _keepEphOnError = keep; }

  // The settings file was found readable or writable by others (and tightened): the
  // next engine to start says so once in its log.
  static void noteSettingsExposed() { s_settingsExposed.store(true); }

  // Where the uploads, the reader and the product writers read their settings again at
  // every connection attempt or new file, so that values saved while the server runs
  // reach them; by default the settings the engine was built from. Called from several
  // threads; set before start().
  using ConfigSource = std::function<t_vroConfig()>;
  void setConfigSource(ConfigSource source) { _configSource = std::move(source); }

  // Log lines also go to stderr (set before start()).
  void setLogToStderr(bool on);
  // logStderr=2, or window-less under systemd (JOURNAL_STREAM set).
  static bool logToStderrWanted(const t_vroConfig& config, bool windowLess);

  // Closes the log, echo and record files and opens their paths again for appending,
  // as log rotation expects. Safe from any thread; the engine thread's files are
  // reopened there.
  void reopenLogFiles();

  // Port the clocks-and-orbits server listens on (useful when clkPort is 0).
  quint16 clocksPort() const;
  // Why the clocks-and-orbits port does not listen (clocksPort() 0).
  QString clocksPortError() const;

  // Grace period for an epoch arriving in several TCP segments.
  static constexpr int kEpochGraceMs = int(t_epochAssembler::kGraceMs);

  // Transforms a position [m] from ITRF2005 (IGS05) to ETRF2000 in place.
  static void crdTrafo(int GPSweek, NEWMAT::ColumnVector& xyz) { ::crdTrafo(GPSweek, xyz); }

  // Number of ephemeris store entries (for diagnostics and tests); from any thread.
  int ephStoreSize() const { return _storeSize.load(); }
  // The store itself: engine thread only, or while that thread does not run.
  const t_ephStore& ephStore() const { return _store; }

  // Processes one complete epoch for every output stream. Called by the engine thread;
  // benchmarks and fuzzing call it directly on an engine whose thread does not run.
  void processEpoch(const t_epoch& epoch);
  // The same from satellite lines without their "P" (benchmarks, fuzzing); unusable
  // lines are left out as the input would leave them out.
  void processEpoch(const t_gpsTime& time, const QStringList& lines);

  // Stores a broadcast ephemeris as if the reader had delivered it (engine thread, or
  // while it does not run).
  void addEphemeris(std::shared_ptr<const t_eph> eph, int nBytes);

 signals:
  void newClkBytes(int nBytes);
  void newEphBytes(int nBytes);
  void newOutBytes1(int nBytes);
  void newOutBytes2(int nBytes);
  void newOutBytes(int streamNumber, int nBytes);  // every stream, 1 .. vrokeys::kMaxStreams
  void newMessage(QByteArray msg);
  void error(QByteArray msg);
  // State of an upload stream for the window: "connecting", "uploading", or after a
  // failure its reason and the wait ("connection refused, next attempt in 8 s"), ...
  void streamState(int streamNumber, QByteArray text);
  // The status document (as in the status file) for the window: at the start, after
  // every epoch and once a second. Only built while something is connected to it.
  void statusSnapshot(QJsonObject doc);

 protected:
  void run() override;

 private slots:
  void slotNewConnection();
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);

 private:
  // Construction, one part each.
  void setUpProxy(const t_vroConfig& config);
  void setUpReader(const t_vroConfig& config);
  void setUpClocksPort(const t_vroConfig& config);
  void setUpAllowedClients(const QString& list);
  void setUpStreams(const t_vroConfig& config);
  void setUpFiles(const t_vroConfig& config);
  void setUpAssembler(const t_vroConfig& config);
  // The engine thread's timers and the broadcaster connections, children of `ctx`.
  void setUpThread(QObject* ctx);
  void setUpCaster(QObject* ctx, t_stream& stream);
  // A failure to note before run() has logged the start, or to log at once.
  void noteFailure(const QByteArray& msg, bool isLog);
  // A problem of the clocks-and-orbits input found while building: logged by run().
  void inputProblem(const QByteArray& msg);
  void stopVroEph();  // any thread; the reader object stays until the destructor
  void takeRecord(std::shared_ptr<const t_eph> eph, int nBytes);  // engine thread
  // The outputs of a pass: sent, written, logged.
  void deliver(const t_epochOutputs& out);
  void writeProducts(const t_epochOutputs& out);
  void writeLogLine(const QByteArray& msg);  // time stamp, then to the log file and stderr
  void requestStatusWrite();                 // any thread: a write soon, in the engine thread
  void openLineFile(std::unique_ptr<t_lineFile>& file, const QString& path, bool append,
                    const char* facility);
  bool clientAllowed(const QHostAddress& address) const;
  // Engine thread:
  void adoptClient(QTcpSocket* sock);
  void readClient();
  void scheduleGrace();
  void onEpochLine(const QByteArray& line);
  // The ephemeris frames of the current records of `prns` (a stream's EphemerisSource).
  // Sends the ephemeris frames of a satellite's record to the streams once that record
  // is in service at `at` and was not yet announced.
  void announceRecord(const QByteArray& prn, const t_gpsTime& at);
  // The same for the satellites of an epoch, before its corrections go out.
  void announceRecordsInService(const t_epoch& epoch);
  QByteArray ephemerisFrames(const QList<QByteArray>& prns);
  void teardownThread();
  void updateCountdown();  // runs the countdown only while a stream waits to retry
  void emitStatusSnapshot();
  // [ms] monotonic, with the fraction: the grace period is measured to the microsecond
  double nowMs() const { return double(_monotonic.nsecsElapsed()) / 1.0e6; }

  static inline std::atomic_bool s_settingsExposed{false};
  QNetworkProxy _proxy;  // of every outgoing connection
  std::unique_ptr<QTcpServer> _clkServer;
  QList<QPair<QHostAddress, int>> _allowedClients;  // empty: any client
  QMutex _socketMutex;                              // guards _ctx and _handedOver
  QObject* _ctx = nullptr;                          // lives in the engine thread while it runs
  // Moved to the engine thread, not yet adopted (then a child of _ctx).
  std::vector<std::unique_ptr<QTcpSocket>> _handedOver;
  bool _threadEnded = false;  // guarded by _socketMutex
  bool _ran = false;  // run() has returned (written by the engine thread, read after wait())
  QPointer<QTcpSocket> _client;  // engine thread only: the client it reads (a child of _ctx)
  t_preciseTimer* _graceTimer = nullptr;  // engine thread only
  QByteArray _stopReason;                 // the first reason asked for; guarded by _logMutex
  QTimer* _countdown = nullptr;           // engine thread only
  QMutex _startupMutex;                   // guards _startupMessages and _startupLogged
  QList<QByteArray> _startupMessages;     // failures found while building, logged by run()
  bool _startupLogged = false;            // run() has taken them: later ones are logged at once
  std::vector<std::unique_ptr<t_stream>> _streams;
  std::unique_ptr<t_lineFile> _logFile;
  QMutex _logMutex;  // serialises writes to _logFile; guards _stopReason
  std::unique_ptr<t_lineFile> _echoFile;
  QByteArray _echoBatch;              // engine thread: echo lines of one read
  std::unique_ptr<t_vroeph> _vroEph;  // its only owner
  t_ephStore _store;                  // engine thread only
  std::atomic_int _storeSize{0};
  t_epochPass _pass{-1};
  t_epochOutputs _outputs;  // engine thread: the last epoch's, kept for their capacity
  std::unique_ptr<vroRinex> _rnx;
  std::unique_ptr<vroSP3> _sp3;
  std::unique_ptr<t_epochAssembler> _assembler;
  std::unique_ptr<t_vroStatus> _status;
  QElapsedTimer _monotonic;
  std::atomic_bool _stop{false};
  std::atomic<double> _latestEpochS{-1.0};  // [s] GPS time since the GPS zero epoch; < 0: none
  int _leapOverride = -1;                   // [s] leapSeconds key; -1: the built-in table
  bool _keepEphOnError = false;             // set before start()
  bool _logToStderr = false;                // set before start()
  std::atomic_bool _statusWritePending{false};
  bool _badEpochReported = false;  // engine thread only
  QString _settingsFile;           // for the log's start
  const t_vroConfig _config;       // as built
  ConfigSource _configSource;
};

#endif
