// What the parts of the server tell the status document: plain values, sent by the part
// that knows the fact when it happens.
#ifndef VRO_ENGINE_STATUSEVENTS_H
#define VRO_ENGINE_STATUSEVENTS_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

#include "vrognsstime.h"

// An output stream as it was set up.
struct t_statusStreamSetup {
  int number = 0;  // 1 .. the highest stream number
  QString mountpoint;
  bool ssr = false;      // RTCM-SSR messages, else the legacy 4056 set
  bool uploads = false;  // has a broadcaster to upload to (a mountpoint)
};

// A stream's upload so far.
struct t_statusStreamFigures {
  qint64 bytes = 0;  // frame bytes handed to the broadcaster
  qint64 epochsSent = 0;
  qint64 epochsDropped = 0;
};

// One stream's part of an epoch.
struct t_statusStreamEpoch {
  int number = 0;
  QHash<char, int> satellites;  // system letter -> satellites in the epoch's messages
  t_statusStreamFigures figures;
};

// An epoch processed for every stream.
struct t_statusEpoch {
  t_gpsTime time;
  std::vector<t_statusStreamEpoch> streams;
  // Satellite lines of the input that came after their epoch had closed, since start.
  qint64 linesLate = 0;
};

// The store of broadcast records after a change.
struct t_statusStore {
  QHash<char, int> satellites;    // system letter -> satellites with a current record
  bool any = false;               // a record is stored
  double oldestReferenceS = 0.0;  // [s] GPS time since the GPS zero epoch, of the oldest one
};

#endif
