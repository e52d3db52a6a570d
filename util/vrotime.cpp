/*
 * Converts between date-times, GPS week with seconds of week, and MJD by two routes. QDateTime
 * input is counted in whole days from the GPS zero date, while separate calendar numbers pass
 * through djul and then gpsTimeFromMjd.
 */
#include "vrotime.h"

#include <cmath>

// Function-local statics: their initialisation is thread-safe in C++11 and later.
const QDate& gpsZeroDate() {
  static const QDate date(1980, 1, 6);
  return date;
}

const QDateTime& gpsZeroDateTime() {
  static const QDateTime dt(gpsZeroDate(), QTime(0, 0, 0), Qt::UTC);
  return dt;
}

const QDate& mjdZeroDate() {
  static const QDate date(1858, 11, 17);
  return date;
}

t_gpsTime gpsTimeFromDateTime(const QDateTime& dateTime) {
  const qint64 days = gpsZeroDate().daysTo(dateTime.date());
  t_gpsTime gps;
  gps.week = static_cast<int>(days / kDaysPerWeek);  // truncates toward zero
  // Qt numbers Monday 1 to Sunday 7. For 1980-01-16, a Wednesday, days is 10, giving week 1 and
  // sow 3 * 86400 = 259200.
  int dayIndex = dateTime.date().dayOfWeek();
  if (dayIndex == 7) {
    dayIndex = 0;  // Sunday starts the GPS week
  }
  gps.sow = dayIndex * double(kSecPerDay) + dateTime.time().msecsSinceStartOfDay() / 1000.0;
  return gps;
}

QDateTime dateTimeFromGpsTime(const t_gpsTime& gps) {
  const int wholeDays = vroTruncToInt(gps.sow) / kSecPerDay;
  const QDate date = gpsZeroDate().addDays(qint64(kDaysPerWeek) * gps.week + wholeDays);
  // QTime wraps at midnight, so whole days must already be in the date: sow 90000.5 gives one day
  // and 3600500 ms.
  const int msecs = vroTruncToInt((gps.sow - double(wholeDays) * kSecPerDay) * 1000.0);
  const QTime time = QTime(0, 0, 0).addMSecs(msecs);
  return QDateTime(date, time, Qt::UTC);
}

void mjdFromDateAndTime(const QDateTime& dateTime, int& mjd, double& dayfrac) {
  mjd = static_cast<int>(mjdZeroDate().daysTo(dateTime.date()));
  const QTime t = dateTime.time();
  dayfrac = (t.hour() + (t.minute() + (t.second() + t.msec() / 1000.0) / 60.0) / 60.0) / 24.0;
}

double djul(int year, int month, double day) {
  int jj = year;
  int mm = month;
  // January and February count as months 13 and 14 of the previous year, which puts the leap day
  // last.
  if (mm <= 2) {
    jj = jj - 1;
    mm = mm + 12;
  }
  const int ii = jj / 100;
  const double yearDays = 365.25 * jj;
  // For 1980-01-06: 722829 + 428 + 6 - 679006 - 13 = 44244, equal to kMjdGpsZero.
  return (yearDays - std::fmod(yearDays, 1.0)) + std::floor(30.6001 * (mm + 1.0)) + day - 679006.0 +
         (2 - ii + ii / 4);
}

t_gpsTime gpsTimeFromMjd(double mjd) {
  const double deltat = mjd - kMjdGpsZero;
  t_gpsTime gps;
  // Floor keeps sow non-negative before the zero epoch: MJD 44243 gives week -1, sow 518400.
  gps.week = vroTruncToInt(std::floor(deltat / kDaysPerWeek));
  gps.sow = (deltat - gps.week * double(kDaysPerWeek)) * kSecPerDay;
  return gps;
}

t_gpsTime gpsTimeFromCalendar(int year, int month, int day, int hour, int min, double sec) {
  // Only the whole day goes through the MJD; a time of day carried in its fraction would lose
  // sub-microsecond digits.
  t_gpsTime gps = gpsTimeFromMjd(djul(year, month, day));
  gps.sow += hour * double(kSecPerHour) + min * double(kSecPerMin) + sec;
  return gps;
}

t_gpsTime currentGpsTime() { return gpsTimeFromDateTime(QDateTime::currentDateTimeUtc()); }
