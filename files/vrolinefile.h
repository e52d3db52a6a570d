// A text file written in whole lines that reports and survives write failures (full
// disk, removed medium): the log, the echo and record files, the rolling products.
#ifndef VRO_FILES_VROLINEFILE_H
#define VRO_FILES_VROLINEFILE_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>

class t_lineFile {
 public:
  // Receives one message text per event (open failure, first write failure of a
  // failed period, recovery).
  using MessageHandler = std::function<void(const QByteArray&)>;

  // Opens `path` at once, appending or truncating (writes always append, so a file another
  // program cut back, as copy-truncate rotation does, gets no hole of zero bytes); `facility` names
  // the file in messages ("Log file", "Correction file 1", ...). An open failure gives one message
  // "<facility>: Cannot open PATH: reason"; the next write() tries again.
  t_lineFile(const QString& path, bool append, QByteArray facility, MessageHandler onMessage);
  ~t_lineFile();

  t_lineFile(const t_lineFile&) = delete;
  t_lineFile& operator=(const t_lineFile&) = delete;

  bool isOpen() const { return _file.isOpen(); }

  // Closes the file and opens its path again for appending: after a rotation renamed it,
  // the lines go to a new file of that name. A failure is reported as at a write.
  void reopen();

  // Writes whole lines (line ends included) with one unbuffered write. On a failed or
  // short write the file is cut back to its length before the call, the bytes are
  // dropped and false is returned; the first failure of a failed period is reported
  // ("<facility>: Cannot write PATH: reason" or, when it cannot be opened, "Cannot
  // open"), and the next call tries again, re-opening the file when needed. The first
  // write that succeeds after a failure reports "<facility>: Writing PATH again".
  // An empty `bytes` does nothing and returns true.
  bool write(const QByteArray& bytes);

  // True between a failure and the next successful write.
  bool failing() const { return _failing; }
  // [bytes] length of the file as this object left it (whole lines only).
  qint64 size() const { return _size; }
  const QString& path() const { return _path; }

 private:
  bool open(bool append);
  void fail(const char* what, const QString& reason);
  // Cuts the file back to _size; closes it when even that fails.
  bool restoreSize();

  QFile _file;
  QString _path;
  QByteArray _facility;
  MessageHandler _onMessage;
  bool _append;           // mode of the next opening; true once the file held our lines
  bool _failing = false;  // inside a failed period: no further reports until recovery
  qint64 _size = 0;       // [bytes] length up to the last whole line written
};

#endif
