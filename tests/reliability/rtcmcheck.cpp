#include "rtcmcheck.h"

#include <cstring>

#include "rtcm_corr.h"

namespace {
constexpr unsigned char kPreamble = 0xD3;
constexpr int kFrameOverheadBytes = 6;  // 3 header bytes and 3 CRC bytes

// Payload length declared by a frame header; -1 when fewer than 3 bytes are left.
int declaredLength(const QByteArray& data, int pos) {
  if (data.size() - pos < 3) {
    return -1;
  }
  return ((quint8(data[pos + 1]) & 0x03) << 8) | quint8(data[pos + 2]);
}

DecodedEpoch epochOf(const ClockOrbit& co) {
  DecodedEpoch e;
  e.gpsSats = co.GpsSatCount;
  e.gloSats = co.GloSatCount;
  if (co.GpsSatCount > 0) {
    e.gpsSecondOfWeek = co.GpsSecondOfWeek;
  }
  if (co.GloSatCount > 0) {
    e.gloSecondOfDay = co.GloSecondOfDay;
  }
  return e;
}
}  // namespace

QString FrameCheck::summary() const {
  return QStringLiteral(
             "%1 frames, %2 epochs, %3 bad frames, %4 stray bytes, %5 bytes of a cut "
             "frame at the end, %6 incomplete epochs%7")
      .arg(frames)
      .arg(epochs.size())
      .arg(badFrames)
      .arg(strayBytes)
      .arg(partialTailBytes)
      .arg(incompleteEpochs)
      .arg(openAtEnd ? QStringLiteral(", ends inside an epoch") : QString());
}

FrameCheck checkFrames(const QByteArray& data) {
  FrameCheck out;
  ClockOrbit co;
  std::memset(&co, 0, sizeof co);
  bool open = false;  // the record holds messages of an epoch not yet complete
  int pos = 0;
  while (pos < data.size()) {
    if (quint8(data[pos]) != kPreamble) {
      ++out.strayBytes;
      ++pos;
      continue;
    }
    const int length = declaredLength(data, pos);
    if (length < 0 || pos + length + kFrameOverheadBytes > data.size()) {
      out.partialTailBytes = data.size() - pos;
      break;
    }
    int used = 0;
    int r =
        GetClockOrbitBias(&co, nullptr, data.constData() + pos, unsigned(data.size() - pos), &used);
    if ((r == DecodeEpochMismatch || r == DecodeContentMismatch) && open) {
      // The frame begins another epoch: the open one lost its last message.
      ++out.incompleteEpochs;
      std::memset(&co, 0, sizeof co);
      open = false;
      r = GetClockOrbitBias(&co, nullptr, data.constData() + pos, unsigned(data.size() - pos),
                            &used);
    }
    if (r != DecodeMoreFollows && r != DecodeEpochComplete) {
      ++out.badFrames;
      std::memset(&co, 0, sizeof co);
      open = false;
      pos += length + kFrameOverheadBytes;  // a frame with a good header: skip it whole
      continue;
    }
    ++out.frames;
    pos += used;
    if (r == DecodeEpochComplete) {
      out.epochs.append(epochOf(co));
      std::memset(&co, 0, sizeof co);
      open = false;
    } else {
      open = true;
    }
  }
  out.openAtEnd = open || out.partialTailBytes > 0;
  return out;
}
