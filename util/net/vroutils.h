// Line reading from a blocking socket (Qt Network, library vro::netutil), and the path
// expansion of vro::util for the readers that include this header for both.
#ifndef VRO_UTIL_NET_VROUTILS_H
#define VRO_UTIL_NET_VROUTILS_H

#include <QByteArray>
#include <atomic>

#include "vropath.h"

class QTcpSocket;

// Longest line accepted from a peer, terminator included. Navigation and epoch lines
// are about 80 bytes; a longer "line" means a broken or hostile peer, and without
// a cap a peer that never sends a line feed would make memory grow without bound.
constexpr int kMaxLineBytes = 4096;

// [ms] poll interval of the blocking line reader.
constexpr int kLineWaitMs = 10;

// Reads one line (with its '\n', and '\r' before it if sent) from a connected socket
// owned by the calling thread. Returns an empty array when the connection ends or
// `stop` is set before a line feed arrives; the partial line is then discarded.
// A line longer than kMaxLineBytes is dropped whole (up to and including its line
// feed) and reading goes on with the next line; `*overlong` (if given) is set to
// true when that happens.
QByteArray waitForLine(QTcpSocket* socket, const std::atomic_bool& stop,
                       bool* overlong = nullptr);

#endif
