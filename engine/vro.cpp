// The server core: construction and destruction, the engine thread's event loop, the
// client hand-over, the log, the ephemeris store and the pass over one epoch.
#include "vro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ephemeris.h"
#include "ephframes.h"
#include "gnsssystems.h"
#include "statusevents.h"
#include "vrocaster.h"
#include "vroeph.h"
#include "vroleap.h"
#include "vrolinefile.h"
#include "vrolinkstate.h"
#include "vroprecisetimer.h"
#include "vrorinex.h"
#include "vrosettings.h"
#include "vrosp3.h"
#include "vrostatus.h"
#include "vrostream.h"
#include "vrotime.h"

namespace {
constexpr int kReadChunkBytes = 65536;  // bytes taken from the client per read
constexpr int kEphFrameBytes = 1024;    // one ephemeris frame, with room to spare
constexpr int kCountdownMs = 1000;      // the window's "waiting N s" is refreshed this often
constexpr int kSnapshotMs = 1000;       // the window's status box is refreshed this often

// The state of an upload stream as the window shows it: a wait names its reason.
QByteArray windowStateText(const t_vrocaster& caster) {
  return linkStateSentence(caster.linkState(), QDateTime::currentMSecsSinceEpoch());
}

t_statusStreamFigures figuresOf(const t_vrocaster* caster) {
  t_statusStreamFigures figures;
  if (caster) {
    figures.bytes = caster->bytesSent();
    figures.epochsSent = caster->epochsSent();
    figures.epochsDropped = caster->epochsDropped();
  }
  return figures;
}

// What the status shows of the store: satellites per system and the oldest record.
t_statusStore storeSummary(const t_ephStore& store) {
  t_statusStore summary;
  store.forEachCurrent([&summary](const t_eph& eph) {
    summary.satellites[eph.system()] += 1;
    const double refS = eph.epoch().seconds();
    summary.oldestReferenceS = summary.any ? std::min(summary.oldestReferenceS, refS) : refS;
    summary.any = true;
  });
  return summary;
}

QByteArray logStamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yy-MM-dd hh:mm:ss ")).toLatin1();
}

}  // namespace

// ---------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------

t_vro::t_vro(const t_vroConfig& config, QObject* parent)
    : QThread(parent),
      _leapOverride(config.leapSecondsOverride),
      _settingsFile(config.settingsFile),
      _config(config),
      _configSource([this] { return _config; }) {
  qRegisterMetaType<std::shared_ptr<const t_eph>>();
  _monotonic.start();
  _pass = t_epochPass(_leapOverride);
  _logToStderr = logToStderrWanted(config, false);
  _status = std::make_unique<t_vroStatus>(config.statusFile, config.statusPromFile,
                                          [this](const QByteArray& msg) { slotMessage(msg); });
  setUpProxy(config);
  setUpReader(config);
  setUpClocksPort(config);
  setUpAllowedClients(config.clkAllowedClients);
  setUpStreams(config);
  setUpFiles(config);
  setUpAssembler(config);
}

void t_vro::setUpProxy(const t_vroConfig& config) {
  // Before any socket exists; every outgoing socket of the program follows it.
  _proxy = vroProxy(config);
  QNetworkProxy::setApplicationProxy(_proxy);
}

void t_vro::setUpReader(const t_vroConfig& config) {
  _vroEph = std::make_unique<t_vroeph>(vroEphReaderConfig(config), nullptr);
  _vroEph->setServerSource([this] { return vroEphReaderConfig(_configSource()); });
  // Records reach the engine thread (see run()); messages and errors this object.
  connect(_vroEph.get(), &t_vroeph::newMessage, this, &t_vro::slotMessage);
  connect(_vroEph.get(), &t_vroeph::error, this, &t_vro::slotError);
  // Direct: the status has its own lock, and the write is queued to the engine thread.
  connect(
      _vroEph.get(), &t_vroeph::linkChanged, this,
      [this](const t_linkState& state) {
        _status->noteEphLink(state);
        requestStatusWrite();
      },
      Qt::DirectConnection);
  connect(
      _vroEph.get(), &t_vroeph::recordDropped, this,
      [this](const QByteArray& sat, const QByteArray& why) {
        _status->noteRecordRefused(sat, why);
      },
      Qt::DirectConnection);
}

void t_vro::setUpClocksPort(const t_vroConfig& config) {
  _clkServer = std::make_unique<QTcpServer>();
  // The proxy is for the outgoing connections. Listening through it (a SOCKS5 BIND on
  // the proxy host) would leave the local orbit and clock engine nowhere to connect.
  _clkServer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  const quint16 clkPort = config.clkPort;
  const QString listenText = config.clkListenAddress.trimmed();
  QHostAddress listenAddress(QHostAddress::Any);
  if (!listenText.isEmpty() && !listenAddress.setAddress(listenText)) {
    inputProblem("Clocks & orbits port: Cannot listen on port " + QByteArray::number(clkPort) +
                 ": not an address: " + listenText.toLatin1());
  } else if (!_clkServer->listen(listenAddress, clkPort)) {
    inputProblem("Clocks & orbits port: Cannot listen on port " + QByteArray::number(clkPort) +
                 ": " + _clkServer->errorString().toLatin1());
  }
  connect(_clkServer.get(), &QTcpServer::newConnection, this, &t_vro::slotNewConnection);
}

void t_vro::setUpAllowedClients(const QString& list) {
  for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString text = item.trimmed();
    if (text.isEmpty()) {
      continue;
    }
    QPair<QHostAddress, int> subnet;
    if (text.contains(QLatin1Char('/'))) {
      subnet = QHostAddress::parseSubnet(text);
    } else {
      QHostAddress address(text);
      subnet = qMakePair(address, address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32);
    }
    if (subnet.first.isNull()) {
      inputProblem("Clocks & orbits port: Allowed client is not an address or network, ignored: " +
                   text.toLatin1());
      continue;
    }
    _allowedClients.append(subnet);
  }
  if (!list.trimmed().isEmpty() && _allowedClients.isEmpty()) {
    // A list that was meant to restrict must not open the port to everybody.
    _allowedClients.append(qMakePair(QHostAddress(QHostAddress::Null), 0));
    noteFailure(
        "Clocks & orbits port: clkAllowedClients has no valid entry: every client is refused",
        false);
  }
}

void t_vro::setUpStreams(const t_vroConfig& config) {
  auto reporter = [this](const QByteArray& msg) { slotMessage(msg); };
  for (const t_streamSettings& settings : config.streams) {
    if (!settings.exists()) {
      continue;
    }
    const t_streamConfig streamConfig = t_streamConfig::fromSettings(settings);
    _streams.push_back(t_stream::create(streamConfig, config.fileAppend, reporter));
    _status->addStream(t_statusStreamSetup{streamConfig.number, streamConfig.mountpoint,
                                           streamConfig.ssr, !streamConfig.mountpoint.isEmpty()});
    _streams.back()->setEphemerisSource(
        [this](const QList<QByteArray>& prns) { return ephemerisFrames(prns); });
  }
}

void t_vro::setUpFiles(const t_vroConfig& config) {
  const bool append = config.fileAppend;
  if (!config.logFile.isEmpty()) {
    openLineFile(_logFile, config.logFile, append, "Log file");
  }
  if (!config.inpEcho.isEmpty()) {
    openLineFile(_echoFile, config.inpEcho, append, "Clocks & orbits echo file");
  }
  // Product writers report through the log; they are used from the engine thread.
  auto reporter = [this](const QByteArray& msg) { slotMessage(msg); };
  if (!config.rnxPath.isEmpty()) {
    _rnx = std::make_unique<vroRinex>(QStringLiteral("VRO"), QStringLiteral(".clk"), config.rnxPath,
                                      config.rnxIntr, config.rnxSamplS, append);
    _rnx->setMessageHandler(reporter);
    _rnx->setAppendSource([this] { return _configSource().fileAppend; });
  }
  if (!config.sp3Path.isEmpty()) {
    _sp3 = std::make_unique<vroSP3>(QStringLiteral("VRO"), QStringLiteral(".sp3"), config.sp3Path,
                                    config.sp3Intr, config.sp3SamplS, append);
    _sp3->setMessageHandler(reporter);
    _sp3->setAppendSource([this] { return _configSource().fileAppend; });
  }
}

void t_vro::setUpAssembler(const t_vroConfig& config) {
  _assembler =
      std::make_unique<t_epochAssembler>([this](const QByteArray& line) { onEpochLine(line); },
                                         [this](const t_epoch& epoch) { processEpoch(epoch); },
                                         [this](const QByteArray& msg) {
                                           slotMessage(msg);
                                           _status->noteInputProblem(msg);
                                         });
  _assembler->setGraceMs(config.clkEpochGraceMs);
  // The one setting whose bad value the engine replaces by its default: it says so.
  for (const t_settingsProblem& problem : config.problems) {
    if (problem.key == QLatin1String(vrokeys::clkEpochGraceMs)) {
      inputProblem("Clocks & orbits port: clkEpochGraceMs " + problem.value.toLatin1() +
                   " is not a pause of more than 0 and at most " +
                   QByteArray::number(t_epochAssembler::kMaxGraceMs) + " ms; " +
                   QByteArray::number(t_epochAssembler::kGraceMs) + " ms used");
    }
  }
}

void t_vro::inputProblem(const QByteArray& msg) {
  noteFailure(msg, false);
  _status->noteInputProblem(msg);
}

void t_vro::noteFailure(const QByteArray& msg, bool isLog) {
  {
    QMutexLocker locker(&_startupMutex);
    if (!_startupLogged) {
      _startupMessages.append(msg);
      return;
    }
  }
  if (!isLog) {
    slotMessage(msg);  // a failing log cannot carry its own failure
  }
}

void t_vro::openLineFile(std::unique_ptr<t_lineFile>& file, const QString& path, bool append,
                         const char* facility) {
  const bool isLog = &file == &_logFile;
  file = std::make_unique<t_lineFile>(path, append, QByteArray(facility),
                                      [this, isLog](const QByteArray& msg) {
                                        if (isLog) {
                                          // Nothing else would ever show that the log fails.
                                          std::fprintf(stderr, "%s\n", msg.constData());
                                        }
                                        noteFailure(msg, isLog);
                                      });
  if (!file->isOpen()) {
    file.reset();
  }
}

t_vro::~t_vro() {
  stopVroEph();
  // Messages the reader emitted just before it stopped are still queued for us.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  if (_ran) {
    // The last line of a run: every thread that writes to the log has ended.
    QByteArray reason;
    {
      QMutexLocker locker(&_logMutex);
      reason = _stopReason.isEmpty() ? QByteArray("window") : _stopReason;
    }
    slotMessage("============ Stop VRO (" + reason + ") ============");
  }
  {
    QMutexLocker locker(&_socketMutex);
    _threadEnded = true;
    // Clients handed over to a thread that never ran.
    _handedOver.clear();
  }
  _clkServer.reset();
  _streams.clear();  // record files; the broadcaster connections went with the thread
  if (_rnx) {
    _rnx->endEpoch();
  }
  if (_sp3) {
    _sp3->endEpoch();
  }
  _rnx.reset();
  _sp3.reset();  // writes "EOF"
  _status.reset();
  _echoFile.reset();
  _vroEph.reset();
  QMutexLocker locker(&_logMutex);
  _logFile.reset();
}

void t_vro::stopVroEph() {
  if (_vroEph) {
    _vroEph->requestStop();
    _vroEph->wait();
  }
}

void t_vro::requestStop(const QByteArray& reason) {
  {
    QMutexLocker locker(&_logMutex);
    if (_stopReason.isEmpty()) {
      _stopReason = reason;
    }
  }
  _stop.store(true);
  quit();
}

quint16 t_vro::clocksPort() const { return _clkServer ? _clkServer->serverPort() : 0; }

QString t_vro::clocksPortError() const {
  return _clkServer ? _clkServer->errorString() : QString();
}

// ---------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------

void t_vro::writeLogLine(const QByteArray& msg) {
  const QByteArray line = logStamp() + msg + '\n';
  QMutexLocker locker(&_logMutex);
  if (_logFile) {
    _logFile->write(line);
  }
  if (_logToStderr) {
    // One write per line: lines of several threads never interleave.
    [[maybe_unused]] const size_t n = std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
  }
}

void t_vro::setLogToStderr(bool on) { _logToStderr = on; }

bool t_vro::logToStderrWanted(const t_vroConfig& config, bool windowLess) {
  if (config.logStderr) {
    return true;
  }
  // Under systemd stderr is the journal.
  return windowLess && !qEnvironmentVariableIsEmpty("JOURNAL_STREAM");
}

void t_vro::reopenLogFiles() {
  // The log is written from every thread under its mutex; the echo and record files
  // belong to the engine thread; the ephemeris reader reopens its echo file itself.
  {
    QMutexLocker locker(&_logMutex);
    if (_logFile) {
      _logFile->reopen();
    }
  }
  if (_vroEph) {
    _vroEph->reopenFiles();
  }
  auto inEngineThread = [this] {
    if (_echoFile) {
      _echoFile->reopen();
    }
    for (const std::unique_ptr<t_stream>& stream : _streams) {
      if (t_lineFile* record = stream->recordFile()) {
        record->reopen();
      }
    }
    slotMessage("Log, echo and record files reopened");
  };
  QMutexLocker locker(&_socketMutex);
  if (_ctx) {
    QMetaObject::invokeMethod(_ctx, inEngineThread, Qt::QueuedConnection);
  } else if (!isRunning()) {
    locker.unlock();
    inEngineThread();
  }
}

void t_vro::requestStatusWrite() {
  if (!_status || _statusWritePending.exchange(true)) {
    return;  // one write carries every change until it runs
  }
  QMutexLocker locker(&_socketMutex);
  if (_ctx) {
    QMetaObject::invokeMethod(
        _ctx,
        [this] {
          _statusWritePending.store(false);
          _status->write();
        },
        Qt::QueuedConnection);
  } else {
    _statusWritePending.store(false);
  }
}

void t_vro::slotMessage(const QByteArray msg) {
  writeLogLine(msg);
  emit newMessage(msg);
}

void t_vro::slotError(const QByteArray msg) {
  writeLogLine(msg);
  if (!_keepEphOnError) {
    stopVroEph();
  }
  emit error(msg);
}

// ---------------------------------------------------------------------------------
// Clocks-and-orbits client: the newest allowed connection wins
// ---------------------------------------------------------------------------------

namespace {
// An IPv4 client on a dual-stack port shows as ::ffff:a.b.c.d; it is a.b.c.d.
QHostAddress plainAddress(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4) : address;
}
}  // namespace

// "a.b.c.d:port" or "[v6]:port" of a client.
static QByteArray clientText(const QTcpSocket* sock) {
  const QHostAddress address = plainAddress(sock->peerAddress());
  const QByteArray text = address.toString().toLatin1();
  return (address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + text + ']' : text) + ':' +
         QByteArray::number(sock->peerPort());
}

bool t_vro::clientAllowed(const QHostAddress& address) const {
  if (_allowedClients.isEmpty()) {
    return true;
  }
  const QHostAddress peer = plainAddress(address);
  for (const auto& subnet : _allowedClients) {
    if (!subnet.first.isNull() && peer.isInSubnet(subnet)) {
      return true;
    }
  }
  return false;
}

void t_vro::slotNewConnection() {
  while (QTcpSocket* sock = _clkServer->nextPendingConnection()) {
    if (!clientAllowed(sock->peerAddress())) {
      const QByteArray peer = plainAddress(sock->peerAddress()).toString().toLatin1();
      const QByteArray msg =
          "Clocks & orbits port: Connection from " + peer + " refused: not an allowed client";
      slotMessage(msg);
      _status->noteInputProblem(msg);
      _status->noteClientRefused(peer);
      requestStatusWrite();
      sock->abort();
      sock->deleteLater();
      continue;
    }
    slotMessage("Clocks & orbits port: Waiting for client to connect");
    QMutexLocker locker(&_socketMutex);
    if (_threadEnded || isFinished()) {
      sock->abort();
      sock->deleteLater();
      continue;
    }
    sock->setParent(nullptr);
    sock->moveToThread(this);
    _handedOver.emplace_back(sock);
    if (_ctx) {
      QMetaObject::invokeMethod(
          _ctx, [this, sock] { adoptClient(sock); }, Qt::QueuedConnection);
    }
    locker.unlock();
    slotMessage("Clocks & orbits port: Socket moved to thread");
  }
}

void t_vro::adoptClient(QTcpSocket* sock) {
  {
    QMutexLocker locker(&_socketMutex);
    const auto it =
        std::find_if(_handedOver.begin(), _handedOver.end(),
                     [sock](const std::unique_ptr<QTcpSocket>& p) { return p.get() == sock; });
    if (it == _handedOver.end()) {
      return;  // already adopted
    }
    it->release()->setParent(_ctx);  // owned by the engine thread's context from now on
    _handedOver.erase(it);
  }
  const QByteArray address = clientText(sock);
  if (_client) {
    // The newer client replaces this one; what it sent of an epoch is finished first.
    slotMessage("Clocks & orbits port: Client " + clientText(_client) + " replaced by " + address);
    _assembler->newConnection();
    _client->disconnect(_ctx);
    _client->abort();
    _client->deleteLater();
  } else {
    _assembler->newConnection();
  }
  _client = sock;
  slotMessage("Clocks & orbits port: Client " + address + " connected");
  _status->noteClient(true);
  requestStatusWrite();
  connect(sock, &QTcpSocket::readyRead, _ctx, [this] { readClient(); });
  connect(sock, &QTcpSocket::disconnected, _ctx, [this, sock, address] {
    if (sock == _client) {
      readClient();
      _assembler->flush();
      slotMessage("Clocks & orbits port: Client " + address + " disconnected");
      _status->noteClient(false);
      requestStatusWrite();
    }
  });
  readClient();
}

void t_vro::onEpochLine(const QByteArray& line) {
  if (_echoFile) {
    _echoBatch += line;
  }
  _status->noteInputBytes(line.size());
  emit newClkBytes(int(line.size()));
}

void t_vro::readClient() {
  if (!_client) {
    return;
  }
  while (_client->bytesAvailable() > 0) {
    const QByteArray data = _client->read(kReadChunkBytes);
    if (data.isEmpty()) {
      break;
    }
    _assembler->feed(data.constData(), data.size(), nowMs());
    if (_echoFile && !_echoBatch.isEmpty()) {
      _echoFile->write(_echoBatch);
      _echoBatch.clear();
    }
  }
  scheduleGrace();
}

void t_vro::scheduleGrace() {
  if (!_graceTimer) {
    return;
  }
  const double deadline = _assembler->deadlineMs();
  if (deadline < 0.0) {
    _graceTimer->stop();
    return;
  }
  _graceTimer->start(deadline - nowMs());
}

// ---------------------------------------------------------------------------------
// The engine thread
// ---------------------------------------------------------------------------------

void t_vro::run() {
  slotMessage("============ Start VRO ============");
  slotMessage("Version " VRO_VERSION ", settings file " + _settingsFile.toLocal8Bit());
  if (s_settingsExposed.exchange(false)) {
    slotMessage("Settings file was readable by others; mode set to 0600");
  }
  QList<QByteArray> startup;
  {
    QMutexLocker locker(&_startupMutex);
    startup.swap(_startupMessages);
    _startupLogged = true;  // a failure from now on is logged where it happens
  }
  for (const QByteArray& msg : startup) {
    slotMessage(msg);
  }

  auto ctx = std::make_unique<QObject>();
  setUpThread(ctx.get());
  if (_vroEph) {
    _vroEph->start();
  }
  {
    QMutexLocker locker(&_socketMutex);
    _ctx = ctx.get();
    for (const std::unique_ptr<QTcpSocket>& sock : _handedOver) {
      QMetaObject::invokeMethod(
          _ctx, [this, p = sock.get()] { adoptClient(p); }, Qt::QueuedConnection);
    }
  }
  if (_status) {
    _status->write();
  }
  emitStatusSnapshot();

  if (!_stop.load()) {
    exec();
  }

  {
    QMutexLocker locker(&_socketMutex);
    _ctx = nullptr;
    _threadEnded = true;
  }
  teardownThread();
  // The reader ends with this thread: its last records are taken before the context goes.
  stopVroEph();
  QCoreApplication::sendPostedEvents(ctx.get(), QEvent::MetaCall);
  ctx.reset();
  _graceTimer = nullptr;
  _countdown = nullptr;
  _ran = true;
}

void t_vro::setUpThread(QObject* ctx) {
  // The store is this thread's: the reader's records are queued to it.
  if (_vroEph) {
    connect(
        _vroEph.get(), &t_vroeph::newEph, ctx,
        [this](std::shared_ptr<const t_eph> eph, int nBytes) {
          takeRecord(std::move(eph), nBytes);
        },
        Qt::QueuedConnection);
  }
  _graceTimer = new t_preciseTimer(ctx);
  connect(_graceTimer, &t_preciseTimer::timeout, ctx, [this] {
    _assembler->advance(nowMs());
    if (_echoFile && !_echoBatch.isEmpty()) {
      _echoFile->write(_echoBatch);
      _echoBatch.clear();
    }
    scheduleGrace();
  });
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    if (!stream->config().mountpoint.isEmpty()) {
      setUpCaster(ctx, *stream);
    }
  }

  // A back-off counts down without an event of its own: show the wait once a second.
  // Only while a stream waits: an idle server is not woken for nothing.
  _countdown = new QTimer(ctx);
  _countdown->setInterval(kCountdownMs);
  connect(_countdown, &QTimer::timeout, ctx, [this] {
    for (const std::unique_ptr<t_stream>& stream : _streams) {
      if (stream->caster() && stream->caster()->stateText().startsWith("waiting")) {
        emit streamState(stream->number(), windowStateText(*stream->caster()));
      }
    }
    updateCountdown();
  });
  updateCountdown();

  // The status is true also without epochs: rewritten now and then, and on changes.
  auto* statusTimer = new QTimer(ctx);
  connect(statusTimer, &QTimer::timeout, ctx, [this] { _status->write(); });
  statusTimer->start(t_vroStatus::kIntervalMs);

  // The window's status box: once a second (nothing is built while no window listens).
  auto* snapshotTimer = new QTimer(ctx);
  connect(snapshotTimer, &QTimer::timeout, ctx, [this] { emitStatusSnapshot(); });
  snapshotTimer->start(kSnapshotMs);
}

void t_vro::setUpCaster(QObject* ctx, t_stream& stream) {
  auto caster = std::make_unique<t_vrocaster>(stream.config().settings, _proxy);
  // Values saved while the server runs reach the next connection attempt.
  caster->setSettingsSource(
      [this, index = size_t(stream.number() - 1)] { return _configSource().streams.at(index); });
  t_vrocaster* cp = caster.get();
  t_stream* sp = &stream;
  connect(cp, &t_vrocaster::error, this, &t_vro::slotError);
  connect(cp, &t_vrocaster::newMessage, this, &t_vro::slotMessage);
  connect(cp, &t_vrocaster::linkChanged, ctx, [this, sp, cp](const t_linkState& state) {
    _status->noteStreamLink(sp->number(), state);
    _status->noteStreamFigures(sp->number(), figuresOf(cp));
    emit streamState(sp->number(), windowStateText(*cp));
    requestStatusWrite();
    updateCountdown();
  });
  connect(cp, &t_vrocaster::framesSent, ctx, [this, sp, cp](int nBytes) {
    _status->noteStreamFigures(sp->number(), figuresOf(cp));
    emit newOutBytes(sp->number(), nBytes);
    if (sp->number() == 1) {
      emit newOutBytes1(nBytes);
    } else if (sp->number() == 2) {
      emit newOutBytes2(nBytes);
    }
  });
  connect(cp, &t_vrocaster::loggedIn, ctx, [sp] { sp->sendEphemeridesNow(QByteArray()); });
  stream.setCaster(std::move(caster));
}

void t_vro::updateCountdown() {
  if (!_countdown) {
    return;
  }
  bool waiting = false;
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    waiting = waiting || (stream->caster() && stream->caster()->stateText().startsWith("waiting"));
  }
  if (!waiting) {
    _countdown->stop();
  } else if (!_countdown->isActive()) {
    _countdown->start();
  }
}

void t_vro::teardownThread() {
  // The epoch in progress is finished with the lines it has.
  if (_client) {
    readClient();
  }
  _assembler->flush();
  if (_echoFile && !_echoBatch.isEmpty()) {
    _echoFile->write(_echoBatch);
    _echoBatch.clear();
  }
  // Engine-thread objects go in this thread: the uploads (closed properly), the clients.
  if (_status) {
    _status->noteStopping();
  }
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    stream->setCaster(nullptr);
  }
  if (_client) {
    _client->abort();  // closed before the status; deleted with the context
  }
  std::vector<std::unique_ptr<QTcpSocket>> pending;
  {
    QMutexLocker locker(&_socketMutex);
    pending.swap(_handedOver);
  }
  pending.clear();
  if (_status) {
    _status->write();
  }
}

// ---------------------------------------------------------------------------------
// One epoch
// ---------------------------------------------------------------------------------

void t_vro::processEpoch(const t_gpsTime& time, const QStringList& lines) {
  t_epoch epoch;
  epoch.time = time;
  QSet<QByteArray> seen;
  for (const QString& line : lines) {
    const QByteArray bytes = line.toLatin1();
    t_preciseSat sat;
    const char* reason = nullptr;
    if (t_epochAssembler::parseSatellite(std::string_view(bytes.constData(), size_t(bytes.size())),
                                         sat, &reason)) {
      const QByteArray prn(sat.prn.data(), 3);
      if (!seen.contains(prn)) {
        seen.insert(prn);
        epoch.sats.push_back(sat);
      }
    }
  }
  processEpoch(epoch);
}

void t_vro::processEpoch(const t_epoch& epoch) {
  if (!std::isfinite(epoch.time.sow) || std::fabs(epoch.time.sow) > 1.0e9) {
    if (!_badEpochReported) {
      _badEpochReported = true;
      const QByteArray msg = "Clocks & orbits port: Epoch with an impossible time dropped";
      slotMessage(msg);
      _status->noteInputProblem(msg);
    }
    return;
  }
  if (_streams.empty()) {
    return;  // without a stream no correction is computed and no product file written
  }
  std::vector<t_stream*> streams;
  std::vector<t_streamLink> links;
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    streams.push_back(stream.get());
    links.push_back(stream->link());
  }
  announceRecordsInService(epoch);
  _pass.run(epoch, _store, streams, links, _outputs);
  _latestEpochS.store(_store.latestEpoch());
  deliver(_outputs);
  t_statusEpoch done{epoch.time, {}, _assembler->linesLate()};
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    done.streams.push_back(
        t_statusStreamEpoch{stream->number(), stream->lastCounts(), figuresOf(stream->caster())});
  }
  _status->noteEpoch(done);
  _status->write();
  emitStatusSnapshot();
}

void t_vro::deliver(const t_epochOutputs& out) {
  for (const QByteArray& msg : out.messages) {
    slotMessage(msg);
  }
  for (const auto& [system, first] : out.pastValidity) {
    _status->notePastValidity(system, first);
  }
  for (const t_streamOutput& stream : out.streams) {
    for (const QByteArray& msg : stream.messages) {
      slotMessage(msg);
    }
  }
  // Frames leave before the files are written; their bytes are counted when the
  // broadcaster connection takes them (framesSent).
  for (size_t kk = 0; kk < _streams.size(); ++kk) {
    _streams[kk]->send(out.streams[kk]);
  }
  for (size_t kk = 0; kk < _streams.size(); ++kk) {
    _streams[kk]->writeRecord(out.streams[kk]);
  }
  writeProducts(out);
}

void t_vro::writeProducts(const t_epochOutputs& out) {
  if (!_rnx && !_sp3) {
    return;
  }
  if (out.productSystemsChanged) {
    if (_rnx) {
      _rnx->setSystems(out.productSystems);
    }
    if (_sp3) {
      _sp3->setSystems(out.productSystems);
    }
  }
  for (const t_preciseSat* p : out.products) {
    if (_rnx) {
      _rnx->write(out.ctx.time, p->prn.data(), p->xyz, p->clk);
    }
    if (_sp3) {
      _sp3->write(out.ctx.time, p->prn.data(), p->xyz, p->clk);
    }
  }
  if (_rnx) {
    _rnx->endEpoch();
  }
  if (_sp3) {
    _sp3->endEpoch();
  }
}

void t_vro::emitStatusSnapshot() {
  static const QMetaMethod signal = QMetaMethod::fromSignal(&t_vro::statusSnapshot);
  if (_status && isSignalConnected(signal)) {
    emit statusSnapshot(_status->document());
  }
}

// ---------------------------------------------------------------------------------
// Ephemeris store
// ---------------------------------------------------------------------------------

void t_vro::addEphemeris(std::shared_ptr<const t_eph> eph, int nBytes) {
  takeRecord(std::move(eph), nBytes);
}

void t_vro::takeRecord(std::shared_ptr<const t_eph> eph, int nBytes) {
  emit newEphBytes(nBytes);
  const t_ephStore::t_result result = _store.add(std::move(eph));
  _storeSize.store(_store.size());
  const bool stored = result.verdict == t_ephStore::t_verdict::Stored;
  if (result.verdict == t_ephStore::t_verdict::Refused) {
    if (result.firstRefusal) {
      slotMessage("Ephemeris: Record of " + result.prn + " rejected: " + result.why);
    }
    _status->noteRecordRefused(result.prn, result.why);
  }
  if (stored && !result.fnav) {
    _status->noteStore(storeSummary(_store));
  }
  _status->noteRecord(nBytes, stored);
  if (stored && !result.fnav) {
    const t_ephPair* pair = _store.find(result.prn);
    const double latest = _store.latestEpoch();
    announceRecord(result.prn, latest >= 0.0 ? gpsTimeFromSeconds(latest) : pair->eph->epoch());
  }
}

void t_vro::announceRecord(const QByteArray& prn, const t_gpsTime& at) {
  if (_store.announce(prn, at)) {
    for (const std::unique_ptr<t_stream>& stream : _streams) {
      stream->sendEphemeridesNow(prn);
    }
  }
}

void t_vro::announceRecordsInService(const t_epoch& epoch) {
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    if (stream->config().sendEphemerides) {
      for (const t_preciseSat& sat : epoch.sats) {
        announceRecord(QByteArray(sat.prn.data(), 3), epoch.time);
      }
      return;
    }
  }
}

QByteArray t_vro::ephemerisFrames(const QList<QByteArray>& prns) {
  // The records the receivers were told of (the corrections refer to them), each
  // encoded once however many streams and repetitions send it.
  const auto encode = [this](const t_eph& eph) {
    char buffer[kEphFrameBytes];
    const int leap = gpsUtcLeapSecondsAtGps(eph.epoch(), _leapOverride);
    const int len = ephemerisFrame(eph, leap, buffer, int(sizeof(buffer)));
    return len > 0 ? QByteArray(buffer, len) : QByteArray();
  };
  QByteArray frames;
  for (const QByteArray& prn : prns) {
    frames.append(_store.announcedFrame(prn, encode));
  }
  return frames;
}
