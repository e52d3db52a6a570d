// Field scanner for text lines held as bytes: runs of blanks and tabs separate fields.
// Numbers are read with std::from_chars (no locale, no allocation); integers are
// always decimal ("08" is 8) and a leading "+" is accepted. Every read reports whether
// a whole field was a number, so that callers can reject damaged lines instead of
// reading them as 0.
#ifndef VRO_UTIL_VROSCANNER_H
#define VRO_UTIL_VROSCANNER_H

#include <charconv>
#include <cstddef>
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
  bool readDouble(double& value) { return readNumber(value); }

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
