// The operator window's option fields as one table. Each entry names its settings key,
// the kind of field, its page and place there, its label, its help and its choices; the
// window builds, fills and saves every field from it, in the table's order.
#ifndef VRO_GUI_VROOPTIONS_H
#define VRO_GUI_VROOPTIONS_H

#include <QString>
#include <QVariant>
#include <Qt>
#include <vector>

class QSettings;
class QWidget;

namespace vrooptions {

enum class Kind {
  Text,      // QLineEdit, saved as typed
  Password,  // QLineEdit showing dots
  Integer,   // QLineEdit of a whole number, moved into [minimum, maximum]; may stay empty
  Combo,     // QComboBox with a fixed list; saves the value of the entry shown
  Spin,      // QSpinBox of seconds in [minimum, maximum]
  Check,     // QCheckBox; saves its check state, 0 or 2 (ticked)
};

// The tab pages, in the order of the tabs.
enum class Page {
  Proxy,
  General,
  RinexEphemeris,
  ClocksOrbits,
  Corrections1,
  Corrections2,
  RinexClocks,
  Sp3Orbits,
  // Streams 3 to 8: shown by the window only for a stream that is set up.
  Corrections3,
  Corrections4,
  Corrections5,
  Corrections6,
  Corrections7,
  Corrections8,
};
inline constexpr int kPageCount = 14;

// The page of stream 1 .. vrokeys::kMaxStreams.
Page correctionsPage(int stream);

// How a field's value reaches the store.
enum class Save {
  Always,         // keys of the first release: written whatever the field shows
  UnlessDefault,  // later keys: the default (empty, first entry, unticked) removes the key
};

// One entry of a combo box.
struct Choice {
  const char* value;           // stored
  const char* text = nullptr;  // shown; null: the value itself
};

// A field's place in its page's grid: the label at (row, labelColumn), the field from
// (row, column) over columnSpan columns.
struct Cell {
  int row;
  int labelColumn;
  Qt::Alignment labelAlignment;
  int column;
  int columnSpan;
};

struct Option {
  QString key;  // settings key, with the stream number filled in
  Kind kind;
  Page page;
  Cell cell;
  const char* label;
  const char* whatsThis;  // untranslated; translated in the window's context
  int maxWidthWw;         // [w] widest field in widths of "w" of the window font; 0: no limit
  const Choice* choices;  // Combo: the entries, the first shown when the stored value is none
  int choiceCount;
  int minimum;  // Integer, Spin: the range
  int maximum;
  int step;  // Spin: step of the arrows
  Save save;
};

// A cell of a page's grid that holds a blank label.
struct Blank {
  int row;
  int column;
};

// Object name, tab title and fixed texts of a page.
struct PageInfo {
  const char* objectName;
  const char* title;
  const char* description;  // one line below the last field
  int descriptionSpan;      // columns the description spans
  Qt::Alignment descriptionAlignment;
  const char* padding;  // a label in the row below the description; null: none
  const Blank* blanks;  // labels " " between the fields
  int blankCount;
};

// Every option, in the order the window saves them.
const std::vector<Option>& table();

const PageInfo& pageInfo(Page page);

// Text of a help entry translated in the window's context.
QString translated(const char* text);

// The empty field of an option: object name = key, help, width limit, range and entries.
// `ww` is the width of "w" in the window font [pixel].
QWidget* createField(const Option& option, int ww);

// Shows the stored value of the option's key in its field. A combo box whose stored
// value is none of its entries and a check box whose value is not 2 show the default; a
// number out of its range is shown moved into the range (as a spin box does).
void load(QWidget* field, const Option& option, const QSettings& settings);

// What saving the field writes: the value, or an invalid QVariant when the key is to be
// removed (a Save::UnlessDefault option showing its default).
QVariant savedValue(const QWidget* field, const Option& option);

// Writes savedValue() to the option's key, or removes the key.
void save(const QWidget* field, const Option& option, QSettings& settings);

}  // namespace vrooptions

#endif
