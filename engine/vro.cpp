// The server core: construction and destruction, the engine thread's event loop, the
// client hand-over, the log, the ephemeris store and the pass over one epoch.
#include "vro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QPointer>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "ephemeris.h"
#include "ephframes.h"
#include "gnsssystems.h"
#include "vrocaster.h"
#include "vroconfig.h"
#include "vroeph.h"
#include "vroleap.h"
#include "vrolinefile.h"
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
t_statusStore storeSummary(const std::map<QString, t_ephPair>& store) {
  t_statusStore summary;
  for (const auto& [prn, pair] : store) {
    if (!pair.eph) {
      continue;
    }
    summary.satellites[pair.eph->system()] += 1;
    const double refS = pair.eph->epoch().seconds();
    summary.oldestReferenceS = summary.any ? std::min(summary.oldestReferenceS, refS) : refS;
    summary.any = true;
  }
  return summary;
}

QByteArray logStamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yy-MM-dd hh:mm:ss ")).toLatin1();
}

double gpsSeconds(int GPSweek, double GPSweeks) { return double(GPSweek) * kSecPerWeek + GPSweeks; }

const char* statusText(t_evalStatus status) {
  switch (status) {
    case t_evalStatus::Ok:
      return "usable";
    case t_evalStatus::NotFinite:
      return "not finite";
    case t_evalStatus::ZeroState:
      return "zero state";
    case t_evalStatus::NotConverged:
      return "not converged";
    case t_evalStatus::BeyondBound:
      return "beyond the integration bound";
    case t_evalStatus::BeyondValidity:
      return "beyond its validity";
  }
  return "unusable";
}

// The orbit model of a stream's message set: the standard messages are applied by
// receivers that integrate GLONASS records as the ICD says.
t_orbitModel orbitModel(const t_stream& stream) {
  return stream.config().ssr ? t_orbitModel::Icd : t_orbitModel::Legacy;
}

// Satellites per system letter in an epoch, without a hash per epoch.
class t_systemCounts {
 public:
  int count(char letter) const { return isLetter(letter) ? _counts[letter - 'A'] : 0; }
  void add(char letter) {
    if (isLetter(letter)) {
      ++_counts[letter - 'A'];
    }
  }

 private:
  static bool isLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }
  int _counts[26] = {};
};

// The identifier of a satellite ("G05") as the lines and messages carry it, the bytes of
// the store's key (and so of the record's identifier): shared arrays, one per satellite
// and thread, instead of an allocation per satellite and epoch.
QByteArray prnBytes(const std::array<char, 4>& prn) {
  constexpr int kNumbers = 100;  // two digits
  const bool usual = prn[0] >= 'A' && prn[0] <= 'Z' && prn[1] >= '0' && prn[1] <= '9' &&
                     prn[2] >= '0' && prn[2] <= '9';
  if (!usual) {
    return QByteArray(prn.data(), 3);
  }
  thread_local std::vector<QByteArray> names(size_t(26 * kNumbers));
  QByteArray& name =
      names[size_t((prn[0] - 'A') * kNumbers + (prn[1] - '0') * 10 + (prn[2] - '0'))];
  if (name.isEmpty()) {
    name = QByteArray(prn.data(), 3);
  }
  return name;
}
}  // namespace

// ---------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------

t_vro::t_vro(QObject* parent) : QThread(parent) {
  qRegisterMetaType<std::shared_ptr<const t_eph>>();
  _monotonic.start();

  const t_vroConfig config = vroReadConfig(QSettings());
  // Proxy before any socket exists; every outgoing socket of the program follows it.
  _proxy = vroProxy(config);
  QNetworkProxy::setApplicationProxy(_proxy);

  _logToStderr = logToStderrWanted(false);
  _status = std::make_unique<t_vroStatus>(vroSettingString(vrokeys::statusFile),
                                          vroSettingString(vrokeys::statusPromFile),
                                          [this](const QByteArray& msg) { slotMessage(msg); });
  // A problem of the clocks-and-orbits input found while building: logged by run().
  auto inputProblem = [this](const QByteArray& msg) {
    _startupMessages.append(msg);
    _status->noteInputProblem(msg);
  };
  _leapOverride = config.leapSecondsOverride;

  _vroEph = std::make_unique<t_vroeph>(vroEphReaderConfig(config), parent);
  _vroEph->setServerSource([] { return vroEphReaderConfig(vroReadConfig(QSettings())); });
  connect(_vroEph.get(), &t_vroeph::newEph, this, &t_vro::slotNewEph);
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

  _clkServer = std::make_unique<QTcpServer>();
  // The proxy is for the outgoing connections. Listening through it (a SOCKS5 BIND on
  // the proxy host) would leave the local orbit and clock engine nowhere to connect.
  _clkServer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  const quint16 clkPort = quint16(vroSettingInt(vrokeys::clkPort));
  const QString listenText = vroSettingString(vrokeys::clkListenAddress).trimmed();
  QHostAddress listenAddress(QHostAddress::Any);
  if (!listenText.isEmpty() && !listenAddress.setAddress(listenText)) {
    inputProblem("Clocks & orbits port: Cannot listen on port " + QByteArray::number(clkPort) +
                 ": not an address: " + listenText.toLatin1());
  } else if (!_clkServer->listen(listenAddress, clkPort)) {
    inputProblem("Clocks & orbits port: Cannot listen on port " + QByteArray::number(clkPort) +
                 ": " + _clkServer->errorString().toLatin1());
  }
  connect(_clkServer.get(), &QTcpServer::newConnection, this, &t_vro::slotNewConnection);

  for (const QString& item :
       vroSettingString(vrokeys::clkAllowedClients).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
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
  if (!vroSettingString(vrokeys::clkAllowedClients).trimmed().isEmpty() &&
      _allowedClients.isEmpty()) {
    // A list that was meant to restrict must not open the port to everybody.
    _allowedClients.append(qMakePair(QHostAddress(QHostAddress::Null), 0));
    inputProblem(
        "Clocks & orbits port: clkAllowedClients has no valid entry: every client is refused");
  }

  const bool append = config.fileAppend;
  auto reporter = [this](const QByteArray& msg) { slotMessage(msg); };
  for (const t_streamSettings& settings : config.streams) {
    if (settings.exists()) {
      const t_streamConfig streamConfig = t_streamConfig::fromSettings(settings);
      _streams.push_back(t_stream::create(streamConfig, append, reporter));
      _status->addStream(t_statusStreamSetup{settings.number, streamConfig.mountpoint,
                                             streamConfig.ssr, !streamConfig.mountpoint.isEmpty()});
      _streams.back()->setEphemerisSource(
          [this](const QList<QByteArray>& prns) { return ephemerisFrames(prns); });
    }
  }

  const QString logFileName = vroSettingString(vrokeys::logFile);
  if (!logFileName.isEmpty()) {
    openLineFile(_logFile, logFileName, append, "Log file");
  }
  const QString echoFileName = vroSettingString(vrokeys::inpEcho);
  if (!echoFileName.isEmpty()) {
    openLineFile(_echoFile, echoFileName, append, "Clocks & orbits echo file");
  }

  // Product writers report through the log; they are used from the engine thread.
  const QString rnxPath = vroSettingString(vrokeys::rnxPath);
  if (!rnxPath.isEmpty()) {
    _rnx = std::make_unique<vroRinex>(QStringLiteral("VRO"), QStringLiteral(".clk"), rnxPath,
                                      vroSettingString(vrokeys::rnxIntr),
                                      vroSettingInt(vrokeys::rnxSampl), append);
    _rnx->setMessageHandler(reporter);
    _rnx->setAppendSource([] { return vroReadConfig(QSettings()).fileAppend; });
  }
  const QString sp3Path = vroSettingString(vrokeys::sp3Path);
  if (!sp3Path.isEmpty()) {
    _sp3 = std::make_unique<vroSP3>(QStringLiteral("VRO"), QStringLiteral(".sp3"), sp3Path,
                                    vroSettingString(vrokeys::sp3Intr),
                                    vroSettingInt(vrokeys::sp3Sampl), append);
    _sp3->setMessageHandler(reporter);
    _sp3->setAppendSource([] { return vroReadConfig(QSettings()).fileAppend; });
  }

  _assembler =
      std::make_unique<t_epochAssembler>([this](const QByteArray& line) { onEpochLine(line); },
                                         [this](const t_epoch& epoch) { processEpoch(epoch); },
                                         [this](const QByteArray& msg) {
                                           slotMessage(msg);
                                           _status->noteInputProblem(msg);
                                         });
  {
    const QString text = vroSettingString(vrokeys::clkEpochGraceMs).trimmed();
    bool ok = false;
    const double grace = text.toDouble(&ok);
    if (ok && grace > 0.0 && grace <= double(t_epochAssembler::kMaxGraceMs)) {
      _assembler->setGraceMs(grace);
    } else if (!text.isEmpty()) {
      inputProblem("Clocks & orbits port: clkEpochGraceMs " + text.toLatin1() +
                   " is not a pause of more than 0 and at most " +
                   QByteArray::number(t_epochAssembler::kMaxGraceMs) + " ms; " +
                   QByteArray::number(t_epochAssembler::kGraceMs) + " ms used");
    }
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
                                        if (_startupMessages.isEmpty() && isRunning()) {
                                          if (!isLog) {
                                            slotMessage(msg);
                                          }
                                        } else {
                                          _startupMessages.append(msg);
                                        }
                                      });
  if (!file->isOpen()) {
    file.reset();
  }
}

t_vro::~t_vro() {
  deleteVroEph();
  // Records and messages the reader emitted just before it stopped are still queued for us.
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
    // Clients handed over to a thread that never ran: nobody else deletes them.
    for (QTcpSocket* sock : _handedOver) {
      delete sock;
    }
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
  _ephList.clear();
  QMutexLocker locker(&_logMutex);
  _logFile.reset();
}

void t_vro::deleteVroEph() {
  if (_vroEph) {
    _vroEph->requestStop();
    _vroEph->wait();
    _vroEph.reset();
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

int t_vro::ephStoreSize() {
  QMutexLocker locker(&_mutex);
  return int(_ephList.size());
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

bool t_vro::logToStderrWanted(bool windowLess) {
  if (vroSettingInt(vrokeys::logStderr) == 2) {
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
    deleteVroEph();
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
      delete sock;
      continue;
    }
    slotMessage("Clocks & orbits port: Waiting for client to connect");
    QMutexLocker locker(&_socketMutex);
    if (_threadEnded || isFinished()) {
      sock->abort();
      delete sock;
      continue;
    }
    sock->setParent(nullptr);
    sock->moveToThread(this);
    _handedOver.append(sock);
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
    if (!_handedOver.removeOne(sock)) {
      return;  // already adopted
    }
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
  slotMessage("Version " VRO_VERSION ", settings file " + QSettings().fileName().toLocal8Bit());
  if (s_settingsExposed.exchange(false)) {
    slotMessage("Settings file was readable by others; mode set to 0600");
  }
  for (const QByteArray& msg : _startupMessages) {
    slotMessage(msg);
  }
  _startupMessages.clear();

  if (_vroEph) {
    _vroEph->start();
  }

  auto ctx = std::make_unique<QObject>();
  _graceTimer = new t_preciseTimer(ctx.get());
  connect(_graceTimer, &t_preciseTimer::timeout, ctx.get(), [this] {
    _assembler->advance(nowMs());
    if (_echoFile && !_echoBatch.isEmpty()) {
      _echoFile->write(_echoBatch);
      _echoBatch.clear();
    }
    scheduleGrace();
  });

  for (const std::unique_ptr<t_stream>& stream : _streams) {
    if (stream->config().mountpoint.isEmpty()) {
      continue;
    }
    auto caster = std::make_unique<t_vrocaster>(stream->config().settings, _proxy);
    caster->setSettingsSource([index = size_t(stream->number() - 1)] {
      return vroReadConfig(QSettings()).streams.at(index);
    });
    t_vrocaster* cp = caster.get();
    t_stream* sp = stream.get();
    connect(cp, &t_vrocaster::error, this, &t_vro::slotError);
    connect(cp, &t_vrocaster::newMessage, this, &t_vro::slotMessage);
    connect(cp, &t_vrocaster::linkChanged, ctx.get(), [this, sp, cp](const t_linkState& state) {
      _status->noteStreamLink(sp->number(), state);
      _status->noteStreamFigures(sp->number(), figuresOf(cp));
      emit streamState(sp->number(), windowStateText(*cp));
      requestStatusWrite();
      updateCountdown();
    });
    connect(cp, &t_vrocaster::framesSent, ctx.get(), [this, sp, cp](int nBytes) {
      _status->noteStreamFigures(sp->number(), figuresOf(cp));
      emit newOutBytes(sp->number(), nBytes);
      if (sp->number() == 1) {
        emit newOutBytes1(nBytes);
      } else if (sp->number() == 2) {
        emit newOutBytes2(nBytes);
      }
    });
    connect(cp, &t_vrocaster::loggedIn, ctx.get(),
            [sp] { sp->sendEphemeridesNow(QByteArray()); });
    stream->setCaster(std::move(caster));
  }

  // A back-off counts down without an event of its own: show the wait once a second.
  // Only while a stream waits: an idle server is not woken for nothing.
  _countdown = new QTimer(ctx.get());
  _countdown->setInterval(kCountdownMs);
  connect(_countdown, &QTimer::timeout, ctx.get(), [this] {
    for (const std::unique_ptr<t_stream>& stream : _streams) {
      if (stream->caster() && stream->caster()->stateText().startsWith("waiting")) {
        emit streamState(stream->number(), windowStateText(*stream->caster()));
      }
    }
    updateCountdown();
  });
  updateCountdown();

  // The status is true also without epochs: rewritten now and then, and on changes.
  auto* statusTimer = new QTimer(ctx.get());
  connect(statusTimer, &QTimer::timeout, ctx.get(), [this] { _status->write(); });
  statusTimer->start(t_vroStatus::kIntervalMs);

  // The window's status box: once a second (nothing is built while no window listens).
  auto* snapshotTimer = new QTimer(ctx.get());
  connect(snapshotTimer, &QTimer::timeout, ctx.get(), [this] { emitStatusSnapshot(); });
  snapshotTimer->start(kSnapshotMs);

  {
    QMutexLocker locker(&_socketMutex);
    _ctx = ctx.get();
    for (QTcpSocket* sock : _handedOver) {
      QMetaObject::invokeMethod(
          _ctx, [this, sock] { adoptClient(sock); }, Qt::QueuedConnection);
    }
  }
  _status->write();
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
  ctx.reset();
  _graceTimer = nullptr;
  _countdown = nullptr;
  _ran = true;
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
  _status->noteStopping();
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    stream->setCaster(nullptr);
  }
  delete _client;
  _client = nullptr;
  QList<QTcpSocket*> pending;
  {
    QMutexLocker locker(&_socketMutex);
    pending.swap(_handedOver);
  }
  for (QTcpSocket* sock : pending) {
    delete sock;
  }
  _status->write();
}

// ---------------------------------------------------------------------------------
// One epoch
// ---------------------------------------------------------------------------------

void t_vro::processEpoch(int GPSweek, double GPSweeks, const QStringList& lines) {
  t_epoch epoch;
  epoch.GPSweek = GPSweek;
  epoch.GPSweeks = GPSweeks;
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
  const int GPSweek = epoch.GPSweek;
  const double GPSweeks = epoch.GPSweeks;
  const t_gpsTime epochTime{GPSweek, GPSweeks};
  if (!std::isfinite(GPSweeks) || std::fabs(GPSweeks) > 1.0e9) {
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

  t_epochContext ctx;
  ctx.GPSweek = GPSweek;
  ctx.GPSweeks = GPSweeks;
  ctx.leapSeconds = gpsUtcLeapSecondsAtGps(t_gpsTime{GPSweek, GPSweeks}, _leapOverride);
  const double epochS = gpsSeconds(GPSweek, GPSweeks);
  ctx.spacing = _previousEpochS >= 0.0 && epochS > _previousEpochS ? epochS - _previousEpochS : 0.0;
  _previousEpochS = epochS;
  _latestEpochS.store(epochS);

  // The broadcast state of every satellite, once per orbit model, shared by the streams of
  // that model. A GLONASS state comes from an integration that continues from its previous
  // call, one cache per model. The legacy lines have always been computed with one
  // evaluation per stream, in stream order, and a later stream's state differs from the
  // first one in the last bits (a residual step of about 1e-8 m that moves a millimetre
  // digit now and then). So the legacy cache is evaluated once for every stream and a later
  // legacy stream gets the state of its own turn; the cache ends where it always did.
  // A satellite whose record is beyond its system's validity gets no state and is left out
  // of every stream.
  std::vector<std::vector<t_satInput>> perStream(_streams.size());
  for (std::vector<t_satInput>& list : perStream) {
    list.reserve(epoch.sats.size());
  }
  bool anyLegacy = false;
  bool anyIcd = false;
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    (orbitModel(*stream) == t_orbitModel::Icd ? anyIcd : anyLegacy) = true;
  }
  t_systemCounts perSystem;
  {
    QMutexLocker locker(&_mutex);
    QString key(3, QChar());  // the store's key of a satellite, one buffer for the epoch
    for (const t_preciseSat& precise : epoch.sats) {
      for (int ii = 0; ii < 3; ++ii) {
        key[ii] = QLatin1Char(precise.prn[size_t(ii)]);
      }
      const auto it = _ephList.find(key);
      if (it == _ephList.end() || !it->second.eph) {
        continue;
      }
      // A record that arrived before its validity begins (a GPS record is broadcast from
      // about 2 h before its TOE, a few a little earlier) leaves the one it replaced in
      // service while that one is still valid.
      const t_ephPair& pair = it->second;
      const bool early = !pair.eph->isValidAt(epochTime) &&
                         pair.eph->epoch().seconds() > epochTime.seconds() && pair.oldEph &&
                         pair.oldEph->isValidAt(epochTime);
      const t_eph& eph = early ? *pair.oldEph : *pair.eph;
      const t_gnssSystem* sys = gnssSystem(eph.system());
      if (!sys || perSystem.count(sys->letter) >= sys->maxSatellites) {
        continue;
      }
      perSystem.add(sys->letter);
      t_satInput in;
      in.precise = &precise;
      in.system = sys->letter;
      in.satNumber = eph.satNumber();
      in.prn = prnBytes(precise.prn);
      in.legacyIod = eph.IOD();
      in.ssrIod = eph.ssrIOD(ctx.leapSeconds);
      in.ssrToeModulo = eph.ssrToeModulo();
      in.recordKey = quint64(eph.epoch().seconds());

      if (!eph.isValidAt(epochTime)) {
        in.status = t_evalStatus::BeyondValidity;
        const bool first = reportEvaluation(in, eph);
        _status->notePastValidity(sys->letter, first);
        for (std::vector<t_satInput>& list : perStream) {
          list.push_back(in);
        }
        continue;
      }
      if (!eph.modelsDiffer() && !eph.evaluatesFromCache()) {
        in.status = eph.evaluate(epochTime, in.broadcast);
        if (in.status != t_evalStatus::Ok) {
          reportEvaluation(in, eph);
        }
        for (std::vector<t_satInput>& list : perStream) {
          list.push_back(in);
        }
        continue;
      }
      if (anyIcd) {
        t_satInput icd = in;
        icd.status = eph.evaluateIn(t_orbitModel::Icd, epochTime, icd.broadcast);
        if (icd.status != t_evalStatus::Ok) {
          reportEvaluation(icd, eph);
        }
        for (size_t kk = 0; kk < _streams.size(); ++kk) {
          if (orbitModel(*_streams[kk]) == t_orbitModel::Icd) {
            perStream[kk].push_back(icd);
          }
        }
      }
      if (anyLegacy) {
        for (size_t kk = 0; kk < _streams.size(); ++kk) {
          in.status = eph.evaluateIn(t_orbitModel::Legacy, epochTime, in.broadcast);
          if (kk == 0 && in.status != t_evalStatus::Ok) {
            reportEvaluation(in, eph);
          }
          if (orbitModel(*_streams[kk]) == t_orbitModel::Legacy) {
            perStream[kk].push_back(in);
          }
        }
      }
    }
  }
  const std::vector<t_satInput>& sats = perStream.front();

  // Frames leave before the files are written; their bytes are counted when the
  // broadcaster connection takes them (framesSent).
  for (size_t kk = 0; kk < _streams.size(); ++kk) {
    _streams[kk]->process(ctx, perStream[kk]);
  }
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    stream->writeRecord();
  }

  // Product files: the precise state in the input frame, of every satellite with a record.
  if (_rnx || _sp3) {
    QByteArray systems = "GR";
    for (char letter : {'E', 'C'}) {
      if (perSystem.count(letter) > 0 || _productSystems.contains(letter)) {
        systems += letter;
      }
    }
    if (systems != _productSystems) {
      _productSystems = systems;
      if (_rnx) {
        _rnx->setSystems(systems);
      }
      if (_sp3) {
        _sp3->setSystems(systems);
      }
    }
    for (const t_satInput& sat : sats) {
      const t_preciseSat& p = *sat.precise;
      if (_rnx) {
        _rnx->write(t_gpsTime{GPSweek, GPSweeks}, p.prn.data(), p.xyz, p.clk);
      }
      if (_sp3) {
        _sp3->write(t_gpsTime{GPSweek, GPSweeks}, p.prn.data(), p.xyz, p.clk);
      }
    }
    if (_rnx) {
      _rnx->endEpoch();
    }
    if (_sp3) {
      _sp3->endEpoch();
    }
  }

  t_statusEpoch done{t_gpsTime{GPSweek, GPSweeks}, {}, _assembler->linesLate()};
  for (const std::unique_ptr<t_stream>& stream : _streams) {
    done.streams.push_back(
        t_statusStreamEpoch{stream->number(), stream->lastCounts(), figuresOf(stream->caster())});
  }
  _status->noteEpoch(done);
  _status->write();
  emitStatusSnapshot();
}

void t_vro::emitStatusSnapshot() {
  static const QMetaMethod signal = QMetaMethod::fromSignal(&t_vro::statusSnapshot);
  if (_status && isSignalConnected(signal)) {
    emit statusSnapshot(_status->document());
  }
}

bool t_vro::reportEvaluation(const t_satInput& sat, const t_eph& eph) {
  const QByteArray key =
      sat.prn + ' ' + QByteArray::number(sat.recordKey) + ' ' + QByteArray::number(int(sat.status));
  if (_evalReported.contains(key)) {
    return false;
  }
  _evalReported.insert(key);
  const QByteArray ref = dateTimeFromGpsTime(eph.epoch())
                             .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                             .toLatin1();
  if (sat.status == t_evalStatus::BeyondValidity) {
    slotMessage("Ephemeris: " + sat.prn + " record of " + ref + " is beyond its validity of " +
                QByteArray::number(recordValiditySeconds(sat.system) / 60.0) +
                " min from its reference epoch; satellite left out of every stream until a newer "
                "record arrives");
    return true;
  }
  slotMessage("Ephemeris: " + sat.prn + " record of " + ref +
              " gives no usable state: " + statusText(sat.status) + "; satellite left out");
  return true;
}

// ---------------------------------------------------------------------------------
// Ephemeris store
// ---------------------------------------------------------------------------------

bool t_vro::ephWithinTimeBound(const t_eph& eph, QByteArray& why) const {
  const double refS = eph.epoch().seconds();
  const double latest = _latestEpochS.load();
  if (latest >= 0.0) {
    if (refS - latest > kEphMaxLeadS) {
      why = "reference epoch more than " + QByteArray::number(kEphMaxLeadS / kSecPerHour) +
            " h after the latest input epoch";
      return false;
    }
    if (latest - refS > kEphMaxAgeS) {
      why = "reference epoch more than " + QByteArray::number(kEphMaxAgeS / kSecPerHour) +
            " h before the latest input epoch";
      return false;
    }
    return true;
  }
  // Before the first epoch only the system clock can tell a damaged date; replays of
  // old data must pass, so only a reference epoch ahead of it is refused.
  const t_gpsTime now = currentGpsTime();
  if (refS - gpsSeconds(now.week, now.sow) > kEphMaxLeadS + kSecPerDay) {
    why = "reference epoch ahead of the system clock";
    return false;
  }
  return true;
}

void t_vro::slotNewEph(std::shared_ptr<const t_eph> rec, int nBytes) {
  emit newEphBytes(nBytes);

  QByteArray why = rec->implausibility().toLatin1();
  if (why.isEmpty()) {
    ephWithinTimeBound(*rec, why);
  }
  if (!why.isEmpty()) {
    const QByteArray prn = rec->prn().toLatin1();
    const QByteArray key = prn + ' ' + why;
    if (!_ephRejectReported.contains(key)) {
      _ephRejectReported.insert(key);
      slotMessage("Ephemeris: Record of " + prn + " rejected: " + why);
    }
    _status->noteRecordRefused(prn, why);
    _status->noteRecord(nBytes, false);
    return;
  }

  QString stored;
  const auto* gal = rec->system() == 'E' ? dynamic_cast<const t_ephGal*>(rec.get()) : nullptr;
  if (gal && gal->isFNav() && !gal->isINav()) {
    bool keptFnav = false;
    {
      QMutexLocker locker(&_mutex);
      t_ephPair& pair = _ephList[rec->prn()];
      if (!pair.fnavEph || rec->isNewerThan(pair.fnavEph.get())) {
        pair.fnavEph = std::move(rec);
        keptFnav = true;
      }
    }
    _status->noteRecord(nBytes, keptFnav);
    return;
  }
  {
    QMutexLocker locker(&_mutex);
    t_ephPair& pair = _ephList[rec->prn()];
    if (!pair.eph) {
      stored = rec->prn();
      pair.eph = std::move(rec);
    } else if (rec->isNewerThan(pair.eph.get())) {
      stored = rec->prn();
      pair.oldEph = std::move(pair.eph);
      pair.eph = std::move(rec);
    }
    if (!stored.isEmpty()) {
      _status->noteStore(storeSummary(_ephList));
    }
  }
  _status->noteRecord(nBytes, !stored.isEmpty());
  if (!stored.isEmpty()) {
    QMutexLocker locker(&_socketMutex);
    if (_ctx) {
      QMetaObject::invokeMethod(
          _ctx,
          [this, stored] {
            for (const std::unique_ptr<t_stream>& stream : _streams) {
              stream->sendEphemeridesNow(stored.toLatin1());
            }
          },
          Qt::QueuedConnection);
    }
  }
}

QByteArray t_vro::ephemerisFrames(const QList<QByteArray>& prns) {
  QByteArray frames;
  QMutexLocker locker(&_mutex);
  char buffer[kEphFrameBytes];
  for (const QByteArray& prn : prns) {
    const auto it = _ephList.find(QString::fromLatin1(prn));
    if (it == _ephList.end() || !it->second.eph) {
      continue;
    }
    const t_eph& eph = *it->second.eph;
    const int leap =
        gpsUtcLeapSecondsAtGps(eph.epoch(), _leapOverride);
    const int len = ephemerisFrame(eph, leap, buffer, int(sizeof(buffer)));
    if (len > 0) {
      frames.append(buffer, len);
    }
  }
  return frames;
}
