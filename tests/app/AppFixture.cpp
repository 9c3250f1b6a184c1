/*
 * Runs the real program inside a test, works its dialogs and reads back its image and its view.
 * SetUp puts the settings, the GPU platform and the prompts in place before start builds the
 * CTeselApp. A modal dialog runs its own event loop inside the command that opens it, so
 * runCommand returns after the dialog has closed. Work for a dialog is therefore handed to
 * onNextModal, and answers for file dialogs are queued in prompts_, before the command runs.
 */
#include "tests/app/AppFixture.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "app/CMainFrame.h"
#include "app/COpcionesCrecRegDialog.h"
#include "app/CTeselView.h"
#include "app/CommandActions.h"
#include "app/Resources.h"
#include "document/CTeselDoc.h"
#include "platform/gpu/Platform.h"

namespace tesel::app::test {

QString coffeePath() {
    return QStringLiteral(TESEL_SOURCE_DIR "/data/coffee_600x400.bmp");
}

void onNextModal(std::function<void(QWidget*)> work) {
    auto* poll = new QTimer;
    // The count is shared because the lambda's own copies are const; 500 ticks of 10 ms give a
    // dialog about five seconds to open.
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, waited, work] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            if (++*waited > 500) {
                poll->deleteLater();
                ADD_FAILURE() << "no modal dialog opened";
            }
            return;
        }
        // Stopped before the work runs: the work may process events, and another tick would run it
        // again on the same dialog.
        poll->stop();
        poll->deleteLater();
        work(modal);
        // A dialog that the work left open is closed, so that the test goes on and fails.
        QTimer::singleShot(3000, modal, [modal] {
            // The dialog is the timer's context object, so a dialog destroyed earlier cancels this
            // check.
            if (auto* d = qobject_cast<QDialog*>(modal); d && d->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                d->reject();
            }
        });
    });
    poll->start(10);
}

ModalWatch::ModalWatch() : poll_(new QTimer) {
    QObject::connect(poll_, &QTimer::timeout, [this] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            saw_ = true;
            d->reject();
        }
    });
    poll_->start(10);
}

ModalWatch::~ModalWatch() {
    // The timer's lambda holds this, so the timer must go no later than the watch.
    delete poll_;
}

void runCommand(CTeselApp& app, int id) {
    app.mainFrame()->actions().action(id)->trigger();
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // processing events.
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool writeBmp(const QImage& image, const QString& path) {
    return image.convertToFormat(QImage::Format_RGB888).save(path, "BMP");
}

void AppTest::SetUp() {
    QSettings(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kProfileName)).clear();
    tesel::gpu::usePlatform(tesel::gpu::cpuPlatform());
    setPrompts(&prompts_);
    start();
}

void AppTest::TearDown() {
    stop();
    // The prompts are removed after stop, because closing the window may still ask about unsaved
    // work.
    setPrompts(nullptr);
}

void AppTest::start() {
    stop();
    app_ = std::make_unique<CTeselApp>();
    ASSERT_TRUE(app_->InitInstance());
    app_->mainFrame()->resize(900, 700);
    QApplication::processEvents();
}

void AppTest::stop() {
    if (!app_) return;
    app_->mainFrame()->close();
    app_.reset();
    QApplication::processEvents();
}

bool AppTest::openCoffee() {
    prompts_.answers << FakePrompts::choose(coffeePath());
    runCommand(*app_, ID_FILE_OPEN);
    const bool loaded = app_->document()->m_image->tieneImagen();
    if (!loaded) prompts_.messages.clear();
    return loaded;
}

bool AppTest::openFile(const QString& path) {
    prompts_.answers << FakePrompts::choose(path);
    runCommand(*app_, ID_FILE_OPEN);
    return app_->document()->m_image->tieneImagen();
}

void AppTest::segmentWith(int grow, int join, const char* growThreshold,
                          const char* joinThreshold) {
    onNextModal([=](QWidget* w) {
        auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
        ASSERT_NE(d, nullptr);
        d->edit(1002)->setText(QString::number(grow));
        d->edit(1003)->setText(QString::number(join));
        d->edit(1004)->setText(QString::fromLatin1(growThreshold));
        d->edit(1005)->setText(QString::fromLatin1(joinThreshold));
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
}

QByteArray AppTest::imageRows() const {
    const ImagenBMP& image = *app_->document()->m_image;
    if (!image.tieneImagen()) return {};
    // Copies the bytes, so a later change to the image does not alter rows taken earlier.
    return QByteArray(reinterpret_cast<const char*>(image.pixelRows),
                      qsizetype(image.infoHeader->biSizeImage));
}

QImage AppTest::viewPixels() {
    CTeselView* view = app_->view();
    QApplication::processEvents();
    // One fixed format lets tests compare two grabs with ==.
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace tesel::app::test
