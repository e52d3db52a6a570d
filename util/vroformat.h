// Fixed-point text as the program has always written it. The C library rounds a value
// that lies exactly halfway between two outputs to the even digit ("%.1f" of 9.25 gives
// "9.2"); the text formatting the files were first written with rounds it away from zero
// ("9.3"). Nudging such a value by one unit in the last place away from zero before
// printf keeps every file byte for byte as it was, at printf's speed.
#ifndef VRO_UTIL_VROFORMAT_H
#define VRO_UTIL_VROFORMAT_H

#include <cmath>
#include <limits>

// `value` unchanged, or the next double away from zero when it is an exact tie at
// `decimals` (0 to 9) digits after the point.
inline double vroTieAwayFromZero(double value, int decimals) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  if (decimals < 0 || decimals > 9 || !std::isfinite(value)) {
    return value;
  }
  // A tie is m / 2^(decimals+1) with m odd times 5^decimals: at most decimals+1 binary
  // fraction digits, and then value * 10^decimals is exact for every value printed here.
  const double scaled = value * kPow10[decimals];
  if (std::fabs(scaled - std::trunc(scaled)) != 0.5) {
    return value;
  }
  const double bits = std::ldexp(value, decimals + 1);
  if (bits != std::trunc(bits)) {
    return value;
  }
  return std::nextafter(value, value > 0 ? std::numeric_limits<double>::infinity()
                                         : -std::numeric_limits<double>::infinity());
}

#endif
