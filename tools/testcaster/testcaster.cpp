/*
 * Runs a small Ntrip broadcaster inside the Qt event loop: bytes from a logged-in source are
 * counted, optionally recorded, and copied to the clients of the same mountpoint. Every connection
 * has a Peer entry whose role decides what slotReadyRead() does with its bytes. A pending peer
 * collects header bytes until the empty line; handleRequest() then picks the log-in or client
 * path, and acceptSource() turns the peer into a source. From there takeBody() strips chunk
 * framing and takeSourceData() delivers the payload. Mount entries, created once from the
 * configured passwords, hold the current source and totals that outlast single connections.
 */
#include "testcaster.h"

#include <QDir>
#include <QTcpSocket>

namespace vrotools {

namespace {
const QByteArray kBadPassword = "ERROR - Bad Password\r\n";
const QByteArray kMountInvalid = "ERROR - Mount Point Taken or Invalid\r\n";
const QByteArray kClientOk = "ICY 200 OK\r\n";
// Must stay above the replies that are built from it, as these constants are initialized in the
// order they are written. It ends after its last field; each reply adds the empty line that closes
// the header.
const QByteArray kHttpHeaders =
    "Ntrip-Version: Ntrip/2.0\r\nServer: NTRIP VRO-testcaster\r\nConnection: close\r\n";
const QByteArray kPostOk = "HTTP/1.1 200 OK\r\n" + kHttpHeaders + "\r\n";
const QByteArray kPostUnauthorized = "HTTP/1.1 401 Unauthorized\r\n" + kHttpHeaders +
                                     "WWW-Authenticate: Basic realm=\"NTRIP\"\r\n"
                                     "Content-Length: 0\r\n\r\n";
const QByteArray kPostNotFound =
    "HTTP/1.1 404 Not Found\r\n" + kHttpHeaders + "Content-Length: 0\r\n\r\n";
const QByteArray kPostConflict =
    "HTTP/1.1 409 Conflict\r\n" + kHttpHeaders + "Content-Length: 0\r\n\r\n";
const QByteArray kBadRequest = "HTTP/1.0 400 Bad Request\r\n\r\n";

// Position just past the empty line that ends a request header, or -1.
int headerEnd(const QByteArray& buf) {
  const int crlf = int(buf.indexOf("\r\n\r\n"));
  const int lf = int(buf.indexOf("\n\n"));
  // Whichever empty line comes first wins, as the body may hold the other form: in
  // "A\n\nB\r\n\r\n" lf is 1 and crlf is 4, so the header ends at 3.
  if (crlf >= 0 && (lf < 0 || crlf <= lf)) {
    return crlf + 4;
  }
  return lf >= 0 ? lf + 2 : -1;
}

// Mountpoint of "/MOUNT" or "MOUNT" (a leading slash is optional in Ntrip v1).
QString mountOf(const QByteArray& field) {
  QByteArray m = field;
  if (m.startsWith('/')) {
    // Removes one slash only: "//M" becomes "/M".
    m.remove(0, 1);
  }
  return QString::fromLatin1(m);
}

// Value of header field `name` (case-insensitive), "" when absent.
QByteArray headerField(const QByteArray& header, const QByteArray& name) {
  const QList<QByteArray> lines = header.split('\n');
  // Starts at 1 to skip the request line. The first matching field wins, and trimming also takes
  // off the CR that splitting at LF leaves behind.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0 && lines[i].left(colon).trimmed().toLower() == name.toLower()) {
      return lines[i].mid(colon + 1).trimmed();
    }
  }
  return QByteArray();
}
}  // namespace

TestCaster::TestCaster(TestCasterConfig config, QObject* parent)
    : QObject(parent), _config(std::move(config)) {
  for (auto it = _config.passwords.cbegin(); it != _config.passwords.cend(); ++it) {
    // The subscript creates an empty Mount for each configured name. Names sent by peers are
    // looked up with find() or contains() first, because a subscript would add them as new
    // mountpoints.
    _mounts[it.key()];
  }
  connect(&_server, &QTcpServer::newConnection, this, &TestCaster::slotNewConnection);
}

TestCaster::~TestCaster() {
  // The sockets are the server's children: cut their signals before the members
  // their handlers use go away.
  _server.close();
  // abort() can emit disconnected() at once, and slotDisconnected() erases from _peers;
  // disconnecting first keeps that from happening in the middle of this loop.
  for (auto it = _peers.cbegin(); it != _peers.cend(); ++it) {
    it.key()->disconnect(this);
    it.key()->abort();
  }
}

bool TestCaster::listen(quint16 port) { return _server.listen(QHostAddress::LocalHost, port); }

void TestCaster::dropSources() {
  for (auto it = _mounts.begin(); it != _mounts.end(); ++it) {
    if (it->source) {
      QTcpSocket* socket = it->source;
      // The mountpoint is freed here because slotDisconnected() does so only for the roles Source
      // and Stalled, and the role becomes Silent next. A new source can log in before the old
      // socket has finished closing.
      it->source = nullptr;
      _peers[socket].role = Role::Silent;
      emit logLine(QStringLiteral("source dropped: %1").arg(it.key()));
      socket->disconnectFromHost();
    }
  }
}

// An unknown mountpoint gives an empty array: value() returns a default Mount without adding one.
QByteArray TestCaster::received(const QString& mount) const { return _mounts.value(mount).data; }

QByteArray TestCaster::stats() const {
  QByteArray out = "# mountpoint bytes connections refused\n";
  // Rows come in the order of the map's keys. A mountpoint M with 120 bytes, 2 log-ins and 1
  // refusal gives "M 120 2 1".
  for (auto it = _mounts.cbegin(); it != _mounts.cend(); ++it) {
    out += it.key().toLatin1() + ' ' + QByteArray::number(it->bytes) + ' ' +
           QByteArray::number(it->connections) + ' ' + QByteArray::number(it->refused) + '\n';
  }
  return out;
}

void TestCaster::slotNewConnection() {
  // Several connections may be waiting when the signal arrives, so the queue is emptied until it
  // returns null.
  while (QTcpSocket* socket = _server.nextPendingConnection()) {
    _peers.insert(socket, Peer());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { slotReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { slotDisconnected(socket); });
  }
}

void TestCaster::slotDisconnected(QTcpSocket* socket) {
  auto it = _peers.find(socket);
  if (it == _peers.end()) {
    return;
  }
  // A stalled peer is still a logged-in source, so it must give up its mountpoint as well.
  if (it->role == Role::Source || it->role == Role::Stalled) {
    Mount& mount = _mounts[it->mount];
    // Only the socket that holds the mountpoint may free it; otherwise a late close could throw
    // out a successor.
    if (mount.source == socket) {
      mount.source = nullptr;
    }
    emit logLine(QStringLiteral("source closed: %1 (%2 bytes)").arg(it->mount).arg(it->dataBytes));
  } else if (it->role == Role::Client) {
    emit logLine(QStringLiteral("client closed: %1").arg(it->mount));
  }
  // Erased after the log lines, which still read the entry. The socket is deleted later because
  // this runs inside one of its own signals.
  _peers.erase(it);
  socket->deleteLater();
}

void TestCaster::slotReadyRead(QTcpSocket* socket) {
  auto it = _peers.find(socket);
  if (it == _peers.end()) {
    socket->readAll();
    return;
  }
  Peer& peer = *it;
  if (peer.role == Role::Stalled) {
    return;  // left unread: the system buffers fill and the sender stalls
  }
  const QByteArray data = socket->readAll();
  // Counted before the role is looked at, so header bytes, chunk framing and ignored bytes are
  // included. Bytes of a stalled source are not, as they are never read.
  _bytesRead += data.size();
  switch (peer.role) {
    case Role::Source:
      takeBody(socket, peer, data);
      return;
    case Role::Stalled:
    case Role::Client:
    case Role::Silent:
      return;  // nothing a client or an unanswered source sends is used
    case Role::Pending:
      break;
  }
  // A request may arrive in any number of pieces; they are joined here and searched again after
  // each read.
  peer.header += data;
  const int end = headerEnd(peer.header);
  if (end < 0) {
    if (peer.header.size() > kMaxHeaderBytes) {
      emit logLine(QStringLiteral("request header too long: closed"));
      socket->disconnectFromHost();
    }
    return;
  }
  // The first body bytes can arrive together with the header. They are copied before the header is
  // cut and handed on, or the start of the upload would be lost.
  const QByteArray rest = peer.header.mid(end);
  peer.header.truncate(end);
  handleRequest(socket, peer, rest);
}

void TestCaster::handleRequest(QTcpSocket* socket, Peer& peer, const QByteArray& rest) {
  const int eol = int(peer.header.indexOf('\n'));
  const QByteArray requestLine = peer.header.left(eol).trimmed();
  if (requestLine.startsWith("SOURCE ")) {
    // Counted before the log-in is judged, so refused and unanswered requests are included. GET
    // requests are not counted.
    ++_requests;
    handleSource(socket, peer, requestLine, rest);
  } else if (requestLine.startsWith("POST ")) {
    ++_requests;
    handlePost(socket, peer, requestLine, rest);
  } else if (requestLine.startsWith("GET ")) {
    handleClient(socket, peer, requestLine);
  } else {
    emit logLine(QStringLiteral("unknown request: closed"));
    socket->write(kBadRequest);
    socket->disconnectFromHost();
  }
}

void TestCaster::handleSource(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine,
                              const QByteArray& rest) {
  // "SOURCE <password> /<mount>"; the password may be empty ("SOURCE  /M").
  const QByteArray args = requestLine.mid(int(qstrlen("SOURCE ")));
  // The last blank splits the arguments, so a password may hold blanks: "SOURCE a b /M" gives "a
  // b" and M. With "SOURCE /M" there is no blank left and the password is empty.
  const int blank = int(args.lastIndexOf(' '));
  const QByteArray password = blank < 0 ? QByteArray() : args.left(blank);
  const QString mountName = mountOf(blank < 0 ? args : args.mid(blank + 1));

  // Tested before any lookup, so that neither a refusal is counted nor a mountpoint occupied. The
  // connection stays open and its later bytes are read and thrown away.
  if (_config.neverAnswer) {
    peer.role = Role::Silent;
    emit logLine(QStringLiteral("source request for %1 left unanswered").arg(mountName));
    return;
  }
  auto mountIt = _mounts.find(mountName);
  if (mountIt == _mounts.end()) {
    emit logLine(QStringLiteral("source refused: unknown mountpoint %1").arg(mountName));
    refuse(socket, nullptr, kMountInvalid);
    return;
  }
  Mount& mount = *mountIt;
  // The password is compared before the mountpoint is checked for a current source: a wrong one
  // gets the bad-password reply even when the mountpoint is taken.
  if (password != _config.passwords.value(mountName)) {
    emit logLine(QStringLiteral("source refused: bad password for %1").arg(mountName));
    refuse(socket, &mount, kBadPassword);
    return;
  }
  if (mount.source) {
    emit logLine(QStringLiteral("source refused: %1 taken").arg(mountName));
    refuse(socket, &mount, kMountInvalid);
    return;
  }

  acceptSource(socket, peer, mountName, _config.sourceReply, rest);
}

void TestCaster::handlePost(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine,
                            const QByteArray& rest) {
  // "POST /<mount> HTTP/1.1", "Authorization: Basic base64(user:password)".
  const QList<QByteArray> fields = requestLine.split(' ');
  const QString mountName = fields.size() > 1 ? mountOf(fields[1]) : QString();
  if (_config.neverAnswer) {
    peer.role = Role::Silent;
    emit logLine(QStringLiteral("post request for %1 left unanswered").arg(mountName));
    return;
  }
  auto mountIt = _mounts.find(mountName);
  if (mountIt == _mounts.end()) {
    emit logLine(QStringLiteral("post refused: unknown mountpoint %1").arg(mountName));
    refuse(socket, nullptr, kPostNotFound);
    return;
  }
  Mount& mount = *mountIt;
  const QByteArray auth = headerField(peer.header, "Authorization");
  QByteArray credentials;
  // The scheme name matches in any case, and mid(6) skips "Basic ". For example "Basic dTpw"
  // decodes to "u:p". Another scheme or a missing field leaves the credentials empty, which ends
  // in a 401.
  if (auth.toLower().startsWith("basic ")) {
    credentials = QByteArray::fromBase64(auth.mid(6).trimmed());
  }
  // Split at the first colon, so the password may hold further colons but the user name may not.
  const qsizetype colon = credentials.indexOf(':');
  const QByteArray user = colon < 0 ? QByteArray() : credentials.left(colon);
  const QByteArray password = colon < 0 ? QByteArray() : credentials.mid(colon + 1);
  // A mountpoint without an entry accepts any user name; the password must match in either case.
  const bool userOk = !_config.users.contains(mountName) || _config.users.value(mountName) == user;
  if (colon < 0 || !userOk || password != _config.passwords.value(mountName)) {
    emit logLine(QStringLiteral("post refused: bad credentials for %1").arg(mountName));
    refuse(socket, &mount, kPostUnauthorized);
    return;
  }
  if (mount.source) {
    emit logLine(QStringLiteral("post refused: %1 taken").arg(mountName));
    refuse(socket, &mount, kPostConflict);
    return;
  }
  // Set before acceptSource(), which may parse body bytes straight away. SOURCE log-ins keep the
  // default Plain.
  peer.body = headerField(peer.header, "Transfer-Encoding").toLower() == "chunked"
                  ? Body::ChunkSize
                  : Body::Plain;
  acceptSource(socket, peer, mountName, kPostOk, rest);
}

void TestCaster::acceptSource(QTcpSocket* socket, Peer& peer, const QString& mountName,
                              const QByteArray& reply, const QByteArray& rest) {
  Mount& mount = _mounts[mountName];
  peer.role = Role::Source;
  peer.mount = mountName;
  mount.source = socket;
  ++mount.connections;
  // The file is opened, and emptied, at the first log-in only; later connections in the same run
  // continue it. After a failed open the object stays set, so the open is not tried again, and
  // takeSourceData() skips a file that is not open.
  if (!_config.recordDir.isEmpty() && !mount.record) {
    mount.record = std::make_shared<QFile>(QDir(_config.recordDir).filePath(mountName + ".rtcm"));
    if (!mount.record->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      emit logLine(QStringLiteral("cannot record %1: %2")
                       .arg(mount.record->fileName(), mount.record->errorString()));
    }
  }
  socket->write(reply);
  emit logLine(QStringLiteral("source connected: %1").arg(mountName));
  if (_config.stopReading) {
    peer.role = Role::Stalled;
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                            kStalledReceiveBufferBytes);
    // Both buffers need a limit: without this one Qt would go on moving bytes from the system into
    // its own unbounded buffer, and the sender would never stall.
    socket->setReadBufferSize(kStalledReceiveBufferBytes);
    emit logLine(QStringLiteral("source no longer read: %1").arg(mountName));
    return;
  }
  takeBody(socket, peer, rest);  // also drops at once with a limit of 0 bytes
}

// The framing state lives in Peer, so a body may be split anywhere between reads.
// "5\r\nhello\r\n0\r\n\r\n" runs as follows: the size line sets chunkLeft to 5, "hello" is passed
// on, the CR LF leads back to a size line, "0" selects Trailer, and the empty line ends in Done.
void TestCaster::takeBody(QTcpSocket* socket, Peer& peer, QByteArray data) {
  // Plain bodies are data as they come; chunked ones are "HEX CRLF data CRLF" ... "0 CRLF CRLF".
  while (!data.isEmpty() && peer.role == Role::Source) {
    switch (peer.body) {
      case Body::Plain:
        takeSourceData(socket, peer, data);
        return;
      case Body::ChunkData: {
        // Takes no more than the chunk still needs: with chunkLeft 5 and "hel" at hand, 2 bytes
        // remain and the state stays ChunkData until the next read.
        const QByteArray part = data.left(peer.chunkLeft);
        data.remove(0, part.size());
        peer.chunkLeft -= part.size();
        if (peer.chunkLeft == 0) {
          peer.body = Body::ChunkDataEnd;
        }
        takeSourceData(socket, peer, part);
        continue;
      }
      case Body::Done:
        return;  // nothing may follow the last chunk; ignored
      case Body::ChunkSize:
      case Body::ChunkDataEnd:
      case Body::Trailer:
        break;
    }
    const qsizetype eol = data.indexOf('\n');
    // Moves one line, its end included, into peer.line. Without a line end the piece is kept for
    // the next read, and the limit below stops a line that never ends.
    peer.line += data.left(eol < 0 ? data.size() : eol + 1);
    data.remove(0, eol < 0 ? data.size() : eol + 1);
    if (eol < 0) {
      if (peer.line.size() > kMaxChunkLineBytes) {
        emit logLine(QStringLiteral("chunk line too long: %1 closed").arg(peer.mount));
        peer.role = Role::Silent;
        socket->disconnectFromHost();
      }
      return;
    }
    const QByteArray line = peer.line;
    peer.line.clear();
    if (peer.body == Body::ChunkDataEnd) {
      // Strict on purpose of framing: after the counted bytes only CR LF is accepted, so a wrong
      // chunk size shows up here. Size lines are trimmed and may end in a bare LF.
      if (line != "\r\n") {
        emit logLine(QStringLiteral("chunk not ended by CR LF: %1 closed").arg(peer.mount));
        peer.role = Role::Silent;
        socket->disconnectFromHost();
        return;
      }
      peer.body = Body::ChunkSize;
    } else if (peer.body == Body::Trailer) {
      // Trailer fields are skipped; the empty line after them ends the body, and only then is it
      // counted as properly finished.
      if (line.trimmed().isEmpty()) {
        peer.body = Body::Done;
        ++_mounts[peer.mount].lastChunks;
        emit logLine(QStringLiteral("source ended with the last chunk: %1").arg(peer.mount));
      }
    } else {
      bool ok = false;
      // A chunk extension after the semicolon is cut off: "1A;x=1" gives 26. An empty or
      // non-hexadecimal line clears ok, and the sign is tested separately because toLongLong()
      // accepts a minus.
      const qlonglong size = line.split(';').first().trimmed().toLongLong(&ok, 16);
      if (!ok || size < 0) {
        emit logLine(QStringLiteral("bad chunk size: %1 closed").arg(peer.mount));
        peer.role = Role::Silent;
        socket->disconnectFromHost();
        return;
      }
      peer.chunkLeft = size;
      peer.body = size == 0 ? Body::Trailer : Body::ChunkData;
    }
  }
}

void TestCaster::handleClient(QTcpSocket* socket, Peer& peer, const QByteArray& requestLine) {
  // "GET /<mount> HTTP/1.0"
  const QList<QByteArray> fields = requestLine.split(' ');
  const QString mountName = fields.size() > 1 ? mountOf(fields[1]) : QString();
  // An unknown name is answered with the source table and not with an error; "GET /" gets there
  // with an empty name.
  if (!_mounts.contains(mountName)) {
    QByteArray table;
    for (auto it = _mounts.cbegin(); it != _mounts.cend(); ++it) {
      table += "STR;" + it.key().toLatin1() + ";" + it.key().toLatin1() +
               ";RTCM 3;4056,4057;;;;;0;0;VRO;none;B;N;0;;\r\n";
    }
    table += "ENDSOURCETABLE\r\n";
    socket->write("SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                  QByteArray::number(table.size()) + "\r\n\r\n" + table);
    socket->disconnectFromHost();
    emit logLine(QStringLiteral("client request for %1: source table sent")
                     .arg(mountName.isEmpty() ? QStringLiteral("/") : mountName));
    return;
  }
  // A client may connect before any source does. It receives only what arrives from now on, as
  // nothing earlier is replayed.
  peer.role = Role::Client;
  peer.mount = mountName;
  socket->write(kClientOk);
  emit logLine(QStringLiteral("client connected: %1").arg(mountName));
}

void TestCaster::takeSourceData(QTcpSocket* socket, Peer& peer, QByteArray data) {
  bool drop = false;
  // The limit applies to each connection, since peer.dataBytes starts at 0 with every log-in. With
  // a limit of 100, 90 bytes taken and 30 arriving, 10 are kept and the source is dropped;
  // reaching exactly 100 drops it too.
  if (_config.dropAfterBytes >= 0 && peer.dataBytes + data.size() >= _config.dropAfterBytes) {
    data.truncate(int(_config.dropAfterBytes - peer.dataBytes));
    drop = true;
  }
  Mount& mount = _mounts[peer.mount];
  peer.dataBytes += data.size();
  mount.bytes += data.size();
  if (_config.keepData) {
    mount.data += data;
  }
  if (!data.isEmpty()) {
    if (mount.record && mount.record->isOpen()) {
      mount.record->write(data);
      // Flushed per piece, so that the file can be read while the source is still sending.
      mount.record->flush();
    }
    // Clients get the payload without chunk framing, whichever version the source used.
    for (auto it = _peers.cbegin(); it != _peers.cend(); ++it) {
      if (it->role == Role::Client && it->mount == peer.mount) {
        it.key()->write(data);
      }
    }
  }
  if (drop) {
    // Orderly close after what is already queued; later bytes are ignored.
    emit logLine(
        QStringLiteral("source dropped after %1 bytes: %2").arg(peer.dataBytes).arg(peer.mount));
    // Freed here because the role changes to Silent below, and slotDisconnected() does not free
    // the mountpoint for that role.
    if (mount.source == socket) {
      mount.source = nullptr;
    }
    peer.role = Role::Silent;
    socket->disconnectFromHost();
  }
}

// The mount is null when the requested name is unknown, as there is no entry to count the refusal
// on.
void TestCaster::refuse(QTcpSocket* socket, Mount* mount, const QByteArray& reply) {
  if (mount) {
    ++mount->refused;
  }
  socket->write(reply);
  // Closes only after the queued reply has been written; abort() would discard it.
  socket->disconnectFromHost();
}

}  // namespace vrotools
