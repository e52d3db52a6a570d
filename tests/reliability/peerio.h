// Byte handling that the loopback peers of the engine tests (testpeers) and of the
// reliability tests (faultpeers) share: writing to every open client, an Ntrip request
// read up to its empty line, and what the sources of one mountpoint sent.
#ifndef VRO_TESTS_RELIABILITY_PEERIO_H
#define VRO_TESTS_RELIABILITY_PEERIO_H

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpSocket>

namespace peerio {

inline const QByteArray kRequestEnd = QByteArrayLiteral("\r\n\r\n");  // the empty line

// Writes `bytes` at once to every socket of `sockets` that is still connected.
inline void sendToConnected(const QList<QPointer<QTcpSocket>>& sockets, const QByteArray& bytes) {
  for (const QPointer<QTcpSocket>& s : sockets) {
    if (s && s->state() == QAbstractSocket::ConnectedState) {
      s->write(bytes);
      s->flush();
    }
  }
}

// Adds `bytes` to a `request` that has not ended yet. When it ends, `request` keeps it up to
// and including the empty line, `bytes` is left with what came after it and true is returned.
inline bool completeRequest(QByteArray& request, QByteArray& bytes) {
  request += bytes;
  const qsizetype end = request.indexOf(kRequestEnd);
  if (end < 0) {
    return false;
  }
  bytes = request.mid(end + kRequestEnd.size());
  request.truncate(end + kRequestEnd.size());
  return true;
}

// Whether a request names `mount` ("... /<mount>" at the end of its first line).
inline bool namesMount(const QByteArray& request, const QByteArray& mount) {
  return request.contains(" /" + mount + "\r\n");
}

// The data of every connection (with members `request` and `data`) whose request named
// `mount`, in connection order.
template <typename Connection>
QByteArray dataForMount(const QList<Connection>& connections, const QByteArray& mount) {
  QByteArray all;
  for (const Connection& c : connections) {
    if (namesMount(c.request, mount)) {
      all += c.data;
    }
  }
  return all;
}

}  // namespace peerio

#endif
