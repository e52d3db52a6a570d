// Standard state-space corrections: the records and the RTCM Version 3 encoders and decoders
// of the combined orbit and clock messages 1060 (GPS), 1066 (GLONASS), 1243 (Galileo) and
// 1261 (BeiDou), and of the user range accuracy (URA) messages 1061, 1067, 1244 and 1262.
//
// Plain records, free functions, no allocation, no I/O and no state between calls.
#ifndef VRO_RTCM_SSR_H
#define VRO_RTCM_SSR_H

// ---------------------------------------------------------------------------------------------
// Messages and systems
// ---------------------------------------------------------------------------------------------
constexpr int MsgSsrGpsCombined = 1060;  // GPS combined orbit and clock corrections
constexpr int MsgSsrGloCombined = 1066;  // GLONASS
constexpr int MsgSsrGalCombined = 1243;  // Galileo
constexpr int MsgSsrBdsCombined = 1261;  // BeiDou
constexpr int MsgSsrGpsUra = 1061;       // GPS user range accuracy
constexpr int MsgSsrGloUra = 1067;       // GLONASS
constexpr int MsgSsrGalUra = 1244;       // Galileo
constexpr int MsgSsrBdsUra = 1262;       // BeiDou

// SsrOrbitClock::System: the system of a record and the message it goes into.
enum : int { SsrGps = 0, SsrGlonass = 1, SsrGalileo = 2, SsrBeidou = 3 };

constexpr int SsrMaxSats = 64;              // entries of one record (one system)
constexpr int SsrMaxSatsPerMessage = 63;    // the 6-bit satellite count of a message
constexpr int SsrUpdateIntervalCount = 16;  // entries of the update interval table

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// Corrections of one satellite, orbit in the radial, along-track, cross-track frame; the
// convention (broadcast minus precise orbit, clock to add to the broadcast clock) is the
// caller's. Resolutions and widths of the message fields:
//   Radial 0.1 mm (22 bits), AlongTrack and CrossTrack 0.4 mm (20 bits),
//   DotRadial 0.001 mm/s (21 bits), DotAlongTrack and DotCrossTrack 0.004 mm/s (19 bits),
//   C0 0.1 mm (22 bits), C1 0.001 mm/s (21 bits), C2 0.00002 mm/s^2 (27 bits);
// each sent as the nearest step (halves away from zero), two's complement.
struct SsrSatCorr {
  int SatId;             // GPS, Galileo, BeiDou PRN 1 .. 63; GLONASS slot 1 .. 31
  int Iod;               // IOD of the broadcast record: GPS IODE, GLONASS tb index, BeiDou
                         // IOD 0 .. 255; Galileo IODnav 0 .. 1023
  int ToeModulo;         // BeiDou only: (toe mod 8192 s) / 8 s, 0 .. 1023; the others
                         // have no such field and ignore it
  double Radial;         // [m]
  double AlongTrack;     // [m]
  double CrossTrack;     // [m]
  double DotRadial;      // [m/s]
  double DotAlongTrack;  // [m/s]
  double DotCrossTrack;  // [m/s]
  double C0;             // [m] clock correction expressed as a range
  double C1;             // [m/s]
  double C2;             // [m/s^2]
};

// The corrections of one system at one epoch.
struct SsrOrbitClock {
  int System;               // SsrGps, SsrGlonass, SsrGalileo or SsrBeidou
  int EpochTime;            // [s] GPS, Galileo: GPS seconds of week; BeiDou: BDT seconds of
                            // week, 0 .. 604799; GLONASS: seconds of the GLONASS day, 0 .. 86399
  int UpdateIntervalIndex;  // 0 .. 15, see SsrUpdateIntervalSeconds
  int SatRefDatum;          // 0: ITRF, 1: regional
  int IodSsr;               // 0 .. 15
  int ProviderId;           // 0 .. 65535
  int SolutionId;           // 0 .. 15
  int SatCount;             // entries of Sat in use, 0 .. SsrMaxSats
  SsrSatCorr Sat[SsrMaxSats];
};

// ---------------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------------

// SsrCheckHeader: the first header field that does not fit.
constexpr int SsrHeaderOk = 0;
constexpr int SsrBadSystem = 1;
constexpr int SsrBadEpochTime = 2;
constexpr int SsrBadUpdateInterval = 3;
constexpr int SsrBadSatRefDatum = 4;
constexpr int SsrBadIodSsr = 5;
constexpr int SsrBadProviderId = 6;
constexpr int SsrBadSolutionId = 7;

// SsrCheckSat: the first satellite field that does not fit (NaN and infinities do not).
constexpr int SsrSatOk = 0;
constexpr int SsrBadSatSystem = 1;  // the system is none of the four
constexpr int SsrBadSatId = 2;
constexpr int SsrBadIod = 3;
constexpr int SsrBadRadial = 4;
constexpr int SsrBadAlongTrack = 5;
constexpr int SsrBadCrossTrack = 6;
constexpr int SsrBadDotRadial = 7;
constexpr int SsrBadDotAlongTrack = 8;
constexpr int SsrBadDotCrossTrack = 9;
constexpr int SsrBadC0 = 10;
constexpr int SsrBadC1 = 11;
constexpr int SsrBadC2 = 12;
constexpr int SsrBadToeModulo = 13;

// The user range accuracy of one system at one epoch (messages 1061, 1067, 1244, 1262). The
// header is that of the combined message without the satellite reference datum.
struct SsrUraSat {
  int SatId;  // as in SsrSatCorr
  int Ura;    // class and value code 0 .. 63, see SsrUraCode
};
struct SsrUra {
  int System;  // SsrGps, SsrGlonass, SsrGalileo or SsrBeidou
  int EpochTime;
  int UpdateIntervalIndex;
  int IodSsr;
  int ProviderId;
  int SolutionId;
  int SatCount;  // entries of Sat in use, 0 .. SsrMaxSats
  SsrUraSat Sat[SsrMaxSats];
};

// GetSsrOrbitClock and GetSsrUra. The frame failures have the values of the legacy decoder's
// results.
constexpr int SsrDecodeMoreFollows = 1;           // decoded; more messages of this epoch follow
constexpr int SsrDecodeComplete = 0;              // decoded; the epoch is complete
constexpr int SsrDecodeUnknownMessage = -1;       // a good frame of another message
constexpr int SsrDecodeBadFrame = -2;             // no 0xD3 preamble or reserved frame bits set
constexpr int SsrDecodeCrcMismatch = -3;          // CRC-24Q does not match
constexpr int SsrDecodeNoRecord = -10;            // no record given
constexpr int SsrDecodeShortMessage = -30;        // under 7 bytes, or content beyond the payload
constexpr int SsrDecodeFrameExceedsBuffer = -32;  // the buffer is shorter than the frame

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------

extern "C" {

// The update interval table: 1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600,
// 7200, 10800 s. SsrUpdateIntervalIndex gives the index of the largest value not above
// `seconds` (0 below 1 s and for NaN); SsrUpdateIntervalSeconds the value [s] of an index,
// 0 for an index outside 0 .. 15.
int SsrUpdateIntervalIndex(double seconds);
double SsrUpdateIntervalSeconds(int index);

// Message number of a system, 0 for an unknown system.
int SsrMessageNumber(int system);

// SsrHeaderOk or the first header field of the record that does not fit its message field.
int SsrCheckHeader(const SsrOrbitClock* rec);
int SsrCheckUraHeader(const SsrUra* rec);  // the same without the reference datum

// SsrSatOk or the first field of `sat` that does not fit the message of `system`: a satellite
// ID or IOD outside the ranges above, a value whose nearest step lies outside its field, NaN
// or an infinity.
int SsrCheckSat(int system, const SsrSatCorr* sat);

// Encodes the record as one or more frames into buffer (`size` bytes). Satellites that do not
// fit (SsrCheckSat) are left out, never wrapped; a SatCount above SsrMaxSats is taken as
// SsrMaxSats, a negative one as 0. The satellites are split over several messages when more
// than 63 of them or a payload over 1023 bytes would go into one: each message carries as
// many as fit (39 of GPS, GLONASS and Galileo, 37 of BeiDou within the 1023 bytes), in entry order.
// The multiple-message indicator is 1 on all but the last message, and on the last one too when
// `moreFollows` is non-zero (other systems follow in this epoch). Returns the bytes written; 0 when
// the header does not fit (SsrCheckHeader), no satellite is left to send or the buffer is too small
// (its bytes then mean nothing). *leftOut (may be null) gets the number of satellites left out.
int MakeSsrOrbitClock(const SsrOrbitClock* rec, int moreFollows, char* buffer, int size,
                      int* leftOut);

// Decodes the one frame at the start of buffer (`size` bytes available) into rec, replacing
// its contents: a message carries the whole header and its satellites. Returns
// SsrDecodeMoreFollows or SsrDecodeComplete (the multiple-message indicator) and stores the
// frame length in *bytesUsed if given; otherwise a negative SsrDecode... result with
// *bytesUsed untouched. After SsrDecodeShortMessage rec may hold part of the message; after
// the other failures it is unchanged. Fields are stored as sent; the decoder does not judge
// their ranges.
int GetSsrOrbitClock(SsrOrbitClock* rec, const char* buffer, int size, int* bytesUsed);

// URA message number of a system, 0 for an unknown system.
int SsrUraMessageNumber(int system);

// The URA code: bits 5-3 the class, bits 2-0 the value, URA = 3^class * (1 + value / 4) - 1
// mm. SsrUraCode gives the smallest code whose URA is not below `metres` (code 63, "above
// 5466.5 mm", for anything larger), and 0, "undefined", for zero, a negative value or NaN.
// SsrUraMetres gives the URA [m] of a code; 0 for code 0 and for a code outside 0 .. 63.
int SsrUraCode(double metres);
double SsrUraMetres(int code);

// Encodes the record as one or more frames like MakeSsrOrbitClock: entries whose satellite
// ID does not fit the system or whose code is outside 0 .. 63 are left out (*leftOut);
// 63 satellites at most per message, the multiple-message indicator as there.
int MakeSsrUra(const SsrUra* rec, int moreFollows, char* buffer, int size, int* leftOut);

// Decodes one URA frame like GetSsrOrbitClock; SsrDecodeUnknownMessage for every other
// message, the combined ones included.
int GetSsrUra(SsrUra* rec, const char* buffer, int size, int* bytesUsed);

}  // extern "C"

#endif  // VRO_RTCM_SSR_H
