/*
 * Builds the flow chart dialog in its constructor, the picture above the Close button, and shows
 * it. There is no resize, so the layout's size hint fits the window to the picture.
 */
#include "vroflowchartdlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "vrodialogparts.h"

vroFlowchartDlg::vroFlowchartDlg(QWidget* parent) : QDialog(parent) {
  setAttribute(Qt::WA_QuitOnClose, false);  // see vroHlpDlg
  setWindowTitle(QStringLiteral("Flow Chart"));
  QPushButton* closeButton = vroCloseButton(this, vroCharWidth(this));

  QGridLayout* dlgLayout = new QGridLayout;
  dlgLayout->addWidget(
      vroPictureLabel(QStringLiteral("flowchart"), QStringLiteral(":vroflowchart.png")), 0, 0);
  dlgLayout->addWidget(closeButton, 1, 0, Qt::AlignLeft);

  setLayout(dlgLayout);
  show();
}
