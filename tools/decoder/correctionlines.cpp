#include "correctionlines.h"

#include <cstdio>

#include "framescanner.h"

namespace vrodecoder {

namespace {

constexpr int kHalfDay = kSecondsPerDay / 2;
constexpr int kHalfWeek = kSecondsPerWeek / 2;
constexpr int kLineBytes = 160;  // a clock and orbit line without its epoch field fits

bool isGpsMessage(int messageNumber) {
  return messageNumber == MsgGpsOrbit || messageNumber == MsgGpsClock ||
         messageNumber == MsgGpsBias || messageNumber == MsgGpsCombined;
}

bool hasOrbit(int messageNumber) {
  return messageNumber == MsgGpsOrbit || messageNumber == MsgGloOrbit ||
         messageNumber == MsgGpsCombined || messageNumber == MsgGloCombined;
}

bool hasClock(int messageNumber) {
  return messageNumber == MsgGpsClock || messageNumber == MsgGloClock ||
         messageNumber == MsgGpsCombined || messageNumber == MsgGloCombined;
}

// "  <week> <sec>" or "  <sec>" for the message's epoch.
QByteArray epochField(int messageNumber, int epochSeconds, EpochTracker& epochs) {
  char text[64];
  int week = -1;
  int sow = epochSeconds;
  if (isGpsMessage(messageNumber)) {
    week = epochs.gpsEpoch(epochSeconds);
  } else if (!epochs.gloToWeek(epochSeconds, &week, &sow)) {
    week = -1;
  }
  if (week >= 0) {
    std::snprintf(text, sizeof text, "  %d %.1f", week, double(sow));
  } else {
    std::snprintf(text, sizeof text, "  %.1f", double(epochSeconds));
  }
  return QByteArray(text);
}

// The clamped number of entries of a system: a decoded record never holds more.
int entries(int count, int maxCount) {
  return count < 0 ? 0 : (count > maxCount ? maxCount : count);
}

}  // namespace

int EpochTracker::gpsEpoch(int secondsOfWeek) {
  if (_week >= 0 && _lastGpsSow >= 0 && _lastGpsSow - secondsOfWeek > kHalfWeek) {
    ++_week;  // the seconds of week wrapped: a new week began
  }
  _lastGpsSow = secondsOfWeek;
  return _week;
}

bool EpochTracker::gloToWeek(int secondsOfDay, int* week, int* secondsOfWeek) const {
  if (_week < 0 || _lastGpsSow < 0) {
    return false;
  }
  int day = _lastGpsSow / kSecondsPerDay;
  const int gpsSecondsOfDay = _lastGpsSow % kSecondsPerDay;
  if (secondsOfDay - gpsSecondsOfDay > kHalfDay) {
    --day;  // GLONASS epoch just before the GPS day's midnight
  } else if (gpsSecondsOfDay - secondsOfDay > kHalfDay) {
    ++day;  // just after it
  }
  int w = _week;
  if (day < 0) {
    day += 7;
    --w;
  } else if (day > 6) {
    day -= 7;
    ++w;
  }
  *week = w;
  *secondsOfWeek = day * kSecondsPerDay + secondsOfDay;
  return true;
}

QByteArray clockOrbitLines(int messageNumber, const ClockOrbit& co, EpochTracker& epochs) {
  const bool gps = isGpsMessage(messageNumber);
  const QByteArray epoch =
      epochField(messageNumber, gps ? co.GpsSecondOfWeek : co.GloSecondOfDay, epochs);
  const int count = gps ? entries(co.GpsSatCount, MaxGpsSats) : entries(co.GloSatCount, MaxGloSats);
  const int first = gps ? 0 : FirstGloSat;
  const bool orbit = hasOrbit(messageNumber);
  const bool clock = hasClock(messageNumber);

  QByteArray out;
  char line[kLineBytes];
  for (int i = 0; i < count; ++i) {
    const ClockOrbit::SatData& sd = co.Sat[first + i];
    char clk[32];
    char rad[32];
    char alo[32];
    char crs[32];
    if (clock) {
      std::snprintf(clk, sizeof clk, "%10.3f", sd.ClockOffset);
    } else {
      std::snprintf(clk, sizeof clk, "%10s", "-");
    }
    if (orbit) {
      std::snprintf(rad, sizeof rad, "%8.3f", sd.Radial);
      std::snprintf(alo, sizeof alo, "%8.3f", sd.AlongTrack);
      std::snprintf(crs, sizeof crs, "%8.3f", sd.CrossTrack);
    } else {
      std::snprintf(rad, sizeof rad, "%8s", "-");
      std::snprintf(alo, sizeof alo, "%8s", "-");
      std::snprintf(crs, sizeof crs, "%8s", "-");
    }
    std::snprintf(line, sizeof line, " %c%02d  %3d  %s  %s %s %s\n", gps ? 'G' : 'R', sd.SatNumber,
                  sd.Iod, clk, rad, alo, crs);
    out += epoch;
    out += line;
  }
  return out;
}

QByteArray codeBiasLines(int messageNumber, const CodeBias& bias, EpochTracker& epochs) {
  const bool gps = isGpsMessage(messageNumber);
  const QByteArray epoch =
      epochField(messageNumber, gps ? bias.GpsSecondOfWeek : bias.GloSecondOfDay, epochs);
  const int count =
      gps ? entries(bias.GpsSatCount, MaxGpsSats) : entries(bias.GloSatCount, MaxGloSats);
  const int first = gps ? 0 : FirstGloSat;

  QByteArray out;
  char text[64];
  for (int i = 0; i < count; ++i) {
    const CodeBiasSat& sat = bias.Sat[first + i];
    out += epoch;
    std::snprintf(text, sizeof text, " %c%02d  bias", gps ? 'G' : 'R', sat.SatNumber);
    out += text;
    for (int b = 0; b < entries(sat.BiasCount, MaxBiasesPerSat); ++b) {
      std::snprintf(text, sizeof text, " %d %.2f", sat.Biases[b].BiasType,
                    double(sat.Biases[b].BiasValue));
      out += text;
    }
    out += '\n';
  }
  return out;
}

int frameMessageNumber(const QByteArray& frame) {
  if (frame.size() < kFrameHeadBytes + 2) {
    return 0;
  }
  const auto b3 = static_cast<unsigned char>(frame[kFrameHeadBytes]);
  const auto b4 = static_cast<unsigned char>(frame[kFrameHeadBytes + 1]);
  return int((unsigned(b3) << 4) | (unsigned(b4) >> 4));
}

}  // namespace vrodecoder
