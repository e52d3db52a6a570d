// Strict check of a received correction stream: every byte must belong to a frame that
// carries a valid CRC and decodes with GetClockOrbitBias; frames are grouped into
// epochs by their multiple message indicator.
#ifndef VRO_TESTS_RELIABILITY_RTCMCHECK_H
#define VRO_TESTS_RELIABILITY_RTCMCHECK_H

#include <QByteArray>
#include <QList>
#include <QString>

struct DecodedEpoch {
  int gpsSecondOfWeek = -1;  // [s] -1 when the epoch holds no GPS satellite
  int gloSecondOfDay = -1;   // [s] -1 when the epoch holds no GLONASS satellite
  int gpsSats = 0;
  int gloSats = 0;
};

struct FrameCheck {
  qint64 frames = 0;            // frames that decoded
  qint64 badFrames = 0;         // frames with a CRC mismatch or content that does not decode
  qint64 strayBytes = 0;        // bytes that belong to no frame
  qint64 partialTailBytes = 0;  // an incomplete frame at the very end (a cut connection)
  qint64 incompleteEpochs = 0;  // epochs followed by another before their last message came
  bool openAtEnd = false;       // the data ends inside an epoch (after a frame, or cut)
  QList<DecodedEpoch> epochs;   // completed epochs, in order

  // Nothing lost or damaged inside the data; only its end may be cut.
  bool clean() const { return badFrames == 0 && strayBytes == 0 && incompleteEpochs == 0; }
  // Clean, and ending with a complete epoch.
  bool complete() const { return clean() && partialTailBytes == 0 && !openAtEnd; }
  QString summary() const;
};

// `data` is everything one connection delivered, from its first byte.
FrameCheck checkFrames(const QByteArray& data);

#endif
