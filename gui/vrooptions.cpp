/*
 * Describes the settings fields of a window as one table and moves their values between widgets
 * and QSettings. optionRows lists the entries, buildTable expands the per-stream ones into an
 * Option for each upload stream, and table builds the result once and then hands out the same
 * vector. With an Option the caller gets a widget from createField, fills it with load and writes
 * it back with save. load and save cast the widget by the option's kind, so field and option must
 * belong together. An entry saved UnlessDefault has its key removed when the field holds the
 * default.
 */
#include "vrooptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QIntValidator>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <iterator>

#include "vrosettings.h"

namespace vrooptions {

namespace {

// Help texts belong to the window's translation context, as they always have.
#define VRO_HELP(text) QT_TRANSLATE_NOOP("vroWindow", text)

// ---------------------------------------------------------------------------------
// Help of the fields
// ---------------------------------------------------------------------------------

const char* const kProxyHostHelp = VRO_HELP(
    "<p>If you are running VRO within a protected Local Area Network (LAN), you might need "
    "to use a proxy server to access the Internet. Enter your proxy server IP and port "
    "number in case one is operated in front of VRO. If you do not know the IP and port of "
    "your proxy server, check the proxy server settings in your Internet browser or ask "
    "your network administrator.</p><p>Note that IP streaming is sometimes not allowed in a "
    "LAN. In this case you need to ask your network administrator for an appropriate "
    "modification of the local security policy or for the installation of a TCP relay to "
    "the NTRIP broadcasters. If these are not possible, you might need to run VRO outside "
    "your LAN on a network that has unobstructed connection to the Internet.</p>");
// The macro only marks the literal for the translation tools. The lookup happens later in
// translated(), with the English text itself as the key, so changing even one character here
// leaves existing translations unmatched and the English text is shown.
const char* const kProxyPortHelp =
    VRO_HELP("<p>Enter your proxy server port number in case one is operated in front of VRO.</p>");
const char* const kLogFileHelp = VRO_HELP(
    "<p>Records of VRO activities are shown in the Log section on the bottom of this "
    "window. They can be saved into a file when a valid path is specified in the 'Logfile "
    "(full path)' field.</p>");
// The check box with this help is saved Always, so both states reach the settings: 2 when ticked
// and 0 when not.
const char* const kFileAppendHelp = VRO_HELP(
    "<p>When VRO is started, new files are created by default and any existing files with "
    "the same name will be overwritten. However, users might want to append already "
    "existing files following a restart of VRO, a system crash or when VRO crashed. Tick "
    "'Append files' to continue with existing files and keep what has been recorded so "
    "far.</p>");
// The row is saved Always, so the empty default is written as an empty value under its key and the
// key is not removed.
const char* const kInpEchoHelp = VRO_HELP(
    "Specify the full path to a file where incoming clocks and orbits are saved. Beware "
    "that the size of this file can rapidly increase. Default is an empty option field "
    "meaning that incoming clocks and orbits are not saved.");
const char* const kEphHostHelp = VRO_HELP(
    "VRO reads Broadcast Ephemeris in RINEX Version 3 Navigation file format from an IP "
    "address. Specify the host IP of the ephemeris server providing this information, for "
    "example a decoder of NTRIP streams such as MXC.");
const char* const kEphPortHelp = VRO_HELP(
    "VRO reads Broadcast Ephemeris in RINEX Version 3 Navigation file format from an IP "
    "address. Specify the IP port of the ephemeris server providing this information, for "
    "example a decoder of NTRIP streams such as MXC.");
const char* const kEphEchoHelp = VRO_HELP(
    "Specify the full path to a file where incoming Broadcast Ephemeris are saved. Beware "
    "that the size of this file can rapidly increase. Default is an empty option field "
    "meaning that incoming Broadcast Ephemeris are not saved.");
const char* const kClkPortHelp = VRO_HELP(
    "VRO reads Clocks & Orbits referring to the IGS system (X,Y,Z, ECEF) in SP3 format "
    "from an IP port. Specify the local IP port on which the real-time GNSS engine that "
    "computes the clocks and orbits (for example RTNet) provides this information.");
const char* const kOutHostHelp = VRO_HELP(
    "VRO can stream clock and orbit corrections to Broadcast Ephemeris in RTCM Version 3 "
    "format. Specify the host IP of an NTRIP Broadcaster to upload the stream. An empty "
    "option field means that you don't want to upload corrections.");
const char* const kOutPortHelp = VRO_HELP(
    "Specify the IP port of an NTRIP Broadcaster to upload the stream, often 2101 or 80. "
    "There is no default: an empty option field means port 0, to which no upload can "
    "connect.");
const char* const kPasswordHelp = VRO_HELP(
    "Specify the stream upload password protecting the mountpoint on an NTRIP Broadcaster.");
const char* const kMountpointHelp =
    VRO_HELP("Specify the mountpoint for stream upload to an NTRIP Broadcaster.");
const char* const kRefSysHelp =
    VRO_HELP("Select the target reference system for outgoing clock and orbit corrections.");
const char* const kOutFileHelp = VRO_HELP(
    "Specify the full path to a file where outgoing clock and orbit corrections to "
    "Broadcast Ephemeris are saved. Beware that the size of this file can rapidly "
    "increase. Default is an empty option field meaning that outgoing corrections are "
    "not saved.");
const char* const kRnxPathHelp = VRO_HELP(
    "Specify the path for saving the precise clocks (not the corrections) as Clock RINEX "
    "files. If "
    "the specified directory does not exist, VRO will not create Clock RINEX files.");
const char* const kSp3PathHelp = VRO_HELP(
    "Specify the path for saving the precise orbits (not the corrections) as SP3 orbit "
    "files. If "
    "the specified directory does not exist, VRO will not create SP3 orbit files.");
const char* const kRnxIntrHelp = VRO_HELP("Select the length of the Clock RINEX file.");
const char* const kSp3IntrHelp = VRO_HELP("Select the length of the SP3 orbit file.");
// The row gives the spin box 0 to 60 in steps of 5. Raising the minimum would put the zero
// described here out of reach.
const char* const kRnxSamplHelp = VRO_HELP(
    "Select the Clock RINEX file sampling interval in seconds. A "
    "value of zero '0' tells VRO to store all available samples "
    "into Clock RINEX files.");
// The range is 0 to 900 in steps of 60. The step governs the arrows only, so a typed 90 is kept as
// it is.
const char* const kSp3SamplHelp = VRO_HELP(
    "Select the SP3 orbit file sampling interval in seconds. A value "
    "of zero '0' tells VRO to store all available samples into SP3 "
    "orbit files.");

// Options added after the first release.
const char* const kMessagesHelp = VRO_HELP(
    "<p>Select the RTCM Version 3 messages of the stream.</p><p>'4056' sends the messages "
    "4056 (GPS) and 4057 (GLONASS), combined orbit and clock corrections of the pre-standard "
    "proposal that the first release of VRO sent. 'RTCM-SSR' sends the standard SSR "
    "messages 1060 (GPS), 1066 (GLONASS), 1243 (Galileo) and 1261 (BeiDou), combined orbit "
    "and clock corrections that receivers and RTKLIB decode. Default is '4056'.</p>");
// The unticked default is saved by removing the key, not by storing a 0.
const char* const kEphemerisHelp = VRO_HELP(
    "<p>Tick 'Send ephemerides' to send in the stream also the broadcast ephemerides VRO "
    "refers its corrections to: messages 1019 (GPS), 1020 (GLONASS), 1046 (Galileo) and "
    "1042 (BeiDou), of the satellites that have corrections in the stream. They are sent "
    "after each log-in at the broadcaster, each again whenever it is replaced by a newer "
    "one, and every one again within each 'Ephemeris interval', spread over the epochs, so "
    "that a receiver joining later has all of them within that time. A receiver then needs "
    "no second stream for the ephemerides. Default is unticked.</p>");
// The limits named here repeat the {1, 7200} of the table row, which is what the field enforces,
// so both have to change together. An entry of 9000 is saved as 7200, and an empty field leaves no
// key.
const char* const kEphemerisIntervalHelp = VRO_HELP(
    "<p>Specify the time in seconds (1 to 7200) within which every current broadcast "
    "ephemeris is sent again when 'Send ephemerides' is ticked: a receiver that connects "
    "later waits at most this long for all of them. An empty field means 60 seconds.</p>");
// '1' is the default because it stands first in kNtripVersions: selecting it removes the key, and
// a stored value outside the list shows it.
const char* const kNtripVersionHelp = VRO_HELP(
    "<p>Select the NTRIP version VRO logs in with at the broadcaster. Version '1' sends the "
    "password only; version '2' logs in with the user name and the password (HTTP Basic "
    "authentication). Default is '1'.</p>");
const char* const kUserHelp = VRO_HELP(
    "<p>Specify the user name for the upload with NTRIP Version 2 (HTTP Basic "
    "authentication together with the password). Version 1 does not use it.</p>");
// The default promised here holds as long as 'auto' stays the first entry of kUpdateIntervals,
// since savedValue treats index 0 as the default.
const char* const kUpdateIntervalHelp = VRO_HELP(
    "<p>Select the SSR update interval the messages announce. 'auto' (the default) takes it "
    "from the spacing of the incoming epochs of clocks and orbits. Only used by the "
    "'RTCM-SSR' messages.</p>");
const char* const kIodSsrHelp = VRO_HELP(
    "<p>Specify the IOD SSR (0 to 15) of the SSR message header. Change it whenever the "
    "way the corrections are produced changes, so that receivers do not mix old and new "
    "corrections. An empty field means 0. Only used by the 'RTCM-SSR' messages.</p>");
// 65535 is the largest number 16 bits can hold. The table row has the same limit, so a typed 70000
// is saved as 65535.
const char* const kProviderIdHelp = VRO_HELP(
    "<p>Specify the SSR provider ID (0 to 65535) of the SSR message header, the number "
    "that identifies the provider of the corrections. An empty field means 0. Only used by "
    "the 'RTCM-SSR' messages.</p>");
const char* const kSolutionIdHelp = VRO_HELP(
    "<p>Specify the SSR solution ID (0 to 15) of the SSR message header, which tells apart "
    "the streams of one provider. An empty field means 0. Only used by the 'RTCM-SSR' "
    "messages.</p>");
// The entry is of kind Text because its value is a decimal number. As an Integer, 0.05 would be
// lost: toInt rejects it and clampedNumber would return an empty text.
const char* const kSsrUraHelp = VRO_HELP(
    "<p>Specify the user range accuracy in metres that the 'RTCM-SSR' messages 1061 (GPS), "
    "1067 (GLONASS), 1244 (Galileo) and 1262 (BeiDou) state for every corrected satellite, "
    "for example 0.05. Receivers weight the satellites with it; without these messages they "
    "assume a default of their own. The value is sent as the smallest URA code not below "
    "it. 0 leaves the messages out. An empty field means 0.05 m.</p>");
// Empty and 0 stay distinct here: an empty field removes the key, while a typed 0 lies within the
// row's range of 0 to 99 and is stored as "0".
const char* const kLeapSecondsHelp = VRO_HELP(
    "<p>Specify the difference GPS time minus UTC in seconds, for example 18. VRO needs it "
    "to convert GLONASS times. An empty field (the default) means that VRO takes it from "
    "its built-in table of leap seconds; enter a value only when a leap second is newer "
    "than that table.</p>");
const char* const kStatusFileHelp = VRO_HELP(
    "<p>Specify the full path to a file where VRO writes its status in JSON format: the "
    "state and the figures of the input and of each stream, rewritten every 5 s and on "
    "changes. Default "
    "is an empty option field meaning that no status file is written.</p>");
const char* const kStatusPromFileHelp = VRO_HELP(
    "<p>Specify the full path to a file where VRO writes the figures of its status in the "
    "Prometheus text format, rewritten every 5 s and on changes, for the textfile "
    "collector of a "
    "Prometheus node exporter. Default is an empty option field meaning that no such file "
    "is written.</p>");
const char* const kEphGloTimeScaleHelp = VRO_HELP(
    "<p>Select the time scale of the epochs of the GLONASS records that the ephemeris server "
    "sends. 'GPS' (the default) takes them as GPS time; 'UTC' takes them as UTC, as "
    "standard RINEX navigation files carry them, and converts them with the leap seconds "
    "(see 'General'); 'auto' tells the scale from the first records, whose reference epochs "
    "fall on whole quarter hours of UTC, and logs what it found.</p>");
const char* const kClkListenAddressHelp = VRO_HELP(
    "<p>Specify the local IP address on which VRO listens for clocks and orbits. An empty "
    "option field (the default) means all local addresses. Enter 127.0.0.1 when the "
    "real-time GNSS engine runs on the same host, so that no other host can connect.</p>");
// Only blanks at the two ends are trimmed on saving; commas and blanks inside the list are stored
// as typed.
const char* const kClkAllowedClientsHelp = VRO_HELP(
    "<p>Specify the clients that may connect to the listening port: IP addresses or "
    "networks such as 192.168.1.0/24, separated by commas. A connection from any other "
    "address is closed at once. An empty option field (the default) means any client.</p>");

#undef VRO_HELP

// ---------------------------------------------------------------------------------
// Entries of the combo boxes
// ---------------------------------------------------------------------------------

const Choice kRefSystems[] = {{"IGS05"}, {"ETRF2000"}};
// Shared by the Clock RINEX and the SP3 interval. No separate text is given, so these strings are
// both shown and stored. Rewording one would leave values saved earlier unmatched, and load would
// then show the first entry, 1 min.
const Choice kFileIntervals[] = {{"1 min"},  {"2 min"},  {"5 min"},  {"10 min"},
                                 {"15 min"}, {"30 min"}, {"1 hour"}, {"1 day"}};
// For a later key the first entry is the default. Reordering would change which choice goes
// unsaved and which one an unknown stored value falls back to.
const Choice kMessageSets[] = {{vrokeys::messagesLegacy}, {vrokeys::messagesSsr}};
// Compared as text, not as numbers: a stored "2.0" is not "2" and shows the first entry.
const Choice kNtripVersions[] = {{"1"}, {"2"}};
// The case counts when a stored value is looked up, so "utc" matches nothing here and is shown as
// GPS.
const Choice kGloTimeScales[] = {{"GPS"}, {"UTC"}, {"auto"}};
// [s] the update intervals an SSR message header can announce; empty: from the epochs
const Choice kUpdateIntervals[] = {
    {"", "auto"},          {"1", "1 sec"},       {"2", "2 sec"},       {"5", "5 sec"},
    {"10", "10 sec"},      {"15", "15 sec"},     {"30", "30 sec"},     {"60", "60 sec"},
    {"120", "120 sec"},    {"240", "240 sec"},   {"300", "300 sec"},   {"600", "600 sec"},
    {"900", "900 sec"},    {"1800", "1800 sec"}, {"3600", "3600 sec"}, {"7200", "7200 sec"},
    {"10800", "10800 sec"}};

// ---------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------

// Which stream an entry is for.
constexpr int kGlobal = 0;
// Only host and port have rows for a single stream. That puts host 1 and port 1 ahead of host 2
// and port 2 in the table; rows for both streams would give host 1, host 2, port 1, port 2.
constexpr int kStream1 = 1;
// Rows marked with this also serve the later streams: buildTable expands them again for each
// stream from 3 on.
constexpr int kStream2 = 2;
// Negative, so that it cannot be mistaken for kGlobal or a stream number. buildTable resolves it
// before it calls expand.
constexpr int kBothStreams = -1;      // expanded into stream 1 and stream 2, in that order
// correctionsPage subtracts this number too, so it must stay the stream that Page::Corrections3
// belongs to.
constexpr int kFirstLaterStream = 3;  // streams from here on get every per-stream entry at the end

// Keys of the upload streams without a pattern in vrokeys.
const char* const kOutHostPattern = "outHost%1";
// A pattern becomes a key only through streamKey. In a row marked kGlobal it would be taken as it
// stands, with the %1 still in the key.
const char* const kOutPortPattern = "outPort%1";
const char* const kPasswordPattern = "password%1";

// Limits of an Integer or Spin row, both ends included. Integer rows need no step and write {0,
// 15}; a spin box gives one as in {0, 60, 5}. Rows of the other kinds leave it at {}, and
// createField does not read it for them.
struct Range {
  int minimum = 0;
  int maximum = 0;
  int step = 1;
};

// A view of a choice array that does not own it. The pointer is copied into the Options, which
// live as long as the program, so the array must have static storage.
struct ChoiceList {
  const Choice* entries = nullptr;
  int count = 0;
};
template <std::size_t N>
ChoiceList list(const Choice (&entries)[N]) {
  // The count comes from the array type, so a new entry needs no second edit. kFileIntervals gives
  // 8.
  return {entries, int(N)};
}

// An entry as written in the table; per-stream entries carry a key pattern and are
// placed on the page of their stream.
struct OptionRow {
  // The finished key for a kGlobal row, otherwise the pattern that streamKey turns into the key of
  // one stream.
  const char* key;
  // One of kGlobal, kStream1, kStream2 and kBothStreams. Streams from 3 on have no rows of their
  // own.
  int streams;
  Kind kind;
  // expand reads it for kGlobal rows only and asks correctionsPage for the others.
  Page page;  // Corrections1 for every per-stream entry
  // The same cell serves all streams, because each one's fields go to a page that is laid out
  // alike.
  Cell cell;
  const char* label;
  const char* whatsThis;
  int maxWidthWw;  // [w]
  ChoiceList choices;
  Range range;
  // Valid as written for global entries and for streams 1 and 2; buildTable overrides it for the
  // later streams.
  Save save;
};

// No flag is set, which a Qt layout takes as leave to fill the whole cell.
constexpr Qt::Alignment kNone = {};
constexpr Qt::Alignment kLeft = Qt::AlignLeft;
constexpr Qt::Alignment kRight = Qt::AlignRight;

// In the order the window has always saved them, then the later keys. The place in the
// grid decides the order of the fields on a page.
std::vector<OptionRow> optionRows() {
  // A and U differ in how a default is treated. With A the key is written even then, so it is
  // present after each save. With U the key is removed, so settings that do not use the later
  // options are not filled with their defaults.
  const Save A = Save::Always;
  const Save U = Save::UnlessDefault;
  const Page proxy = Page::Proxy;
  const Page general = Page::General;
  const Page eph = Page::RinexEphemeris;
  // Table order and screen order differ on this page: the listening port comes after the save path
  // in the table, but has grid row 0 against 1 and so stands above it.
  const Page clk = Page::ClocksOrbits;
  // Stands for the page of whichever stream the row is expanded for. These rows share one grid, so
  // their cells must not overlap: the host field starts in column 1 and spans 3, which leaves
  // column 4 for the port label and column 5 for its field.
  const Page corr = Page::Corrections1;
  const Page rnx = Page::RinexClocks;
  const Page sp3 = Page::Sp3Orbits;
  using K = Kind;
  // clang-format off
  return {
      // key, streams, kind, page, {row, label column, label alignment, column, span},
      // label, help, width [w], choices, range, save
      {vrokeys::proxyHost, kGlobal, K::Text, proxy, {0, 0, kLeft, 1, 1}, "Host",
       kProxyHostHelp, 0, {}, {}, A},
      {vrokeys::proxyPort, kGlobal, K::Text, proxy, {1, 0, kLeft, 1, 1}, "Port",
       kProxyPortHelp, 9, {}, {}, A},
      {vrokeys::logFile, kGlobal, K::Text, general, {0, 0, kNone, 1, 1}, "Logfile (full path)",
       kLogFileHelp, 0, {}, {}, A},
      {vrokeys::fileAppend, kGlobal, K::Check, general, {1, 0, kNone, 1, 1}, "Append files",
       kFileAppendHelp, 0, {}, {}, A},
      {vrokeys::refSysPattern, kBothStreams, K::Combo, corr, {2, 0, kNone, 1, 1}, "System",
       kRefSysHelp, 12, list(kRefSystems), {}, A},
      {vrokeys::inpEcho, kGlobal, K::Text, clk, {1, 0, kNone, 1, 1}, "Save (full path)",
       kInpEchoHelp, 0, {}, {}, A},
      {vrokeys::ephHost, kGlobal, K::Text, eph, {0, 0, kNone, 1, 1}, "Host", kEphHostHelp, 0,
       {}, {}, A},
      {vrokeys::ephPort, kGlobal, K::Text, eph, {1, 0, kNone, 1, 1}, "Port", kEphPortHelp, 9,
       {}, {}, A},
      {vrokeys::ephEcho, kGlobal, K::Text, eph, {2, 0, kNone, 1, 1}, "Save (full path)",
       kEphEchoHelp, 0, {}, {}, A},
      {vrokeys::clkPort, kGlobal, K::Text, clk, {0, 0, kNone, 1, 1}, "Listening port",
       kClkPortHelp, 9, {}, {}, A},
      // Host and port of stream 1, then of stream 2.
      {kOutHostPattern, kStream1, K::Text, corr, {0, 0, kNone, 1, 3}, "Host", kOutHostHelp, 0,
       {}, {}, A},
      {kOutPortPattern, kStream1, K::Text, corr, {0, 4, kRight, 5, 1}, "Port", kOutPortHelp, 9,
       {}, {}, A},
      {kOutHostPattern, kStream2, K::Text, corr, {0, 0, kNone, 1, 3}, "Host", kOutHostHelp, 0,
       {}, {}, A},
      {kOutPortPattern, kStream2, K::Text, corr, {0, 4, kRight, 5, 1}, "Port", kOutPortHelp, 9,
       {}, {}, A},
      {vrokeys::mountpointPattern, kBothStreams, K::Text, corr, {1, 0, kNone, 1, 1},
       "Mountpoint", kMountpointHelp, 12, {}, {}, A},
      {vrokeys::outFilePattern, kBothStreams, K::Text, corr, {2, 2, kRight, 3, 10},
       "Save (full path)", kOutFileHelp, 0, {}, {}, A},
      {kPasswordPattern, kBothStreams, K::Password, corr, {1, 2, kRight, 3, 1}, "Password",
       kPasswordHelp, 9, {}, {}, A},
      {vrokeys::rnxPath, kGlobal, K::Text, rnx, {0, 0, kNone, 1, 1}, "Directory", kRnxPathHelp,
       0, {}, {}, A},
      {vrokeys::rnxIntr, kGlobal, K::Combo, rnx, {1, 0, kNone, 1, 1}, "Interval", kRnxIntrHelp,
       9, list(kFileIntervals), {}, A},
      {vrokeys::rnxSampl, kGlobal, K::Spin, rnx, {2, 0, kNone, 1, 1}, "Sampling", kRnxSamplHelp,
       9, {}, {0, 60, 5}, A},
      {vrokeys::sp3Path, kGlobal, K::Text, sp3, {0, 0, kNone, 1, 1}, "Directory", kSp3PathHelp,
       0, {}, {}, A},
      {vrokeys::sp3Intr, kGlobal, K::Combo, sp3, {1, 0, kNone, 1, 1}, "Interval", kSp3IntrHelp,
       9, list(kFileIntervals), {}, A},
      {vrokeys::sp3Sampl, kGlobal, K::Spin, sp3, {2, 0, kNone, 1, 1}, "Sampling", kSp3SamplHelp,
       9, {}, {0, 900, 60}, A},

      // Added after the first release.
      {vrokeys::messagesPattern, kBothStreams, K::Combo, corr, {3, 0, kNone, 1, 1}, "Messages",
       kMessagesHelp, 12, list(kMessageSets), {}, U},
      {vrokeys::ntripVersionPattern, kBothStreams, K::Combo, corr, {3, 2, kRight, 3, 1},
       "Ntrip version", kNtripVersionHelp, 9, list(kNtripVersions), {}, U},
      {vrokeys::userPattern, kBothStreams, K::Text, corr, {3, 4, kRight, 5, 1}, "User",
       kUserHelp, 9, {}, {}, U},
      {vrokeys::ephemerisPattern, kBothStreams, K::Check, corr, {4, 0, kNone, 1, 1},
       "Send ephemerides", kEphemerisHelp, 0, {}, {}, U},
      {vrokeys::updateIntervalPattern, kBothStreams, K::Combo, corr, {4, 2, kRight, 3, 1},
       "Update interval", kUpdateIntervalHelp, 9, list(kUpdateIntervals), {}, U},
      {vrokeys::iodSsrPattern, kBothStreams, K::Integer, corr, {5, 0, kNone, 1, 1}, "IOD SSR",
       kIodSsrHelp, 9, {}, {0, 15}, U},
      {vrokeys::providerIdPattern, kBothStreams, K::Integer, corr, {5, 2, kRight, 3, 1},
       "Provider ID", kProviderIdHelp, 9, {}, {0, 65535}, U},
      {vrokeys::solutionIdPattern, kBothStreams, K::Integer, corr, {5, 4, kRight, 5, 1},
       "Solution ID", kSolutionIdHelp, 9, {}, {0, 15}, U},
      {vrokeys::ephemerisIntervalPattern, kBothStreams, K::Integer, corr, {4, 4, kRight, 5, 1},
       "Ephemeris interval", kEphemerisIntervalHelp, 9, {}, {1, 7200}, U},
      {vrokeys::ssrUraPattern, kBothStreams, K::Text, corr, {6, 0, kNone, 1, 1}, "URA (m)",
       kSsrUraHelp, 9, {}, {}, U},
      {vrokeys::leapSeconds, kGlobal, K::Integer, general, {2, 0, kNone, 1, 1}, "Leap seconds",
       kLeapSecondsHelp, 9, {}, {0, 99}, U},
      {vrokeys::statusFile, kGlobal, K::Text, general, {3, 0, kNone, 1, 1},
       "Status file (JSON)", kStatusFileHelp, 0, {}, {}, U},
      {vrokeys::statusPromFile, kGlobal, K::Text, general, {4, 0, kNone, 1, 1},
       "Status file (Prometheus)", kStatusPromFileHelp, 0, {}, {}, U},
      {vrokeys::ephGloTimeScale, kGlobal, K::Combo, eph, {3, 0, kNone, 1, 1}, "GLONASS time",
       kEphGloTimeScaleHelp, 9, list(kGloTimeScales), {}, U},
      {vrokeys::clkListenAddress, kGlobal, K::Text, clk, {2, 0, kNone, 1, 1},
       "Listening address", kClkListenAddressHelp, 0, {}, {}, U},
      {vrokeys::clkAllowedClients, kGlobal, K::Text, clk, {3, 0, kNone, 1, 1},
       "Allowed clients", kClkAllowedClientsHelp, 0, {}, {}, U},
  };
  // clang-format on
}

// Turns a row into the Option of one stream. `stream` must be kGlobal or a real stream number, not
// kBothStreams. For stream 4 the result has that stream's key and the page Corrections4, and the
// remaining members are copied from the row.
Option expand(const OptionRow& row, int stream) {
  Option option;
  // Each stream needs a key of its own, otherwise the streams would overwrite one another's values
  // in the settings.
  option.key = stream == kGlobal ? QString::fromLatin1(row.key)
                                 : QString::fromLatin1(vrokeys::streamKey(row.key, stream));
  option.kind = row.kind;
  // Taking row.page for every row would put the fields of all streams into the same cells of the
  // first corrections page.
  option.page = stream == kGlobal ? row.page : correctionsPage(stream);
  option.cell = row.cell;
  option.label = row.label;
  option.whatsThis = row.whatsThis;
  option.maxWidthWw = row.maxWidthWw;
  option.choices = row.choices.entries;
  option.choiceCount = row.choices.count;
  option.minimum = row.range.minimum;
  option.maximum = row.range.maximum;
  option.step = row.range.step;
  option.save = row.save;
  return option;
}

// Keeps the order of the rows, with a row for both streams giving two neighbouring options, and
// appends the later streams behind them. Each later stream adds 16 options: 14 from the rows for
// both streams, and the host and port rows of stream 2.
std::vector<Option> buildTable() {
  std::vector<Option> options;
  for (const OptionRow& row : optionRows()) {
    if (row.streams == kBothStreams) {
      options.push_back(expand(row, kStream1));
      options.push_back(expand(row, kStream2));
    } else {
      // Only kGlobal, 1 or 2 can arrive here, so the mark can be passed on as the stream itself.
      options.push_back(expand(row, row.streams));
    }
  }
  // Later streams: the entries of stream 2 in its order, every key written only when set,
  // so that a settings file without these streams stays as it was.
  for (int stream = kFirstLaterStream; stream <= vrokeys::kMaxStreams; ++stream) {
    // The rows are the inner loop here, so all entries of stream 3 come before the first one of
    // stream 4. For streams 1 and 2 it is the other way round: the two options of a row stand
    // together.
    for (const OptionRow& row : optionRows()) {
      // Rows for stream 1 alone are left out. They have the same host and port patterns as those
      // for stream 2, and taking both would enter each key twice.
      if (row.streams == kBothStreams || row.streams == kStream2) {
        Option option = expand(row, stream);
        // Replaces the Always of rows such as the reference system: with IGS05 selected, stream 3
        // stores no key, while streams 1 and 2 write it.
        option.save = Save::UnlessDefault;
        options.push_back(option);
      }
    }
  }
  return options;
}

// Keep the two columns right of the password as wide as the port above them.
const Blank kCorrectionsBlanks[] = {{1, 4}, {1, 5}};

// pageInfo uses the Page value as index, so the rows must stand in the order of the enumerators; a
// row in another place would give pages the wrong texts. A row left out would not stop the build
// either, because the array has a fixed size and its end would be filled with zeros. Where Qt
// reads & as a shortcut mark, && shows a single ampersand, as in "Clocks && Orbits".
const PageInfo kPages[kPageCount] = {
    {"pageProxy", "Proxy",
     "Settings for the proxy in protected networks, leave boxes blank if none.", 2, kLeft, "    ",
     nullptr, 0},
    {"pageGeneral", "General", "General settings for logfile and file handling.", 2, kLeft, "    ",
     nullptr, 0},
    {"pageRinexEphemeris", "RINEX Ephemeris",
     "Read broadcast ephemeris in RINEX Version 3 Navigation format.", 2, kLeft, nullptr, nullptr,
     0},
    {"pageClocksOrbits", "Clocks && Orbits", "Read clocks and orbits in SP3 format.", 2, kLeft, "",
     nullptr, 0},
    {"pageCorrections1", "Ephemeris Corrections I",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
    {"pageCorrections2", "Ephemeris Corrections II",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
    {"pageRinexClocks", "RINEX Clocks ", "Save the precise clocks in Clock RINEX file format.", 2,
     kLeft, nullptr, nullptr, 0},
    {"pageSp3Orbits", "SP3 Orbits", "Save the precise orbits in SP3 file format.", 2, kLeft,
     nullptr, nullptr, 0},
    {"pageCorrections3", "Ephemeris Corrections III",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
    {"pageCorrections4", "Ephemeris Corrections IV",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
    {"pageCorrections5", "Ephemeris Corrections V",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
    {"pageCorrections6", "Ephemeris Corrections VI",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
    {"pageCorrections7", "Ephemeris Corrections VII",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
    {"pageCorrections8", "Ephemeris Corrections VIII",
     "Produce broadcast ephemeris corrections, upload to caster, reference system, local "
     "storage.",
     10, kNone, nullptr, kCorrectionsBlanks, int(std::size(kCorrectionsBlanks))},
};

// Whole numbers of a range; a number out of the range is moved into it when the field is
// left, as a spin box would.
class ClampingValidator : public QIntValidator {
 public:
  // Passing the line edit as `parent` ties the lifetime of the validator to it, so nothing else
  // has to delete it.
  ClampingValidator(int minimum, int maximum, QObject* parent)
      : QIntValidator(minimum, maximum, parent) {}
  // Qt calls this when Enter is pressed or the focus leaves while the text is not acceptable. In a
  // field for 1 to 7200 a 0 becomes 1. Text that toInt cannot read, an empty one included, is left
  // as it is.
  void fixup(QString& input) const override {
    bool ok = false;
    const int value = input.trimmed().toInt(&ok);
    if (ok) {
      input = QString::number(qBound(bottom(), value, top()));
    }
  }
};

// Text of an Integer field as it is shown and saved: a number is moved into the range,
// anything else is empty (the default).
QString clampedNumber(const QString& text, const Option& option) {
  // toInt fails on a number too large for an int as well, so 99999999999 gives an empty text and
  // not the upper limit. A readable number is written anew: with the range 0 to 65535, 70000
  // becomes "65535" and " 07 " becomes "7".
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? QString::number(qBound(option.minimum, value, option.maximum)) : QString();
}

// Index of the entry whose value is `value`, -1 when none is.
int choiceIndex(const Option& option, const QString& value) {
  // The first match wins. An option without choices has a count of 0, so the loop is skipped and
  // the result is -1.
  for (int ii = 0; ii < option.choiceCount; ++ii) {
    if (QString::fromLatin1(option.choices[ii].value) == value) {
      return ii;
    }
  }
  return -1;
}

}  // namespace

// The vector is built on the first call, which C++11 and later make safe against calls from
// several threads at once. It is not changed afterwards, so references to its Options stay valid
// until the program ends.
const std::vector<Option>& table() {
  static const std::vector<Option> options = buildTable();
  return options;
}

// `page` serves directly as an array index, so it must be an enumerator that has a row in kPages.
const PageInfo& pageInfo(Page page) { return kPages[int(page)]; }

Page correctionsPage(int stream) {
  if (stream <= 1) {
    return Page::Corrections1;
  }
  if (stream == 2) {
    return Page::Corrections2;
  }
  // Stream 5 gives Corrections3 + 5 - 3, two pages further on, which is Corrections5. qMin keeps a
  // stream number above kMaxStreams on the page of the last stream instead of running past it.
  return Page(int(Page::Corrections3) + qMin(stream, vrokeys::kMaxStreams) - kFirstLaterStream);
}

// The context has to be the one VRO_HELP marks the texts with. Under another name the lookup finds
// nothing and returns the English source text.
QString translated(const char* text) { return QCoreApplication::translate("vroWindow", text); }

// Makes the widget for an option without its stored value, which load adds. The widget has no
// parent yet, so it belongs to the caller until a layout or a parent takes it over.
QWidget* createField(const Option& option, int ww) {
  QWidget* field = nullptr;
  switch (option.kind) {
    case Kind::Text:
    case Kind::Password:
    case Kind::Integer: {
      auto* edit = new QLineEdit;
      // The echo mode changes only what is displayed. text() still returns what was typed, so load
      // and save handle Text and Password alike.
      if (option.kind == Kind::Password) {
        edit->setEchoMode(QLineEdit::Password);
      }
      if (option.kind == Kind::Integer) {
        // An empty field stays acceptable: it stands for the default.
        edit->setValidator(new ClampingValidator(option.minimum, option.maximum, edit));
      }
      field = edit;
      break;
    }
    case Kind::Combo: {
      auto* combo = new QComboBox;
      // Without free text the current item is one of the choices added below, which savedValue
      // relies on when it reads the item's data.
      combo->setEditable(false);
      for (int ii = 0; ii < option.choiceCount; ++ii) {
        const Choice& choice = option.choices[ii];
        // The value travels as item data because the shown text can differ from it: "10 sec"
        // carries "10". A choice without a text of its own shows its value.
        combo->addItem(QString::fromLatin1(choice.text ? choice.text : choice.value),
                       QString::fromLatin1(choice.value));
      }
      field = combo;
      break;
    }
    case Kind::Spin: {
      // Range and step before any value, so that a stored value is clamped to the range.
      auto* spin = new QSpinBox;
      spin->setMinimum(option.minimum);
      spin->setMaximum(option.maximum);
      spin->setSingleStep(option.step);
      // The suffix is for display only; value() returns the number without it.
      spin->setSuffix(QStringLiteral(" sec"));
      field = spin;
      break;
    }
    case Kind::Check:
      field = new QCheckBox;
      break;
  }
  // The settings key doubles as the object name, so findChild can fetch a field by its key.
  field->setObjectName(option.key);
  // Translated once, at creation: a translator installed later does not change fields that already
  // exist.
  field->setWhatsThis(translated(option.whatsThis));
  // A width of 0 sets no limit and leaves the size to the layout. With a `ww` of 8 px, 9 limits
  // the field to 72 px.
  if (option.maxWidthWw > 0) {
    field->setMaximumWidth(option.maxWidthWw * ww);
  }
  return field;
}

// Shows the stored value in the field. The field must be one that createField made for an option
// of the same kind, as the casts below depend on it.
void load(QWidget* field, const Option& option, const QSettings& settings) {
  const QString stored = vroStoredText(settings, option.key);
  switch (option.kind) {
    case Kind::Text:
    case Kind::Password:
      qobject_cast<QLineEdit*>(field)->setText(stored);
      break;
    case Kind::Integer:
      // setText does not run the validator's fixup, so the range is applied here: a stored 99 for
      // IOD SSR is shown as 15.
      qobject_cast<QLineEdit*>(field)->setText(clampedNumber(stored, option));
      break;
    case Kind::Combo: {
      // Compared exactly, case included; anything else leaves the first entry.
      const int index = choiceIndex(option, stored);
      // After an unknown value has been replaced on screen, the next save stores the first entry
      // instead, or removes the key if the option is saved UnlessDefault.
      qobject_cast<QComboBox*>(field)->setCurrentIndex(index == -1 ? 0 : index);
      break;
    }
    case Kind::Spin:
      // Text that is not a number counts as 0, and the spin box moves the result into its range: a
      // stored 90 is shown as 60 for the Clock RINEX sampling.
      qobject_cast<QSpinBox*>(field)->setValue(stored.toInt());
      break;
    case Kind::Check:
      // Only the stored 2 means ticked. Showing any other value as a tick (or as the third
      // state of a tristate box) would let the next save turn it into 2 or keep a value
      // the box cannot show.
      qobject_cast<QCheckBox*>(field)->setCheckState(
          stored.toInt() == int(Qt::Checked) ? Qt::Checked : Qt::Unchecked);
      break;
  }
}

// Returns what save has to store, or an invalid QVariant when the key is to be removed. An empty
// text is still a valid QVariant, so an Always entry can be stored empty.
QVariant savedValue(const QWidget* field, const Option& option) {
  const bool always = option.save == Save::Always;
  switch (option.kind) {
    case Kind::Text:
    case Kind::Password: {
      const QString text = qobject_cast<const QLineEdit*>(field)->text();
      // These keys keep the text exactly as typed, including blanks around it.
      if (always) {
        return text;
      }
      // Blanks around a later key's value would only make the reader's work harder.
      const QString trimmed = text.trimmed();
      // A field holding nothing but blanks counts as empty and removes the key too.
      return trimmed.isEmpty() ? QVariant() : QVariant(trimmed);
    }
    case Kind::Integer: {
      // Also a number typed but not yet moved into the range, when saved from a menu.
      const QString number = clampedNumber(qobject_cast<const QLineEdit*>(field)->text(), option);
      // Only an empty text stands for the default. A typed 0 is stored, even where the help says
      // that an empty field means 0.
      if (number.isEmpty() && !always) {
        return {};
      }
      return number;
    }
    case Kind::Combo: {
      const auto* combo = qobject_cast<const QComboBox*>(field);
      // Index 0 is the default entry, and -1 means that no item is selected; both make save remove
      // the key.
      if (!always && combo->currentIndex() <= 0) {
        return {};
      }
      // The item data is stored, not the shown text, because choiceIndex compares with the values
      // on loading: "1800" is found again, "1800 sec" would not be.
      return combo->currentData().toString();
    }
    case Kind::Spin:
      // `always` plays no part here: both Spin rows are saved Always, so the number is written
      // even when it is 0.
      return qobject_cast<const QSpinBox*>(field)->value();
    case Kind::Check: {
      const int state = int(qobject_cast<const QCheckBox*>(field)->checkState());
      // For a later key only the tick is stored, as 2. An Always check box goes on and stores its
      // 0 as well.
      if (!always && state != int(Qt::Checked)) {
        return {};
      }
      return state;
    }
  }
  // Each case above returns, so this is reached only with a kind that is none of them, and save
  // then removes the key.
  return {};
}

void save(const QWidget* field, const Option& option, QSettings& settings) {
  const QVariant value = savedValue(field, option);
  if (value.isValid()) {
    settings.setValue(option.key, value);
  } else {
    // Needed when a field has been set back to its default: the value of an earlier save would
    // otherwise stay in the settings and come back with the next load.
    settings.remove(option.key);
  }
}

}  // namespace vrooptions
