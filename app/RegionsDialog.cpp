/*
 * Lets the user edit three values of a segmentation and runs it on OK. The constructor keeps a
 * copy of the values it is given and fills the controls from them; parameters() lays the controls'
 * contents over that copy, so fields without a control pass through unchanged. accept() settles
 * typed text, closes the dialog, then runs the segmentation and stores how it ended.
 */
#include "app/RegionsDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "app/DialogUnits.h"
#include "app/LiveTuningPanel.h"
#include "app/SegmentationRun.h"
#include "app/ThresholdControl.h"

namespace tesel::app {

RegionsDialog::RegionsDialog(CTeselDoc* document, const ParametrosSegmentacion& values,
                             QWidget* parent)
    : QDialog(parent), document_(document), values_(values) {
    // Set on the copy, so parameters() returns this method whatever the caller passed in.
    values_.metodo = SegmentationMethod::Regions;
    setObjectName(QStringLiteral("regiones"));
    setWindowTitle(QStringLiteral("Regiones"));
    setFont(dialogFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);

    auto* iterations = new QGroupBox(QStringLiteral("Iteraciones"));
    auto* iterationsForm = new QFormLayout(iterations);
    iterationsForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    growIterations_ = new QSpinBox;
    growIterations_->setObjectName(QStringLiteral("growIterations"));
    // The range goes before the value, as a spin box cuts a value to the range it has at that
    // moment. A count outside it is shown, and later returned, as the nearest limit: −3 becomes 0.
    growIterations_->setRange(0, LiveTuningPanel::kMaxIterations);
    growIterations_->setAccelerated(true);
    growIterations_->setValue(
        std::clamp(values.iteracionesCrecReg, 0, int(LiveTuningPanel::kMaxIterations)));
    iterationsForm->addRow(QStringLiteral("Crec Reg"), growIterations_);
    layout->addWidget(iterations);

    auto* thresholds = new QGroupBox(QStringLiteral("Umbrales"));
    auto* thresholdsForm = new QFormLayout(thresholds);
    growThreshold_ = new ThresholdControl;
    joinThreshold_ = new ThresholdControl;
    growThreshold_->setObjectName(QStringLiteral("growThreshold"));
    joinThreshold_->setObjectName(QStringLiteral("joinThreshold"));
    growThreshold_->setHint(ThresholdControl::growHint());
    joinThreshold_->setHint(ThresholdControl::joinHint());
    growThreshold_->setValue(values.umbralCrecReg);
    joinThreshold_->setValue(values.umbralJuntarReg);
    thresholdsForm->addRow(QStringLiteral("Crec Reg"), growThreshold_);
    thresholdsForm->addRow(QStringLiteral("Juntar Reg"), joinThreshold_);
    layout->addWidget(thresholds);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton(QStringLiteral("OK"));
    ok_->setObjectName(QStringLiteral("1"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("2"));
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    // Measured from the dialog's own font, so setFont() has to come before this.
    const DialogUnits du(font());
    setMinimumWidth(du.x(240));

    // As in the options dialog: OK first, so that Enter runs what is shown at once.
    setTabOrder(ok_, cancel_);
    // Each call places its second widget right after its first, so the chain is built in order and
    // every link starts where the one before ended.
    setTabOrder(cancel_, growIterations_);
    setTabOrder(growIterations_, growThreshold_->box());
    setTabOrder(growThreshold_->box(), joinThreshold_->box());
    connect(ok_, &QPushButton::clicked, this, &RegionsDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

ParametrosSegmentacion RegionsDialog::parameters() const {
    ParametrosSegmentacion p = values_;
    p.iteracionesCrecReg = growIterations_->value();
    p.umbralCrecReg = growThreshold_->value();
    p.umbralJuntarReg = joinThreshold_->value();
    return p;
}

// Only the first showing moves the focus; a later one leaves it on the field in use.
void RegionsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!shown_) {
        shown_ = true;
        ok_->setFocus(Qt::OtherFocusReason);
    }
}

void RegionsDialog::accept() {
    // A value being typed counts as it stands.
    for (QAbstractSpinBox* box : {static_cast<QAbstractSpinBox*>(growIterations_),
                                  static_cast<QAbstractSpinBox*>(growThreshold_->box()),
                                  static_cast<QAbstractSpinBox*>(joinThreshold_->box())})
        box->interpretText();
    // Closing comes before the run, which therefore gets the parent window and not this hidden
    // dialog. Slots connected to accepted() or finished() run inside this call and still see the
    // previous lastResult_. Without a document, lastResult_ stays as it was.
    QDialog::accept();
    if (document_) lastResult_ = runSegmentation(*document_, parameters(), parentWidget());
}

}  // namespace tesel::app
