#include "framescanner.h"

#include "rtcm_corr.h"

namespace vrodecoder {

namespace {
constexpr unsigned char kPreamble = 0xD3;
constexpr unsigned char kReservedMask = 0xFC;  // upper 6 bits of the second frame byte
constexpr qint64 kCompactBytes = 65536;        // drop scanned bytes once this many pile up

unsigned byteAt(const QByteArray& b, qint64 i) { return static_cast<unsigned char>(b[i]); }
}  // namespace

void FrameScanner::append(const QByteArray& data) {
  compact();
  _buf.append(data);
}

void FrameScanner::finish() { _finished = true; }

void FrameScanner::skip(qint64 n) {
  _pos += n;
  _counts.skippedBytes += n;
}

void FrameScanner::compact() {
  if (_pos >= kCompactBytes || _pos == _buf.size()) {
    _buf.remove(0, _pos);
    _consumed += _pos;
    _pos = 0;
  }
}

bool FrameScanner::next(QByteArray* frame) {
  for (;;) {
    const qint64 start = _buf.indexOf(char(kPreamble), _pos);
    if (start < 0) {
      skip(_buf.size() - _pos);
      compact();
      return false;
    }
    skip(start - _pos);
    const qint64 avail = _buf.size() - _pos;
    const qint64 streamPos = _consumed + _pos;

    if (avail >= 2 && (byteAt(_buf, _pos + 1) & kReservedMask) != 0) {
      skip(1);  // not a frame start
      continue;
    }
    qint64 frameBytes = -1;
    if (avail >= kFrameHeadBytes) {
      const qint64 length =
          qint64((byteAt(_buf, _pos + 1) & 0x03u) << 8) | qint64(byteAt(_buf, _pos + 2));
      frameBytes = length + kFrameOverheadBytes;
    }
    if (frameBytes < 0 || avail < frameBytes) {
      if (!_finished) {
        return false;  // wait for the rest of the frame
      }
      // Cut off by the end of the input. A preamble inside a damaged frame is not a frame.
      if (_counts.partialFrames == 0 && streamPos >= _damagedUntil) {
        _counts.partialFrames = 1;
        _counts.partialBytes = avail;
      }
      skip(1);  // a real frame may still start later in these bytes
      continue;
    }

    const auto* data = reinterpret_cast<const unsigned char*>(_buf.constData() + _pos);
    const unsigned payloadEnd = unsigned(frameBytes - kFrameCrcBytes);
    const unsigned sent = (unsigned(data[payloadEnd]) << 16) |
                          (unsigned(data[payloadEnd + 1]) << 8) | unsigned(data[payloadEnd + 2]);
    if (CRC24(payloadEnd, data) != sent) {
      if (streamPos >= _damagedUntil) {
        ++_counts.crcErrors;
        _damagedUntil = streamPos + frameBytes;
      }
      skip(1);
      continue;
    }
    *frame = _buf.mid(_pos, frameBytes);
    _pos += frameBytes;
    ++_counts.frames;
    return true;
  }
}

}  // namespace vrodecoder
