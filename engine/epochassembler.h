// Epoch framing of the clocks-and-orbits input, without sockets: fed the bytes of the
// client as they arrive and the time they arrived, it gives complete, validated epochs.
//
// Framing rules:
// - A header is a line that starts with "*", followed (after that first field) by year,
//   month, day, hour, minute as integers and second as a real number, all in range: the
//   epoch in GPS time. Any other line starting with "*" is dropped and reported.
// - A satellite line starts with "P": identifier (system letter and two digits), X, Y, Z
//   [km] ECEF and clock [us], all finite. A line short of them, or with a clock of
//   999999 us or more (SP3's mark of a missing clock), is dropped. A satellite repeated
//   within an epoch: the first line counts. Text after a NUL byte is ignored.
// - An "EOE" line ends the open epoch at once. From the first one on, the connection is
//   taken to mark every epoch: a pause no longer ends an epoch, the next header ends an
//   epoch left without its marker, and the open epoch is processed rather than dropped.
// - Every other line (velocities, "EOF", blank lines) is ignored.
// - Without markers an epoch ends when no byte has come for the grace period (default
//   kGraceMs; it restarts with every arrival). Either way an epoch ends when its header is
//   kMaxEpochMs old or when it holds kMaxEpochLines lines. Without markers, a header that
//   arrives within the grace of the open epoch means the input has fallen behind: the
//   open epoch is dropped and only the newer one is kept.
// - Lines outside an open epoch are dropped one by one; a line longer than kMaxLineBytes
//   is dropped whole. A satellite line after an epoch was closed and before the next
//   header came too late for its epoch (a grace too short for the feed, or a line after
//   the marker): it is counted and reported at most once per kLateReportMs.
// Each kind of rejection is reported once per connection (newConnection() resets).
#ifndef VRO_ENGINE_EPOCHASSEMBLER_H
#define VRO_ENGINE_EPOCHASSEMBLER_H

#include <QByteArray>
#include <QSet>
#include <array>
#include <bitset>
#include <functional>
#include <string_view>
#include <vector>

#include "vroconfig.h"
#include "vrognsstime.h"
#include "vrolinesplitter.h"

// Precise state of one satellite in one epoch, as received.
struct t_preciseSat {
  std::array<char, 4> prn{};        // identifier, e.g. "G05", NUL-terminated
  double xyz[3] = {0.0, 0.0, 0.0};  // [m] ECEF, input frame
  double clk = 0.0;                 // [s] satellite clock offset
};

// One complete epoch of the input.
struct t_epoch {
  t_gpsTime time;
  std::vector<t_preciseSat> sats;
};

class t_epochAssembler {
 public:
  using LineHandler = std::function<void(const QByteArray& line)>;  // every line read
  using Reporter = std::function<void(const QByteArray& message)>;  // rejections
  using EpochHandler = std::function<void(const t_epoch& epoch)>;   // complete epochs

  // [ms] default pause that ends an epoch, and the longest a setting may ask for
  static constexpr qint64 kGraceMs = kEpochGraceDefaultMs;
  static constexpr qint64 kMaxGraceMs = kEpochGraceMaxMs;
  static constexpr double kLateReportMs = 3600.0e3;  // [ms] between reports of late lines
  static constexpr qint64 kMaxEpochMs = 1000;        // [ms] after its header, an epoch is closed
  // Four times the satellites of all four systems: far above any real epoch, low enough
  // to bound what a client that never pauses can pile up.
  static constexpr int kMaxEpochLines = 4 * (32 + 24 + 36 + 63);
  static constexpr int kMaxLineBytes = 4096;           // a longer line is dropped whole
  static constexpr double kMissingClockUs = 999999.0;  // [us] SP3 mark of no clock

  t_epochAssembler(LineHandler onLine, EpochHandler onEpoch, Reporter onReject);

  // Bytes that arrived at `nowMs` [ms] (any monotonic clock; fractions count).
  void feed(const char* data, qsizetype size, double nowMs);
  // Lets time pass: closes the open epoch when its grace or bound has run out.
  void advance(double nowMs);
  // Closes the open epoch now (the client went away, or the engine stops).
  void flush();
  // The pause [ms] that ends an epoch of a feed without markers (0 < graceMs).
  void setGraceMs(double graceMs) { _graceMs = graceMs; }
  double graceMs() const { return _graceMs; }
  // When advance() must be called next; -1 when no epoch is open.
  double deadlineMs() const;
  // A new client: rejections are reported again. An open epoch is closed first.
  void newConnection();

  bool epochOpen() const { return _open; }
  qint64 epochsDropped() const { return _epochsDropped; }  // fallen behind
  qint64 linesRejected() const { return _linesRejected; }
  qint64 linesLate() const { return _linesLate; }  // satellite lines after their epoch closed
  bool markedEpochs() const { return _marked; }    // this connection ends its epochs with "EOE"

  // Parses a header line; false when it is not a valid header.
  static bool parseHeader(std::string_view line, t_gpsTime& time);
  // Parses a satellite line without its "P"; false (and the reason) when it is unusable.
  static bool parseSatellite(std::string_view line, t_preciseSat& sat, const char** reason);

 private:
  void takeLine(const QByteArray& line, double nowMs);
  void takeHeader(std::string_view text, double nowMs);
  // A header behind bytes without a line end: true when `text` held one (and it was dropped).
  bool takeHiddenHeader(std::string_view text);
  void takeSatellite(std::string_view text);  // a satellite line without its "P"
  void takeLateLine(double nowMs);
  void closeEpoch();
  // False when the satellite (capital letter, two digits) is in the open epoch already.
  bool markSeen(const char* prn);
  void clearSeen();
  void reject(const char* kind, const QByteArray& message);

  LineHandler _onLine;
  EpochHandler _onEpoch;
  Reporter _onReject;
  t_lineSplitter _splitter{kMaxLineBytes};  // the client's bytes into lines
  double _graceMs = double(kGraceMs);       // [ms]
  bool _open = false;
  bool _marked = false;      // an "EOE" line came on this connection
  bool _afterClose = false;  // an epoch was closed and no header has come since
  t_epoch _epoch;
  // Satellites of the open epoch by letter and number, and the bits that are set.
  static constexpr int kSatNumbers = 100;  // two digits
  std::bitset<26 * kSatNumbers> _seen;
  std::vector<int> _seenIndices;
  int _lines = 0;            // lines of the open epoch
  double _headerMs = 0.0;    // [ms]
  double _lastDataMs = 0.0;  // [ms]
  qint64 _epochsDropped = 0;
  qint64 _linesRejected = 0;
  qint64 _linesLate = 0;
  double _lateReportedMs = -1.0;  // [ms] last report of late lines; < 0: none yet
  QSet<QByteArray> _reported;     // kinds reported on this connection
};

#endif
