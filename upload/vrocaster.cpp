#include "vrocaster.h"

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#endif

#include <QChar>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpSocket>
#include <algorithm>

namespace {
const QByteArray kAgent = QByteArrayLiteral("NTRIP VRO/1.0");
const QByteArray kLastChunk = QByteArrayLiteral("0\r\n\r\n");
constexpr int kNtripVersion2 = 2;  // value of ntripVersion_N that selects the POST log-in
constexpr int kHttpOk = 200;       // the only status that opens a Version 2 upload
constexpr int kMsPerSec = 1000;
// Stall checks per stall time; never more often than every kMinStallTickMs.
constexpr int kStallTicks = 4;
constexpr int kMinStallTickMs = 10;
constexpr int kMaxStallTickMs = 1000;

// A Version 1 reply that opens the upload: "ICY 200 OK", or a first line beginning
// "OK" or "HTTP/1.x 200". Anything else is a refusal, also when it holds "OK" further
// on ("ERROR - Bad Password, TOKEN refused").
bool ntrip1Accepted(const QByteArray& firstLine) {
  const QByteArray line = firstLine.trimmed();
  if (line == "ICY 200 OK" || line.startsWith("OK")) {
    return true;
  }
  return line.size() >= 12 && line.startsWith("HTTP/1.") && line[7] >= '0' && line[7] <= '9' &&
         line.mid(8, 4) == " 200" && (line.size() == 12 || line[12] == ' ');
}

// Position just past the empty line that ends a reply header, or -1.
qsizetype headerEnd(const QByteArray& buf) {
  const qsizetype crlf = buf.indexOf("\r\n\r\n");
  const qsizetype lf = buf.indexOf("\n\n");
  if (crlf >= 0 && (lf < 0 || crlf <= lf)) {
    return crlf + 4;
  }
  return lf >= 0 ? lf + 2 : -1;
}

// Printable ASCII only.
QByteArray printable(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c >= 0x20 && c <= 0x7e) {
      out.append(c);
    }
  }
  return out;
}

// "Broadcaster: Connection refused" -> "connection refused"
QByteArray causeOf(const QByteArray& what) {
  const qsizetype colon = what.indexOf(": ");
  QByteArray cause = colon >= 0 ? what.mid(colon + 2) : what;
  if (!cause.isEmpty()) {
    cause[0] = char(QChar::toLower(uint(uchar(cause[0]))));
  }
  return cause;
}

// [s] for log lines, "30" or "0.25".
QByteArray seconds(int ms) { return QByteArray::number(double(ms) / kMsPerSec, 'g', 6); }
}  // namespace

namespace {
QMutex gDefaultWaitsMutex;         // guards gDefaultWaits
t_vrocaster::Waits gDefaultWaits;  // what new streams start with
}  // namespace

void t_vrocaster::setDefaultWaits(const Waits& waits) {
  QMutexLocker lock(&gDefaultWaitsMutex);
  gDefaultWaits = waits;
}

t_vrocaster::Waits t_vrocaster::defaultWaits() {
  QMutexLocker lock(&gDefaultWaitsMutex);
  return gDefaultWaits;
}

t_vrocaster::t_vrocaster(const t_streamSettings& settings, const QNetworkProxy& proxy,
                         QObject* parent)
    : QObject(parent),
      _settings(settings),
      _proxy(proxy),
      _clock([] { return QDateTime::currentDateTime(); }),
      _waits(defaultWaits()) {
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &t_vrocaster::slotTimeout);
  connect(&_stallCheck, &QTimer::timeout, this, &t_vrocaster::checkStall);
  _monotonic.start();
}

t_vrocaster::~t_vrocaster() { closeSocket(true); }

void t_vrocaster::setClock(Clock clock) { _clock = std::move(clock); }

void t_vrocaster::setWaits(const Waits& waits) { _waits = waits; }

bool t_vrocaster::used() const { return _state == State::Uploading; }

int t_vrocaster::backOffSec() const {
  if (_failedAttempts == 0) {
    return 0;
  }
  return 1 << qMin(_failedAttempts - 1, kCasterMaxAttemptExponent);
}

t_linkState t_vrocaster::linkState() const {
  t_linkState state;
  switch (_state) {
    case State::Connecting:
      state.phase = t_linkPhase::Connecting;
      break;
    case State::LoggingIn:
      state.phase = t_linkPhase::LoggingIn;
      break;
    case State::Uploading:
      state.phase = t_linkPhase::Open;
      break;
    case State::Idle:
      state.phase = _failedAt.isValid() ? t_linkPhase::Waiting : t_linkPhase::Idle;
      break;
  }
  state.reason = _lastReason;
  state.message = _lastError;
  if (_failedAt.isValid()) {
    state.nextAttemptMs = _failedAt.toMSecsSinceEpoch() + qint64(backOffSec()) * kMsPerSec;
  }
  return state;
}

QByteArray t_vrocaster::stateText() const {
  return linkStateText(linkState(), _clock().toMSecsSinceEpoch());
}

void t_vrocaster::setState(State state) {
  const QByteArray before = stateText();
  _state = state;
  const QByteArray after = stateText();
  if (after != before) {
    emit stateChanged(after);
    emit linkChanged(linkState());
  }
}

QByteArray t_vrocaster::where() const {
  return "stream " + QByteArray::number(_settings.number) + ", " + _settings.mountpoint.toLatin1();
}

QByteArray t_vrocaster::peer() const {
  const QByteArray host = _host.toLatin1();
  return "stream " + QByteArray::number(_settings.number) + ", " +
         (host.contains(':') ? '[' + host + ']' : host) + ':' + QByteArray::number(_port);
}

qint64 t_vrocaster::pendingBytes() const {
  qint64 bytes = _queueBytes;
  if (_state == State::Uploading && _socket) {
    bytes += _socket->bytesToWrite();
  }
  return bytes;
}

void t_vrocaster::sendEpoch(const QByteArray& frames) {
  if (_settings.mountpoint.isEmpty()) {
    return;  // a record-file-only stream
  }
  if (frames.isEmpty()) {
    // Nothing to send, but the epoch still drives the next attempt.
    if (_state == State::Idle && backOffOver()) {
      startAttempt();
    }
    return;
  }
  switch (_state) {
    case State::Uploading:
      enqueue(frames);
      pump();
      return;
    case State::Connecting:
    case State::LoggingIn:
      enqueue(frames);
      return;
    case State::Idle:
      break;
  }
  if (!backOffOver()) {
    ++_epochsDropped;  // no connection and no attempt allowed yet
    return;
  }
  enqueue(frames);
  startAttempt();
}

bool t_vrocaster::backOffOver() const {
  return !_failedAt.isValid() ||
         _failedAt.msecsTo(_clock()) >= qint64(backOffSec()) * kMsPerSec;
}

void t_vrocaster::enqueue(const QByteArray& frames) {
  // Whole epochs only, oldest first; what the socket holds already cannot be taken back.
  bool dropped = false;
  while (!_queue.isEmpty() && pendingBytes() + frames.size() > kMaxQueueBytes) {
    _queueBytes -= _queue.takeFirst().size();
    ++_epochsDropped;
    dropped = true;
  }
  if (pendingBytes() + frames.size() > kMaxQueueBytes) {
    ++_epochsDropped;
    dropped = true;
  } else {
    _queue.append(frames);
    _queueBytes += frames.size();
  }
  if (dropped && !_dropLogged) {
    _dropLogged = true;
    emit newMessage("Broadcaster: Epochs dropped (" + where() + ": more than " +
                    QByteArray::number(kMaxQueueBytes) + " bytes waiting)");
  }
}

void t_vrocaster::dropQueue() {
  _epochsDropped += _queue.size();
  _queue.clear();
  _queueBytes = 0;
}

void t_vrocaster::pump() {
  // One epoch at a time in the socket: the rest waits in the queue, where the oldest
  // can still be dropped when the broadcaster falls behind.
  while (_state == State::Uploading && _socket && !_queue.isEmpty() &&
         _socket->bytesToWrite() == 0) {
    const QByteArray frames = _queue.takeFirst();
    _queueBytes -= frames.size();
    if (_ntrip2) {
      _chunk.resize(0);  // keeps its capacity
      _chunk += QByteArray::number(frames.size(), 16);
      _chunk += "\r\n";
      _chunk += frames;
      _chunk += "\r\n";
      writeNow(_chunk);
    } else {
      writeNow(frames);
    }
    ++_epochsSent;
    _bytesSent += frames.size();
    emit framesSent(int(frames.size()));
    if (_socket->bytesToWrite() != 0) {
      break;  // Qt writes on its own time; bytesWritten brings us back
    }
  }
}

void t_vrocaster::writeNow(const QByteArray& bytes) {
  // While the socket holds nothing, straight to the system: no copy into the socket's
  // buffer and no round through its signals for every epoch. What the system does not
  // take at once (or an error) goes through the socket, which reports it.
  qint64 done = 0;
#ifdef __linux__
  const qintptr fd = _socket->socketDescriptor();
  if (fd >= 0 && _socket->bytesToWrite() == 0) {
    ssize_t n = 0;
    do {
      n = ::send(int(fd), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      done = n;
      _kernelBytes += n;
      sampleProgress();
    }
  }
#endif
  if (done < bytes.size()) {
    _socket->write(bytes.constData() + done, bytes.size() - done);
    _socket->flush();  // on its way now, not at the next pass of the event loop
  } else if (_queue.isEmpty()) {
    _dropLogged = false;  // caught up: a later drop starts a new outage
  }
}

void t_vrocaster::startAttempt() {
  if (_settingsSource) {
    t_streamSettings fresh = _settingsSource();
    fresh.number = _settings.number;
    fresh.mountpoint = _settings.mountpoint;
    _settings = std::move(fresh);
  }
  _host = _settings.outHost;
  _port = _settings.outPort;
  _ntrip2 = _settings.ntripVersion == kNtripVersion2;
  _reply.clear();
  _requestWritten = false;
  _stallMs =
      _waits.stallMs >= 0 ? _waits.stallMs : std::max(_settings.stallTimeoutS, 1) * kMsPerSec;
  setState(State::Connecting);
  if (_host.isEmpty() || _port == 0) {
    attemptFailed("Broadcaster: Connect failed", "no broadcaster host and port set", true);
    return;
  }

  _socket = new QTcpSocket(this);
  _socket->setProxy(_proxy);
  connect(_socket, &QTcpSocket::connected, this, &t_vrocaster::slotConnected);
  connect(_socket, &QTcpSocket::bytesWritten, this, &t_vrocaster::slotBytesWritten);
  connect(_socket, &QTcpSocket::readyRead, this, &t_vrocaster::slotReadyRead);
  connect(_socket, &QTcpSocket::disconnected, this, &t_vrocaster::slotDisconnected);
  connect(_socket, &QTcpSocket::errorOccurred, this, &t_vrocaster::slotSocketError);
  // The wait covers the host lookup as well.
  _timer.start(_waits.connectMs);
  _socket->connectToHost(_host, _port, QIODevice::ReadWrite);
  // _socket may be gone here: a failure can be reported from within connectToHost().
}

void t_vrocaster::slotConnected() {
  if (_state != State::Connecting || !_socket) {
    return;
  }
  // An epoch is a few small writes apart from the last: waiting for the broadcaster's
  // acknowledgement before sending (Nagle) would hold it back by up to a delayed ACK.
  _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  const QByteArray password = _settings.password.toLatin1();  // never logged
  const QByteArray user = _settings.user.toLatin1();
  QByteArray request;
  if (_ntrip2) {
    const QByteArray host = _host.toLatin1();
    request = "POST /" + _settings.mountpoint.toLatin1() + " HTTP/1.1\r\n" +
              "Host: " + (host.contains(':') ? '[' + host + ']' : host) + ':' +
              QByteArray::number(_port) + "\r\n" + "Ntrip-Version: Ntrip/2.0\r\n" +
              "User-Agent: " + kAgent + "\r\n" + "Authorization: Basic " +
              (user + ':' + password).toBase64() + "\r\n" + "Transfer-Encoding: chunked\r\n" +
              "Connection: close\r\n\r\n";
  } else {
    request = "SOURCE " + password + " /" + _settings.mountpoint.toLatin1() + "\r\n" +
              "Source-Agent: " + kAgent + "\r\n\r\n";
  }
  _secrets = {password, user + ':' + password, (user + ':' + password).toBase64()};
  _requestLines = request.split('\n');
  setState(State::LoggingIn);
  _timer.start(_waits.loginWriteMs);
  _socket->write(request);
}

void t_vrocaster::slotBytesWritten(qint64 bytes) {
  if (!_socket) {
    return;
  }
  if (_state == State::Uploading) {
    _kernelBytes += bytes;
    sampleProgress();
  }
  if (_state == State::LoggingIn) {
    if (!_requestWritten && _socket->bytesToWrite() == 0) {
      _requestWritten = true;
      _timer.start(_waits.loginReplyMs);
    }
    return;
  }
  if (_state == State::Uploading) {
    pump();
    if (_queue.isEmpty() && _socket && _socket->bytesToWrite() == 0) {
      _dropLogged = false;  // caught up: a later drop starts a new outage
    }
  }
}

void t_vrocaster::slotReadyRead() {
  if (!_socket) {
    return;
  }
  if (_state != State::LoggingIn) {
    _socket->readAll();  // nothing the broadcaster sends later is used
    return;
  }
  _reply += _socket->read(kCasterMaxReplyBytes - _reply.size());
  takeReply();
}

QByteArray t_vrocaster::quote(const QByteArray& text) const {
  // Never repeat what we sent: a broadcaster may echo the request.
  QByteArray line = text.trimmed();
  for (const QByteArray& sent : _requestLines) {
    const QByteArray s = sent.trimmed();
    if (!s.isEmpty() && line.contains(s)) {
      return "(request echoed)";
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const QByteArray& secret : _secrets) {
      const QByteArray s = pass == 0 ? secret : printable(secret);
      if (!s.isEmpty()) {
        line.replace(s, "***");
      }
    }
    if (pass == 0) {
      line = printable(line);
    }
  }
  return line.left(kCasterMaxQuotedChars);
}

void t_vrocaster::takeReply() {
  if (_ntrip2) {
    const qsizetype end = headerEnd(_reply);
    if (end < 0) {
      if (_reply.size() >= kCasterMaxReplyBytes) {
        attemptFailed("Broadcaster: Connection broken", "reply header too long", false);
      }
      return;
    }
    const QByteArray statusLine = _reply.left(end).split('\n').first().trimmed();
    // "HTTP/1.1 200 OK": code and reason after the version.
    // Only an HTTP version is left out of the quote: a reply of another kind ("ERROR -
    // Bad Password") is quoted whole.
    const qsizetype blank = statusLine.indexOf(' ');
    const QByteArray codeAndReason = blank < 0 || !statusLine.startsWith("HTTP/")
                                         ? statusLine
                                         : statusLine.mid(blank + 1).trimmed();
    bool isNumber = false;
    const int code = codeAndReason.split(' ').first().toInt(&isNumber);
    if (isNumber && code == kHttpOk) {
      loginSucceeded();
    } else {
      attemptFailed("Broadcaster: Connection broken", quote(codeAndReason), false);
    }
    return;
  }
  const qsizetype eol = _reply.indexOf('\n');
  if (eol < 0 && _reply.size() < kCasterMaxReplyBytes) {
    return;
  }
  const QByteArray line = eol < 0 ? _reply : _reply.left(eol + 1);
  if (ntrip1Accepted(line)) {
    loginSucceeded();
  } else {
    attemptFailed("Broadcaster: Connection broken", quote(line), false);
  }
}

void t_vrocaster::loginSucceeded() {
  _timer.stop();
  // The back-off goes on: only a connection that then carries data ends it.
  _failedAt = QDateTime();
  _loggedInAt = _clock();
  _lastTakenAt = QDateTime();
  _healthy = false;
  _kernelBytes = 0;
  _ackedBytes = 0;
  _progressAtMs = _monotonic.elapsed();
  _stallCheck.start(qBound(kMinStallTickMs, _stallMs / kStallTicks, kMaxStallTickMs));
  _dropLogged = false;
  _reply.clear();
  setState(State::Uploading);
  pump();
  emit newMessage("Broadcaster: Connection opened (" + where() + ")");
  emit loggedIn();
}

void t_vrocaster::slotDisconnected() {
  if (!_socket) {
    return;
  }
  if (_state == State::LoggingIn) {
    _reply += _socket->read(kCasterMaxReplyBytes - _reply.size());
    if (!_reply.isEmpty()) {
      takeReply();
      if (_state != State::LoggingIn) {
        return;
      }
    }
    const QByteArray got = quote(_reply);
    attemptFailed("Broadcaster: Connection broken",
                  got.isEmpty() ? QByteArray("closed without reply") : "closed after " + got,
                  false);
  } else if (_state == State::Uploading) {
    connectionLost("remote closed");
  } else if (_state == State::Connecting) {
    attemptFailed("Broadcaster: Connect failed", "closed while connecting", true);
  }
}

void t_vrocaster::slotSocketError() {
  if (!_socket) {
    return;
  }
  const QAbstractSocket::SocketError code = _socket->error();
  switch (_state) {
    case State::Connecting:
      if (code == QAbstractSocket::ConnectionRefusedError) {
        attemptFailed("Broadcaster: Connection refused", QByteArray(), true);
      } else if (code == QAbstractSocket::SocketTimeoutError) {
        attemptFailed("Broadcaster: Connect timeout", QByteArray(), true);
      } else if (code == QAbstractSocket::HostNotFoundError) {
        attemptFailed("Broadcaster: Connect failed", "host not found", true);
      } else {
        attemptFailed("Broadcaster: Connect failed", printable(_socket->errorString().toLatin1()),
                      true);
      }
      return;
    case State::LoggingIn:
      if (code == QAbstractSocket::RemoteHostClosedError) {
        return;  // disconnected() follows and looks at what arrived
      }
      attemptFailed("Broadcaster: Connection broken",
                    printable(_socket->errorString().toLatin1()), false);
      return;
    case State::Uploading:
      connectionLost(code == QAbstractSocket::RemoteHostClosedError
                         ? QByteArray("remote closed")
                         : printable(_socket->errorString().toLatin1()));
      return;
    case State::Idle:
      return;
  }
}

void t_vrocaster::slotTimeout() {
  switch (_state) {
    case State::Connecting:
      attemptFailed("Broadcaster: Connect timeout", QByteArray(), true);
      return;
    case State::LoggingIn:
      if (_requestWritten) {
        attemptFailed("Broadcaster: Connection broken",
                      "no reply within " + seconds(_waits.loginReplyMs) + " s", false);
      } else {
        attemptFailed("Broadcaster: Connection broken",
                      "log-in not sent within " + seconds(_waits.loginWriteMs) + " s", false);
      }
      return;
    case State::Uploading:
    case State::Idle:
      return;
  }
}

qint64 t_vrocaster::bytesUnacknowledged() const {
#ifdef __linux__
  int unacked = 0;
  const qintptr fd = _socket ? _socket->socketDescriptor() : -1;
  if (fd >= 0 && ::ioctl(int(fd), SIOCOUTQ, &unacked) == 0) {
    return unacked;
  }
#endif
  return -1;
}

void t_vrocaster::sampleProgress() {
  if (_state != State::Uploading || !_socket) {
    return;
  }
  const qint64 unacked = bytesUnacknowledged();
  // Without the system's figure, what it accepted counts as taken.
  const qint64 taken = unacked < 0 ? _kernelBytes : _kernelBytes - unacked;
  if (taken > _ackedBytes) {
    _ackedBytes = taken;
    _progressAtMs = _monotonic.elapsed();
    if (!_healthy) {
      // Local time is read only until the connection has proved healthy: after that
      // nothing depends on it, and reading it costs a look at the time zone every epoch.
      _lastTakenAt = _clock();
      _healthy = _loggedInAt.isValid() && _loggedInAt.msecsTo(_lastTakenAt) >= _waits.healthyMs;
    }
  } else if (_queue.isEmpty() && _socket->bytesToWrite() == 0 && unacked <= 0) {
    _progressAtMs = _monotonic.elapsed();  // nothing waits: nothing to take
  }
}

void t_vrocaster::checkStall() {
  if (_state != State::Uploading || !_socket) {
    _stallCheck.stop();
    return;
  }
  sampleProgress();
  if (_monotonic.elapsed() - _progressAtMs >= _stallMs) {
    connectionLost("broadcaster took no data for " + seconds(_stallMs) + " s");
  }
}

void t_vrocaster::noteFailure() {
  if (_failedAttempts <= kCasterMaxAttemptExponent) {
    ++_failedAttempts;
  }
  _failedAt = _clock();
}

void t_vrocaster::countConnection() {
  if (_healthy || (_loggedInAt.isValid() && _lastTakenAt.isValid() &&
                   _loggedInAt.msecsTo(_lastTakenAt) >= _waits.healthyMs)) {
    // It worked for a while: the next epoch tries again at once.
    _failedAttempts = 0;
    _failedAt = QDateTime();
  } else {
    noteFailure();
  }
  _loggedInAt = QDateTime();
  _lastTakenAt = QDateTime();
  _healthy = false;
}

void t_vrocaster::attemptFailed(const QByteArray& what, const QByteArray& detail,
                                bool unreachable) {
  _timer.stop();
  closeSocket(false);
  dropQueue();
  noteFailure();
  // Connect failures name the broadcaster, log-in failures the mountpoint.
  const QByteArray context = unreachable ? peer() : where();
  _lastError = what + " (" + context + (detail.isEmpty() ? QByteArray() : ": " + detail) + ")";
  _lastReason = causeOf(what);
  setState(State::Idle);
  const QByteArray msg = _lastError;
  if (unreachable) {
    emit error(msg);
  } else {
    emit newMessage(msg);
  }
}

void t_vrocaster::connectionLost(const QByteArray& detail) {
  sampleProgress();  // what the peer took up to the end
  _stallCheck.stop();
  closeSocket(false);
  dropQueue();
  countConnection();
  _lastError = "Broadcaster: Connection lost (" + where() + ": " + detail + ")";
  _lastReason = "connection lost";
  setState(State::Idle);
  const QByteArray msg = _lastError;
  emit newMessage(msg);
}

void t_vrocaster::closeSocket(bool sayGoodbye) {
  if (!_socket) {
    return;
  }
  QTcpSocket* socket = _socket;
  _socket = nullptr;
  socket->disconnect(this);
  if (sayGoodbye && _state == State::Uploading && socket->state() == QAbstractSocket::ConnectedState) {
    if (_ntrip2) {
      socket->write(kLastChunk);
    }
    // Hands what is left to the system without waiting; the system sends it after
    // the close below.
    socket->flush();
  }
  socket->readAll();
  socket->abort();
  socket->deleteLater();
}
