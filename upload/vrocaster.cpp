#include "vrocaster.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTextStream>

#include "vrosettings.h"

namespace {
const QByteArray kRefSysEtrf2000 = QByteArrayLiteral("ETRF2000");
const QByteArray kSourceAgent = QByteArrayLiteral("Source-Agent: NTRIP VRO/1.0\r\n\r\n");
}  // namespace

t_vrocaster::t_vrocaster(const QString& mountpoint, const QString& outFileName,
                         const QString& refSys, int streamNumber)
    : _mountpoint(mountpoint),
      _streamNumber(streamNumber),
      _crdTrafo(refSys == QLatin1String(kRefSysEtrf2000)),
      _clock([] { return QDateTime::currentDateTime(); }) {
  const bool append = vroSettingInt(vrokeys::fileAppend) == 2;
  if (!outFileName.isEmpty()) {
    _outFile = new QFile(outFileName);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    mode |= append ? QIODevice::Append : QIODevice::Truncate;
    if (_outFile->open(mode)) {
      _outStream = new QTextStream(_outFile);
    } else {
      // No receiver is connected yet: keep the message for the first open().
      _fileFailure = "Broadcaster: Cannot open correction file " + outFileName.toLocal8Bit() +
                     ": " + _outFile->errorString().toLocal8Bit();
    }
  }
}

t_vrocaster::~t_vrocaster() {
  deleteSocket();
  delete _outStream;
  delete _outFile;
}

void t_vrocaster::setClock(Clock clock) { _clock = std::move(clock); }

void t_vrocaster::deleteSocket() {
  if (_outSocket) {
    _outSocket->abort();
    delete _outSocket;
    _outSocket = nullptr;
  }
}

void t_vrocaster::reportFileFailure() {
  if (!_fileFailure.isEmpty()) {
    const QByteArray msg = _fileFailure;
    _fileFailure.clear();
    emit newMessage(msg);
  }
}

void t_vrocaster::open() {
  reportFileFailure();

  if (_mountpoint.isEmpty()) {
    return;
  }

  if (_outSocket) {
    // Nothing in this thread reads the socket between epochs, so a close by the
    // broadcaster would go unseen: poll it once, without waiting, so that the end of
    // the connection shows in its state. Whatever the broadcaster sent is dropped.
    if (_outSocket->state() == QAbstractSocket::ConnectedState) {
      _outSocket->waitForReadyRead(0);
      _outSocket->readAll();
    }
    if (_outSocket->state() == QAbstractSocket::ConnectedState) {
      return;
    }
    deleteSocket();
  }

  const int waitSec = 1 << _outSocketOpenTrial;
  if (_outSocketOpenTrial < kCasterMaxAttemptExponent) {
    ++_outSocketOpenTrial;
  }

  const QDateTime now = _clock();
  if (_outSocketOpenTime.isValid() && _outSocketOpenTime.secsTo(now) < waitSec) {
    return;
  }
  _outSocketOpenTime = now;

  _outSocket = new QTcpSocket();
  QString password;
  if (_streamNumber == 1 || _streamNumber == 2) {
    const int port = vroSettingInt(vrokeys::outPort(_streamNumber));
    const QString host = vroSettingString(vrokeys::outHost(_streamNumber));
    _outSocket->connectToHost(host, quint16(port), QIODevice::ReadWrite);
    password = vroSettingString(vrokeys::password(_streamNumber));
  }

  if (!_outSocket->waitForConnected(kCasterConnectTimeoutMs)) {
    deleteSocket();
    emit error("Broadcaster: Connect timeout");
    return;
  }

  // The request holds the password: it is never logged, nor is the reply (a
  // broadcaster may echo the request).
  const QByteArray request =
      "SOURCE " + password.toLatin1() + " /" + _mountpoint.toLatin1() + "\r\n" + kSourceAgent;
  _outSocket->write(request);
  _outSocket->waitForBytesWritten(kCasterLoginWriteTimeoutMs);

  // The first reply line may arrive in pieces: wait for its line end, for the end of
  // the connection or for the reply time-out, whichever comes first.
  QDeadlineTimer replyDeadline(kCasterLoginReplyTimeoutMs);
  while (!_outSocket->canReadLine() && _outSocket->bytesAvailable() < kCasterMaxReplyBytes &&
         _outSocket->state() == QAbstractSocket::ConnectedState && !replyDeadline.hasExpired()) {
    _outSocket->waitForReadyRead(int(qMax<qint64>(1, replyDeadline.remainingTime())));
  }
  const QByteArray line = _outSocket->readLine(kCasterMaxReplyBytes);

  if (line.contains("OK")) {
    emit newMessage("Broadcaster: Connection opened");
    _outSocketOpenTrial = 0;
  } else {
    deleteSocket();
    emit newMessage("Broadcaster: Connection broken");
  }
}

void t_vrocaster::write(char* data, unsigned length) {
  // A socket that Qt closed after a failed write stays until the next open(); writing
  // to it would only add a warning to the bytes that are lost anyway.
  if (_outSocket && _outSocket->isOpen()) {
    _outSocket->write(data, qint64(length));
    _outSocket->flush();
  }
}

void t_vrocaster::printAscii(const QString& line) {
  reportFileFailure();
  if (_outStream) {
    *_outStream << line;
    _outStream->flush();
  }
}
