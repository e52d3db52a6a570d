#include "toolstime.h"

#include <QRegularExpression>
#include <cmath>

namespace vrotools {

namespace {

const qint64 kJulianDayGpsZero = QDate(1980, 1, 6).toJulianDay();

struct LeapStep {
  int year;
  int month;   // the step takes effect on the first day of this month, 00:00 UTC
  int gpsUtc;  // [s] GPS-UTC from then on
};

// Steps of GPS-UTC since the GPS zero epoch.
constexpr LeapStep kLeapSteps[] = {
    {1981, 7, 1},  {1982, 7, 2},  {1983, 7, 3},  {1985, 7, 4},  {1988, 1, 5},  {1990, 1, 6},
    {1991, 1, 7},  {1992, 7, 8},  {1993, 7, 9},  {1994, 7, 10}, {1996, 1, 11}, {1997, 7, 12},
    {1999, 1, 13}, {2006, 1, 14}, {2009, 1, 15}, {2012, 7, 16}, {2015, 7, 17}, {2017, 1, 18},
};

}  // namespace

double secondsFromCalendar(int year, int month, int day, int hour, int minute, double second) {
  const qint64 days = QDate(year, month, day).toJulianDay() - kJulianDayGpsZero;
  return double(days) * kDaySec + hour * 3600.0 + minute * 60.0 + second;
}

double secondsFromCalendar(const Calendar& c) {
  return secondsFromCalendar(c.year, c.month, c.day, c.hour, c.minute, c.second);
}

Calendar calendarFromSeconds(double t) {
  const qint64 us = std::llround(t * 1e6);
  const qint64 usPerDay = qint64(86400) * 1000000;
  qint64 days = us / usPerDay;
  qint64 rest = us % usPerDay;
  if (rest < 0) {
    rest += usPerDay;
    --days;
  }
  const QDate date = QDate::fromJulianDay(kJulianDayGpsZero + days);
  Calendar c;
  c.year = date.year();
  c.month = date.month();
  c.day = date.day();
  const qint64 usPerHour = qint64(3600) * 1000000;
  c.hour = int(rest / usPerHour);
  rest %= usPerHour;
  c.minute = int(rest / 60000000);
  rest %= 60000000;
  c.second = double(rest) * 1e-6;
  return c;
}

int gpsWeek(double t) { return int(std::floor(t / kWeekSec)); }

double gpsSecondsOfWeek(double t) { return t - gpsWeek(t) * kWeekSec; }

int gpsUtcLeapSeconds(const QDate& utcDate) {
  int leap = 0;
  for (const LeapStep& s : kLeapSteps) {
    if (utcDate >= QDate(s.year, s.month, 1)) leap = s.gpsUtc;
  }
  return leap;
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
  if (frac > 0.0) s += QString::asprintf("%.6f", frac).mid(1);
  return s;
}

}  // namespace vrotools
