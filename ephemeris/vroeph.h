// The ephemeris reader: a thread that keeps a TCP client connection to the ephemeris
// server, groups the received navigation lines into records and hands them on.
#ifndef VRO_EPHEMERIS_VROEPH_H
#define VRO_EPHEMERIS_VROEPH_H

#include <QByteArray>
#include <QThread>
#include <atomic>

class QFile;
class QTcpSocket;
class QTextStream;
class t_eph;

constexpr int kConnectTimeoutMs = 10000;  // [ms] wait for the server to accept
constexpr int kReconnectPauseMs = 1000;   // [ms] pause after a failed attempt
constexpr int kStopPollMs = 10;           // [ms] stop request checked at least this often

class t_vroeph : public QThread {
  Q_OBJECT

 public:
  // Reads fileAppend and ephEcho and opens the echo file; makes no connection.
  explicit t_vroeph(QObject* parent);
  // Runs only after the thread has ended (requestStop(), then wait()).
  ~t_vroeph() override;

  t_vroeph(const t_vroeph&) = delete;
  t_vroeph& operator=(const t_vroeph&) = delete;

  // Asks the thread to end; safe from any thread. Honoured within about kStopPollMs
  // (plus one 10 ms line wait) whether the thread waits for a line, for a connection
  // or in the pause after a failed attempt. An interrupted record is not emitted.
  void requestStop();

 signals:
  // A new record; ownership of `eph` passes to the receiver. nBytes [bytes] is the
  // size of the record's lines as received, line terminators included.
  void newEph(t_eph* eph, int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);  // declared for the engine's wiring; never emitted

 protected:
  void run() override;

 private:
  void reconnect();
  void readEph();
  void echo(const QByteArray& line);
  // Sleeps up to `ms` in kStopPollMs slices; returns early on a stop request.
  void pause(int ms);

  QTcpSocket* _socket = nullptr;       // created, used and deleted in the reader's thread
  QFile* _echoFile = nullptr;          // the file named by ephEcho, if set
  QTextStream* _echoStream = nullptr;  // only when the echo file is open
  QByteArray _echoOpenFailure;         // message reported by run() when the echo file failed
  bool _overlongReported = false;      // "Overlong line dropped" goes out once per reader
  std::atomic_bool _stop{false};
};

#endif
