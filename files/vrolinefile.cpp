#include "vrolinefile.h"

#include <QFileInfo>
#include <utility>

t_lineFile::t_lineFile(const QString& path, bool append, QByteArray facility,
                       MessageHandler onMessage)
    : _path(path),
      _facility(std::move(facility)),
      _onMessage(std::move(onMessage)),
      _append(append) {
  if (!open(_append)) {
    fail("open", _file.errorString());
  }
}

t_lineFile::~t_lineFile() { _file.close(); }

bool t_lineFile::open(bool append) {
  _file.setFileName(_path);
  // Unbuffered: a line reaches the file in the call that writes it, no buffer can carry
  // bytes past a failure or into another file.
  QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
  // A device (/dev/null, a pipe) can be neither positioned nor truncated.
  const QFileInfo info(_path);
  if (!info.exists() || info.isFile()) {
    // Appending also after the truncation: every write lands at the end of the file as
    // it is then, not at our own offset.
    mode |= append ? QIODevice::Append : (QIODevice::Append | QIODevice::Truncate);
  }
  if (!_file.open(mode)) {
    return false;
  }
  _size = _file.size();
  // From now on the file holds what was written through us: never truncate it again.
  _append = true;
  return true;
}

void t_lineFile::fail(const char* what, const QString& reason) {
  if (_failing) {
    return;
  }
  _failing = true;
  if (_onMessage) {
    _onMessage(_facility + ": Cannot " + what + ' ' + _path.toLocal8Bit() + ": " +
               reason.toLocal8Bit());
  }
}

bool t_lineFile::restoreSize() {
  if (_file.isSequential() || _file.size() == _size) {
    return true;
  }
  if (_file.resize(_size)) {
    return true;
  }
  // A descriptor that cannot even be cut back is given up; the next write re-opens.
  _file.close();
  return false;
}

void t_lineFile::reopen() {
  _file.close();
  if (!open(true)) {
    fail("open", _file.errorString());
  }
}

bool t_lineFile::write(const QByteArray& bytes) {
  if (bytes.isEmpty()) {
    return true;
  }
  if (!_file.isOpen()) {
    if (!open(_append)) {
      fail("open", _file.errorString());
      return false;
    }
    // A partial line left by an earlier failure that could not be removed then.
    if (!restoreSize()) {
      fail("write", _file.errorString());
      return false;
    }
  }

  if (!_file.isSequential()) {
    // Another program may have cut the file back (a rotation): a failed write is
    // undone to the length it has now, not to the one we left.
    _size = _file.size();
  }
  qint64 done = _file.write(bytes);
  if (done > 0 && done < bytes.size()) {
    // A short write: the second attempt either completes (space was freed) or fails
    // with the reason of the first.
    const qint64 more = _file.write(bytes.constData() + done, bytes.size() - done);
    done = more < 0 ? -1 : done + more;
  }
  if (done != bytes.size()) {
    const QString reason = _file.errorString();
    restoreSize();
    fail("write", reason);
    return false;
  }
  _size += bytes.size();
  if (_failing) {
    _failing = false;
    if (_onMessage) {
      _onMessage(_facility + ": Writing " + _path.toLocal8Bit() + " again");
    }
  }
  return true;
}
