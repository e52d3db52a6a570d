/*
 * Turns a link state into display text; the sentence form is built by editing the short form, so
 * both must agree on the "waiting " prefix.
 */
#include "vrolinkstate.h"

namespace {
constexpr qint64 kMsPerSec = 1000;

qint64 secondsLeft(const t_linkState& state, qint64 nowMs) {
  if (state.nextAttemptMs < 0) {
    return 0;
  }
  const qint64 leftMs = state.nextAttemptMs - nowMs;
  // Rounds up, so 7001 ms left reads 8 and a pending wait never shows 0.
  return leftMs > 0 ? (leftMs + kMsPerSec - 1) / kMsPerSec : 0;
}
}  // namespace

QByteArray linkStateText(const t_linkState& state, qint64 nowMs) {
  switch (state.phase) {
    case t_linkPhase::Connecting:
      return "connecting";
    case t_linkPhase::LoggingIn:
      return "logging in";
    case t_linkPhase::Open:
      return "uploading";
    case t_linkPhase::Idle:
    case t_linkPhase::Waiting:
      break;
  }
  // The time left alone decides here, so a Waiting link already due reads "idle".
  const qint64 left = secondsLeft(state, nowMs);
  return left > 0 ? "waiting " + QByteArray::number(left) + " s" : QByteArray("idle");
}

QByteArray linkStateSentence(const t_linkState& state, qint64 nowMs) {
  const QByteArray text = linkStateText(state, nowMs);
  if (!text.startsWith("waiting ")) {
    return text;
  }
  const QByteArray reason = state.reason.isEmpty() ? QByteArray("failed") : state.reason;
  return reason + ", next attempt in " + text.mid(8);
}
