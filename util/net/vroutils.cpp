/*
 * Assembles a line byte by byte from buffered socket data, waiting briefly whenever none is left.
 */
#include "vroutils.h"

#include <QTcpSocket>

QByteArray waitForLine(QTcpSocket* socket, const std::atomic_bool& stop, bool* overlong) {
  QByteArray line;
  bool dropping = false;  // inside an overlong line: discard up to its line feed
  for (;;) {
    char ch;
    if (socket->getChar(&ch)) {
      if (!dropping) {
        line.append(ch);
      }
      if (ch == '\n') {
        if (!dropping) {
          return line;
        }
        dropping = false;
        continue;
      }
      // Tested after the line feed, so 4095 bytes plus '\n' still pass.
      if (!dropping && line.size() >= kMaxLineBytes) {
        line.clear();
        dropping = true;
        if (overlong) {
          *overlong = true;
        }
      }
      continue;
    }
    // Reached only once the buffer is drained, so complete lines received before a disconnect are
    // still returned.
    if (socket->state() != QAbstractSocket::ConnectedState || stop.load()) {
      return QByteArray();
    }
    socket->waitForReadyRead(kLineWaitMs);
  }
}
