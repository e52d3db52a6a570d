// vro-decoder: prints the state-space correction messages (4050 to 4057 and the standard
// combined messages 1060, 1066, 1243, 1261) of an RTCM Version 3 stream as text lines, one
// per satellite, in the layout of the server's correction record files, the URA messages
// 1061, 1067, 1244, 1262 one line per satellite, and the ephemeris
// messages 1019, 1020, 1042, 1046 one line each. Reads a file or standard input, a TCP port,
// or an Ntrip Version 1 mountpoint.
#include <unistd.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QTcpSocket>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "correctionlines.h"
#include "framescanner.h"
#include "rtcm_corr.h"
#include "rtcm_eph.h"
#include "rtcm_ssr.h"

namespace {

using vrodecoder::EpochTracker;
using vrodecoder::FrameScanner;

constexpr int kConnectTimeoutMs = 10000;    // TCP connection to the server or broadcaster
constexpr int kReplyTimeoutMs = 20000;      // first reply line of the broadcaster
constexpr int kPollMs = 100;                // socket waits, so that a signal is seen soon
constexpr qint64 kReadChunkBytes = 65536;   // one read from a file or standard input
constexpr int kMaxReplyHeaderBytes = 8192;  // reply header of the broadcaster
constexpr int kLeapSecondsFromTable = -1;   // GPS - UTC for GLONASS SSR epochs from the table

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitInput = 1;  // input cannot be opened, connection or log-in failed
constexpr int kExitUsage = 2;

// Set by the handler and tested by each input loop. Nothing resets it, so one signal ends
// whichever loop is running and those that would follow.
volatile std::sig_atomic_t gStopRequested = 0;
extern "C" void onStopSignal(int) { gStopRequested = 1; }

// SIGINT and SIGTERM end the input loop; blocking reads are interrupted (no SA_RESTART), so the
// counts are still printed.
void installStopHandlers() {
  struct sigaction sa;
  // Clearing the struct leaves sa_flags at 0, and so SA_RESTART unset. With that flag, a read()
  // waiting on a quiet pipe would resume after the signal and the loop would not get to test
  // gStopRequested.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Messages go to standard error so that standard output carries only decoded text.
void printError(const QString& text) {
  std::fprintf(stderr, "vro-decoder: %s\n", qPrintable(text));
}

// Frames to lines, with the counts of what was seen.
class Decoder {
 public:
  // Bytes given to feed() go to the scanner, and drain() takes complete frames out of it.
  // decodeFrame() picks the decoder by message number, has the record turned into lines and writes
  // them. A negative week or leapSeconds means unknown; maxFrames 0 means no limit.
  Decoder(int week, int leapSeconds, qint64 maxFrames, bool headers)
      : _epochs(week), _leapSeconds(leapSeconds), _maxFrames(maxFrames), _headers(headers) {}

  // Adds input; false once the requested number of frames has been decoded.
  bool feed(const QByteArray& data) {
    // A chunk may end in the middle of a frame: the scanner keeps the incomplete part, and the
    // next call completes it.
    _scanner.append(data);
    return drain();
  }
  // Call once after the last feed(). The second drain() is needed because bytes held back for an
  // incomplete frame may still contain a shorter good one.
  void finish() {
    _scanner.finish();
    drain();
  }
  // Counts every frame with a good CRC, so messages of other types and refused ones also use up
  // the limit.
  bool done() const { return _maxFrames > 0 && _scanner.counts().frames >= _maxFrames; }

  void printStats(std::FILE* out) const {
    const vrodecoder::ScanCounts& c = _scanner.counts();
    std::fprintf(out, "frames %lld\n", qlonglong(c.frames));
    std::fprintf(out, "crc_errors %lld\n", qlonglong(c.crcErrors));
    std::fprintf(out, "skipped_bytes %lld\n", qlonglong(c.skippedBytes));
    std::fprintf(out, "partial_frames %lld\n", qlonglong(c.partialFrames));
    std::fprintf(out, "partial_bytes %lld\n", qlonglong(c.partialBytes));
    std::fprintf(out, "lines %lld\n", qlonglong(_lines));
    // QMap iterates in key order, so the msg_ lines come sorted by message number. Each frame
    // taken adds to exactly one of these counts, other_messages or undecodable, so together they
    // add up to frames.
    for (auto it = _messages.cbegin(); it != _messages.cend(); ++it) {
      std::fprintf(out, "msg_%d %lld\n", it.key(), qlonglong(it.value()));
    }
    std::fprintf(out, "other_messages %lld\n", qlonglong(_otherMessages));
    std::fprintf(out, "undecodable %lld\n", qlonglong(_undecodable));
    std::fflush(out);
  }

 private:
  bool drain() {
    QByteArray frame;
    // done() has to be tested first, because next() removes and counts a frame. With a limit of 2,
    // a third frame stays in the scanner and appears in no count.
    while (!done() && _scanner.next(&frame)) {
      decodeFrame(frame);
    }
    return !done();
  }

  // Shared end for frames whose decoder did not accept them. They add no data line; with headers
  // on, a "#" line shows the decoder's result code.
  void refused(int number, int result) {
    ++_undecodable;
    if (_headers) {
      emitText(QByteArray("# message ") + QByteArray::number(number) + " not decoded (" +
               QByteArray::number(result) + ")\n");
    }
  }

  void decodeSsr(int number, const QByteArray& frame) {
    const int result = GetSsrOrbitClock(&_ssr, frame.constData(), int(frame.size()), nullptr);
    // Both codes stand for a usable record; they differ in whether more messages of the same epoch
    // follow. The header line prints the code after "more".
    if (result != SsrDecodeMoreFollows && result != SsrDecodeComplete) {
      refused(number, result);
      return;
    }
    ++_messages[number];
    // Indexed by System, in the same order as the satellite letters in ssrLines().
    static const char* const kNames[] = {" GPS", " GLONASS", " Galileo", " BeiDou"};
    QByteArray text;
    if (_headers) {
      text += "# message " + QByteArray::number(number) + kNames[_ssr.System] + " epoch " +
              QByteArray::number(_ssr.EpochTime) + " satellites " +
              QByteArray::number(_ssr.SatCount) + " iod_ssr " + QByteArray::number(_ssr.IodSsr) +
              " provider " + QByteArray::number(_ssr.ProviderId) + " solution " +
              QByteArray::number(_ssr.SolutionId) + " more " + QByteArray::number(result) + '\n';
    }
    // This call also updates _epochs, which is why frames are handled strictly in stream order.
    const QByteArray lines = vrodecoder::ssrLines(_ssr, _leapSeconds, _epochs);
    // The header is kept in text, apart from lines, so that it does not count as a data line.
    _lines += lines.count('\n');
    emitText(text + lines);
  }

  void decodeUra(int number, const QByteArray& frame) {
    SsrUra ura;
    const int result = GetSsrUra(&ura, frame.constData(), int(frame.size()), nullptr);
    // The same two accepted results as in decodeSsr().
    if (result != SsrDecodeMoreFollows && result != SsrDecodeComplete) {
      refused(number, result);
      return;
    }
    ++_messages[number];
    const QByteArray lines = vrodecoder::uraLines(ura);
    _lines += lines.count('\n');
    emitText(lines);
  }

  // Rec is deduced from the decoder function passed as get, and it in turn selects the matching
  // ephemerisLine() overload. A further ephemeris type needs such a pair of functions and a case
  // in decodeFrame().
  template <typename Rec>
  void decodeEph(int number, const QByteArray& frame, int (*get)(Rec*, const char*, int, int*)) {
    Rec eph;
    const int result = get(&eph, frame.constData(), int(frame.size()), nullptr);
    if (result != EphDecodeOk) {
      refused(number, result);
      return;
    }
    ++_messages[number];
    // An ephemeris always gives one line, so there are no newlines to count.
    ++_lines;
    emitText(vrodecoder::ephemerisLine(eph));
  }

  // The standard messages are dispatched by the switch and return from there; only the 4050 to
  // 4057 family goes on to the code below it.
  void decodeFrame(const QByteArray& frame) {
    const int number = vrodecoder::frameMessageNumber(frame);
    switch (number) {
      case MsgSsrGpsCombined:
      case MsgSsrGloCombined:
      case MsgSsrGalCombined:
      case MsgSsrBdsCombined:
        decodeSsr(number, frame);
        return;
      case MsgSsrGpsUra:
      case MsgSsrGloUra:
      case MsgSsrGalUra:
      case MsgSsrBdsUra:
        decodeUra(number, frame);
        return;
      case MsgEphGps:
        decodeEph(number, frame, GetEphGps);
        return;
      case MsgEphGlonass:
        decodeEph(number, frame, GetEphGlonass);
        return;
      case MsgEphBeidou:
        decodeEph(number, frame, GetEphBeidou);
        return;
      case MsgEphGalileo:
        decodeEph(number, frame, GetEphGalileo);
        return;
      default:
        break;
    }
    // The range test relies on the numbers from MsgGpsOrbit to MsgGloCombined having no gaps. A
    // frame too short for a message number comes here as 0 and counts as another message.
    if (number < MsgGpsOrbit || number > MsgGloCombined) {
      ++_otherMessages;  // a good frame of another message type
      if (_headers) emitText(QByteArray("# message ") + QByteArray::number(number) + " skipped\n");
      return;
    }
    // Each frame into records of its own: the lines do not depend on what came before.
    ClockOrbit& co = _co;
    CodeBias& bias = _bias;
    // Clearing by memset requires that both records remain plain data without constructors or
    // owning members.
    std::memset(&co, 0, sizeof co);
    std::memset(&bias, 0, sizeof bias);
    int used = 0;
    const int result =
        GetClockOrbitBias(&co, &bias, frame.constData(), unsigned(frame.size()), &used);
    if (result != DecodeMoreFollows && result != DecodeEpochComplete) {
      refused(number, result);
      return;
    }
    ++_messages[number];
    // Decides which of the two records is read from here on, for the header as well as for the
    // lines.
    const bool isBias = number == MsgGpsBias || number == MsgGloBias;
    QByteArray text;
    if (_headers) {
      const bool gps = number == MsgGpsOrbit || number == MsgGpsClock || number == MsgGpsBias ||
                       number == MsgGpsCombined;
      // Each record has separate epoch and count fields per system. Message 4055, for example, is
      // a bias and not GPS, so it reads bias.GloSecondOfDay and bias.GloSatCount. The header shows
      // this epoch as decoded, while the lines may show it converted to seconds of week.
      const int epoch = isBias ? (gps ? bias.GpsSecondOfWeek : bias.GloSecondOfDay)
                               : (gps ? co.GpsSecondOfWeek : co.GloSecondOfDay);
      const int count = isBias ? (gps ? bias.GpsSatCount : bias.GloSatCount)
                               : (gps ? co.GpsSatCount : co.GloSatCount);
      text += "# message " + QByteArray::number(number) + (gps ? " GPS" : " GLONASS") + " epoch " +
              QByteArray::number(epoch) + " satellites " + QByteArray::number(count) + " more " +
              QByteArray::number(result) + '\n';
    }
    const QByteArray lines = isBias ? vrodecoder::codeBiasLines(number, bias, _epochs)
                                    : vrodecoder::clockOrbitLines(number, co, _epochs);
    _lines += lines.count('\n');
    text += lines;
    emitText(text);
  }

  // Header and lines of a message arrive here as one text, so they are written and flushed
  // together.
  static void emitText(const QByteArray& text) {
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);  // a reader of a live stream sees every message at once
  }

  FrameScanner _scanner;
  // One tracker serves both message families, so a GPS-timed message of either one can place the
  // GLONASS epochs of the other.
  EpochTracker _epochs;
  int _leapSeconds;   // [s] GPS - UTC for the GLONASS SSR epochs
  qint64 _maxFrames;  // 0: no limit
  bool _headers;
  QMap<int, qint64> _messages;  // decoded messages by number
  qint64 _otherMessages = 0;
  qint64 _undecodable = 0;
  // Data lines only; the "#" lines are left out.
  qint64 _lines = 0;
  ClockOrbit _co;  // records of the frame being decoded
  CodeBias _bias;
  SsrOrbitClock _ssr;
};

// "-" reads standard input.
int readFile(const QString& path, Decoder& decoder) {
  // Declared outside the branch because fd belongs to it: its destructor closes the file, so it
  // has to outlive the read loop. Standard input is not opened here and stays open.
  QFile file;
  int fd = STDIN_FILENO;
  if (path != QLatin1String("-")) {
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
      printError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
      return kExitInput;
    }
    fd = file.handle();
  }
  // Left uninitialized because read() fills it, and only the first n bytes are passed on.
  QByteArray chunk(int(kReadChunkBytes), Qt::Uninitialized);
  while (!gStopRequested) {
    // read() on the descriptor returns as soon as some bytes are there, so messages from a live
    // pipe are printed without waiting for a full chunk. It also reports an interruption by a
    // signal, which the next line needs.
    const ssize_t n = ::read(fd, chunk.data(), size_t(chunk.size()));
    // Going back to the loop condition ends the loop after SIGINT or SIGTERM; after another
    // interruption the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      printError(QStringLiteral("read error on %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
      // A read error ends the input like an end of file: what was decoded stands, and the status
      // remains kExitOk.
      break;
    }
    if (n == 0) break;  // end of file
    // feed() returns false once the frame limit is reached, so no further input is read.
    if (!decoder.feed(chunk.left(int(n)))) break;
  }
  return kExitOk;
}

int readSocket(QTcpSocket& socket, Decoder& decoder) {
  // done() is tested before the first read because the bytes that came with an Ntrip reply may
  // already have met the limit.
  while (!gStopRequested && !decoder.done()) {
    // Waiting bytes are taken before the state is looked at, so data received just before the peer
    // closed is still decoded.
    if (socket.bytesAvailable() > 0) {
      decoder.feed(socket.readAll());
      continue;
    }
    if (socket.state() != QAbstractSocket::ConnectedState) break;  // connection closed
    // The result is not needed: after new data, a timeout or a close, the tests at the top of the
    // loop decide what to do. The short wait bounds how long a stop signal goes unseen.
    socket.waitForReadyRead(kPollMs);
  }
  return kExitOk;
}

bool splitHostPort(const QString& text, QString* host, quint16* port) {
  // The last colon separates the port, so an IPv6 address keeps its own: "::1:2101" gives host
  // "::1" and port 2101.
  const int colon = int(text.lastIndexOf(QLatin1Char(':')));
  // Refuses both a missing colon (-1) and an empty host (0).
  if (colon <= 0) return false;
  bool ok = false;
  const uint p = text.mid(colon + 1).toUInt(&ok);
  // Port 0 cannot be connected to, and larger values would be cut by the cast to 16 bits. *host
  // and *port are written only after all checks have passed.
  if (!ok || p == 0 || p > 65535) return false;
  *host = text.left(colon);
  *port = quint16(p);
  return true;
}

// Blocks until connected or until the timeout. It prints its own error, so the caller only has to
// return the exit status.
bool connectTo(QTcpSocket& socket, const QString& host, quint16 port) {
  socket.connectToHost(host, port);
  if (!socket.waitForConnected(kConnectTimeoutMs)) {
    printError(QStringLiteral("cannot connect to %1:%2: %3")
                   .arg(host)
                   .arg(port)
                   .arg(socket.errorString()));
    return false;
  }
  return true;
}

// Sends the Ntrip Version 1 request and reads the reply header. On success the data bytes
// that came with the reply are in *rest.
bool ntripLogin(QTcpSocket& socket, const QString& mount, const QString& user, QByteArray* rest) {
  QByteArray request =
      "GET /" + mount.toLatin1() + " HTTP/1.0\r\n" + "User-Agent: NTRIP VRODecoder/1.0\r\n";
  // Without --user the value is empty and the request carries no log-in.
  if (!user.isEmpty()) {
    request += "Authorization: Basic " + user.toLatin1().toBase64() + "\r\n";
  }
  // The empty line ends the request; until it arrives the broadcaster would wait for more header
  // lines.
  request += "\r\n";
  socket.write(request);
  // No event loop runs in this program, so the socket is driven by flush() and the waitFor calls.
  socket.flush();

  QByteArray reply;
  int waitedMs = 0;
  // Waits only for the first line, which tells the kind of reply. The size limit stops a peer that
  // keeps sending without a newline.
  while (!reply.contains('\n') && reply.size() < kMaxReplyHeaderBytes && !gStopRequested) {
    if (socket.bytesAvailable() > 0) {
      reply += socket.readAll();
      continue;
    }
    if (socket.state() != QAbstractSocket::ConnectedState || waitedMs >= kReplyTimeoutMs) break;
    socket.waitForReadyRead(kPollMs);
    // Every wait counts as the full 100 ms even if it returns sooner, so at most 200 waits are
    // made.
    waitedMs += kPollMs;
  }
  const int eol = int(reply.indexOf('\n'));
  // If the wait ended without a newline, whatever came is taken as the status, so that it can be
  // shown in the error text.
  const QByteArray status = eol < 0 ? reply.trimmed() : reply.left(eol).trimmed();
  // If an empty line follows the status line, it stays in front of the data; the frame scanner
  // passes over it and counts it in skipped_bytes.
  if (status.startsWith("ICY 200")) {
    *rest = reply.mid(eol + 1);  // Ntrip Version 1: the data follow the status line
    return true;
  }
  if (status.startsWith("HTTP/1.") && status.contains(" 200")) {
    // An HTTP-style reply: the data follow the empty line that ends the header.
    while (!gStopRequested) {
      // The usual CR LF pair is looked for first, then bare line feeds, and skip is the length of
      // the separator found. In "HTTP/1.1 200 OK\r\n\r\n" it is found at 15, so the data start at
      // 19.
      int end = int(reply.indexOf("\r\n\r\n"));
      int skip = 4;
      if (end < 0) {
        end = int(reply.indexOf("\n\n"));
        skip = 2;
      }
      if (end >= 0) {
        *rest = reply.mid(end + skip);
        return true;
      }
      // Gives up on an oversized header, a closed connection or a silence of kReplyTimeoutMs. The
      // search is repeated on the whole reply after each read, because the separator can be split
      // between two reads.
      if (reply.size() > kMaxReplyHeaderBytes ||
          socket.state() != QAbstractSocket::ConnectedState ||
          !socket.waitForReadyRead(kReplyTimeoutMs)) {
        break;
      }
      reply += socket.readAll();
    }
  }
  // An Ntrip Version 1 broadcaster answers a request for an unknown mountpoint with its list of
  // mountpoints, so this reply gets a message of its own.
  if (status.startsWith("SOURCETABLE")) {
    printError(QStringLiteral("mountpoint %1 not found: the broadcaster sent its source table")
                   .arg(mount));
  } else if (status.isEmpty()) {
    printError(QStringLiteral("no reply from the broadcaster"));
  } else {
    printError(QStringLiteral("broadcaster refused: %1").arg(QString::fromLatin1(status)));
  }
  return false;
}

// Repeats the line layouts of correctionlines.cpp and the names that printStats() writes; a change
// to either has to be made here too.
const char* const kDescription =
    "Prints the state-space correction messages of an RTCM Version 3 stream (4050 to 4057 and\n"
    "the standard combined orbit and clock messages 1060 GPS, 1066 GLONASS, 1243 Galileo, 1261\n"
    "BeiDou), one line per satellite, in the layout of the server's correction record files:\n"
    "\n"
    "  \"  <week> <sec> <sat>  <iod>  <clock>  <radial> <along> <cross>\"   (with --week)\n"
    "  \"  <sec> <sat>  <iod>  <clock>  <radial> <along> <cross>\"          (without)\n"
    "\n"
    "printf layout \"%.1f %s  %3d  %10.3f  %8.3f %8.3f %8.3f\", corrections in metres. <sec> is\n"
    "the message's GPS seconds of week, for GLONASS the seconds of day; with --week GLONASS\n"
    "lines carry the GPS seconds of week, the day taken from the latest GPS message, and the\n"
    "week advances when the GPS seconds of week wrap. An orbit message (4050, 4053) has \"-\" in\n"
    "the clock column, a clock message (4051, 4054) in the orbit columns. Code biases (4052,\n"
    "4055): \"  <sec> <sat>  bias\" and \" <type> <value>\" per bias.\n"
    "\n"
    "Standard messages: <clock> is C0, <iod> the message's IOD (IODE, GLONASS tb, IODnav,\n"
    "BeiDou IOD), satellites G, R, E, C. Galileo epochs are GPS seconds of week, BeiDou (BDT)\n"
    "epochs are moved 14 s to GPS time and GLONASS epochs (Moscow time of day) to GPS seconds\n"
    "of day with the leap seconds of the date (or --leap-seconds). The URA messages 1061, 1067,\n"
    "1244, 1262 give \"  ura <epoch> <sat> <code> <URA>\" per satellite, <epoch> as sent, <URA>\n"
    "in metres of the class/value code. The ephemeris messages 1019 (GPS), 1020 (GLONASS), 1042\n"
    "(BeiDou) and 1046 (Galileo I/NAV) give one line each: \"  eph <number> <sat>\" and\n"
    "\"<name> <value>\" pairs of the main values (units of the navigation record: s, m, rad).\n"
    "\n"
    "Damaged input is skipped: the decoder looks for the 0xD3 preamble, checks the length and\n"
    "the CRC-24Q and moves on by one byte when a check fails. --stats prints on standard error,\n"
    "one \"name value\" per line: frames, crc_errors (damaged frames), skipped_bytes (bytes\n"
    "outside good frames), partial_frames and partial_bytes (a frame cut off at the end),\n"
    "lines, msg_<number> per decoded type, other_messages (good frames of other types) and\n"
    "undecodable (frames of the types above that their decoder refused).\n"
    "\n"
    "Ends at the end of the file, when the connection closes, after --count frames, or on\n"
    "SIGINT/SIGTERM. Exit status 0; 1 when the input cannot be opened or the connection or\n"
    "log-in fails; 2 for a usage error.";

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vro-decoder"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  parser.addHelpOption();
  const QCommandLineOption fileOpt(QStringLiteral("file"),
                                   QStringLiteral("Read RTCM from file F (\"-\": standard input)."),
                                   QStringLiteral("F"));
  const QCommandLineOption tcpOpt(QStringLiteral("tcp"),
                                  QStringLiteral("Read RTCM from a TCP server."),
                                  QStringLiteral("HOST:PORT"));
  const QCommandLineOption ntripOpt(
      QStringLiteral("ntrip"),
      QStringLiteral("Read an Ntrip Version 1 mountpoint (\"GET /MOUNT HTTP/1.0\")."),
      QStringLiteral("HOST:PORT/MOUNT"));
  const QCommandLineOption userOpt(QStringLiteral("user"),
                                   QStringLiteral("User and password for --ntrip (basic auth)."),
                                   QStringLiteral("U:P"));
  const QCommandLineOption weekOpt(
      QStringLiteral("week"),
      QStringLiteral("GPS week of the first GPS message: lines begin with the week, as in the "
                     "correction record files."),
      QStringLiteral("N"));
  const QCommandLineOption leapOpt(
      QStringLiteral("leap-seconds"),
      QStringLiteral("GPS - UTC [s] for the epochs of 1066 (default: the leap-second table at "
                     "the stream's GPS epochs)."),
      QStringLiteral("S"));
  const QCommandLineOption countOpt(
      QStringLiteral("count"), QStringLiteral("Stop after N good frames."), QStringLiteral("N"));
  const QCommandLineOption statsOpt(
      QStringLiteral("stats"), QStringLiteral("Print the counts on standard error at the end."));
  const QCommandLineOption headersOpt(
      QStringLiteral("headers"),
      QStringLiteral("Print a \"# message ...\" line before the lines of each message."));
  parser.addOptions(
      {fileOpt, tcpOpt, ntripOpt, userOpt, weekOpt, leapOpt, countOpt, statsOpt, headersOpt});
  // process() ends the program itself for --help and for unknown options, so the code below sees
  // only options declared above.
  parser.process(app);

  const int sources =
      int(parser.isSet(fileOpt)) + int(parser.isSet(tcpOpt)) + int(parser.isSet(ntripOpt));
  // Stray arguments are refused too, so a file name given without --file is reported instead of
  // ignored.
  if (sources != 1 || !parser.positionalArguments().isEmpty()) {
    printError(QStringLiteral("give exactly one of --file, --tcp, --ntrip (see --help)"));
    return kExitUsage;
  }
  // -1 means that the week is not known: the lines then begin with the seconds alone.
  int week = -1;
  if (parser.isSet(weekOpt)) {
    bool ok = false;
    week = parser.value(weekOpt).toInt(&ok);
    if (!ok || week < 0) {
      printError(QStringLiteral("--week needs a GPS week number >= 0"));
      return kExitUsage;
    }
  }
  int leapSeconds = kLeapSecondsFromTable;
  if (parser.isSet(leapOpt)) {
    bool ok = false;
    leapSeconds = parser.value(leapOpt).toInt(&ok);
    // Zero is a real value here, and only a negative one selects the table. The range check keeps
    // that marker out of reach of the user.
    if (!ok || leapSeconds < 0 || leapSeconds > 100) {
      printError(QStringLiteral("--leap-seconds needs GPS - UTC in seconds, 0 to 100"));
      return kExitUsage;
    }
  }
  qint64 count = 0;
  if (parser.isSet(countOpt)) {
    bool ok = false;
    count = parser.value(countOpt).toLongLong(&ok);
    // Zero stands for "no limit" inside Decoder, so it is not accepted as a count.
    if (!ok || count <= 0) {
      printError(QStringLiteral("--count needs a number of frames > 0"));
      return kExitUsage;
    }
  }

  // Installed before any input is opened, so that a signal during the first blocking read already
  // leads to an orderly end with the counts.
  installStopHandlers();
  Decoder decoder(week, leapSeconds, count, parser.isSet(headersOpt));
  int status = kExitOk;
  if (parser.isSet(fileOpt)) {
    status = readFile(parser.value(fileOpt), decoder);
  } else {
    QString host;
    quint16 port = 0;
    QString mount;
    QString address = parser.isSet(tcpOpt) ? parser.value(tcpOpt) : parser.value(ntripOpt);
    if (parser.isSet(ntripOpt)) {
      // Splits at the first slash: "host:2101/ABC" gives mount "ABC" and address "host:2101".
      // Without a slash the mount stays empty and is refused below.
      const int slash = int(address.indexOf(QLatin1Char('/')));
      mount = slash < 0 ? QString() : address.mid(slash + 1);
      address = address.left(slash);
      // A blank inside the mount would break the request line, whose parts are separated by
      // blanks.
      if (mount.isEmpty() || mount.contains(QLatin1Char(' '))) {
        printError(QStringLiteral("--ntrip needs HOST:PORT/MOUNT"));
        return kExitUsage;
      }
    }
    if (!splitHostPort(address, &host, &port)) {
      printError(
          QStringLiteral("need HOST:PORT with a port from 1 to 65535, not \"%1\"").arg(address));
      return kExitUsage;
    }
    QTcpSocket socket;
    if (!connectTo(socket, host, port)) return kExitInput;
    if (parser.isSet(ntripOpt)) {
      QByteArray rest;
      if (!ntripLogin(socket, mount, parser.value(userOpt), &rest)) return kExitInput;
      // The first data bytes may have arrived together with the reply. They have to go in before
      // anything readSocket() reads, or the stream would begin in the middle of a frame.
      decoder.feed(rest);
    }
    status = readSocket(socket, decoder);
  }
  // Lets the scanner settle the bytes it was holding back, also after a stop signal. Once the
  // frame limit is reached, the bytes left over are unread input and not a frame cut off by the
  // end.
  if (!decoder.done()) decoder.finish();
  // Written to standard error, so redirected standard output stays comparable with the record
  // files.
  if (parser.isSet(statsOpt)) decoder.printStats(stderr);
  return status;
}
