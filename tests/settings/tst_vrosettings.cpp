// Values of a hand-written settings file come back as the user wrote them, commas and
// blanks included, whatever the INI reader makes of them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include "settingsmain.h"
#include "vrosettings.h"

class tst_vrosettings : public QObject {
  Q_OBJECT

 private slots:
  void handWrittenValuesKept_data();
  void handWrittenValuesKept();
  void storeWrittenValuesKept();
};

namespace {
// Writes the text exactly as given and adds no section header, so the caller supplies [General]
// itself.
void writeRawFile(const QByteArray& text) {
  QSettings settings;
  const QString path = settings.fileName();
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}
}  // namespace

void tst_vrosettings::handWrittenValuesKept_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("expected");
  QTest::newRow("allow-list with comma and blank")
      << QByteArray("clkAllowedClients=192.168.1.0/24, 10.0.0.7") << "clkAllowedClients"
      << "192.168.1.0/24, 10.0.0.7";
  QTest::newRow("password with comma and blank")
      << QByteArray("password1=pa,ss word") << "password1"
      << "pa,ss word";
  QTest::newRow("file name with comma")
      << QByteArray("outFile_1=/var/lib/vro/c1,a.txt") << "outFile_1"
      << "/var/lib/vro/c1,a.txt";
  // Blanks around the equals sign and at the end of the line do not belong to the value; the comma
  // inside it does.
  QTest::newRow("blanks around the equals sign") << QByteArray("password2 = a,b ") << "password2"
                                                 << "a,b";
  QTest::newRow("plain value") << QByteArray("clkPort=7000") << "clkPort"
                               << "7000";
  // Quotes around the whole value are INI syntax and are taken off.
  QTest::newRow("quoted by hand") << QByteArray("password1=\"a,b\"") << "password1"
                                  << "a,b";
}

void tst_vrosettings::handWrittenValuesKept() {
  QFETCH(QByteArray, line);
  QFETCH(QString, key);
  QFETCH(QString, expected);
  // The same key follows again under [Other], for example password1=other,section. A reader that
  // ignored sections or let the last line win would return that text instead of the one in
  // [General].
  writeRawFile("[General]\nlogFile=/tmp/x.log\n" + line + "\n\n[Other]\n" +
               line.left(line.indexOf('=')) + "=other,section\n");
  QCOMPARE(vroSettingString(key.toLatin1().constData()), expected);
}

// The opposite case to the hand-written lines: here QSettings writes the value itself, in its own
// quoting, and the reader has to undo that.
void tst_vrosettings::storeWrittenValuesKept() {
  {
    QSettings settings;
    // This class has no init(), so keys left by earlier rows are removed here.
    settings.clear();
    settings.setValue(QStringLiteral("password1"), QStringLiteral("pa,ss word"));
    // Forces the value into the file before it is read back.
    settings.sync();
  }
  QCOMPARE(vroSettingString("password1"), QStringLiteral("pa,ss word"));
  QCOMPARE(vroSettingString("absentKey"), QString());
}

VRO_SETTINGS_TEST_MAIN(tst_vrosettings)
#include "tst_vrosettings.moc"
