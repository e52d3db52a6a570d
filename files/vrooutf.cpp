#include "vrooutf.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cmath>
#include <string_view>

#include "vrolinefile.h"
#include "vropath.h"
#include "vrotime.h"
#include "vrounits.h"

namespace {
// [bytes] lines of one epoch held at most before they are written anyway (a full epoch
// of every satellite of four systems takes about 13 kB in SP3).
constexpr int kMaxPendingBytes = 64 * 1024;
// Minute counts offered for the file length; others are mapped onto the nearest one.
constexpr int kOfferedMinutes[] = {1, 2, 5, 10, 15, 30};

// Minute count of a file: `count` when it splits the hour into whole slots, otherwise
// the nearest offered count (the shorter one on a tie).
int usableMinutes(int count) {
  if (count > 0 && count <= kMinPerHour && kMinPerHour % count == 0) {
    return count;
  }
  int best = kOfferedMinutes[0];
  for (int offered : kOfferedMinutes) {
    if (qAbs(qint64(offered) - count) < qAbs(qint64(best) - count)) {
      best = offered;
    }
  }
  return best;
}

// Start of the hour after that of `datTim`, in the same (GPS) time scale.
QDateTime nextFullHour(const QDateTime& datTim) {
  const int hour = datTim.time().hour();
  if (hour == 23) {
    return QDateTime(datTim.date().addDays(1), QTime(0, 0, 0), Qt::UTC);
  }
  return QDateTime(datTim.date(), QTime(hour + 1, 0, 0), Qt::UTC);
}

// Rank of a satellite system in the headers' satellite lists.
int systemRank(char sys) {
  constexpr char kOrder[] = "GREC";
  for (int ii = 0; kOrder[ii] != '\0'; ++ii) {
    if (kOrder[ii] == sys) {
      return ii;
    }
  }
  return 4 + uchar(sys);
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
}  // namespace

vrooutf::vrooutf(const QString& prefix, const QString& extension, const QString& path,
                 const QString& interval, int sampling, bool append)
    : _path(path),
      _prefix(prefix),
      _extension(extension),
      _intr(interval),
      _sampling(sampling),
      _append(append) {
  expandEnvVar(_path);
  if (!_path.isEmpty() && !_path.endsWith(QDir::separator())) {
    _path += QDir::separator();
  }
}

vrooutf::~vrooutf() { vrooutf::closeFile(); }

void vrooutf::setSystems(const QByteArray& systems) {
  _systems.clear();
  for (char sys : QByteArrayLiteral("GREC")) {
    if (systems.contains(sys)) {
      _systems.append(sys);
    }
  }
}

bool vrooutf::legacySystems() const {
  return _systems == QByteArrayLiteral("G") || _systems == QByteArrayLiteral("GR");
}

namespace {
// The number after the system letter, as mid(1).toInt() reads it; the usual identifier
// ("G05") without building a copy: the comparison runs for every satellite of every epoch.
int satNumberOf(QByteArrayView id) {
  constexpr qsizetype kMaxDigits = 9;
  const qsizetype n = id.size() - 1;
  if (n < 1 || n > kMaxDigits) {
    return id.isEmpty() ? 0 : id.sliced(1).toByteArray().toInt();
  }
  int value = 0;
  for (qsizetype i = 1; i <= n; ++i) {
    const char c = id.at(i);
    if (c < '0' || c > '9') {
      return id.sliced(1).toByteArray().toInt();
    }
    value = value * 10 + (c - '0');
  }
  return value;
}
}  // namespace

bool vrooutf::t_contents::t_satOrder::operator()(QByteArrayView a, QByteArrayView b) const {
  const int ra = a.isEmpty() ? -1 : systemRank(a.at(0));
  const int rb = b.isEmpty() ? -1 : systemRank(b.at(0));
  if (ra != rb) {
    return ra < rb;
  }
  const int na = satNumberOf(a);
  const int nb = satNumberOf(b);
  return na != nb ? na < nb
                  : std::string_view(a.data(), size_t(a.size())) <
                        std::string_view(b.data(), size_t(b.size()));
}

void vrooutf::t_contents::addEpoch(const t_gpsTime& epoch) {
  const double t = epoch.seconds();
  if (epochs == 0) {
    first = epoch;
  } else if (t > lastEpoch && (spacing == 0.0 || t - lastEpoch < spacing)) {
    spacing = t - lastEpoch;
  }
  lastEpoch = t;
  ++epochs;
}

namespace {
// Slot of an identifier of the usual form, a system of "GREC" and two digits ("G05"); -1
// for any other.
int knownSlot(const char* prn, qsizetype length) {
  constexpr int kNumbers = 100;
  if (length != 3 || prn[1] < '0' || prn[1] > '9' || prn[2] < '0' || prn[2] > '9') {
    return -1;
  }
  const int rank = systemRank(prn[0]);
  return rank < 4 ? rank * kNumbers + (prn[1] - '0') * 10 + (prn[2] - '0') : -1;
}
}  // namespace

void vrooutf::noteSatellite(const char* prn, qsizetype length) {
  _pendingSatLines = true;
  // Nearly every satellite of an epoch is in the file already: a bit says so.
  const int slot = knownSlot(prn, length);
  if (slot >= 0 && _knownSats.test(size_t(slot))) {
    return;
  }
  const QByteArrayView id(prn, length);
  if (_contents.satellites.find(id) != _contents.satellites.end()) {
    if (slot >= 0) {
      _knownSats.set(size_t(slot));
    }
  } else if (_pendingSats.find(id) == _pendingSats.end()) {
    _pendingSats.insert(id.toByteArray());
  }
}

int vrooutf::write(const t_gpsTime& epoch, const QString& /*prn*/,
                   const NEWMAT::ColumnVector& /*xx*/) {
  return startEpoch(epoch);
}

int vrooutf::startEpoch(const t_gpsTime& epoch) {
  if (_sampling != 0 && std::fmod(epoch.sow, double(_sampling)) != 0.0) {
    return -1;
  }
  if (!_pending.isEmpty() && epoch != _pendingEpoch) {
    flushLines();
  }
  if (epoch != _pendingEpoch) {
    _epochFailed = false;
    _pendingSats.clear();  // in the file with their lines, or lost with them
    _pendingSatLines = false;
  }
  _pendingEpoch = epoch;
  // Every satellite of an epoch comes with the same epoch: its date is worked out once.
  if (!_datTimValid || epoch != _datTimEpoch) {
    _datTim = dateTimeFromGpsTime(epoch);
    _datTimEpoch = epoch;
    _datTimValid = true;
  }
  const QDateTime& datTim = _datTim;
  if (_nextEpoch.isValid() && datTim >= _nextEpoch) {
    closeFile();
    _started = false;
  }
  if (!_started) {
    resolveFileName(epoch.week, datTim);
    openFile(datTim);
    _started = true;  // also after a failure: the next roll-over tries again
  }
  return 0;
}

void vrooutf::openFile(const QDateTime& datTim) {
  const bool append = (_appendSource ? _appendSource() : _append) && QFile::exists(_fileName);
  _contents = t_contents();
  _knownSats.reset();
  _headerBytes = -1;
  if (append) {
    prepareAppend(_fileName);
    QFile existing(_fileName);
    if (existing.open(QIODevice::ReadOnly)) {
      _headerBytes = scanExisting(existing.readAll(), _contents);
    }
  }
  _file = std::make_unique<t_lineFile>(_fileName, append, messageSource(),
                                       [this](const QByteArray& msg) { message(msg); });
  _header.clear();
  // An empty file left behind (say, by a full disk) is started like a new one.
  if (_file->isOpen() && _file->size() == 0) {
    _pending.clear();
    writeHeader(datTim);
    _header = _pending;
    _pending.clear();
  }
}

void vrooutf::endEpoch() {
  flushLines();
  _epochFailed = false;
}

void vrooutf::flushLines() {
  if (!_file || !_file->isOpen() || (_pending.isEmpty() && _header.isEmpty())) {
    _pending.clear();  // no file for this interval: dropped, reported at the opening
    return;
  }
  if (!_header.isEmpty()) {
    // The first epoch is known by now: the header names its satellites.
    t_contents held = _contents;
    addPending(held);
    const QByteArray known = contentsHeader(held);
    if (!known.isEmpty()) {
      _header = known;
    }
  }
  const qint64 headerBytes = _header.size();
  const bool written =
      _header.isEmpty() ? _file->write(_pending) : _file->write(_header + _pending);
  if (written) {
    if (headerBytes > 0) {
      _headerBytes = headerBytes;
    }
    addPending(_contents);
    _header.clear();
  } else {
    _epochFailed = true;
  }
  // Written or failed (and reported by the file): never held on to.
  _pending.clear();
}

void vrooutf::closeFile() {
  if (_file) {
    flushLines();
    _file.reset();
    rewriteHeader();
  }
  _epochFailed = false;  // a loss in the old file says nothing about the next one
}

void vrooutf::addPending(t_contents& held) const {
  if (_pending.isEmpty() || !_pendingSatLines) {
    return;  // no records (the SP3 "EOF" line)
  }
  held.satellites.insert(_pendingSats.begin(), _pendingSats.end());
  // An epoch written in parts counts once.
  if (held.epochs == 0 || _pendingEpoch.seconds() != held.lastEpoch) {
    held.addEpoch(_pendingEpoch);
  }
}

void vrooutf::rewriteHeader() {
  const qint64 oldBytes = _headerBytes;
  _headerBytes = -1;
  const QByteArray header = oldBytes < 0 ? QByteArray() : contentsHeader(_contents);
  if (header.isEmpty()) {
    return;
  }
  QFile file(_fileName);
  if (!file.open(QIODevice::ReadWrite)) {
    message(messageSource() + ": Cannot rewrite the header of " + _fileName.toLocal8Bit() + ": " +
            file.errorString().toLocal8Bit());
    return;
  }
  if (header.size() == oldBytes) {
    if (file.write(header) != header.size()) {
      message(messageSource() + ": Cannot rewrite the header of " + _fileName.toLocal8Bit() + ": " +
              file.errorString().toLocal8Bit());
    }
    return;
  }
  // Another length: the file is replaced as a whole, or left as it is.
  file.seek(oldBytes);
  const QByteArray body = file.readAll();
  file.close();
  QSaveFile out(_fileName);
  if (!out.open(QIODevice::WriteOnly) || out.write(header) != header.size() ||
      out.write(body) != body.size() || !out.commit()) {
    message(messageSource() + ": Cannot rewrite the header of " + _fileName.toLocal8Bit() + ": " +
            out.errorString().toLocal8Bit());
  }
}

bool vrooutf::isFileOpen() const { return _file && _file->isOpen(); }

void vrooutf::prepareAppend(const QString& /*fileName*/) {}

QByteArray vrooutf::messageSource() const { return QByteArrayLiteral("Product file"); }

void vrooutf::resolveFileName(int gpsWeek, const QDateTime& datTim) {
  const QString epoStr = nextEpochStr(datTim, _intr, &_nextEpoch);
  const int dayDigit = datTim.date().dayOfWeek() % 7;  // Sunday (7) is day 0 of the GPS week
  _fileName =
      _path + _prefix + QString::number(gpsWeek) + QString::number(dayDigit) + epoStr + _extension;
}

QString vrooutf::nextEpochStr(const QDateTime& datTim, const QString& intStr,
                              QDateTime* nextEpoch) const {
  const QDate date = datTim.date();
  const int hour = datTim.time().hour();
  const int minute = datTim.time().minute();
  const QString hourPart = QLatin1Char('_') + QChar(char16_t(u'A' + hour));

  QString epoStr;
  QDateTime next;
  const int minPos = intStr.indexOf(QLatin1String("min"));
  if (minPos != -1) {
    // "15 min": the count is the text before the blank that precedes "min".
    const int count = usableMinutes(intStr.left(qMax(0, minPos - 1)).toInt());
    epoStr = hourPart;
    if (minute >= kMinPerHour - count) {
      epoStr += twoDigits(kMinPerHour - count);
      next = nextFullHour(datTim);
    } else {
      // count divides 60, so a slot end b with minute < b <= 60 - count exists
      int slotEnd = count;
      while (slotEnd <= minute) {
        slotEnd += count;
      }
      epoStr += twoDigits(slotEnd - count);
      next = QDateTime(date, QTime(hour, slotEnd, 0), Qt::UTC);
    }
  } else if (intStr == QLatin1String("1 hour")) {
    epoStr = hourPart;
    next = nextFullHour(datTim);
  } else {
    next = QDateTime(date.addDays(1), QTime(0, 0, 0), Qt::UTC);
  }

  if (nextEpoch) {
    *nextEpoch = next;
  }
  return epoStr;
}

void vrooutf::writeLine(const QString& line) { writeLine(line.toLatin1()); }

void vrooutf::writeLine(const QByteArray& line) { writeLine(line.constData(), line.size()); }

void vrooutf::writeLine(const char* line, qsizetype length) {
  if (!isFileOpen() || _epochFailed) {
    // The file of this interval could not be opened, or a part of this epoch is lost
    // already: the rest alone would read as part of the epoch before.
    return;
  }
  _pending.append(line, length);
  _pending.append('\n');
  if (_pending.size() > kMaxPendingBytes) {
    flushLines();
  }
}

void vrooutf::appendLatin1(QByteArray& out, const QString& text) {
  for (const QChar ch : text) {
    out.append(ch.unicode() < 0x100 ? char(ch.unicode()) : '?');
  }
}

void vrooutf::message(const QByteArray& msg) const {
  if (_messageHandler) {
    _messageHandler(msg);
  }
}
