// A small tmpfs to run out of space on purpose, and a filler that takes the rest of it.
// Mounting needs root (or CAP_SYS_ADMIN); tests QSKIP when it is refused.
#ifndef VRO_TESTS_FILES_SMALLDISK_H
#define VRO_TESTS_FILES_SMALLDISK_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

namespace filestest {
class SmallDisk {
 public:
  static constexpr const char* kOptions = "size=64k";  // 16 pages of 4 KiB

  SmallDisk() {
#ifdef Q_OS_LINUX
    if (_dir.isValid()) {
      const QByteArray where = QFile::encodeName(_dir.path());
      _mounted = ::mount("tmpfs", where.constData(), "tmpfs", 0, kOptions) == 0;
    }
#endif
  }
  ~SmallDisk() {
#ifdef Q_OS_LINUX
    if (_mounted) {
      ::umount2(QFile::encodeName(_dir.path()).constData(), MNT_DETACH);
    }
#endif
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return _mounted; }
  QString filePath(const QString& name) const { return _dir.filePath(name); }

  // Fills the disk with a filler file until a write fails; returns its size [bytes].
  qint64 fill() {
    QFile filler(filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      return -1;
    }
    const QByteArray page(4096, 'x');
    while (filler.write(page) == page.size()) {
    }
    // Whatever a short write left in the last page stays: the disk is full.
    return filler.size();
  }
  // Gives the space of the filler back.
  bool release() { return QFile::remove(filePath(QStringLiteral("filler"))); }

 private:
  QTemporaryDir _dir;
  bool _mounted = false;
};
}  // namespace filestest

#endif
