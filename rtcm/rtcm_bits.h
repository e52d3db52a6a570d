// Internal to the correction message module: the one bit writer and bit reader of every
// codec, the RTCM Version 3 frame (preamble, length, CRC-24Q) and its check.
#ifndef VRO_RTCM_BITS_H
#define VRO_RTCM_BITS_H

#include <cstdint>

extern "C" {
// CRC-24Q of `size` bytes; declared for the users in rtcm_corr.h as well.
unsigned CRC24(unsigned size, const unsigned char* data);
}

namespace rtcmbits {

constexpr unsigned kPreamble = 0xD3;     // first byte of every frame
constexpr unsigned kFrameHeadBytes = 3;  // preamble, 6 reserved bits, 10-bit length
constexpr unsigned kFrameCrcBytes = 3;   // CRC-24Q after the payload
constexpr unsigned kFrameOverheadBytes = kFrameHeadBytes + kFrameCrcBytes;
constexpr unsigned kReservedMask = 0xFC;     // reserved bits in the second frame byte
constexpr unsigned kMaxPayloadBytes = 1023;  // the 10-bit length field
constexpr int kLengthBits = 10;
constexpr int kCrcBits = 24;
constexpr int kMaxFieldBits = 32;  // widest field either side handles

// Results of checkFrame; each codec's public results have the same values.
constexpr int kFrameOk = 0;
constexpr int kFrameBad = -2;             // no 0xD3 preamble or reserved frame bits set
constexpr int kFrameCrcMismatch = -3;     // CRC-24Q does not match
constexpr int kFrameShort = -30;          // under 7 bytes
constexpr int kFrameExceedsBuffer = -32;  // the buffer is shorter than the frame

// ---------------------------------------------------------------------------------------------
// Bit writer: fields most significant bit first, straight into the caller's buffer. Running
// out of room, a field width outside 1 .. 32 or a payload over kMaxPayloadBytes is sticky:
// nothing more is stored and the encoder's result becomes 0.
// ---------------------------------------------------------------------------------------------
struct BitWriter {
  unsigned char* buffer;
  unsigned capacity;    // [bytes] of buffer
  unsigned pos;         // [bytes] stored so far
  uint64_t acc;         // pending bits in the low `pending` bits
  int pending;          // 0 .. 7 between calls
  int overflow;         // 1 once a byte did not fit
  unsigned frameStart;  // [bytes] offset of the current frame's preamble
};

BitWriter makeWriter(char* buffer, unsigned size);

// Writes the low `bits` (1 .. 32) bits of value (two's complement for a negative value).
void putBits(BitWriter* w, int bits, int64_t value);

// Writes a sign bit (1: negative) and |value| in the other bits - 1 bits.
void putSignMagnitude(BitWriter* w, int bits, int64_t value);

// Frame head with a zero length; endFrame pads the payload to whole bytes, fills in its
// length and appends the CRC.
void startFrame(BitWriter* w);
void endFrame(BitWriter* w);

// ---------------------------------------------------------------------------------------------
// Bit reader: fields most significant bit first from a message payload. Reading past the
// payload is sticky: every later field reads 0 and the message is refused as short.
// ---------------------------------------------------------------------------------------------
struct BitReader {
  const unsigned char* data;
  unsigned capacity;  // [bits] readable
  unsigned pos;       // [bits] consumed
  int overflow;       // 1 once a field did not fit
};

BitReader makeReader(const unsigned char* payload, unsigned bytes);

// Reads `bits` (1 .. 32) bits as an unsigned value.
uint32_t getBits(BitReader* r, int bits);

// Reads `bits` bits as a two's complement value.
int32_t getSigned(BitReader* r, int bits);

// Reads `bits` bits as a sign bit (1: negative) and a magnitude.
int64_t getSignMagnitude(BitReader* r, int bits);

// Checks the frame at the start of `data` (`size` bytes available): kFrameOk with its
// payload length in *payloadBytes, or one of the failures above, checked in this order:
// short, preamble and reserved bits, length against the buffer, CRC.
int checkFrame(const unsigned char* data, unsigned size, unsigned* payloadBytes);

}  // namespace rtcmbits

#endif  // VRO_RTCM_BITS_H
