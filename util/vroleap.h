// Leap seconds: the difference GPS time - UTC. GPS time has none; UTC has had a
// leap second inserted at the steps below. The table ends with the last step
// announced (2017-01-01); callers that must follow a newer one take an override from
// the settings (key leapSeconds) and pass it here.
#ifndef VRO_UTIL_VROLEAP_H
#define VRO_UTIL_VROLEAP_H

#include <QDate>

#include "vrognsstime.h"

// [s] GPS - UTC in force on a UTC calendar date (0 before 1981-07-01).
int gpsUtcLeapSecondsOnUtcDate(const QDate& utcDate);

// [s] GPS - UTC in force at a GPS epoch. An epoch within the leap second itself (GPS time
// has no such second) gets the new value.
int gpsUtcLeapSecondsAtGps(const t_gpsTime& gps);

// As above with an override: a value of 0 or more is returned as it is, a negative one
// selects the table.
int gpsUtcLeapSecondsAtGps(const t_gpsTime& gps, int overrideSeconds);

#endif
