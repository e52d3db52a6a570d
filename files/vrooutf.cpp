#include "vrooutf.h"

#include <QDir>
#include <cmath>

#include "vrosettings.h"
#include "vrotime.h"
#include "vroutils.h"

namespace {
constexpr int kMinPerHour = 60;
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

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
}  // namespace

vrooutf::vrooutf(const QString& prefix, const QString& extension, const QString& path,
                 const QString& interval, int sampling)
    : _path(path), _prefix(prefix), _extension(extension), _intr(interval), _sampling(sampling) {
  expandEnvVar(_path);
  if (!_path.isEmpty() && !_path.endsWith(QDir::separator())) {
    _path += QDir::separator();
  }
  _out.setDevice(&_file);
}

vrooutf::~vrooutf() { vrooutf::closeFile(); }

int vrooutf::write(int GPSweek, double GPSweeks, const QString& /*prn*/,
                   const NEWMAT::ColumnVector& /*xx*/) {
  if (_sampling != 0 && std::fmod(GPSweeks, double(_sampling)) != 0.0) {
    return -1;
  }
  const QDateTime datTim = dateAndTimeFromGPSweek(GPSweek, GPSweeks);
  if (_nextEpoch.isValid() && datTim >= _nextEpoch) {
    closeFile();
    _started = false;
  }
  if (!_started) {
    resolveFileName(GPSweek, datTim);
    openFile(datTim);
    _started = true;  // also after a failure: the next roll-over tries again
  }
  return 0;
}

void vrooutf::openFile(const QDateTime& datTim) {
  _out.resetStatus();
  _out.setRealNumberNotation(QTextStream::FixedNotation);
  _out.setNumberFlags(_out.numberFlags() | QTextStream::ForcePoint);

  // Read at every opening: the operator may have changed it while the engine runs.
  const bool append = vroSettingInt(vrokeys::fileAppend) == 2;
  // Unbuffered: every line reaches the file in one write, so a killed process leaves
  // only whole lines behind.
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
  if (append && QFile::exists(_fileName)) {
    prepareAppend(_fileName);
    _file.setFileName(_fileName);
    if (_file.open(mode | QIODevice::Append)) {
      return;
    }
  } else {
    _file.setFileName(_fileName);
    if (_file.open(mode | QIODevice::Truncate)) {
      writeHeader(datTim);
      return;
    }
  }
  message(messageSource() + ": Cannot open file " + _fileName.toLocal8Bit() + ": " +
          _file.errorString().toLocal8Bit());
}

void vrooutf::closeFile() {
  if (_file.isOpen()) {
    _out.flush();
    _file.close();
  }
}

void vrooutf::prepareAppend(const QString& /*fileName*/) {}

QByteArray vrooutf::messageSource() const { return QByteArrayLiteral("Product file"); }

void vrooutf::resolveFileName(int GPSweek, const QDateTime& datTim) {
  const QString epoStr = nextEpochStr(datTim, _intr, &_nextEpoch);
  const int dayDigit = datTim.date().dayOfWeek() % 7;  // Sunday (7) is day 0 of the GPS week
  _fileName =
      _path + _prefix + QString::number(GPSweek) + QString::number(dayDigit) + epoStr + _extension;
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

void vrooutf::writeLine(const QString& line) {
  if (!_file.isOpen()) {
    return;  // the file of this interval could not be opened; reported once
  }
  _out << line << '\n';
  _out.flush();
}

void vrooutf::message(const QByteArray& msg) const {
  if (_messageHandler) {
    _messageHandler(msg);
  }
}
