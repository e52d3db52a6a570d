/*
 * Walks one input line from left to right through a shared position, so calls must follow the
 * order of the fields. Number readers obey and set the failure flag; readWord ignores it and still
 * advances after a bad number.
 */
#include "epochline.h"

#include <climits>

namespace {
bool isBlank(QChar c) { return c.isSpace(); }
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
}  // namespace

void t_epochLineScanner::skipBlanks() {
  while (_pos < _line.size() && isBlank(_line[_pos])) {
    ++_pos;
  }
}

QString t_epochLineScanner::readWord() {
  skipBlanks();
  const int start = _pos;
  while (_pos < _line.size() && !isBlank(_line[_pos])) {
    ++_pos;
  }
  return _line.mid(start, _pos - start);
}

int t_epochLineScanner::readInt() {
  if (_failed) {
    return 0;
  }
  skipBlanks();
  // Works on a copy, so a field without digits, such as a lone "-", stays unconsumed.
  int pos = _pos;
  bool negative = false;
  if (pos < _line.size() && (_line[pos] == QLatin1Char('+') || _line[pos] == QLatin1Char('-'))) {
    negative = _line[pos] == QLatin1Char('-');
    ++pos;
  }
  const int digitsStart = pos;
  long long value = 0;
  while (pos < _line.size() && isDigit(_line[pos])) {
    // Growth stops once INT_MAX is reached, so no digit count overflows value; 99999999999 stops
    // at 9999999999, its last digit is still consumed, and the result is 2147483647.
    if (value < INT_MAX) {
      value = value * 10 + (_line[pos].unicode() - '0');
    }
    ++pos;
  }
  if (pos == digitsStart) {
    _failed = true;
    return 0;
  }
  _pos = pos;
  if (value > INT_MAX) {
    value = INT_MAX;  // out of range: clamp rather than wrap
  }
  return int(negative ? -value : value);
}

double t_epochLineScanner::readDouble() {
  if (_failed) {
    return 0.0;
  }
  skipBlanks();
  // The longest prefix of the form [+-]digits[.digits][(e|E)[+-]digits].
  int pos = _pos;
  const int start = pos;
  // Past the end this gives a null character, which matches no test below.
  auto at = [this](int i) { return i < _line.size() ? _line[i] : QChar(); };
  if (at(pos) == QLatin1Char('+') || at(pos) == QLatin1Char('-')) {
    ++pos;
  }
  int digits = 0;
  while (isDigit(at(pos))) {
    ++pos;
    ++digits;
  }
  if (at(pos) == QLatin1Char('.')) {
    ++pos;
    while (isDigit(at(pos))) {
      ++pos;
      ++digits;
    }
  }
  // Digits on either side of the point suffice: "5." and ".5" pass, "." fails.
  if (digits == 0) {
    _failed = true;
    return 0.0;
  }
  if (at(pos) == QLatin1Char('e') || at(pos) == QLatin1Char('E')) {
    int epos = pos + 1;
    if (at(epos) == QLatin1Char('+') || at(epos) == QLatin1Char('-')) {
      ++epos;
    }
    // An exponent without digits is left unread: "1.5e+x" gives 1.5 and stops at "e".
    if (isDigit(at(epos))) {
      while (isDigit(at(epos))) {
        ++epos;
      }
      pos = epos;
    }
  }
  _pos = pos;
  // QString::toDouble always reads the C locale, whatever the process locale is.
  return _line.mid(start, pos - start).toDouble();
}
