// GPS time, calendar and Modified Julian Date conversions.
// There are no leap seconds anywhere: a calendar date-time handled here is a GPS
// clock reading, even where the QDateTime is marked Qt::UTC.
#ifndef VRO_UTIL_VROTIME_H
#define VRO_UTIL_VROTIME_H

#include <QDateTime>
#include <climits>
#include <cmath>

#include "vrognsstime.h"  // t_gpsTime
#include "vrounits.h"     // kSecPerDay, kSecPerWeek, kDaysPerWeek

constexpr int kMjdGpsZero = 44244;  // [d] MJD of the GPS zero epoch 1980-01-06

// Truncation toward zero to int that is defined for every double: NaN gives 0 and values
// beyond the int range give the nearest limit (damaged input must not be UB).
inline int vroTruncToInt(double x) {
  if (std::isnan(x)) {
    return 0;
  }
  if (x >= double(INT_MAX)) {
    return INT_MAX;
  }
  if (x <= double(INT_MIN)) {
    return INT_MIN;
  }
  return static_cast<int>(x);
}

// GPS zero epoch 1980-01-06 00:00:00 (marked Qt::UTC, a GPS clock reading).
const QDateTime& gpsZeroDateTime();
const QDate& gpsZeroDate();
// Origin of the Modified Julian Date, 1858-11-17.
const QDate& mjdZeroDate();

// GPS time of a date-time read as GPS time.
t_gpsTime gpsTimeFromDateTime(const QDateTime& dateTime);
// Date-time (marked Qt::UTC, a GPS clock reading) of a GPS time; truncated to ms.
QDateTime dateTimeFromGpsTime(const t_gpsTime& gps);
// MJD day number and fraction of day of a date-time.
void mjdFromDateAndTime(const QDateTime& dateTime, int& mjd, double& dayfrac);
// Calendar reading of a time in one time scale; second may carry a fraction.
struct t_calendar {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  double second = 0.0;
};

// GPS time of a calendar epoch; hours or seconds beyond the day are added to the seconds
// of week as they are, without normalisation.
t_gpsTime gpsTimeFromCalendar(int year, int month, int day, int hour, int min, double sec);
// MJD of a calendar date; the day may carry a fraction.
double djul(int year, int month, double day);
// GPS time of an MJD.
t_gpsTime gpsTimeFromMjd(double mjd);
// Current GPS time from the system clock (UTC taken as GPS time).
t_gpsTime currentGpsTime();

#endif
