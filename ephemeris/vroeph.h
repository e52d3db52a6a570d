// The ephemeris reader: a thread that keeps a TCP client connection to the ephemeris
// server, groups the received navigation lines into records and hands them on. The
// thread runs an event loop and sleeps until bytes, a connection change, a timer or a
// stop request wakes it.
#ifndef VRO_EPHEMERIS_VROEPH_H
#define VRO_EPHEMERIS_VROEPH_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "ephemeris.h"
#include "recordassembler.h"
#include "vroconfig.h"
#include "vrolinesplitter.h"
#include "vrolinkstate.h"

class QFile;
class QTcpSocket;
class QTimer;

constexpr int kConnectTimeoutMs = 10000;  // [ms] wait for the server to accept
// Pause after the n-th failed attempt in a row: 2^(n-1) times this, at most 2^8 times
// (as the uploads back off). A connection that delivered lines and lasted
// kHealthyConnectionMs ends the back-off; one dropped sooner counts as a failure.
constexpr int kReconnectPauseMs = 1000;  // [ms]
constexpr int kMaxPauseExponent = 8;     // at most 256 s between attempts
constexpr int kHealthyConnectionMs = 60000;
// Longest line accepted from the server, terminator included. Navigation lines are about
// 80 bytes; a longer "line" means a broken or hostile peer.
constexpr int kMaxLineBytes = 4096;

// What the reader is told: the server, its echo file and how to read GLONASS dates.
struct t_ephReaderConfig {
  QString host = QStringLiteral("localhost");
  quint16 port = 0;
  QNetworkProxy proxy{QNetworkProxy::NoProxy};
  QString echoFile;                                   // empty: no echo
  bool append = false;                                // the echo file is continued, not emptied
  t_gloTimeScale gloTimeScale = t_gloTimeScale::Gps;  // of GLONASS record dates
  bool gloTimeScaleAuto = false;  // the first GLONASS records tell it (GPS time until then)
  int leapSecondsOverride = -1;   // [s] GPS - UTC; < 0: the built-in table
};

// The reader's part of the settings (ephHost, ephPort, ephEcho, fileAppend,
// ephGloTimeScale, leapSeconds and the proxy).
t_ephReaderConfig vroEphReaderConfig(const t_vroConfig& config);

class t_vroeph : public QThread {
  Q_OBJECT

 public:
  // Opens the echo file; makes no connection.
  t_vroeph(const t_ephReaderConfig& config, QObject* parent);
  // Runs only after the thread has ended (requestStop(), then wait()).
  ~t_vroeph() override;

  t_vroeph(const t_vroeph&) = delete;
  t_vroeph& operator=(const t_vroeph&) = delete;

  // Where the host and port of each new attempt come from, asked in the reader's thread;
  // without a source those of the constructor serve every attempt. Set before start().
  // The engine reads the store here, so that a changed server is reached at the next
  // reconnection.
  using ServerSource = std::function<t_ephReaderConfig()>;
  void setServerSource(ServerSource source) { _serverSource = std::move(source); }

  // Asks the thread to end; safe from any thread, also before the thread has started.
  // Honoured at once whether the thread waits for a line, for a connection or in the
  // pause after a failed attempt. An interrupted record is not emitted.
  void requestStop();

  // Closes the echo file and opens its path again for appending (after a rotation);
  // safe from any thread, carried out in the reader's thread.
  void reopenFiles();

  // [ms] first pause of the back-off for readers created from now on (tests).
  static void setPauseUnitMs(int ms);
  // [ms] how long a connection must last to end the back-off, for readers created from
  // now on (tests).
  static void setHealthyConnectionMs(int ms);

 signals:
  // A new record of GPS, GLONASS, Galileo or BeiDou that passed implausibility(); the
  // reader keeps no share of it. nBytes [bytes] is the size of the record's lines as
  // received, line terminators included.
  void newEph(std::shared_ptr<const t_eph> eph, int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);  // declared for the engine's wiring; never emitted
  // The first attempt starts (Connecting), the server is reachable (Open: a connection
  // opened, or lines came again after an outage) or not (Waiting: an outage began, with
  // its cause). Emitted with the log line that says so.
  void linkChanged(t_linkState state);
  // A record (sat "G05") or a line (sat "") dropped for `reason`; once per satellite and
  // connection, as logged.
  void recordDropped(QByteArray sat, QByteArray reason);

 protected:
  void run() override;

 private:
  enum class t_phase { Connecting, Connected, Pausing };

  // A new attempt: the record framing starts afresh.
  void connectToServer();
  // The attempt was refused, could not be resolved or timed out: logged when it starts
  // an outage, then the back-off's pause.
  void attemptFailed(const QByteArray& reason);
  // The server closed or the connection broke: the open record is dropped; a new
  // attempt follows at once after a connection that carried lines for a while, else
  // after the back-off's pause.
  void connectionLost(const QByteArray& reason);
  void connected();
  // An outage begins: logged, and told as a Waiting state.
  void beginOutage(const QByteArray& message, const QByteArray& reason);
  void emitOpen(const QByteArray& message);
  void pause();
  QByteArray peer() const;  // "host:port" of the running attempt
  void openEcho(bool append);
  void onTimer();
  // Takes what the socket holds and hands on the records it completes.
  void readAvailable();
  void takeLine(const QByteArray& line);
  // Lets go of the socket (from within its own signals too).
  void retireSocket();
  // "Record of G05 dropped: <reason>", once per satellite and connection.
  // "auto": the first GLONASS records tell the time scale of their dates.
  void learnGloTimeScale(const t_navRecordLines& record);
  void reportRejection(const t_navRejection& rejection);
  void echo(const QByteArray& line);

  std::unique_ptr<QTcpSocket> _socket;   // created, used and deleted in the reader's thread
  std::unique_ptr<QTcpSocket> _retired;  // the previous connection's, no longer connected
  QTimer* _timer = nullptr;              // connect timeout and pause; the reader's thread
  t_phase _phase = t_phase::Connecting;
  t_lineSplitter _lines{kMaxLineBytes};
  std::unique_ptr<QFile> _echoFile;   // the file named by ephEcho, if set
  QByteArray _echoOpenFailure;        // message reported by run() when the echo file failed
  bool _overlongReported = false;     // "Overlong line dropped" goes out once per reader
  t_recordAssembler _assembler;       // frames the lines of the current connection
  QSet<QString> _rejectionsReported;  // satellites reported on the current connection
  t_gloTimeScale _gloTimeScale = t_gloTimeScale::Gps;  // of GLONASS record dates
  bool _gloTimeScaleOpen = false;                      // "auto": not yet told by a record
  bool _gloTimeScaleDoubtReported = false;
  int _leapSecondsOverride = -1;  // [s] GPS - UTC; < 0: the table
  QString _host;                  // of the running attempt
  quint16 _port = 0;
  QNetworkProxy _proxy;
  ServerSource _serverSource;
  int _failedAttempts = 0;        // failed attempts and short connections in a row
  bool _inOutage = false;         // logged as down; ends at the first line received
  bool _attempted = false;        // an attempt has started
  QElapsedTimer _outageClock;     // since the outage began
  QElapsedTimer _connectedClock;  // since the running connection opened
  qint64 _lastLineMs = -1;        // [ms] _connectedClock at the last line; -1: none
  int _pauseUnitMs = kReconnectPauseMs;
  int _healthyMs = kHealthyConnectionMs;
  std::atomic_bool _reopenEcho{false};  // set by reopenFiles(), done before the next line
  std::atomic_bool _stop{false};
};

#endif
