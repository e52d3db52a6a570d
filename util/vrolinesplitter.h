// Splitting a byte stream into lines, with a bound on the length of a line: a peer that
// never sends a line feed must not make memory grow without bound. Pure (no sockets),
// used by the readers of both input connections.
#ifndef VRO_UTIL_VROLINESPLITTER_H
#define VRO_UTIL_VROLINESPLITTER_H

#include <QByteArray>
#include <cstring>

class t_lineSplitter {
 public:
  // A line of more than maxLineBytes bytes, its line feed included, is dropped whole.
  explicit t_lineSplitter(qsizetype maxLineBytes) : _maxLineBytes(maxLineBytes) {}

  // Feeds bytes as they arrived. onLine(const QByteArray& line) gets every complete line
  // with its '\n' (and a '\r' before it, if sent); onOverlong() is called once for each
  // line dropped for its length, as soon as it is known to be too long. A line is only
  // valid during its call.
  template <class OnLine, class OnOverlong>
  void feed(const char* data, qsizetype size, OnLine&& onLine, OnOverlong&& onOverlong) {
    qsizetype pos = 0;
    while (pos < size) {
      const void* found = std::memchr(data + pos, '\n', std::size_t(size - pos));
      if (!found) {
        if (!_dropping) {
          _partial.append(data + pos, size - pos);
          if (_partial.size() > _maxLineBytes) {
            _partial.resize(0);
            _dropping = true;
            onOverlong();
          }
        }
        return;
      }
      const qsizetype end = static_cast<const char*>(found) - data + 1;  // past the line feed
      if (_dropping) {
        _dropping = false;  // the tail of an overlong line
      } else if (_partial.size() + (end - pos) > _maxLineBytes) {
        _partial.resize(0);
        onOverlong();
      } else {
        // The line is built in _partial, which keeps its capacity from line to line.
        _partial.append(data + pos, end - pos);
        onLine(static_cast<const QByteArray&>(_partial));
        _partial.resize(0);
      }
      pos = end;
    }
  }

  // Forgets a partial line (a new connection).
  void reset() {
    _partial.resize(0);
    _dropping = false;
  }

  // True while bytes of a line without its line feed are held.
  bool partial() const { return !_partial.isEmpty() || _dropping; }

 private:
  qsizetype _maxLineBytes;
  QByteArray _partial;     // bytes of a line without its line feed yet
  bool _dropping = false;  // inside an overlong line, up to its line feed
};

#endif
