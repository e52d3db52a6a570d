// Broadcast ephemeris records as RTCM Version 3 ephemeris frames (1019 GPS, 1020 GLONASS,
// 1042 BeiDou, 1046 Galileo I/NAV), for the streams that carry the ephemerides their
// corrections refer to.
#ifndef VRO_ENGINE_EPHFRAMES_H
#define VRO_ENGINE_EPHFRAMES_H

#include "ephemeris.h"
#include "rtcm_eph.h"

// The message record of a navigation record. leapSeconds [s] GPS - UTC at the GLONASS
// reference epoch: tb = ((reference epoch in GPS time - leapSeconds + 10800) mod 86400) / 900,
// the rule of the SSR IOD. Values are converted, not checked: CheckEph... judges them.
void ephGpsMessage(const t_ephGPS& eph, EphGps* out);
void ephGlonassMessage(const t_ephGlo& eph, int leapSeconds, EphGlonass* out);
void ephGalileoMessage(const t_ephGal& eph, EphGalileo* out);
void ephBeidouMessage(const t_ephBDS& eph, EphBeidou* out);

// Encodes the record as its system's ephemeris frame into buffer (`size` bytes; the largest
// frame is EphMaxFrameBytes). Returns the frame length; 0 when the record's system has no
// message here (Galileo F/NAV included), its satellite number is not 1 .. 63, a value does
// not fit its field or the buffer is too small.
int ephemerisFrame(const t_eph& eph, int leapSeconds, char* buffer, int size);

#endif  // VRO_ENGINE_EPHFRAMES_H
