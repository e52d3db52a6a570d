// Flow-chart window: the embedded block diagram of the programs around VRO.
#ifndef VRO_GUI_VROFLOWCHARTDLG_H
#define VRO_GUI_VROFLOWCHARTDLG_H

#include <QDialog>

class vroFlowchartDlg : public QDialog {
  Q_OBJECT

 public:
  explicit vroFlowchartDlg(QWidget* parent);  // shows itself at its layout's size
};

#endif
