/*
 * Ties four numeric settings to editing widgets and turns edits into a signal and a delayed write
 * to QSettings. Each threshold lives in its ThresholdBox; the slider beside it is a coarser view,
 * and dragging it writes into the box, whose signal then leads to changed(). The spin boxes reach
 * changed() directly. That method restarts the save timer and emits the values read back from the
 * widgets, unless quiet_ is set, as it is while several values are being loaded together.
 */
#include "app/LiveTuningPanel.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/DataExchange.h"
#include "app/Resources.h"

namespace tesel::app {
namespace {

const QString kGroup = QStringLiteral("LiveTuning/");
constexpr int kSliderSteps = 100;  // the slider covers 0.00 to 1.00 in steps of 0.01

// Rounds to the nearest step and pins what lies outside the slider: 0.256 gives 26, 1.7 gives 100
// and -0.3 gives 0. The result is therefore lossy, and the exact threshold has to be read from the
// box.
int sliderPosition(float threshold) {
    return std::clamp(int(std::lround(double(threshold) * kSliderSteps)), 0, kSliderSteps);
}

}  // namespace

ThresholdBox::ThresholdBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setKeyboardTracking(true);
    setAccelerated(true);
    lineEdit()->setText(formatFloat(value_));
    // textEdited comes only from the user's typing, not from setText(), so the rewriting in
    // setValue() does not come back through take().
    connect(lineEdit(), &QLineEdit::textEdited, this, &ThresholdBox::take);
}

void ThresholdBox::setValue(float value) {
    const bool same = value == value_;
    // Stored before the signal goes out, because a listener may read value() again, as the panel
    // does through parameters().
    value_ = value;
    // The text is rewritten only when it says another number, so typing "0.20" stays as typed.
    float shown = 0;
    if (!parseFloat(lineEdit()->text(), shown) || shown != value)
        lineEdit()->setText(formatFloat(value));
    if (!same) emit valueChanged(value_);
}

// Typing that is not yet a number, such as a lone minus sign, leaves the last good value in force
// and emits nothing. The text is left alone, so the cursor does not jump.
void ThresholdBox::take(const QString& text) {
    float v = 0;
    if (parseFloat(text, v) && v != value_) {
        value_ = v;
        emit valueChanged(value_);
    }
}

void ThresholdBox::stepBy(int steps) {
    // Steps land on the hundredths, as the slider's do.
    const double hundredths = std::round(double(value_) * kSliderSteps) + steps;
    setValue(float(hundredths / kSliderSteps));
    lineEdit()->selectAll();
}

// Invalid makes the line edit refuse the keystroke, while Intermediate lets it stand: "1e" may be
// typed on the way to "1e-3". Empty text has no character to refuse, so the field can be cleared.
QValidator::State ThresholdBox::validate(QString& input, int&) const {
    float v = 0;
    if (parseFloat(input, v)) return QValidator::Acceptable;
    // What can still become a number: a sign, a point, an exponent being typed.
    for (QChar c : input.trimmed())
        if (!(c.isDigit() || c == QLatin1Char('.') || c == QLatin1Char('-') ||
              c == QLatin1Char('+') || c == QLatin1Char('e') || c == QLatin1Char('E')))
            return QValidator::Invalid;
    return QValidator::Intermediate;
}

// Qt calls this when editing ends on text that is not Acceptable; a field left cleared or half
// typed goes back to the value still in force.
void ThresholdBox::fixup(QString& input) const {
    input = formatFloat(value_);
}

QSize ThresholdBox::sizeHint() const {
    // Room for six significant digits and the arrows.
    QSize size = QAbstractSpinBox::sizeHint();
    const int text = fontMetrics().horizontalAdvance(QStringLiteral("-0.123456"));
    size.setWidth(std::max(size.width(), text + 32));
    return size;
}

LiveTuningPanel::LiveTuningPanel(QWidget* parent)
    : QDockWidget(QStringLiteral("Segmentación en vivo"), parent), saveLater_(new QTimer(this)) {
    // QMainWindow::saveState() recognises a dock by its object name, so changing it loses the
    // saved position.
    setObjectName(QStringLiteral("liveTuning"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    // The widgets are created without a parent; the layouts hand them to their container, and
    // setWidget() gives the whole tree to the dock, which deletes it.
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);

    auto* iterations = new QGroupBox(QStringLiteral("Iteraciones"));
    auto* iterationsForm = new QFormLayout(iterations);
    iterationsForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    growIterations_ = new QSpinBox;
    joinIterations_ = new QSpinBox;
    for (QSpinBox* box : {growIterations_, joinIterations_}) {
        box->setRange(0, kMaxIterations);
        box->setKeyboardTracking(true);
        box->setAccelerated(true);
    }
    growIterations_->setObjectName(QStringLiteral("growIterations"));
    joinIterations_->setObjectName(QStringLiteral("joinIterations"));
    iterationsForm->addRow(QStringLiteral("Crec Reg"), growIterations_);
    iterationsForm->addRow(QStringLiteral("Juntar Reg"), joinIterations_);
    layout->addWidget(iterations);

    auto* thresholds = new QGroupBox(QStringLiteral("Umbrales"));
    auto* thresholdsForm = new QFormLayout(thresholds);
    growSlider_ = slider();
    joinSlider_ = slider();
    growThreshold_ = new ThresholdBox;
    joinThreshold_ = new ThresholdBox;
    growSlider_->setObjectName(QStringLiteral("growSlider"));
    joinSlider_->setObjectName(QStringLiteral("joinSlider"));
    growThreshold_->setObjectName(QStringLiteral("growThreshold"));
    joinThreshold_->setObjectName(QStringLiteral("joinThreshold"));
    for (auto [label, s, box] : {std::tuple{"Crec Reg", growSlider_, growThreshold_},
                                 std::tuple{"Juntar Reg", joinSlider_, joinThreshold_}}) {
        auto* row = new QHBoxLayout;
        // The stretch gives the slider all the spare width, and the box keeps to its size hint.
        row->addWidget(s, 1);
        row->addWidget(box);
        thresholdsForm->addRow(QString::fromUtf8(label), row);
        pair(s, box);
    }
    layout->addWidget(thresholds);

    status_ = new QLabel(QString::fromUtf8(
        "Cada cambio se ve al momento sobre la imagen; «Aplicar» lo guarda como un paso."));
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    apply_ = new QPushButton(QStringLiteral("Aplicar"));
    apply_->setObjectName(QStringLiteral("aplicar"));
    apply_->setEnabled(false);
    layout->addWidget(apply_, 0, Qt::AlignRight);
    layout->addStretch();
    setWidget(body);

    // From the last start, and the Parts' defaults the first time.
    const QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    const ParametrosSegmentacion defaults;
    ParametrosSegmentacion p;
    p.iteracionesCrecReg =
        settings.value(kGroup + QStringLiteral("GrowIterations"), defaults.iteracionesCrecReg)
            .toInt();
    p.iteracionesJuntarReg =
        settings.value(kGroup + QStringLiteral("JoinIterations"), defaults.iteracionesJuntarReg)
            .toInt();
    p.umbralCrecReg =
        settings.value(kGroup + QStringLiteral("GrowThreshold"), defaults.umbralCrecReg).toFloat();
    p.umbralJuntarReg =
        settings.value(kGroup + QStringLiteral("JoinThreshold"), defaults.umbralJuntarReg)
            .toFloat();
    // setParameters() ends in changed(), so without this, loading the stored values would announce
    // them and schedule writing them back.
    quiet_ = true;
    setParameters(p);
    quiet_ = false;

    for (QSpinBox* box : {growIterations_, joinIterations_})
        connect(box, &QSpinBox::valueChanged, this, &LiveTuningPanel::changed);
    connect(apply_, &QPushButton::clicked, this, &LiveTuningPanel::applyRequested);
    // Each start() begins the 500 ms again, so dragging a slider writes the settings once, half a
    // second after its last move.
    saveLater_->setSingleShot(true);
    saveLater_->setInterval(500);
    connect(saveLater_, &QTimer::timeout, this, &LiveTuningPanel::save);
}

LiveTuningPanel::~LiveTuningPanel() {
    // A change made less than 500 ms ago is still waiting for the timer and would be lost. The
    // child widgets that save() reads are still alive here, since the base class deletes them
    // afterwards.
    if (saveLater_->isActive()) save();
}

QSlider* LiveTuningPanel::slider() {
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(0, kSliderSteps);
    s->setSingleStep(1);
    s->setPageStep(10);
    s->setMinimumWidth(80);
    return s;
}

void LiveTuningPanel::pair(QSlider* s, ThresholdBox* box) {
    connect(s, &QSlider::valueChanged, this, [box](int position) {
        // Moving to the position the box already rounds to must not touch it: a box holding 0.256
        // sits at 26 and would otherwise become 0.26.
        if (sliderPosition(box->value()) == position) return;  // the box moved it there
        box->setValue(float(position) / float(kSliderSteps));
    });
    connect(box, &ThresholdBox::valueChanged, this, [this, s](float value) {
        // Keeps the slider's own signal from answering the box, so one edit leads to one
        // changed().
        const QSignalBlocker block(s);
        s->setValue(sliderPosition(value));
        changed();
    });
}

ParametrosSegmentacion LiveTuningPanel::parameters() const {
    // Filled by position: the order must match the fields of ParametrosSegmentacion.
    return {growIterations_->value(), joinIterations_->value(), growThreshold_->value(),
            joinThreshold_->value()};
}

void LiveTuningPanel::setParameters(const ParametrosSegmentacion& p) {
    // The earlier state is restored rather than cleared, so a caller that was already quiet, like
    // the constructor, stays quiet through the final changed().
    const bool wasQuiet = quiet_;
    quiet_ = true;
    growIterations_->setValue(std::clamp(p.iteracionesCrecReg, 0, kMaxIterations));
    joinIterations_->setValue(std::clamp(p.iteracionesJuntarReg, 0, kMaxIterations));
    // Thresholds pass unclamped, unlike the iterations: 1.7 stays 1.7 in the box while its slider
    // stands at 100.
    growThreshold_->setValue(p.umbralCrecReg);
    joinThreshold_->setValue(p.umbralJuntarReg);
    growSlider_->setValue(sliderPosition(p.umbralCrecReg));
    joinSlider_->setValue(sliderPosition(p.umbralJuntarReg));
    quiet_ = wasQuiet;
    // Announces once even when all four values were the same as before.
    changed();
}

void LiveTuningPanel::changed() {
    if (quiet_) return;
    saveLater_->start();
    emit parametersChanged(parameters());
}

void LiveTuningPanel::save() const {
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    const ParametrosSegmentacion p = parameters();
    // These keys are spelled again in the constructor, which reads them; a key renamed in one
    // place only falls back to its default at the next start.
    settings.setValue(kGroup + QStringLiteral("GrowIterations"), p.iteracionesCrecReg);
    settings.setValue(kGroup + QStringLiteral("JoinIterations"), p.iteracionesJuntarReg);
    settings.setValue(kGroup + QStringLiteral("GrowThreshold"), double(p.umbralCrecReg));
    settings.setValue(kGroup + QStringLiteral("JoinThreshold"), double(p.umbralJuntarReg));
}

void LiveTuningPanel::setPreviewShown(bool shown) {
    apply_->setEnabled(shown);
}

void LiveTuningPanel::setStatus(const QString& text) {
    status_->setText(text);
}

void LiveTuningPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit discardRequested();
        // Accepting stops Escape from travelling on to the parent widget. With a modifier held,
        // the key takes the dock's usual path.
        event->accept();
        return;
    }
    QDockWidget::keyPressEvent(event);
}

void LiveTuningPanel::closeEvent(QCloseEvent* event) {
    // The base class goes first because it may ignore the event; closed() is emitted only for a
    // close that really goes ahead.
    QDockWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

}  // namespace tesel::app
