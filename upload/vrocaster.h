// One upload stream: an Ntrip Version 1 data-source connection to a broadcaster and
// the stream's plain-text correction record file.
#ifndef VRO_UPLOAD_VROCASTER_H
#define VRO_UPLOAD_VROCASTER_H

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

class QFile;
class QTcpSocket;
class QTextStream;

// Waits of one connection attempt; open() blocks the calling thread for at most
// their sum.
constexpr int kCasterConnectTimeoutMs = 5000;      // TCP connection to the broadcaster
constexpr int kCasterLoginWriteTimeoutMs = 30000;  // sending the SOURCE request
constexpr int kCasterLoginReplyTimeoutMs = 30000;  // the broadcaster's first reply line

// Back-off between connection attempts: 2^counter seconds, counter 0 to this.
constexpr int kCasterMaxAttemptExponent = 8;  // at most 256 s between attempts

// Longest first reply line read from the broadcaster, line end included.
constexpr int kCasterMaxReplyBytes = 4096;

// Works entirely in the thread that calls open(), write() and printAscii(), with
// blocking socket calls; needs no event loop. Reports only through its signals.
class t_vrocaster : public QObject {
  Q_OBJECT

 public:
  // Source of "now" (local time) for the back-off; replaceable so the back-off can
  // be tested without waiting.
  using Clock = std::function<QDateTime()>;

  // streamNumber 1 or 2 selects the broadcaster keys outHostN, outPortN, passwordN.
  // An empty mountpoint never connects; an empty outFileName keeps no record file.
  t_vrocaster(const QString& mountpoint, const QString& outFileName, const QString& refSys,
              int streamNumber);
  ~t_vrocaster() override;

  // Makes sure a logged-in broadcaster connection exists, subject to the back-off.
  // May block for up to kCasterConnectTimeoutMs + kCasterLoginWriteTimeoutMs +
  // kCasterLoginReplyTimeoutMs.
  void open();

  // Sends `length` bytes to the broadcaster and flushes, if a socket is present.
  void write(char* data, unsigned length);

  // Appends `line` unchanged (line end included by the caller) to the record file and
  // flushes, if the record file is open.
  void printAscii(const QString& line);

  // True when the stream's reference system is exactly "ETRF2000".
  bool doCrdTrafo() const { return _crdTrafo; }
  // 1 or 2.
  int streamNumber() const { return _streamNumber; }
  // True when a broadcaster socket is present (after open(): logged in).
  bool used() const { return _outSocket != nullptr; }

  // Replaces the clock used for the back-off (default: QDateTime::currentDateTime).
  void setClock(Clock clock);

 signals:
  void error(QByteArray msg);
  void newMessage(QByteArray msg);

 private:
  void deleteSocket();
  void reportFileFailure();

  QString _mountpoint;
  int _streamNumber;
  bool _crdTrafo;
  QTcpSocket* _outSocket = nullptr;   // owned; present while connected or connecting
  int _outSocketOpenTrial = 0;        // back-off exponent, 0 to kCasterMaxAttemptExponent
  QDateTime _outSocketOpenTime;       // local time of the last attempt; invalid: never
  QFile* _outFile = nullptr;          // owned; absent without a file name
  QTextStream* _outStream = nullptr;  // owned; absent when the file did not open
  QByteArray _fileFailure;            // message not yet reported; empty when none
  Clock _clock;
};

#endif
