// The live tuning panel: its values, the preview's latest-wins rule, Aplicar as one step, what
// drops a preview, and the device its worker runs on.
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <atomic>
#include <cstring>

#include "app/CMainFrame.h"
#include "app/COpcionesCrecRegDialog.h"
#include "app/CTeselView.h"
#include "app/History.h"
#include "app/LiveTuningPanel.h"
#include "app/PreviewWorker.h"
#include "app/Resources.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"
#include "platform/gpu/Platform.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

class LiveTuning : public AppTest {
  protected:
    LiveTuningPanel& panel() { return app_->workbench()->panel(); }
    Workbench& bench() { return *app_->workbench(); }
    void showPanel() {
        if (panel().isHidden()) runCommand(*app_, ID_VIEW_LIVE_TUNING);
        ASSERT_FALSE(panel().isHidden());
    }
    // Waits for the preview of the latest change.
    bool previewShown() {
        return waitUntil([&] { return bool(bench().preview()); });
    }
    // The coffee cup segmented with `p` outside the window program, as its pixel rows.
    // With `from`, the cup's pixel rows are those rows first.
    static QByteArray segmented(const ParametrosSegmentacion& p, const QByteArray& from = {}) {
        ImagenBMP image;
        if (!image.loadBMP(coffeePath().toStdWString())) return {};
        if (!from.isEmpty()) {
            if (from.size() != qsizetype(image.infoHeader->biSizeImage)) return {};
            std::memcpy(image.pixelRows, from.constData(), size_t(from.size()));
        }
        if (!segmentarImagen(image, p).ok()) return {};
        return QByteArray(reinterpret_cast<const char*>(image.pixelRows),
                          qsizetype(image.infoHeader->biSizeImage));
    }
    static QByteArray rowsOf(const EstadoImagen& e) {
        return e ? QByteArray(reinterpret_cast<const char*>(e.filas->data()),
                              qsizetype(e.filas->size()))
                 : QByteArray();
    }
};

TEST_F(LiveTuning, StartsFromTheDefaultsAndRemembersItsValuesButTheDialogDoesNot) {
    EXPECT_TRUE(panel().isHidden()) << "shown when asked for";
    EXPECT_EQ(panel().windowTitle(), QString::fromUtf8("Segmentación en vivo"));
    EXPECT_EQ(app_->mainFrame()->dockWidgetArea(&panel()), Qt::RightDockWidgetArea);
    EXPECT_EQ(panel().parameters(), ParametrosSegmentacion{});
    EXPECT_EQ(panel().growSlider()->value(), 20);
    EXPECT_EQ(panel().growIterations()->maximum(), 10000);
    EXPECT_EQ(panel().growIterations()->minimum(), 0);

    // The slider moves in hundredths and the box beside it follows, and the other way round.
    panel().growSlider()->setValue(35);
    EXPECT_EQ(panel().growThreshold()->value(), 0.35f);
    panel().joinThreshold()->setValue(0.75f);
    EXPECT_EQ(panel().joinSlider()->value(), 75);
    // The box takes what the dialog takes, beyond the slider's range too.
    panel().joinThreshold()->setValue(-2.5f);
    EXPECT_EQ(panel().joinSlider()->value(), 0);
    panel().joinIterations()->setValue(123);
    const ParametrosSegmentacion chosen{50, 123, 0.35f, -2.5f};
    EXPECT_EQ(panel().parameters(), chosen);

    start();
    EXPECT_EQ(panel().parameters(), chosen) << "kept for the next start";
    TESEL_NEED_IMAGE();
    QStringList texts;
    onNextModal([&](QWidget* w) {
        auto* d = qobject_cast<COpcionesCrecRegDialog*>(w);
        ASSERT_NE(d, nullptr);
        for (int id : {1002, 1003, 1004, 1005}) texts << d->edit(id)->text();
        d->reject();
    });
    runCommand(*app_, ID_CREC_REG_CUDA);
    EXPECT_EQ(texts, (QStringList{"50", "50", "0.2", "0.2"}));
}

TEST_F(LiveTuning, OnlyTheLatestOfChangesMadeDuringARunIsRunAndShown) {
    TESEL_NEED_IMAGE();
    showPanel();
    const QByteArray original = imageRows();
    QSemaphore gate;
    std::atomic<int> started{0};
    bench().worker().setRunHook([&](const ParametrosSegmentacion&) {
        if (started++ == 0) gate.acquire();  // the first run waits for the test
    });
    int shown = 0;
    QObject::connect(&bench(), &Workbench::previewShown, [&] { ++shown; });

    panel().growThreshold()->setValue(0.1f);
    ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }));
    // Three changes while that run is going.
    panel().joinThreshold()->setValue(0.3f);
    panel().growIterations()->setValue(20);
    panel().joinIterations()->setValue(70);
    const ParametrosSegmentacion last{20, 70, 0.1f, 0.3f};
    gate.release();
    ASSERT_TRUE(previewShown());
    QTest::qWait(200);  // nothing more arrives
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(started.load(), 2) << "the run in progress, then only the last change";
    const QByteArray expected = segmented(last);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(rowsOf(bench().preview()), expected);
    EXPECT_EQ(imageRows(), original) << "a preview is not the image";
    EXPECT_TRUE(panel().applyButton()->isEnabled());

    // Aplicar commits what is shown, as one step.
    QTest::mouseClick(panel().applyButton(), Qt::LeftButton);
    EXPECT_EQ(imageRows(), expected);
    EXPECT_FALSE(bench().preview());
    EXPECT_FALSE(panel().applyButton()->isEnabled());
    EXPECT_TRUE(app_->document()->IsModified());
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), original);
    runCommand(*app_, ID_EDIT_REDO);
    EXPECT_EQ(imageRows(), expected);
    bench().worker().setRunHook(nullptr);

    // The next previews start from the image as it now stands, each time: the worker keeps the
    // picture it loaded only while it is the same state.
    for (const float threshold : {0.15f, 0.12f}) {
        const QByteArray from = imageRows();
        panel().growThreshold()->setValue(threshold);
        ASSERT_TRUE(previewShown());
        EXPECT_EQ(rowsOf(bench().preview()), segmented({20, 70, threshold, 0.3f}, from))
            << threshold;
        runCommand(*app_, ID_EDIT_UNDO);  // the picture before Aplicar, same size
        ASSERT_EQ(imageRows(), original);
    }
}

TEST_F(LiveTuning, AResultOlderThanTheImageIsNeverShown) {
    TESEL_NEED_IMAGE();
    showPanel();
    QSemaphore gate;
    std::atomic<int> started{0};
    bench().worker().setRunHook([&](const ParametrosSegmentacion&) {
        if (started++ == 0) gate.acquire();
    });
    panel().growThreshold()->setValue(0.1f);
    ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }));
    segmentWith(50, 50, "0.2", "0.2");  // the image changes under the run
    gate.release();
    QTest::qWait(300);
    EXPECT_FALSE(bench().preview());
    bench().worker().setRunHook(nullptr);
}

// What drops a preview on show: the image is drawn again as it stands.
struct Dropper {
    const char* name;
    std::function<void(CTeselApp&, FakePrompts&)> drop;
};

void PrintTo(const Dropper& d, std::ostream* os) {
    *os << d.name;
}

class PreviewDrop : public LiveTuning, public ::testing::WithParamInterface<Dropper> {};

TEST_P(PreviewDrop, LeavesTheImageAsItStands) {
    TESEL_NEED_IMAGE();
    // The corner of the view that shows whether or not the panel takes room.
    const auto corner = [this] { return viewPixels().copy(0, 0, 400, 300); };
    const QImage committed = corner();
    showPanel();
    panel().growThreshold()->setValue(0.1f);
    ASSERT_TRUE(previewShown());
    ASSERT_NE(corner(), committed);
    GetParam().drop(*app_, prompts_);
    EXPECT_FALSE(bench().preview());
    EXPECT_FALSE(panel().applyButton()->isEnabled());
    EXPECT_EQ(corner(), committed);
    EXPECT_FALSE(app_->document()->IsModified());
    EXPECT_FALSE(bench().history().canUndo());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PreviewDrop,
    ::testing::Values(
        Dropper{"Escape",
                [](CTeselApp& app, FakePrompts&) { QTest::keyClick(app.view(), Qt::Key_Escape); }},
        Dropper{"EscapeInThePanel",
                [](CTeselApp& app, FakePrompts&) {
                    QTest::keyClick(&app.workbench()->panel(), Qt::Key_Escape);
                }},
        Dropper{"ClosingThePanel",
                [](CTeselApp& app, FakePrompts&) { app.workbench()->panel().close(); }},
        Dropper{"LiveTuningUnticked",
                [](CTeselApp& app, FakePrompts&) { runCommand(app, ID_VIEW_LIVE_TUNING); }},
        Dropper{"Open",
                [](CTeselApp& app, FakePrompts& prompts) {
                    prompts.answers << FakePrompts::choose(coffeePath());
                    runCommand(app, ID_FILE_OPEN);
                }},
        Dropper{"New", [](CTeselApp& app, FakePrompts&) { runCommand(app, ID_FILE_NEW); }},
        Dropper{"CrecRegCuda",
                [](CTeselApp& app, FakePrompts&) {
                    onNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
                    runCommand(app, ID_CREC_REG_CUDA);
                }}),
    [](const ::testing::TestParamInfo<Dropper>& info) { return std::string(info.param.name); });

TEST_F(LiveTuning, SaysWhyThereIsNoPreview) {
    showPanel();
    panel().growThreshold()->setValue(0.1f);
    EXPECT_EQ(panel().statusLabel()->text(), "Cargue primero una imagen.");
    EXPECT_FALSE(bench().preview());
}

// Two devices: the worker must run on the one chosen for the document, which here is too small
// to join the coffee cup's 551 tiles.
TEST_F(LiveTuning, TheWorkerRunsOnTheDeviceChosenInConfiguracionCuda) {
    tesel::gpu::PlatformDescription platform;
    int line = 0;
    std::string error;
    ASSERT_TRUE(tesel::gpu::parsePlatformDescription(
        "driver 4000\n"
        "device name=\"Grande\" major=2 minor=0 multiprocessors=16 clock=1500000\n"
        "device name=\"Pequeña\" major=2 minor=0 multiprocessors=2 clock=1000000 "
        "memory=3000000\n",
        platform, line, error))
        << error;
    tesel::gpu::usePlatform(platform);
    start();
    TESEL_NEED_IMAGE();
    ImagenCUDA& engine = app_->document()->engine();
    int small = -1, large = -1;
    for (size_t k = 0; k < engine.deviceProps.size(); ++k)
        (std::string(engine.deviceProps[k].name) == "Grande" ? large : small) = engine.deviceIds[k];
    ASSERT_GE(small, 0);
    ASSERT_GE(large, 0);
    showPanel();

    ASSERT_TRUE(engine.seleccionarDispositivo(small));
    panel().growThreshold()->setValue(0.1f);
    ASSERT_TRUE(waitUntil([&] { return panel().statusLabel()->text().contains("grande"); }))
        << panel().statusLabel()->text().toStdString();
    EXPECT_FALSE(bench().preview());

    ASSERT_TRUE(engine.seleccionarDispositivo(large));
    panel().growThreshold()->setValue(0.15f);
    EXPECT_TRUE(previewShown()) << panel().statusLabel()->text().toStdString();
}

}  // namespace
}  // namespace tesel::app::test
