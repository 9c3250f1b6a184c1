/*
 * Collects the iteration counts and thresholds for growing and joining regions, and runs the
 * segmentation with them on OK. The first show fills the four edits with the defaults of
 * ParametrosSegmentacion. On OK, accept reads them back through DoDataExchange, and only four
 * valid numbers close the dialog and start the run. The caller sets m_document beforehand; without
 * it OK merely closes the dialog.
 */
#include "app/COpcionesCrecRegDialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/DataExchange.h"
#include "app/DialogUnits.h"
#include "app/SegmentationRun.h"
#include "app/UserPrompts.h"
#include "document/CTeselDoc.h"
#include "document/Segmentacion.h"

namespace tesel::app {
namespace {

// The index order used throughout: 0 grow iterations, 1 join iterations, 2 grow threshold, 3 join
// threshold. A change here must be matched in the rectangles, the labels and DoDataExchange.
constexpr int kEditIds[4] = {1002, 1003, 1004, 1005};

}  // namespace

COpcionesCrecRegDialog::COpcionesCrecRegDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("311"));
    setWindowTitle(QStringLiteral("Opciones Crecimiento Regiones"));
    setFont(dialogFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const DialogUnits du(font());
    setFixedSize(du.size(316, 159));

    // The group boxes first, so that they lie beneath the controls they frame.
    auto* iteraciones = new QGroupBox(QStringLiteral("Iteraciones"), this);
    iteraciones->setGeometry(du.rect(12, 6, 288, 54));
    auto* umbrales = new QGroupBox(QStringLiteral("Umbrales"), this);
    umbrales->setGeometry(du.rect(12, 72, 288, 48));

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("1"));
    ok_->setGeometry(du.rect(198, 132, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("2"));
    cancel_->setGeometry(du.rect(252, 132, 50, 14));

    const QRect editRects[4] = {du.rect(96, 30, 40, 14), du.rect(240, 30, 40, 14),
                                du.rect(96, 90, 40, 14), du.rect(240, 90, 40, 14)};
    for (int i = 0; i < 4; ++i) {
        edits_[i] = new QLineEdit(this);
        edits_[i]->setObjectName(QString::number(kEditIds[i]));
        edits_[i]->setGeometry(editRects[i]);
    }
    struct Label {
        const char* text;
        QRect rect;
        QLineEdit* buddy;
    };
    const Label labels[4] = {{"Crec Reg", du.rect(54, 36, 30, 8), edits_[0]},
                             {"Juntar Reg", du.rect(192, 36, 36, 8), edits_[1]},
                             {"Crec Reg", du.rect(54, 95, 30, 8), edits_[2]},
                             {"Juntar Reg", du.rect(192, 95, 36, 8), edits_[3]}};
    for (const Label& l : labels) {
        auto* label = new QLabel(QString::fromUtf8(l.text), this);
        label->setGeometry(l.rect);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setBuddy(l.buddy);
    }

    setTabOrder(ok_, cancel_);
    setTabOrder(cancel_, edits_[0]);
    // Links 0 to 1, 1 to 2 and 2 to 3; the bound on i + 1 keeps the second index inside the array.
    for (int i = 0; i + 1 < 4; ++i) setTabOrder(edits_[i], edits_[i + 1]);

    connect(ok_, &QPushButton::clicked, this, &COpcionesCrecRegDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Looks an edit up by its control id: 1004 is at index 2, so it gives the grow threshold's edit.
// An unknown id gives nullptr, which the caller has to check for.
QLineEdit* COpcionesCrecRegDialog::edit(int id) const {
    for (int i = 0; i < 4; ++i)
        if (kEditIds[i] == id) return edits_[i];
    return nullptr;
}

void COpcionesCrecRegDialog::showEvent(QShowEvent* event) {
    // Done once, so a later show of the same dialog object keeps what the user typed instead of
    // going back to the defaults.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void COpcionesCrecRegDialog::OnInitDialog() {
    // Replaces whatever the fields held, so values a caller puts there before the first show do
    // not reach the edits.
    const ParametrosSegmentacion porDefecto;
    m_growIterations = porDefecto.iteracionesCrecReg;
    m_joinIterations = porDefecto.iteracionesJuntarReg;
    m_growThreshold = porDefecto.umbralCrecReg;
    m_joinThreshold = porDefecto.umbralJuntarReg;
    DoDataExchange(false);
    // The first control in the tab order takes the focus, so Enter runs the defaults at once.
    ok_->setFocus(Qt::OtherFocusReason);
}

bool COpcionesCrecRegDialog::DoDataExchange(bool saveAndValidate) {
    int* ints[2] = {&m_growIterations, &m_joinIterations};
    float* floats[2] = {&m_growThreshold, &m_joinThreshold};
    if (!saveAndValidate) {
        edits_[0]->setText(formatInt(*ints[0]));
        edits_[1]->setText(formatInt(*ints[1]));
        edits_[2]->setText(formatFloat(*floats[0]));
        edits_[3]->setText(formatFloat(*floats[1]));
        return true;
    }
    // Everything is read into locals first, so a bad number in the last edit leaves all four
    // fields unchanged, not some new and some old.
    int readInts[2];
    float readFloats[2];
    // Returns false itself, so that a failed check can tell the user and leave the method in one
    // statement.
    auto fail = [this](QLineEdit* e, const char* text) {
        prompts().message(this, QString::fromUtf8(text));
        e->setFocus(Qt::OtherFocusReason);
        e->selectAll();
        return false;
    };
    // The integers are checked before the thresholds: with 1003 and 1004 both wrong, the user
    // hears of 1003 now and of 1004 at the next OK.
    for (int i = 0; i < 2; ++i)
        if (!parseInt(edits_[i]->text(), readInts[i])) return fail(edits_[i], kEnterInteger);
    for (int i = 0; i < 2; ++i)
        if (!parseFloat(edits_[2 + i]->text(), readFloats[i]))
            return fail(edits_[2 + i], kEnterNumber);
    for (int i = 0; i < 2; ++i) *ints[i] = readInts[i];
    for (int i = 0; i < 2; ++i) *floats[i] = readFloats[i];
    return true;
}

void COpcionesCrecRegDialog::accept() {
    if (!DoDataExchange(true)) return;  // the message has been shown; the dialog stays open
    // Closes before the run, which is why the run is given parentWidget() and not this dialog, now
    // hidden.
    QDialog::accept();
    // The dialog still counts as accepted here, and lastResult_ keeps its former value.
    if (!m_document) return;
    lastResult_ = runSegmentation(
        *m_document, {m_growIterations, m_joinIterations, m_growThreshold, m_joinThreshold},
        parentWidget());
}

}  // namespace tesel::app
