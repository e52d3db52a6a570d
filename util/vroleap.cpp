// The built-in table of GPS - UTC steps.
#include "vroleap.h"

#include "vrotime.h"

namespace {
struct LeapStep {
  int year;
  int month;        // the step takes effect at 00:00:00 UTC on the first of this month
  int gpsMinusUtc;  // [s] from then on
};

// Every step since the GPS zero epoch 1980-01-06 (GPS - UTC was 0 then).
constexpr LeapStep kLeapSteps[] = {
    {1981, 7, 1},  {1982, 7, 2},  {1983, 7, 3},  {1985, 7, 4},  {1988, 1, 5},  {1990, 1, 6},
    {1991, 1, 7},  {1992, 7, 8},  {1993, 7, 9},  {1994, 7, 10}, {1996, 1, 11}, {1997, 7, 12},
    {1999, 1, 13}, {2006, 1, 14}, {2009, 1, 15}, {2012, 7, 16}, {2015, 7, 17}, {2017, 1, 18},
};
}  // namespace

int gpsUtcLeapSecondsOnUtcDate(const QDate& utcDate) {
  int leap = 0;
  for (const LeapStep& step : kLeapSteps) {
    if (utcDate >= QDate(step.year, step.month, 1)) {
      leap = step.gpsMinusUtc;
    }
  }
  return leap;
}

int gpsUtcLeapSecondsAtGps(const t_gpsTime& gps) {
  // The step at UTC midnight happens at GPS time midnight + the new value.
  const double epochGps = gps.seconds();
  int leap = 0;
  for (const LeapStep& step : kLeapSteps) {
    const QDate date(step.year, step.month, 1);
    const qint64 days = gpsZeroDate().daysTo(date);
    const double stepGps = double(days) * kSecPerDay + step.gpsMinusUtc - 1;  // [s] since GPS zero
    if (epochGps >= stepGps) {
      leap = step.gpsMinusUtc;
    }
  }
  return leap;
}

int gpsUtcLeapSecondsAtGps(const t_gpsTime& gps, int overrideSeconds) {
  return overrideSeconds >= 0 ? overrideSeconds : gpsUtcLeapSecondsAtGps(gps);
}
