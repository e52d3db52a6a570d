#include "vroformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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
  constexpr int kMaxPadding = 64;  // wider fields than any line holds go the long way
  if (length < width && width - length <= kMaxPadding) {
    char padded[kMaxPadding + 32];
    if (length <= int(sizeof(padded)) - (width - length)) {
      // one append: padding with a count costs as much as the number itself
      std::memset(padded, ' ', std::size_t(width - length));
      std::memcpy(padded + (width - length), text, std::size_t(length));
      out.append(padded, width);
      return;
    }
  }
  if (length < width) {
    out.append(width - length, ' ');
  }
  out.append(text, length);
}

constexpr double kTwoPow52 = 4503599627370496.0;  // 2^52: every half-integer below is exact

// std::nearbyint for products of the fields (0 <= x): below 2^52 the sum with 2^52 has no
// fraction bits left, so it is rounded to an integer as nearbyint rounds (to nearest,
// ties to even), without a library call.
double nearbyIntegral(double x) {
  return x < kTwoPow52 ? (x + kTwoPow52) - kTwoPow52 : std::nearbyint(x);
}

// `product` = |value| * scale rounded, below 2^52, rounded to whole units; an exact tie of
// the unrounded product goes away from zero. The error of the product (fused
// multiply-add, exact) tells a tie and the side of a near tie; it is needed only when
// the rounded product lies on a half.
double unitsOf(double magnitude, double scale, double product) {
  double units = nearbyIntegral(product);
  const double rest = product - units;  // exact below 2^52
  if (rest == 0.5 || rest == -0.5) {
    const double error = std::fma(magnitude, scale, -product);  // product + error = |v| scale
    if (rest == 0.5 && error >= 0.0) {
      units += 1.0;  // above the tie, or the tie itself: away from zero
    } else if (rest == -0.5 && error < 0.0) {
      units -= 1.0;  // below the tie
    }
  }
  return units;
}

// Writes the decimal digits of `n` so that they end before `end`, at least `minDigits` of
// them (leading zeros); returns the first. Two digits per division.
char* writeDigits(char* end, std::uint64_t n, int minDigits) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  while (n >= 100) {
    const unsigned pair = unsigned(n % 100);
    n /= 100;
    p -= 2;
    p[0] = kPairs[2 * pair];
    p[1] = kPairs[2 * pair + 1];
  }
  if (n >= 10) {
    p -= 2;
    p[0] = kPairs[2 * n];
    p[1] = kPairs[2 * n + 1];
  } else {
    *--p = char('0' + n);
  }
  while (end - p < minDigits) {
    *--p = '0';
  }
  return p;
}

// `n` units of 10^-precision split into whole units and the rest, by constant divisors.
template <std::uint64_t kDivisor>
void splitBy(std::uint64_t n, std::uint64_t& whole, std::uint64_t& fraction) {
  whole = n / kDivisor;
  fraction = n % kDivisor;
}
void splitUnits(std::uint64_t n, int precision, std::uint64_t& whole, std::uint64_t& fraction) {
  switch (precision) {
    case 1:
      return splitBy<10>(n, whole, fraction);
    case 2:
      return splitBy<100>(n, whole, fraction);
    case 3:
      return splitBy<1000>(n, whole, fraction);
    case 4:
      return splitBy<10000>(n, whole, fraction);
    case 5:
      return splitBy<100000>(n, whole, fraction);
    case 6:
      return splitBy<1000000>(n, whole, fraction);
    case 7:
      return splitBy<10000000>(n, whole, fraction);
    case 8:
      return splitBy<100000000>(n, whole, fraction);
    case 9:
      return splitBy<1000000000>(n, whole, fraction);
    default:
      return splitBy<1>(n, whole, fraction);
  }
}

// Fixed format without a general conversion, for the magnitudes the files hold: the
// scaled value |value| * 10^precision is split exactly into its rounded product and
// that product's error, which tells a tie and the side of a near tie exactly; ties go
// away from zero. The text ends at `end` (kExactChars before it are enough); returns its
// first character, or null outside that range.
constexpr int kExactChars = 48;
char* fixedExact(double value, int precision, char* end) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  // kTwoPow52 / kPow10[precision], as the division rounds it
  static constexpr double kMaxMagnitude[] = {
      kTwoPow52 / 1e0, kTwoPow52 / 1e1, kTwoPow52 / 1e2, kTwoPow52 / 1e3, kTwoPow52 / 1e4,
      kTwoPow52 / 1e5, kTwoPow52 / 1e6, kTwoPow52 / 1e7, kTwoPow52 / 1e8, kTwoPow52 / 1e9};
  constexpr double kMinMagnitude = 1e-200;  // far from underflow of the error term
  if (precision < 0 || precision > 9) {
    return nullptr;
  }
  const double magnitude = std::fabs(value);
  const double scale = kPow10[precision];
  if (!(magnitude < kMaxMagnitude[precision]) || (magnitude != 0.0 && magnitude < kMinMagnitude)) {
    return nullptr;  // also NaN and the infinities
  }
  const std::uint64_t n = std::uint64_t(unitsOf(magnitude, scale, magnitude * scale));
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  splitUnits(n, precision, whole, fraction);
  char* p = end;
  if (precision > 0) {
    p = writeDigits(p, fraction, precision);
    *--p = '.';
  }
  p = writeDigits(p, whole, 1);
  if (value < 0.0) {
    *--p = '-';  // also when it rounds to zero, as printf has it; a negative zero has none
  }
  return p;
}

bool appendFixedExact(QByteArray& out, double value, int width, int precision) {
  char buf[kExactChars];
  char* const end = buf + sizeof(buf);
  const char* p = fixedExact(value, precision, end);
  if (!p) {
    return false;
  }
  appendPadded(out, p, int(end - p), width);
  return true;
}

// Scientific format ("d.ddde+XX") the same way, for precisions up to 14 and magnitudes
// whose scaling power of ten is exact (10^0 to 10^22): the clocks of the Clock RINEX files.
// The text ends at `end` as in fixedExact.
namespace scientific {
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxPow = 22;
constexpr int kMaxPrecision = 14;  // 10^15 units stay below 2^52

// The decimal exponent of `magnitude` (> 0) and its rounded units of the last digit,
// in [10^precision, 10^(precision + 1)); false where the scaling is not exact.
bool units(double magnitude, int precision, int& exponent, double& units) {
  exponent = int(std::floor(std::log10(magnitude)));  // may be one off; corrected below
  double product = 0.0;
  double scale = 0.0;
  for (int attempt = 0;; ++attempt) {
    const int k = precision - exponent;  // units of the last digit: 10^-k
    if (attempt == 3 || k < 0 || k > kMaxPow) {
      return false;
    }
    scale = kPow10[k];
    product = magnitude * scale;
    if (product < kPow10[precision]) {
      --exponent;
    } else if (product >= kPow10[precision + 1]) {
      ++exponent;
    } else {
      break;
    }
  }
  units = unitsOf(magnitude, scale, product);  // below 10^15, ties away from zero
  if (units >= kPow10[precision + 1]) {
    units = kPow10[precision];  // 9.99...95 carried into the next power of ten
    ++exponent;
  }
  return true;
}
}  // namespace scientific

char* scientificExact(double value, int precision, char* end) {
  const double magnitude = std::fabs(value);
  if (precision < 0 || precision > scientific::kMaxPrecision || !std::isfinite(value) ||
      magnitude == 0.0) {
    return nullptr;
  }
  int exponent = 0;
  double units = 0.0;
  if (!scientific::units(magnitude, precision, exponent, units)) {
    return nullptr;
  }
  const std::uint64_t n = std::uint64_t(units);
  const std::uint64_t unit = std::uint64_t(scientific::kPow10[precision]);
  char* p = writeDigits(end, std::uint64_t(exponent < 0 ? -exponent : exponent), 2);
  *--p = exponent < 0 ? '-' : '+';
  *--p = 'e';
  if (precision > 0) {
    p = writeDigits(p, n % unit, precision);
    *--p = '.';
  }
  *--p = char('0' + n / unit);
  if (value < 0.0) {
    *--p = '-';
  }
  return p;
}

bool appendScientificExact(QByteArray& out, double value, int width, int precision) {
  char buf[kExactChars];
  char* const end = buf + sizeof(buf);
  const char* p = scientificExact(value, precision, end);
  if (!p) {
    return false;
  }
  appendPadded(out, p, int(end - p), width);
  return true;
}

void appendDouble(QByteArray& out, double value, int width, int precision,
                  std::chars_format format) {
  if (format == std::chars_format::fixed && appendFixedExact(out, value, width, precision)) {
    return;
  }
  if (format == std::chars_format::scientific &&
      appendScientificExact(out, value, width, precision)) {
    return;
  }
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

void t_lineBuilder::spill(const char* chars, int length) {
  if (!_spilled) {
    _spill = QByteArray(_buf, _length);
    _spilled = true;
  }
  _spill.append(chars, length);
}

void t_lineBuilder::padded(const char* chars, int length, int width) {
  const int padding = length < width ? width - length : 0;
  if (char* p = room(padding + length)) {
    std::memset(p, ' ', std::size_t(padding));
    std::memcpy(p + padding, chars, std::size_t(length));
    return;
  }
  QByteArray field;
  appendPadded(field, chars, length, width);
  text(field.constData(), int(field.size()));
}

void t_lineBuilder::fixed(double value, int width, int precision) {
  char buf[kExactChars];
  char* const end = buf + sizeof(buf);
  if (const char* p = fixedExact(value, precision, end)) {
    padded(p, int(end - p), width);
    return;
  }
  QByteArray field;
  appendFixed(field, value, width, precision);
  text(field.constData(), int(field.size()));
}

void t_lineBuilder::scientific(double value, int width, int precision) {
  char buf[kExactChars];
  char* const end = buf + sizeof(buf);
  if (const char* p = scientificExact(value, precision, end)) {
    padded(p, int(end - p), width);
    return;
  }
  QByteArray field;
  appendScientific(field, value, width, precision);
  text(field.constData(), int(field.size()));
}

void t_lineBuilder::integer(int value, int width, char fill) {
  constexpr int kMaxIntPadding = 32;  // wider fields go the long way
  char buf[16];
  const std::to_chars_result res = std::to_chars(buf, buf + sizeof buf, value);
  const int length = int(res.ptr - buf);
  const int padding = length < width ? width - length : 0;
  if (padding <= kMaxIntPadding) {
    if (char* p = room(padding + length)) {
      const char* digits = buf;
      int count = length;
      if (fill == '0' && value < 0) {
        *p++ = '-';  // the zeros go after the sign
        ++digits;
        --count;
      }
      std::memset(p, fill, std::size_t(padding));
      std::memcpy(p + padding, digits, std::size_t(count));
      return;
    }
  }
  QByteArray field;
  appendInt(field, value, width, fill);
  text(field.constData(), int(field.size()));
}
}  // namespace vrofmt
