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
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "correction.h"
#include "epochassembler.h"

class QTcpServer;
class QTcpSocket;
class QTimer;
class t_eph;
class t_lineFile;
class t_preciseTimer;
class t_stream;
class t_vroeph;
class t_vroStatus;
class vroRinex;
class vroSP3;

// Per-satellite entry of the ephemeris store.
struct t_ephPair {
  std::shared_ptr<const t_eph> eph;     // current ephemeris (Galileo: I/NAV)
  std::shared_ptr<const t_eph> oldEph;  // the one it replaced; only kept until the next one
  // Galileo: the current F/NAV record, kept apart. Corrections and ephemeris messages refer
  // to I/NAV records only, as the standard Galileo messages do.
  std::shared_ptr<const t_eph> fnavEph;
};

class t_vro : public QThread {
  Q_OBJECT

 public:
  explicit t_vro(QObject* parent = nullptr);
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

  // Log lines also go to stderr (set before start()).
  void setLogToStderr(bool on);
  // logStderr=2, or window-less under systemd (JOURNAL_STREAM set).
  static bool logToStderrWanted(bool windowLess);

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

  // Number of ephemeris store entries (for diagnostics and tests).
  int ephStoreSize();

  // Processes one complete epoch for every output stream. Called by the engine thread;
  // benchmarks and fuzzing call it directly on an engine whose thread does not run.
  void processEpoch(const t_epoch& epoch);
  // The same from satellite lines without their "P" (benchmarks, fuzzing); unusable
  // lines are left out as the input would leave them out.
  void processEpoch(int GPSweek, double GPSweeks, const QStringList& lines);

  // Stores a broadcast ephemeris as if the reader had delivered it; takes ownership.
  void addEphemeris(std::unique_ptr<t_eph> ep, int nBytes) { slotNewEph(std::move(ep), nBytes); }

  // Bounds of a record's reference epoch around the latest input epoch (before the
  // first epoch: the system clock, later only). A GPS record is broadcast from about
  // 2 h before its reference epoch, a GLONASS record 15 min before, so a record more
  // than kEphMaxLeadS ahead is damaged and would win the newer-than rule for good;
  // one older than kEphMaxAgeS is of no use to a correction.
  static constexpr double kEphMaxLeadS = 4.0 * 3600.0;  // [s]
  static constexpr double kEphMaxAgeS = 86400.0;        // [s]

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
  void slotNewEph(std::shared_ptr<const t_eph> rec, int nBytes);
  void slotNewConnection();
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);

 private:
  friend class tst_corrections;  // the store and the per-satellite arithmetic

  void deleteVroEph();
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
  QByteArray ephemerisFrames(const QList<QByteArray>& prns);
  void teardownThread();
  void updateCountdown();  // runs the countdown only while a stream waits to retry
  void emitStatusSnapshot();
  bool ephWithinTimeBound(const t_eph& eph, QByteArray& why) const;
  // Logs an unusable state once per satellite, record and status; true when it did.
  bool reportEvaluation(const t_satInput& sat, const t_eph& eph);
  // [ms] monotonic, with the fraction: the grace period is measured to the microsecond
  double nowMs() const { return double(_monotonic.nsecsElapsed()) / 1.0e6; }

  static inline std::atomic_bool s_settingsExposed{false};
  QNetworkProxy _proxy;  // of every outgoing connection
  std::unique_ptr<QTcpServer> _clkServer;
  QList<QPair<QHostAddress, int>> _allowedClients;  // empty: any client
  QMutex _socketMutex;                              // guards _ctx and _handedOver
  QObject* _ctx = nullptr;                          // lives in the engine thread while it runs
  QList<QTcpSocket*> _handedOver;                   // moved to the engine thread, not yet adopted
  bool _threadEnded = false;                        // guarded by _socketMutex
  bool _ran = false;  // run() has returned (written by the engine thread, read after wait())
  QTcpSocket* _client = nullptr;          // engine thread only: the client it reads
  t_preciseTimer* _graceTimer = nullptr;  // engine thread only
  QByteArray _stopReason;                 // the first reason asked for; guarded by _logMutex
  QTimer* _countdown = nullptr;           // engine thread only
  QList<QByteArray> _startupMessages;     // failures found while building, logged by run()
  std::vector<std::unique_ptr<t_stream>> _streams;
  std::unique_ptr<t_lineFile> _logFile;
  QMutex _logMutex;  // serialises writes to _logFile; guards _stopReason
  std::unique_ptr<t_lineFile> _echoFile;
  QByteArray _echoBatch;  // engine thread: echo lines of one read
  std::unique_ptr<t_vroeph> _vroEph;
  QMutex _mutex;  // guards _ephList and the pairs' ephemerides
  std::map<QString, t_ephPair> _ephList;
  std::unique_ptr<vroRinex> _rnx;
  std::unique_ptr<vroSP3> _sp3;
  std::unique_ptr<t_epochAssembler> _assembler;
  std::unique_ptr<t_vroStatus> _status;
  QElapsedTimer _monotonic;
  std::atomic_bool _stop{false};
  std::atomic<double> _latestEpochS{-1.0};  // [s] GPS time since the GPS zero epoch; < 0: none
  double _previousEpochS = -1.0;            // engine thread: for the epoch spacing
  int _leapOverride = -1;                   // [s] leapSeconds key; -1: the built-in table
  bool _keepEphOnError = false;             // set before start()
  bool _logToStderr = false;                // set before start()
  std::atomic_bool _statusWritePending{false};
  bool _badEpochReported = false;       // engine thread only
  QSet<QByteArray> _ephRejectReported;  // main thread: satellite + reason
  QSet<QByteArray> _evalReported;       // engine thread: satellite + record + status
  QByteArray _productSystems = "GR";    // systems the product files are set up for
};

#endif
