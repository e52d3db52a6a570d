#include "vroeph.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

#include "ephemeris.h"
#include "vroleap.h"

namespace {

std::atomic_int gPauseUnitMs{kReconnectPauseMs};
std::atomic_int gHealthyMs{kHealthyConnectionMs};

}  // namespace

void t_vroeph::setPauseUnitMs(int ms) { gPauseUnitMs.store(ms); }

void t_vroeph::setHealthyConnectionMs(int ms) { gHealthyMs.store(ms); }

t_ephReaderConfig vroEphReaderConfig(const t_vroConfig& config) {
  t_ephReaderConfig reader;
  reader.host = config.ephHost.isEmpty() ? QStringLiteral("localhost") : config.ephHost;
  reader.port = config.ephPort;
  reader.proxy = vroProxy(config);
  reader.echoFile = config.ephEcho;
  reader.append = config.fileAppend;
  reader.gloTimeScale =
      config.ephGloTimeScale == QLatin1String("UTC") ? t_gloTimeScale::Utc : t_gloTimeScale::Gps;
  reader.gloTimeScaleAuto = config.ephGloTimeScale == QLatin1String("auto");
  reader.leapSecondsOverride = config.leapSecondsOverride;
  return reader;
}

t_vroeph::t_vroeph(const t_ephReaderConfig& config, QObject* parent)
    : QThread(parent),
      _gloTimeScale(config.gloTimeScaleAuto ? t_gloTimeScale::Gps : config.gloTimeScale),
      _gloTimeScaleOpen(config.gloTimeScaleAuto),
      _leapSecondsOverride(config.leapSecondsOverride),
      _host(config.host.isEmpty() ? QStringLiteral("localhost") : config.host),
      _port(config.port),
      _proxy(config.proxy),
      _pauseUnitMs(gPauseUnitMs.load()),
      _healthyMs(gHealthyMs.load()) {
  if (!config.echoFile.isEmpty()) {
    _echoFile = std::make_unique<QFile>(config.echoFile);
    openEcho(config.append);
  }
}

void t_vroeph::openEcho(bool append) {
  _echoFile->close();
  // Unbuffered: a line the system refuses (a full disk) is dropped, never kept. Every
  // write goes to the end of the file as it is then, also after a copy-truncate.
  QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
  // A device (/dev/null, a pipe) can be neither positioned nor truncated.
  const QFileInfo info(_echoFile->fileName());
  if (!info.exists() || info.isFile()) {
    mode |= append ? QIODevice::Append : (QIODevice::Append | QIODevice::Truncate);
  }
  if (_echoFile->open(mode)) {
    _echoOpenFailure.clear();
  } else {
    _echoOpenFailure = "Ephemeris server: Cannot open echo file " +
                       _echoFile->fileName().toLocal8Bit() + ": " +
                       _echoFile->errorString().toLocal8Bit();
  }
}

void t_vroeph::reopenFiles() { _reopenEcho.store(true); }

t_vroeph::~t_vroeph() {
  if (_socket) {  // normally already released by run() in the reader's thread
    _socket->disconnect(this);
    _socket.reset();
  }
}

void t_vroeph::requestStop() {
  _stop.store(true);
  quit();  // also when the loop has not started yet: exec() then returns at once
}

void t_vroeph::run() {
  if (!_echoOpenFailure.isEmpty()) {
    emit newMessage(_echoOpenFailure);
  }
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
    _retired = std::move(_socket);
  }
}

QByteArray t_vroeph::peer() const {
  const QByteArray host = _host.toLatin1();
  return (host.contains(':') ? '[' + host + ']' : host) + ':' + QByteArray::number(_port);
}

void t_vroeph::connectToServer() {
  retireSocket();
  if (_stop.load()) {
    return;
  }
  _assembler.reset();  // a record never spans two connections
  _lines.reset();
  _rejectionsReported.clear();

  if (_serverSource) {
    const t_ephReaderConfig fresh = _serverSource();
    _host = fresh.host.isEmpty() ? QStringLiteral("localhost") : fresh.host;
    _port = fresh.port;
  }
  if (!_attempted) {
    _attempted = true;
    t_linkState state;
    state.phase = t_linkPhase::Connecting;
    emit linkChanged(state);
  }
  _socket = std::make_unique<QTcpSocket>();
  _socket->setProxy(_proxy);
  connect(
      _socket.get(), &QTcpSocket::connected, this, [this] { connected(); }, Qt::DirectConnection);
  connect(
      _socket.get(), &QTcpSocket::readyRead, this, [this] { readAvailable(); },
      Qt::DirectConnection);
  connect(
      _socket.get(), &QTcpSocket::disconnected, this,
      [this] { connectionLost("closed by the server"); }, Qt::DirectConnection);
  connect(
      _socket.get(), &QAbstractSocket::errorOccurred, this,
      [this] {
        const QByteArray reason = _socket->error() == QAbstractSocket::RemoteHostClosedError
                                      ? QByteArray("closed by the server")
                                      : _socket->errorString().toLatin1();
        if (_phase == t_phase::Connecting) {
          attemptFailed(reason);  // refused or not resolvable
        } else if (_phase == t_phase::Connected &&
                   _socket->state() == QAbstractSocket::UnconnectedState) {
          connectionLost(reason);
        }
      },
      Qt::DirectConnection);
  _phase = t_phase::Connecting;
  _timer->start(kConnectTimeoutMs);
  _socket->connectToHost(_host, _port, QIODevice::ReadWrite);
}

void t_vroeph::connected() {
  _phase = t_phase::Connected;
  _timer->stop();
  _connectedClock.start();
  _lastLineMs = -1;
  // During an outage a connection counts as the return once it delivers a line: a
  // server that takes each connection and drops it gives no line per attempt.
  if (!_inOutage) {
    emitOpen("Ephemeris server: Connection opened (" + peer() + ")");
  }
}

void t_vroeph::emitOpen(const QByteArray& message) {
  emit newMessage(message);
  t_linkState state;
  state.phase = t_linkPhase::Open;
  emit linkChanged(state);
}

void t_vroeph::beginOutage(const QByteArray& message, const QByteArray& reason) {
  _inOutage = true;
  _outageClock.start();
  emit newMessage(message);
  t_linkState state;
  state.phase = t_linkPhase::Waiting;
  state.reason = reason;
  state.message = message;
  emit linkChanged(state);
}

void t_vroeph::pause() {
  if (_failedAttempts <= kMaxPauseExponent) {
    ++_failedAttempts;
  }
  _phase = t_phase::Pausing;
  _timer->start(_pauseUnitMs << qMin(_failedAttempts - 1, kMaxPauseExponent));
}

void t_vroeph::attemptFailed(const QByteArray& reason) {
  retireSocket();
  if (!_inOutage) {
    // Once per outage: the return says how long it lasted.
    beginOutage("Ephemeris server: Cannot connect (" + peer() + ": " + reason +
                    "); trying again with growing waits",
                reason);
  }
  pause();
}

void t_vroeph::connectionLost(const QByteArray& reason) {
  if (_phase != t_phase::Connected) {
    return;  // reported by the other of disconnected and errorOccurred already
  }
  readAvailable();  // what came before the close
  // an open record is dropped
  const t_recordAssembler::t_result cut = _assembler.reset();
  if (cut.hasRejection && !_stop.load()) {
    reportRejection(cut.rejection);
  }
  retireSocket();
  if (_stop.load()) {
    return;
  }
  if (!_inOutage) {
    beginOutage("Ephemeris server: Connection lost (" + peer() + ": " + reason + ")", reason);
  }
  // A server sends records in bursts: a connection that delivered lines and lasted a
  // while counts as working.
  if (_lastLineMs >= 0 && _connectedClock.elapsed() >= _healthyMs) {
    _failedAttempts = 0;  // it worked for a while: try again at once
    connectToServer();
  } else {
    pause();  // a server that drops every connection at once is not hammered
  }
}

void t_vroeph::onTimer() {
  if (_phase == t_phase::Connecting) {
    attemptFailed("no answer within " + QByteArray::number(kConnectTimeoutMs / 1000) + " s");
  } else if (_phase == t_phase::Pausing) {
    connectToServer();
  }
}

void t_vroeph::echo(const QByteArray& line) {
  if (!_echoFile) {
    return;
  }
  if (_reopenEcho.exchange(false)) {
    openEcho(true);
    if (!_echoOpenFailure.isEmpty()) {
      emit newMessage(_echoOpenFailure);
    }
  }
  if (_echoFile->isOpen()) {
    _echoFile->write(line);  // what the system refuses is dropped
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
          emit recordDropped(QByteArray(), "overlong line");
        }
      });
}

void t_vroeph::takeLine(const QByteArray& line) {
  if (_stop.load()) {
    return;  // an interrupted record is not emitted
  }
  _lastLineMs = _connectedClock.elapsed();
  if (_inOutage) {
    _inOutage = false;
    const qint64 sec = (_outageClock.elapsed() + 500) / 1000;
    emitOpen("Ephemeris server: Connection opened again (" + peer() + ") after " +
             QByteArray::number(sec) + " s");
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
  std::unique_ptr<t_eph> eph =
      newEphFromLines(result.record.lines, _gloTimeScale, _leapSecondsOverride);
  if (!eph) {
    return;
  }
  const QString reason = eph->implausibility();
  if (!reason.isEmpty()) {
    reportRejection(t_navRejection{result.record.sat, reason});
    return;
  }
  emit newEph(std::shared_ptr<const t_eph>(std::move(eph)), result.record.nBytes);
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
  emit recordDropped(rejection.sat.toLatin1(), rejection.reason.toLatin1());
  if (rejection.sat.isEmpty()) {
    emit newMessage("Ephemeris server: Line dropped: " + rejection.reason.toLatin1());
  } else {
    emit newMessage("Ephemeris server: Record of " + rejection.sat.toLatin1() +
                    " dropped: " + rejection.reason.toLatin1());
  }
}
