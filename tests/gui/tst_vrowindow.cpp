// The operator window without an engine: fields filled from the store, saving,
// sizes in units of the font, counters, the log pane and the close question.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QWidgetAction>
#include <iterator>

#include "guitest.h"
#include "vrosettings.h"
#include "vrowindow.h"

namespace {

// The 27 keys the window edits, each with the kind of its field.
enum class Kind { Text, Combo, Spin, Check };
// The key does double duty: it is the name of the entry in the settings store and the object name
// of the widget that edits it. That is why one table can drive both the lookups in the window and
// the checks on the store.
struct FieldKey {
  const char* key;
  Kind kind;
};
// A kind must match the class of the widget, since saveThenReloadReproducesEveryKey casts by it
// and uses the result at once. The length of the table is also compared with the number of keys in
// the store after a save, so a key that is written on each save has to be listed here, and the
// literal 27 in laterKeysRoundTripThroughTheWindow has to follow.
const FieldKey kFields[] = {
    {vrokeys::proxyHost, Kind::Text},    {vrokeys::proxyPort, Kind::Text},
    {vrokeys::inpEcho, Kind::Text},      {vrokeys::ephHost, Kind::Text},
    {vrokeys::ephPort, Kind::Text},      {vrokeys::ephEcho, Kind::Text},
    {vrokeys::clkPort, Kind::Text},      {vrokeys::logFile, Kind::Text},
    {vrokeys::outHost1, Kind::Text},     {vrokeys::outPort1, Kind::Text},
    {vrokeys::password1, Kind::Text},    {vrokeys::outHost2, Kind::Text},
    {vrokeys::outPort2, Kind::Text},     {vrokeys::password2, Kind::Text},
    {vrokeys::mountpoint_1, Kind::Text}, {vrokeys::mountpoint_2, Kind::Text},
    {vrokeys::outFile_1, Kind::Text},    {vrokeys::outFile_2, Kind::Text},
    {vrokeys::refSys_1, Kind::Combo},    {vrokeys::refSys_2, Kind::Combo},
    {vrokeys::rnxPath, Kind::Text},      {vrokeys::sp3Path, Kind::Text},
    {vrokeys::rnxIntr, Kind::Combo},     {vrokeys::sp3Intr, Kind::Combo},
    {vrokeys::rnxSampl, Kind::Spin},     {vrokeys::sp3Sampl, Kind::Spin},
    {vrokeys::fileAppend, Kind::Check},
};

// Searches the whole tree of children by object name. Asking for QWidget finds a field of whatever
// class, and the result is null when no child has that name.
QWidget* field(const vroWindow& window, const char* key) {
  return window.findChild<QWidget*>(QString::fromLatin1(key));
}

// What a field shows, as text: the line-edit text, the combo-box entry, the spin-box
// value or the check state number.
QString shown(const vroWindow& window, const char* key) {
  // A null widget needs no test of its own: qobject_cast of null gives null, so a missing field
  // falls through every branch to the text at the end.
  QWidget* widget = field(window, key);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // This is the text as entered, also for a password field, whose displayText() would give mask
    // characters instead.
    return edit->text();
  }
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    return combo->currentText();
  }
  if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    // Takes the bare number. The text() of the box would add the suffix, as in "0 sec", and would
    // not compare with a stored value.
    return QString::number(spin->value());
  }
  if (auto* check = qobject_cast<QCheckBox*>(widget)) {
    // Qt::Unchecked is 0 and Qt::Checked is 2, the same numbers that the store holds for
    // fileAppend.
    return QString::number(int(check->checkState()));
  }
  // A text that names the key makes a comparison fail with a readable message where a missing
  // widget would otherwise end the run.
  return QStringLiteral("<no field %1>").arg(QString::fromLatin1(key));
}

// Labels 0 to 3 are the byte counters and 4 to 7 the row titles, as the table in pagesAndStatusBox
// spells out.
QString statusText(const vroWindow& window, int index) {
  const QLabel* label = window.findChild<QLabel*>(QStringLiteral("statusLabel%1").arg(index));
  return label ? label->text() : QStringLiteral("<no label>");
}

QString pane(const vroWindow& window) {
  return window.findChild<QTextBrowser*>(QStringLiteral("log"))->toPlainText();
}

// Calls the slot by its name through the meta-object, so it need not be accessible from here. The
// direct connection runs it before the call returns, which lets a test look at the store or the
// pane on the very next line.
void invoke(vroWindow& window, const char* slot) {
  QVERIFY(QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection));
}

void message(vroWindow& window, const QByteArray& msg) { window.slotMessage(msg); }

// The width of the letter w is the unit for the sizes of the window. The tests take it from the
// font in force and multiply it, so that their expectations hold for whatever font the machine
// provides.
int wwOf(const QFont& font) { return QFontMetrics(font).horizontalAdvance(QLatin1Char('w')); }

// The text form that QFont::toString() writes and fromString() reads. The second entry is the size
// in points, chosen large so that the letter w gets wider than in the default font.
const char* const kLargeFont = "DejaVu Sans,24,-1,5,400,0,0,0,0,0,0,0,0,0,0,1";

}  // namespace

// Qt Test runs the private slots in the order of their declaration and feeds a test from the slot
// of the same name with "_data" appended. State that outlives a window, namely the settings store
// and the font of the application, is put back between rows by init() and cleanup(), so that no
// row depends on an earlier one.
class tst_vrowindow : public QObject {
  Q_OBJECT

 private slots:
  // Has to happen before the first window is built, because a window may replace the font of the
  // application with the stored one.
  void initTestCase() { _defaultFont = QApplication::font(); }
  // Runs before each row of each test, so a test that wants stored values must write them itself
  // before it builds its window.
  void init() { clearSettingsStore(); }
  // Runs after each row even when a check in it failed, so a large font cannot leak into the sizes
  // that the next test measures.
  void cleanup() { QApplication::setFont(_defaultFont); }

  void emptyStoreShowsDefaults();
  void storedValueIsShownAndSaved_data();
  void storedValueIsShownAndSaved();
  void saveThenReloadReproducesEveryKey();
  void saveLeavesFontAndMakesStoreOwnerOnly();
  void sizesFollowTheStoredFont_data();
  void sizesFollowTheStoredFont();
  void fontSelection_data();
  void fontSelection();
  void passwordsAreNeverShown();
  void actionsMenusAndToolbar();
  void pagesAndStatusBox();
  void counterTexts_data();
  void counterTexts();
  void eachCounterHasItsLabel_data();
  void eachCounterHasItsLabel();
  void logLineCarriesUtcStamp();
  void logShowsMessageText_data();
  void logShowsMessageText();
  void logKeepsLast10000Characters();
  void errorWithoutEngineOnlyLogs();
  void closeQuestion_data();
  void closeQuestion();
  void laterOptionsOnTheirPages_data();
  void laterOptionsOnTheirPages();
  void laterKeysRoundTripThroughTheWindow();
  void streamStateBesideItsCounter();
  void laterStreamsShownOnceSetUp();
  void statusDocumentShown_data();
  void statusDocumentShown();
  void saveOptionsConfirmsInStatusBar();
  void everyTabAndPageFitsWithoutScrolling_data();
  void everyTabAndPageFitsWithoutScrolling();

 private:
  // The font of the application at the start of the run. It is the reference for "no font applied"
  // as well as the value restored after each row.
  QFont _defaultFont;
};

void tst_vrowindow::emptyStoreShowsDefaults() {
  vroWindow window;
  for (const FieldKey& fk : kFields) {
    // The key is passed as the message, so a failure inside the loop tells which field is missing.
    QVERIFY2(field(window, fk.key), fk.key);
    QString expected;
    switch (fk.kind) {
      case Kind::Text:
        expected = QString();
        break;
      case Kind::Combo:
        // Four combo boxes are in the table. The two reference systems are told by their prefix,
        // and what is left are the two intervals, which start at "1 min".
        expected = QString::fromLatin1(fk.key).startsWith(QLatin1String("refSys"))
                       ? QStringLiteral("IGS05")
                       : QStringLiteral("1 min");
        break;
      case Kind::Spin:
      case Kind::Check:
        expected = QStringLiteral("0");
        break;
    }
    QCOMPARE(shown(window, fk.key), expected);
  }
  // Checked apart from the loop because shown() reads the number alone and would not notice a lost
  // suffix.
  QCOMPARE(window.findChild<QSpinBox*>(QStringLiteral("rnxSampl"))->text(),
           QStringLiteral("0 sec"));
  // With two states a click can give just 0 or 2. A third state would bring in the value 1, which
  // the window is expected to treat as unticked when it finds it in the store.
  QVERIFY(!window.findChild<QCheckBox*>(QStringLiteral("fileAppend"))->isTristate());

  // Idle: Start enabled, Stop disabled, nothing logged, nothing counted.
  QVERIFY(window.findChild<QAction*>(QStringLiteral("actStart"))->isEnabled());
  QVERIFY(!window.findChild<QAction*>(QStringLiteral("actStop"))->isEnabled());
  QCOMPARE(window.engine(), nullptr);
  QVERIFY(pane(window).isEmpty());
  for (int ii = 0; ii < 4; ++ii) {
    QCOMPARE(statusText(window, ii), QStringLiteral("0 B"));
  }
  QCOMPARE(window.windowTitle(), QStringLiteral("Zelkor Stelvan (VRO) Version 1.0"));
  QVERIFY(!window.windowIcon().isNull());
  // Building the window writes nothing.
  QVERIFY(!QFile::exists(QSettings().fileName()));
}

// Each row puts one value in the store and gives what the field should show and what a save should
// write back. The last two agree in all rows: a value that the field cannot hold is replaced on
// loading, and the replacement is what a save then stores.
void tst_vrowindow::storedValueIsShownAndSaved_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("shownValue");
  QTest::addColumn<QString>("saved");

  // The text is not among the entries of the box, so the first entry is expected, not an empty
  // selection or an added entry.
  QTest::newRow("interval 3 min (not offered) -> first entry") << "rnxIntr"
                                                               << "3 min"
                                                               << "1 min"
                                                               << "1 min";
  QTest::newRow("interval 1 hour") << "sp3Intr"
                                   << "1 hour"
                                   << "1 hour"
                                   << "1 hour";
  QTest::newRow("interval compared case-sensitively") << "rnxIntr"
                                                      << "1 HOUR"
                                                      << "1 min"
                                                      << "1 min";
  QTest::newRow("refSys etrf2000 lower case -> IGS05") << "refSys_1"
                                                       << "etrf2000"
                                                       << "IGS05"
                                                       << "IGS05";
  QTest::newRow("refSys ETRF2000") << "refSys_2"
                                   << "ETRF2000"
                                   << "ETRF2000"
                                   << "ETRF2000";
  // The upper end of the range is 900, so 1000 is pulled back to 900 and not rejected in favour of
  // the default 0.
  QTest::newRow("sp3Sampl 1000 clamped to 900") << "sp3Sampl"
                                                << "1000"
                                                << "900"
                                                << "900";
  // The step governs the arrows of a spin box, not the values it accepts, so 7 must come through
  // without being rounded to 5 or 10.
  QTest::newRow("rnxSampl 7 off the step of 5 kept") << "rnxSampl"
                                                     << "7"
                                                     << "7"
                                                     << "7";
  QTest::newRow("rnxSampl -5 clamped to 0") << "rnxSampl"
                                            << "-5"
                                            << "0"
                                            << "0";
  // Text that is no number has to end up as 0, the same as an empty store shows.
  QTest::newRow("rnxSampl not a number -> 0") << "rnxSampl"
                                              << "abc"
                                              << "0"
                                              << "0";
  QTest::newRow("fileAppend 2 ticked") << "fileAppend"
                                       << "2"
                                       << "2"
                                       << "2";
  // Just the number 2, Qt::Checked, ticks the box. The value 1 is Qt::PartiallyChecked and must
  // not be shown as a tick, nor survive a save: it comes back as 0.
  QTest::newRow("fileAppend 1 (overwrite) unticked") << "fileAppend"
                                                     << "1"
                                                     << "0"
                                                     << "0";
  QTest::newRow("fileAppend 5 (overwrite) unticked") << "fileAppend"
                                                     << "5"
                                                     << "0"
                                                     << "0";
  // Blanks at both ends must survive loading and saving, so neither direction may trim the text.
  QTest::newRow("host with blanks kept as typed") << "outHost1"
                                                  << " caster.example "
                                                  << " caster.example "
                                                  << " caster.example ";
  // The variable has to stay as text in the field. If it were expanded on loading, a save would
  // replace it in the store with the path of the current user.
  QTest::newRow("path with variable not expanded") << "rnxPath"
                                                   << "${HOME}/clk"
                                                   << "${HOME}/clk"
                                                   << "${HOME}/clk";
}

void tst_vrowindow::storedValueIsShownAndSaved() {
  QFETCH(QString, key);
  QFETCH(QString, stored);
  QFETCH(QString, shownValue);
  QFETCH(QString, saved);
  {
    // The inner block ends this object before the window is built, and its destructor writes out
    // what is still pending.
    QSettings settings;
    settings.setValue(key, stored);
  }
  vroWindow window;
  // Kept in a variable because shown() gets a plain pointer into these bytes.
  const QByteArray keyBytes = key.toLatin1();
  QCOMPARE(shown(window, keyBytes.constData()), shownValue);
  invoke(window, "slotSaveOptions");
  // Read through a fresh QSettings, so the check is on the store and not on the field.
  QCOMPARE(QSettings().value(key).toString(), saved);
}

// Goes the full way round: fields are filled by hand and saved, the store is checked for types and
// values, and a second window must then show the same as the first.
void tst_vrowindow::saveThenReloadReproducesEveryKey() {
  vroWindow window;
  // Distinct values in every field, typed as an operator would.
  for (const FieldKey& fk : kFields) {
    QWidget* widget = field(window, fk.key);
    switch (fk.kind) {
      case Kind::Text:
        // The key inside the text makes each value unique, so two fields swapped on saving or
        // loading would be noticed. The blank at the end shows that nothing is trimmed.
        qobject_cast<QLineEdit*>(widget)->setText(QStringLiteral("v_%1 ").arg(fk.key));
        break;
      case Kind::Combo: {
        auto* combo = qobject_cast<QComboBox*>(widget);
        // The last entry differs from the default, which is the first one: "ETRF2000" and not
        // "IGS05" for a reference system.
        combo->setCurrentIndex(combo->count() - 1);
        break;
      }
      case Kind::Spin: {
        auto* spin = qobject_cast<QSpinBox*>(widget);
        // One step below the maximum gives a value that is neither the default 0 nor the end to
        // which too large values are clamped. For sp3Sampl that is 900 - 60 = 840.
        spin->setValue(spin->maximum() - spin->singleStep());
        break;
      }
      case Kind::Check:
        qobject_cast<QCheckBox*>(widget)->setChecked(true);
        break;
    }
  }
  invoke(window, "slotSaveOptions");

  QSettings settings;
  for (const FieldKey& fk : kFields) {
    const QVariant value = settings.value(QString::fromLatin1(fk.key));
    QVERIFY2(value.isValid(), fk.key);
    // The type of the variant is checked itself, because toString() or toInt() would convert and
    // hide a count stored as text.
    const bool integer = fk.kind == Kind::Spin || fk.kind == Kind::Check;
    // Counts and the check state are written as integers, everything else as text.
    QCOMPARE(value.typeId(), integer ? QMetaType::Int : QMetaType::QString);
  }
  QCOMPARE(settings.value(QStringLiteral("proxyHost")).toString(), QStringLiteral("v_proxyHost "));
  QCOMPARE(settings.value(QStringLiteral("refSys_1")).toString(), QStringLiteral("ETRF2000"));
  QCOMPARE(settings.value(QStringLiteral("sp3Intr")).toString(), QStringLiteral("1 day"));
  // With a step of 5 the expected 55 stands for a maximum of 60 on this box, while sp3Sampl goes
  // up to 900.
  QCOMPARE(settings.value(QStringLiteral("rnxSampl")).toInt(), 55);
  QCOMPARE(settings.value(QStringLiteral("sp3Sampl")).toInt(), 840);
  QCOMPARE(settings.value(QStringLiteral("fileAppend")).toInt(), 2);
  // An exact count also rules out extra entries: options outside the table that stand at their
  // defaults must not be written by a save.
  QCOMPARE(settings.allKeys().size(), int(std::size(kFields)));  // font untouched

  // What the file holds, read by a window built afresh.
  vroWindow reloaded;
  for (const FieldKey& fk : kFields) {
    // The first window still holds the typed values, so it serves as the expectation and no list
    // of texts is needed here.
    QCOMPARE(shown(reloaded, fk.key), shown(window, fk.key));
  }

  // The same as the engine side reads it.
  QCOMPARE(vroSettingInt(vrokeys::fileAppend), 2);
  QCOMPARE(vroSettingString(vrokeys::password2), QStringLiteral("v_password2 "));
}

// A save must leave a key alone that no field of the window edits, and must narrow the access
// rights of the file, since it holds passwords in it.
void tst_vrowindow::saveLeavesFontAndMakesStoreOwnerOnly() {
  const QString fontText = QFont(QStringLiteral("DejaVu Serif"), 13).toString();
  QString path;
  {
    QSettings settings;
    settings.setValue(QStringLiteral("font"), fontText);
    // Writes the file now, because the permissions can be set only on a file that exists.
    settings.sync();
    path = settings.fileName();
  }
  // Starts from a file that group and others may read. Without this the check at the end could
  // pass merely because the file was created with narrow rights.
  QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
  vroWindow window;
  window.findChild<QLineEdit*>(QStringLiteral("password1"))->setText(QStringLiteral("pw"));
  invoke(window, "slotSaveOptions");
  QCOMPARE(QSettings().value(QStringLiteral("font")).toString(), fontText);
  // Qt reports the rights of the owner and those of the current user as separate flags. The test
  // owns the file, so both pairs are set for what is mode 0600 on Unix.
  QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// The second column says whether the stored text should become the font of the application. Text
// that cannot be parsed must behave as if nothing were stored.
void tst_vrowindow::sizesFollowTheStoredFont_data() {
  QTest::addColumn<QString>("storedFont");
  QTest::addColumn<bool>("applied");
  QTest::newRow("no font stored") << QString() << false;
  QTest::newRow("large font stored") << QString::fromLatin1(kLargeFont) << true;
  QTest::newRow("unparsable font keeps the default") << "no,font,here" << false;
}

void tst_vrowindow::sizesFollowTheStoredFont() {
  QFETCH(QString, storedFont);
  QFETCH(bool, applied);
  // For the empty row the key is left out altogether, so the case is a store without a font and
  // not one with an empty text.
  if (!storedFont.isEmpty()) {
    QSettings().setValue(QStringLiteral("font"), storedFont);
  }
  vroWindow window;
  if (applied) {
    QFont expected;
    QVERIFY(expected.fromString(storedFont));
    QCOMPARE(QApplication::font(), expected);
    // Guards the test itself: if the large font were no wider than the default, the size checks
    // below could not tell whether the unit had been taken from the right font.
    QVERIFY(wwOf(expected) > wwOf(_defaultFont));
  } else {
    QCOMPARE(QApplication::font(), _defaultFont);
  }
  // Measured after the window is built, because construction is what applies the stored font.
  const int ww = wwOf(QApplication::font());
  QCOMPARE(wwOf(window.font()), ww);

  // Width and height both count in widths of the letter w. With a unit of 10 pixels the minimum
  // would be 770 by 650.
  QCOMPARE(window.minimumSize(), QSize(77 * ww, 65 * ww));
  // Short entries such as ports, passwords, intervals and samplings are held to 9 units,
  // mountpoints and reference systems below to 12.
  for (const char* key : {"proxyPort", "ephPort", "clkPort", "outPort1", "outPort2", "password1",
                          "password2", "rnxIntr", "rnxSampl", "sp3Intr", "sp3Sampl"}) {
    QVERIFY2(field(window, key)->maximumWidth() == 9 * ww, key);
  }
  for (const char* key : {"mountpoint_1", "mountpoint_2", "refSys_1", "refSys_2"}) {
    QVERIFY2(field(window, key)->maximumWidth() == 12 * ww, key);
  }
  // QWIDGETSIZE_MAX is the value Qt uses for no limit, so hosts and paths may take the width that
  // the layout gives them.
  for (const char* key : {"proxyHost", "logFile", "outFile_1", "rnxPath"}) {
    QVERIFY2(field(window, key)->maximumWidth() == QWIDGETSIZE_MAX, key);
  }
  // The layout of the first stream page is taken as the sample for the width reserved for its
  // label column.
  const auto* grid = qobject_cast<QGridLayout*>(
      window.findChild<QWidget*>(QStringLiteral("pageCorrections1"))->layout());
  QCOMPARE(grid->columnMinimumWidth(0), 9 * ww);
}

void tst_vrowindow::fontSelection_data() {
  QTest::addColumn<bool>("accept");
  QTest::newRow("font chosen") << true;
  QTest::newRow("dialog cancelled") << false;
}

// The font dialog is replaced by a function, so the test can answer it at once and can see what
// the window passed to it.
void tst_vrowindow::fontSelection() {
  QFETCH(bool, accept);
  vroWindow window;
  // The unit at construction, kept because the field limits are expected to stay at it after the
  // font has changed.
  const int ww0 = wwOf(QApplication::font());
  QFont large;
  QVERIFY(large.fromString(QString::fromLatin1(kLargeFont)));
  QFont offered;
  QWidget* parentSeen = nullptr;
  // The chosen font is filled in for the cancelled case too. The window must therefore go by the
  // returned bool and may not take a changed font as consent.
  window.setFontFunction([&](QWidget* parent, const QFont& initial, QFont* chosen) {
    parentSeen = parent;
    offered = initial;
    *chosen = large;
    return accept;
  });
  window.findChild<QAction*>(QStringLiteral("actFontSel"))->trigger();
  QCOMPARE(parentSeen, &window);
  // The dialog must open on the font in use, so that accepting it unchanged alters nothing.
  QCOMPARE(offered, window.font());
  // After a cancel neither the store nor the minimum size may have moved. The early return skips
  // the checks that hold for an accepted font.
  if (!accept) {
    QVERIFY(!QSettings().contains(QStringLiteral("font")));
    QCOMPARE(window.minimumSize(), QSize(77 * ww0, 65 * ww0));
    return;
  }
  // Stored in the form of QFont::toString(), which the next window reads back with fromString().
  QCOMPARE(QSettings().value(QStringLiteral("font")).toString(), large.toString());
  QCOMPARE(QApplication::font(), large);
  const int ww1 = wwOf(large);
  QCOMPARE(window.minimumSize(), QSize(77 * ww1, 65 * ww1));
  // The field limits keep the values of construction.
  QCOMPARE(field(window, "proxyPort")->maximumWidth(), 9 * ww0);
}

void tst_vrowindow::passwordsAreNeverShown() {
  const QString secret1 = QStringLiteral("s3cret-one");
  const QString secret2 = QStringLiteral("s3cret-two");
  {
    QSettings settings;
    settings.setValue(QStringLiteral("password1"), secret1);
    settings.setValue(QStringLiteral("password2"), secret2);
  }
  // The passwords are stored before this line, so the window loads them into its fields and there
  // is something that could be shown.
  vroWindow window;
  for (const char* key : {"password1", "password2"}) {
    auto* edit = window.findChild<QLineEdit*>(QString::fromLatin1(key));
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    // Proves that the password was loaded. The comparison below then shows that the visible text
    // is a mask and not the text itself.
    QVERIFY(!edit->text().isEmpty());
    QVERIFY(edit->displayText() != edit->text());
  }
  // No other widget displays them.
  for (const QLineEdit* edit : window.findChildren<QLineEdit*>()) {
    // The loop includes the two password fields, whose displayText() is the mask, so no exception
    // is needed for them.
    QVERIFY(!edit->displayText().contains(secret1) && !edit->displayText().contains(secret2));
  }
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    QVERIFY(!label->text().contains(secret1) && !label->text().contains(secret2));
  }
  // Saving handles the passwords in clear text, so the pane is searched afterwards for a trace of
  // them.
  invoke(window, "slotSaveOptions");
  QVERIFY(!pane(window).contains(secret1));
}

void tst_vrowindow::actionsMenusAndToolbar() {
  vroWindow window;
  // Object names and texts are fixed here together. The ampersand marks the letter for keyboard
  // access, so moving it counts as a change of the text.
  const struct {
    const char* name;
    const char* text;
  } actions[] = {{"actHelp", "&Help Contents"},
                 {"actAbout", "&About VRO"},
                 {"actFlowchart", "&Flow Chart"},
                 {"actFontSel", "Select &Font"},
                 {"actSaveOptions", "&Save Options"},
                 {"actQuit", "&Quit"},
                 {"actWhatsThis", "Help=Shift+F1"},
                 {"actStart", "Sta&rt"},
                 {"actStop", "Sto&p"}};
  for (const auto& aa : actions) {
    const QAction* action = window.findChild<QAction*>(QString::fromLatin1(aa.name));
    QVERIFY2(action, aa.name);
    QCOMPARE(action->text(), QString::fromLatin1(aa.text));
    // Only Quit has a shortcut.
    QCOMPARE(action->shortcut(), aa.name == QLatin1String("actQuit")
                                     ? QKeySequence(Qt::CTRL | Qt::Key_Q)
                                     : QKeySequence());
  }

  // Order matters in the menu bar and in both menus, as the entries are compared by position.
  const QList<QAction*> bar = window.menuBar()->actions();
  QCOMPARE(bar.size(), 2);
  QCOMPARE(bar[0]->text(), QStringLiteral("&File"));
  QCOMPARE(bar[1]->text(), QStringLiteral("&Help"));
  QStringList fileEntries;
  for (const QAction* action : bar[0]->menu()->actions()) {
    // A separator has no text of its own to compare, so it is written as "--" to keep its place in
    // the list.
    fileEntries << (action->isSeparator() ? QStringLiteral("--") : action->text());
  }
  QCOMPARE(fileEntries, QStringList({"Select &Font", "--", "&Save Options", "--", "&Quit"}));
  QStringList helpEntries;
  for (const QAction* action : bar[1]->menu()->actions()) {
    helpEntries << action->text();
  }
  QCOMPARE(helpEntries, QStringList({"&Help Contents", "&Flow Chart", "&About VRO"}));

  const QList<QToolBar*> toolBars = window.findChildren<QToolBar*>();
  QCOMPARE(toolBars.size(), 1);
  QToolBar* toolBar = toolBars.first();
  QCOMPARE(window.toolBarArea(toolBar), Qt::BottomToolBarArea);
  QVERIFY(!toolBar->isMovable());
  QVERIFY(toolBar->windowTitle().isEmpty());
  const QList<QAction*> tools = toolBar->actions();
  QCOMPARE(tools.size(), 4);
  QCOMPARE(tools[0]->objectName(), QStringLiteral("actStart"));
  QCOMPARE(tools[1]->objectName(), QStringLiteral("actStop"));
  // A label put in a toolbar is held by a widget action, so it has to be fetched through the
  // action. It consists of 35 blanks that push the help entry away from Stop.
  const auto* spacer = qobject_cast<QLabel*>(toolBar->widgetForAction(tools[2]));
  QVERIFY(spacer);
  QCOMPARE(spacer->text(), QString(35, QLatin1Char(' ')));
  QCOMPARE(tools[3]->objectName(), QStringLiteral("actWhatsThis"));
}

void tst_vrowindow::pagesAndStatusBox() {
  vroWindow window;
  const auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabs"));
  QStringList titles;
  for (int ii = 0; ii < tabs->count(); ++ii) {
    // Pages of streams that are not set up may exist as hidden tabs, so count() alone would not
    // give the number of tabs an operator sees.
    if (tabs->isTabVisible(ii)) {  // streams 3 and later only once set up
      titles << tabs->tabText(ii);
    }
  }
  // In a tab text "&&" stands for one visible ampersand, whereas the status label below has a
  // single one. The blank at the end of "RINEX Clocks " belongs to the title and must match.
  QCOMPARE(titles, QStringList({"Proxy", "General", "RINEX Ephemeris", "Clocks && Orbits",
                                "Ephemeris Corrections I", "Ephemeris Corrections II",
                                "RINEX Clocks ", "SP3 Orbits"}));
  // Every option field has its help.
  for (const FieldKey& fk : kFields) {
    QVERIFY2(!field(window, fk.key)->whatsThis().isEmpty(), fk.key);
  }
  QVERIFY(window.findChild<QTextBrowser*>(QStringLiteral("log"))->isReadOnly());

  // Status grid: a row per input, then per stream; the title, the counter, the state.
  const auto* box = window.findChild<QGroupBox*>(QStringLiteral("status"));
  QCOMPARE(box->title(), QStringLiteral("Status"));
  const auto* grid = qobject_cast<QGridLayout*>(box->layout());
  // The label numbers do not follow the rows: the titles from top to bottom are 7, 4, 5 and 6, the
  // counters 0 to 3. A loop over the index would look in the wrong cells, hence the table.
  const struct {
    int index;
    int row;
    int column;
    const char* text;
  } cells[] = {{7, 0, 0, "RINEX Ephemeris:"},          {0, 0, 1, "0 B"},
               {4, 1, 0, "Clocks & Orbits:"},          {1, 1, 1, "0 B"},
               {5, 2, 0, "Ephemeris Corrections I:"},  {2, 2, 1, "0 B"},
               {6, 3, 0, "Ephemeris Corrections II:"}, {3, 3, 1, "0 B"}};
  for (const auto& cell : cells) {
    const QLayoutItem* item = grid->itemAtPosition(cell.row, cell.column);
    // An empty cell gives a null item, and an item that holds a spacer or a layout has no widget,
    // so both are checked before use.
    QVERIFY(item && item->widget());
    QCOMPARE(item->widget()->objectName(), QStringLiteral("statusLabel%1").arg(cell.index));
    QCOMPARE(qobject_cast<QLabel*>(item->widget())->text(), QString::fromLatin1(cell.text));
  }
  // Listed by row. Inputs and streams name their state labels in different ways, so the names
  // cannot be built from the row number.
  const char* const states[] = {"inputStateEphemeris", "inputStateClocks", "streamState1",
                                "streamState2"};
  for (int row = 0; row < 4; ++row) {
    const QLayoutItem* item = grid->itemAtPosition(row, 2);
    QVERIFY(item && item->widget());
    QCOMPARE(item->widget()->objectName(), QString::fromLatin1(states[row]));
  }

  // The stream pages: the file field spans to the right of "Save (full path)".
  const auto* oGrid = qobject_cast<QGridLayout*>(
      window.findChild<QWidget*>(QStringLiteral("pageCorrections2"))->layout());
  // The grid reports positions by item index, so the field is first looked up in the layout and
  // the index is then turned into row, column and spans.
  const int at = oGrid->indexOf(field(window, "outFile_2"));
  int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
  oGrid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
  // Read as row 2, column 3, one row high and ten columns wide.
  QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({2, 3, 1, 10}));
}

// The units go in steps of 1000, with one decimal for kB and two for MB. The rows sit on both
// sides of each change of unit.
void tst_vrowindow::counterTexts_data() {
  QTest::addColumn<int>("total");
  QTest::addColumn<QString>("text");
  QTest::newRow("0") << 0 << "0 B";
  QTest::newRow("999") << 999 << "999 B";
  QTest::newRow("1000") << 1000 << "1.0 kB";
  QTest::newRow("1500") << 1500 << "1.5 kB";
  // 123456 bytes are 123.456 kB, which rounds up to 123.5.
  QTest::newRow("123456") << 123456 << "123.5 kB";
  // 999949 bytes are 999.949 kB and round down to 999.9. One byte more gives 999.95, which would
  // be printed as 1000.0 kB, so the change to MB has to come at 999950 and not at 1000000.
  QTest::newRow("999949 still below 1000 kB") << 999949 << "999.9 kB";
  QTest::newRow("999950 would round to 1000 kB") << 999950 << "1.00 MB";
  QTest::newRow("1000000") << 1000000 << "1.00 MB";
  QTest::newRow("1234567") << 1234567 << "1.23 MB";
  // There is no unit above MB, so large totals just grow in front of the point. The number still
  // fits the int that the slot takes.
  QTest::newRow("1500000000") << 1500000000 << "1500.00 MB";
}

void tst_vrowindow::counterTexts() {
  QFETCH(int, total);
  QFETCH(QString, text);
  vroWindow window;
  // The total grows over two reports.
  const int first = total / 3;
  QVERIFY(QMetaObject::invokeMethod(&window, "slotClkBytes", Q_ARG(int, first)));
  QVERIFY(QMetaObject::invokeMethod(&window, "slotClkBytes", Q_ARG(int, total - first)));
  QCOMPARE(statusText(window, 1), text);
}

void tst_vrowindow::eachCounterHasItsLabel_data() {
  QTest::addColumn<QString>("slot");
  QTest::addColumn<int>("index");
  QTest::newRow("ephemeris") << "slotEphBytes" << 0;
  QTest::newRow("clocks and orbits") << "slotClkBytes" << 1;
  QTest::newRow("stream I") << "slotOutBytes1" << 2;
  QTest::newRow("stream II") << "slotOutBytes2" << 3;
}

// Reports to one counter and then looks at all four, so a slot wired to the wrong label fails
// twice: once for the label that stayed at 0 and once for the one that moved.
void tst_vrowindow::eachCounterHasItsLabel() {
  QFETCH(QString, slot);
  QFETCH(int, index);
  vroWindow window;
  QVERIFY(QMetaObject::invokeMethod(&window, slot.toLatin1().constData(), Q_ARG(int, 2500)));
  for (int ii = 0; ii < 4; ++ii) {
    QCOMPARE(statusText(window, ii),
             ii == index ? QStringLiteral("2.5 kB") : QStringLiteral("0 B"));
  }
}

void tst_vrowindow::logLineCarriesUtcStamp() {
  vroWindow window;
  // Two digits per part plus separators make 9 characters for the date and 9 for the time, each
  // with its blank at the end, so the stamp is 18 characters long.
  const QString format = QStringLiteral("yy-MM-dd hh:mm:ss ");
  // The clock may tick between the call and the check. Taking the time before and after gives a
  // range in which the stamp must lie, without a fixed value that could fail at the turn of a
  // second.
  const QString before = QDateTime::currentDateTimeUtc().toString(format);
  message(window, "Ephemeris server: Connection opened");
  const QString after = QDateTime::currentDateTimeUtc().toString(format);

  const QString text = pane(window);
  QVERIFY(text.startsWith(QLatin1Char('\n')));  // nothing cut yet: the first line is empty
  const QString line = text.mid(1);
  // 18 characters of stamp and 35 of message. An exact length rules out stray characters between
  // the two or at the end.
  QCOMPARE(line.size(), 18 + 35);
  const QString stamp = line.left(18);
  // The stamps can be compared as text because their parts have a fixed width and run from the
  // year down to the second.
  QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp));
  QCOMPARE(line.mid(18), QStringLiteral("Ephemeris server: Connection opened"));

  message(window, "second");
  // The line feed goes in front of each message and not after it, so two messages make two line
  // feeds and the pane ends with the text of the last one.
  QCOMPARE(pane(window).count(QLatin1Char('\n')), 2);
  QVERIFY(pane(window).endsWith(QStringLiteral(" second")));
}

void tst_vrowindow::logShowsMessageText_data() {
  QTest::addColumn<QByteArray>("msg");
  QTest::addColumn<QString>("text");
  QTest::newRow("plain") << QByteArray("Broadcaster: Connection opened")
                         << "Broadcaster: Connection opened";
  // The length is given because a QByteArray built from the bare literal would itself stop at the
  // zero byte, and the cut made by the window would not be tested.
  QTest::newRow("cut at a zero byte") << QByteArray("abc\0def", 7) << "abc";
  QTest::newRow("zero byte first") << QByteArray("\0abc", 4) << "";
  // The pane is a QTextBrowser, which can render markup, so tags and entities in a message must
  // reach it as plain characters.
  QTest::newRow("markup shown verbatim")
      << QByteArray("<b>x</b> &amp; y < z") << "<b>x</b> &amp; y < z";
  // The single byte e9 is an accented letter in Latin-1 but not valid UTF-8 by itself, so the row
  // fails if the message is decoded as UTF-8.
  QTest::newRow("one character per byte")
      << QByteArray("caf\xe9") << QString::fromLatin1("caf\xe9");
}

void tst_vrowindow::logShowsMessageText() {
  QFETCH(QByteArray, msg);
  QFETCH(QString, text);
  vroWindow window;
  message(window, msg);
  // Skips the line feed in front of the first message and the 18 characters of the stamp.
  QCOMPARE(pane(window).mid(1 + 18), text);
}

void tst_vrowindow::logKeepsLast10000Characters() {
  vroWindow window;
  int count = 0;
  // The first message takes 35 characters: the line feed, 18 of stamp and 16 of text. With longer
  // numbers the limit of 10000 is passed at the 274th message, at 10028 characters, of which 28
  // have to be cut. The loop ends only if the pane gets to the limit at all.
  while (pane(window).size() < vroWindow::kMaxLogChars) {
    message(window, QByteArray("message number ") + QByteArray::number(count++));
  }
  QCOMPARE(pane(window).size(), vroWindow::kMaxLogChars);
  // Before the cut the pane starts with a line feed. Its absence shows that text was removed at
  // the front and not at the end.
  QVERIFY(!pane(window).startsWith(QLatin1Char('\n')));

  // Each new line: the old pane, a line feed, the stamp and the message, cut to the
  // last 10000 characters (a cut may fall in the middle of a line).
  for (int ii = 0; ii < 3; ++ii) {
    const QString old = pane(window);
    const QByteArray msg = "a longer message of the ephemeris reader " + QByteArray::number(ii);
    message(window, msg);
    const QString now = pane(window);
    // The message has no line feed in it, so the last one in the pane stands right before the
    // newest stamp. The stamp is taken from the result because the test cannot know the second in
    // which it was made.
    const QString stamp = now.mid(now.lastIndexOf(QLatin1Char('\n')) + 1, 18);
    const QString expected =
        (old + QLatin1Char('\n') + stamp + QString::fromLatin1(msg)).right(vroWindow::kMaxLogChars);
    // Comparing the whole pane shows that the cut removes exactly the surplus at the front and
    // leaves the rest untouched.
    QCOMPARE(now, expected);
  }
}

// No engine has been started, so an error has nothing to stop: the message is logged and the two
// actions keep their idle state.
void tst_vrowindow::errorWithoutEngineOnlyLogs() {
  vroWindow window;
  window.slotError("Broadcaster: Connect timeout");
  QVERIFY(pane(window).endsWith(QStringLiteral(" Broadcaster: Connect timeout")));
  QVERIFY(window.findChild<QAction*>(QStringLiteral("actStart"))->isEnabled());
  QVERIFY(!window.findChild<QAction*>(QStringLiteral("actStop"))->isEnabled());
}

// Closing and saving are separate outcomes of one answer. NoButton stands for a box that went away
// without a choice and must count like Cancel, so that neither the window nor the edits are lost.
void tst_vrowindow::closeQuestion_data() {
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("closed");
  QTest::addColumn<bool>("saved");
  QTest::newRow("Yes saves and closes") << int(QMessageBox::Yes) << true << true;
  QTest::newRow("No closes without saving") << int(QMessageBox::No) << true << false;
  QTest::newRow("Cancel keeps the window") << int(QMessageBox::Cancel) << false << false;
  QTest::newRow("dismissed box keeps the window") << int(QMessageBox::NoButton) << false << false;
}

void tst_vrowindow::closeQuestion() {
  QFETCH(int, answer);
  QFETCH(bool, closed);
  QFETCH(bool, saved);
  { QSettings().setValue(QStringLiteral("ephHost"), QStringLiteral("old.example")); }
  vroWindow window;
  ScriptedQuestions questions;
  // The answer travels through the data table as an int and is turned back into the button here.
  questions.answer = QMessageBox::StandardButton(answer);
  // Has to be in place before the key is pressed, or the window would put up its real question and
  // wait for someone to answer it.
  questions.install(&window);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // A shortcut is delivered only to an active window, so being visible is not enough for the key
  // press below.
  QVERIFY(QTest::qWaitForWindowActive(&window));
  // An edit that is not yet saved makes the two outcomes differ: "new.example" in the store means
  // saved, "old.example" means left alone.
  window.findChild<QLineEdit*>(QStringLiteral("ephHost"))->setText(QStringLiteral("new.example"));

  QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);  // Quit's shortcut
  // Exactly one question: closing through Quit must not ask a second time on its way.
  QCOMPARE(questions.asked.size(), 1);
  QCOMPARE(questions.asked[0].title, QStringLiteral("Close"));
  QCOMPARE(questions.asked[0].text, QStringLiteral("Save Options?"));
  QCOMPARE(questions.asked[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  QCOMPARE(window.isVisible(), !closed);
  QCOMPARE(QSettings().value(QStringLiteral("ephHost")).toString(),
           saved ? QStringLiteral("new.example") : QStringLiteral("old.example"));
}

// Each row names an option, the page it belongs to, the text of its label, the exact class of its
// field and a passage that its help must contain. The options of a stream are generated for
// streams 1 and 2 from the same patterns.
void tst_vrowindow::laterOptionsOnTheirPages_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("page");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("helpMentions");
  for (int nn = 1; nn <= 2; ++nn) {
    const QString page = QStringLiteral("pageCorrections%1").arg(nn);
    // The stream number goes into the name to keep the rows apart. The return type has to be a
    // reference: the values streamed in afterwards must reach the row that the table holds, not a
    // copy.
    const auto row = [nn](const char* name) -> QTestData& {
      return QTest::newRow(qPrintable(QStringLiteral("%1 stream %2").arg(name).arg(nn)));
    };
    // Builds the key from pattern and stream number with the function of the settings code, so the
    // rows follow if the naming of the keys changes.
    const auto key = [nn](const char* pattern) {
      return QString::fromLatin1(vrokeys::streamKey(pattern, nn));
    };
    row("messages") << key(vrokeys::messagesPattern) << page << "Messages"
                    << "QComboBox"
                    << "1060 (GPS), 1066 (GLONASS), 1243 (Galileo) and 1261 (BeiDou)";
    row("ephemeris") << key(vrokeys::ephemerisPattern) << page << "Send ephemerides"
                     << "QCheckBox"
                     << "1019 (GPS), 1020 (GLONASS), 1046 (Galileo) and 1042 (BeiDou)";
    row("ntripVersion") << key(vrokeys::ntripVersionPattern) << page << "Ntrip version"
                        << "QComboBox"
                        << "Basic authentication";
    row("user") << key(vrokeys::userPattern) << page << "User"
                << "QLineEdit"
                << "NTRIP Version 2";
    row("updateInterval") << key(vrokeys::updateIntervalPattern) << page << "Update interval"
                          << "QComboBox"
                          << "spacing of the incoming epochs";
    row("iodSsr") << key(vrokeys::iodSsrPattern) << page << "IOD SSR"
                  << "QLineEdit"
                  << "0 to 15";
    row("providerId") << key(vrokeys::providerIdPattern) << page << "Provider ID"
                      << "QLineEdit"
                      << "0 to 65535";
    row("solutionId") << key(vrokeys::solutionIdPattern) << page << "Solution ID"
                      << "QLineEdit"
                      << "0 to 15";
  }
  // The options from here on exist once and not per stream, so their rows are added outside the
  // loop.
  QTest::newRow("leapSeconds") << "leapSeconds"
                               << "pageGeneral"
                               << "Leap seconds"
                               << "QLineEdit"
                               << "built-in table";
  QTest::newRow("statusFile") << "statusFile"
                              << "pageGeneral"
                              << "Status file (JSON)"
                              << "QLineEdit"
                              << "JSON";
  QTest::newRow("statusPromFile") << "statusPromFile"
                                  << "pageGeneral"
                                  << "Status file (Prometheus)"
                                  << "QLineEdit"
                                  << "textfile collector";
  QTest::newRow("ephGloTimeScale") << "ephGloTimeScale"
                                   << "pageRinexEphemeris"
                                   << "GLONASS time"
                                   << "QComboBox"
                                   << "as standard RINEX navigation files carry them";
  QTest::newRow("clkListenAddress") << "clkListenAddress"
                                    << "pageClocksOrbits"
                                    << "Listening address"
                                    << "QLineEdit"
                                    << "127.0.0.1";
  QTest::newRow("clkAllowedClients") << "clkAllowedClients"
                                     << "pageClocksOrbits"
                                     << "Allowed clients"
                                     << "QLineEdit"
                                     << "192.168.1.0/24";
}

void tst_vrowindow::laterOptionsOnTheirPages() {
  QFETCH(QString, key);
  QFETCH(QString, page);
  QFETCH(QString, label);
  QFETCH(QString, className);
  QFETCH(QString, helpMentions);
  vroWindow window;
  QWidget* widget = field(window, key.toLatin1().constData());
  QVERIFY(widget);
  // Compares the class of the object itself, so a subclass of the named widget would fail here as
  // well.
  QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
  QVERIFY2(widget->whatsThis().contains(helpMentions), qPrintable(widget->whatsThis()));
  // The field must be a direct child of the page. One placed inside a nested container would not
  // be in the grid that is searched below.
  QCOMPARE(widget->parentWidget(), window.findChild<QWidget*>(page));
  const QLabel* named = nullptr;
  for (const QLabel* candidate : window.findChildren<QLabel*>()) {
    // The buddy is the link from a label to its field, so the label is found without relying on an
    // object name or on its text, which is checked separately.
    if (candidate->buddy() == widget) {
      named = candidate;
    }
  }
  QVERIFY(named);
  QCOMPARE(named->text(), label);
  // Label left of the field in the same row of the page's grid.
  const auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
  int fieldRow = -1, fieldColumn = -1, labelRow = -1, labelColumn = -1, span = 0;
  // The spans are of no interest here, so both go into the same variable.
  grid->getItemPosition(grid->indexOf(widget), &fieldRow, &fieldColumn, &span, &span);
  grid->getItemPosition(grid->indexOf(named), &labelRow, &labelColumn, &span, &span);
  QCOMPARE(labelRow, fieldRow);
  QVERIFY(labelColumn < fieldColumn);
}

// Options added later are stored only while they differ from their defaults. The test shows both
// halves: other values survive a load and a save, and going back to the defaults removes the keys
// again.
void tst_vrowindow::laterKeysRoundTripThroughTheWindow() {
  // Values other than the defaults for every later key.
  QMap<QString, QString> values;
  for (int nn = 1; nn <= 2; ++nn) {
    const auto key = [nn](const char* pattern) {
      return QString::fromLatin1(vrokeys::streamKey(pattern, nn));
    };
    values.insert(key(vrokeys::messagesPattern), QString::fromLatin1(vrokeys::messagesSsr));
    // The number of Qt::Checked, which is how a ticked box is stored.
    values.insert(key(vrokeys::ephemerisPattern), QStringLiteral("2"));
    values.insert(key(vrokeys::ntripVersionPattern), QStringLiteral("2"));
    values.insert(key(vrokeys::userPattern), QStringLiteral("user%1").arg(nn));
    // The streams get different intervals, as well as different users and numbers, so that values
    // mixed up between the two would show.
    values.insert(key(vrokeys::updateIntervalPattern),
                  nn == 1 ? QStringLiteral("5") : QStringLiteral("60"));
    values.insert(key(vrokeys::iodSsrPattern), QString::number(nn + 3));
    values.insert(key(vrokeys::providerIdPattern), QString::number(1000 + nn));
    values.insert(key(vrokeys::solutionIdPattern), QString::number(nn));
  }
  values.insert(QStringLiteral("leapSeconds"), QStringLiteral("18"));
  values.insert(QStringLiteral("ephGloTimeScale"), QStringLiteral("UTC"));
  values.insert(QStringLiteral("clkListenAddress"), QStringLiteral("127.0.0.1"));
  values.insert(QStringLiteral("clkAllowedClients"), QStringLiteral("192.168.1.0/24,10.0.0.7"));
  values.insert(QStringLiteral("statusFile"), QStringLiteral("/run/vro/status.json"));
  values.insert(QStringLiteral("statusPromFile"), QStringLiteral("/run/node/vro.prom"));
  {
    QSettings settings;
    for (auto it = values.begin(); it != values.end(); ++it) {
      settings.setValue(it.key(), it.value());
    }
  }
  {
    // This window only loads and saves. Nothing is typed, so what the store holds afterwards has
    // passed through the fields.
    vroWindow window;
    invoke(window, "slotSaveOptions");
  }
  QSettings settings;
  for (auto it = values.begin(); it != values.end(); ++it) {
    QCOMPARE(settings.value(it.key()).toString(), it.value());
  }
  // Eight options for each of two streams and six single ones make 22, so 49 keys are expected in
  // all.
  QCOMPARE(settings.allKeys().size(), values.size() + 27);

  // Back to the defaults by hand: the later keys go, the first-release ones stay.
  vroWindow window;
  for (auto it = values.begin(); it != values.end(); ++it) {
    QWidget* widget = field(window, it.key().toLatin1().constData());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      edit->clear();
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      // The first entry of a combo box is its default, as an empty field and an unticked box are
      // for the other kinds.
      combo->setCurrentIndex(0);
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      check->setCheckState(Qt::Unchecked);
    }
  }
  invoke(window, "slotSaveOptions");
  // This object was opened before the second save, so it is synchronised before its view of the
  // keys is checked.
  settings.sync();
  for (auto it = values.begin(); it != values.end(); ++it) {
    // The key must be gone, not written with its default value.
    QVERIFY2(!settings.contains(it.key()), qPrintable(it.key()));
  }
  QCOMPARE(settings.allKeys().size(), 27);
}

// Follows the state labels of both streams through several reports and makes sure that a report
// reaches its own stream and nothing else.
void tst_vrowindow::streamStateBesideItsCounter() {
  vroWindow window;
  const auto* grid =
      qobject_cast<QGridLayout*>(window.findChild<QGroupBox*>(QStringLiteral("status"))->layout());
  QLabel* state[2] = {};
  for (int nn = 1; nn <= 2; ++nn) {
    // Right of the counter of its stream (counters 2 and 3 in column 1, rows 2 and 3).
    const QLayoutItem* item = grid->itemAtPosition(nn + 1, 2);
    QVERIFY(item && item->widget());
    QCOMPARE(item->widget()->objectName(), QStringLiteral("streamState%1").arg(nn));
    // Rows 0 and 1 belong to the inputs, so stream 1 sits in row 2 beside statusLabel2 and stream
    // 2 in row 3 beside statusLabel3.
    QCOMPARE(grid->itemAtPosition(nn + 1, 1)->widget()->objectName(),
             QStringLiteral("statusLabel%1").arg(nn + 1));
    state[nn - 1] = qobject_cast<QLabel*>(item->widget());
    QVERIFY(state[nn - 1]->text().isEmpty());
    QVERIFY(!state[nn - 1]->whatsThis().isEmpty());
  }
  window.slotStreamState(1, "connecting");
  QCOMPARE(state[0]->text(), QStringLiteral("connecting"));
  QVERIFY(state[1]->text().isEmpty());
  // The 16 bytes are 11 of text, the zero byte and 4 more. As in the log, the text ends at the
  // zero byte.
  window.slotStreamState(2, QByteArray("waiting 4 s\0junk", 16));
  QCOMPARE(state[1]->text(), QStringLiteral("waiting 4 s"));
  window.slotStreamState(1, "uploading");
  QCOMPARE(state[0]->text(), QStringLiteral("uploading"));
  // No third stream, and nothing else changes.
  window.slotStreamState(3, "connecting");
  // Stream numbers start at 1, so 0 must be ignored too and not be taken for the first stream.
  window.slotStreamState(0, "connecting");
  QCOMPARE(state[0]->text(), QStringLiteral("uploading"));
  QCOMPARE(state[1]->text(), QStringLiteral("waiting 4 s"));
  QCOMPARE(statusText(window, 2), QStringLiteral("0 B"));
}

namespace {

// A status document as the engine sends it, with the figures that the window shows.
QJsonObject statusDocument(bool ephConnected, bool clocksConnected, int epochs, int sent,
                           int dropped, int gps, int glonass) {
  // There is no time in the document, just the number of epochs, so an age such as "0 s ago" has
  // to come from the window itself.
  QJsonObject clocks{{"connected", clocksConnected}, {"epochs", epochs}};
  QJsonObject eph{{"connected", ephConnected}};
  QJsonObject counts{{"BeiDou", 0}, {"GLONASS", glonass}, {"GPS", gps}, {"Galileo", 0}};
  // The document describes stream 2 alone, which lets the test see that the labels of stream 1
  // stay empty.
  QJsonObject stream{{"stream", 2},
                     {"epochsSent", sent},
                     {"epochsDropped", dropped},
                     {"satellitesLastEpoch", counts}};
  return QJsonObject{{"inputs", QJsonObject{{"clocks", clocks}, {"ephemeris", eph}}},
                     {"streams", QJsonArray{stream}}};
}

QString labelText(const vroWindow& window, const char* name) {
  return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

}  // namespace

void tst_vrowindow::statusDocumentShown_data() {
  QTest::addColumn<QJsonObject>("doc");
  QTest::addColumn<QString>("ephemeris");
  QTest::addColumn<QString>("clocks");
  QTest::addColumn<QString>("stream2");
  // Without an epoch there is no age to give, and with all counts at 0 the list of satellites is
  // replaced by a phrase.
  QTest::newRow("just started") << statusDocument(false, false, 0, 0, 0, 0, 0) << "disconnected"
                                << "disconnected, no epoch yet"
                                << "epochs sent 0, dropped 0; no satellites";
  // The last two arguments are GPS and then GLONASS, but the text runs in the order of the names,
  // as the keys of a QJsonObject do. Systems with a count of 0 are left out.
  QTest::newRow("serving") << statusDocument(true, true, 12, 11, 1, 9, 7) << "connected"
                           << "connected, last epoch 0 s ago"
                           << "epochs sent 11, dropped 1; GLONASS 7, GPS 9";
  // A lost connection must not wipe out the age of the last epoch: both are shown side by side.
  QTest::newRow("client gone after epochs")
      << statusDocument(true, false, 3, 3, 0, 8, 0) << "connected"
      << "disconnected, last epoch 0 s ago"
      << "epochs sent 3, dropped 0; GPS 8";
}

void tst_vrowindow::statusDocumentShown() {
  QFETCH(QJsonObject, doc);
  QFETCH(QString, ephemeris);
  QFETCH(QString, clocks);
  QFETCH(QString, stream2);
  vroWindow window;
  window.slotStatusSnapshot(doc);
  QCOMPARE(labelText(window, "inputStateEphemeris"), ephemeris);
  QCOMPARE(labelText(window, "inputStateClocks"), clocks);
  QCOMPARE(labelText(window, "streamFigures2"), stream2);
  QVERIFY(labelText(window, "streamFigures1").isEmpty());  // not in the document
  QVERIFY(labelText(window, "streamState2").isEmpty());    // the engine's signal says that

  // A stream without a broadcaster says so.
  QJsonObject fileOnly = doc;
  // Values taken out of a QJsonObject are copies. The changed stream therefore goes into a new
  // array, which then replaces the old one in the document.
  QJsonObject stream = fileOnly.value(QStringLiteral("streams")).toArray().at(0).toObject();
  stream.insert(QStringLiteral("state"), QStringLiteral("no upload"));
  fileOnly.insert(QStringLiteral("streams"), QJsonArray{stream});
  window.slotStatusSnapshot(fileOnly);
  QCOMPARE(labelText(window, "streamState2"), QStringLiteral("no upload"));
}

void tst_vrowindow::saveOptionsConfirmsInStatusBar() {
  vroWindow window;
  QVERIFY(window.statusBar()->currentMessage().isEmpty());
  window.findChild<QAction*>(QStringLiteral("actSaveOptions"))->trigger();
  // The message names the file in use, so the operator can see where the options went.
  QCOMPARE(window.statusBar()->currentMessage(),
           QStringLiteral("Options saved to %1").arg(QSettings().fileName()));
}

void tst_vrowindow::everyTabAndPageFitsWithoutScrolling_data() {
  QTest::addColumn<QSize>("size");  // empty: the window's own default
  QTest::newRow("default size") << QSize();
  QTest::newRow("1280x900") << QSize(1280, 900);
}

void tst_vrowindow::everyTabAndPageFitsWithoutScrolling() {
  QFETCH(QSize, size);
  vroWindow window;
  // A default QSize is invalid, so the first row leaves the window at the size it chose for
  // itself.
  if (size.isValid()) {
    window.resize(size);
  }
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabs"));
  const QTabBar* bar = tabs->tabBar();
  for (int ii = 0; ii < tabs->count(); ++ii) {
    // Layout of a page may wait until it is shown, so each page is brought to the front and
    // pending events are handled before its scroll bars are looked at.
    tabs->setCurrentIndex(ii);
    QApplication::processEvents();
    const QString title = tabs->tabText(ii);
    // Every tab whole within the bar: no arrows needed to reach it.
    QVERIFY2(bar->tabRect(ii).right() < bar->width(), qPrintable(title));
    const auto* scroll = qobject_cast<QScrollArea*>(tabs->widget(ii));
    QVERIFY(scroll);
    QVERIFY2(!scroll->verticalScrollBar()->isVisible(), qPrintable(title));
    QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(title));
  }
  // The options grow with the window: the splitter gives them room beyond their own.
  const auto* splitter = window.findChild<QSplitter*>(QStringLiteral("splitter"));
  QVERIFY(splitter);
  QCOMPARE(splitter->widget(0), tabs);
}

// Streams 3 to 8 get their page and their status row only when set up in the store.
void tst_vrowindow::laterStreamsShownOnceSetUp() {
  {
    // Stream 5 is set up by a mountpoint and stream 7 by an output file, so either of the two has
    // to be enough by itself.
    QSettings settings;
    settings.setValue(QStringLiteral("mountpoint_5"), QStringLiteral("M5"));
    settings.setValue(QStringLiteral("outFile_7"), QStringLiteral("/tmp/c7.txt"));
  }
  vroWindow window;
  const auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabs"));
  QStringList titles;
  for (int ii = 0; ii < tabs->count(); ++ii) {
    if (tabs->isTabVisible(ii)) {
      titles << tabs->tabText(ii);
    }
  }
  // Skips the first six titles, which do not change. The later streams come after the SP3 page, in
  // the order of their numbers and without a gap for stream 6.
  QCOMPARE(titles.mid(6), QStringList({"RINEX Clocks ", "SP3 Orbits", "Ephemeris Corrections V",
                                       "Ephemeris Corrections VII"}));
  QCOMPARE(shown(window, "mountpoint_5"), QStringLiteral("M5"));

  const auto* grid =
      qobject_cast<QGridLayout*>(window.findChild<QGroupBox*>(QStringLiteral("status"))->layout());
  // The rows of the status box are packed too: stream 5 follows stream 2 in row 4 and stream 7
  // comes next in row 5, so the row cannot be computed from the stream number.
  const struct {
    int stream;
    int row;
    const char* title;
  } rows[] = {{5, 4, "Ephemeris Corrections V:"}, {7, 5, "Ephemeris Corrections VII:"}};
  for (const auto& r : rows) {
    QCOMPARE(grid->itemAtPosition(r.row, 0)->widget()->objectName(),
             QStringLiteral("streamTitle%1").arg(r.stream));
    QCOMPARE(qobject_cast<QLabel*>(grid->itemAtPosition(r.row, 0)->widget())->text(),
             QString::fromLatin1(r.title));
    QCOMPARE(grid->itemAtPosition(r.row, 1)->widget()->objectName(),
             QStringLiteral("streamBytes%1").arg(r.stream));
    QCOMPARE(grid->itemAtPosition(r.row, 2)->widget()->objectName(),
             QStringLiteral("streamState%1").arg(r.stream));
  }
  // A stream that is not set up has no label at all, not just a hidden one.
  QVERIFY(!window.findChild<QLabel*>(QStringLiteral("streamBytes3")));

  const auto text = [&window](const char* name, int stream) {
    return window.findChild<QLabel*>(QStringLiteral("%1%2").arg(name).arg(stream))->text();
  };
  QVERIFY(QMetaObject::invokeMethod(&window, "slotOutBytes", Q_ARG(int, 5), Q_ARG(int, 700)));
  // Bytes for stream 4, which has no row, must be dropped without touching the counters of the
  // others.
  QVERIFY(QMetaObject::invokeMethod(&window, "slotOutBytes", Q_ARG(int, 4), Q_ARG(int, 700)));
  QCOMPARE(text("streamBytes", 5), QStringLiteral("700 B"));
  QCOMPARE(text("streamBytes", 7), QStringLiteral("0 B"));
  window.slotStreamState(7, "connecting");
  window.slotStreamState(6, "connecting");  // not set up: nothing to show it in
  QCOMPARE(text("streamState", 7), QStringLiteral("connecting"));
  QVERIFY(text("streamState", 5).isEmpty());
}

// The moc output is included below because a class with Q_OBJECT is defined in this source file
// and not in a header.
VRO_GUI_TEST_MAIN(tst_vrowindow)
#include "tst_vrowindow.moc"
