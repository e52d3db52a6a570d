// State-space correction records and the RTCM Version 3 encoders and decoder of the
// proposed clock, orbit and code bias messages 4050 to 4057.
//
// Plain records without constructors or pointers, free functions, no allocation, no I/O and
// no state between calls: every function reads only its arguments and writes only the
// caller's buffer or record, so any number of threads may call them on different data.
#ifndef VRO_RTCM_CORR_H
#define VRO_RTCM_CORR_H

// ---------------------------------------------------------------------------------------------
// Sizes of the records
// ---------------------------------------------------------------------------------------------
constexpr int MaxGpsSats = 32;           // GPS entries in a record: Sat[0] .. Sat[31]
constexpr int MaxGloSats = 24;           // GLONASS entries in a record: Sat[32] .. Sat[55]
constexpr int MaxBiasesPerSat = 10;      // code biases per satellite entry of a CodeBias record
constexpr int EpochHistorySize = 101;    // entries of ClockOrbit::EpochHistory
constexpr int FirstGloSat = MaxGpsSats;  // Sat[] index of the first GLONASS entry
constexpr int MaxSatEntries = MaxGpsSats + MaxGloSats;  // Sat[] entries of a record
// The satellite count field of a message has 5 bits: one message carries at most 31
// satellites. The encoders split a system with more satellites into several messages.
constexpr int MaxSatsPerMessage = 31;

// ---------------------------------------------------------------------------------------------
// Message numbers; also the selectors of MakeClockOrbit and MakeBias (0 = automatic choice)
// ---------------------------------------------------------------------------------------------
constexpr int SelectAuto = 0;
constexpr int MsgGpsOrbit = 4050;     // GPS orbit corrections to broadcast ephemeris
constexpr int MsgGpsClock = 4051;     // GPS clock corrections to broadcast ephemeris
constexpr int MsgGpsBias = 4052;      // GPS code biases
constexpr int MsgGloOrbit = 4053;     // GLONASS orbit corrections to broadcast ephemeris
constexpr int MsgGloClock = 4054;     // GLONASS clock corrections to broadcast ephemeris
constexpr int MsgGloBias = 4055;      // GLONASS code biases
constexpr int MsgGpsCombined = 4056;  // combined orbit and clock corrections, GPS
constexpr int MsgGloCombined = 4057;  // combined orbit and clock corrections, GLONASS

// ---------------------------------------------------------------------------------------------
// Results of GetClockOrbitBias
// ---------------------------------------------------------------------------------------------
constexpr int DecodeMoreFollows = 1;           // decoded; more messages of this epoch follow
constexpr int DecodeEpochComplete = 0;         // decoded; the epoch is complete
constexpr int DecodeUnknownMessage = -1;       // message number outside 4050 to 4057
constexpr int DecodeBadFrame = -2;             // no 0xD3 preamble or reserved frame bits set
constexpr int DecodeCrcMismatch = -3;          // CRC-24Q does not match
constexpr int DecodeNoCombinedRecord = -5;     // message 4056 but no ClockOrbit record given
constexpr int DecodeNoClockOrbitRecord = -10;  // 4050/4051/4053/4054/4057, no ClockOrbit record
constexpr int DecodeNoCodeBiasRecord = -11;    // 4052/4055 but no CodeBias record given
constexpr int DecodeEpochMismatch = -20;       // record holds the system for another epoch
constexpr int DecodeContentMismatch = -21;     // counts or satellites do not fit the record
constexpr int DecodeShortMessage = -30;        // under 7 bytes, or content beyond the message
constexpr int DecodeFrameExceedsBuffer = -32;  // the buffer is shorter than the frame

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// Clock and orbit corrections of one epoch. Clear the whole record to zero before filling it.
struct ClockOrbit {
  int GpsSecondOfWeek;  // [s] GPS seconds of week of the GPS corrections, 0 .. 604799
  int GloSecondOfDay;   // [s] seconds of day (GPS time) of the GLONASS corrections, 0 .. 86399
  int GpsSatCount;      // GPS entries in use, 0 .. MaxGpsSats
  int GloSatCount;      // GLONASS entries in use, 0 .. MaxGloSats
  int ClockPresent;     // non-zero: the clock components of the entries are valid
  int OrbitPresent;     // non-zero: the orbit components of the entries are valid
  int EpochHistory[EpochHistorySize];  // [s] GPS seconds of week of the GPS clock and orbit
                                       // messages decoded into this record, arrival order
  int EpochHistoryCount;               // entries of EpochHistory in use, 0 .. 100
  int OrbitIndicator1;  // one-bit indicator sent with every orbit block (bit 0 counts)
  int OrbitIndicator2;  // second one-bit indicator, sent right after the first

  // Corrections of one satellite. Orbit in the radial, along-track, cross-track frame.
  struct SatData {
    int SatNumber;           // GPS PRN or GLONASS slot number ("G05" gives 5), 0 .. 63
    int Iod;                 // issue of data of the broadcast ephemeris referred to, 0 .. 255
    double Radial;           // [m]
    double AlongTrack;       // [m]
    double CrossTrack;       // [m]
    double RadialRate;       // [m/s]
    double AlongTrackRate;   // [m/s]
    double CrossTrackRate;   // [m/s]
    double RadialAccel;      // [m/s^2]
    double AlongTrackAccel;  // [m/s^2]
    double CrossTrackAccel;  // [m/s^2]
    double ClockOffset;      // [m] clock correction expressed as a range
    double ClockRate;        // [m/s]
    double ClockAccel;       // [m/s^2]
  } Sat[MaxSatEntries];      // [0 .. 31] GPS, [32 .. 55] GLONASS (k-th GLONASS entry: Sat[32 + k])
};

// One code bias of a satellite.
struct CodeBiasEntry {
  int BiasType;     // code type number 0 .. 31, passed through without interpretation
  float BiasValue;  // [m]
};

// The code biases of one satellite.
struct CodeBiasSat {
  int SatNumber;  // as in ClockOrbit::SatData
  int BiasCount;  // entries of Biases in use, 0 .. MaxBiasesPerSat
  CodeBiasEntry Biases[MaxBiasesPerSat];
};

// Code biases of one epoch. Clear the whole record to zero before filling it.
struct CodeBias {
  int GpsSecondOfWeek;             // [s] GPS seconds of week of the GPS biases
  int GloSecondOfDay;              // [s] seconds of day (GPS time) of the GLONASS biases
  int GpsSatCount;                 // GPS entries in use, 0 .. MaxGpsSats
  int GloSatCount;                 // GLONASS entries in use, 0 .. MaxGloSats
  CodeBiasSat Sat[MaxSatEntries];  // [0 .. 31] GPS, [32 .. 55] GLONASS
};

// ---------------------------------------------------------------------------------------------
// Functions
// ---------------------------------------------------------------------------------------------
//
// Encoders. Each message goes into its own RTCM Version 3 frame (0xD3, 6 zero bits, 10-bit
// payload length, payload, CRC-24Q); the frames follow each other without gaps in buffer.
// Result: the total number of bytes written, or 0 when nothing was selected or the buffer of
// `size` bytes was too small (the bytes already written then mean nothing).
//
// Values are converted by truncation toward zero of value x scale factor, the product formed
// and rounded in double precision (0.6 m at 1 mm gives 600), and sent as the low bits of the
// two's complement: out-of-range values wrap, nothing is clamped. A NaN or infinite value is
// sent as 0.
//
// The multiple message indicator of a message is 0 only when `moreMessages` is 0 and the
// message is the last one of the call.
//
// Satellite counts: a count above its array size (MaxGpsSats, MaxGloSats, MaxBiasesPerSat) is
// taken as the array size, a negative count as 0, so that no encoder reads past a record.
// A system with more than MaxSatsPerMessage (31) satellites is sent as several messages of the
// same type, the first ones with 31 satellites each and the rest in the last one, in entry order,
// each in its own frame. Each of these messages counts for the multiple message indicator, so
// all but the last message of the call say that more follow. 32 GPS satellites thus become
// 31 + 1 satellites. The largest output of one MakeClockOrbit call (32 GPS and 24 GLONASS
// satellites, orbits and clocks, selector 0) is 1004 + 44 + 780 = 1828 bytes.

extern "C" {

// CRC-24Q (polynomial 0x1864CFB, initial value 0, most significant bit first, no reflection,
// no final inversion) of `size` bytes at `data`; the upper 8 bits of the result are zero.
unsigned CRC24(unsigned size, const unsigned char* data);

// Clock and orbit messages of one record. selector: SelectAuto (0) chooses per system the
// combined message (4056/4057) when orbits and clocks are present, otherwise the orbit
// (4050/4053) or the clock message (4051/4054); a message number produces only that message
// (when the record has what it needs); any other value selects nothing. GPS before GLONASS.
unsigned MakeClockOrbit(const ClockOrbit* co, int selector, int moreMessages, char* buffer,
                        unsigned size);

// Code bias messages of one record. selector: 0 for both systems, MsgGpsBias (4052) or
// MsgGloBias (4055) for one; any other value selects nothing. GPS before GLONASS.
unsigned MakeBias(const CodeBias* bias, int selector, int moreMessages, char* buffer,
                  unsigned size);

// Decodes the one frame at the start of `buffer` (`size` bytes available) into `co`
// (messages 4050, 4051, 4053, 4054, 4056, 4057) or `bias` (4052, 4055); either may be null.
// Returns DecodeMoreFollows or DecodeEpochComplete (the message's multiple message indicator)
// and stores the frame size (payload length + 6) in *bytesUsed if given; otherwise one of the
// negative Decode... results above, with *bytesUsed untouched. The caller clears a record
// before the first message of an epoch and keeps passing it while the result is 1.
//
// Merging several messages of one epoch and system into a record. The satellites of a system
// in a record form groups of MaxSatsPerMessage (31), the last group possibly smaller, the way
// the encoders split them. A message
//   - into a record that holds none of the system's satellites is stored from the system's
//     first entry;
//   - that carries exactly the satellites of one group of the record, in the same order,
//     merges into that group (the clock message after the orbit message of the same satellites,
//     or a repeated message, which overwrites the values it carries);
//   - whose satellites are all new to the record, when every group of the record is full
//     (31 satellites), is appended after them and raises the count;
//   - otherwise is refused with DecodeContentMismatch (-21).
// Presence: ClockPresent is set by every clock or combined message and OrbitPresent by every
// orbit or combined message; a flag already set never refuses a message. So the 4056 and 4057
// messages of one MakeClockOrbit call decode into one record, as do the split messages.
// A message that cannot be stored (more than 24 GLONASS satellites, more than 10 biases for a
// satellite, more satellites than the record has room for) is refused with -21 before anything
// past the record's arrays is touched. Fields are read only within the payload length the frame
// declares: content that would run into the CRC or beyond gives DecodeShortMessage (-30).
// On -20 and on a failed frame check the record is unchanged; after -21 or -30 it may hold part
// of the message and should be cleared before reuse.
int GetClockOrbitBias(ClockOrbit* co, CodeBias* bias, const char* buffer, unsigned size,
                      int* bytesUsed);

}  // extern "C"

#endif  // VRO_RTCM_CORR_H
