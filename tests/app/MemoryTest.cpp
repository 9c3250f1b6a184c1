// Memory the window cannot have: a preview, its boundaries or the view's reduced copies that do
// not fit are refused with what they need and what there is, and the committed image stays on
// show. The limit is this process's own address-space limit, lowered for a moment: a child
// process would lose the preview worker's thread at fork.
#include <sys/resource.h>

#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/LiveTuningPanel.h"
#include "app/Resources.h"
#include "app/ViewState.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"
#include "tests/app/AppFixture.h"
#include "tests/support/Proceso.h"

namespace tesel::app::test {
namespace {

// This process may map what it maps now and `margin` bytes more, until the scope ends.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(size_t margin) {
        ok_ = ::getrlimit(RLIMIT_AS, &before_) == 0;
        if (!ok_) return;
        rlimit lowered = before_;
        lowered.rlim_cur = tesel::test::espacioEnUso() + margin;
        ok_ = lowered.rlim_cur <= before_.rlim_max && ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() {
        if (ok_) ::setrlimit(RLIMIT_AS, &before_);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    rlimit before_{};
    bool ok_ = false;
};

constexpr size_t kMargin = size_t(4) << 20;  // far below what a 6 MP picture's copies take

class Memory : public AppTest {
  protected:
    void SetUp() override {
        if (!tesel::test::kLimiteDeMemoriaPosible)
            GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
        AppTest::SetUp();
    }
    LiveTuningPanel& panel() { return app_->workbench()->panel(); }
    Workbench& bench() { return *app_->workbench(); }

    // Opens a 3000 × 2000 picture made here: its rows (18 MB) are past what a check lets go.
    bool openLarge() {
        QImage picture(3000, 2000, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = qRgb((x / 40) * 7 % 256, (y / 30) * 11 % 256, (x + y) % 256);
        }
        const QString path = dir_.filePath("grande.png");
        if (!picture.save(path, "PNG", 0)) return false;
        prompts_.answers << FakePrompts::choose(path);
        runCommand(*app_, ID_FILE_OPEN);
        return prompts_.messages.isEmpty() && app_->document()->m_image->ancho() == 3000;
    }
    static bool isMemoryRefusal(const QString& text, const char* what) {
        return text.contains(QStringLiteral("No hay memoria suficiente para %1: necesita ")
                                 .arg(QString::fromUtf8(what))) &&
               text.contains(QStringLiteral(" MB"));
    }
};

TEST_F(Memory, APreviewThatCannotBeHadIsRefusedAndTheImageStays) {
    // The worker's engine is made on a picture that fits, before the limit.
    TESEL_NEED_IMAGE();
    runCommand(*app_, ID_VIEW_LIVE_TUNING);
    panel().growIterations()->setValue(40);
    ASSERT_TRUE(waitUntil([&] { return bool(bench().preview()); }));
    ASSERT_TRUE(openLarge());
    const QByteArray committed = imageRows();
    const QImage shown = viewPixels();
    QString status;
    {
        AddressSpaceLimit limit(kMargin);
        ASSERT_TRUE(limit.ok());
        panel().growIterations()->setValue(30);
        waitUntil([&] { return !panel().statusLabel()->text().startsWith("Segmentando"); });
        status = panel().statusLabel()->text();
    }
    EXPECT_TRUE(status.startsWith("No se ha podido segmentar la imagen.\n"))
        << status.toStdString();
    EXPECT_TRUE(isMemoryRefusal(status, "segmentar la imagen")) << status.toStdString();
    EXPECT_FALSE(bench().preview());
    EXPECT_EQ(imageRows(), committed);
    EXPECT_EQ(viewPixels(), shown);
    EXPECT_FALSE(app_->document()->IsModified());

    // With the memory back, the next change previews as ever.
    panel().growIterations()->setValue(20);
    EXPECT_TRUE(waitUntil([&] { return bool(bench().preview()); }))
        << panel().statusLabel()->text().toStdString();
}

TEST_F(Memory, ReducedCopiesAndBoundariesThatCannotBeHadAreLeftOutAndSaidSo) {
    ASSERT_TRUE(openLarge());
    segmentWith(50, 50, "0.2", "0.2");
    ASSERT_TRUE(app_->document()->estado().esResultado());
    CTeselView& view = *app_->view();
    view.state().setZoom(0.25);
    const QImage reduced = viewPixels();  // from the copies made with memory to spare
    view.state().setZoom(1);
    // A new result: neither its copies nor its boundaries exist yet.
    segmentWith(20, 80, "0.1", "0.3");
    QImage drawn;
    QString told;
    {
        AddressSpaceLimit limit(kMargin);
        ASSERT_TRUE(limit.ok());
        view.state().setZoom(0.25);
        view.state().setBoundaries(true);
        drawn = viewPixels();
        told = app_->mainFrame()->statusBar()->currentMessage();
    }
    EXPECT_FALSE(drawn.isNull());
    EXPECT_NE(drawn, reduced) << "the new result is drawn, from its rows";
    EXPECT_TRUE(isMemoryRefusal(told, "dibujar la imagen reducida") ||
                isMemoryRefusal(told, "trazar los bordes de las regiones"))
        << told.toStdString();
    // With the memory back, what was left out is not tried at every repaint, but a new
    // result gets its boundaries.
    segmentWith(50, 50, "0.2", "0.2");
    EXPECT_FALSE(viewPixels().isNull());
}

}  // namespace
}  // namespace tesel::app::test
