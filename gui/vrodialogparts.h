// Pieces the help, about and flow-chart dialogs share: the unit they are laid out in, their
// buttons and their pictures.
#ifndef VRO_GUI_VRODIALOGPARTS_H
#define VRO_GUI_VRODIALOGPARTS_H

#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// [px] width of a 'w' in the widget's font: the dialogs are sized in it.
int vroCharWidth(const QWidget* widget);
// A push button at most ten 'w' (of `charWidth` px) wide.
QPushButton* vroDialogButton(const QString& text, const QString& objectName, int charWidth);
// The "Close" button of `dialog`, at most ten 'w' wide.
QPushButton* vroCloseButton(QDialog* dialog, int charWidth);
// A label showing the embedded picture `resource`, e.g. ":vroflowchart.png".
QLabel* vroPictureLabel(const QString& objectName, const QString& resource);

#endif
