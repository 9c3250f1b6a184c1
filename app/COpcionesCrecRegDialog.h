// Dialog 311: the four parameters of a segmentation run. Its OK runs the segmentation of the
// document's image and refreshes the views.
#pragma once

#include <QDialog>

#include "engine/ImagenCUDA.h"

class CTeselDoc;
class QLineEdit;
class QPushButton;

namespace tesel::app {

class COpcionesCrecRegDialog : public QDialog {
    Q_OBJECT
  public:
    explicit COpcionesCrecRegDialog(QWidget* parent = nullptr);

    CTeselDoc* m_document = nullptr;
    int m_growIterations = 0;
    int m_joinIterations = 0;
    float m_growThreshold = 0;
    float m_joinThreshold = 0;

    // Moves the values between the fields and the edits; reading stops at the first edit that
    // holds no valid number, after telling the user and putting the focus there.
    bool DoDataExchange(bool saveAndValidate);
    QLineEdit* edit(int id) const;
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // How the last OK's run ended (Hecha before any run).
    const ResultadoSegmentacion& lastResult() const { return lastResult_; }

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnInitDialog();

    QPushButton* ok_;
    QPushButton* cancel_;
    QLineEdit* edits_[4];
    bool initialised_ = false;
    ResultadoSegmentacion lastResult_;
};

}  // namespace tesel::app
