/*
 * Reads SP3 text one epoch at a time and writes epochs in the form the server takes. An epoch ends
 * only where the next one begins, so the reader keeps one epoch line ahead in m_pending: open
 * leaves the first one there, and readEpoch starts from it and stores the next. open must
 * therefore come before readEpoch. Missing clocks and positions are only flagged when parsed;
 * formatInputEpoch is where they are dropped.
 */
#include "sp3file.h"

#include <cmath>

namespace vrotools {

namespace {

constexpr int kSp3FieldWidth = 14;  // columns of one coordinate or clock value
constexpr double kBadClockLimit =
    999999.0;  // [us] values from here on are the missing-clock marker

}  // namespace

bool Sp3Reader::open(const QString& path, QString& error) {
  m_file.setFileName(path);
  if (!m_file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot open %1: %2").arg(path, m_file.errorString());
    return false;
  }
  // Header: everything before the first epoch line.
  QString line;
  while (nextLine(line)) {
    if (line.startsWith(QLatin1Char('*'))) {
      m_pending = line;
      return true;
    }
    if (line.startsWith(QLatin1Char('#')) && m_lineNo == 1) {
      m_version = line.size() > 1 ? line.at(1).toLatin1() : 0;
    } else if (line.startsWith(QLatin1String("%c")) && m_timeSystem.isEmpty()) {
      m_timeSystem = line.mid(9, 3).trimmed();
    }
  }
  return true;  // no epoch at all
}

bool Sp3Reader::nextLine(QString& line) {
  // m_atEnd is set at the EOF line, so text after it is not read.
  if (m_atEnd || m_file.atEnd()) return false;
  line = QString::fromLatin1(m_file.readLine());
  while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
  ++m_lineNo;
  return true;
}

bool Sp3Reader::parseEpochLine(const QString& line, Sp3Epoch& epoch) {
  const QStringList f = line.mid(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  bool ok = f.size() >= 6;
  Calendar c;
  if (ok) {
    bool o[6];
    c.year = f[0].toInt(&o[0]);
    c.month = f[1].toInt(&o[1]);
    c.day = f[2].toInt(&o[2]);
    c.hour = f[3].toInt(&o[3]);
    c.minute = f[4].toInt(&o[4]);
    c.second = f[5].toDouble(&o[5]);
    for (bool b : o) ok = ok && b;
    ok = ok && QDate::isValid(c.year, c.month, c.day);
  }
  if (!ok) {
    m_warnings << QStringLiteral("line %1: unreadable epoch line").arg(m_lineNo);
    return false;
  }
  // Written only once every field has passed, so an unreadable line leaves the caller's epoch as
  // it was. Clearing sats lets one Sp3Epoch serve for the whole file.
  epoch.calendar = c;
  epoch.time = secondsFromCalendar(c);
  epoch.sats.clear();
  return true;
}

bool Sp3Reader::readEpoch(Sp3Epoch& epoch) {
  while (true) {
    QString line = m_pending;
    m_pending.clear();
    if (line.isEmpty()) {
      // Find the next epoch line.
      bool found = false;
      while (nextLine(line)) {
        if (line.startsWith(QLatin1Char('*'))) {
          found = true;
          break;
        }
        if (line.startsWith(QLatin1String("EOF"))) {
          m_atEnd = true;
          break;
        }
      }
      if (!found) return false;
    }
    // After an unreadable epoch line its satellite lines are still consumed, but not stored, so
    // they cannot end up in another epoch.
    const bool epochOk = parseEpochLine(line, epoch);
    // Satellite lines up to the next epoch line or the end.
    while (nextLine(line)) {
      if (line.startsWith(QLatin1Char('*'))) {
        m_pending = line;
        break;
      }
      if (line.startsWith(QLatin1String("EOF"))) {
        m_atEnd = true;
        break;
      }
      if (!epochOk || !line.startsWith(QLatin1Char('P'))) continue;  // EP, V, EV lines
      Sp3Satellite s;
      if (parseSp3Position(line, s)) {
        epoch.sats << s;
      } else {
        m_warnings << QStringLiteral("line %1: unreadable position line").arg(m_lineNo);
      }
    }
    if (epochOk) return true;
    // Nothing read ahead means the file ended within the unreadable epoch; otherwise the loop
    // tries the pending one.
    if (m_pending.isEmpty()) return false;
  }
}

bool parseSp3Position(const QString& line, Sp3Satellite& sat) {
  QString id = line.mid(1, 3);
  if (id.size() < 3) return false;
  if (id.at(0) == QLatin1Char(' ')) id[0] = QLatin1Char('G');  // SP3-a: GPS without letter
  id.replace(QLatin1Char(' '), QLatin1Char('0'));
  sat.id = id;
  double v[4] = {};
  bool ok[4] = {};
  for (int i = 0; i < 4; ++i) {
    // Read by columns first, because a value that fills all 14, such as -123456.789012, leaves no
    // blank before it.
    const QString f = line.mid(4 + i * kSp3FieldWidth, kSp3FieldWidth).trimmed();
    v[i] = f.toDouble(&ok[i]);
  }
  // The clock does not count here: a line may end after its position and still be accepted, with
  // clockBad set.
  if (!(ok[0] && ok[1] && ok[2])) {
    // Values wider than their columns: read them as blank-separated fields.
    const QStringList f = line.mid(4).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < 4; ++i) v[i] = i < f.size() ? f[i].toDouble(&ok[i]) : 0.0;
    if (!(ok[0] && ok[1] && ok[2])) return false;
  }
  sat.x = v[0];
  sat.y = v[1];
  sat.z = v[2];
  sat.clock = ok[3] ? v[3] : 0.0;
  // A limit rather than equality, so a marker with fewer decimals, such as 999999.99, is caught
  // too.
  sat.clockBad = !ok[3] || v[3] >= kBadClockLimit;
  sat.positionBad = v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
  return true;
}

bool SatFilter::accepts(const QString& id) const {
  const QChar s = id.isEmpty() ? QChar() : id.at(0);
  if (s == QLatin1Char('G')) return gps;
  if (s == QLatin1Char('R')) return glonass;
  return others;
}

QByteArray formatInputHeader(const Calendar& c) {
  return QString::asprintf("*  %4d %2d %2d %2d %2d %12.8f\n", c.year, c.month, c.day, c.hour,
                           c.minute, c.second)
      .toLatin1();
}

// Same columns as parseSp3Position reads: "P", three of satellite id, then four fields of 14.
QByteArray formatInputSatLine(const Sp3Satellite& s) {
  return QByteArray("P") + s.id.toLatin1() +
         QString::asprintf("%14.6f%14.6f%14.6f%14.6f\n", s.x, s.y, s.z, s.clock).toLatin1();
}

InputEpoch formatInputEpoch(const Sp3Epoch& epoch, const SatFilter& filter) {
  InputEpoch out;
  out.text = formatInputHeader(epoch.calendar);
  for (const Sp3Satellite& s : epoch.sats) {
    // Filtered before the check for missing values, so badSkipped counts only satellites that were
    // wanted. The header is written even when no satellite line follows.
    if (!filter.accepts(s.id)) continue;
    if (s.clockBad || s.positionBad) {
      ++out.badSkipped;
      continue;
    }
    out.text += formatInputSatLine(s);
    ++out.satLines;
    if (s.id.startsWith(QLatin1Char('G'))) ++out.gpsLines;
    if (s.id.startsWith(QLatin1Char('R'))) ++out.gloLines;
  }
  return out;
}

}  // namespace vrotools
