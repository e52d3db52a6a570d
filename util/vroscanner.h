// Field scanner for text lines held as bytes: runs of blanks and tabs separate fields.
// Numbers are read with std::from_chars (no locale, no allocation), plain decimals
// without it when one exact division gives the same value; integers are
// always decimal ("08" is 8) and a leading "+" is accepted. Every read reports whether
// a whole field was a number, so that callers can reject damaged lines instead of
// reading them as 0.
#ifndef VRO_UTIL_VROSCANNER_H
#define VRO_UTIL_VROSCANNER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

class t_fieldScanner {
 public:
  explicit t_fieldScanner(std::string_view text) : _text(text) {}

  // Next field, or an empty view when the line has no more fields.
  std::string_view readWord() {
    skipBlanks();
    const std::size_t start = _pos;
    while (_pos < _text.size() && !isSeparator(_text[_pos])) {
      ++_pos;
    }
    return _text.substr(start, _pos - start);
  }

  // Next field as a decimal integer; false when it is missing or not entirely a number.
  bool readInt(int& value) { return readNumber(value); }

  // Next field as a real number ("1.5e3", "-2E-1", "+7."); false when it is missing or
  // not entirely a number. "nan" and "inf" read, as what they are.
  bool readDouble(double& value) {
    std::string_view field = readWord();
    if (!field.empty() && field.front() == '+') {
      field.remove_prefix(1);
    }
    if (field.empty()) {
      return false;
    }
    if (plainDecimal(field, value)) {
      return true;
    }
    const auto res = std::from_chars(field.data(), field.data() + field.size(), value);
    return res.ec == std::errc() && res.ptr == field.data() + field.size();
  }

  // The value of "[-]ddd[.ddd]" (the fields of the input lines) when its digits are below
  // 2^53 and it has at most 22 decimals: the digits and the power of ten are then exact
  // doubles and one division gives the correctly rounded value, the one from_chars gives.
  // False for every other field (which from_chars then reads or refuses).
  static bool plainDecimal(std::string_view field, double& value) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kMaxDecimals = 22;                  // 10^22 is the last exact power
    constexpr std::uint64_t kMaxDigits = 1ULL << 53;  // every integer below is exact
    const bool negative = field.front() == '-';
    std::uint64_t digits = 0;
    int count = 0;      // digits read
    int decimals = -1;  // digits after the point; -1 before it
    for (std::size_t ii = negative ? 1 : 0; ii < field.size(); ++ii) {
      const char c = field[ii];
      if (c >= '0' && c <= '9') {
        digits = digits * 10 + std::uint64_t(c - '0');
        if (digits >= kMaxDigits) {
          return false;
        }
        ++count;
        if (decimals >= 0) {
          ++decimals;
        }
      } else if (c == '.' && decimals < 0) {
        decimals = 0;
      } else {
        return false;
      }
    }
    if (count == 0 || decimals > kMaxDecimals) {
      return false;
    }
    const double magnitude = double(digits) / kPow10[decimals < 0 ? 0 : decimals];
    value = negative ? -magnitude : magnitude;
    return true;
  }

  bool atEnd() {
    skipBlanks();
    return _pos >= _text.size();
  }

 private:
  template <class T>
  bool readNumber(T& value) {
    std::string_view field = readWord();
    if (!field.empty() && field.front() == '+') {
      field.remove_prefix(1);
    }
    if (field.empty()) {
      return false;
    }
    const auto res = std::from_chars(field.data(), field.data() + field.size(), value);
    return res.ec == std::errc() && res.ptr == field.data() + field.size();
  }

  static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void skipBlanks() {
    while (_pos < _text.size() && isSeparator(_text[_pos])) {
      ++_pos;
    }
  }

  std::string_view _text;
  std::size_t _pos = 0;
};

#endif
