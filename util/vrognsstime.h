// One GNSS time value and every offset between the systems' time scales, each written
// once with its sign in its name. GPS time is the time of this system; BeiDou time,
// Galileo system time and GLONASS (Moscow) time are derived from it here and nowhere else.
#ifndef VRO_UTIL_VROGNSSTIME_H
#define VRO_UTIL_VROGNSSTIME_H

#include "vrounits.h"

constexpr double kGpsMinusBdtS = 14.0;   // [s] GPS time - BDT, constant (BDT has no leap seconds)
constexpr int kBdtWeekZeroInGps = 1356;  // GPS week in which BDT week 0 began (2006-01-01)
constexpr int kGstWeekZeroInGps = 1024;  // GPS week in which Galileo week 0 began (1999-08-22)
constexpr double kMoscowMinusUtcS = 10800.0;  // [s] GLONASS time - UTC (UTC(SU) + 3 h)

// A GPS time: week and seconds of week. Normalised values have 0 <= sow < kSecPerWeek.
struct t_gpsTime {
  int week = 0;      // GPS week, continuous from 1980-01-06 (no roll-over)
  double sow = 0.0;  // [s] GPS seconds of week

  // [s] since the GPS zero epoch.
  double seconds() const { return double(week) * kSecPerWeek + sow; }
  // The same instant with sow brought into [0, kSecPerWeek).
  t_gpsTime normalised() const;
  // This time plus dt [s], normalised.
  t_gpsTime plus(double dt) const;
  // [s] this time minus another.
  double minus(const t_gpsTime& other) const {
    return double(week - other.week) * kSecPerWeek + (sow - other.sow);
  }
};

// The GPS time of a count of seconds since the GPS zero epoch, normalised.
inline t_gpsTime gpsTimeFromSeconds(double seconds) { return t_gpsTime{0, seconds}.normalised(); }

// Same week and seconds of week, exactly (not the same instant written another way).
inline bool operator==(const t_gpsTime& a, const t_gpsTime& b) {
  return a.week == b.week && a.sow == b.sow;
}
inline bool operator!=(const t_gpsTime& a, const t_gpsTime& b) { return !(a == b); }

// A week and seconds of week in another system's scale.
struct t_weekTime {
  int week = 0;
  double sow = 0.0;  // [s]
};

// BeiDou time (BDT week, BDT seconds of week) of a GPS time, and back.
t_weekTime bdtFromGps(const t_gpsTime& gps);
t_gpsTime gpsFromBdt(const t_weekTime& bdt);

// Galileo system time (GST week, seconds of week) of a GPS time: the same seconds, the
// week counted from 1999-08-22.
t_weekTime gstFromGps(const t_gpsTime& gps);

// [s] seconds of the GLONASS (Moscow) day of a GPS time, with GPS - UTC = gpsMinusUtcS;
// in [0, kSecPerDay).
double glonassSecondOfDay(const t_gpsTime& gps, int gpsMinusUtcS);

// [s] UTC seconds of day of a GPS time; in [0, kSecPerDay).
double utcSecondOfDay(const t_gpsTime& gps, int gpsMinusUtcS);

// Whole seconds of the epoch-time field of the state-space messages of a system: GPS and
// Galileo seconds of week, BDT seconds of week for BeiDou ('C'), seconds of the GLONASS day
// for GLONASS ('R'). Truncated toward zero.
int ssrEpochTimeField(char system, const t_gpsTime& gps, int gpsMinusUtcS);

#endif
