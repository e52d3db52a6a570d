// Fixed-width number fields of the correction and product lines, without a format string
// to parse: the same characters as QString::asprintf("%W.Pf") / ("%W.Pe"), which the lines
// have always been written with (an exact tie rounds away from zero, a negative zero and a
// NaN print without sign).
#ifndef VRO_UTIL_VROFORMAT_H
#define VRO_UTIL_VROFORMAT_H

#include <QByteArray>
#include <cstring>

namespace vrofmt {
// Appends `value` with `precision` decimals, right-aligned in at least `width` characters.
void appendFixed(QByteArray& out, double value, int width, int precision);
// Appends `value` as d.ddde+XX with `precision` decimals, right-aligned in `width`.
void appendScientific(QByteArray& out, double value, int width, int precision);
// Appends `value` right-aligned in at least `width` characters, padded with `fill`
// ('0' pads after the sign, as "%0Wd" does).
void appendInt(QByteArray& out, int value, int width, char fill = ' ');

// One line put together from text and the fields above in a buffer of its own, so that
// it reaches its QByteArray in one append (several appends per field cost as much as
// the formatting). The characters are those of the append functions; a line longer
// than kInlineChars (huge numbers only) continues in an allocated array.
class t_lineBuilder {
 public:
  static constexpr int kInlineChars = 256;  // [chars] room for any correction or product line

  t_lineBuilder() = default;
  t_lineBuilder(const t_lineBuilder&) = delete;
  t_lineBuilder& operator=(const t_lineBuilder&) = delete;

  void clear() {
    _length = 0;
    _spilled = false;
    _spill.clear();
  }
  void text(const char* chars, int length) {
    if (char* p = room(length)) {
      std::memcpy(p, chars, std::size_t(length));  // inline for the constant lengths
    } else {
      spill(chars, length);
    }
  }
  void text(const char* chars) { text(chars, int(std::strlen(chars))); }  // NUL-terminated
  void text(char ch) {
    if (char* p = room(1)) {
      *p = ch;
    } else {
      spill(&ch, 1);
    }
  }
  void fixed(double value, int width, int precision);
  void scientific(double value, int width, int precision);
  void integer(int value, int width, char fill = ' ');

  const char* data() const { return _spilled ? _spill.constData() : _buf; }
  int size() const { return _spilled ? int(_spill.size()) : _length; }
  void appendTo(QByteArray& out) const { out.append(data(), size()); }

 private:
  // Room for `length` more characters in the buffer, or null when they do not fit.
  char* room(int length) {
    if (_spilled || length > kInlineChars - _length) {
      return nullptr;
    }
    char* p = _buf + _length;
    _length += length;
    return p;
  }
  // Appends to the allocated array, moving the line there first.
  void spill(const char* chars, int length);
  void padded(const char* chars, int length, int width);

  int _length = 0;
  bool _spilled = false;  // the line is in _spill from now on
  QByteArray _spill;
  char _buf[kInlineChars];
};
}  // namespace vrofmt

#endif
