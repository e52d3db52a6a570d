// The server core: owns the clocks-and-orbits port and client, the ephemeris reader,
// the upload streams, the log and echo files, the product writers and the store of
// broadcast ephemerides; its thread reads the input epochs and computes corrections.
#ifndef VRO_ENGINE_VRO_H
#define VRO_ENGINE_VRO_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <atomic>

#include <newmat/newmat.h>

#include "rtcm_corr.h"

class QTcpServer;
class QTcpSocket;
class t_eph;
class t_vroeph;
class t_vrocaster;
class vroRinex;
class vroSP3;

// Per-satellite entry of the ephemeris store.
class t_ephPair {
 public:
  t_ephPair() = default;
  ~t_ephPair();
  t_ephPair(const t_ephPair&) = delete;
  t_ephPair& operator=(const t_ephPair&) = delete;

  NEWMAT::ColumnVector xx;   // precise state: [m] X, Y, Z ECEF (input frame), [s] clock
  t_eph* eph = nullptr;      // current ephemeris, owned
  t_eph* oldEph = nullptr;   // the one it replaced, owned; only kept until the next one
};

// Projects `xyz` on the radial, along-track (velocity direction) and cross-track
// directions of position `rr` and velocity `vv`; `rsw` gets three elements [m].
void XYZ_to_RSW(const NEWMAT::ColumnVector& rr, const NEWMAT::ColumnVector& vv,
                const NEWMAT::ColumnVector& xyz, NEWMAT::ColumnVector& rsw);

// One correction line: "  <week> <sec> <sat>  <iod>  <clk>  <radial> <along> <cross>\n",
// corrections in metres.
QString correctionLine(int GPSweek, double GPSweeks, const QString& prn, int iod, double dClk,
                       double radial, double alongTrack, double crossTrack);

// Cross product of two three-element vectors (newmat 1.10 has none).
NEWMAT::ColumnVector crossproduct(const NEWMAT::ColumnVector& a, const NEWMAT::ColumnVector& b);

class t_vro : public QThread {
  Q_OBJECT

 public:
  explicit t_vro(QObject* parent = nullptr);
  ~t_vro() override;  // only after the thread has ended

  // Asks the engine thread to return from run(); honoured within about 10 ms when
  // idle and after the current epoch otherwise.
  void requestStop() { _stop.store(true); }

  // An error (a broadcaster that cannot be reached) stops the ephemeris reader, since
  // the window then stops the whole engine. Without a window nothing would ever
  // restart it, so "-nw" keeps the reader: the server recovers once the broadcaster
  // is back instead of running on ever staler ephemerides.
  void setKeepEphemerisOnError(bool keep) { _keepEphOnError = keep; }

  // Port the clocks-and-orbits server listens on (useful when clkPort is 0).
  quint16 clocksPort() const;

  // Grace period for an epoch arriving in several TCP segments: lines are collected
  // until the next header or until no more data has come for this long.
  static constexpr int kEpochGraceMs = 5;

  // Size of the output buffer for one epoch's frames.
  static constexpr int kOutBufferBytes = 2048;

  // Transforms a position [m] from ITRF2005 (IGS05) to ETRF2000 in place.
  static void crdTrafo(int GPSweek, NEWMAT::ColumnVector& xyz);

  // Number of ephemeris store entries (for diagnostics and tests).
  int ephStoreSize();

  // Processes one collected epoch (satellite lines without their "P") for every
  // upload stream. Called by the engine thread; benchmarks and fuzzing call it
  // directly on an engine whose thread does not run.
  void processEpoch(int GPSweek, double GPSweeks, const QStringList& lines);

  // Stores a broadcast ephemeris as if the reader had delivered it; takes ownership.
  void addEphemeris(t_eph* ep, int nBytes) { slotNewEph(ep, nBytes); }

 signals:
  void newClkBytes(int nBytes);
  void newEphBytes(int nBytes);
  void newOutBytes1(int nBytes);
  void newOutBytes2(int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);
  void moveSocket(QThread* tt);

 protected:
  void run() override;

 private slots:
  void slotNewEph(t_eph* ep, int nBytes);
  void slotNewConnection();
  void slotMessage(const QByteArray msg);
  void slotError(const QByteArray msg);
  void slotMoveSocket(QThread* tt);

 private:
  friend class tst_corrections;  // the store and the per-satellite arithmetic
  void deleteVroEph();
  void readEpoch();
  void processSatellite(int kk, bool trafo, t_eph* ep, int GPSweek, double GPSweeks,
                        const QString& prn, const NEWMAT::ColumnVector& xx,
                        ClockOrbit::SatData* sd, QString& outLine);
  // Helpers of readEpoch(), all on the engine thread's current client.
  bool clientHasLine();     // a complete line is waiting (overlong input discarded)
  bool waitForEpochLine();  // as clientHasLine(), after a grace period for late segments
  bool readClientLine();    // reads, echoes and counts one line into _pendingLine
  void reportOverlong();
  void openLogFile(QFile*& file, QTextStream*& stream, const QString& path, bool append,
                   const char* facility);

  QTcpServer* _clkServer = nullptr;
  QTcpSocket* _clkSocket = nullptr;     // newest client; guarded by _socketMutex
  QList<QTcpSocket*> _retiredSockets;   // replaced clients the engine thread still owns;
                                        // guarded by _socketMutex, deleted by that thread
  QMutex _socketMutex;                  // guards _clkSocket and _retiredSockets
  QTcpSocket* _activeSocket = nullptr;  // engine thread only: the client it reads
  QList<QByteArray> _startupMessages;   // failures found while building, logged by run()
  QList<t_vrocaster*> _caster;
  QFile* _logFile = nullptr;
  QTextStream* _logStream = nullptr;
  QMutex _logMutex;                  // serialises writes to _logStream
  QFile* _echoFile = nullptr;
  QTextStream* _echoStream = nullptr;
  t_vroeph* _vroEph = nullptr;
  QMutex _mutex;                     // guards _ephList and the pairs' ephemerides
  QMap<QString, t_ephPair*> _ephList;
  vroRinex* _rnx = nullptr;
  vroSP3* _sp3 = nullptr;
  QByteArray _pendingLine;           // engine thread only
  std::atomic_bool _stop{false};
  bool _overlongReported = false;    // engine thread only
  bool _droppingOverlong = false;
  bool _keepEphOnError = false;      // set before start()
  bool _badEpochReported = false;    // engine thread only    // engine thread only: inside an overlong line
};

#endif
