// What the view shows over a small picture with known region ids: the original instead of the
// result, the result's opacity over the original, the regions' colours, the region boundaries at
// 1:1 and zoomed in, and the inspector's words for what lies under the pointer.
#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStatusBar>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/CommandActions.h"
#include "app/Inspector.h"
#include "app/RegionBoundaries.h"
#include "app/Resources.h"
#include "document/CTeselDoc.h"
#include "document/RegionColours.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

constexpr int kW = 6, kH = 4;
constexpr uint32_t N = RegionesImagen::kSinRegion;
// The region ids, top row first: region 1 on the left, 2 on the right, an unmarked bottom row
// and one unmarked pixel between.
constexpr uint32_t kIds[kH][kW] = {
    {1, 1, 1, 2, 2, 2},
    {1, 1, 1, 2, 2, 2},
    {1, 1, N, 2, 2, 2},
    {N, N, N, N, N, N},
};

QColor originalColour(int x, int y) {
    return QColor(10 * x, 20 * y, 100 + x + y);
}
// The result paints region 1 blue and region 2 red and keeps the unmarked pixels.
QColor resultColour(int x, int y) {
    const uint32_t id = kIds[y][x];
    return id == 1 ? QColor(0, 0, 200) : id == 2 ? QColor(200, 0, 0) : originalColour(x, y);
}
// The regions' mean colours in the table below, rounded half up.
QColor meanColour(int x, int y) {
    const uint32_t id = kIds[y][x];
    return id == 1 ? QColor(13, 20, 100) : id == 2 ? QColor(200, 0, 1) : originalColour(x, y);
}

class Display : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        QImage picture(kW, kH, QImage::Format_RGB888);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) picture.setPixelColor(x, y, originalColour(x, y));
        const QString path = dir_.filePath("etiquetas.bmp");
        ASSERT_TRUE(writeBmp(picture, path));
        ASSERT_TRUE(openFile(path));

        // The result as a preview of the document's image, with its regions.
        auto rows = std::make_shared<std::vector<unsigned char>>(*app_->document()->estado().filas);
        const size_t stride = 3 * kW + kW % 4;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                unsigned char* bgr = rows->data() + size_t(kH - 1 - y) * stride + 3 * size_t(x);
                const QColor c = resultColour(x, y);
                bgr[0] = uchar(c.blue());
                bgr[1] = uchar(c.green());
                bgr[2] = uchar(c.red());
            }
        auto regions = std::make_shared<RegionesImagen>();
        regions->ancho = kW;
        regions->alto = kH;
        for (const auto& row : kIds) regions->mapa.insert(regions->mapa.end(), row, row + kW);
        regions->tabla = {{1, 8, 1, 12.5, 20.2, 99.5, 0, 0, 2, 2},
                          {2, 9, 2, 200.4, 0, 0.5, 3, 0, 5, 2}};
        result_.filas = rows;
        result_.regiones = regions;
        result_.milisegundos = 12.3;
        view()->setPreview(result_);
    }

    CTeselView* view() { return app_->view(); }
    // The colour the view shows at the centre of image pixel (x, y) at `zoom`.
    QColor shownAt(int x, int y, int zoom = 1) {
        return viewPixels().pixelColor(10 + x * zoom + zoom / 2, 10 + y * zoom + zoom / 2);
    }

    EstadoImagen result_;
};

TEST_F(Display, ShowOriginalAndTheOpacityShowTheOriginalTheResultOrBoth) {
    struct Case {
        bool original;
        int opacity;
        std::function<QColor(int, int)> expected;  // null: a mix of both
    };
    const Case cases[] = {
        {false, 100, resultColour}, {true, 100, originalColour}, {false, 0, originalColour},
        {true, 50, originalColour}, {false, 50, nullptr},
    };
    for (const Case& c : cases) {
        view()->state().setShowOriginal(c.original);
        view()->state().setOpacity(c.opacity);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const QColor shown = shownAt(x, y);
                if (c.expected) {
                    EXPECT_EQ(shown, c.expected(x, y))
                        << x << "," << y << " original " << c.original << " at " << c.opacity;
                } else {
                    const QColor a = originalColour(x, y), b = resultColour(x, y);
                    EXPECT_NEAR(shown.red(), (a.red() + b.red()) / 2, 2) << x << "," << y;
                    EXPECT_NEAR(shown.blue(), (a.blue() + b.blue()) / 2, 2) << x << "," << y;
                }
            }
    }
    // The opacity slider and the menu drive the same state.
    app_->mainFrame()->opacitySlider()->setValue(25);
    EXPECT_EQ(view()->state().opacity(), 25);
    runCommand(*app_, ID_VIEW_SHOW_ORIGINAL);
    EXPECT_TRUE(view()->state().showOriginal());
}

TEST_F(Display, RegionsShowInTheResultsColoursTheirMeansOrDistinctColoursOneAtATime) {
    CommandActions& actions = app_->mainFrame()->actions();
    QAction* result = actions.action(ID_VIEW_RESULT_COLOURS);
    QAction* mean = actions.action(ID_VIEW_MEAN_COLOUR);
    QAction* distinct = actions.action(ID_VIEW_DISTINCT_COLOURS);
    EXPECT_EQ(result->text(), "Colores del resultado");
    EXPECT_EQ(mean->text(), "Color medio");
    EXPECT_EQ(distinct->text(), "Colores distintos");
    actions.updateAll();
    EXPECT_TRUE(result->isChecked()) << "the result as the run made it, first";
    EXPECT_FALSE(mean->isChecked());
    EXPECT_FALSE(distinct->isChecked());
    const QByteArray image = imageRows();

    const std::vector<tesel::RegionColour> distinctColours =
        tesel::distinctRegionColours(*result_.regiones);
    const auto distinctColour = [&](int x, int y) {
        const uint32_t id = kIds[y][x];
        if (id == N) return originalColour(x, y);
        const tesel::RegionColour c = distinctColours[id - 1];
        return QColor(c.r, c.g, c.b);
    };
    ASSERT_NE(distinctColour(0, 0), distinctColour(5, 0)) << "neighbours";
    struct Case {
        int command;
        RegionColouring colouring;
        std::function<QColor(int, int)> expected;
    };
    const Case cases[] = {
        {ID_VIEW_MEAN_COLOUR, RegionColouring::Mean, meanColour},
        {ID_VIEW_DISTINCT_COLOURS, RegionColouring::Distinct, distinctColour},
        {ID_VIEW_RESULT_COLOURS, RegionColouring::Result, resultColour},
        {ID_VIEW_DISTINCT_COLOURS, RegionColouring::Distinct, distinctColour},
    };
    for (const Case& c : cases) {
        runCommand(*app_, c.command);
        EXPECT_EQ(view()->state().regionColouring(), c.colouring) << c.command;
        for (QAction* a : {result, mean, distinct})
            EXPECT_EQ(a->isChecked(), a == actions.action(c.command)) << c.command;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                EXPECT_EQ(shownAt(x, y), c.expected(x, y)) << x << "," << y << " " << c.command;
        // Zoomed out the reduced copies are of the same picture.
        view()->zoomAbout(0.5, {});
        EXPECT_EQ(viewPixels().pixelColor(10, 10), c.expected(0, 0)) << c.command;
        view()->zoomAbout(1, {});
    }
    // The original still shows as it is; the image itself never changed.
    view()->state().setShowOriginal(true);
    EXPECT_EQ(shownAt(0, 0), originalColour(0, 0));
    view()->state().setShowOriginal(false);
    EXPECT_EQ(imageRows(), image);
    // The document's own result too, and a picture without regions as it is.
    app_->document()->aplicar(result_);
    ASSERT_TRUE(app_->document()->estado().esResultado());
    view()->clearPreview();
    runCommand(*app_, ID_VIEW_MEAN_COLOUR);
    EXPECT_EQ(shownAt(4, 1), meanColour(4, 1));
    runCommand(*app_, ID_EDIT_UNDO);
    EXPECT_EQ(shownAt(4, 1), originalColour(4, 1));
}

TEST_F(Display, BoundariesRunBetweenDifferentIdsAtOneToOneAndAlongPixelEdgesZoomedIn) {
    const QColor yellow = QColor::fromRgb(CTeselView::kBoundaryColour);
    runCommand(*app_, ID_VIEW_BOUNDARIES);
    ASSERT_TRUE(view()->state().boundaries());
    // At 1:1 a pixel carries the border when its right or lower neighbour has another id.
    const bool marked[kH][kW] = {
        {0, 0, 1, 0, 0, 0},
        {0, 0, 1, 0, 0, 0},
        {1, 1, 1, 1, 1, 1},
        {0, 0, 0, 0, 0, 0},
    };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(shownAt(x, y) == yellow, bool(marked[y][x])) << x << "," << y;

    // At 8:1 the border is two view pixels wide, on both sides of the edge between two pixels.
    view()->zoomAbout(8, {});
    const QImage shown = viewPixels();
    const auto at = [&](int vx, int vy) { return shown.pixelColor(vx, vy); };
    // The edge between columns 2 and 3 lies at view x 10 + 24 = 34, rows 0 and 1 of the image.
    for (int vy = 10; vy < 26; ++vy) {
        EXPECT_EQ(at(33, vy), yellow) << vy;
        EXPECT_EQ(at(34, vy), yellow) << vy;
        // Pixel (2, 1) has an unmarked pixel below it: its last view row is a border too.
        EXPECT_EQ(at(32, vy) == yellow, vy == 25) << vy;
        EXPECT_NE(at(35, vy), yellow) << vy;
    }
    // Inside a pixel, nothing.
    EXPECT_EQ(at(10 + 8 + 4, 10 + 4), resultColour(1, 0));
    // The edge under row 2 of region 1 (x 0 and 1), at view y 10 + 24 = 34.
    EXPECT_EQ(at(14, 33), yellow);
    EXPECT_EQ(at(14, 34), yellow);
    EXPECT_NE(at(14, 32), yellow);

    // Over the original too: the borders of the result on show.
    view()->state().setShowOriginal(true);
    EXPECT_EQ(viewPixels().pixelColor(33, 12), yellow);
    EXPECT_EQ(viewPixels().pixelColor(10 + 4, 10 + 4), originalColour(0, 0));
}

TEST_F(Display, WhatIsKeptBetweenRepaintsFollowsWhatItShows) {
    const QColor yellow = QColor::fromRgb(CTeselView::kBoundaryColour);
    view()->state().setOpacity(50);
    view()->state().setBoundaries(true);
    view()->zoomAbout(4, {});
    const auto at = [&](int x, int y) {
        return viewPixels().pixelColor(10 + 4 * x + 1, 10 + 4 * y + 1);
    };
    const QColor blended = at(4, 1);
    EXPECT_NE(blended, yellow);
    // Another result over the same original: all red, every pixel of region 2, the borders gone
    // but the one above the unmarked bottom row.
    EstadoImagen other = result_;
    auto rows = std::make_shared<std::vector<unsigned char>>(*result_.filas);
    const size_t stride = 3 * kW + kW % 4;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            unsigned char* bgr = rows->data() + size_t(y) * stride + 3 * size_t(x);
            bgr[0] = bgr[1] = 0;
            bgr[2] = 250;
        }
    auto regions = std::make_shared<RegionesImagen>(*result_.regiones);
    for (int y = 0; y < kH - 1; ++y)
        for (int x = 0; x < kW; ++x) regions->mapa[size_t(y) * kW + x] = 2;
    other.filas = rows;
    other.regiones = regions;
    view()->setPreview(other);
    EXPECT_NE(at(4, 1), blended) << "the result is drawn again";
    EXPECT_NE(at(0, 1), yellow) << "the borders are traced again";
    EXPECT_NE(at(2, 0), yellow);
    // The opacity alone changes: the original beneath stays, the result over it follows.
    view()->state().setOpacity(0);
    EXPECT_EQ(at(4, 1), originalColour(4, 1));
    view()->state().setBoundaries(false);
    view()->state().setOpacity(100);
    EXPECT_EQ(at(4, 1), QColor(250, 0, 0));
    // Scrolled: every layer is drawn for the new position.
    view()->state().setOpacity(50);
    view()->state().setBoundaries(true);
    const QImage before = viewPixels();
    view()->zoomAbout(8, {});
    EXPECT_NE(viewPixels(), before);
    view()->zoomAbout(4, {});
    EXPECT_EQ(viewPixels(), before);

    // Another picture of the same size opened, at the same zoom and place: its original shows
    // beneath the result.
    QImage white(kW, kH, QImage::Format_RGB888);
    white.fill(Qt::white);
    const QString path = dir_.filePath("blanca.bmp");
    ASSERT_TRUE(writeBmp(white, path));
    ASSERT_TRUE(openFile(path));
    view()->zoomAbout(4, {});
    view()->setPreview(result_);
    view()->state().setBoundaries(false);
    const QColor mix = at(4, 1);  // half white, half red
    EXPECT_NEAR(mix.red(), (255 + 200) / 2, 2);
    EXPECT_NEAR(mix.green(), 255 / 2, 2);
}

TEST_F(Display, TheInspectorNamesThePixelItsOriginalColourAndItsRegion) {
    view()->zoomAbout(8, {});
    CMainFrame* frame = app_->mainFrame();
    const auto hover = [&](int x, int y) {
        const QPoint p(10 + 8 * x + 4, 10 + 8 * y + 4);
        QMouseEvent move(QEvent::MouseMove, p, view()->viewport()->mapToGlobal(p), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &move);
        return frame->statusBar()->currentMessage();
    };
    EXPECT_EQ(hover(1, 1), QString::fromUtf8("x 1, y 1 · RGB 10, 20, 102 · región 1: 8 píxeles, "
                                             "color medio 13, 20, 100"));
    EXPECT_EQ(hover(5, 0), QString::fromUtf8("x 5, y 0 · RGB 50, 0, 105 · región 2: 9 píxeles, "
                                             "color medio 200, 0, 1"));
    EXPECT_EQ(hover(2, 2), QString::fromUtf8("x 2, y 2 · RGB 20, 40, 104 · sin región"));
    EXPECT_EQ(hover(4, 3), QString::fromUtf8("x 4, y 3 · RGB 40, 60, 107 · sin región"));
    // Off the image the status bar gives back what it showed.
    QMouseEvent away(QEvent::MouseMove, QPoint(300, 300),
                     view()->viewport()->mapToGlobal(QPoint(300, 300)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view()->viewport(), &away);
    EXPECT_TRUE(frame->statusBar()->currentMessage().isEmpty());
    EXPECT_FALSE(frame->messagePane()->isHidden());

    // Before any segmentation: the coordinates and the colour only.
    view()->clearPreview();
    EXPECT_EQ(hover(0, 0), QString::fromUtf8("x 0, y 0 · RGB 0, 0, 100"));

    EXPECT_EQ(Inspector::describeRun(result_),
              QString::fromUtf8("2 regiones · 70.8 % marcado · 12 ms"));
}

// Ids beyond a byte, or beyond 16 bits, are ids like any other: to the inspector, and to the
// boundaries, which also run between a region and no region.
TEST_F(Display, IdsOfAnySizeAreNamedAndBordered) {
    RegionesImagen many;
    many.metodo = SegmentationMethod::Regions;
    many.ancho = kW;
    many.alto = kH;
    many.mapa.assign(size_t(kW) * kH, 1);
    many.mapa[size_t(3) * kW + 5] = 300;  // the bottom right pixel
    many.mapa[size_t(3) * kW + 4] = 301;  // beyond the table
    many.tabla.resize(300);
    for (uint32_t id = 1; id <= 300; ++id) many.tabla[id - 1].etiqueta = id;
    many.tabla[0].pixeles = 22;
    many.tabla[299].pixeles = 1;
    many.tabla[299].mediaR = 1.5;
    many.tabla[299].mediaG = 2.5;
    many.tabla[299].mediaB = 3.4;
    EXPECT_EQ(Inspector::describePixel(*app_->document(), &many, 5, 3),
              QString::fromUtf8("x 5, y 3 · RGB 50, 60, 108 · región 300: 1 píxel, color medio 2, "
                                "3, 3"));
    EXPECT_EQ(Inspector::describePixel(*app_->document(), &many, 4, 3),
              QString::fromUtf8("x 4, y 3 · RGB 40, 60, 107 · sin región"));

    // Ids that agree in their low byte (1 and 257) or their low 16 bits (1 and 65537) still
    // differ; id 0 beside any other is a border.
    auto ids = std::make_shared<RegionesImagen>();
    ids->ancho = 4;
    ids->alto = 2;
    ids->mapa = {1, 257, 257,   65537,  //
                 0, 0,   65537, 65537};
    const RegionBoundaries borders(ids);
    const bool expected[2][4] = {{1, 1, 1, 0}, {0, 1, 0, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(borders.marked(x, y), expected[y][x]) << x << "," << y;
    auto one = std::make_shared<RegionesImagen>(*ids);
    one->mapa.assign(8, 70000);
    const RegionBoundaries none(one);
    for (int x = 0; x < 4; ++x) EXPECT_FALSE(none.marked(x, 0)) << x;
}

}  // namespace
}  // namespace tesel::app::test
