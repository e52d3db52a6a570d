/*
 * Substitutes an environment reference in place, leaving strings without one unchanged.
 */
#include "vropath.h"

#include <QRegularExpression>

void expandEnvVar(QString& str) {
  static const QRegularExpression rx(QStringLiteral("(\\$\\{.+\\})"));
  const QRegularExpressionMatch m = rx.match(str);
  if (!m.hasMatch()) {
    return;
  }
  const QString whole = m.captured(1);
  // Drops "${" and "}": "${HOME}" has 7 characters, so mid(2, 4) leaves HOME.
  const QString name = whole.mid(2, whole.length() - 3);
  const QString value = QString::fromLatin1(qgetenv(name.toLatin1().constData()));
  str.replace(whole, value);
}
