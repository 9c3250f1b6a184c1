/*
 * Shows the engine's report on device discovery with a list of the devices found, and moves the
 * engine to the chosen one on OK. The constructor lays out the controls and keeps pointers into
 * the document's engine; the first show fills the controls from there. Nothing reaches the engine
 * before accept, which takes the device number from the combo's item data, not from its index.
 * Cancel therefore leaves the device in use as it was.
 */
#include "app/CConfiguracionCUDADialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "app/DialogUnits.h"
#include "app/UserPrompts.h"
#include "document/CTeselDoc.h"

namespace tesel::app {

// The report and the two lists are pointed to, not copied, so the document and its engine must
// outlive the dialog. m_selectedDevice is a copy taken here and does not follow later changes.
CConfiguracionCUDADialog::CConfiguracionCUDADialog(CTeselDoc& document, QWidget* parent)
    : QDialog(parent),
      m_report(&document.engine().diagnosticReport),
      m_deviceProps(&document.engine().deviceProps),
      m_deviceIds(&document.engine().deviceIds),
      m_document(&document),
      m_selectedDevice(document.engine().selectedDevice) {
    setObjectName(QStringLiteral("1"));
    setWindowTitle(QString::fromUtf8("Configuración CUDA"));
    // Set before du is built from font(), or the layout would be scaled for another font.
    setFont(dialogFont());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const DialogUnits du(font());
    setFixedSize(du.size(316, 183));

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("1"));
    ok_->setGeometry(du.rect(205, 162, 50, 14));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("2"));
    cancel_->setGeometry(du.rect(259, 162, 50, 14));

    m_reportEdit = new QPlainTextEdit(this);
    m_reportEdit->setObjectName(QStringLiteral("1000"));
    m_reportEdit->setGeometry(du.rect(24, 78, 270, 72));
    // Lines wrap at the box's edge: a long line (the notice that the device is the processor)
    // is read whole, without scrolling sideways.
    m_reportEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_reportEdit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_reportEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_reportEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_reportEdit->setTabChangesFocus(true);
    // An edit box's tab stops lie every 32 dialog units.
    m_reportEdit->setTabStopDistance(du.x(32));

    m_deviceCombo = new QComboBox(this);
    m_deviceCombo->setObjectName(QStringLiteral("1001"));
    const QRect comboRect = du.rect(90, 24, 90, 30);
    // Only position and width come from the rectangle; the height is the combo's own size hint,
    // not the 30 units.
    m_deviceCombo->setGeometry(comboRect.x(), comboRect.y(), comboRect.width(),
                               m_deviceCombo->sizeHint().height());
    m_deviceCombo->setEditable(false);

    auto* gpu = new QLabel(QStringLiteral("GPU seleccionada"), this);
    gpu->setGeometry(du.rect(24, 26, 57, 8));
    gpu->setBuddy(m_deviceCombo);
    auto* diag = new QLabel(QString::fromUtf8("Diagnósticos de la detección de GPUs"), this);
    diag->setGeometry(du.rect(24, 60, 120, 8));
    diag->setBuddy(m_reportEdit);
    for (QLabel* l : {gpu, diag}) l->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    setTabOrder(ok_, cancel_);
    setTabOrder(cancel_, m_reportEdit);
    setTabOrder(m_reportEdit, m_deviceCombo);

    connect(ok_, &QPushButton::clicked, this, &CConfiguracionCUDADialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

QString CConfiguracionCUDADialog::reportText(const std::wstring& report) {
    QString text = QString::fromStdWString(report);
    // The pairs go first: if each "\r" were replaced before them, "a\r\nb" would become "a\n\nb"
    // and show an empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void CConfiguracionCUDADialog::showEvent(QShowEvent* event) {
    // Filled on the first show only, so hiding and showing the dialog again keeps the current
    // choice.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CConfiguracionCUDADialog::OnInitDialog() {
    m_reportEdit->setPlainText(reportText(m_report->str()));
    m_deviceCombo->clear();
    if (m_deviceProps->empty()) {
        m_deviceCombo->addItem(QStringLiteral("(Ninguna)"), 0);
        m_deviceCombo->setCurrentIndex(0);
    } else {
        for (size_t k = 0; k < m_deviceProps->size(); ++k) {
            const char* name = (*m_deviceProps)[k].name;
            // The length is bounded by the array's size, so a name that fills it without a
            // terminator is not read past its end.
            const size_t length = strnlen(name, sizeof((*m_deviceProps)[k].name));
            // Names and ids are matched by position; a device without an id there carries -1.
            const int id = k < m_deviceIds->size() ? (*m_deviceIds)[k] : -1;
            m_deviceCombo->addItem(QString::fromUtf8(name, qsizetype(length)), id);
        }
        // findData gives -1 when the device in use is not listed; nothing is then selected, and
        // accept leaves the engine alone.
        m_deviceCombo->setCurrentIndex(m_deviceCombo->findData(m_selectedDevice));
    }
    // The box widens to its longest name, up to the report's right edge; the list that drops
    // down shows the longest name whole in any case.
    m_deviceCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const int widest = m_deviceCombo->sizeHint().width();
    // right() is the last pixel inside, hence the + 1. In dialog units the report ends at 24 + 270
    // = 294 and the combo starts at 90, so about 204 are left.
    const int room = m_reportEdit->geometry().right() + 1 - m_deviceCombo->x();
    const int designed = DialogUnits(font()).x(90);
    // std::clamp needs a lower bound no greater than the upper; the inner max ensures it even if
    // room is less than the designed width.
    m_deviceCombo->resize(std::clamp(widest, designed, std::max(designed, room)),
                          m_deviceCombo->height());
    m_deviceCombo->view()->setMinimumWidth(widest);
    ok_->setFocus(Qt::OtherFocusReason);
}

void CConfiguracionCUDADialog::accept() {
    // The dialog closes first, so a failure message is parented to the window behind it.
    QDialog::accept();
    const int index = m_deviceCombo->currentIndex();
    if (index < 0) return;
    const int device = m_deviceCombo->itemData(index).toInt();
    ImagenCUDA& engine = m_document->engine();
    if (m_deviceProps->empty()) {
        // "(Ninguna)": there is no device to move to, and the report says why.
        engine.selectedDevice = device;
        (void)engine.seleccionarDispositivo(device);
        return;
    }
    std::wstring motivo;
    if (!engine.seleccionarDispositivo(device, &motivo))
        prompts().message(parentWidget(),
                          QStringLiteral("No se ha podido usar el dispositivo %1: %2.")
                              .arg(device)
                              .arg(QString::fromStdWString(motivo)));
}

}  // namespace tesel::app
