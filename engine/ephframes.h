// Broadcast ephemeris messages from navigation records.
#ifndef VRO_ENGINE_EPHFRAMES_H
#define VRO_ENGINE_EPHFRAMES_H

class t_eph;

// The RTCM frame of a navigation record; returns its length, 0 when the record's system
// has no message or a value does not fit.
int ephemerisFrame(const t_eph& eph, int leapSeconds, char* buffer, int size);

#endif
