// Physical constants and unit conversions, each defined once with its unit and source.
#ifndef VRO_UTIL_VROUNITS_H
#define VRO_UTIL_VROUNITS_H

constexpr double kSpeedOfLight = 299792458.0;  // [m/s] exact, SI definition of the metre
constexpr double kMPerKm = 1000.0;             // [m/km] input and SP3 positions are in km
constexpr double kSPerUs = 1.0e-6;             // [s/us] input and SP3 clocks are in microseconds
constexpr double kUsPerS = 1.0e6;              // [us/s] the inverse, for writing microseconds

// Calendar units of GPS time (no leap seconds).
constexpr int kSecPerMin = 60;       // [s]
constexpr int kMinPerHour = 60;      // [min]
constexpr int kSecPerHour = 3600;    // [s]
constexpr int kSecPerDay = 86400;    // [s]
constexpr int kDaysPerWeek = 7;      // [d]
constexpr int kSecPerWeek = 604800;  // [s]

#endif
