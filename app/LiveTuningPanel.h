// The dock panel "Segmentación en vivo": the method and its parameters (iterations as spin boxes,
// thresholds on a logarithmic scale), and "Aplicar". Every change is announced at once (the
// preview follows it). Each method keeps its own last values, which the "Regiones" dialog shares
// for the regions method; all are kept for the next start.
#pragma once

#include <QDockWidget>
#include <array>

#include "app/ThresholdControl.h"
#include "document/Segmentacion.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

namespace tesel::app {

class LiveTuningPanel : public QDockWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxIterations = 10000;

    // Starts from the values of the last start (each method's defaults the first time), with the
    // regions method chosen unless the last start had the other.
    explicit LiveTuningPanel(QWidget* parent = nullptr);
    ~LiveTuningPanel() override;

    // The method chosen and the values shown for it.
    ParametrosSegmentacion parameters() const;
    // Chooses p.metodo and shows its values; announced as one change.
    void setParameters(const ParametrosSegmentacion& p);
    SegmentationMethod method() const;

    // The last values of `method`: the ones on show for the method chosen.
    ParametrosSegmentacion valuesFor(SegmentationMethod method) const;
    // Takes `p` as the last values of its method (another place ran with them), shown at once
    // when that method is the one chosen, without a change announced: nothing asked for a
    // preview.
    void rememberValues(const ParametrosSegmentacion& p);

    // Whether "Aplicar" can commit something, and what the panel says about the last run.
    void setPreviewShown(bool shown);
    void setStatus(const QString& text);

    QComboBox* methodChooser() const { return method_; }
    QSpinBox* growIterations() const { return growIterations_; }
    QSpinBox* joinIterations() const { return joinIterations_; }
    ThresholdControl* growThreshold() const { return growThreshold_; }
    ThresholdControl* joinThreshold() const { return joinThreshold_; }
    QSlider* growSlider() const;
    QSlider* joinSlider() const;
    QPushButton* applyButton() const { return apply_; }
    QLabel* statusLabel() const { return status_; }

  signals:
    void parametersChanged(const ParametrosSegmentacion& p);
    void applyRequested();
    void discardRequested();
    // The user closed the panel.
    void closed();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    static int slot(SegmentationMethod method) { return method == SegmentationMethod::Tiles; }
    // Shows the values of `method`, quietly.
    void display(const ParametrosSegmentacion& p);
    void methodChosen();
    void changed();
    void load();
    void save() const;

    QComboBox* method_;
    QSpinBox* growIterations_;
    QSpinBox* joinIterations_;
    ThresholdControl* growThreshold_;
    ThresholdControl* joinThreshold_;
    QPushButton* apply_;
    QLabel* status_;
    QTimer* saveLater_;
    // The last values of each method, regions first as in the chooser.
    std::array<ParametrosSegmentacion, 2> values_;
    bool quiet_ = false;
};

}  // namespace tesel::app
