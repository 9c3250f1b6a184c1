// Memory the window cannot have: a preview, its boundaries or the view's reduced copies that do
// not fit are refused with what they need and what there is, and the committed image stays on
// show. The limit is this process's own address-space limit, lowered for a moment: a child
// process would lose the preview worker's thread at fork. Nothing is painted while it holds: Qt's
// painting waits for threads of its own that cannot start then.
#include <sys/resource.h>

#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QStatusBar>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/History.h"
#include "app/LiveTuningPanel.h"
#include "app/Mipmaps.h"
#include "app/RegionBoundaries.h"
#include "app/Resources.h"
#include "app/ViewState.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"
#include "tests/app/AppFixture.h"
#include "tests/support/Proceso.h"

namespace tesel::app::test {
namespace {

// This process may map what it maps now and `margin` bytes more, until the scope ends; `window`
// paints nothing meanwhile.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(size_t margin, QWidget* window = nullptr) : window_(window) {
        if (window_) window_->setUpdatesEnabled(false);
        ok_ = ::getrlimit(RLIMIT_AS, &before_) == 0;
        if (!ok_) return;
        rlimit lowered = before_;
        lowered.rlim_cur = tesel::test::espacioEnUso() + margin;
        ok_ = lowered.rlim_cur <= before_.rlim_max && ::setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() {
        if (ok_) ::setrlimit(RLIMIT_AS, &before_);
        if (window_) window_->setUpdatesEnabled(true);
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;
    bool ok() const { return ok_; }

  private:
    QWidget* window_;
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

    // A 3000 × 2000 picture made here: its rows (18 MB) are past what a check lets go.
    QString makeLarge() {
        QImage picture(3000, 2000, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = qRgb((x / 40) * 7 % 256, (y / 30) * 11 % 256, (x + y) % 256);
        }
        const QString path = dir_.filePath("grande.png");
        return picture.save(path, "PNG", 0) ? path : QString();
    }
    bool openLarge() {
        const QString path = makeLarge();
        if (path.isEmpty()) return false;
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

TEST_F(Memory, APhotographThatCannotBeHadIsRefusedAndTheImageBeforeStays) {
    TESEL_NEED_IMAGE();
    segmentWith(50, 50, "0.2", "0.2");
    const QByteArray before = imageRows();
    const QImage shown = viewPixels();
    const QString path = makeLarge();
    ASSERT_FALSE(path.isEmpty());
    prompts_.saveAnswers << SaveAnswer::Discard;
    {
        AddressSpaceLimit limit(kMargin, app_->mainFrame());
        ASSERT_TRUE(limit.ok());
        prompts_.answers << FakePrompts::choose(path);
        runCommand(*app_, ID_FILE_OPEN);
    }
    ASSERT_EQ(prompts_.messages.size(), 1);
    EXPECT_TRUE(prompts_.messages[0].startsWith(
        QString::fromUtf8("No se ha podido abrir el archivo «grande.png».\n")))
        << prompts_.messages[0].toStdString();
    // The loader's reason: the memory it could not have.
    EXPECT_TRUE(prompts_.messages[0].contains("memoria")) << prompts_.messages[0].toStdString();
    EXPECT_EQ(imageRows(), before);
    EXPECT_EQ(viewPixels(), shown);
    EXPECT_TRUE(app_->workbench()->history().canUndo()) << "the history stays too";
}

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
        AddressSpaceLimit limit(kMargin, app_->mainFrame());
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

// What the view draws beside the image: without memory for it, null and the reason; the view
// then draws from the rows themselves, or without the boundaries, and shows the reason.
TEST_F(Memory, ReducedCopiesAndBoundariesThatCannotBeHadAreRefusedWithTheReason) {
    ASSERT_TRUE(openLarge());
    segmentWith(50, 50, "0.2", "0.2");
    const EstadoImagen& result = app_->document()->estado();
    ASSERT_TRUE(result.esResultado());
    const BitmapInfoHeader& info = *app_->document()->m_image->infoHeader;
    std::wstring copiesWhy, bordersWhy;
    std::shared_ptr<const Mipmaps> copies;
    std::shared_ptr<const RegionBoundaries> borders;
    {
        AddressSpaceLimit limit(kMargin, app_->mainFrame());
        ASSERT_TRUE(limit.ok());
        copies = Mipmaps::make(result.filas->data(), info, copiesWhy);
        borders = RegionBoundaries::trace(result.regiones, bordersWhy);
    }
    EXPECT_FALSE(copies);
    EXPECT_TRUE(isMemoryRefusal(QString::fromStdWString(copiesWhy), "dibujar la imagen reducida"))
        << QString::fromStdWString(copiesWhy).toStdString();
    EXPECT_FALSE(borders);
    EXPECT_TRUE(
        isMemoryRefusal(QString::fromStdWString(bordersWhy), "trazar los bordes de las regiones"))
        << QString::fromStdWString(bordersWhy).toStdString();
    // With the memory back, both are made.
    copiesWhy.clear();
    EXPECT_TRUE(Mipmaps::make(result.filas->data(), info, copiesWhy));
    EXPECT_TRUE(RegionBoundaries::trace(result.regiones, bordersWhy));
}

}  // namespace
}  // namespace tesel::app::test
