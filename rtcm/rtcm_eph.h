// Broadcast ephemeris messages in RTCM Version 3 frames: 1019 (GPS), 1020 (GLONASS),
// 1042 (BeiDou) and 1046 (Galileo I/NAV). One record per message, with the broadcast values
// in the units of the navigation record (radians, seconds, metres; GLONASS kilometres); the
// encoder converts angles to semicircles and every value to its message steps.
//
// Plain records, free functions, no allocation, no I/O and no state between calls.
//
// The GPS, BeiDou and Galileo records hold the Keplerian orbit and clock as their
// KeplerElements base; the comments below list every member in message order, the widths and
// steps of the base's members included. Real values are sent as the nearest step (halves
// away from zero); integers as they are. A record whose values do not all fit their fields
// is not encoded: Check... names the first member that does not fit, counted from 1 in
// message order (EphFieldName gives its name).
#ifndef VRO_RTCM_EPH_H
#define VRO_RTCM_EPH_H

#include "keplerelements.h"

constexpr int MsgEphGps = 1019;
constexpr int MsgEphGlonass = 1020;
constexpr int MsgEphBeidou = 1042;
constexpr int MsgEphGalileo = 1046;  // Galileo I/NAV

// Payload and frame sizes [bytes] of each message (frame = payload + 6).
constexpr int EphGpsFrameBytes = 67;      // 488 bits
constexpr int EphGlonassFrameBytes = 51;  // 360 bits
constexpr int EphBeidouFrameBytes = 70;   // 511 bits
constexpr int EphGalileoFrameBytes = 69;  // 504 bits
constexpr int EphMaxFrameBytes = 70;

// Result of Check...: every value fits. Otherwise the 1-based position of the member.
constexpr int EphFieldsOk = 0;

// Results of the decoders. The frame failures have the values of the legacy decoder's.
constexpr int EphDecodeOk = 0;
constexpr int EphDecodeUnknownMessage = -1;       // a good frame of another message
constexpr int EphDecodeBadFrame = -2;             // no 0xD3 preamble or reserved frame bits set
constexpr int EphDecodeCrcMismatch = -3;          // CRC-24Q does not match
constexpr int EphDecodeNoRecord = -10;            // no record given
constexpr int EphDecodeShortMessage = -30;        // under 7 bytes, or a payload too short
constexpr int EphDecodeFrameExceedsBuffer = -32;  // the buffer is shorter than the frame

// GPS LNAV ephemeris, message 1019. Times are seconds of the GPS week.
struct EphGps : KeplerElements {
  int SatId;       // PRN 1 .. 63
  int Week;        // GPS week modulo 1024
  int SvAccuracy;  // URA index 0 .. 15
  int CodeOnL2;    // 0 .. 3
  // Idot:          [rad/s]          14 bits, 2^-43 semicircles/s
  int Iode;  // 0 .. 255
  // Toc:           [s]              16 bits, 16 s
  // Af2:           [s/s^2]           8 bits, 2^-55
  // Af1:           [s/s]            16 bits, 2^-43
  // Af0:           [s]              22 bits, 2^-31
  int Iodc;  // 0 .. 1023
  // Crs:           [m]              16 bits, 2^-5
  // DeltaN:        [rad/s]          16 bits, 2^-43 semicircles/s
  // M0:            [rad]            32 bits, 2^-31 semicircles
  // Cuc:           [rad]            16 bits, 2^-29
  // Eccentricity:  32 bits unsigned, 2^-33
  // Cus:           [rad]            16 bits, 2^-29
  // SqrtA:         [m^0.5]          32 bits unsigned, 2^-19
  // Toe:           [s]              16 bits, 16 s
  // Cic:           [rad]            16 bits, 2^-29
  // Omega0:        [rad]            32 bits, 2^-31 semicircles
  // Cis:           [rad]            16 bits, 2^-29
  // I0:            [rad]            32 bits, 2^-31 semicircles
  // Crc:           [m]              16 bits, 2^-5
  // Omega:         [rad]            32 bits, 2^-31 semicircles
  // OmegaDot:      [rad/s]          24 bits, 2^-43 semicircles/s
  double Tgd;       // [s]               8 bits, 2^-31
  int Health;       // 0 .. 63
  int L2PFlag;      // 0, 1
  int FitInterval;  // 0: 4 h, 1: longer
};

// GLONASS ephemeris, message 1020. Sign-magnitude fields are marked "sm". Times are of the
// GLONASS day (Moscow time, UTC + 3 h).
struct EphGlonass {
  int SatId;                    // slot 1 .. 63
  int FrequencyChannel;         // -7 .. 24 (sent + 7 in 5 bits)
  int AlmanacHealth;            // 0, 1
  int AlmanacHealthAvailable;   // 0, 1
  int P1;                       // 0 .. 3
  int TkHours;                  // frame time tk: hours 0 .. 31,
  int TkMinutes;                //   minutes 0 .. 63,
  int TkHalfMinute;             //   0, 1: 30 s
  int BnMsb;                    // 0, 1: most significant bit of the health word Bn
  int P2;                       // 0, 1
  int Tb;                       // [15 min] reference time index 0 .. 127
  double XDot;                  // [km/s]    24 bits sm, 2^-20
  double X;                     // [km]      27 bits sm, 2^-11, PZ-90
  double XDotDot;               // [km/s^2]   5 bits sm, 2^-30
  double YDot;                  // [km/s]
  double Y;                     // [km]
  double YDotDot;               // [km/s^2]
  double ZDot;                  // [km/s]
  double Z;                     // [km]
  double ZDotDot;               // [km/s^2]
  int P3;                       // 0, 1
  double GammaN;                // relative frequency bias, 11 bits sm, 2^-40
  int P;                        // 0 .. 3
  int LnThird;                  // 0, 1: ln of the third string
  double TauN;                  // [s] clock bias, 22 bits sm, 2^-30 (clock = -TauN + GammaN dt)
  double DeltaTauN;             // [s]  5 bits sm, 2^-30
  int En;                       // [d] age 0 .. 31
  int P4;                       // 0, 1
  int Ft;                       // 0 .. 15
  int Nt;                       // [d] day in the four-year interval 0 .. 2047
  int M;                        // 0 .. 3: satellite type
  int AdditionalDataAvailable;  // 0, 1: Na, TauC, N4, TauGps hold data
  int Na;                       // [d] 0 .. 2047
  double TauC;                  // [s] 32 bits sm, 2^-31
  int N4;                       // four-year interval 0 .. 31
  double TauGps;                // [s] 22 bits sm, 2^-30
  int LnFifth;                  // 0, 1: ln of the fifth string
};

// BeiDou D1/D2 ephemeris, message 1042. Times are seconds of the BDT week.
struct EphBeidou : KeplerElements {
  int SatId;  // PRN 1 .. 63
  int Week;   // BDT week 0 .. 8191
  int Urai;   // 0 .. 15
  // Idot:          [rad/s]     14 bits, 2^-43 semicircles/s
  int Aode;  // 0 .. 31
  // Toc:           [s]         17 bits, 8 s
  // Af2:           [s/s^2]     11 bits, 2^-66
  // Af1:           [s/s]       22 bits, 2^-50
  // Af0:           [s]         24 bits, 2^-33
  int Aodc;  // 0 .. 31
  // Crs:           [m]         18 bits, 2^-6
  // DeltaN:        [rad/s]     16 bits, 2^-43 semicircles/s
  // M0:            [rad]       32 bits, 2^-31 semicircles
  // Cuc:           [rad]       18 bits, 2^-31
  // Eccentricity:  32 bits unsigned, 2^-33
  // Cus:           [rad]       18 bits, 2^-31
  // SqrtA:         [m^0.5]     32 bits unsigned, 2^-19
  // Toe:           [s]         17 bits, 8 s
  // Cic:           [rad]       18 bits, 2^-31
  // Omega0:        [rad]       32 bits, 2^-31 semicircles
  // Cis:           [rad]       18 bits, 2^-31
  // I0:            [rad]       32 bits, 2^-31 semicircles
  // Crc:           [m]         18 bits, 2^-6
  // Omega:         [rad]       32 bits, 2^-31 semicircles
  // OmegaDot:      [rad/s]     24 bits, 2^-43 semicircles/s
  double Tgd1;  // [s]         10 bits, 0.1 ns
  double Tgd2;  // [s]         10 bits, 0.1 ns
  int Health;   // 0, 1
};

// Galileo I/NAV ephemeris, message 1046. Times are seconds of the Galileo week.
struct EphGalileo : KeplerElements {
  int SatId;   // PRN 1 .. 63
  int Week;    // Galileo week 0 .. 4095
  int IodNav;  // 0 .. 1023
  int Sisa;    // SISA index 0 .. 255
  // Idot:          [rad/s]     14 bits, 2^-43 semicircles/s
  // Toc:           [s]         14 bits, 60 s
  // Af2:           [s/s^2]      6 bits, 2^-59
  // Af1:           [s/s]       21 bits, 2^-46
  // Af0:           [s]         31 bits, 2^-34
  // Crs:           [m]         16 bits, 2^-5
  // DeltaN:        [rad/s]     16 bits, 2^-43 semicircles/s
  // M0:            [rad]       32 bits, 2^-31 semicircles
  // Cuc:           [rad]       16 bits, 2^-29
  // Eccentricity:  32 bits unsigned, 2^-33
  // Cus:           [rad]       16 bits, 2^-29
  // SqrtA:         [m^0.5]     32 bits unsigned, 2^-19
  // Toe:           [s]         14 bits, 60 s
  // Cic:           [rad]       16 bits, 2^-29
  // Omega0:        [rad]       32 bits, 2^-31 semicircles
  // Cis:           [rad]       16 bits, 2^-29
  // I0:            [rad]       32 bits, 2^-31 semicircles
  // Crc:           [m]         16 bits, 2^-5
  // Omega:         [rad]       32 bits, 2^-31 semicircles
  // OmegaDot:      [rad/s]     24 bits, 2^-43 semicircles/s
  double BgdE1E5a;  // [s]         10 bits, 2^-32
  double BgdE5bE1;  // [s]         10 bits, 2^-32
  int E5bHealth;    // 0 .. 3
  int E5bValidity;  // 0, 1
  int E1bHealth;    // 0 .. 3
  int E1bValidity;  // 0, 1
};

extern "C" {

// EphFieldsOk, or the position of the first member that does not fit (NaN and infinities
// do not).
int CheckEphGps(const EphGps* eph);
int CheckEphGlonass(const EphGlonass* eph);
int CheckEphBeidou(const EphBeidou* eph);
int CheckEphGalileo(const EphGalileo* eph);

// Name of the member at `position` (as Check... counts) of a message's record, "" for none.
const char* EphFieldName(int messageNumber, int position);

// Encodes the record as one frame into buffer (`size` bytes). Returns the frame length, or
// 0 when a value does not fit (Check...) or the buffer is too small.
int MakeEphGps(const EphGps* eph, char* buffer, int size);
int MakeEphGlonass(const EphGlonass* eph, char* buffer, int size);
int MakeEphBeidou(const EphBeidou* eph, char* buffer, int size);
int MakeEphGalileo(const EphGalileo* eph, char* buffer, int size);

// Decodes the one frame at the start of buffer (`size` bytes available). Returns EphDecodeOk
// with the frame length in *bytesUsed (if given), or a negative EphDecode... result with
// *bytesUsed untouched; the record is written only on success.
int GetEphGps(EphGps* eph, const char* buffer, int size, int* bytesUsed);
int GetEphGlonass(EphGlonass* eph, const char* buffer, int size, int* bytesUsed);
int GetEphBeidou(EphBeidou* eph, const char* buffer, int size, int* bytesUsed);
int GetEphGalileo(EphGalileo* eph, const char* buffer, int size, int* bytesUsed);

}  // extern "C"

#endif  // VRO_RTCM_EPH_H
