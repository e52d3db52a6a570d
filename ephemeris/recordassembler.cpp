#include "recordassembler.h"

#include <QDate>
#include <cmath>

namespace {

constexpr int kKeplerRecordLines = 8;  // GPS, Galileo, BeiDou, QZSS, IRNSS
constexpr int kStateRecordLines = 4;   // GLONASS, SBAS: position, velocity, acceleration
constexpr int kDateValues = 6;         // year, month, day, hour, minute, second
constexpr int kTwoDigitYearBase = 2000;
constexpr double kMaxSecondOfMinute = 61.0;  // [s] exclusive; a leap second reads 60

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Reads the number at `pos` with the grammar of the record reader:
// [sign] digits [. digits] [(e|E|d|D) [sign] digits], at least one mantissa digit. It
// must end at a blank, the line's end or the sign of the next value. Returns false
// with `pos` unchanged when there is none; `value` only when `value` is given.
bool scanNumber(const QString& s, int& pos, double* value) {
  int p = pos;
  if (p < s.size() && (s.at(p) == QLatin1Char('+') || s.at(p) == QLatin1Char('-'))) {
    ++p;
  }
  int digits = 0;
  while (p < s.size() && isAsciiDigit(s.at(p))) {
    ++p;
    ++digits;
  }
  if (p < s.size() && s.at(p) == QLatin1Char('.')) {
    ++p;
    while (p < s.size() && isAsciiDigit(s.at(p))) {
      ++p;
      ++digits;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (p < s.size() && QStringLiteral("eEdD").contains(s.at(p))) {
    int q = p + 1;
    if (q < s.size() && (s.at(q) == QLatin1Char('+') || s.at(q) == QLatin1Char('-'))) {
      ++q;
    }
    const int expStart = q;
    while (q < s.size() && isAsciiDigit(s.at(q))) {
      ++q;
    }
    if (q == expStart) {
      return false;  // "1.5e" is no number
    }
    p = q;
  }
  if (p < s.size() && !isBlank(s.at(p)) && s.at(p) != QLatin1Char('+') &&
      s.at(p) != QLatin1Char('-')) {
    return false;  // "1.5x", "1.2.3"
  }
  if (value) {
    QString text = s.mid(pos, p - pos);
    text.replace(QLatin1Char('D'), QLatin1Char('E')).replace(QLatin1Char('d'), QLatin1Char('e'));
    *value = text.toDouble();
  }
  pos = p;
  return true;
}

void skipBlanks(const QString& s, int& pos) {
  while (pos < s.size() && isBlank(s.at(pos))) {
    ++pos;
  }
}

// The blank-delimited word at `pos` (for messages).
QString wordAt(const QString& s, int pos) {
  int end = pos;
  while (end < s.size() && !isBlank(s.at(end))) {
    ++end;
  }
  return s.mid(pos, end - pos);
}

// Reason when a value from `pos` on is not a number; empty when all are.
QString valueFault(const QString& s, int pos, int lineNumber) {
  for (;;) {
    skipBlanks(s, pos);
    if (pos >= s.size()) {
      return QString();
    }
    if (!scanNumber(s, pos, nullptr)) {
      return QStringLiteral("value \"%1\" on line %2 is not a number")
          .arg(wordAt(s, pos))
          .arg(lineNumber);
    }
  }
}

// Satellite identifier of a line that starts a record; empty when it starts none.
QString recordStart(const QString& s) {
  if (s.size() < 3 || !isAsciiDigit(s.at(1)) || !isAsciiDigit(s.at(2)) ||
      (s.size() > 3 && !isBlank(s.at(3)))) {
    return QString();
  }
  const QChar letter = s.at(0);
  if (letter.unicode() >= 128 || navRecordLines(char(letter.unicode())) == 0) {
    return QString();
  }
  return s.left(3);
}

constexpr double kMaxDateField = 100000.0;  // beyond every year, month, day, hour and minute

// Reads the date after the identifier; returns the position after it, or -1 when it is
// not a date.
int readDate(const QString& s) {
  int pos = 3;
  double v[kDateValues] = {};
  for (double& value : v) {
    skipBlanks(s, pos);
    if (!scanNumber(s, pos, &value)) {
      return -1;
    }
  }
  // Year, month, day, hour and minute are whole numbers within any calendar's reach (a
  // damaged value must not reach the int conversion).
  for (int ii = 0; ii < kDateValues - 1; ++ii) {
    if (!(std::fabs(v[ii]) < kMaxDateField) || v[ii] != std::trunc(v[ii])) {
      return -1;
    }
  }
  int year = int(v[0]);
  if (year < 100) {
    year += kTwoDigitYearBase;
  }
  if (!QDate::isValid(year, int(v[1]), int(v[2])) || v[3] < 0 || v[3] > 23 || v[4] < 0 ||
      v[4] > 59 || v[5] < 0 || !(v[5] < kMaxSecondOfMinute)) {
    return -1;
  }
  return pos;
}

}  // namespace

int navRecordLines(char system) {
  switch (system) {
    case 'G':
    case 'E':
    case 'C':
    case 'J':
    case 'I':
      return kKeplerRecordLines;
    case 'R':
    case 'S':
      return kStateRecordLines;
    default:
      return 0;
  }
}

bool navSystemUsed(char system) {
  return system == 'G' || system == 'R' || system == 'E' || system == 'C';
}

void t_recordAssembler::begin(const QString& sat, char system, int expected) {
  _sat = sat;
  _system = system;
  _expected = expected;
  _lines.clear();
  _nBytes = 0;
  _fault.clear();
  _skipped = !navSystemUsed(system);
}

t_recordAssembler::t_result t_recordAssembler::reject(const QString& sat, const QString& reason) {
  t_result result;
  result.hasRejection = true;
  result.rejection.sat = sat;
  result.rejection.reason = reason;
  return result;
}

t_recordAssembler::t_result t_recordAssembler::reset() {
  t_result result;
  if (_expected > 0 && !_skipped) {
    result = reject(_sat, QStringLiteral("%1 of %2 lines").arg(_lines.size()).arg(_expected));
  }
  _expected = 0;
  _lines.clear();
  return result;
}

namespace {
// The line as text, up to a NUL byte and without its line end; empty when it holds only
// blanks.
QString lineText(const QByteArray& line) {
  QString text = QString::fromLatin1(line.constData());  // up to the first NUL
  while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) {
    text.chop(1);
  }
  for (QChar c : text) {
    if (!isBlank(c)) {
      return text;
    }
  }
  return QString();
}
}  // namespace

t_recordAssembler::t_result t_recordAssembler::addLine(const QByteArray& line) {
  const QString text = lineText(line);
  if (text.isEmpty()) {
    return t_result();
  }
  return isBlank(text.at(0)) ? continueRecord(text, line.size()) : startRecord(text, line.size());
}

t_recordAssembler::t_result t_recordAssembler::startRecord(const QString& text, int nBytes) {
  const QString sat = recordStart(text);
  // whatever the line is, an open record ends here
  t_result result;
  if (_expected > 0 && !_skipped) {
    result = reject(_sat, QStringLiteral("%1 of %2 lines").arg(_lines.size()).arg(_expected));
  }
  if (sat.isEmpty()) {
    const bool wasOpen = _expected > 0;
    _expected = 0;
    _lines.clear();
    if (!wasOpen) {
      result = reject(_sat, QStringLiteral("line \"%1\" starts no record").arg(wordAt(text, 0)));
    }
    return result;
  }
  const char system = char(sat.at(0).unicode());
  begin(sat, system, navRecordLines(system));
  const int afterDate = readDate(text);
  if (afterDate < 0) {
    _fault = QStringLiteral("date unreadable");
  } else {
    _fault = valueFault(text, afterDate, 1);
  }
  _lines.append(text);
  _nBytes = nBytes;
  return result;
}

t_recordAssembler::t_result t_recordAssembler::continueRecord(const QString& text, int nBytes) {
  if (_expected == 0) {
    return reject(_sat, QStringLiteral("line without a record start"));
  }
  _lines.append(text);
  _nBytes += nBytes;
  if (_fault.isEmpty()) {
    _fault = valueFault(text, 0, _lines.size());
  }
  if (_lines.size() < _expected) {
    return t_result();
  }

  _expected = 0;  // complete
  if (_skipped) {
    return t_result();
  }
  if (!_fault.isEmpty()) {
    return reject(_sat, _fault);
  }
  t_result result;
  result.hasRecord = true;
  result.record.sat = _sat;
  result.record.system = _system;
  result.record.lines = _lines;
  result.record.nBytes = _nBytes;
  _lines.clear();
  return result;
}
