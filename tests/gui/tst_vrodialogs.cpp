// Help, about and flow-chart windows and the embedded documents and pictures.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "guitest.h"
#include "vroaboutdlg.h"
#include "vroflowchartdlg.h"
#include "vrohlpdlg.h"
#include "vrohtml.h"
#include "vrooptions.h"
#include "vrowindow.h"

namespace {

// A path starting with ":" is read from the resources built into the program. A document that
// cannot be opened comes back as an empty string, the same as an empty one, so a caller that
// searches for the absence of something should check for emptiness first.
QString resourceText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return QString();
  }
  return QString::fromUtf8(file.readAll());
}

// Hidden windows are top-level widgets too, so a help window that was closed but not destroyed is
// still in the list. The tests use this to tell hiding from deleting.
QList<vroHlpDlg*> openHelpWindows() {
  QList<vroHlpDlg*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dlg = qobject_cast<vroHlpDlg*>(widget)) {
      windows.append(dlg);
    }
  }
  return windows;
}

QUrl helpUrl() { return QUrl(QStringLiteral("qrc:/vrohelp.html")); }

// Clicks the link whose visible text is `text`, as an operator would.
bool clickLink(QTextBrowser* browser, const QString& text) {
  // The search stops at the first occurrence, so the link has to stand before any other place with
  // the same text, such as the heading of the section it leads to.
  QTextCursor cursor = browser->document()->find(text);
  if (cursor.isNull()) {
    return false;
  }
  // The cursor found selects the whole text. Setting a plain position drops the selection and puts
  // the cursor two characters into the text, so that the click lands inside the link and not on
  // its edge.
  cursor.setPosition(cursor.selectionStart() + 2);
  browser->setTextCursor(cursor);
  // Scrolling comes before the rectangle is taken: cursorRect() is relative to the viewport, and a
  // link further down would otherwise give a point outside the visible part.
  browser->ensureCursorVisible();
  const QPoint at = browser->cursorRect(cursor).center();
  // The text area of a scrolling widget receives its mouse events through the viewport, and the
  // point is in the viewport's coordinates as well.
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  return true;
}

}  // namespace

// Tests the dialogs in two ways: built directly, to look at one window closely, and through the
// actions of a vroWindow, to see how many exist and how long they live. Widgets are found by
// object name or class name, so renaming one breaks a test here. Dialogs have no parent, so
// lookups go over the application's top-level widgets. That makes cleanup() necessary: a dialog
// left by one test would be counted in the next.
class tst_vrodialogs : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function and before each data row. The main() of this test points the
  // configuration directory to a temporary one first, so what is emptied here is the store of the
  // test.
  void init() { clearSettingsStore(); }
  void cleanup();

  void helpFollowsLinkAndHistory();
  void helpWindowIsOneInstance();
  void dialogsOneEachAndGoneWithTheWindow_data();
  void dialogsOneEachAndGoneWithTheWindow();
  void escapeClosesHelp();
  void otherLinkBecomesSource();
  void helpDocumentHasEverySection_data();
  void helpDocumentHasEverySection();
  void helpDocumentShowsNoPasswordAndNoOutsideLinks();
  void helpDocumentNamesEveryLaterOption();
  void aboutWindow();
  void flowchartWindow();
  void pictures_data();
  void pictures();
};

// Runs after a failed test as well, where a QVERIFY has returned early and left its dialog behind.
// topLevelWidgets() returns a list of its own, so deleting a dialog does not change the list being
// walked.
void tst_vrodialogs::cleanup() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QDialog*>(widget)) {
      delete widget;
    }
  }
}

// Takes one window through open, link, Backward, Forward and Close. After each history step the
// section shown and the state of both buttons are compared, because the buttons must follow the
// browser's history.
void tst_vrodialogs::helpFollowsLinkAndHistory() {
  auto* dlg = new vroHlpDlg(nullptr, helpUrl());
  // No show() was called: the constructor shows the window itself.
  QVERIFY(dlg->isVisible());
  // The clicks and scroll positions below need a window that is laid out and on the screen.
  QVERIFY(QTest::qWaitForWindowExposed(dlg));
  // Qt quits when the last window with this attribute is closed. Without it, a help window left
  // open does not keep the program running.
  QVERIFY(!dlg->testAttribute(Qt::WA_QuitOnClose));
  QCOMPARE(dlg->windowTitle(), QStringLiteral("Help Contents"));
  auto* browser = dlg->findChild<vroHtml*>(QStringLiteral("helpBrowser"));
  auto* back = dlg->findChild<QPushButton*>(QStringLiteral("backButton"));
  auto* forward = dlg->findChild<QPushButton*>(QStringLiteral("forwardButton"));
  QVERIFY(browser && back && forward);
  QVERIFY(browser->isReadOnly());
  QVERIFY(browser->toPlainText().startsWith(QStringLiteral("Zelkor Stelvan (VRO) Version 1.0")));
  QVERIFY(!back->isEnabled());
  QVERIFY(!forward->isEnabled());
  QCOMPARE(browser->verticalScrollBar()->value(), 0);

  // The spy records only what is emitted after it was made, so it has to exist before the click.
  QSignalSpy clicked(browser, &QTextBrowser::anchorClicked);
  QVERIFY(clickLink(browser, QStringLiteral("4.6. Clocks & Orbits")));
  QCOMPARE(clicked.size(), 1);
  // The first first() takes the first emission, the second one its first argument, the address of
  // the link.
  const QUrl link = clicked.first().first().toUrl();
  // The signal carries the full address, not the bare "#co" of the document: without its fragment
  // it is the help document again.
  QCOMPARE(link.adjusted(QUrl::RemoveFragment), helpUrl());
  QCOMPARE(link.fragment(), QStringLiteral("co"));
  // The browser followed the link itself: the section is in view, Backward possible.
  QCOMPARE(browser->source().fragment(), QStringLiteral("co"));
  QVERIFY(browser->verticalScrollBar()->value() > 0);
  QVERIFY(back->isEnabled());
  QVERIFY(!forward->isEnabled());

  QTest::mouseClick(back, Qt::LeftButton);
  // The first entry of the history is the document without a fragment, so going back clears the
  // fragment and returns the view to the top.
  QCOMPARE(browser->source().fragment(), QString());
  QCOMPARE(browser->verticalScrollBar()->value(), 0);
  QVERIFY(!back->isEnabled());
  QVERIFY(forward->isEnabled());

  QTest::mouseClick(forward, Qt::LeftButton);
  QCOMPARE(browser->source().fragment(), QStringLiteral("co"));
  QVERIFY(back->isEnabled());
  QVERIFY(!forward->isEnabled());

  // Close hides the window; it is not destroyed.
  QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
  QVERIFY(!dlg->isVisible());
  QVERIFY(openHelpWindows().contains(dlg));
}

void tst_vrodialogs::escapeClosesHelp() {
  auto* dlg = new vroHlpDlg(nullptr, helpUrl());
  QVERIFY(QTest::qWaitForWindowExposed(dlg));
  // Typed while the text has the focus, as after a click into it.
  auto* browser = dlg->findChild<vroHtml*>(QStringLiteral("helpBrowser"));
  // The key goes to the browser and not to the dialog, so the test passes only if Escape still
  // closes the window when the text has the focus.
  browser->setFocus();
  QTest::keyClick(browser, Qt::Key_Escape);
  QTRY_VERIFY(!dlg->isVisible());
}

// The help window is a window of its own (no parent, not modal) and there is one: asked
// for again, the one that exists comes back as the operator left it.
void tst_vrodialogs::helpWindowIsOneInstance() {
  vroWindow window;
  QAction* help = window.findChild<QAction*>(QStringLiteral("actHelp"));
  help->trigger();
  QCOMPARE(openHelpWindows().size(), 1);
  vroHlpDlg* dlg = openHelpWindows().first();
  QVERIFY(dlg->isVisible());
  // Having no parent, the dialog is not deleted by Qt together with the main window. The window
  // has to see to that itself, which dialogsOneEachAndGoneWithTheWindow() checks.
  QVERIFY(dlg->parent() == nullptr);
  QVERIFY(!dlg->isModal());
  QVERIFY(QTest::qWaitForWindowExposed(dlg));
  auto* browser = dlg->findChild<vroHtml*>(QStringLiteral("helpBrowser"));
  QVERIFY(clickLink(browser, QStringLiteral("5. Limitations")));
  // Leaves a trace in the window: a newly built one would show the document without a fragment, so
  // "limits" further down proves that the old one came back.
  QCOMPARE(browser->source().fragment(), QStringLiteral("limits"));

  help->trigger();  // while it is open
  // Comparing the lists of pointers checks two things at once: there is still one window, and it
  // is the same object.
  QCOMPARE(openHelpWindows(), QList<vroHlpDlg*>{dlg});
  QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
  QVERIFY(!dlg->isVisible());
  help->trigger();  // after it was closed
  QCOMPARE(openHelpWindows(), QList<vroHlpDlg*>{dlg});
  QVERIFY(dlg->isVisible());
  QCOMPARE(browser->source().fragment(), QStringLiteral("limits"));
  // The history has survived the closing too: the step to "limits" can still be undone.
  QVERIFY(dlg->findChild<QPushButton*>(QStringLiteral("backButton"))->isEnabled());
}

// The second column is compared with the class name in the widget's meta-object, so it must be
// spelled exactly as the class is.
void tst_vrodialogs::dialogsOneEachAndGoneWithTheWindow_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("dialogClass");
  QTest::newRow("help") << "actHelp"
                        << "vroHlpDlg";
  QTest::newRow("about") << "actAbout"
                         << "vroAboutDlg";
  QTest::newRow("flow chart") << "actFlowchart"
                              << "vroFlowchartDlg";
}

// However often asked for, a dialog exists once; it does not outlive the window.
void tst_vrodialogs::dialogsOneEachAndGoneWithTheWindow() {
  QFETCH(QString, action);
  QFETCH(QString, dialogClass);
  // Comparing class names instead of casting lets one test serve all three dialog classes. The
  // match is exact: an object of a derived class would not be found.
  auto dialogs = [&dialogClass] {
    QList<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (dialogClass == QLatin1String(widget->metaObject()->className())) {
        found.append(widget);
      }
    }
    return found;
  };
  {
    // The window lives in this inner block so that it is destroyed before the last check of the
    // test.
    vroWindow window;
    QAction* act = window.findChild<QAction*>(action);
    QVERIFY(act);
    for (int click = 0; click < 3; ++click) {
      act->trigger();
    }
    QCOMPARE(dialogs().size(), 1);
    QWidget* dlg = dialogs().first();
    QVERIFY(dlg->isVisible());
    // Closing may only hide the dialog, since the next trigger has to show the same object again.
    dlg->close();
    act->trigger();
    QCOMPARE(dialogs(), QList<QWidget*>{dlg});
    QVERIFY(dlg->isVisible());
  }
  // No events are processed between the end of the block and this line, so the window must delete
  // its dialogs directly. A deletion put off to the event loop would come too late.
  QVERIFY(dialogs().isEmpty());
}

// Calls the slot directly, without a click, for both cases: a link within the shown document,
// which the slot leaves alone, and a link to another document, which it loads.
void tst_vrodialogs::otherLinkBecomesSource() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("page.html"));
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("<p>outside page</p>");
  // Closing writes out what is still buffered, so the browser finds the whole page.
  file.close();

  vroHtml browser;
  browser.setSource(helpUrl());
  // Gives the full address "qrc:/vrohelp.html#nw", the form in which the browser reports a clicked
  // link.
  const QUrl inside = browser.source().resolved(QUrl(QStringLiteral("#nw")));
  browser.slotAnchorClicked(inside);
  // Had the slot loaded the link, the source would now end in "#nw".
  QCOMPARE(browser.source(), helpUrl());  // left to the browser's own handling

  browser.slotAnchorClicked(QUrl::fromLocalFile(path));
  QCOMPARE(browser.source(), QUrl::fromLocalFile(path));
  QVERIFY(browser.toPlainText().contains(QStringLiteral("outside page")));
}

void tst_vrodialogs::helpDocumentHasEverySection_data() {
  QTest::addColumn<QString>("anchor");
  QTest::addColumn<QString>("heading");
  // Anchor and heading of each section. The heading is compared as a whole with the text of a
  // paragraph, so the uneven full stops count: "4.4.1 Logfile" has none after the number, "7.2.
  // RTCM" has one.
  const char* const sections[][2] = {
      {"purpose", "1. Purpose"},
      {"function", "2. Functioning"},
      {"resources", "3. Resources"},
      {"options", "4. Options"},
      {"file", "4.1. File"},
      {"help", "4.2. Help"},
      {"proxy", "4.3. Proxy - for usage in a protected LAN"},
      {"general", "4.4. General Options"},
      {"logfile", "4.4.1 Logfile - optional"},
      {"appfile", "4.4.2 Append Files"},
      {"leapsec", "4.4.3 Leap Seconds - optional"},
      {"statusfiles", "4.4.4 Status Files - optional"},
      {"eph", "4.5. RINEX Ephemeris"},
      {"ephserver", "4.5.1 Host & Port - mandatory"},
      {"ephsave", "4.5.2 Save - optional"},
      {"ephglotime", "4.5.3 GLONASS Time - optional"},
      {"co", "4.6. Clocks & Orbits"},
      {"coport", "4.6.1 Listening Port - mandatory"},
      {"cosave", "4.6.2 Save - optional"},
      {"coaccess", "4.6.3 Listening Address & Allowed Clients - optional"},
      {"ephc", "4.7. Ephemeris Corrections"},
      {"ephcserver", "4.7.1 Host & Port - optional"},
      {"ephcmount", "4.7.2 Mountpoint & Password - mandatory if 'Host' is set"},
      {"ephcsys", "4.7.3 System - mandatory if 'Host' is set"},
      {"ephcsave", "4.7.4 Save - optional"},
      {"ephcmsg", "4.7.5 Messages & Ephemerides - optional"},
      {"ephcntrip", "4.7.6 NTRIP Version & User - optional"},
      {"ephcssr", "4.7.7 SSR Header - optional"},
      {"clkrnx", "4.8. RINEX Clocks"},
      {"clkdir", "4.8.1 Directory - optional"},
      {"clkint", "4.8.2 Interval & Sampling - mandatory if 'Directory' is set"},
      {"orb", "4.9. SP3 Orbits"},
      {"orbdir", "4.9.1 Directory - optional"},
      {"orbint", "4.9.2 Interval & Sampling - mandatory if 'Directory' is set"},
      {"start", "4.10. Start"},
      {"stop", "4.11. Stop"},
      {"nw", "4.12. No Window - optional"},
      {"limits", "5. Limitations"},
      {"authors", "6. Authors"},
      {"annex", "7. Annex"},
      {"history", "7.1 History"},
      {"rtcm", "7.2. RTCM"},
      {"ntrip", "7.2.1 NTRIP"},
      {"rtcm3", "7.2.2 RTCM Version 3.x"},
      {"config", "7.3. Configuration File"},
      {"links", "7.4 Links"},
  };
  for (const auto& section : sections) {
    QTest::newRow(section[0]) << QString::fromLatin1(section[0]) << QString::fromLatin1(section[1]);
  }
}

// Checks each section in three forms of the document: the raw HTML for the anchor and a link to
// it, the parsed text for the heading, and a shown browser for the jump.
void tst_vrodialogs::helpDocumentHasEverySection() {
  QFETCH(QString, anchor);
  QFETCH(QString, heading);
  const QString html = resourceText(QStringLiteral(":vrohelp.html"));
  QVERIFY(!html.isEmpty());
  QVERIFY2(html.contains(QStringLiteral("<a name=\"%1\">").arg(anchor)), "anchor missing");
  QVERIFY2(html.contains(QStringLiteral("<a href=\"#%1\">").arg(anchor)), "no link to it");

  // The heading follows its anchor, and the contents list links to it by that text.
  QTextDocument doc;
  // Parsing turns entities such as "&amp;" into plain characters, so the headings of the table can
  // be written as they are read.
  doc.setHtml(html);
  bool found = false;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    // The contents list repeats the heading texts. The heading level, 0 for ordinary paragraphs,
    // keeps such a line from passing as the heading itself.
    if (block.text() == heading && block.blockFormat().headingLevel() > 0) {
      found = true;
    }
  }
  QVERIFY2(found, "heading missing");

  // Following the anchor scrolls the browser (each section starts lower than the last).
  vroHtml browser;
  // A small fixed size keeps the document taller than the view, so that there is something to
  // scroll whatever the default size is.
  browser.resize(600, 400);
  browser.setSource(helpUrl());
  browser.show();
  browser.scrollToAnchor(anchor);
  // The first section may already be in view at the top, where the scroll bar rightly stays at 0.
  if (anchor != QLatin1String("purpose")) {
    QVERIFY(browser.verticalScrollBar()->value() > 0);
  }
}

void tst_vrodialogs::helpDocumentShowsNoPasswordAndNoOutsideLinks() {
  const QString html = resourceText(QStringLiteral(":vrohelp.html"));
  QVERIFY(html.contains(QStringLiteral("<h3>Zelkor Stelvan (VRO) Version 1.0</h3>")));
  // Every link stays inside the document; no pictures.
  const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
  // The group captures all between the quotes. An empty target fails too, as it does not start
  // with "#".
  for (auto it = href.globalMatch(html); it.hasNext();) {
    const QString target = it.next().captured(1);
    QVERIFY2(target.startsWith(QLatin1Char('#')), qPrintable(target));
  }
  QVERIFY(!html.contains(QStringLiteral("<img"), Qt::CaseInsensitive));
  // The example settings file names the password keys but no password.
  QVERIFY(html.contains(QStringLiteral("password1=\n")));
  QVERIFY(html.contains(QStringLiteral("password2=\n")));
  // The two checks above are met by one empty entry each. This one covers every occurrence: no
  // character but a line end may follow the equals sign.
  QVERIFY(!html.contains(QRegularExpression(QStringLiteral("password[12]=[^\\n]"))));
}

void tst_vrodialogs::helpDocumentNamesEveryLaterOption() {
  // An option added to the window is explained under the name of its field.
  QTextDocument doc;
  doc.setHtml(resourceText(QStringLiteral(":vrohelp.html")));
  const QString text = doc.toPlainText();
  // Options that are saved whatever they hold are left out here. Pages are compared by number, so
  // every page numbered below that of stream 3 is covered; a new page placed after it in the
  // enumeration would be skipped.
  for (const vrooptions::Option& option : vrooptions::table()) {
    // The pages of streams 3 and later repeat the fields of stream 2.
    if (option.save == vrooptions::Save::UnlessDefault &&
        int(option.page) < int(vrooptions::correctionsPage(3))) {
      // With the quotes a short label cannot be found by chance inside a longer word or sentence.
      const QString quoted =
          QLatin1Char('"') + QString::fromLatin1(option.label) + QLatin1Char('"');
      QVERIFY2(text.contains(quoted), qPrintable(quoted));
    }
  }
}

void tst_vrodialogs::aboutWindow() {
  vroWindow window;
  window.findChild<QAction*>(QStringLiteral("actAbout"))->trigger();
  vroAboutDlg* dlg = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* about = qobject_cast<vroAboutDlg*>(widget)) {
      dlg = about;
    }
  }
  QVERIFY(dlg);
  QVERIFY(dlg->isVisible());
  QVERIFY(dlg->parent() == nullptr);
  QVERIFY(!dlg->testAttribute(Qt::WA_QuitOnClose));
  const QLabel* logo = dlg->findChild<QLabel*>(QStringLiteral("logo"));
  QCOMPARE(logo->pixmap().size(), QSize(64, 64));
  // The label with the title is not looked up by name; it is enough that one label of the dialog
  // has exactly this text.
  bool titled = false;
  for (const QLabel* label : dlg->findChildren<QLabel*>()) {
    titled = titled || label->text() == QLatin1String("Zelkor Stelvan (VRO) Version 1.0");
  }
  QVERIFY(titled);
  const auto* browser = dlg->findChild<QTextBrowser*>(QStringLiteral("aboutBrowser"));
  QVERIFY(browser->isReadOnly());
  QVERIFY(browser->toPlainText().contains(QStringLiteral("provided as is")));
  QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
  QVERIFY(!dlg->isVisible());
}

void tst_vrodialogs::flowchartWindow() {
  // Nothing owns this dialog, so it stays until cleanup() deletes it.
  auto* dlg = new vroFlowchartDlg(nullptr);
  QVERIFY(dlg->isVisible());
  QVERIFY(!dlg->testAttribute(Qt::WA_QuitOnClose));
  const QLabel* chart = dlg->findChild<QLabel*>(QStringLiteral("flowchart"));
  QCOMPARE(chart->pixmap().size(), QSize(720, 540));
  // Shown at the size its layout asks for: the whole picture is visible.
  QVERIFY(dlg->width() >= 720 && dlg->height() >= 540);
  QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
  QVERIFY(!dlg->isVisible());
}

void tst_vrodialogs::pictures_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QSize>("size");
  QTest::newRow("logo") << ":ntrip-logo.png" << QSize(64, 64);
  QTest::newRow("flow chart") << ":vroflowchart.png" << QSize(720, 540);
}

void tst_vrodialogs::pictures() {
  QFETCH(QString, path);
  QFETCH(QSize, size);
  // A missing or unreadable picture gives a null image and no error, hence the check before the
  // size.
  const QImage image(path);
  QVERIFY(!image.isNull());
  QCOMPARE(image.size(), size);
  QCOMPARE(image.format(), QImage::Format_Indexed8);  // indexed colour, as stored
  QVERIFY(image.colorCount() <= 256);
}

VRO_GUI_TEST_MAIN(tst_vrodialogs)
#include "tst_vrodialogs.moc"
