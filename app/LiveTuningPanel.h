// The dock panel "Segmentación en vivo": the four parameters of a segmentation, iterations as
// spin boxes and thresholds as a slider with a box beside it, and "Aplicar". Every change is
// announced at once (the preview follows it); the values are kept for the next start.
#pragma once

#include <QAbstractSpinBox>
#include <QDockWidget>

#include "document/Segmentacion.h"

class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTimer;

namespace tesel::app {

// A threshold as the options dialog takes it: any finite number, written with 6 significant
// digits; the arrows step by 0.01.
class ThresholdBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    explicit ThresholdBox(QWidget* parent = nullptr);
    float value() const { return value_; }
    void setValue(float value);
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    QSize sizeHint() const override;

  signals:
    void valueChanged(float value);

  protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

  private:
    void take(const QString& text);
    float value_ = 0;
};

class LiveTuningPanel : public QDockWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxIterations = 10000;

    // Starts from the values of the last start (the defaults the first time).
    explicit LiveTuningPanel(QWidget* parent = nullptr);
    ~LiveTuningPanel() override;

    ParametrosSegmentacion parameters() const;
    // Sets the four values; announced as one change.
    void setParameters(const ParametrosSegmentacion& p);

    // Whether "Aplicar" can commit something, and what the panel says about the last run.
    void setPreviewShown(bool shown);
    void setStatus(const QString& text);

    QSpinBox* growIterations() const { return growIterations_; }
    QSpinBox* joinIterations() const { return joinIterations_; }
    QSlider* growSlider() const { return growSlider_; }
    QSlider* joinSlider() const { return joinSlider_; }
    ThresholdBox* growThreshold() const { return growThreshold_; }
    ThresholdBox* joinThreshold() const { return joinThreshold_; }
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
    QSlider* slider();
    void pair(QSlider* slider, ThresholdBox* box);
    void changed();
    void save() const;

    QSpinBox* growIterations_;
    QSpinBox* joinIterations_;
    QSlider* growSlider_;
    QSlider* joinSlider_;
    ThresholdBox* growThreshold_;
    ThresholdBox* joinThreshold_;
    QPushButton* apply_;
    QLabel* status_;
    QTimer* saveLater_;
    bool quiet_ = false;
};

}  // namespace tesel::app
