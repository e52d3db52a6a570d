/*
 * Converts between GPS time and the other scales. Each conversion passes through normalised(), so
 * input seconds may lie outside the week; week-based results also shift the week number, day-based
 * ones wrap the seconds into one day.
 */
#include "vrognsstime.h"

#include <cmath>

namespace {
// x mod period in [0, period).
double wrapped(double x, double period) {
  double r = std::fmod(x, period);
  if (r < 0) {
    r += period;
  }
  // A tiny negative remainder plus period can round to period itself, which the half-open range
  // excludes.
  return r >= period ? 0.0 : r;
}
}  // namespace

t_gpsTime t_gpsTime::normalised() const {
  // floor borrows a week for negative seconds: week 10, sow -4 becomes week 9, sow kSecPerWeek -
  // 4.
  const double weeks = std::floor(sow / kSecPerWeek);
  t_gpsTime t{week + int(weeks), sow - weeks * kSecPerWeek};
  if (t.sow >= kSecPerWeek) {  // rounding of a value just below a week
    t.sow -= kSecPerWeek;
    ++t.week;
  }
  return t;
}

t_gpsTime t_gpsTime::plus(double dt) const { return t_gpsTime{week, sow + dt}.normalised(); }

t_weekTime bdtFromGps(const t_gpsTime& gps) {
  // GPS week 1356, sow 14 gives BDT week 0, sow 0.
  const t_gpsTime t = gps.plus(-kGpsMinusBdtS);
  return {t.week - kBdtWeekZeroInGps, t.sow};
}

t_gpsTime gpsFromBdt(const t_weekTime& bdt) {
  return t_gpsTime{bdt.week + kBdtWeekZeroInGps, bdt.sow}.plus(kGpsMinusBdtS);
}

t_weekTime gstFromGps(const t_gpsTime& gps) {
  const t_gpsTime t = gps.normalised();
  return {t.week - kGstWeekZeroInGps, t.sow};
}

double utcSecondOfDay(const t_gpsTime& gps, int gpsMinusUtcS) {
  return wrapped(gps.normalised().sow - gpsMinusUtcS, kSecPerDay);
}

double glonassSecondOfDay(const t_gpsTime& gps, int gpsMinusUtcS) {
  return wrapped(gps.normalised().sow - gpsMinusUtcS + kMoscowMinusUtcS, kSecPerDay);
}

int ssrEpochTimeField(char system, const t_gpsTime& gps, int gpsMinusUtcS) {
  switch (system) {
    case 'R':
      return int(glonassSecondOfDay(gps, gpsMinusUtcS));
    case 'C':
      return int(bdtFromGps(gps).sow);
    default:
      return int(gps.normalised().sow);
  }
}
