/*
 * Converts between continuous seconds, calendar fields and epoch text by way of Julian day
 * numbers, so QDate does the month and leap-year arithmetic. Parsing ends in
 * secondsFromCalendar(), and formatting starts from calendarFromSeconds(), which works in whole
 * microseconds.
 */
#include "toolstime.h"

#include <QRegularExpression>
#include <cmath>

#include "vrotime.h"

namespace vrotools {

namespace {

const qint64 kJulianDayGpsZero = gpsZeroDate().toJulianDay();

}  // namespace

double secondsFromCalendar(int year, int month, int day, int hour, int minute, double second) {
  const qint64 days = QDate(year, month, day).toJulianDay() - kJulianDayGpsZero;
  return double(days) * kSecPerDay + hour * double(kSecPerHour) + minute * double(kSecPerMin) +
         second;
}

double secondsFromCalendar(const Calendar& c) {
  return secondsFromCalendar(c.year, c.month, c.day, c.hour, c.minute, c.second);
}

Calendar calendarFromSeconds(double t) {
  // Rounding comes before the split so that a carry reaches every field: 59.9999999 s becomes
  // minute 1, second 0, not second 60.
  const qint64 us = std::llround(t * 1e6);
  const qint64 usPerDay = qint64(kSecPerDay) * 1000000;
  qint64 days = us / usPerDay;
  qint64 rest = us % usPerDay;
  // Division truncates toward zero, so times before the zero epoch need a borrow. For t = -1 s,
  // days is 0 and rest is -1 s; the borrow gives day -1 with 86399 s, which is 1980-01-05
  // 23:59:59.
  if (rest < 0) {
    rest += usPerDay;
    --days;
  }
  const QDate date = QDate::fromJulianDay(kJulianDayGpsZero + days);
  Calendar c;
  c.year = date.year();
  c.month = date.month();
  c.day = date.day();
  const qint64 usPerHour = qint64(kSecPerHour) * 1000000;
  c.hour = int(rest / usPerHour);
  rest %= usPerHour;
  const qint64 usPerMinute = qint64(kSecPerMin) * 1000000;
  c.minute = int(rest / usPerMinute);
  rest %= usPerMinute;
  c.second = double(rest) * 1e-6;
  return c;
}

bool parseEpoch(const QString& text, double& t) {
  static const QRegularExpression re(QStringLiteral(
      "^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})[T ](\\d{1,2}):(\\d{1,2}):(\\d{1,2}(\\.\\d*)?)\\s*$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return false;
  const int year = m.captured(1).toInt();
  const int month = m.captured(2).toInt();
  const int day = m.captured(3).toInt();
  const int hour = m.captured(4).toInt();
  const int minute = m.captured(5).toInt();
  const double second = m.captured(6).toDouble();
  // The pattern only limits the digit counts. This refuses dates such as February 30 and a leap
  // second written as 60, and leaves t unchanged.
  if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second >= 60.0) return false;
  t = secondsFromCalendar(year, month, day, hour, minute, second);
  return true;
}

QString formatEpoch(double t) {
  const Calendar c = calendarFromSeconds(t);
  const int whole = int(c.second);
  QString s = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                                c.minute, whole);
  const double frac = c.second - whole;
  // mid(1) drops the leading zero: 0.5 prints as "0.500000" and adds ".500000".
  if (frac > 0.0) s += QString::asprintf("%.6f", frac).mid(1);
  return s;
}

}  // namespace vrotools
