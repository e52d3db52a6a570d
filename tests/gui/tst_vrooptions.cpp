// The table of option fields: every key once, on its page without overlapping cells,
// and every field built, loaded and saved through a settings file of its own.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "vrooptions.h"
#include "vrosettings.h"

namespace {

using vrooptions::Kind;
using vrooptions::Option;
using vrooptions::Page;

// The keys of the first release, in the order the window has always saved them.
const char* const kFirstReleaseOrder[] = {
    vrokeys::proxyHost,    vrokeys::proxyPort, vrokeys::logFile,   vrokeys::fileAppend,
    vrokeys::refSys_1,     vrokeys::refSys_2,  vrokeys::inpEcho,   vrokeys::ephHost,
    vrokeys::ephPort,      vrokeys::ephEcho,   vrokeys::clkPort,   vrokeys::outHost1,
    vrokeys::outPort1,     vrokeys::outHost2,  vrokeys::outPort2,  vrokeys::mountpoint_1,
    vrokeys::mountpoint_2, vrokeys::outFile_1, vrokeys::outFile_2, vrokeys::password1,
    vrokeys::password2,    vrokeys::rnxPath,   vrokeys::rnxIntr,   vrokeys::rnxSampl,
    vrokeys::sp3Path,      vrokeys::sp3Intr,   vrokeys::sp3Sampl,
};

// The later keys with the page they belong on; per-stream ones for stream 1 and 2.
QMap<QString, Page> laterKeys() {
  QMap<QString, Page> keys;
  // Each pattern has a place for the stream number, which streamKey() fills in. These ten settings
  // exist for streams 1 and 2 alike, which makes 20 keys.
  for (const char* pattern :
       {vrokeys::messagesPattern, vrokeys::ephemerisPattern, vrokeys::ntripVersionPattern,
        vrokeys::userPattern, vrokeys::updateIntervalPattern, vrokeys::iodSsrPattern,
        vrokeys::providerIdPattern, vrokeys::solutionIdPattern, vrokeys::ephemerisIntervalPattern,
        vrokeys::ssrUraPattern}) {
    keys.insert(QString::fromLatin1(vrokeys::streamKey(pattern, 1)), Page::Corrections1);
    keys.insert(QString::fromLatin1(vrokeys::streamKey(pattern, 2)), Page::Corrections2);
  }
  // Every per-stream key of the later streams, on their own pages.
  for (int stream = 3; stream <= vrokeys::kMaxStreams; ++stream) {
    // Sixteen patterns here, not ten: the reference system, host, port, mountpoint, output file
    // and password of streams 1 and 2 are first-release keys, while for streams 3 and up they
    // count as later ones.
    for (const char* pattern :
         {vrokeys::refSysPattern, "outHost%1", "outPort%1", vrokeys::mountpointPattern,
          vrokeys::outFilePattern, "password%1", vrokeys::messagesPattern,
          vrokeys::ephemerisPattern, vrokeys::ntripVersionPattern, vrokeys::userPattern,
          vrokeys::updateIntervalPattern, vrokeys::iodSsrPattern, vrokeys::providerIdPattern,
          vrokeys::solutionIdPattern, vrokeys::ephemerisIntervalPattern, vrokeys::ssrUraPattern}) {
      keys.insert(QString::fromLatin1(vrokeys::streamKey(pattern, stream)),
                  vrooptions::correctionsPage(stream));
    }
  }
  // Six keys that belong to no stream. With the 20 and the 16 per further stream they make up the
  // total that everyKeyOnceOnItsPage() expects.
  keys.insert(QString::fromLatin1(vrokeys::leapSeconds), Page::General);
  keys.insert(QString::fromLatin1(vrokeys::statusFile), Page::General);
  keys.insert(QString::fromLatin1(vrokeys::statusPromFile), Page::General);
  keys.insert(QString::fromLatin1(vrokeys::ephGloTimeScale), Page::RinexEphemeris);
  keys.insert(QString::fromLatin1(vrokeys::clkListenAddress), Page::ClocksOrbits);
  keys.insert(QString::fromLatin1(vrokeys::clkAllowedClients), Page::ClocksOrbits);
  return keys;
}

const Option* findOption(const QString& key) {
  // Walks the table from the start and returns a pointer to the entry itself, not a copy. An
  // unknown key gives null, which the tests check before they use the result.
  for (const Option& option : vrooptions::table()) {
    if (option.key == key) {
      return &option;
    }
  }
  return nullptr;
}

// What a field shows, as text: the line-edit text, the combo-box entry, the spin-box
// value or the check state number.
QString shown(const QWidget* field) {
  // The casts are tried one after the other; a widget of none of these classes ends at the marker
  // text below, which no expected value equals.
  if (auto* edit = qobject_cast<const QLineEdit*>(field)) {
    return edit->text();
  }
  if (auto* combo = qobject_cast<const QComboBox*>(field)) {
    // This is the entry as displayed, which can differ from the value saved: the interval saved as
    // "5" reads "5 sec" here.
    return combo->currentText();
  }
  if (auto* spin = qobject_cast<const QSpinBox*>(field)) {
    return QString::number(spin->value());
  }
  if (auto* check = qobject_cast<const QCheckBox*>(field)) {
    // Qt numbers the states 0 for unticked and 2 for ticked, so a ticked box gives "2".
    return QString::number(int(check->checkState()));
  }
  return QStringLiteral("<no field>");
}

// Puts a value other than the default into a field.
void setNonDefault(QWidget* field, const Option& option) {
  // The values are derived from the option, so a new option needs no entry here. In return its
  // default must not be the value picked below, or everyKeyRoundTrips() misses its key in the
  // file.
  switch (option.kind) {
    case Kind::Text:
    case Kind::Password:
      // The key is part of the text, so each text field gets a value of its own and two mixed-up
      // fields are noticed.
      qobject_cast<QLineEdit*>(field)->setText(QStringLiteral("v_") + option.key);
      break;
    case Kind::Integer:
      // One below the largest number: for providerId, which goes up to 65535, this is 65534.
      qobject_cast<QLineEdit*>(field)->setText(QString::number(option.maximum - 1));
      break;
    case Kind::Combo: {
      auto* combo = qobject_cast<QComboBox*>(field);
      // Takes the last entry, so the default of a list must not stand at its end.
      combo->setCurrentIndex(combo->count() - 1);
      break;
    }
    case Kind::Spin: {
      auto* spin = qobject_cast<QSpinBox*>(field);
      // One step below the maximum, a value the box can reach with its own arrows.
      spin->setValue(spin->maximum() - spin->singleStep());
      break;
    }
    case Kind::Check:
      qobject_cast<QCheckBox*>(field)->setCheckState(Qt::Checked);
      break;
  }
}

// A fixed number instead of one measured from a font keeps the expected widths the same on every
// host: a field of 10 such widths may be at most 70 pixels wide.
constexpr int kWw = 7;  // [pixel] width of "w" the fields are built for

}  // namespace

// Tests the option table from two sides. The first tests read the table alone: keys, order, pages
// and cells. The others build fields from its entries and send values through createField(),
// load(), savedValue() and save(), with settings files instead of a window. The expected keys come
// from kFirstReleaseOrder and laterKeys(), written down apart from the table, so a new option has
// to be entered here as well. The two groups differ in saving: first-release keys are written in
// any case, later ones only when they differ from the default.
class tst_vrooptions : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void everyKeyOnceOnItsPage();
  void firstReleaseKeysSavedInTheirOrder();
  void cellsOfAPageDoNotOverlap();
  void fieldsCarryKeyHelpAndKind();
  void loadAndSave_data();
  void loadAndSave();
  void everyKeyRoundTrips();
  void defaultsLeaveLaterKeysAbsent();
  void numberFieldsTakeOnlyTheirRange_data();
  void numberFieldsTakeOnlyTheirRange();

 private:
  // A settings file of its own in a temporary directory.
  std::unique_ptr<QSettings> newStore(const QString& name);

  std::unique_ptr<QTemporaryDir> _dir;
};

void tst_vrooptions::init() {
  // Runs before each test function and each data row. Replacing the old directory object removes
  // that directory with its files, so a store named "from" starts empty in every row.
  _dir = std::make_unique<QTemporaryDir>();
  QVERIFY(_dir->isValid());
}

// The same name opens the same file again within one test, which is how the tests read back what
// they saved. Naming the file and the INI format keeps the application's own settings out of it.
std::unique_ptr<QSettings> tst_vrooptions::newStore(const QString& name) {
  return std::make_unique<QSettings>(_dir->filePath(name + QStringLiteral(".ini")),
                                     QSettings::IniFormat);
}

// Collects the keys of the table in a set and compares it with the expected one, which finds
// missing and surplus keys alike. A set hides duplicates, so each key is checked before it is
// inserted.
void tst_vrooptions::everyKeyOnceOnItsPage() {
  QSet<QString> expected;
  for (const char* key : kFirstReleaseOrder) {
    expected.insert(QString::fromLatin1(key));
  }
  const QMap<QString, Page> later = laterKeys();
  for (auto it = later.begin(); it != later.end(); ++it) {
    expected.insert(it.key());
  }
  QSet<QString> seen;
  for (const Option& option : vrooptions::table()) {
    QVERIFY2(!seen.contains(option.key), qPrintable(option.key));
    seen.insert(option.key);
    // A key found in neither list passes through the second branch like a first-release key; the
    // comparison of the sets after the loop catches it.
    if (later.contains(option.key)) {
      QVERIFY2(option.page == later.value(option.key), qPrintable(option.key));
      QCOMPARE(option.save, vrooptions::Save::UnlessDefault);
    } else {
      QCOMPARE(option.save, vrooptions::Save::Always);
    }
    // Keys of stream 2 on the second corrections page, of stream 1 on the first.
    const bool stream2 = option.key.endsWith(QLatin1Char('2'));
    if (option.page == Page::Corrections1 || option.page == Page::Corrections2) {
      QVERIFY2((option.page == Page::Corrections2) == stream2, qPrintable(option.key));
    }
  }
  QCOMPARE(seen, expected);
  // 27 first-release keys, 20 later ones of streams 1 and 2, 6 without a stream, and 16 for each
  // of the six streams 3 to 8: 149 in all. The numbers are written out on purpose of the count: if
  // kMaxStreams grows, the sets still agree when the table follows, and this line has to be
  // changed by hand.
  QCOMPARE(vrooptions::table().size(), std::size_t(27 + 20 + 6 + 6 * 16));
}

void tst_vrooptions::firstReleaseKeysSavedInTheirOrder() {
  const std::vector<Option>& options = vrooptions::table();
  // Has to come before the loop, which would read past the end of a shorter table.
  QVERIFY(options.size() >= std::size(kFirstReleaseOrder));
  for (std::size_t ii = 0; ii < std::size(kFirstReleaseOrder); ++ii) {
    // The first 27 places of the table are fixed by this, so a new option can only be added after
    // them.
    QCOMPARE(options[ii].key, QString::fromLatin1(kFirstReleaseOrder[ii]));
  }
}

void tst_vrooptions::cellsOfAPageDoNotOverlap() {
  // Label and field of every option, the blanks and the description take distinct cells.
  QMap<int, QMap<QPair<int, int>, QString>> taken;  // page -> (row, column) -> owner
  // Claims `span` cells of a row for an owner: a field at column 1 with span 3 takes columns 1, 2
  // and 3. The owner is stored with the cell so that a failure names both parties. QVERIFY2
  // returns from this function only, so the test is marked as failed but goes on with the next
  // option.
  auto take = [&taken](Page page, int row, int column, int span, const QString& owner) {
    for (int cc = column; cc < column + span; ++cc) {
      QMap<QPair<int, int>, QString>& cells = taken[int(page)];
      const QPair<int, int> at(row, cc);
      QVERIFY2(!cells.contains(at), qPrintable(owner + QStringLiteral(" on ") + cells.value(at)));
      cells.insert(at, owner);
    }
  };
  QMap<int, int> lastRow;
  for (const Option& option : vrooptions::table()) {
    const vrooptions::Cell& cell = option.cell;
    take(option.page, cell.row, cell.labelColumn, 1, option.key + QStringLiteral(" label"));
    take(option.page, cell.row, cell.column, cell.columnSpan, option.key);
    // The label stands to the left of its field, also where a row holds more than one pair.
    QVERIFY2(cell.labelColumn < cell.column, qPrintable(option.key));
    // The default of -1 lies below row 0, so a page whose only fields are in row 0 gets its entry
    // right too. The loop below asks merely whether a page has an entry.
    lastRow[int(option.page)] = qMax(lastRow.value(int(option.page), -1), cell.row);
  }
  for (int pp = 0; pp < vrooptions::kPageCount; ++pp) {
    const vrooptions::PageInfo& info = vrooptions::pageInfo(Page(pp));
    QVERIFY2(lastRow.contains(pp), info.objectName);  // no page without fields
    // Blanks are claimed after all fields, so one placed on a used cell is reported with the key
    // of the field that holds it.
    for (int bb = 0; bb < info.blankCount; ++bb) {
      take(Page(pp), info.blanks[bb].row, info.blanks[bb].column, 1, QStringLiteral("blank"));
    }
    // The description is placed below the last row, so it can take nobody's cell.
    QVERIFY(info.description && *info.description);
  }
}

void tst_vrooptions::fieldsCarryKeyHelpAndKind() {
  for (const Option& option : vrooptions::table()) {
    // The field is made without a parent, so the test owns it and has to delete it.
    std::unique_ptr<QWidget> field(vrooptions::createField(option, kWw));
    QCOMPARE(field->objectName(), option.key);
    QVERIFY2(!field->whatsThis().isEmpty(), qPrintable(option.key));
    QVERIFY2(option.label && *option.label, qPrintable(option.key));
    // A width of 0 in the table means no limit, which in Qt is the maximum QWIDGETSIZE_MAX that a
    // widget has from the start.
    QCOMPARE(field->maximumWidth(),
             option.maxWidthWw > 0 ? option.maxWidthWw * kWw : QWIDGETSIZE_MAX);
    switch (option.kind) {
      case Kind::Text:
      case Kind::Password:
      case Kind::Integer: {
        auto* edit = qobject_cast<QLineEdit*>(field.get());
        QVERIFY2(edit, qPrintable(option.key));
        // Comparing the two conditions checks both directions: a password must be hidden, and a
        // text or number must not be.
        QCOMPARE(edit->echoMode() == QLineEdit::Password, option.kind == Kind::Password);
        // Likewise, numbers need a validator and free text must have none.
        QCOMPARE(edit->validator() != nullptr, option.kind == Kind::Integer);
        break;
      }
      case Kind::Combo: {
        auto* combo = qobject_cast<QComboBox*>(field.get());
        // A list that cannot be typed into can only yield one of its own entries, so no other
        // value gets into the file.
        QVERIFY2(combo && !combo->isEditable(), qPrintable(option.key));
        QCOMPARE(combo->count(), option.choiceCount);
        break;
      }
      case Kind::Spin:
        QVERIFY2(qobject_cast<QSpinBox*>(field.get()), qPrintable(option.key));
        break;
      case Kind::Check:
        QVERIFY2(qobject_cast<QCheckBox*>(field.get()), qPrintable(option.key));
        // Without the third state, which Qt numbers 1, a box can only save 0 or 2.
        QVERIFY(!qobject_cast<QCheckBox*>(field.get())->isTristate());
        break;
    }
  }
}

// Each row takes one key through a load and a save. The columns differ where loading corrects a
// value for display or where saving changes or drops it.
void tst_vrooptions::loadAndSave_data() {
  // "-" stands for an absent key.
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("shownValue");
  QTest::addColumn<QString>("saved");

  QTest::newRow("messages absent -> 4056, stays absent") << "messages_1"
                                                         << "-"
                                                         << "4056"
                                                         << "-";
  QTest::newRow("messages RTCM-SSR kept") << "messages_2"
                                          << "RTCM-SSR"
                                          << "RTCM-SSR"
                                          << "RTCM-SSR";
  // Saving decides by the value and not by whether the key was there before: the default is taken
  // out of the file even if someone had written it in.
  QTest::newRow("messages 4056 written out -> removed (same meaning)") << "messages_1"
                                                                       << "4056"
                                                                       << "4056"
                                                                       << "-";
  // The entries are compared with regard to case, so this spelling matches none of them. The field
  // falls back to its default, and the default is not saved.
  QTest::newRow("messages rtcm-ssr lower case -> 4056") << "messages_1"
                                                        << "rtcm-ssr"
                                                        << "4056"
                                                        << "-";
  QTest::newRow("ephemeris 2 ticked") << "ephemeris_2"
                                      << "2"
                                      << "2"
                                      << "2";
  // Only 2 counts as ticked. The stored 1 therefore shows an empty box, which is the default, and
  // the key goes.
  QTest::newRow("ephemeris 1 unticked, removed") << "ephemeris_1"
                                                 << "1"
                                                 << "0"
                                                 << "-";
  QTest::newRow("ntripVersion absent -> 1") << "ntripVersion_1"
                                            << "-"
                                            << "1"
                                            << "-";
  QTest::newRow("ntripVersion 2 kept") << "ntripVersion_2"
                                       << "2"
                                       << "2"
                                       << "2";
  // The blanks are removed on saving, not on loading, so the field still shows what the file
  // holds.
  QTest::newRow("user trimmed") << "user_1"
                                << " vro-upload "
                                << " vro-upload "
                                << "vro-upload";
  QTest::newRow("user only blanks -> removed") << "user_2"
                                               << "   "
                                               << "   "
                                               << "-";
  QTest::newRow("updateInterval absent -> auto") << "updateInterval_1"
                                                 << "-"
                                                 << "auto"
                                                 << "-";
  // Three forms of one value: the file has the bare number, the list shows it with its unit, and
  // saving must go back to the bare number.
  QTest::newRow("updateInterval 5 s") << "updateInterval_1"
                                      << "5"
                                      << "5 sec"
                                      << "5";
  QTest::newRow("updateInterval 10800 s, the last") << "updateInterval_2"
                                                    << "10800"
                                                    << "10800 sec"
                                                    << "10800";
  // A number between two entries is not rounded to a neighbour: anything not in the list becomes
  // "auto".
  QTest::newRow("updateInterval 3 s (no such interval) -> auto") << "updateInterval_2"
                                                                 << "3"
                                                                 << "auto"
                                                                 << "-";
  QTest::newRow("iodSsr 7") << "iodSsr_1"
                            << "7"
                            << "7"
                            << "7";
  // The default of this field is empty, not 0. A test for a zero number instead of an empty text
  // would lose this setting.
  QTest::newRow("iodSsr 0 kept (a value, not empty)") << "iodSsr_2"
                                                      << "0"
                                                      << "0"
                                                      << "0";
  // A number outside 0 to 15 is moved to the nearer end on loading, so the field never shows 99,
  // and the corrected 15 is what gets saved.
  QTest::newRow("iodSsr 99 moved to 15") << "iodSsr_1"
                                         << "99"
                                         << "15"
                                         << "15";
  QTest::newRow("iodSsr -3 moved to 0") << "iodSsr_1"
                                        << "-3"
                                        << "0"
                                        << "0";
  // Text that is no number has no nearest value. It gives an empty field, and empty means no key.
  QTest::newRow("iodSsr not a number -> empty, removed") << "iodSsr_1"
                                                         << "x7"
                                                         << ""
                                                         << "-";
  QTest::newRow("providerId 65535, the largest") << "providerId_2"
                                                 << "65535"
                                                 << "65535"
                                                 << "65535";
  QTest::newRow("solutionId empty -> removed") << "solutionId_1"
                                               << ""
                                               << ""
                                               << "-";
  QTest::newRow("leapSeconds 18") << "leapSeconds"
                                  << "18"
                                  << "18"
                                  << "18";
  QTest::newRow("leapSeconds empty -> removed") << "leapSeconds"
                                                << ""
                                                << ""
                                                << "-";
  QTest::newRow("ephGloTimeScale UTC") << "ephGloTimeScale"
                                       << "UTC"
                                       << "UTC"
                                       << "UTC";
  QTest::newRow("ephGloTimeScale GPS -> removed") << "ephGloTimeScale"
                                                  << "GPS"
                                                  << "GPS"
                                                  << "-";
  QTest::newRow("clkListenAddress loopback") << "clkListenAddress"
                                             << "127.0.0.1"
                                             << "127.0.0.1"
                                             << "127.0.0.1";
  // The comma is the point of this row: an INI file reads an unquoted value with commas as a list,
  // and the text must come back as one string.
  QTest::newRow("clkAllowedClients list kept as written") << "clkAllowedClients"
                                                          << "192.168.1.0/24, 10.0.0.7"
                                                          << "192.168.1.0/24, 10.0.0.7"
                                                          << "192.168.1.0/24, 10.0.0.7";
  QTest::newRow("statusFile absent stays absent") << "statusFile"
                                                  << "-"
                                                  << ""
                                                  << "-";
  QTest::newRow("statusPromFile path") << "statusPromFile"
                                       << "/var/lib/node/vro.prom"
                                       << "/var/lib/node/vro.prom"
                                       << "/var/lib/node/vro.prom";
  // First-release keys are written whatever they hold, as they always were.
  QTest::newRow("proxyHost absent -> written empty") << "proxyHost"
                                                     << "-"
                                                     << ""
                                                     << "";
  // The counterpart of the "user trimmed" row: first-release texts are saved with their blanks.
  QTest::newRow("outHost1 blanks kept") << "outHost1"
                                        << " caster "
                                        << " caster "
                                        << " caster ";
  // An absent key shows as an unticked box, and for a first-release key that default is written
  // out as 0.
  QTest::newRow("fileAppend absent -> written 0") << "fileAppend"
                                                  << "-"
                                                  << "0"
                                                  << "0";
  QTest::newRow("refSys_2 absent -> written IGS05") << "refSys_2"
                                                    << "-"
                                                    << "IGS05"
                                                    << "IGS05";
  QTest::newRow("sp3Intr absent -> written 1 min") << "sp3Intr"
                                                   << "-"
                                                   << "1 min"
                                                   << "1 min";
}

// Works on a single option and a store that holds at most that one key, so whatever is in the file
// at the end was put there or left there by save().
void tst_vrooptions::loadAndSave() {
  QFETCH(QString, key);
  QFETCH(QString, stored);
  QFETCH(QString, shownValue);
  QFETCH(QString, saved);
  const Option* option = findOption(key);
  QVERIFY(option);

  auto from = newStore(QStringLiteral("from"));
  // An absent key and a key with an empty value are different cases; only "-" leaves the store
  // empty.
  if (stored != QLatin1String("-")) {
    from->setValue(key, stored);
  }
  std::unique_ptr<QWidget> field(vrooptions::createField(*option, kWw));
  // Loading alone must already show the corrected value, so the display is compared before
  // anything is saved.
  vrooptions::load(field.get(), *option, *from);
  QCOMPARE(shown(field.get()), shownValue);

  // Saved into the store it came from: a removed key is gone from there too.
  vrooptions::save(field.get(), *option, *from);
  // Writes the changes to the file now and does not wait for the store object to be destroyed.
  from->sync();
  auto reread = newStore(QStringLiteral("from"));
  if (saved == QLatin1String("-")) {
    QVERIFY2(!reread->contains(key), qPrintable(reread->value(key).toString()));
  } else {
    QVERIFY(reread->contains(key));
    QCOMPARE(reread->value(key).toString(), saved);
  }
  // Counting the keys also catches a value saved under a wrong name, which the check of the one
  // key would not see.
  QCOMPARE(reread->allKeys().size(), saved == QLatin1String("-") ? 0 : 1);
}

// Puts all options into one file together, so that two options that write to the same key would be
// noticed. loadAndSave() cannot see that, as it has one option at a time.
void tst_vrooptions::everyKeyRoundTrips() {
  const std::vector<Option>& options = vrooptions::table();
  auto store = newStore(QStringLiteral("all"));
  // The first set of fields is kept to the end, as the reference for the fields loaded from the
  // file.
  std::vector<std::unique_ptr<QWidget>> fields;
  for (const Option& option : options) {
    fields.emplace_back(vrooptions::createField(option, kWw));
    setNonDefault(fields.back().get(), option);
    vrooptions::save(fields.back().get(), option, *store);
  }
  store->sync();
  auto reread = newStore(QStringLiteral("all"));
  // Holds only because setNonDefault() has changed every field: a later key with its default value
  // would not be written, and the count would fall short.
  QCOMPARE(reread->allKeys().size(), int(options.size()));
  for (std::size_t ii = 0; ii < options.size(); ++ii) {
    std::unique_ptr<QWidget> again(vrooptions::createField(options[ii], kWw));
    vrooptions::load(again.get(), options[ii], *reread);
    // Both the display and the value to save are compared, since a list could show the right entry
    // and still give back another value.
    QVERIFY2(shown(again.get()) == shown(fields[ii].get()), qPrintable(options[ii].key));
    QCOMPARE(vrooptions::savedValue(again.get(), options[ii]).toString(),
             vrooptions::savedValue(fields[ii].get(), options[ii]).toString());
  }
  // Types as the engine side reads them.
  QCOMPARE(reread->value(QString::fromLatin1(vrokeys::fileAppend)).toInt(), 2);
  QCOMPARE(reread->value(QStringLiteral("ephemeris_2")).toInt(), 2);
  QCOMPARE(reread->value(QStringLiteral("messages_1")).toString(),
           QString::fromLatin1(vrokeys::messagesSsr));
  // The maximum of 65535 less one, as set by setNonDefault().
  QCOMPARE(reread->value(QStringLiteral("providerId_1")).toString(), QStringLiteral("65534"));
  // The last entry of the list, saved without the "sec" it is shown with.
  QCOMPARE(reread->value(QStringLiteral("updateInterval_2")).toString(), QStringLiteral("10800"));
}

// Stands for an operator who starts without a settings file and saves without touching a field.
// The result must be a file with the 27 first-release keys and nothing else.
void tst_vrooptions::defaultsLeaveLaterKeysAbsent() {
  auto empty = newStore(QStringLiteral("empty"));
  // Saving goes to a second store, so the one being loaded from stays empty for every option.
  auto store = newStore(QStringLiteral("saved"));
  for (const Option& option : vrooptions::table()) {
    std::unique_ptr<QWidget> field(vrooptions::createField(option, kWw));
    vrooptions::load(field.get(), option, *empty);
    vrooptions::save(field.get(), option, *store);
  }
  QStringList expected;
  for (const char* key : kFirstReleaseOrder) {
    expected << QString::fromLatin1(key);
  }
  // Both lists are sorted because the store returns its keys in an order of its own, not in that
  // of the table. The order of saving is the matter of firstReleaseKeysSavedInTheirOrder().
  expected.sort();
  QStringList keys = store->allKeys();
  keys.sort();
  QCOMPARE(keys, expected);
}

// The rows show two ways a wrong number is kept out: a key that can never lead to a valid number
// is refused at once, and a number that is merely too large is lowered afterwards.
void tst_vrooptions::numberFieldsTakeOnlyTheirRange_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shownValue");  // after Return
  QTest::addColumn<QString>("saved");
  QTest::newRow("iodSsr 12") << "iodSsr_1"
                             << "12"
                             << "12"
                             << "12";
  // 16 has no more digits than the maximum of 15, so it can be typed, and it is lowered when
  // Return is pressed.
  QTest::newRow("iodSsr 16 -> 15") << "iodSsr_2"
                                   << "16"
                                   << "15"
                                   << "15";
  // Refusing the third digit leaves 12, which is in range, so nothing is left to correct.
  QTest::newRow("iodSsr third digit refused") << "iodSsr_1"
                                              << "123"
                                              << "12"
                                              << "12";
  // Each key is judged alone: "a" and "b" are dropped and the digit between them stays.
  QTest::newRow("solutionId letters refused") << "solutionId_1"
                                              << "a1b"
                                              << "1"
                                              << "1";
  // Five digits, as many as 65535 has, so the text is accepted while typing and lowered later.
  QTest::newRow("providerId 70000 -> 65535") << "providerId_1"
                                             << "70000"
                                             << "65535"
                                             << "65535";
  QTest::newRow("leapSeconds 18") << "leapSeconds"
                                  << "18"
                                  << "18"
                                  << "18";
  // Only the minus sign is refused. The 5 after it is taken, so the field ends with the positive
  // number.
  QTest::newRow("leapSeconds minus refused") << "leapSeconds"
                                             << "-5"
                                             << "5"
                                             << "5";
}

void tst_vrooptions::numberFieldsTakeOnlyTheirRange() {
  QFETCH(QString, key);
  QFETCH(QString, typed);
  QFETCH(QString, shownValue);
  QFETCH(QString, saved);
  const Option* option = findOption(key);
  QVERIFY(option);
  std::unique_ptr<QWidget> field(vrooptions::createField(*option, kWw));
  auto* edit = qobject_cast<QLineEdit*>(field.get());
  QVERIFY(edit);
  // The keys arrive one by one, as from a keyboard, so the validator sees every stage of the text.
  // Setting the text in one go would bypass it.
  QTest::keyClicks(edit, typed);
  // Saved as it would be from the menu, before the field is left.
  QCOMPARE(vrooptions::savedValue(edit, *option).toString(), saved);
  // On Return the line edit lets its validator repair a text that is not acceptable, and the field
  // then shows what is saved.
  QTest::keyClick(edit, Qt::Key_Return);
  QCOMPARE(edit->text(), shownValue);
}

// This main() creates a full application object with widget support, which the fields built here
// need.
QTEST_MAIN(tst_vrooptions)
#include "tst_vrooptions.moc"
