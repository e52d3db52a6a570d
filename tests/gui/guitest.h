// Shared set-up of the window tests: a settings store of their own in a temporary
// configuration directory, chosen before the application object exists, and a
// scripted answer for the window's questions.
#ifndef VRO_TESTS_GUI_GUITEST_H
#define VRO_TESTS_GUI_GUITEST_H

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMessageBox>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "vroidentity.h"
#include "vrowindow.h"

// Records every question and gives the prepared answer.
struct ScriptedQuestions {
  struct Question {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
  };
  QMessageBox::StandardButton answer = QMessageBox::No;
  QList<Question> asked;

  void install(vroWindow* window) {
    window->setQuestionFunction([this](QWidget*, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons) {
      asked.append({title, text, buttons});
      return answer;
    });
  }
};

// Empties the store and removes its file, so that every test starts without one.
inline void clearSettingsStore() {
  QSettings settings;
  settings.clear();
  settings.sync();
  QFile::remove(settings.fileName());
}

// main() for a window test class: the store lives under a temporary XDG_CONFIG_HOME.
#define VRO_GUI_TEST_MAIN(TestClass)                                               \
  int main(int argc, char* argv[]) {                                               \
    QTemporaryDir configDir;                                                       \
    if (!configDir.isValid()) {                                                    \
      std::fprintf(stderr, "cannot create a temporary configuration directory\n"); \
      return 1;                                                                    \
    }                                                                              \
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());                    \
    vroSetApplicationIdentity();                                                 \
    QApplication app(argc, argv);                                                  \
    TestClass tc;                                                                  \
    QTEST_SET_MAIN_SOURCE_PATH                                                     \
    return QTest::qExec(&tc, argc, argv);                                          \
  }

#endif
