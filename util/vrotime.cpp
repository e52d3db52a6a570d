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

void GPSweekFromDateAndTime(const QDateTime& dateTime, int& GPSweek, double& GPSweeks) {
  const qint64 days = gpsZeroDate().daysTo(dateTime.date());
  GPSweek = static_cast<int>(days / kDaysPerWeek);  // truncates toward zero
  int dayIndex = dateTime.date().dayOfWeek();
  if (dayIndex == 7) {
    dayIndex = 0;  // Sunday starts the GPS week
  }
  GPSweeks = dayIndex * double(kSecPerDay) + dateTime.time().msecsSinceStartOfDay() / 1000.0;
}

QDateTime dateAndTimeFromGPSweek(int GPSweek, double GPSweeks) {
  const int wholeDays = vroTruncToInt(GPSweeks) / kSecPerDay;
  const QDate date = gpsZeroDate().addDays(qint64(kDaysPerWeek) * GPSweek + wholeDays);
  const int msecs = vroTruncToInt((GPSweeks - double(wholeDays) * kSecPerDay) * 1000.0);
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
  if (mm <= 2) {
    jj = jj - 1;
    mm = mm + 12;
  }
  const int ii = jj / 100;
  const double yearDays = 365.25 * jj;
  return (yearDays - std::fmod(yearDays, 1.0)) + std::floor(30.6001 * (mm + 1.0)) + day - 679006.0 +
         (2 - ii + ii / 4);
}

void jdgp(double mjd, double& GPSweeks, int& GPSweek) {
  const double deltat = mjd - kMjdGpsZero;
  GPSweek = vroTruncToInt(std::floor(deltat / 7.0));
  GPSweeks = (deltat - GPSweek * 7.0) * kSecPerDay;
}

void GPSweekFromYMDhms(int year, int month, int day, int hour, int min, double sec,
                       int& GPSweek, double& GPSweeks) {
  const double mjd = djul(year, month, day);
  jdgp(mjd, GPSweeks, GPSweek);
  GPSweeks += hour * 3600.0 + min * 60.0 + sec;
}

void currentGPSWeeks(int& week, double& sec) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QDate date = now.date();
  const QTime time = now.time();
  week = static_cast<int>((double(date.toJulianDay()) - kJdGpsZero) / 7.0);
  sec = (date.dayOfWeek() % 7) * 24.0 * 3600.0 + time.hour() * 3600.0 + time.minute() * 60.0 +
        time.second() + time.msec() / 1000.0;
}
