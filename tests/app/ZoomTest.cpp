// Zoom and scroll: the steps, Actual Size giving back the Parts' 1:1 drawing pixel for pixel,
// sharp squares above 1:1 and filtering below, zooming about the pointer, the keys that scroll,
// and the drawing that stays 1:1 whatever the view shows.
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/Mipmaps.h"
#include "app/Resources.h"
#include "app/ViewState.h"
#include "document/CTeselDoc.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

// Climbs from the smallest zoom to the largest with stepIn, then walks the same list back with
// stepOut.
TEST(ViewStateSteps, GoFromOneThirtySecondToThirtyTwoAndBackThroughWholeFactors) {
    std::vector<double> up{ViewState::kMinZoom};
    while (up.back() < ViewState::kMaxZoom) up.push_back(ViewState::stepIn(up.back()));
    // Compared without tolerance, so each step below 1 must be the very double that 1.0 / n gives.
    const std::vector<double> expected{
        1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 1,
        2,        3,        4,        6,        8,       12,      16,      24,      32};
    EXPECT_EQ(up, expected);
    EXPECT_EQ(ViewState::stepIn(32), 32) << "no further than 32";
    EXPECT_EQ(ViewState::stepOut(1.0 / 32), 1.0 / 32) << "no smaller than 1/32";
    for (size_t i = expected.size() - 1; i > 0; --i)
        EXPECT_EQ(ViewState::stepOut(expected[i]), expected[i - 1]) << expected[i];
    // From a factor between the steps (Fit to Window) to the next step either way.
    EXPECT_EQ(ViewState::stepIn(0.7), 1);
    // 0.7 lies between 1/2 and 1, and neither direction may skip its neighbour.
    EXPECT_EQ(ViewState::stepOut(0.7), 0.5);
}

// The factor is the smaller of the two quotients of area less margins by image, kept within 1/32
// and 32.
TEST(ViewStateSteps, FittingKeepsTheMarginsAndWholeFactorsAbove1To1) {
    struct Case {
        QSize image, area;
        double zoom;
    };
    const Case cases[] = {
        {{600, 400}, {620, 420}, 1},           // exactly with its margins
        {{600, 400}, {320, 420}, 0.5},         // the width decides
        {{4000, 3000}, {820, 620}, 0.2},       // a 12 MP photograph
        {{40, 40}, {820, 620}, 15},            // 15.0 of 15.0
        {{40, 30}, {700, 700}, 17},            // 17.0 wide, 22.7 high: whole
        {{100000, 10}, {620, 420}, 1.0 / 32},  // never below 1/32
        {{2, 2}, {2000, 2000}, 32},            // never above 32
    };
    // The last argument is the margin on each side. For 600 × 400 in 320 × 420 that gives 300 /
    // 600 = 0.5 and 400 / 400 = 1, so 0.5. For 2 × 2 in 2000 × 2000 it gives 990, held at 32; for
    // 100000 × 10 it gives 0.006, raised to 1/32.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ViewState::fitting(c.image, c.area, 10), c.zoom)
            << c.image.width() << "x" << c.image.height() << " in " << c.area.width() << "x"
            << c.area.height();
    EXPECT_EQ(ViewState::zoomText(1), "100 %");
    // 3.125 is cut to one decimal, while whole percentages are written without any.
    EXPECT_EQ(ViewState::zoomText(1.0 / 32), "3.1 %");
    EXPECT_EQ(ViewState::zoomText(1.0 / 3), "33.3 %");
    EXPECT_EQ(ViewState::zoomText(32), "3200 %");
}

// Builds a small image whose averages can be worked out by hand, then checks the copies and which
// of them serves each zoom.
TEST(Mipmaps, HalveAndAverageEveryPixelDownToOneThirtySecond) {
    // 5 × 3 pixels, bottom-up rows of 15 bytes padded to 16: the value of pixel (x, y from the
    // top) is 10 x + 50 y in every channel.
    const int w = 5, h = 3;
    const size_t stride = 16;
    std::vector<unsigned char> rows(stride * h, 0);
    // Row h - 1 - y puts the top row last: y = 0 starts at byte 32. The largest value is 10 × 4 +
    // 50 × 2 = 140, so it fits in a byte.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rows[size_t(h - 1 - y) * stride + 3 * size_t(x) + size_t(c)] =
                    static_cast<unsigned char>(10 * x + 50 * y);
    BitmapInfoHeader info{40, w, h, 1, 24, 0, uint32_t(rows.size()), 0, 0, 0, 0};
    const Mipmaps copies(rows.data(), info);
    const QImage* half = copies.levelFor(0.5);
    ASSERT_NE(half, nullptr);
    // Odd sizes round up, 5 to 3 and 3 to 2, so the last column and row are not lost.
    EXPECT_EQ(half->size(), QSize(3, 2));
    // The mean of each 2 × 2 block, rounded; the last column and row stand in for what is beyond.
    const int expected[2][3] = {{30, 50, 65}, {105, 125, 140}};
    // Top left: (0 + 10 + 50 + 60) / 4 = 30. At the right edge column 4 counts twice: (40 + 40 +
    // 90 + 90) / 4 = 65. In the bottom row 100 and 110 give 105.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(qRed(half->pixel(x, y)), expected[y][x]) << x << y;
    const QImage* quarter = copies.levelFor(0.25);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(quarter->size(), QSize(2, 1));
    // The quarter is made from the half, not from the image. The + 2 rounds to nearest: 310 / 4 =
    // 77.5 becomes 78.
    EXPECT_EQ(qRed(quarter->pixel(0, 0)), (30 + 50 + 105 + 125 + 2) / 4);

    // Which copy serves which zoom: the image itself above a half.
    EXPECT_EQ(copies.levelFor(0.75), nullptr);
    // The copy chosen is the smallest that need not be enlarged: at 1/3 the half is still reduced,
    // whereas the quarter would have to grow. Pointers are compared, so the same copy must be
    // returned each time.
    EXPECT_EQ(copies.levelFor(1.0 / 3), half);
    EXPECT_EQ(copies.levelFor(0.3), half) << "a quarter would be enlarged";
    EXPECT_EQ(copies.levelFor(0.25), quarter);
    EXPECT_EQ(copies.levelFor(1.0 / 32), quarter) << "none smaller is made of 2 × 1 pixels";
    // The sixth field is the compression; rows that are not plain cannot be averaged.
    EXPECT_FALSE(Mipmaps::canReduce(BitmapInfoHeader{40, w, h, 1, 24, 1, 0, 0, 0, 0, 0}));
}

using Zoom = AppTest;

// Each way of leaving 1:1, and Actual Size after it.
struct Away {
    // Names the way in the failure messages.
    const char* name;
    std::function<void(CTeselApp&)> go;
};

// The ways run one after another in the same view, each starting from the 1:1 state the one before
// was brought back to.
TEST_F(Zoom, ActualSizeGivesBackTheOneToOneDrawingPixelForPixel) {
    TESEL_NEED_IMAGE();
    // Smaller than the photograph, so that every way changes what shows.
    app_->mainFrame()->resize(500, 450);
    // Taken before any zooming; it also fixes the scroll position that Actual Size has to give
    // back.
    const QImage oneToOne = viewPixels();
    const Away ways[] = {{"zoom in", [](CTeselApp& a) { runCommand(a, ID_VIEW_ZOOM_IN); }},
                         {"zoom in three times",
                          [](CTeselApp& a) {
                              for (int i = 0; i < 3; ++i) runCommand(a, ID_VIEW_ZOOM_IN);
                          }},
                         {"zoom out twice",
                          [](CTeselApp& a) {
                              for (int i = 0; i < 2; ++i) runCommand(a, ID_VIEW_ZOOM_OUT);
                          }},
                         {"fit to window", [](CTeselApp& a) { runCommand(a, ID_VIEW_FIT); }},
                         {"in twice, out once", [](CTeselApp& a) {
                              runCommand(a, ID_VIEW_ZOOM_IN);
                              runCommand(a, ID_VIEW_ZOOM_IN);
                              runCommand(a, ID_VIEW_ZOOM_OUT);
                          }}};
    for (const Away& way : ways) {
        way.go(*app_);
        // Without this check a way that did nothing would pass the comparison below.
        EXPECT_NE(viewPixels(), oneToOne) << way.name << ": the view changed";
        runCommand(*app_, ID_VIEW_ACTUAL_SIZE);
        EXPECT_EQ(app_->view()->state().zoom(), 1) << way.name;
        EXPECT_EQ(viewPixels(), oneToOne) << way.name;
    }
}

// The keys are sent to the view, not to the frame, so this covers the path from the focused widget
// to the menu's shortcuts.
TEST_F(Zoom, TheKeysOfTheMenuReachTheView) {
    TESEL_NEED_IMAGE();
    CMainFrame* frame = app_->mainFrame();
    // Shortcuts are matched only in a window that is shown.
    frame->show();
    QApplication::processEvents();
    const QImage oneToOne = viewPixels();
    struct Key {
        QKeyCombination keys;
        double zoom;
    };
    // The factors are cumulative: 1 goes to 2, 3, back to 2, then to 1, and the fit leaves it at
    // 1.
    const Key keys[] = {
        {Qt::ControlModifier | Qt::Key_Plus, 2},  {Qt::ControlModifier | Qt::Key_Equal, 3},
        {Qt::ControlModifier | Qt::Key_Minus, 2}, {Qt::ControlModifier | Qt::Key_0, 1},
        {Qt::ControlModifier | Qt::Key_9, 1},  // 600 × 400 fits 900 × 700 at 1:1 only
    };
    for (const Key& k : keys) {
        QTest::keyClick(app_->view(), k.keys.key(), k.keys.keyboardModifiers());
        EXPECT_EQ(app_->view()->state().zoom(), k.zoom)
            << QKeySequence(k.keys).toString().toStdString();
        // The pane in the status bar must follow each change of zoom, not only the view.
        EXPECT_EQ(frame->zoomPane()->text(), ViewState::zoomText(k.zoom));
    }
    EXPECT_EQ(viewPixels(), oneToOne);
}

// A picture of 4 × 2 pixels: a black and white checkerboard.
QImage checkerboard() {
    // Pixel (0, 0) is black and neighbours always differ, so any blending across an edge would
    // show.
    QImage image(4, 2, QImage::Format_RGB888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) image.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
    return image;
}

// At a zoom of 8, image pixel x starts at view column 10 + 8x, and the same holds for the rows.
TEST_F(Zoom, EnlargedPixelsAreSharpSquaresAndReducedImagesAreFiltered) {
    const QString path = dir_.filePath("damero.bmp");
    ASSERT_TRUE(writeBmp(checkerboard(), path));
    ASSERT_TRUE(openFile(path));
    CTeselView* view = app_->view();
    view->zoomAbout(8, {});
    QImage shown = viewPixels();
    // Pixel (1, 0), white, covers view pixels 18 to 25 across and 10 to 17 down.
    for (int y = 10; y < 18; ++y)
        for (int x = 18; x < 26; ++x) ASSERT_EQ(shown.pixel(x, y), qRgb(255, 255, 255)) << x << y;
    // One step outside the white square to the left, to the right and below: each already belongs
    // to a black pixel, so the edges are hard.
    EXPECT_EQ(shown.pixel(17, 10), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(26, 10), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(18, 18), qRgb(0, 0, 0));

    view->zoomAbout(0.5, {});
    shown = viewPixels();
    // Each view pixel shows two black and two white ones: grey, not one of them.
    const QColor c = shown.pixelColor(10, 10);
    // The bounds are wide because the exact grey depends on the filter; they only rule out plain
    // black or white.
    EXPECT_GT(c.red(), 40);
    EXPECT_LT(c.red(), 215);
}

// The image pixel found under the pointer before zooming must still be there after every turn of
// the wheel.
TEST_F(Zoom, TheWheelWithCtrlZoomsAboutThePointer) {
    TESEL_NEED_IMAGE();
    CTeselView* view = app_->view();
    const QPoint pointer(250, 180);
    int x0 = 0, y0 = 0;
    // At 1:1 and unscrolled this is image pixel (240, 170), the pointer less the margin of 10.
    ASSERT_TRUE(view->imagePixelAt(pointer, x0, y0));
    // Qt counts 120 for one notch of an ordinary wheel; finer wheels send smaller parts of it.
    auto turn = [&](int delta) {
        QWheelEvent wheel(pointer, view->viewport()->mapToGlobal(pointer), {}, {0, delta},
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    };
    // 240 is two steps, from 2 through 3 to 4. The first 60 is half a notch and changes nothing;
    // the second completes it and moves from 3 to 4, so the remainder has to be kept between
    // events.
    for (const auto& [delta, zoom] :
         {std::pair{120, 2.0}, std::pair{240, 4.0}, std::pair{-120, 3.0}, std::pair{60, 3.0},
          std::pair{60, 4.0}}) {
        turn(delta);
        EXPECT_EQ(view->state().zoom(), zoom) << delta;
        int x = 0, y = 0;
        ASSERT_TRUE(view->imagePixelAt(pointer, x, y));
        EXPECT_EQ(x, x0) << "at " << zoom;
        EXPECT_EQ(y, y0) << "at " << zoom;
    }
    // Without Ctrl the wheel scrolls.
    const int before = view->verticalScrollBar()->value();
    // The same event without the modifier; a negative delta turns the wheel towards the user and
    // scrolls down.
    QWheelEvent plain(pointer, view->viewport()->mapToGlobal(pointer), {}, {0, -120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &plain);
    EXPECT_EQ(view->state().zoom(), 4);
    EXPECT_GT(view->verticalScrollBar()->value(), before);
}

// Each key is judged by how the scroll bars moved from where they stood just before it.
TEST_F(Zoom, ArrowsPagesHomeAndEndScroll) {
    TESEL_NEED_IMAGE();
    CTeselView* view = app_->view();
    // At 4 the photograph measures 2400 × 1600, which leaves room to scroll.
    view->zoomAbout(4, {});
    QScrollBar* h = view->horizontalScrollBar();
    QScrollBar* v = view->verticalScrollBar();
    ASSERT_GT(h->maximum(), 0);
    struct Key {
        Qt::Key key;
        std::function<bool()> moved;
    };
    // The lambdas below hold these by reference, so they see the values the loop stores before
    // each key. The order of the keys matters: End leaves room for Left, Up and Page Up, and Home
    // for Right, Down and Page Down.
    int lastH = h->value(), lastV = v->value();
    const Key keys[] = {
        {Qt::Key_End, [&] { return h->value() == h->maximum() && v->value() == v->maximum(); }},
        {Qt::Key_Left, [&] { return h->value() < lastH; }},
        {Qt::Key_Up, [&] { return v->value() < lastV; }},
        {Qt::Key_PageUp, [&] { return v->value() < lastV; }},
        {Qt::Key_Home, [&] { return h->value() == 0 && v->value() == 0; }},
        {Qt::Key_Right, [&] { return h->value() > lastH; }},
        {Qt::Key_Down, [&] { return v->value() > lastV; }},
        {Qt::Key_PageDown, [&] { return v->value() > lastV; }},
    };
    for (const Key& k : keys) {
        lastH = h->value();
        lastV = v->value();
        QTest::keyClick(view, k.key);
        EXPECT_TRUE(k.moved()) << QKeySequence(k.key).toString().toStdString();
    }
}

// First draws with the view zoomed in, then opens the image again and expects zoom and scrolling
// to start afresh.
TEST_F(Zoom, ANewImageStartsAtOneToOneAndItsDrawingStaysOneToOne) {
    TESEL_NEED_IMAGE();
    CTeselView* view = app_->view();
    view->zoomAbout(8, {100, 100});
    // The drawing is 1:1 at (10, 10) whatever the view shows (printing scales it to the page).
    QImage page(700, 500, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels of the page are read.
        QPainter painter(&page);
        view->OnDraw(painter);
    }
    const QImage photo = QImage(coffeePath()).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(page.pixel(10, 10), photo.pixel(0, 0));
    // 10 + 599 and 10 + 399: the last pixel of the photograph. One further each way the page is
    // still white.
    EXPECT_EQ(page.pixel(609, 409), photo.pixel(599, 399));
    EXPECT_EQ(page.pixel(610, 410), qRgb(255, 255, 255));

    // The view is still at 8 here, so 1:1 and scroll bars at 0 can only come from opening the
    // image.
    ASSERT_TRUE(openCoffee());
    EXPECT_EQ(view->state().zoom(), 1);
    EXPECT_EQ(view->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace tesel::app::test
