#include "vroeph.h"

#include <QFile>
#include <QStringConverter>
#include <QStringList>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include "ephemeris.h"
#include "vroleap.h"
#include "vrosettings.h"

namespace {

constexpr int kAppendMode = 2;  // fileAppend value that continues existing files

}  // namespace

t_vroeph::t_vroeph(QObject* parent) : QThread(parent) {
  const QString gloScale = vroSettingString(vrokeys::ephGloTimeScale).trimmed();
  if (gloScale.compare(QLatin1String("UTC"), Qt::CaseInsensitive) == 0) {
    _gloTimeScale = t_gloTimeScale::Utc;
  } else if (gloScale.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0) {
    _gloTimeScaleOpen = true;  // GPS time until a record tells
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
  if (_socket) {  // normally already released by run() in the reader's thread
    _socket->disconnect(this);
    delete _socket;
  }
  delete _echoStream;
  delete _echoFile;
}

void t_vroeph::requestStop() {
  _stop.store(true);
  quit();  // also when the loop has not started yet: exec() then returns at once
}

void t_vroeph::run() {
  if (!_echoOpenFailure.isEmpty()) {
    emit newMessage(_echoOpenFailure);
  }
  emit newMessage("Ephemeris server: Connection opened");
  if (_stop.load()) {
    return;
  }

  QTimer timer;  // lives in this thread, as the socket does
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &timer, [this] { onTimer(); });
  _timer = &timer;
  connectToServer();
  exec();

  // The socket belongs to this thread: release it here, not in the owner's thread (and
  // without hearing its last signals).
  retireSocket();
  _retired.reset();
  _timer = nullptr;
}

void t_vroeph::retireSocket() {
  if (_socket) {
    _socket->disconnect(this);
    _socket->abort();
    // This may run inside one of the socket's signals: it is deleted with the next one
    // retired, or when the thread ends.
    _retired.reset(_socket);
    _socket = nullptr;
  }
}

void t_vroeph::connectToServer() {
  retireSocket();
  if (_stop.load()) {
    return;
  }
  _assembler.reset();  // a record never spans two connections
  _lines.reset();
  _rejectionsReported.clear();

  QString host = vroSettingString(vrokeys::ephHost);
  if (host.isEmpty()) {
    host = QStringLiteral("localhost");
  }
  const quint16 port = static_cast<quint16>(vroSettingInt(vrokeys::ephPort));

  _socket = new QTcpSocket();
  connect(_socket, &QTcpSocket::connected, this, [this] {
    _phase = t_phase::Connected;
    _timer->stop();
  }, Qt::DirectConnection);
  connect(_socket, &QTcpSocket::readyRead, this, [this] { readAvailable(); },
          Qt::DirectConnection);
  connect(_socket, &QTcpSocket::disconnected, this, [this] { connectionLost(); },
          Qt::DirectConnection);
  connect(_socket, &QAbstractSocket::errorOccurred, this, [this] {
    if (_phase == t_phase::Connecting) {
      attemptFailed();  // refused or not resolvable
    } else if (_phase == t_phase::Connected &&
               _socket->state() == QAbstractSocket::UnconnectedState) {
      connectionLost();
    }
  }, Qt::DirectConnection);
  _phase = t_phase::Connecting;
  _timer->start(kConnectTimeoutMs);
  _socket->connectToHost(host, port, QIODevice::ReadWrite);
}

void t_vroeph::attemptFailed() {
  retireSocket();
  _phase = t_phase::Pausing;
  emit newMessage("Ephemeris server: Connection timeout");
  _timer->start(kReconnectPauseMs);
}

void t_vroeph::connectionLost() {
  if (_phase != t_phase::Connected) {
    return;  // reported by the other of disconnected and errorOccurred already
  }
  readAvailable();  // what came before the close
  // an open record is dropped
  const t_recordAssembler::t_result cut = _assembler.reset();
  if (cut.hasRejection && !_stop.load()) {
    reportRejection(cut.rejection);
  }
  connectToServer();
}

void t_vroeph::onTimer() {
  if (_phase == t_phase::Connecting) {
    attemptFailed();  // no answer within kConnectTimeoutMs
  } else if (_phase == t_phase::Pausing) {
    connectToServer();
  }
}

void t_vroeph::echo(const QByteArray& line) {
  if (_echoStream) {
    *_echoStream << QString::fromLatin1(line);
    _echoStream->flush();
  }
}

void t_vroeph::readAvailable() {
  if (!_socket || !_socket->isReadable()) {
    return;
  }
  const QByteArray bytes = _socket->readAll();
  _lines.feed(
      bytes.constData(), bytes.size(), [this](const QByteArray& line) { takeLine(line); },
      [this] {
        if (!_overlongReported) {
          _overlongReported = true;
          emit newMessage("Ephemeris server: Overlong line dropped");
        }
      });
}

void t_vroeph::takeLine(const QByteArray& line) {
  if (_stop.load()) {
    return;  // an interrupted record is not emitted
  }
  echo(line);

  const t_recordAssembler::t_result result = _assembler.addLine(line);
  if (result.hasRejection) {
    reportRejection(result.rejection);
  }
  if (!result.hasRecord) {
    return;
  }
  if (_gloTimeScaleOpen && result.record.sat.startsWith(QLatin1Char('R'))) {
    learnGloTimeScale(result.record);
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

void t_vroeph::learnGloTimeScale(const t_navRecordLines& record) {
  if (record.lines.isEmpty()) {
    return;
  }
  const t_gloTimeScaleGuess guess =
      gloTimeScaleOfRecord(record.lines.first(), _leapSecondsOverride);
  const QByteArray past = QByteArray::number(guess.secondsPastQuarterHour);
  if (!guess.known) {
    if (!_gloTimeScaleDoubtReported) {
      _gloTimeScaleDoubtReported = true;
      emit newMessage("Ephemeris server: GLONASS time scale not told by " + record.sat.toLatin1() +
                      " (" + past +
                      " s past a quarter hour); read as GPS time until a record tells "
                      "(ephGloTimeScale auto)");
    }
    return;
  }
  _gloTimeScaleOpen = false;
  _gloTimeScale = guess.scale;
  if (guess.scale == t_gloTimeScale::Utc) {
    emit newMessage("Ephemeris server: GLONASS record dates are UTC (" + record.sat.toLatin1() +
                    " on a quarter hour; ephGloTimeScale auto)");
  } else {
    emit newMessage("Ephemeris server: GLONASS record dates are GPS time (" +
                    record.sat.toLatin1() + " " + past +
                    " s past a quarter hour, the leap seconds; ephGloTimeScale auto)");
  }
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
