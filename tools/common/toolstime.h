// Time helpers of the replay and generator tools: continuous GPS time (seconds since the GPS
// zero epoch 1980-01-06 00:00) and calendar readings of it. Week, day and leap-second facts
// come from util (vrounits.h, vrotime.h, vroleap.h).
#ifndef VRO_TOOLS_COMMON_TOOLSTIME_H
#define VRO_TOOLS_COMMON_TOOLSTIME_H

#include <QDate>
#include <QString>

#include "vroleap.h"
#include "vrotime.h"
#include "vrounits.h"

namespace vrotools {

using Calendar = t_calendar;

// [s] continuous time of a calendar reading (hours, minutes and seconds beyond their range
// are added as they are).
double secondsFromCalendar(int year, int month, int day, int hour, int minute, double second);
double secondsFromCalendar(const Calendar& c);
// Calendar reading of a continuous time, rounded to the microsecond.
Calendar calendarFromSeconds(double t);

// [s] GPS-UTC on a UTC date, from util's table of leap seconds (0 before 1981-07-01).
inline int gpsUtcLeapSeconds(const QDate& utcDate) { return gpsUtcLeapSecondsOnUtcDate(utcDate); }

// Reads "YYYY-MM-DDThh:mm:ss" (a blank may replace the "T"; the seconds may carry a fraction).
bool parseEpoch(const QString& text, double& t);
// "YYYY-MM-DDThh:mm:ss" with the fraction of the second when there is one.
QString formatEpoch(double t);

}  // namespace vrotools

#endif
