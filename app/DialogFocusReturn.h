// Gives the keyboard back to the window a dialog came from once the dialog has closed. A window
// manager does this on a desktop; without one (a bare X server) the X focus falls to the root
// window and every key is lost until the user clicks into the program again.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tesel::app {

class DialogFocusReturn : public QObject {
    Q_OBJECT
  public:
    // Watches every dialog of the application; `mainWindow` takes the keys back from dialogs
    // that have no parent.
    DialogFocusReturn(QWidget* mainWindow, QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> mainWindow_;
};

}  // namespace tesel::app
