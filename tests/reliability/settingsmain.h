// main() of a Qt Test program whose settings store is a temporary one of its own: under the
// program's identity in a fresh XDG_CONFIG_HOME, set before the application object exists.
#ifndef VRO_TESTS_RELIABILITY_SETTINGSMAIN_H
#define VRO_TESTS_RELIABILITY_SETTINGSMAIN_H

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "vroidentity.h"

#define VRO_SETTINGS_TEST_MAIN(TestClass)                       \
  int main(int argc, char* argv[]) {                            \
    QTemporaryDir configDir;                                    \
    if (!configDir.isValid()) {                                 \
      return 1;                                                 \
    }                                                           \
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit()); \
    QCoreApplication app(argc, argv);                           \
    vroSetApplicationIdentity();                                \
    TestClass tc;                                               \
    return QTest::qExec(&tc, argc, argv);                       \
  }

#endif
