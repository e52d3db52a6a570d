// The ephemeris reader: a thread that keeps a TCP client connection to the ephemeris
// server, groups the received navigation lines into records and hands them on.
#ifndef VRO_EPHEMERIS_VROEPH_H
#define VRO_EPHEMERIS_VROEPH_H

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>

#include "ephemeris.h"
#include "recordassembler.h"

class QFile;
class QTcpSocket;
class QTextStream;

constexpr int kConnectTimeoutMs = 10000;  // [ms] wait for the server to accept
constexpr int kReconnectPauseMs = 1000;   // [ms] pause after a failed attempt
constexpr int kStopPollMs = 10;           // [ms] stop request checked at least this often

class t_vroeph : public QThread {
  Q_OBJECT

 public:
  // Reads fileAppend, ephEcho, ephGloTimeScale and leapSeconds and opens the echo file;
  // makes no connection.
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
  // A new record of GPS, GLONASS, Galileo or BeiDou that passed implausibility();
  // ownership of `eph` passes to the receiver. nBytes [bytes] is the size of the
  // record's lines as received, line terminators included.
  void newEph(t_eph* eph, int nBytes);
  void newMessage(QByteArray msg);
  void error(QByteArray msg);  // declared for the engine's wiring; never emitted

 protected:
  void run() override;

 private:
  void reconnect();
  // Reads one line and hands on the record it completes.
  void readEph();
  // "Record of G05 dropped: <reason>", once per satellite and connection.
  void reportRejection(const t_navRejection& rejection);
  void echo(const QByteArray& line);
  // Sleeps up to `ms` in kStopPollMs slices; returns early on a stop request.
  void pause(int ms);

  QTcpSocket* _socket = nullptr;       // created, used and deleted in the reader's thread
  QFile* _echoFile = nullptr;          // the file named by ephEcho, if set
  QTextStream* _echoStream = nullptr;  // only when the echo file is open
  QByteArray _echoOpenFailure;         // message reported by run() when the echo file failed
  bool _overlongReported = false;      // "Overlong line dropped" goes out once per reader
  t_recordAssembler _assembler;        // frames the lines of the current connection
  QSet<QString> _rejectionsReported;   // satellites reported on the current connection
  t_gloTimeScale _gloTimeScale = t_gloTimeScale::Gps;  // of GLONASS record dates
  int _leapSecondsOverride = -1;  // [s] GPS - UTC from the settings; < 0: the table
  std::atomic_bool _stop{false};
};

#endif
