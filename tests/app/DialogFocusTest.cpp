// The keyboard goes back to the window a dialog came from when the dialog closes, also where no
// window manager hands it back (the off-screen platform behaves like a bare X server here).
#include <QMessageBox>

#include "app/CMainFrame.h"
#include "app/Resources.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

using DialogFocus = AppTest;

void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

TEST_F(DialogFocus, ClosingADialogGivesTheKeysBackToTheWindowBeneath) {
    CMainFrame* frame = app_->mainFrame();
    frame->show();
    frame->activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), frame);

    // About, and over it a message box: each one closed hands the keys one level down.
    QWidget* whileMessageOpen = nullptr;
    QWidget* afterMessage = nullptr;
    onNextModal([&](QWidget* about) {
        QTimer::singleShot(0, about, [&, about] {
            onNextModal([&](QWidget* box) {
                whileMessageOpen = QApplication::activeWindow();
                static_cast<QDialog*>(box)->accept();
            });
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Tesel"), QStringLiteral("x"),
                            QMessageBox::Ok, about);
            box.exec();
            settle();
            afterMessage = QApplication::activeWindow();
            static_cast<QDialog*>(about)->accept();
        });
    });
    runCommand(*app_, ID_APP_ABOUT);
    settle();
    EXPECT_NE(whileMessageOpen, nullptr);
    EXPECT_NE(whileMessageOpen, frame);
    EXPECT_NE(afterMessage, nullptr) << "the About box takes the keys back from the message";
    EXPECT_NE(afterMessage, frame);
    EXPECT_EQ(QApplication::activeWindow(), frame);
}

}  // namespace
}  // namespace tesel::app::test
