// Helpers shared by the fuzz targets: a reader that takes typed values from the fuzz
// input, and a check that aborts with a message (a finding for libFuzzer and a crash
// for the regression replay in the normal test suite).
#ifndef VRO_FUZZ_FUZZINPUT_H
#define VRO_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define VRO_FUZZ_CHECK(cond)                                                        \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace vrofuzz {

// Takes values from the front of the input; past its end every value reads as 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : _data(data), _size(size) {}

  size_t remaining() const { return _size - _pos; }
  const uint8_t* current() const { return _data + _pos; }

  template <typename T>
  T take() {
    T value{};
    unsigned char bytes[sizeof(T)] = {};
    const size_t n = remaining() < sizeof(T) ? remaining() : sizeof(T);
    std::memcpy(bytes, _data + _pos, n);
    _pos += n;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  // A value from lo to hi (both included).
  int takeInt(int lo, int hi) {
    const uint32_t span = uint32_t(int64_t(hi) - lo) + 1u;
    const uint32_t raw = take<uint32_t>();
    return int(int64_t(lo) + (span == 0 ? raw : raw % span));
  }

 private:
  const uint8_t* _data;
  size_t _size;
  size_t _pos = 0;
};

}  // namespace vrofuzz

#endif
