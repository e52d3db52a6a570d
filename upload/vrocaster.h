// One upload stream: an event-driven Ntrip data-source connection (Version 1 SOURCE or
// Version 2 chunked POST) to a broadcaster, with a bounded queue of epochs.
#ifndef VRO_UPLOAD_VROCASTER_H
#define VRO_UPLOAD_VROCASTER_H

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "vroconfig.h"
#include "vrolinkstate.h"

class QTcpSocket;

// Default waits of one connection attempt; none of them blocks the thread.
constexpr int kCasterConnectTimeoutMs = 5000;      // host lookup and TCP connection
constexpr int kCasterLoginWriteTimeoutMs = 30000;  // handing the log-in request to the system
constexpr int kCasterLoginReplyTimeoutMs = 30000;  // the broadcaster's reply (line or header)

// Back-off after the n-th failed attempt in a row (a connection lost before it carried
// data for kCasterHealthyConnectionMs counts as one): 2^(n-1) s, at most 2^this.
constexpr int kCasterMaxAttemptExponent = 8;  // at most 256 s between attempts

// [ms] a connection that carried data for this long ends the back-off: the next attempt
// after its loss starts at once. A broadcaster that drops each log-in at once does not
// reach it and is retried with the growing waits of a failed attempt.
constexpr int kCasterHealthyConnectionMs = 60000;

// Longest log-in reply read from the broadcaster: Version 1 first line or Version 2
// header, line ends included. A longer reply counts as a refusal.
constexpr int kCasterMaxReplyBytes = 4096;

// Longest broadcaster text quoted in a log line, after removing what is not printable.
constexpr int kCasterMaxQuotedChars = 80;

// Lives in, and must only be used from, the thread that creates it; that thread runs an
// event loop. Never blocks. Reports only through its signals.
class t_vrocaster : public QObject {
  Q_OBJECT

 public:
  // Source of "now" (local time) for the back-off; replaceable so the back-off can
  // be tested without waiting.
  using Clock = std::function<QDateTime()>;

  // Waits of one attempt [ms]; replaceable so tests never wait out 30 s.
  struct Waits {
    int connectMs = kCasterConnectTimeoutMs;        // lookup + connect; a slow lookup counts
    int loginWriteMs = kCasterLoginWriteTimeoutMs;  // request written to the system
    int loginReplyMs = kCasterLoginReplyTimeoutMs;  // reply complete after the request went out
    // Logged in, data waiting and none of it taken by the broadcaster for this long:
    // the connection is closed (TCP alone never gives up on it, the broadcaster's system
    // keeps answering the zero-window probes); < 0: the stream's stall timeout.
    int stallMs = -1;
    // Logged in for this long (by the clock) with data taken: the back-off ends.
    int healthyMs = kCasterHealthyConnectionMs;
  };

  // Bound of the frames waiting for the broadcaster [bytes]: queued epochs plus what the
  // socket has not yet handed to the system. About 13 s of a full four-system SSR
  // stream at 5 s epochs; older epochs than that are of no use to a receiver.
  static constexpr int kMaxQueueBytes = 65536;

  // The stream's broadcaster, log-in and stall timeout come from `settings`; every
  // connection goes through `proxy`. An empty mountpoint never connects; a missing host
  // or port fails as an unreachable broadcaster.
  explicit t_vrocaster(const t_streamSettings& settings,
                       const QNetworkProxy& proxy = QNetworkProxy(QNetworkProxy::NoProxy),
                       QObject* parent = nullptr);
  ~t_vrocaster() override;

  // Queues one epoch's frames as a unit. Not logged in: starts an attempt when none
  // runs and the back-off allows; an empty epoch does that too and queues nothing.
  // Epochs queue while an attempt runs and are sent
  // after the log-in; a failed attempt, or no attempt, drops them (counted). When the
  // queue would exceed kMaxQueueBytes, whole epochs are dropped, oldest first (a
  // receiver wants the newest); that is logged once per outage.
  void sendEpoch(const QByteArray& frames);

  // Logged in and uploading.
  bool used() const;
  // "idle", "connecting", "logging in", "uploading" or "waiting N s" (N: whole seconds
  // until the back-off allows the next attempt, by the clock).
  QByteArray stateText() const;
  // The same as a value: the phase, the cause of the last failure and when the next
  // attempt is due (by the clock).
  t_linkState linkState() const;

  qint64 epochsSent() const { return _epochsSent; }        // handed to the connection
  qint64 epochsDropped() const { return _epochsDropped; }  // never handed to a connection
  qint64 bytesSent() const { return _bytesSent; }          // frame bytes, without framing
  // [bytes] waiting for the broadcaster: queued epochs and what the socket still holds;
  // at most kMaxQueueBytes.
  qint64 bytesWaiting() const { return pendingBytes(); }
  // The last failure text as logged; "" when none.
  QByteArray lastError() const { return _lastError; }

  int streamNumber() const { return _settings.number; }
  const QString& mountpoint() const { return _settings.mountpoint; }

  // Where the settings of each new attempt come from; without a source the settings of
  // the constructor serve every attempt. The stream's number and mountpoint stay those
  // of the constructor. The engine reads the store here, so that a host, port or password
  // corrected and saved while the server runs reaches the next attempt.
  using SettingsSource = std::function<t_streamSettings()>;
  void setSettingsSource(SettingsSource source) { _settingsSource = std::move(source); }

  // Replaces the clock used for the back-off (default: QDateTime::currentDateTime).
  void setClock(Clock clock);
  // Replaces the waits; applies from the next attempt on.
  void setWaits(const Waits& waits);
  // The waits streams created from now on start with, in any thread (default: Waits{}).
  // For tests of code that creates its own streams.
  static void setDefaultWaits(const Waits& waits);
  static Waits defaultWaits();

 signals:
  // A broadcaster that cannot be reached (connect timeout, refused, unknown host).
  void error(QByteArray msg);
  void newMessage(QByteArray msg);
  // After every successful log-in.
  void loggedIn();
  // One queued epoch's frames, `nBytes` without Ntrip framing, handed to the connection.
  void framesSent(int nBytes);
  // The new stateText(), at every change of state.
  void stateChanged(QByteArray text);
  // linkState(), at every change of state.
  void linkChanged(t_linkState state);

 private:
  enum class State { Idle, Connecting, LoggingIn, Uploading };

  void startAttempt();
  void slotConnected();
  void slotBytesWritten(qint64 bytes);
  void slotReadyRead();
  void slotDisconnected();
  void slotSocketError();
  void slotTimeout();
  void checkStall();
  // [bytes] handed to the system and not yet taken by the peer; -1: not known.
  qint64 bytesUnacknowledged() const;
  void sampleProgress();
  void slotLoginWritten();
  void takeReply();
  void loginSucceeded();
  void attemptFailed(const QByteArray& what, const QByteArray& detail, bool unreachable);
  void connectionLost(const QByteArray& detail);
  // A connection ended: it restarts the back-off when it carried data for healthyMs,
  // else it counts as one more failed attempt.
  void countConnection();
  void noteFailure();
  void closeSocket(bool sayGoodbye);
  void pump();
  void writeNow(const QByteArray& bytes);  // hands bytes to the connection at once
  void enqueue(const QByteArray& frames);
  void dropQueue();
  qint64 pendingBytes() const;
  void setState(State state);
  QByteArray quote(const QByteArray& text) const;  // broadcaster text fit for a log line
  QByteArray where() const;  // "stream N, MOUNT"
  QByteArray peer() const;   // "stream N, host:port"
  int backOffSec() const;
  bool backOffOver() const;  // an attempt may start now

  t_streamSettings _settings;  // of the running attempt or connection
  SettingsSource _settingsSource;
  QNetworkProxy _proxy;
  Clock _clock;
  Waits _waits;

  State _state = State::Idle;
  QTcpSocket* _socket = nullptr;  // owned; present from the start of an attempt to its end
  QTimer _timer;                  // the running wait of the attempt
  QTimer _stallCheck;             // while uploading: looks for progress now and then
  int _stallMs = 0;               // [ms] of the running connection
  qint64 _kernelBytes = 0;        // [bytes] handed to the system on this connection
  qint64 _ackedBytes = 0;         // [bytes] of those taken by the peer at the last check
  QElapsedTimer _monotonic;       // for the stall, which real time measures
  qint64 _progressAtMs = 0;       // [ms] _monotonic: the peer last took bytes, or none waited
  QDateTime _loggedInAt;          // by the clock; of the running connection
  QDateTime _lastTakenAt;         // by the clock: the peer last took bytes (until healthy)
  bool _healthy = false;          // this connection carried data for healthyMs (by the clock)
  bool _ntrip2 = false;           // the running attempt or connection uses Version 2
  QString _host;                  // of the running attempt or connection
  quint16 _port = 0;
  QByteArray _reply;              // log-in reply bytes received so far
  bool _requestWritten = false;   // the log-in request has left the socket buffer
  QList<QByteArray> _requestLines;  // of the running attempt's request, never quoted
  QList<QByteArray> _secrets;       // password and its encodings, masked in quotes

  int _failedAttempts = 0;  // failed attempts and short connections in a row
  QDateTime _failedAt;      // local time the last failed attempt ended; invalid: none

  QByteArray _chunk;          // Version 2: the chunk being written; keeps its capacity
  QList<QByteArray> _queue;   // whole epochs not yet handed to the socket, oldest first
  qint64 _queueBytes = 0;     // [bytes] sum of _queue's sizes
  bool _dropLogged = false;   // the current queue-full outage has been logged

  qint64 _epochsSent = 0;
  qint64 _epochsDropped = 0;
  qint64 _bytesSent = 0;
  QByteArray _lastError;
  QByteArray _lastReason;  // _lastError's cause alone, lower case: "connection refused"
};

#endif
