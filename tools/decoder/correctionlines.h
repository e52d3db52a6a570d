// Text lines of decoded state-space correction messages, one line per satellite, in the
// layout of the correction record files the server writes, so that the two can be compared
// line by line.
//
// Clock and orbit messages (4050, 4051, 4053, 4054, 4056, 4057):
//   "  <week> <sec> <sat>  <iod>  <clock>  <radial> <along> <cross>\n"  (week known)
//   "  <sec> <sat>  <iod>  <clock>  <radial> <along> <cross>\n"         (week unknown)
// printf layout "%.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f", values in metres. An orbit message
// carries no clock and a clock message no orbit: the missing columns hold "-".
// Code bias messages (4052, 4055):
//   "  [<week> ]<sec> <sat>  bias" followed by " <type> <value>" per bias ("%d %.2f", metres).
// <sec>: GPS seconds of week; for GLONASS messages the seconds of day, or the GPS seconds of
// week when the week is known and a GPS message has given the day.
// Standard SSR combined messages (1060, 1066, 1243, 1261): the clock and orbit layout, with
// C0 as the clock, the message's IOD and the satellite letters G, R, E, C. Galileo epochs are
// GPS seconds of week, BeiDou epochs (BDT) are shifted by 14 s to GPS time and GLONASS epochs
// (Moscow time of day) are taken to GPS seconds of day with the given GPS - UTC leap seconds.
// Ephemeris messages (1019, 1020, 1042, 1046): one line per message,
//   "  eph <number> <sat> <name> <value> ..." with the message's main values.
#ifndef VRO_TOOLS_DECODER_CORRECTIONLINES_H
#define VRO_TOOLS_DECODER_CORRECTIONLINES_H

#include <QByteArray>

#include "rtcm_corr.h"
#include "rtcm_eph.h"
#include "rtcm_ssr.h"
#include "vrognsstime.h"

namespace vrodecoder {

// Epoch bookkeeping across messages: the week (given by the user, advanced when the GPS
// seconds of week wrap) and the day of the latest GPS message.
class EpochTracker {
 public:
  explicit EpochTracker(int week = -1) : _week(week) {}
  bool weekKnown() const { return _week >= 0; }
  // A GPS message's epoch: returns the week to print it with (advanced across a week wrap).
  int gpsEpoch(int secondsOfWeek);
  // A GLONASS message's epoch as GPS time, when the week and a GPS day are known.
  bool gloToWeek(int secondsOfDay, t_gpsTime* gps) const;
  // GPS time of the latest GPS message; false while its week or seconds are unknown.
  bool latestGps(t_gpsTime* gps) const;

 private:
  int _week;             // -1: unknown
  int _lastGpsSow = -1;  // [s] GPS seconds of week of the latest GPS message, -1: none yet
};

// Lines of one decoded message. messageNumber: 4050 .. 4057; co holds a clock and orbit
// message, bias a code bias message, each decoded into a record cleared before.
QByteArray clockOrbitLines(int messageNumber, const ClockOrbit& co, EpochTracker& epochs);
QByteArray codeBiasLines(int messageNumber, const CodeBias& bias, EpochTracker& epochs);

// Lines of one decoded SSR combined message. leapSeconds [s]: GPS - UTC, for GLONASS; a
// negative value takes it from the leap-second table at the latest GPS epoch (the current
// value while none is known).
QByteArray ssrLines(const SsrOrbitClock& rec, int leapSeconds, EpochTracker& epochs);

// Lines of one decoded SSR URA message: "  ura <epoch> <sat> <code> <URA [m]>" per satellite,
// <epoch> the message's epoch time field as sent.
QByteArray uraLines(const SsrUra& rec);

// The line of one decoded ephemeris message.
QByteArray ephemerisLine(const EphGps& eph);
QByteArray ephemerisLine(const EphGlonass& eph);
QByteArray ephemerisLine(const EphBeidou& eph);
QByteArray ephemerisLine(const EphGalileo& eph);

// Message number of a frame with a good CRC (12 bits after the 3 head bytes), 0 if too short.
int frameMessageNumber(const QByteArray& frame);

}  // namespace vrodecoder

#endif
