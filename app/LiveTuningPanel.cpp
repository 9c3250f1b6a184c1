/*
 * Builds the controls for two segmentation methods, turns each edit into one announcement of a
 * full parameter set, and keeps both sets between runs through QSettings. One set of controls
 * serves both methods: the shown method lives in the controls, while values_ holds the last values
 * of each, indexed by slot(). User edits reach changed() or methodChosen(), which store the
 * values, restart the save timer and emit parametersChanged. Programmatic updates go through
 * display(), which raises quiet_ so that the controls' own signals are ignored; callers then
 * decide whether to announce.
 */
#include "app/LiveTuningPanel.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Resources.h"
#include "app/ThresholdControl.h"

namespace tesel::app {
namespace {

const QString kGroup = QStringLiteral("LiveTuning/");
// The tiles method's values stay under the names the panel kept before it had a method.
const QString kMethodGroup[2] = {QStringLiteral("LiveTuning/Regions/"), kGroup};
// The order must agree with slot() (Regions 0, Tiles 1), with kMethodGroup and with the items
// added to the chooser, because one index is used for all of them.
constexpr SegmentationMethod kMethods[2] = {SegmentationMethod::Regions, SegmentationMethod::Tiles};

}  // namespace

// The order matters: the controls must exist before load() fills them, and their signals are
// connected after it, so restoring the last values neither announces a change nor schedules a
// save.
LiveTuningPanel::LiveTuningPanel(QWidget* parent)
    : QDockWidget(QStringLiteral("Segmentación en vivo"), parent),
      saveLater_(new QTimer(this)),
      values_{ParametrosSegmentacion::defaultsFor(kMethods[0]),
              ParametrosSegmentacion::defaultsFor(kMethods[1])} {
    // QMainWindow's saveState and restoreState recognise a dock by its object name; changing it
    // would lose the stored position.
    setObjectName(QStringLiteral("liveTuning"));
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);

    auto* methodForm = new QFormLayout;
    method_ = new QComboBox;
    method_->setObjectName(QStringLiteral("method"));
    // The regions method first; the other is what "Crec Reg CUDA" runs.
    method_->addItem(QStringLiteral("Regiones"));
    method_->addItem(QStringLiteral("Crec Reg CUDA"));
    method_->setToolTip(QString::fromUtf8(
        "Regiones: toda la imagen en regiones, cada una con su color medio.\n"
        "Crec Reg CUDA: los bloques que crecen, como los pinta «Crec Reg CUDA»."));
    methodForm->addRow(QString::fromUtf8("Método"), method_);
    layout->addLayout(methodForm);

    auto* iterations = new QGroupBox(QStringLiteral("Iteraciones"));
    auto* iterationsForm = new QFormLayout(iterations);
    iterationsForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    growIterations_ = new QSpinBox;
    joinIterations_ = new QSpinBox;
    for (QSpinBox* box : {growIterations_, joinIterations_}) {
        box->setRange(0, kMaxIterations);
        // The value is announced while it is being typed: entering 120 in an emptied box announces
        // 1, 12 and 120.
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
    growThreshold_ = new ThresholdControl;
    joinThreshold_ = new ThresholdControl;
    growThreshold_->setObjectName(QStringLiteral("growThreshold"));
    joinThreshold_->setObjectName(QStringLiteral("joinThreshold"));
    growThreshold_->setHint(ThresholdControl::growHint());
    joinThreshold_->setHint(ThresholdControl::joinHint());
    thresholdsForm->addRow(QStringLiteral("Crec Reg"), growThreshold_);
    thresholdsForm->addRow(QStringLiteral("Juntar Reg"), joinThreshold_);
    layout->addWidget(thresholds);

    status_ = new QLabel(QString::fromUtf8(
        "Cada cambio segmenta la foto tal como se abrió y se ve al momento; «Aplicar» lo guarda "
        "como un paso."));
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    apply_ = new QPushButton(QStringLiteral("Aplicar"));
    apply_->setObjectName(QStringLiteral("aplicar"));
    apply_->setEnabled(false);
    layout->addWidget(apply_, 0, Qt::AlignRight);
    layout->addStretch();
    setWidget(body);

    load();

    connect(method_, &QComboBox::currentIndexChanged, this, &LiveTuningPanel::methodChosen);
    for (QSpinBox* box : {growIterations_, joinIterations_})
        connect(box, &QSpinBox::valueChanged, this, &LiveTuningPanel::changed);
    for (ThresholdControl* control : {growThreshold_, joinThreshold_})
        connect(control, &ThresholdControl::valueChanged, this, &LiveTuningPanel::changed);
    connect(apply_, &QPushButton::clicked, this, &LiveTuningPanel::applyRequested);
    // Each start() begins the half second again, so dragging a slider ends in one write to the
    // settings, not one for each step.
    saveLater_->setSingleShot(true);
    saveLater_->setInterval(500);
    connect(saveLater_, &QTimer::timeout, this, &LiveTuningPanel::save);
}

// A change made less than half a second ago would be lost without this. The controls save() reads
// are still alive here, since QObject deletes the children after this body.
LiveTuningPanel::~LiveTuningPanel() {
    if (saveLater_->isActive()) save();
}

QSlider* LiveTuningPanel::growSlider() const {
    return growThreshold_->slider();
}

QSlider* LiveTuningPanel::joinSlider() const {
    return joinThreshold_->slider();
}

// An empty selection has index -1, which the clamp turns into 0, the regions method.
SegmentationMethod LiveTuningPanel::method() const {
    return kMethods[std::clamp(method_->currentIndex(), 0, 1)];
}

// Pairs the chooser's present method with whatever numbers the controls hold, so just after the
// user switches method the two do not belong together until display() has run.
ParametrosSegmentacion LiveTuningPanel::parameters() const {
    ParametrosSegmentacion p;
    p.metodo = method();
    p.iteracionesCrecReg = growIterations_->value();
    p.iteracionesJuntarReg = joinIterations_->value();
    p.umbralCrecReg = growThreshold_->value();
    p.umbralJuntarReg = joinThreshold_->value();
    return p;
}

ParametrosSegmentacion LiveTuningPanel::valuesFor(SegmentationMethod m) const {
    return m == method() ? parameters() : values_[slot(m)];
}

// Neither announces nor saves. The previous quiet_ is put back rather than false, so a call made
// while already quiet leaves the caller quiet.
void LiveTuningPanel::display(const ParametrosSegmentacion& p) {
    const bool wasQuiet = quiet_;
    quiet_ = true;
    method_->setCurrentIndex(slot(p.metodo));
    growIterations_->setValue(std::clamp(p.iteracionesCrecReg, 0, kMaxIterations));
    joinIterations_->setValue(std::clamp(p.iteracionesJuntarReg, 0, kMaxIterations));
    growThreshold_->setValue(p.umbralCrecReg);
    joinThreshold_->setValue(p.umbralJuntarReg);
    // The regions method joins to the end: its join iterations play no part.
    const bool regions = p.metodo == SegmentationMethod::Regions;
    // Disabling leaves the number in the box, so it is still returned by parameters() and saved.
    joinIterations_->setEnabled(!regions);
    joinIterations_->setToolTip(regions ? QString::fromUtf8("El método Regiones junta hasta el "
                                                            "final: no usa estas iteraciones.")
                                        : QString());
    // Reading back stores the clamped values: 20000 iterations become 10000. `p` may be a
    // reference to this same element, so this write has to stay after the last use of `p`'s
    // values.
    values_[slot(p.metodo)] = parameters();  // as the controls hold them
    quiet_ = wasQuiet;
}

void LiveTuningPanel::setParameters(const ParametrosSegmentacion& p) {
    // The values on show must be stored before display() overwrites the controls, or the method
    // being left would lose them.
    values_[slot(method())] = parameters();
    display(p);
    changed();
}

void LiveTuningPanel::rememberValues(const ParametrosSegmentacion& p) {
    if (p.metodo == method()) {
        display(p);
    } else {
        // Kept as the controls will show it.
        ParametrosSegmentacion& kept = values_[slot(p.metodo)];
        kept = p;
        kept.iteracionesCrecReg = std::clamp(p.iteracionesCrecReg, 0, kMaxIterations);
        kept.iteracionesJuntarReg = std::clamp(p.iteracionesJuntarReg, 0, kMaxIterations);
        kept.umbralCrecReg = ThresholdControl::representable(p.umbralCrecReg);
        kept.umbralJuntarReg = ThresholdControl::representable(p.umbralJuntarReg);
    }
    // display() is quiet and the other branch touches no control, so the save has to be scheduled
    // here.
    saveLater_->start();
}

// Swaps the controls' contents on a switch by the user. With 70 grow iterations under Regions,
// choosing Tiles stores the 70 in slot 0, then shows slot 1 and announces it once.
void LiveTuningPanel::methodChosen() {
    if (quiet_) return;
    // The chooser shows the new method already; the controls still hold the other's values.
    const SegmentationMethod chosen = method();
    const SegmentationMethod before = chosen == SegmentationMethod::Regions
                                          ? SegmentationMethod::Tiles
                                          : SegmentationMethod::Regions;
    ParametrosSegmentacion left = parameters();
    // parameters() has labelled the old numbers with the new method; the label is corrected before
    // they are stored.
    left.metodo = before;
    values_[slot(before)] = left;
    display(values_[slot(chosen)]);
    changed();
}

// The values are stored before the signal goes out, so a receiver that calls back into the panel
// finds them up to date.
void LiveTuningPanel::changed() {
    if (quiet_) return;
    values_[slot(method())] = parameters();
    saveLater_->start();
    emit parametersChanged(parameters());
}

void LiveTuningPanel::load() {
    // From the last start, and each method's defaults the first time.
    const QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    for (int i = 0; i < 2; ++i) {
        const ParametrosSegmentacion defaults = ParametrosSegmentacion::defaultsFor(kMethods[i]);
        // `metodo` is not read from the settings; it stays as the constructor set it, and
        // display() relies on it to pick the slot.
        ParametrosSegmentacion& p = values_[i];
        const QString& group = kMethodGroup[i];
        // The default stands in for a missing key; a stored text that is no number reads as 0.
        p.iteracionesCrecReg =
            settings.value(group + QStringLiteral("GrowIterations"), defaults.iteracionesCrecReg)
                .toInt();
        p.iteracionesJuntarReg =
            settings.value(group + QStringLiteral("JoinIterations"), defaults.iteracionesJuntarReg)
                .toInt();
        p.umbralCrecReg =
            settings.value(group + QStringLiteral("GrowThreshold"), defaults.umbralCrecReg)
                .toFloat();
        p.umbralJuntarReg =
            settings.value(group + QStringLiteral("JoinThreshold"), defaults.umbralJuntarReg)
                .toFloat();
    }
    SegmentationMethod chosen = kMethods[0];
    parseMethod(settings.value(kGroup + QStringLiteral("Method")).toString().toStdString(), chosen);
    // The other method's values pass through the controls too: kept as they can show them.
    display(values_[1 - slot(chosen)]);
    // The chosen method comes last because the final display() decides what the panel shows.
    display(values_[slot(chosen)]);
}

void LiveTuningPanel::save() const {
    QSettings settings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName));
    settings.setValue(kGroup + QStringLiteral("Method"), QString::fromLatin1(methodName(method())));
    for (int i = 0; i < 2; ++i) {
        // valuesFor() takes the shown method from the controls and the other from values_.
        const ParametrosSegmentacion p = valuesFor(kMethods[i]);
        const QString& group = kMethodGroup[i];
        settings.setValue(group + QStringLiteral("GrowIterations"), p.iteracionesCrecReg);
        settings.setValue(group + QStringLiteral("JoinIterations"), p.iteracionesJuntarReg);
        settings.setValue(group + QStringLiteral("GrowThreshold"), double(p.umbralCrecReg));
        settings.setValue(group + QStringLiteral("JoinThreshold"), double(p.umbralJuntarReg));
    }
}

void LiveTuningPanel::setPreviewShown(bool shown) {
    apply_->setEnabled(shown);
}

void LiveTuningPanel::setStatus(const QString& text) {
    status_->setText(text);
}

void LiveTuningPanel::keyPressEvent(QKeyEvent* event) {
    // Escape with a modifier goes on to QDockWidget. Accepting the plain one keeps it from
    // reaching the parent widgets.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit discardRequested();
        event->accept();
        return;
    }
    QDockWidget::keyPressEvent(event);
}

void LiveTuningPanel::closeEvent(QCloseEvent* event) {
    // The base class handles the event first, so closed() is emitted after a close that was
    // accepted.
    QDockWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

}  // namespace tesel::app
