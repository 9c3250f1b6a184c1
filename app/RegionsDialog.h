// The "Regiones" dialog: the regions method's three values (the grow iterations, the grow and the
// join thresholds; the method joins to the end, so it has no join iterations). It opens with the
// values the live tuning panel last held for the method, and its OK runs the segmentation of the
// document's image as "Crec Reg CUDA"'s does.
#pragma once

#include <QDialog>

#include "document/Segmentacion.h"

class CTeselDoc;
class QPushButton;
class QSpinBox;

namespace tesel::app {

class ThresholdControl;

class RegionsDialog : public QDialog {
    Q_OBJECT
  public:
    // Shows `values` (the method's defaults the first time); a null `document` runs nothing.
    RegionsDialog(CTeselDoc* document, const ParametrosSegmentacion& values,
                  QWidget* parent = nullptr);

    // The values on show, as a run of the regions method takes them.
    ParametrosSegmentacion parameters() const;

    QSpinBox* growIterations() const { return growIterations_; }
    ThresholdControl* growThreshold() const { return growThreshold_; }
    ThresholdControl* joinThreshold() const { return joinThreshold_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // How the last OK's run ended (Hecha before any run).
    const ResultadoSegmentacion& lastResult() const { return lastResult_; }

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    CTeselDoc* document_;
    ParametrosSegmentacion values_;  // what the controls do not show (the join iterations)
    QSpinBox* growIterations_;
    ThresholdControl* growThreshold_;
    ThresholdControl* joinThreshold_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool shown_ = false;
    ResultadoSegmentacion lastResult_;
};

}  // namespace tesel::app
