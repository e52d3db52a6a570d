/*
 * Turns decoded correction and ephemeris records into text lines. The correction functions first
 * work out one epoch field per message through the shared EpochTracker and then put it before each
 * satellite's columns; URA and ephemeris lines do without the tracker. GPS-timed messages move the
 * tracker forward, while GLONASS messages only read it to find their day and week. Messages
 * therefore have to be passed in stream order, with one tracker for the whole stream.
 */
#include "correctionlines.h"

#include <QDate>
#include <cstdio>

#include "framescanner.h"
#include "vrognsstime.h"
#include "vroleap.h"

namespace vrodecoder {

namespace {

constexpr int kHalfDay = kSecPerDay / 2;
constexpr int kHalfWeek = kSecPerWeek / 2;
constexpr int kLineBytes = 160;     // a clock and orbit line without its epoch field fits
constexpr int kEphLineBytes = 512;  // an ephemeris line

const char kSsrLetters[] = {'G', 'R', 'E', 'C'};  // by SsrOrbitClock::System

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
  t_gpsTime epoch{-1, double(epochSeconds)};
  // Only the GPS branch changes the tracker. A GLONASS epoch that cannot be placed yet falls back
  // to week -1 and prints its bare seconds of day.
  if (isGpsMessage(messageNumber)) {
    epoch.week = epochs.gpsEpoch(epochSeconds);
  } else if (!epochs.gloToWeek(epochSeconds, &epoch)) {
    epoch.week = -1;
  }
  if (epoch.week >= 0) {
    std::snprintf(text, sizeof text, "  %d %.1f", epoch.week, epoch.sow);
  } else {
    std::snprintf(text, sizeof text, "  %.1f", double(epochSeconds));
  }
  return QByteArray(text);
}

// The clamped number of entries of a system: a decoded record never holds more.
int entries(int count, int maxCount) {
  // Bounds the loops over the fixed-size arrays of the records: a negative count gives 0, and one
  // above the array size gives the array size.
  return count < 0 ? 0 : (count > maxCount ? maxCount : count);
}

}  // namespace

int EpochTracker::gpsEpoch(int secondsOfWeek) {
  // Only a drop of more than half a week counts as a wrap: from 604790 to 5 the drop is 604785,
  // above 302400, so the week advances. A message slightly out of order, from 100 back to 95,
  // keeps the week. An unknown week stays unknown.
  if (_week >= 0 && _lastGpsSow >= 0 && _lastGpsSow - secondsOfWeek > kHalfWeek) {
    ++_week;  // the seconds of week wrapped: a new week began
  }
  _lastGpsSow = secondsOfWeek;
  return _week;
}

bool EpochTracker::latestGps(t_gpsTime* gps) const {
  if (_week < 0 || _lastGpsSow < 0) {
    return false;
  }
  *gps = t_gpsTime{_week, double(_lastGpsSow)};
  return true;
}

// A time of day does not name its day, so this picks the day that puts it within half a day of the
// latest GPS epoch. It leaves the tracker unchanged, and *gps is written only on success.
bool EpochTracker::gloToWeek(int secondsOfDay, t_gpsTime* gps) const {
  if (_week < 0 || _lastGpsSow < 0) {
    return false;
  }
  int day = _lastGpsSow / kSecPerDay;
  const int gpsSecondsOfDay = _lastGpsSow % kSecPerDay;
  // With the latest GPS epoch at 86410 (day 1, 10 s) and a GLONASS time of 86395, the difference
  // of 86385 exceeds 43200. The day drops to 0 and the result is 86395, 15 s before the GPS epoch
  // instead of almost a day after it.
  if (secondsOfDay - gpsSecondsOfDay > kHalfDay) {
    --day;  // GLONASS epoch just before the GPS day's midnight
  } else if (gpsSecondsOfDay - secondsOfDay > kHalfDay) {
    ++day;  // just after it
  }
  int w = _week;
  // Day -1 becomes day 6 of the week before, and day 7 becomes day 0 of the week after.
  if (day < 0) {
    day += kDaysPerWeek;
    --w;
  } else if (day >= kDaysPerWeek) {
    day -= kDaysPerWeek;
    ++w;
  }
  *gps = t_gpsTime{w, double(day * kSecPerDay + secondsOfDay)};
  return true;
}

QByteArray clockOrbitLines(int messageNumber, const ClockOrbit& co, EpochTracker& epochs) {
  const bool gps = isGpsMessage(messageNumber);
  // Done before the loop, so a GPS message without satellites still moves the tracker.
  const QByteArray epoch =
      epochField(messageNumber, gps ? co.GpsSecondOfWeek : co.GloSecondOfDay, epochs);
  const int count = gps ? entries(co.GpsSatCount, MaxGpsSats) : entries(co.GloSatCount, MaxGloSats);
  // Both systems share the array Sat; the GLONASS entries start at FirstGloSat.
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
    // A missing value prints as "-" padded to the width of the number it replaces, which keeps the
    // columns aligned between orbit, clock and combined messages.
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
    // The same split as in clockOrbitLines(): GLONASS satellites follow from FirstGloSat on.
    const CodeBiasSat& sat = bias.Sat[first + i];
    out += epoch;
    std::snprintf(text, sizeof text, " %c%02d  bias", gps ? 'G' : 'R', sat.SatNumber);
    out += text;
    // The bias count is clamped as well, since it bounds a second fixed-size array inside each
    // satellite.
    for (int b = 0; b < entries(sat.BiasCount, MaxBiasesPerSat); ++b) {
      std::snprintf(text, sizeof text, " %d %.2f", sat.Biases[b].BiasType,
                    double(sat.Biases[b].BiasValue));
      out += text;
    }
    out += '\n';
  }
  return out;
}

QByteArray uraLines(const SsrUra& rec) {
  static const char kLetters[] = {'G', 'R', 'E', 'C'};
  // System is the index into kLetters, so a value outside the four systems gives no lines.
  if (rec.System < SsrGps || rec.System > SsrBeidou) {
    return QByteArray();
  }
  QByteArray out;
  char line[kLineBytes];
  const int count = entries(rec.SatCount, SsrMaxSats);
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "  ura %d %c%02d %d %.5f\n", rec.EpochTime,
                  kLetters[rec.System], rec.Sat[i].SatId, rec.Sat[i].Ura,
                  SsrUraMetres(rec.Sat[i].Ura));
    out += line;
  }
  return out;
}

QByteArray ssrLines(const SsrOrbitClock& rec, int leapSeconds, EpochTracker& epochs) {
  // Guards the index into kSsrLetters, and returns before the tracker is touched.
  if (rec.System < SsrGps || rec.System > SsrBeidou) {
    return QByteArray();
  }
  char text[64];
  int week = -1;
  int sec = rec.EpochTime;
  if (rec.System == SsrGlonass) {
    // The latest GPS epoch comes first, so a recorded stream gets the leap seconds of its own
    // date. Today's date serves only until a GPS-timed message has been seen with a known week.
    if (leapSeconds < 0) {
      t_gpsTime latest;
      leapSeconds = epochs.latestGps(&latest) ? gpsUtcLeapSecondsAtGps(latest)
                                              : gpsUtcLeapSecondsOnUtcDate(QDate::currentDate());
    }
    // Moscow time is UTC + 3 h. Epoch 100 with 18 leap seconds gives 100 - 10800 + 18 = -10682,
    // which belongs to the day before. C++ keeps the sign in %, so a day is added and the
    // remainder taken again: 75718.
    const int gpsSecondsOfDay =
        ((rec.EpochTime - int(kMoscowMinusUtcS) + leapSeconds) % kSecPerDay + kSecPerDay) %
        kSecPerDay;
    sec = gpsSecondsOfDay;
    t_gpsTime gps;
    if (epochs.gloToWeek(gpsSecondsOfDay, &gps)) {
      week = gps.week;
      // From here sec counts from the start of the week; in the other branch it stays the GPS
      // seconds of day.
      sec = int(gps.sow);
    } else {
      week = -1;
    }
  } else {
    if (rec.System == SsrBeidou) {
      // The sum can pass the end of the week: 604790 + 14 gives 4. The shift has to come before
      // gpsEpoch(): after a GPS epoch of 5, an unshifted 604791 would be stored as the latest, and
      // the next GPS epoch would advance the week a second time.
      sec = (rec.EpochTime + int(kGpsMinusBdtS)) % kSecPerWeek;
    }
    // GPS, Galileo and BeiDou all feed the tracker here, so any of them can give the day for later
    // GLONASS messages.
    week = epochs.gpsEpoch(sec);
  }
  if (week >= 0) {
    std::snprintf(text, sizeof text, "  %d %.1f", week, double(sec));
  } else {
    std::snprintf(text, sizeof text, "  %.1f", double(sec));
  }
  const QByteArray epoch(text);
  QByteArray out;
  char line[kLineBytes];
  const int count = entries(rec.SatCount, SsrMaxSats);
  for (int i = 0; i < count; ++i) {
    const SsrSatCorr& s = rec.Sat[i];
    std::snprintf(line, sizeof line, " %c%02d  %3d  %10.3f  %8.3f %8.3f %8.3f\n",
                  kSsrLetters[rec.System], s.SatId, s.Iod, s.C0, s.Radial, s.AlongTrack,
                  s.CrossTrack);
    out += epoch;
    out += line;
  }
  return out;
}

namespace {

// The times, clock polynomial and orbit the 1019, 1042 and 1046 lines print alike;
// clockName is the prefix of the polynomial's coefficients ("af" or "a").
template <typename Eph>
QByteArray keplerText(const Eph& e, const char* clockName, double c0, double c1, double c2) {
  char text[kEphLineBytes];
  // The text begins with a blank because the callers insert it by %s directly after the preceding
  // number.
  std::snprintf(text, sizeof text,
                " toc %.0f toe %.0f %s0 %.12g %s1 %.12g %s2 %.12g sqrtA %.12g e %.12g i0 %.12g "
                "Omega0 %.12g omega %.12g M0 %.12g",
                e.Toc, e.Toe, clockName, c0, clockName, c1, clockName, c2, e.SqrtA, e.Eccentricity,
                e.I0, e.Omega0, e.Omega, e.M0);
  return QByteArray(text);
}

}  // namespace

QByteArray ephemerisLine(const EphGps& e) {
  char line[kEphLineBytes];
  // The QByteArray from keplerText() lives until the end of this statement, so the pointer from
  // constData() is valid during the call.
  std::snprintf(line, sizeof line, "  eph 1019 G%02d week %d iode %d iodc %d%s health %d ura %d\n",
                e.SatId, e.Week, e.Iode, e.Iodc,
                keplerText(e, "af", e.Af0, e.Af1, e.Af2).constData(), e.Health, e.SvAccuracy);
  return QByteArray(line);
}

QByteArray ephemerisLine(const EphGlonass& e) {
  char line[kEphLineBytes];
  // TkHalfMinute counts half minutes, so 1 prints as 30 seconds.
  std::snprintf(line, sizeof line,
                "  eph 1020 R%02d channel %d tb %d tk %02d:%02d:%02d x %.12g y %.12g z %.12g "
                "vx %.12g vy %.12g vz %.12g tau %.12g gamma %.12g health %d\n",
                e.SatId, e.FrequencyChannel, e.Tb, e.TkHours, e.TkMinutes, e.TkHalfMinute * 30, e.X,
                e.Y, e.Z, e.XDot, e.YDot, e.ZDot, e.TauN, e.GammaN, e.BnMsb);
  return QByteArray(line);
}

QByteArray ephemerisLine(const EphBeidou& e) {
  char line[kEphLineBytes];
  std::snprintf(line, sizeof line, "  eph 1042 C%02d week %d aode %d aodc %d%s health %d urai %d\n",
                e.SatId, e.Week, e.Aode, e.Aodc,
                keplerText(e, "a", e.Af0, e.Af1, e.Af2).constData(), e.Health, e.Urai);
  return QByteArray(line);
}

QByteArray ephemerisLine(const EphGalileo& e) {
  char line[kEphLineBytes];
  std::snprintf(line, sizeof line,
                "  eph 1046 E%02d week %d iodnav %d%s sisa %d e1b %d/%d e5b %d/%d\n", e.SatId,
                e.Week, e.IodNav, keplerText(e, "af", e.Af0, e.Af1, e.Af2).constData(), e.Sisa,
                e.E1bHealth, e.E1bValidity, e.E5bHealth, e.E5bValidity);
  return QByteArray(line);
}

int frameMessageNumber(const QByteArray& frame) {
  // The 12-bit number covers the first payload byte and half of the second, so both must be
  // present.
  if (frame.size() < kFrameHeadBytes + 2) {
    return 0;
  }
  // The unsigned casts keep bytes from 0x80 up from being sign-extended before the shift. Bytes
  // 0x42 0x40 give 0x420 | 0x4 = 0x424, message 1060.
  const auto b3 = static_cast<unsigned char>(frame[kFrameHeadBytes]);
  const auto b4 = static_cast<unsigned char>(frame[kFrameHeadBytes + 1]);
  return int((unsigned(b3) << 4) | (unsigned(b4) >> 4));
}

}  // namespace vrodecoder
