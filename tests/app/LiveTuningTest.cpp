// The live tuning panel: its values, the preview's latest-wins rule, Aplicar as one step, what
// drops a preview, and the device its worker runs on.
#include <QComboBox>
#include <QDoubleSpinBox>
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

TEST_F(LiveTuning, StartsWithTheRegionsMethodAndKeepsEachMethodsValuesButTheDialogDoesNot) {
    EXPECT_TRUE(panel().isHidden()) << "shown when asked for";
    EXPECT_EQ(panel().windowTitle(), QString::fromUtf8("Segmentación en vivo"));
    EXPECT_EQ(app_->mainFrame()->dockWidgetArea(&panel()), Qt::RightDockWidgetArea);
    QComboBox* chooser = panel().methodChooser();
    ASSERT_EQ(chooser->count(), 2);
    EXPECT_EQ(chooser->itemText(0), "Regiones") << "the regions method first";
    EXPECT_EQ(chooser->itemText(1), "Crec Reg CUDA");
    const ParametrosSegmentacion regionsDefaults =
        ParametrosSegmentacion::defaultsFor(SegmentationMethod::Regions);
    EXPECT_EQ(panel().parameters(), regionsDefaults);
    EXPECT_FALSE(panel().joinIterations()->isEnabled()) << "the regions method joins to the end";
    EXPECT_EQ(panel().growSlider()->value(),
              ThresholdControl::positionOf(regionsDefaults.umbralCrecReg));
    EXPECT_EQ(panel().growIterations()->maximum(), 10000);
    EXPECT_EQ(panel().growIterations()->minimum(), 0);

    // The other method shows its own defaults, and its values are its own.
    chooser->setCurrentIndex(1);
    EXPECT_EQ(panel().parameters(), ParametrosSegmentacion{});
    EXPECT_TRUE(panel().joinIterations()->isEnabled());
    panel().joinThreshold()->setValue(0.75f);
    panel().joinIterations()->setValue(123);
    panel().growThreshold()->setValue(0.35f);
    const ParametrosSegmentacion tiles{50, 123, 0.35f, 0.75f};
    EXPECT_EQ(panel().parameters(), tiles);
    chooser->setCurrentIndex(0);
    EXPECT_EQ(panel().parameters(), regionsDefaults) << "the regions method's values stayed";
    panel().growIterations()->setValue(30);
    ParametrosSegmentacion regions = regionsDefaults;
    regions.iteracionesCrecReg = 30;
    EXPECT_EQ(panel().valuesFor(SegmentationMethod::Tiles), tiles);
    EXPECT_EQ(panel().valuesFor(SegmentationMethod::Regions), regions);

    start();
    EXPECT_EQ(panel().parameters(), regions) << "kept for the next start, with the method";
    EXPECT_EQ(panel().valuesFor(SegmentationMethod::Tiles), tiles);
    panel().methodChooser()->setCurrentIndex(1);
    start();
    EXPECT_EQ(panel().parameters(), tiles) << "the method chosen last";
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

TEST_F(LiveTuning, ThresholdsRunOnALogarithmicScaleFromAThousandthToOneWithThreeDecimals) {
    for (ThresholdControl* control : {panel().growThreshold(), panel().joinThreshold()}) {
        SCOPED_TRACE(control->objectName().toStdString());
        QSlider* slider = control->slider();
        QDoubleSpinBox* box = control->box();
        EXPECT_EQ(box->decimals(), 3);
        EXPECT_EQ(box->minimum(), 0.001);
        EXPECT_EQ(box->maximum(), 1.0);
        // Both ends reachable from the slider, and each tenfold the same length of it.
        slider->setValue(slider->minimum());
        EXPECT_EQ(control->value(), 0.001f);
        slider->setValue(slider->maximum());
        EXPECT_EQ(control->value(), 1.0f);
        const int span = slider->maximum() - slider->minimum();
        slider->setValue(slider->minimum() + span / 3);
        EXPECT_EQ(control->value(), 0.01f);
        slider->setValue(slider->minimum() + 2 * span / 3);
        EXPECT_EQ(control->value(), 0.1f);
        slider->setValue(slider->minimum() + span / 2);
        EXPECT_EQ(control->value(), 0.032f) << "10^-1.5, to three decimals";

        // Typed values and values set keep to the range and the three decimals.
        struct Case {
            const char* typed;
            float value;
        };
        for (const Case& c : {Case{"0.05", 0.05f}, Case{"0.1234", 0.123f}, Case{"1", 1.0f},
                              Case{"0.002", 0.002f}}) {
            box->selectAll();
            QTest::keyClicks(box, QString::fromLatin1(c.typed));
            EXPECT_EQ(control->value(), c.value) << c.typed;
            EXPECT_EQ(slider->value(), ThresholdControl::positionOf(c.value)) << c.typed;
        }
        for (const float set : {-2.5f, 0.0f, 0.0004f}) {
            control->setValue(set);
            EXPECT_EQ(control->value(), 0.001f) << set;
        }
        control->setValue(7);
        EXPECT_EQ(control->value(), 1.0f);
        control->setValue(0.2f);
        EXPECT_EQ(control->value(), 0.2f);

        // Several positions of the lowest tenfold show one value: a slider dragged there stays.
        slider->setValue(5);
        EXPECT_EQ(control->value(), 0.001f);
        EXPECT_EQ(slider->value(), 5);
    }
    // Which way makes the regions larger.
    EXPECT_TRUE(panel().joinThreshold()->slider()->toolTip().contains("más grandes"));
    EXPECT_TRUE(panel().joinThreshold()->box()->toolTip().contains("más alto, se juntan más"));
    EXPECT_TRUE(
        panel().growThreshold()->slider()->toolTip().contains("más alto, cada bloque "
                                                              "crece más lejos"));
}

TEST_F(LiveTuning, OnlyTheLatestOfChangesMadeDuringARunIsRunAndShown) {
    TESEL_NEED_IMAGE();
    panel().methodChooser()->setCurrentIndex(1);  // the tiles method, with all four values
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

    // The next previews start from the photograph as it was opened, whatever the image is now;
    // another photograph of the same size is that photograph from then on.
    for (const float threshold : {0.15f, 0.12f}) {
        panel().growThreshold()->setValue(threshold);
        ASSERT_TRUE(previewShown());
        EXPECT_EQ(rowsOf(bench().preview()), segmented({20, 70, threshold, 0.3f})) << threshold;
        runCommand(*app_, ID_EDIT_UNDO);  // the picture before Aplicar, same size
        ASSERT_EQ(imageRows(), original);
    }
    QImage mirrored(coffeePath());
    ASSERT_FALSE(mirrored.isNull());
    mirrored = mirrored.mirrored(true, false);
    const QString path = dir_.filePath("espejo.bmp");
    ASSERT_TRUE(writeBmp(mirrored, path));
    ASSERT_TRUE(openFile(path));
    const QByteArray other = imageRows();
    ASSERT_NE(other, original);
    panel().growThreshold()->setValue(0.2f);
    ASSERT_TRUE(previewShown());
    EXPECT_EQ(rowsOf(bench().preview()), segmented({20, 70, 0.2f, 0.3f}, other));
}

// After a run, "Crec Reg CUDA"'s or "Regiones"', the panel's next change is tried on the
// photograph as it was opened, with either method: never on the result on show.
TEST_F(LiveTuning, ChangesAreTriedOnThePhotographAsOpenedNeverOnTheResult) {
    TESEL_NEED_IMAGE();
    const QByteArray photograph = imageRows();
    showPanel();
    float threshold = 0.12f;
    for (const int command : {ID_CREC_REG_CUDA, ID_REGIONES, ID_CREC_REG_CUDA}) {
        onNextModal([](QWidget* w) { QTest::keyClick(w->focusWidget(), Qt::Key_Return); });
        runCommand(*app_, command);
        const QByteArray result = imageRows();
        ASSERT_NE(result, photograph) << command;
        for (const int method : {1, 0}) {
            bench().dropPreview();  // so that only the preview of this change counts
            panel().methodChooser()->setCurrentIndex(method);
            threshold = threshold == 0.12f ? 0.15f : 0.12f;
            panel().growThreshold()->setValue(threshold);
            ASSERT_TRUE(previewShown()) << command << " " << method;
            const ParametrosSegmentacion p = panel().parameters();
            const QByteArray shown = rowsOf(bench().preview());
            EXPECT_EQ(shown, segmented(p)) << command << " " << method;
            EXPECT_NE(shown, segmented(p, result)) << command << " " << method;
            EXPECT_EQ(imageRows(), result) << "a preview is not the image";
        }
    }
    // Aplicar makes it the image: one step from the result that stood.
    const QByteArray before = imageRows();
    const QByteArray shown = rowsOf(bench().preview());
    QTest::mouseClick(panel().applyButton(), Qt::LeftButton);
    EXPECT_EQ(imageRows(), shown);
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(imageRows(), before);
}

TEST_F(LiveTuning, AResultOlderThanTheImageIsNeverShown) {
    TESEL_NEED_IMAGE();
    showPanel();
    QSemaphore gate;
    std::atomic<int> started{0};
    bench().worker().setRunHook([&](const ParametrosSegmentacion&) {
        if (started++ == 0) gate.acquire();
    });
    panel().growThreshold()->setValue(0.15f);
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
    // Receives the prompts as well, because a way that opens a file dialog has to queue its answer
    // first.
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
    panel().growThreshold()->setValue(0.15f);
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
                    // The same file is opened again, so the corner has to look as it did before
                    // the preview.
                    prompts.answers << FakePrompts::choose(coffeePath());
                    runCommand(app, ID_FILE_OPEN);
                }},
        Dropper{"New", [](CTeselApp& app, FakePrompts&) { runCommand(app, ID_FILE_NEW); }},
        Dropper{"CrecRegCuda",
                [](CTeselApp& app, FakePrompts&) {
                    // Rejecting the dialog leaves the image unsegmented, so the preview must go
                    // although the command changes nothing.
                    onNextModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
                    runCommand(app, ID_CREC_REG_CUDA);
                }}),
    [](const ::testing::TestParamInfo<Dropper>& info) { return std::string(info.param.name); });

TEST_F(LiveTuning, SaysWhyThereIsNoPreview) {
    showPanel();
    panel().growThreshold()->setValue(0.15f);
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
    panel().growThreshold()->setValue(0.15f);
    ASSERT_TRUE(waitUntil([&] { return panel().statusLabel()->text().contains("grande"); }))
        << panel().statusLabel()->text().toStdString();
    EXPECT_FALSE(bench().preview());

    ASSERT_TRUE(engine.seleccionarDispositivo(large));
    panel().growThreshold()->setValue(0.12f);
    EXPECT_TRUE(previewShown()) << panel().statusLabel()->text().toStdString();
}

}  // namespace
}  // namespace tesel::app::test
