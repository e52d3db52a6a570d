// vro-rtcmcheck: decodes every byte of recorded correction streams (as the test
// broadcaster records them) and reports frames, epochs and damage, for scripts/soak.
//   vro-rtcmcheck FILE...
// Prints one line per file: "FILE frames N epochs N bad N stray N cut N incomplete N
// first S last S" (first and last epoch in GPS seconds of week). Exit status 1 when a
// file holds a damaged frame, stray bytes or an epoch that lost a message.
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "rtcmcheck.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList files = app.arguments().mid(1);
  if (files.isEmpty()) {
    std::fprintf(stderr, "usage: vro-rtcmcheck FILE...\n");
    return 2;
  }
  int status = 0;
  for (const QString& name : files) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "vro-rtcmcheck: cannot read %s\n", qPrintable(name));
      status = 1;
      continue;
    }
    const FrameCheck c = checkFrames(f.readAll());
    const auto epochTime = [](const DecodedEpoch& e) {
      return e.gpsSecondOfWeek >= 0 ? e.gpsSecondOfWeek : e.gloSecondOfDay;
    };
    std::printf(
        "%s frames %lld epochs %lld bad %lld stray %lld cut %lld incomplete %lld first %d "
        "last %d\n",
        qPrintable(name), c.frames, qlonglong(c.epochs.size()), c.badFrames, c.strayBytes,
        c.partialTailBytes, c.incompleteEpochs,
        c.epochs.isEmpty() ? -1 : epochTime(c.epochs.first()),
        c.epochs.isEmpty() ? -1 : epochTime(c.epochs.last()));
    if (!c.clean()) {
      status = 1;
    }
  }
  return status;
}
