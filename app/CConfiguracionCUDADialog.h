// Dialog 1: the diagnostic report of device discovery and the choice of the device that the
// following segmentations run on.
#pragma once

#include <QDialog>
#include <sstream>
#include <vector>

#include "platform/gpu/GpuRuntime.h"

class CTeselDoc;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace tesel::app {

class CConfiguracionCUDADialog : public QDialog {
    Q_OBJECT
  public:
    // Takes the report, the device lists and the device in use from the document's engine.
    explicit CConfiguracionCUDADialog(CTeselDoc& document, QWidget* parent = nullptr);

    const std::wostringstream* m_report;
    const std::vector<cudaDeviceProp>* m_deviceProps;
    const std::vector<int>* m_deviceIds;
    CTeselDoc* m_document;
    int m_selectedDevice;
    QPlainTextEdit* m_reportEdit;  // control 1000
    QComboBox* m_deviceCombo;      // control 1001

    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // The report as the box shows it: "\r\n" (and a lone "\n" or "\r") break lines.
    static QString reportText(const std::wstring& report);

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();

    QPushButton* ok_;
    QPushButton* cancel_;
    bool initialised_ = false;
};

}  // namespace tesel::app
