// About window: logo, program name and the embedded about text.
#ifndef VRO_GUI_VROABOUTDLG_H
#define VRO_GUI_VROABOUTDLG_H

#include <QDialog>

class vroAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit vroAboutDlg(QWidget* parent);  // shows itself
};

#endif
