#include "app/DialogFocusReturn.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>

namespace tesel::app {

DialogFocusReturn::DialogFocusReturn(QWidget* mainWindow, QObject* parent)
    : QObject(parent), mainWindow_(mainWindow) {
    qApp->installEventFilter(this);
}

bool DialogFocusReturn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Hide) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow()) return false;
    QPointer<QWidget> from =
        dialog->parentWidget() ? dialog->parentWidget()->window() : mainWindow_.data();
    // Once the dialog is gone: by then another dialog may have opened (a message after OK),
    // and that one keeps the keys.
    QTimer::singleShot(0, this, [from] {
        if (QApplication::activeWindow()) return;  // the window manager has seen to it
        QWidget* target = QApplication::activeModalWidget();
        if (!target) target = from;
        if (target && target->isVisible()) target->activateWindow();
    });
    return false;
}

}  // namespace tesel::app
