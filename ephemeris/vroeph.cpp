#include "vroeph.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringConverter>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>

#include "ephemeris.h"
#include "vrosettings.h"
#include "vroutils.h"

namespace {

constexpr int kGpsLines = 8;
constexpr int kGloLines = 4;
constexpr int kAppendMode = 2;  // fileAppend value that continues existing files

// First white-space-delimited word of a line.
QString firstWord(const QString& line) {
  int start = 0;
  while (start < line.size() && line.at(start).isSpace()) {
    ++start;
  }
  int end = start;
  while (end < line.size() && !line.at(end).isSpace()) {
    ++end;
  }
  return line.mid(start, end - start);
}

}  // namespace

t_vroeph::t_vroeph(QObject* parent) : QThread(parent) {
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
  auto nextLine = [&]() {
    QByteArray line = waitForLine(_socket, _stop, &overlong);
    if (overlong && !_overlongReported) {
      _overlongReported = true;
      emit newMessage("Ephemeris server: Overlong line dropped");
    }
    return line;
  };

  const QByteArray first = nextLine();
  if (first.isEmpty()) {
    return;
  }
  echo(first);
  int nBytes = first.size();

  const QString firstText = QString::fromLatin1(first.constData());  // up to the first NUL
  t_eph* eph = nullptr;
  int nLines = 0;
  if (firstWord(firstText).contains(QLatin1Char('R'))) {
    eph = new t_ephGlo();
    nLines = kGloLines;
  } else {
    eph = new t_ephGPS();
    nLines = kGpsLines;
  }

  QStringList lines;
  lines.append(firstText);
  for (int ii = 1; ii < nLines; ++ii) {
    const QByteArray line = nextLine();
    if (line.isEmpty()) {
      delete eph;  // connection gone or stop requested: the partial record is dropped
      return;
    }
    echo(line);
    lines.append(QString::fromLatin1(line.constData()));
    nBytes += line.size();
  }

  eph->read(lines);
  emit newEph(eph, nBytes);  // the receiver owns eph from here on
}
