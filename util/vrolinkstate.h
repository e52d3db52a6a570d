// The state of a connection the server keeps to a peer (the ephemeris server, a
// broadcaster), as the part that runs the connection reports it.
#ifndef VRO_UTIL_VROLINKSTATE_H
#define VRO_UTIL_VROLINKSTATE_H

#include <QByteArray>
#include <QMetaType>

enum class t_linkPhase {
  Idle,        // no attempt running and none due
  Connecting,  // an attempt runs
  LoggingIn,   // connected, the peer's answer to the log-in awaited
  Open,        // carrying data
  Waiting,     // the last attempt failed or the connection was lost; the next one is due later
};

struct t_linkState {
  t_linkPhase phase = t_linkPhase::Idle;
  // Of the last failure or loss, without the peer ("connection refused"); "" when none.
  QByteArray reason;
  // The log line that told the failure or loss; "" when none.
  QByteArray message;
  // [ms] since 1970 (UTC): the next attempt may start then; < 0: at once, or not known.
  qint64 nextAttemptMs = -1;
};
Q_DECLARE_METATYPE(t_linkState)

// "idle", "connecting", "logging in", "uploading" or "waiting N s" (N: whole seconds
// from nowMs to the next attempt, rounded up; "idle" once it is due).
QByteArray linkStateText(const t_linkState& state, qint64 nowMs);
// For a person: as linkStateText, a wait with its cause ("connection refused, next
// attempt in 8 s").
QByteArray linkStateSentence(const t_linkState& state, qint64 nowMs);

#endif
