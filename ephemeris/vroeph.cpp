#include "vroeph.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringConverter>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>

#include "ephemeris.h"
#include "vroleap.h"
#include "vrosettings.h"
#include "vroutils.h"

namespace {

constexpr int kAppendMode = 2;  // fileAppend value that continues existing files

}  // namespace

t_vroeph::t_vroeph(QObject* parent) : QThread(parent) {
  if (vroSettingString(vrokeys::ephGloTimeScale)
          .trimmed()
          .compare(QLatin1String("UTC"), Qt::CaseInsensitive) == 0) {
    _gloTimeScale = t_gloTimeScale::Utc;
  }
  bool leapOk = false;
  const int leap = vroSettingString(vrokeys::leapSeconds).trimmed().toInt(&leapOk);
  if (leapOk && leap >= 0) {
    _leapSecondsOverride = leap;
  }
  const int fileAppend = vroSettingInt(vrokeys::fileAppend);
  const QString echoPath = vroSettingString(vrokeys::ephEcho);
  if (!echoPath.isEmpty()) {
    _echoFile = new QFile(echoPath);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    mode |= (fileAppend == kAppendMode) ? QIODevice::Append : QIODevice::Truncate;
    if (_echoFile->open(mode)) {
      _echoStream = new QTextStream(_echoFile);
      // Latin-1 both ways: the echo file receives the bytes exactly as they came.
      _echoStream->setEncoding(QStringConverter::Latin1);
    } else {
      _echoOpenFailure = "Ephemeris server: Cannot open echo file " + echoPath.toLocal8Bit() +
                         ": " + _echoFile->errorString().toLocal8Bit();
    }
  }
}

t_vroeph::~t_vroeph() {
  delete _socket;  // normally already deleted by run() in the reader's thread
  delete _echoStream;
  delete _echoFile;
}

void t_vroeph::requestStop() { _stop.store(true); }

void t_vroeph::run() {
  if (!_echoOpenFailure.isEmpty()) {
    emit newMessage(_echoOpenFailure);
  }
  emit newMessage("Ephemeris server: Connection opened");

  while (!_stop.load()) {
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState) {
      reconnect();
    }
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState) {
      readEph();
    } else {
      QThread::msleep(kStopPollMs);
    }
  }

  // The socket belongs to this thread: release it here, not in the owner's thread.
  delete _socket;
  _socket = nullptr;
}

void t_vroeph::reconnect() {
  delete _socket;
  _socket = nullptr;
  _assembler.reset();  // a record never spans two connections
  _rejectionsReported.clear();
  if (_stop.load()) {
    return;
  }

  QString host = vroSettingString(vrokeys::ephHost);
  if (host.isEmpty()) {
    host = QStringLiteral("localhost");
  }
  const quint16 port = static_cast<quint16>(vroSettingInt(vrokeys::ephPort));

  _socket = new QTcpSocket();
  _socket->connectToHost(host, port, QIODevice::ReadWrite);

  // Wait for the connection in short slices, so that a stop request is honoured.
  // A blocking waitForConnected() cannot be used in slices (it aborts the attempt when
  // it times out), so the thread's own events drive the attempt while it lasts.
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const QAbstractSocket::SocketState state = _socket->state();
    if (state == QAbstractSocket::ConnectedState) {
      return;
    }
    if (state == QAbstractSocket::UnconnectedState || _stop.load() ||
        timer.elapsed() >= kConnectTimeoutMs) {
      break;  // refused, unresolvable, stopped or timed out
    }
    QThread::msleep(kStopPollMs);
  }
  if (_stop.load()) {
    return;
  }
  emit newMessage("Ephemeris server: Connection timeout");
  pause(kReconnectPauseMs);
}

void t_vroeph::pause(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!_stop.load() && timer.elapsed() < ms) {
    QThread::msleep(static_cast<unsigned long>(qMin<qint64>(kStopPollMs, ms - timer.elapsed())));
  }
}

void t_vroeph::echo(const QByteArray& line) {
  if (_echoStream) {
    *_echoStream << QString::fromLatin1(line);
    _echoStream->flush();
  }
}

void t_vroeph::readEph() {
  bool overlong = false;
  const QByteArray line = waitForLine(_socket, _stop, &overlong);
  if (overlong && !_overlongReported) {
    _overlongReported = true;
    emit newMessage("Ephemeris server: Overlong line dropped");
  }
  if (line.isEmpty()) {
    // connection gone or stop requested: an open record is dropped
    const t_recordAssembler::t_result cut = _assembler.reset();
    if (cut.hasRejection && !_stop.load()) {
      reportRejection(cut.rejection);
    }
    return;
  }
  echo(line);

  const t_recordAssembler::t_result result = _assembler.addLine(line);
  if (result.hasRejection) {
    reportRejection(result.rejection);
  }
  if (!result.hasRecord) {
    return;
  }
  t_eph* eph = newEphFromLines(result.record.lines, _gloTimeScale, _leapSecondsOverride);
  if (!eph) {
    return;
  }
  const QString reason = eph->implausibility();
  if (!reason.isEmpty()) {
    reportRejection(t_navRejection{result.record.sat, reason});
    delete eph;
    return;
  }
  emit newEph(eph, result.record.nBytes);  // the receiver owns eph from here on
}

void t_vroeph::reportRejection(const t_navRejection& rejection) {
  const QString key = rejection.sat.isEmpty() ? QStringLiteral("-") : rejection.sat;
  if (_rejectionsReported.contains(key)) {
    return;
  }
  _rejectionsReported.insert(key);
  if (rejection.sat.isEmpty()) {
    emit newMessage("Ephemeris server: Line dropped: " + rejection.reason.toLatin1());
  } else {
    emit newMessage("Ephemeris server: Record of " + rejection.sat.toLatin1() +
                    " dropped: " + rejection.reason.toLatin1());
  }
}
