// Epoch framing and validation of the clocks-and-orbits input.
#include "epochassembler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vroscanner.h"
#include "vrotime.h"
#include "vrounits.h"

namespace {
constexpr double kMaxEpochSeconds = 1.0e9;   // [s] beyond any real seconds of week
constexpr std::size_t kMaxMarkerBytes = 16;  // an "EOE" line with blanks and its line end

// "EOE", with or without the line end and blanks around it.
bool isEndOfEpoch(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                           line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  return line == "EOE";
}

bool isSatelliteId(std::string_view id) {
  return id.size() == 3 && id[0] >= 'A' && id[0] <= 'Z' && id[1] >= '0' && id[1] <= '9' &&
         id[2] >= '0' && id[2] <= '9';
}
}  // namespace

t_epochAssembler::t_epochAssembler(LineHandler onLine, EpochHandler onEpoch, Reporter onReject)
    : _onLine(std::move(onLine)), _onEpoch(std::move(onEpoch)), _onReject(std::move(onReject)) {}

bool t_epochAssembler::parseHeader(std::string_view line, t_gpsTime& time) {
  if (line.empty() || line.front() != '*') {
    return false;
  }
  t_fieldScanner in(line);
  in.readWord();  // the "*" itself (or whatever the first field holds)
  t_calendar c;
  if (!in.readInt(c.year) || !in.readInt(c.month) || !in.readInt(c.day) || !in.readInt(c.hour) ||
      !in.readInt(c.minute) || !in.readDouble(c.second)) {
    return false;
  }
  // The ranges of a calendar epoch; second 60 allows a leap second as some writers put it.
  if (c.year < 1980 || c.year > 2200 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 ||
      c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 || !(c.second >= 0.0) ||
      !(c.second < 61.0)) {
    return false;
  }
  time = gpsTimeFromCalendar(c.year, c.month, c.day, c.hour, c.minute, c.second);
  return std::isfinite(time.sow) && std::fabs(time.sow) <= kMaxEpochSeconds && time.week >= 0;
}

bool t_epochAssembler::parseSatellite(std::string_view line, t_preciseSat& sat,
                                      const char** reason) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) {
    line = line.substr(0, nul);
  }
  t_fieldScanner in(line);
  const std::string_view id = in.readWord();
  if (!isSatelliteId(id)) {
    *reason = "satellite line without a satellite identifier";
    return false;
  }
  double km[3] = {0.0, 0.0, 0.0};
  double us = 0.0;
  if (!in.readDouble(km[0]) || !in.readDouble(km[1]) || !in.readDouble(km[2]) ||
      !in.readDouble(us)) {
    *reason = "satellite line short of its position and clock";
    return false;
  }
  if (!std::isfinite(km[0]) || !std::isfinite(km[1]) || !std::isfinite(km[2]) ||
      !std::isfinite(us)) {
    *reason = "satellite line with a value that is not finite";
    return false;
  }
  if (std::fabs(us) >= kMissingClockUs) {
    *reason = "satellite line without a clock";
    return false;
  }
  std::memcpy(sat.prn.data(), id.data(), 3);
  sat.prn[3] = '\0';
  for (int ii = 0; ii < 3; ++ii) {
    sat.xyz[ii] = km[ii] * kMPerKm;
  }
  sat.clk = us * kSPerUs;
  return true;
}

void t_epochAssembler::feed(const char* data, qsizetype size, double nowMs) {
  advance(nowMs);  // a pause before these bytes has already ended the open epoch
  _splitter.feed(
      data, size, [this, nowMs](const QByteArray& line) { takeLine(line, nowMs); },
      [this] {
        reject("overlong", "Clocks & orbits port: Line longer than " +
                               QByteArray::number(kMaxLineBytes) + " bytes dropped");
      });
  if (_open && size > 0) {
    _lastDataMs = nowMs;
  }
}

void t_epochAssembler::takeLine(const QByteArray& line, double nowMs) {
  if (_onLine) {
    _onLine(line);
  }
  const std::string_view text(line.constData(), std::size_t(line.size()));
  if (!text.empty() && text.front() == '*') {
    takeHeader(text, nowMs);
    return;
  }
  if (takeHiddenHeader(text)) {
    return;
  }
  if (text.size() <= kMaxMarkerBytes && isEndOfEpoch(text)) {
    _marked = true;
    if (_open) {
      closeEpoch();
    }
    return;
  }
  if (!_open) {
    if (_afterClose && !text.empty() && text.front() == 'P') {
      takeLateLine(nowMs);
    }
    return;  // before the first header, or after an epoch was closed
  }
  ++_lines;
  if (!text.empty() && text.front() == 'P') {
    takeSatellite(text.substr(1));
  }
  if (_lines >= kMaxEpochLines) {
    reject("lines", "Clocks & orbits port: Epoch closed after " +
                        QByteArray::number(kMaxEpochLines) + " lines");
    closeEpoch();
  }
}

void t_epochAssembler::takeHeader(std::string_view text, double nowMs) {
  t_gpsTime time;
  if (!parseHeader(text, time)) {
    ++_linesRejected;
    reject("header", "Clocks & orbits port: Epoch header that does not read dropped");
    return;
  }
  if (_open) {
    if (_marked) {
      closeEpoch();  // its marker is missing; the header ends it as well
    } else {
      // The next epoch has begun before this one paused: the input has fallen behind.
      ++_epochsDropped;
    }
  }
  _open = true;
  _afterClose = false;
  _epoch.time = time;
  _epoch.sats.clear();
  clearSeen();
  _lines = 0;
  _headerMs = nowMs;
  _lastDataMs = nowMs;
}

bool t_epochAssembler::takeHiddenHeader(std::string_view text) {
  const void* star = std::memchr(text.data(), '*', text.size());
  if (!star) {
    return false;
  }
  // Bytes without a line end in front of a header hide the header, and its epoch
  // would vanish without a word.
  const std::size_t pos = std::size_t(static_cast<const char*>(star) - text.data());
  t_gpsTime time;
  if (!parseHeader(text.substr(pos), time)) {
    return false;
  }
  ++_linesRejected;
  reject("hidden header",
         "Clocks & orbits port: Epoch header behind bytes without a line end dropped, "
         "with its epoch");
  if (_open) {
    closeEpoch();  // its lines must not join the epoch before
  }
  _afterClose = false;  // the lines that follow are the dropped epoch's, reported above
  return true;
}

void t_epochAssembler::takeSatellite(std::string_view text) {
  t_preciseSat sat;
  const char* reason = nullptr;
  if (!parseSatellite(text, sat, &reason)) {
    ++_linesRejected;
    reject(reason, QByteArray("Clocks & orbits port: ") + reason + " dropped");
  } else if (!markSeen(sat.prn.data())) {
    ++_linesRejected;
    reject("repeated", "Clocks & orbits port: Satellite repeated in an epoch, first line used (" +
                           QByteArray(sat.prn.data(), 3) + ")");
  } else {
    _epoch.sats.push_back(sat);
  }
}

void t_epochAssembler::takeLateLine(double nowMs) {
  ++_linesLate;
  if (_lateReportedMs >= 0.0 && nowMs - _lateReportedMs < kLateReportMs) {
    return;
  }
  _lateReportedMs = nowMs;
  if (_onReject) {
    // With markers the feed itself put the line after its epoch's end; no grace would help.
    _onReject(_marked
                  ? "Clocks & orbits port: Satellite line after its epoch's \"EOE\" dropped (" +
                        QByteArray::number(_linesLate) + " so far)"
                  : "Clocks & orbits port: Satellite line after its epoch was closed dropped (" +
                        QByteArray::number(_linesLate) + " so far); raise clkEpochGraceMs");
  }
}

void t_epochAssembler::advance(double nowMs) {
  if (!_open) {
    return;
  }
  if (!_marked && nowMs - _lastDataMs >= _graceMs) {
    closeEpoch();
  } else if (nowMs - _headerMs >= kMaxEpochMs) {
    reject("age", "Clocks & orbits port: Epoch closed " + QByteArray::number(kMaxEpochMs) +
                      " ms after its header");
    closeEpoch();
  }
}

double t_epochAssembler::deadlineMs() const {
  if (!_open) {
    return -1.0;
  }
  const double bound = _headerMs + double(kMaxEpochMs);
  return _marked ? bound : std::min(_lastDataMs + _graceMs, bound);
}

void t_epochAssembler::flush() {
  if (_open) {
    closeEpoch();
  }
}

void t_epochAssembler::newConnection() {
  flush();
  _splitter.reset();
  _reported.clear();
  _marked = false;
  _afterClose = false;
}

void t_epochAssembler::closeEpoch() {
  _open = false;
  _afterClose = true;
  if (!_epoch.sats.empty() && _onEpoch) {
    _onEpoch(_epoch);
  }
  _epoch.sats.clear();
  clearSeen();
}

bool t_epochAssembler::markSeen(const char* prn) {
  // parseSatellite lets only a capital letter and two digits through
  const int index = (prn[0] - 'A') * kSatNumbers + (prn[1] - '0') * 10 + (prn[2] - '0');
  if (_seen.test(std::size_t(index))) {
    return false;
  }
  _seen.set(std::size_t(index));
  _seenIndices.push_back(index);
  return true;
}

void t_epochAssembler::clearSeen() {
  for (const int index : _seenIndices) {
    _seen.reset(std::size_t(index));
  }
  _seenIndices.clear();
}

void t_epochAssembler::reject(const char* kind, const QByteArray& message) {
  const QByteArray key(kind);
  if (_reported.contains(key)) {
    return;
  }
  _reported.insert(key);
  if (_onReject) {
    _onReject(message);
  }
}
