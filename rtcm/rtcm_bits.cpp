// The bit writer, bit reader, CRC-24Q and frame check shared by every codec of the module.
#include "rtcm_bits.h"

namespace {

// Turns bit fields into length-prefixed frames closed by a CRC-24Q, and checks and reads such
// frames back. For writing, makeWriter comes first, then startFrame, the field writers and
// endFrame for each frame; several frames may follow one another in one buffer. Errors stay in the
// writer's or reader's overflow flag, so a caller can test it once at the end. For reading,
// checkFrame gives the payload length that makeReader needs, and the getters then consume the
// fields in order.
constexpr uint32_t kCrc24Poly = 0x1864CFB;  // CRC-24Q generator polynomial

// Register update for each value of the byte that enters the top of the register: the 8 shifts
// of the bitwise algorithm done once per value, at compile time.
struct Crc24Table {
  uint32_t entry[256];
};

constexpr Crc24Table makeCrc24Table() {
  Crc24Table table = {};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      // Bit 24 is the bit just shifted out; the polynomial has that bit set too, so the XOR also
      // clears it. For i = 1 it first appears at the eighth shift, giving entry 0x864CFB.
      if (crc & 0x1000000u) {
        crc ^= kCrc24Poly;
      }
    }
    table.entry[i] = crc & 0xFFFFFFu;
  }
  return table;
}

constexpr Crc24Table kCrc24Table = makeCrc24Table();

int minInt(int a, int b) { return a < b ? a : b; }

void putByte(rtcmbits::BitWriter* w, unsigned byte) {
  if (w->overflow) {
    return;
  }
  if (w->pos >= w->capacity) {
    w->overflow = 1;
    return;
  }
  w->buffer[w->pos++] = static_cast<unsigned char>(byte);
}

}  // namespace

unsigned CRC24(unsigned size, const unsigned char* data) {
  uint32_t crc = 0;
  for (unsigned i = 0; i < size; ++i) {
    crc = ((crc << 8) & 0xFFFFFFu) ^ kCrc24Table.entry[((crc >> 16) ^ data[i]) & 0xFFu];
  }
  return crc;
}

namespace rtcmbits {

BitWriter makeWriter(char* buffer, unsigned size) {
  BitWriter w = {reinterpret_cast<unsigned char*>(buffer), size, 0, 0, 0, 0, 0};
  return w;
}

void putBits(BitWriter* w, int bits, int64_t value) {
  if (bits < 1 || bits > kMaxFieldBits) {  // checked before the shift: keeps it defined
    w->overflow = 1;
    return;
  }
  const uint64_t mask = (uint64_t(1) << bits) - 1;
  // Bits already stored stay above the pending ones and do no harm, since each byte is masked on
  // output. With nothing pending, 12 bits of 0xFD2 store 0xFD and leave 0x2 pending.
  w->acc = (w->acc << bits) | (static_cast<uint64_t>(value) & mask);
  w->pending += bits;
  while (w->pending >= 8) {
    w->pending -= 8;
    putByte(w, static_cast<unsigned>(w->acc >> w->pending) & 0xFFu);
  }
}

void putSignMagnitude(BitWriter* w, int bits, int64_t value) {
  if (bits < 2 || bits > kMaxFieldBits) {
    w->overflow = 1;
    return;
  }
  // Negating in unsigned arithmetic stays defined even for the lowest int64_t. In 8 bits, -5
  // becomes 0x80 | 0x05 = 0x85.
  const uint64_t magnitude =
      value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t sign = value < 0 ? uint64_t(1) << (bits - 1) : 0;
  putBits(w, bits, static_cast<int64_t>(sign | (magnitude & ((uint64_t(1) << (bits - 1)) - 1))));
}

void startFrame(BitWriter* w) {
  w->frameStart = w->pos;
  w->acc = 0;
  w->pending = 0;
  putBits(w, 8, kPreamble);
  putBits(w, 6, 0);
  putBits(w, kLengthBits, 0);  // filled in by endFrame
}

void endFrame(BitWriter* w) {
  if (w->pending > 0) {
    putBits(w, 8 - w->pending, 0);
  }
  // After an overflow the head bytes may not have been stored, so they must not be patched.
  if (w->overflow) {
    return;
  }
  const unsigned length = w->pos - w->frameStart - kFrameHeadBytes;
  if (length > kMaxPayloadBytes) {
    w->overflow = 1;  // the codecs split their messages before this; a frame cannot say more
    return;
  }
  w->buffer[w->frameStart + 1] |= static_cast<unsigned char>((length >> 8) & 0x03u);
  w->buffer[w->frameStart + 2] = static_cast<unsigned char>(length & 0xFFu);
  // The CRC covers head and payload, so the length must already be in place. The padding above
  // makes these 24 bits land on whole bytes.
  putBits(w, kCrcBits, CRC24(w->pos - w->frameStart, w->buffer + w->frameStart));
}

BitReader makeReader(const unsigned char* payload, unsigned bytes) {
  BitReader r = {payload, bytes * 8, 0, 0};
  return r;
}

uint32_t getBits(BitReader* r, int bits) {
  if (r->overflow || bits < 1 || bits > kMaxFieldBits ||
      bits > static_cast<int>(r->capacity - r->pos)) {
    r->overflow = 1;
    return 0;
  }
  uint64_t value = 0;
  int left = bits;
  while (left > 0) {
    const unsigned offset = r->pos & 7u;
    // Takes no more than the current byte still holds: 10 bits from position 6 are read as 2, then
    // 8.
    const int take = minInt(static_cast<int>(8 - offset), left);
    const unsigned byte = r->data[r->pos >> 3];
    value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
    r->pos += take;
    left -= take;
  }
  return static_cast<uint32_t>(value);
}

int32_t getSigned(BitReader* r, int bits) {
  const uint32_t raw = getBits(r, bits);
  if (r->overflow) {
    return 0;
  }
  const int64_t value = raw;
  // With 20 bits, raw 0xFFFFF gives 1048575 - 1048576 = -1; the 64-bit type leaves room for 2^32
  // when bits is 32.
  return static_cast<int32_t>((raw >> (bits - 1)) & 1u ? value - (int64_t(1) << bits) : value);
}

int64_t getSignMagnitude(BitReader* r, int bits) {
  if (bits < 2) {
    r->overflow = 1;
    return 0;
  }
  const uint32_t raw = getBits(r, bits);
  const int64_t magnitude = static_cast<int64_t>(raw & ((uint64_t(1) << (bits - 1)) - 1));
  return (raw >> (bits - 1)) & 1u ? -magnitude : magnitude;
}

int checkFrame(const unsigned char* data, unsigned size, unsigned* payloadBytes) {
  // A frame with an empty payload is exactly 6 bytes, so it is refused here when nothing follows
  // it.
  if (size <= kFrameOverheadBytes) {
    return kFrameShort;
  }
  if (data[0] != kPreamble || (data[1] & kReservedMask) != 0) {
    return kFrameBad;
  }
  const unsigned length = ((data[1] & 0x03u) << 8) | data[2];
  if (size < length + kFrameOverheadBytes) {
    return kFrameExceedsBuffer;
  }
  const unsigned char* crcBytes = data + kFrameHeadBytes + length;
  const unsigned sent = (unsigned(crcBytes[0]) << 16) | (unsigned(crcBytes[1]) << 8) | crcBytes[2];
  if (CRC24(kFrameHeadBytes + length, data) != sent) {
    return kFrameCrcMismatch;
  }
  *payloadBytes = length;
  return kFrameOk;
}

}  // namespace rtcmbits
