// Shared fixtures of the product file tests: a private settings store, epochs of the
// worked examples, and reading back what a writer wrote.
#ifndef VRO_TESTS_FILES_FILESTEST_H
#define VRO_TESTS_FILES_FILESTEST_H

#include <newmat/newmat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include "vroidentity.h"
#include "vrotime.h"

namespace filestest {
constexpr int kWeek = 1489;                           // GPS week of Tuesday 2008-07-22
constexpr double kTuesday = 172800.0;                 // [s] GPS seconds of week at Tuesday 00:00
constexpr double kExampleClock = 3.087916245144e-04;  // [s]

// [s] GPS seconds of week of Tuesday 2008-07-22 at h:m:s.
inline double tuesday(int h, int m, double s) { return kTuesday + h * 3600.0 + m * 60.0 + s; }

// A GPS clock reading held as a Qt::UTC date-time, as the writers use them.
inline QDateTime gpsTime(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

inline NEWMAT::ColumnVector posClk(double x, double y, double z, double clk) {
  NEWMAT::ColumnVector xx(4);
  xx(1) = x;
  xx(2) = y;
  xx(3) = z;
  xx(4) = clk;
  return xx;
}

// Position [m] ECEF of G32 in the worked example, with clock `clk` [s].
inline NEWMAT::ColumnVector g32(double clk = kExampleClock) {
  return posClk(-24696089.7504, 6422941.6037, -6602103.6177, clk);
}

// Lines of a text file; `*terminated` tells whether its last line ends with a line feed.
inline QStringList readLines(const QString& path, bool* terminated = nullptr) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  const QString text = QString::fromLatin1(file.readAll());
  if (terminated) {
    *terminated = text.isEmpty() || text.endsWith(QLatin1Char('\n'));
  }
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) {
    lines.removeLast();
  }
  return lines;
}

inline void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(content), qint64(content.size()));
}
}  // namespace filestest

// The settings store of the test lives in a temporary directory of its own, chosen
// before the application object exists.
#define VRO_FILES_TEST_MAIN(TestClass)                                           \
  int main(int argc, char** argv) {                                              \
    QTemporaryDir configDir;                                                     \
    if (!configDir.isValid()) {                                                  \
      return 1;                                                                  \
    }                                                                            \
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));             \
    QCoreApplication app(argc, argv);                                            \
    vroSetApplicationIdentity();                                                 \
    TestClass tc;                                                                \
    return QTest::qExec(&tc, argc, argv);                                        \
  }

#endif
