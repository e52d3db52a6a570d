// The server core: construction and destruction, the run loop, the client hand-over,
// the log, and the reading and processing of the clocks-and-orbits epochs.
#include "vro.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "epochline.h"
#include "ephemeris.h"
#include "vrocaster.h"
#include "vroeph.h"
#include "vrorinex.h"
#include "vrosettings.h"
#include "vrosp3.h"
#include "vrotime.h"
#include "vroutils.h"

using NEWMAT::ColumnVector;
using NEWMAT::Matrix;

namespace {
constexpr unsigned long kIdleSleepMs = 10;    // run loop sleep without a usable client
constexpr int kDataWaitMs = 10;               // run loop wait for more client data
constexpr double kSpeedOfLight = 299792458.0; // [m/s]
constexpr double kKmToM = 1000.0;             // input positions are in km
constexpr double kUsToS = 0.000001;           // input clocks are in microseconds
constexpr double kMaxEpochSeconds = 1.0e9;    // [s] beyond any real seconds of week

QByteArray logStamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yy-MM-dd hh:mm:ss ")).toLatin1();
}
}  // namespace

t_ephPair::~t_ephPair() {
  delete eph;
  delete oldEph;
}

ColumnVector crossproduct(const ColumnVector& a, const ColumnVector& b) {
  ColumnVector c(3);
  c(1) = a(2) * b(3) - a(3) * b(2);
  c(2) = a(3) * b(1) - a(1) * b(3);
  c(3) = a(1) * b(2) - a(2) * b(1);
  return c;
}

QString correctionLine(int GPSweek, double GPSweeks, const QString& prn, int iod, double dClk,
                       double radial, double alongTrack, double crossTrack) {
  return QString::asprintf("%c %d %.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\n", ' ', GPSweek,
                           GPSweeks, prn.toLatin1().constData(), iod, dClk, radial, alongTrack,
                           crossTrack);
}

void XYZ_to_RSW(const ColumnVector& rr, const ColumnVector& vv, const ColumnVector& xyz,
                ColumnVector& rsw) {
  rsw.ReSize(3);
  const ColumnVector cross = crossproduct(rr, vv);
  rsw(1) = NEWMAT::DotProduct(xyz, rr) / rr.NormFrobenius();
  rsw(2) = NEWMAT::DotProduct(xyz, vv) / vv.NormFrobenius();
  rsw(3) = NEWMAT::DotProduct(xyz, cross) / cross.NormFrobenius();
}

// ---------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------

t_vro::t_vro(QObject* parent) : QThread(parent) {
  qRegisterMetaType<t_eph*>("t_eph*");

  connect(this, &t_vro::moveSocket, this, &t_vro::slotMoveSocket);

  // Proxy before any socket exists; every socket of the program follows it.
  const QString proxyHost = vroSettingString(vrokeys::proxyHost);
  const int proxyPort = vroSettingInt(vrokeys::proxyPort);
  if (!proxyHost.isEmpty()) {
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, proxyHost, quint16(proxyPort)));
  } else {
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  }

  _vroEph = new t_vroeph(parent);
  connect(_vroEph, &t_vroeph::newEph, this, &t_vro::slotNewEph);
  connect(_vroEph, &t_vroeph::newMessage, this, &t_vro::slotMessage);
  connect(_vroEph, &t_vroeph::error, this, &t_vro::slotError);

  _clkSocket = nullptr;
  _clkServer = new QTcpServer;
  // The proxy is for the outgoing connections. Listening through it (a SOCKS5 BIND on
  // the proxy host) would leave the local orbit and clock engine nowhere to connect.
  _clkServer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  const quint16 clkPort = quint16(vroSettingInt(vrokeys::clkPort));
  if (!_clkServer->listen(QHostAddress::Any, clkPort)) {
    _startupMessages.append("Clocks & orbits port: Cannot listen on port " +
                            QByteArray::number(clkPort) + ": " +
                            _clkServer->errorString().toLatin1());
  }
  connect(_clkServer, &QTcpServer::newConnection, this, &t_vro::slotNewConnection);

  for (int nn = 1; nn <= 2; ++nn) {
    const QString mountpoint =
        vroSettingString(QString::fromLatin1(vrokeys::mountpointPattern).arg(nn).toLatin1());
    const QString outFile =
        vroSettingString(QString::fromLatin1(vrokeys::outFilePattern).arg(nn).toLatin1());
    if (!mountpoint.isEmpty() || !outFile.isEmpty()) {
      const QString refSys =
          vroSettingString(QString::fromLatin1(vrokeys::refSysPattern).arg(nn).toLatin1());
      t_vrocaster* caster = new t_vrocaster(mountpoint, outFile, refSys, nn);
      _caster.append(caster);
      connect(caster, &t_vrocaster::error, this, &t_vro::slotError);
      connect(caster, &t_vrocaster::newMessage, this, &t_vro::slotMessage);
    }
  }

  const bool append = vroSettingInt(vrokeys::fileAppend) == 2;

  const QString logFileName = vroSettingString(vrokeys::logFile);
  if (!logFileName.isEmpty()) {
    openLogFile(_logFile, _logStream, logFileName, append, "Log file");
  }
  const QString echoFileName = vroSettingString(vrokeys::inpEcho);
  if (!echoFileName.isEmpty()) {
    openLogFile(_echoFile, _echoStream, echoFileName, append, "Clocks & orbits echo file");
  }

  // Product writers report through the log; they are used from the engine thread.
  auto writerMessage = [this](const QByteArray& msg) { slotMessage(msg); };
  const QString rnxPath = vroSettingString(vrokeys::rnxPath);
  if (!rnxPath.isEmpty()) {
    const QString rnxIntr = vroSettingString(vrokeys::rnxIntr);
    const int rnxSampl = vroSettingInt(vrokeys::rnxSampl);
    _rnx = new vroRinex(QStringLiteral("VRO"), QStringLiteral(".clk"), rnxPath, rnxIntr, rnxSampl);
    _rnx->setMessageHandler(writerMessage);
  }
  const QString sp3Path = vroSettingString(vrokeys::sp3Path);
  if (!sp3Path.isEmpty()) {
    const QString sp3Intr = vroSettingString(vrokeys::sp3Intr);
    const int sp3Sampl = vroSettingInt(vrokeys::sp3Sampl);
    _sp3 = new vroSP3(QStringLiteral("VRO"), QStringLiteral(".sp3"), sp3Path, sp3Intr, sp3Sampl);
    _sp3->setMessageHandler(writerMessage);
  }
}

void t_vro::openLogFile(QFile*& file, QTextStream*& stream, const QString& path, bool append,
                        const char* facility) {
  file = new QFile(path);
  QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
  if (append) {
    mode |= QIODevice::Append;
  } else {
    mode |= QIODevice::Truncate;
  }
  if (file->open(mode)) {
    stream = new QTextStream(file);
    stream->setEncoding(QStringConverter::Latin1);  // bytes in, the same bytes out
  } else {
    const QByteArray msg = QByteArray(facility) + ": Cannot open " + path.toLocal8Bit() + ": " +
                           file->errorString().toLocal8Bit();
    _startupMessages.append(msg);
    if (&file == &_logFile) {
      // Nothing else would ever show that the log is missing.
      std::fprintf(stderr, "%s\n", msg.constData());
    }
  }
}

t_vro::~t_vro() {
  deleteVroEph();
  // Records the reader emitted just before it stopped are still queued for us.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

  // A client not yet handed over is still the server's child: detach it first, so
  // that each is deleted exactly once.
  if (_clkSocket && _clkSocket->parent() == _clkServer) {
    _clkSocket->setParent(nullptr);
  }
  delete _clkServer;
  delete _clkSocket;
  for (QTcpSocket* sock : _retiredSockets) {
    delete sock;
  }
  for (t_vrocaster* caster : _caster) {
    delete caster;
  }
  _caster.clear();
  delete _logStream;
  delete _logFile;
  delete _echoStream;
  delete _echoFile;
  for (t_ephPair* pair : _ephList) {
    delete pair;
  }
  _ephList.clear();
  delete _rnx;
  delete _sp3;
}

void t_vro::deleteVroEph() {
  if (_vroEph) {
    _vroEph->requestStop();
    _vroEph->wait();
    delete _vroEph;
    _vroEph = nullptr;
  }
}

quint16 t_vro::clocksPort() const { return _clkServer ? _clkServer->serverPort() : 0; }

int t_vro::ephStoreSize() {
  QMutexLocker locker(&_mutex);
  return _ephList.size();
}

// ---------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------

void t_vro::slotMessage(const QByteArray msg) {
  {
    QMutexLocker locker(&_logMutex);
    if (_logStream) {
      *_logStream << QString::fromLatin1(logStamp() + msg) << '\n';
      _logStream->flush();
    }
  }
  emit newMessage(msg);
}

void t_vro::slotError(const QByteArray msg) {
  {
    QMutexLocker locker(&_logMutex);
    if (_logStream) {
      *_logStream << QString::fromLatin1(msg) << '\n';
      _logStream->flush();
    }
  }
  if (!_keepEphOnError) {
    deleteVroEph();
  }
  emit error(msg);
}

// ---------------------------------------------------------------------------------
// Clocks-and-orbits client: the newest connection wins
// ---------------------------------------------------------------------------------

void t_vro::slotNewConnection() {
  slotMessage("Clocks & orbits port: Waiting for client to connect");
  QMutexLocker locker(&_socketMutex);
  if (_clkSocket) {
    if (_clkSocket->thread() == QThread::currentThread()) {
      // Not yet handed over: the engine thread has never used it.
      _clkSocket->close();
      delete _clkSocket;
    } else {
      // Owned and possibly in use by the engine thread, which closes and deletes it.
      _retiredSockets.append(_clkSocket);
    }
    _clkSocket = nullptr;
  }
  _clkSocket = _clkServer->nextPendingConnection();
}

void t_vro::slotMoveSocket(QThread* tt) {
  {
    QMutexLocker locker(&_socketMutex);
    if (_clkSocket && _clkSocket->thread() == QThread::currentThread()) {
      _clkSocket->setParent(nullptr);
      _clkSocket->moveToThread(tt);
    }
  }
  slotMessage("Clocks & orbits port: Socket moved to thread");
}

// ---------------------------------------------------------------------------------
// The engine thread
// ---------------------------------------------------------------------------------

void t_vro::run() {
  slotMessage("============ Start VRO ============");
  for (const QByteArray& msg : _startupMessages) {
    slotMessage(msg);
  }
  _startupMessages.clear();

  if (_vroEph) {
    _vroEph->start();
  }

  bool moveRequested = false;
  while (!_stop.load()) {
    QTcpSocket* sock = nullptr;
    QList<QTcpSocket*> retired;
    {
      QMutexLocker locker(&_socketMutex);
      retired.swap(_retiredSockets);
      sock = _clkSocket;
    }
    for (QTcpSocket* old : retired) {
      old->close();
      delete old;
      if (old == _activeSocket) {
        _activeSocket = nullptr;
      }
    }

    if (!sock) {
      msleep(kIdleSleepMs);
      continue;
    }
    if (sock->thread() != this) {
      if (!moveRequested || sock != _activeSocket) {
        _activeSocket = sock;
        moveRequested = true;
        emit moveSocket(this);
      }
      msleep(kIdleSleepMs);
      continue;
    }
    moveRequested = false;
    _activeSocket = sock;
    if (sock->state() != QAbstractSocket::ConnectedState) {
      msleep(kIdleSleepMs);
      continue;
    }
    if (clientHasLine()) {
      readEpoch();
    } else {
      sock->waitForReadyRead(kDataWaitMs);
    }
  }
}

bool t_vro::clientHasLine() {
  QTcpSocket* sock = _activeSocket;
  for (;;) {
    if (!sock->canReadLine()) {
      // A peer that never sends a line end must not fill our memory.
      if (sock->bytesAvailable() >= kMaxLineBytes) {
        sock->read(sock->bytesAvailable());
        _droppingOverlong = true;
        reportOverlong();
      }
      return false;
    }
    if (!_droppingOverlong) {
      return true;
    }
    // The tail of an overlong line: discard it up to its line feed.
    sock->readLine();
    _droppingOverlong = false;
  }
}

void t_vro::reportOverlong() {
  if (!_overlongReported) {
    _overlongReported = true;
    slotMessage("Clocks & orbits port: Line longer than " + QByteArray::number(kMaxLineBytes) +
                " bytes dropped");
  }
}

bool t_vro::readClientLine() {
  QTcpSocket* sock = _activeSocket;
  QByteArray line = sock->readLine();
  if (line.size() > kMaxLineBytes) {
    reportOverlong();
    line.clear();  // an overlong line counts as read but carries nothing
  }
  _pendingLine = line;
  if (_echoStream) {
    *_echoStream << QString::fromLatin1(line);
    _echoStream->flush();
  }
  emit newClkBytes(line.size());
  return !line.isEmpty();
}

bool t_vro::waitForEpochLine() {
  if (clientHasLine()) {
    return true;
  }
  // An epoch may arrive in several segments: give the rest a short grace period.
  QTcpSocket* sock = _activeSocket;
  QDeadlineTimer grace(kEpochGraceMs);
  while (!grace.hasExpired()) {
    if (sock->state() != QAbstractSocket::ConnectedState && sock->bytesAvailable() == 0) {
      return false;
    }
    const qint64 before = sock->bytesAvailable();
    sock->waitForReadyRead(int(qMax<qint64>(1, grace.remainingTime())));
    if (clientHasLine()) {
      return true;
    }
    if (sock->bytesAvailable() > before) {
      grace.setRemainingTime(kEpochGraceMs);  // data is still coming
    }
  }
  return clientHasLine();
}

void t_vro::readEpoch() {
  // 1. Without an open epoch, read one line; it either opens an epoch or is dropped.
  if (!_pendingLine.contains('*')) {
    readClientLine();
    if (!_pendingLine.contains('*')) {
      return;
    }
  }

  // 2. The header: a first field that is ignored, then the epoch in GPS time.
  int GPSweek = 0;
  double GPSweeks = 0.0;
  {
    t_epochLineScanner in(QString::fromLatin1(_pendingLine));
    in.skipField();
    const int year = in.readInt();
    const int month = in.readInt();
    const int day = in.readInt();
    const int hour = in.readInt();
    const int minute = in.readInt();
    const double second = in.readDouble();
    GPSweekFromYMDhms(year, month, day, hour, minute, second, GPSweek, GPSweeks);
  }

  // 3. Collect the satellite lines until the client pauses or the next header comes.
  QStringList lines;
  while (waitForEpochLine()) {
    readClientLine();
    if (_pendingLine.startsWith('*')) {
      return;  // fallen behind: only the newest epoch is processed
    }
    if (_pendingLine.startsWith('P')) {
      _pendingLine.remove(0, 1);
      const int nul = _pendingLine.indexOf('\0');
      lines.append(QString::fromLatin1(nul < 0 ? _pendingLine : _pendingLine.left(nul)));
    }
  }

  if (lines.isEmpty()) {
    return;
  }
  processEpoch(GPSweek, GPSweeks, lines);
}

void t_vro::processEpoch(int GPSweek, double GPSweeks, const QStringList& lines) {
  // A damaged header can give any time at all; one that no record field can hold is
  // dropped rather than sent as a wrapped epoch.
  if (!std::isfinite(GPSweeks) || std::fabs(GPSweeks) > kMaxEpochSeconds) {
    if (!_badEpochReported) {
      _badEpochReported = true;
      slotMessage("Clocks & orbits port: Epoch with an impossible time dropped");
    }
    return;
  }

  // Every upload stream, in list order.
  QStringList prns;  // the epoch's satellites, in order, as the first stream read them
  for (int kk = 0; kk < _caster.size(); ++kk) {
    t_vrocaster* caster = _caster[kk];
    caster->open();

    ClockOrbit co;
    std::memset(&co, 0, sizeof(co));
    co.GpsSecondOfWeek = int(GPSweeks);
    co.GloSecondOfDay = int(std::fmod(GPSweeks, 86400.0));
    co.ClockPresent = 1;
    co.OrbitPresent = 1;
    co.OrbitIndicator1 = 1;
    co.OrbitIndicator2 = 0;

    bool surplusReported = false;
    for (int ii = 0; ii < lines.size(); ++ii) {
      QString prn;
      ColumnVector xx;
      QString outLine;
      {
        QMutexLocker locker(&_mutex);
        t_eph* ep = nullptr;
        if (kk == 0) {
          t_epochLineScanner in(lines[ii]);
          prn = in.readWord();
          prns.append(prn);
          t_ephPair* pair = _ephList.value(prn, nullptr);
          if (!pair) {
            continue;
          }
          xx.ReSize(4);
          xx(1) = in.readDouble() * kKmToM;
          xx(2) = in.readDouble() * kKmToM;
          xx(3) = in.readDouble() * kKmToM;
          xx(4) = in.readDouble() * kUsToS;
          pair->xx = xx;
          ep = pair->eph;
        } else {
          prn = prns.value(ii);
          t_ephPair* pair = _ephList.value(prn, nullptr);
          if (!pair || pair->xx.Nrows() < 4) {
            continue;
          }
          xx = pair->xx;
          ep = pair->eph;
        }

        ClockOrbit::SatData* sd = nullptr;
        if (prn.startsWith(QLatin1Char('G'))) {
          if (co.GpsSatCount < MaxGpsSats) {
            sd = co.Sat + co.GpsSatCount;
            ++co.GpsSatCount;
          }
        } else if (prn.startsWith(QLatin1Char('R'))) {
          if (co.GloSatCount < MaxGloSats) {
            sd = co.Sat + MaxGpsSats + co.GloSatCount;
            ++co.GloSatCount;
          }
        } else {
          continue;
        }
        if (!sd) {
          if (!surplusReported) {
            surplusReported = true;
            locker.unlock();
            slotMessage("Clocks & orbits port: More satellites of one system in an epoch than "
                        "a correction message holds; surplus skipped");
          }
          continue;
        }
        processSatellite(kk, caster->doCrdTrafo(), ep, GPSweek, GPSweeks, prn, xx, sd, outLine);
      }
      caster->printAscii(outLine);
    }

    if (caster->used() && (co.GpsSatCount > 0 || co.GloSatCount > 0)) {
      char obuffer[kOutBufferBytes];
      const int len = int(MakeClockOrbit(&co, 0, 0, obuffer, sizeof(obuffer)));
      if (len > 0) {
        if (caster->streamNumber() == 1) {
          emit newOutBytes1(len);
        } else if (caster->streamNumber() == 2) {
          emit newOutBytes2(len);
        }
        caster->write(obuffer, unsigned(len));
      }
    }
  }
}

// ---------------------------------------------------------------------------------
// Ephemeris store and corrections
// ---------------------------------------------------------------------------------

void t_vro::slotNewEph(t_eph* ep, int nBytes) {
  QMutexLocker locker(&_mutex);
  emit newEphBytes(nBytes);

  t_ephPair* pair = _ephList.value(ep->prn(), nullptr);
  if (!pair) {
    pair = new t_ephPair;
    _ephList.insert(ep->prn(), pair);
  }
  if (!pair->eph) {
    pair->eph = ep;
  } else if (ep->isNewerThan(pair->eph)) {
    delete pair->oldEph;
    pair->oldEph = pair->eph;
    pair->eph = ep;
  } else {
    delete ep;
  }
}

void t_vro::processSatellite(int kk, bool trafo, t_eph* ep, int GPSweek, double GPSweeks,
                             const QString& prn, const ColumnVector& xx, ClockOrbit::SatData* sd,
                             QString& outLine) {
  ColumnVector xB(4);
  ColumnVector vv(3);
  ep->position(GPSweek, GPSweeks, xB, vv);

  ColumnVector xyz = xx.Rows(1, 3);
  if (trafo) {
    crdTrafo(GPSweek, xyz);
  }

  const ColumnVector dx = xyz - xB.Rows(1, 3);
  const double dClk = (xx(4) - xB(4)) * kSpeedOfLight;  // [m]

  ColumnVector rsw;
  XYZ_to_RSW(xB.Rows(1, 3), vv, dx, rsw);

  sd->SatNumber = prn.mid(1).toInt();
  sd->Iod = ep->IOD();
  sd->ClockOffset = dClk;
  sd->Radial = rsw(1);
  sd->AlongTrack = rsw(2);
  sd->CrossTrack = rsw(3);

  outLine = correctionLine(GPSweek, GPSweeks, ep->prn(), ep->IOD(), dClk, rsw(1), rsw(2), rsw(3));

  if (kk == 0) {
    if (_rnx) {
      _rnx->write(GPSweek, GPSweeks, prn, xx);
    }
    if (_sp3) {
      _sp3->write(GPSweek, GPSweeks, prn, xx);
    }
  }
}

void t_vro::crdTrafo(int GPSweek, ColumnVector& xyz) {
  constexpr double kWeek2000 = 1042.857142857143;         // GPS week of 2000-01-01 0h
  constexpr double kDaysPerYear = 365.2422;               // [d] tropical year
  constexpr double kArcSecPerRad = 206264.80624709636;    // 648000 / pi

  const double dt = (GPSweek - kWeek2000) / kDaysPerYear * 7;  // [yr] since 2000.0

  // ITRF2005 -> ETRF2000: value at 2000.0 plus rate per year times dt.
  const double dx = -0.0002 * dt + 0.0541;         // [m]
  const double dy = 0.0001 * dt + 0.0502;          // [m]
  const double dz = -0.0018 * dt - 0.0538;         // [m]
  const double rx = (0.000081 * dt + 0.000891) / kArcSecPerRad;    // [rad]
  const double ry = (0.00049 * dt + 0.00539) / kArcSecPerRad;      // [rad]
  const double rz = (-0.000792 * dt - 0.008712) / kArcSecPerRad;   // [rad]
  const double sc = 0.00000000008 * dt + 1.0000000004;             // 1 + scale difference

  Matrix rMat(3, 3);
  rMat(1, 1) = 1.0;
  rMat(1, 2) = -rz;
  rMat(1, 3) = ry;
  rMat(2, 1) = rz;
  rMat(2, 2) = 1.0;
  rMat(2, 3) = -rx;
  rMat(3, 1) = -ry;
  rMat(3, 2) = rx;
  rMat(3, 3) = 1.0;

  ColumnVector trn(3);
  trn << dx << dy << dz;

  xyz = sc * rMat * xyz + trn;
}
