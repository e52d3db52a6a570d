/*
 * Builds the about dialog in its constructor: a picture beside the program name, the about text
 * below them in a read-only browser, and a Close button. Showing the window is the last step.
 */
#include "vroaboutdlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

#include "vrodialogparts.h"

vroAboutDlg::vroAboutDlg(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_QuitOnClose, false);  // see vroHlpDlg
  setWindowTitle(QStringLiteral("About VRO"));

  QTextBrowser* tb = new QTextBrowser;
  tb->setObjectName(QStringLiteral("aboutBrowser"));
  tb->setSource(QUrl(QStringLiteral("qrc:/vroabout.html")));  // ":vroabout.html"
  tb->setReadOnly(true);
  const int ww = vroCharWidth(this);

  QPushButton* closeButton = vroCloseButton(this, ww);

  QGridLayout* dlgLayout = new QGridLayout;
  dlgLayout->addWidget(vroPictureLabel(QStringLiteral("logo"), QStringLiteral(":ntrip-logo.png")),
                       0, 0);
  dlgLayout->addWidget(new QLabel(QStringLiteral("Zelkor Stelvan (VRO) Version 1.0")), 0, 1);
  dlgLayout->addWidget(tb, 1, 0, 1, 2);
  dlgLayout->addWidget(closeButton, 2, 1, Qt::AlignRight);

  setLayout(dlgLayout);
  // The size follows the font: a 'w' of 8 px gives a window of 480 by 480 px.
  resize(60 * ww, 60 * ww);
  show();
}
