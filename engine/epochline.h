// Field reading of the clocks-and-orbits input lines, the way a text stream reads:
// runs of blanks and tabs separate fields; a number stops at the first character that
// cannot belong to it; a missing or unreadable number reads as 0, and so does every
// number after it on the same line. Integers are always decimal ("08" is 8).
#ifndef VRO_ENGINE_EPOCHLINE_H
#define VRO_ENGINE_EPOCHLINE_H

#include <QString>

class t_epochLineScanner {
 public:
  explicit t_epochLineScanner(const QString& line) : _line(line) {}

  void skipField() { readWord(); }
  QString readWord();
  int readInt();
  double readDouble();
  bool failed() const { return _failed; }

 private:
  void skipBlanks();
  QString _line;
  int _pos = 0;
  bool _failed = false;  // an unreadable number: it and every later one read as 0
};

#endif
