#include "vroformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {
// Longest text: a fixed-point DBL_MAX has 309 integer digits; the exact expansion of a
// tie below stays under 400 characters.
constexpr int kMaxFieldChars = 1024;

// When the exact decimal value of `magnitude` (>= 0) is a tie at the digit of 10^`unit`
// (the digit of 10^(unit-1) is 5 and all below it are 0): that digit of 10^`unit`,
// otherwise -1. A tie is a multiple of 2^-(1-unit), which is checked first, so the
// exact expansion is computed for candidates only.
int tieDigit(double magnitude, int unit) {
  const int decimals = std::max(0, 1 - unit);
  const double scaled = std::ldexp(magnitude, decimals);  // exact: scaling by 2^decimals
  if (!std::isfinite(scaled) || scaled != std::floor(scaled)) {
    return -1;
  }
  // `decimals` binary fraction digits at most, so as many decimals are exact.
  char buf[kMaxFieldChars];
  const std::to_chars_result res =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) {
    return -1;
  }
  const int length = int(res.ptr - buf);
  int pos = length - 1;  // the digit of 10^(unit-1)
  if (decimals == 0) {
    pos = length - unit;
    if (pos < 0 || !std::all_of(buf + pos + 1, buf + length, [](char c) { return c == '0'; })) {
      return -1;
    }
  }
  if (buf[pos] != '5') {
    return -1;
  }
  int before = pos - 1;
  if (before >= 0 && buf[before] == '.') {
    --before;
  }
  return before >= 0 ? buf[before] - '0' : 0;
}

void appendPadded(QByteArray& out, const char* text, int length, int width) {
  if (length < width) {
    out.append(width - length, ' ');
  }
  out.append(text, length);
}

void appendDouble(QByteArray& out, double value, int width, int precision,
                  std::chars_format format) {
  if (std::isnan(value)) {
    appendPadded(out, "nan", 3, width);  // no sign, whatever the NaN's sign bit
    return;
  }
  if (value == 0.0) {
    value = 0.0;  // a negative zero prints as zero
  }
  char buf[kMaxFieldChars];
  std::to_chars_result res = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  // to_chars rounds an exact tie to even, the earlier printf away from zero: they differ
  // where the digit before the 5 is even and was kept. The unit of the last digit is 10^-precision, in
  // scientific 10^(exponent - precision).
  if (res.ec == std::errc() && std::isfinite(value)) {
    char* last = res.ptr - 1;
    int unit = -precision;
    if (format == std::chars_format::scientific) {
      char* ePos = std::find(buf, res.ptr, 'e');
      int exponent = 0;
      std::from_chars(ePos + (ePos[1] == '+' ? 2 : 1), res.ptr, exponent);
      unit += exponent;
      last = ePos - 1;
    }
    const int kept = tieDigit(std::fabs(value), unit);
    if (kept >= 0 && kept % 2 == 0) {
      ++*last;  // the kept even digit: no carry
    }
  }
  appendPadded(out, buf, res.ec == std::errc() ? int(res.ptr - buf) : 0, width);
}
}  // namespace

namespace vrofmt {
void appendFixed(QByteArray& out, double value, int width, int precision) {
  appendDouble(out, value, width, precision, std::chars_format::fixed);
}

void appendScientific(QByteArray& out, double value, int width, int precision) {
  appendDouble(out, value, width, precision, std::chars_format::scientific);
}

void appendInt(QByteArray& out, int value, int width, char fill) {
  char buf[16];
  const std::to_chars_result res = std::to_chars(buf, buf + sizeof buf, value);
  const int length = int(res.ptr - buf);
  if (fill == '0' && value < 0) {
    out.append('-');
    if (length < width) {
      out.append(width - length, '0');
    }
    out.append(buf + 1, length - 1);
    return;
  }
  if (length < width) {
    out.append(width - length, fill);
  }
  out.append(buf, length);
}
}  // namespace vrofmt
