// Finds RTCM Version 3 frames in a byte stream that may be damaged, cut or mixed with other
// bytes: scans for the 0xD3 preamble, checks the reserved bits, the 10-bit length and the
// CRC-24Q, and on any failure moves on by one byte.
#ifndef VRO_TOOLS_DECODER_FRAMESCANNER_H
#define VRO_TOOLS_DECODER_FRAMESCANNER_H

#include <QByteArray>
#include <QtGlobal>

namespace vrodecoder {

constexpr int kFrameHeadBytes = 3;  // preamble and the two length bytes
constexpr int kFrameCrcBytes = 3;   // CRC-24Q after the payload
constexpr int kFrameOverheadBytes = kFrameHeadBytes + kFrameCrcBytes;

struct ScanCounts {
  qint64 frames = 0;         // frames with a good CRC, handed out by next()
  qint64 crcErrors = 0;      // frames whose CRC-24Q failed (one per damaged frame)
  qint64 skippedBytes = 0;   // bytes that belong to no good frame
  qint64 partialFrames = 0;  // a frame cut off by the end of the input (0 or 1)
  qint64 partialBytes = 0;   // bytes of that cut-off frame
};

class FrameScanner {
 public:
  // Adds input bytes.
  void append(const QByteArray& data);
  // Marks the end of the input: an incomplete frame left at the end is counted as partial.
  void finish();
  // Takes the next frame with a good CRC (preamble to CRC, inclusive) into *frame.
  // False when more input is needed (or, after finish(), when the input is used up).
  bool next(QByteArray* frame);

  const ScanCounts& counts() const { return _counts; }

 private:
  void skip(qint64 n);
  void compact();

  QByteArray _buf;
  qint64 _pos = 0;  // start of the unscanned bytes in _buf
  // Stream offset up to which a frame with a failed CRC reached: preambles found inside it
  // are tried as frames, but do not count as further CRC errors.
  qint64 _damagedUntil = 0;
  qint64 _consumed = 0;  // stream offset of _buf[0]
  bool _finished = false;
  ScanCounts _counts;
};

}  // namespace vrodecoder

#endif
