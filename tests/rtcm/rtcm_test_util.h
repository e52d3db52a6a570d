// Test helpers for the correction message module: hex byte strings, an independent bit
// packer and extractor, hand-made frames, the frames of an encoder output and the worked
// example record.
#ifndef VRO_TESTS_RTCM_TEST_UTIL_H
#define VRO_TESTS_RTCM_TEST_UTIL_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstring>

#include "rtcm_corr.h"

namespace rtcmtest {

// "D3 00 0F ..." -> bytes.
inline QByteArray hexBytes(const char* text) {
  return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline QString toHex(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Bit value at `bitPos` counted from the most significant bit of bytes[0].
inline int bitAt(const QByteArray& bytes, int bitPos) {
  return (static_cast<unsigned char>(bytes.at(bitPos / 8)) >> (7 - bitPos % 8)) & 1;
}

inline uint32_t bitsAt(const QByteArray& bytes, int bitPos, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = (value << 1) | static_cast<uint32_t>(bitAt(bytes, bitPos + i));
  }
  return value;
}

inline int32_t signedBitsAt(const QByteArray& bytes, int bitPos, int width) {
  const int64_t value = bitsAt(bytes, bitPos, width);
  return static_cast<int32_t>(bitAt(bytes, bitPos) ? value - (int64_t(1) << width) : value);
}

// Packs fields most significant bit first, one bit at a time.
class BitPacker {
 public:
  void put(int width, int64_t value) {
    for (int i = width - 1; i >= 0; --i) {
      putBit(static_cast<int>((static_cast<uint64_t>(value) >> i) & 1u));
    }
  }
  QByteArray bytes() const { return _bytes; }  // padded with zero bits

 private:
  void putBit(int bit) {
    if (_bits % 8 == 0) {
      _bytes.append('\0');
    }
    if (bit) {
      _bytes[_bytes.size() - 1] = char(_bytes.at(_bytes.size() - 1) | (0x80 >> (_bits % 8)));
    }
    ++_bits;
  }
  QByteArray _bytes;
  int _bits = 0;
};

inline unsigned crcOf(const QByteArray& bytes) {
  return CRC24(unsigned(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()));
}

// Puts `payload` into a frame with a correct length and CRC.
inline QByteArray makeFrame(const QByteArray& payload) {
  QByteArray frame;
  frame.append(char(0xD3));
  frame.append(char((payload.size() >> 8) & 0x03));
  frame.append(char(payload.size() & 0xFF));
  frame.append(payload);
  const unsigned crc = crcOf(frame);
  frame.append(char((crc >> 16) & 0xFF));
  frame.append(char((crc >> 8) & 0xFF));
  frame.append(char(crc & 0xFF));
  return frame;
}

// Recomputes the CRC of a frame after its bytes were changed.
inline void refreshCrc(QByteArray* frame) {
  const int body = frame->size() - 3;
  const unsigned crc = crcOf(frame->left(body));
  (*frame)[body] = char((crc >> 16) & 0xFF);
  (*frame)[body + 1] = char((crc >> 8) & 0xFF);
  (*frame)[body + 2] = char(crc & 0xFF);
}

// One frame of an encoder output, read with the independent extractor.
struct FrameInfo {
  QByteArray frame;
  QByteArray payload;
  int number = 0;
  int epoch = 0;
  int mmi = 0;
  int satCount = 0;
  int headerBits = 0;  // bits before the first satellite block
};

inline int epochBitsOf(int number) {
  return (number == MsgGloOrbit || number == MsgGloClock || number == MsgGloCombined) ? 17 : 20;
}

// Splits an encoder output into frames; an inconsistent length leaves the list short.
inline QList<FrameInfo> framesOf(const QByteArray& out) {
  QList<FrameInfo> frames;
  int pos = 0;
  while (pos + 6 <= out.size()) {
    const int length = ((static_cast<unsigned char>(out.at(pos + 1)) & 3) << 8) |
                       static_cast<unsigned char>(out.at(pos + 2));
    if (pos + length + 6 > out.size() || length < 2) {
      break;
    }
    FrameInfo f;
    f.frame = out.mid(pos, length + 6);
    f.payload = out.mid(pos + 3, length);
    f.number = int(bitsAt(f.payload, 0, 12));
    const int epochBits = epochBitsOf(f.number);
    f.epoch = int(bitsAt(f.payload, 12, epochBits));
    f.mmi = int(bitsAt(f.payload, 12 + epochBits, 1));
    f.satCount = int(bitsAt(f.payload, 12 + epochBits + 7, 5));
    f.headerBits = 12 + epochBits + 12;
    frames.append(f);
    pos += length + 6;
  }
  return frames;
}

// The output of one encoder call; `make` is MakeClockOrbit or MakeBias.
template <typename Record>
QByteArray encodeWith(unsigned (*make)(const Record*, int, int, char*, unsigned),
                      const Record& record, int selector, int moreMessages, unsigned size) {
  QByteArray out(int(size), '\0');
  out.truncate(int(make(&record, selector, moreMessages, out.data(), size)));
  return out;
}

inline QByteArray encodeClockOrbit(const ClockOrbit& co, int selector, int moreMessages,
                                   unsigned size = 4096) {
  return encodeWith(MakeClockOrbit, co, selector, moreMessages, size);
}

inline QByteArray encodeBias(const CodeBias& b, int selector, int moreMessages,
                             unsigned size = 4096) {
  return encodeWith(MakeBias, b, selector, moreMessages, size);
}

// The worked example: one GPS and one GLONASS satellite, orbits and clocks.
inline ClockOrbit workedExample() {
  ClockOrbit co;
  std::memset(&co, 0, sizeof co);
  co.GpsSecondOfWeek = 345600;
  co.GloSecondOfDay = 12345;
  co.GpsSatCount = 1;
  co.GloSatCount = 1;
  co.ClockPresent = 1;
  co.OrbitPresent = 1;
  co.OrbitIndicator1 = 1;
  co.OrbitIndicator2 = 0;
  ClockOrbit::SatData& g = co.Sat[0];
  g.SatNumber = 5;
  g.Iod = 77;
  g.Radial = 0.125;
  g.AlongTrack = -0.5;
  g.CrossTrack = 1.5;
  g.RadialRate = 0.0009765625;
  g.AlongTrackRate = -0.0009765625;
  g.CrossTrackRate = 0.5;
  g.RadialAccel = 0.00000095367431640625;
  g.AlongTrackAccel = -0.00000095367431640625;
  g.CrossTrackAccel = 0;
  g.ClockOffset = 1.25;
  g.ClockRate = 0.0009765625;
  g.ClockAccel = 0.00000095367431640625;
  ClockOrbit::SatData& r = co.Sat[FirstGloSat];
  r.SatNumber = 3;
  r.Iod = 33;
  r.Radial = -0.125;
  r.AlongTrack = 0.25;
  r.ClockOffset = -3.25;
  return co;
}

inline const char* kWorked4056 =
    "D3 00 26 FD 85 46 00 80 11 53 40 01 F7 FF 83 00 17 70 00 18 7F FE 7C 30 D4 00 00 13 FF FF "
    "00 00 02 00 4E 20 00 61 00 00 40 63 26 9C";
inline const char* kWorked4057 =
    "D3 00 26 FD 91 81 C8 00 86 43 FF F0 60 01 F4 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 00 17 F9 A7 00 00 00 00 00 00 79 6A B3";
inline const char* kWorked4051 = "D3 00 0F FD 35 46 00 00 11 53 40 13 88 00 18 40 00 10 B8 90 0D";

// The code bias example: GPS 5 with (1, 0.5 m) and (2, -0.25 m), GLONASS 3 with (4, 1.25 m).
inline CodeBias biasExample() {
  CodeBias b;
  std::memset(&b, 0, sizeof b);
  b.GpsSecondOfWeek = 345600;
  b.GloSecondOfDay = 12345;
  b.GpsSatCount = 1;
  b.GloSatCount = 1;
  b.Sat[0].SatNumber = 5;
  b.Sat[0].BiasCount = 2;
  b.Sat[0].Biases[0] = {1, 0.5f};
  b.Sat[0].Biases[1] = {2, -0.25f};
  b.Sat[FirstGloSat].SatNumber = 3;
  b.Sat[FirstGloSat].BiasCount = 1;
  b.Sat[FirstGloSat].Biases[0] = {4, 1.25f};
  return b;
}

inline const char* kBias4052 = "D3 00 0E FD 45 46 00 80 11 44 10 00 32 17 FF F3 80 3E 32 0D";
inline const char* kBias4055 = "D3 00 0A FD 70 30 39 00 10 C2 40 00 7D 87 2A FB";

}  // namespace rtcmtest

#endif  // VRO_TESTS_RTCM_TEST_UTIL_H
