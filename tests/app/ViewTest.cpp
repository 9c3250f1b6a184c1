// The view draws the image 1:1 at (10, 10), scrolls when the image is larger, and the drawing
// context mirrors the bottom-up rows without copying them.
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/ContextoDibujoQt.h"
#include "app/Resources.h"
#include "document/CTeselDoc.h"
#include "tests/app/AppFixture.h"

namespace tesel::app::test {
namespace {

using View = AppTest;

// A bottom-up DIB of 3 × 2 pixels (rows padded to 12 bytes): bottom row blue, green, red; top
// row white, black, grey.
struct TinyDib {
    // A positive height of 2 means the rows run bottom-up. At 24 bits, 3 pixels take 9 bytes,
    // padded to 12, so the two rows make the 24 bytes given as the image size.
    BitmapInfoHeader info{40, 3, 2, 1, 24, 0, 24, 0, 0, 0, 0};
    // The bytes of a pixel are in the order blue, green, red, so 255, 0, 0 is blue. The last three
    // bytes of each row are padding and must never show up as a pixel.
    unsigned char bits[24] = {255, 0,   0,   0, 255, 0, 0,   0,   255, 0, 0, 0,
                              255, 255, 255, 0, 0,   0, 128, 128, 128, 0, 0, 0};
};

TEST(ContextoDibujoQt, DrawsBottomUpRowsTheRightWayUpAtTheirPlace) {
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::yellow);
    TinyDib dib;
    int drawn = 0;
    {
        // The painter lives in a scope of its own, so it has finished with the canvas before the
        // pixels are read.
        QPainter painter(&canvas);
        ContextoDibujoQt dc(painter, nullptr);
        drawn = dc.setDIBitsToDevice(10, 10, 3, 2, 0, 0, 0, 2, dib.bits, dib.info);
    }
    // The result is the number of rows drawn, as with the Windows call of that name; 0 means
    // failure.
    EXPECT_EQ(drawn, 2);
    EXPECT_EQ(canvas.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(11, 10), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(12, 10), qRgb(128, 128, 128));
    // The first row in memory lands at y = 11, below the white, black and grey row at y = 10. Its
    // blue, green and red also prove that the channels are not swapped.
    EXPECT_EQ(canvas.pixel(10, 11), qRgb(0, 0, 255));
    EXPECT_EQ(canvas.pixel(11, 11), qRgb(0, 255, 0));
    EXPECT_EQ(canvas.pixel(12, 11), qRgb(255, 0, 0));
    // Points just outside the 3 × 2 rectangle keep the yellow background, so the row padding was
    // not drawn either.
    EXPECT_EQ(canvas.pixel(9, 9), qRgb(255, 255, 0));
    EXPECT_EQ(canvas.pixel(13, 12), qRgb(255, 255, 0));
}

TEST(ContextoDibujoQt, RefusesWhatItCannotDraw) {
    QImage canvas(8, 8, QImage::Format_RGB32);
    TinyDib dib;
    QPainter painter(&canvas);
    ContextoDibujoQt dc(painter, nullptr);
    // Changed in a copy, so that the later calls, which use dib.info, each fail for one reason
    // alone.
    BitmapInfoHeader eightBit = dib.info;
    eightBit.biBitCount = 8;
    EXPECT_EQ(dc.setDIBitsToDevice(0, 0, 3, 2, 0, 0, 0, 2, dib.bits, eightBit), 0);
    EXPECT_EQ(dc.setDIBitsToDevice(0, 0, 3, 2, 0, 0, 0, 2, nullptr, dib.info), 0);
    painter.end();
    // Rows and header are valid here; it is the painter, no longer active, that makes the call
    // return 0.
    EXPECT_EQ(dc.setDIBitsToDevice(0, 0, 3, 2, 0, 0, 0, 2, dib.bits, dib.info), 0);
}

TEST_F(View, DrawsTheImageOneToOneAtTenTen) {
    TESEL_NEED_IMAGE();
    // Large enough for the whole image and its margins, so nothing is scrolled and window
    // positions equal image positions plus 10.
    app_->mainFrame()->resize(1000, 800);
    const QImage shown = viewPixels();
    QImage photo(coffeePath());
    ASSERT_FALSE(photo.isNull());
    photo = photo.convertToFormat(QImage::Format_RGB32);
    // The four corners and a middle point of the 600 × 400 photograph. A flip, a scale or a shift
    // by one would move the corners.
    for (QPoint p :
         {QPoint(0, 0), QPoint(599, 0), QPoint(0, 399), QPoint(599, 399), QPoint(300, 200)})
        EXPECT_EQ(shown.pixel(p + QPoint(10, 10)), photo.pixel(p)) << p.x() << "," << p.y();
    EXPECT_EQ(shown.pixel(5, 5), shown.pixel(615, 415)) << "the margins are background";
}

TEST_F(View, ScrollsWhenTheImageIsLargerThanTheWindow) {
    TESEL_NEED_IMAGE();
    CTeselView* view = app_->view();
    app_->mainFrame()->resize(1000, 800);
    QApplication::processEvents();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);

    app_->mainFrame()->resize(300, 250);
    QApplication::processEvents();
    const QSize area = view->viewport()->size();
    // The scrolled area is the image with 10 pixels on either side: 10 + 600 + 10 = 620 wide and
    // 10 + 400 + 10 = 420 high. What the viewport cannot show is the range of the scroll bar.
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 620 - area.width());
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 420 - area.height());

    QImage photo = QImage(coffeePath()).convertToFormat(QImage::Format_RGB32);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    const QImage shown = viewPixels();
    // The image's bottom-right pixel now sits 10 pixels in from the bottom-right corner.
    EXPECT_EQ(shown.pixel(area.width() - 11, area.height() - 11), photo.pixel(599, 399));
}

TEST_F(View, ADrawingFailureIsToldOnceAfterThePaint) {
    TESEL_NEED_IMAGE();
    // A description the drawing context refuses (compressed rows).
    app_->document()->m_image->infoHeader->biCompression = 1;
    // Each paint fails again, yet the user must get one message and not three. Processing events
    // after each repaint lets a message that was put off until after the paint come out.
    for (int i = 0; i < 3; ++i) {
        app_->view()->viewport()->repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ(prompts_.messages, QStringList{"Error en SetDIBitsToDevice"});
}

TEST_F(View, PrintsThroughItsDrawing) {
    TESEL_NEED_IMAGE();
    const QString pdf = dir_.filePath("impresa.pdf");
    // Printing goes to a file in the test's folder, so no printer is needed and the result can be
    // measured.
    app_->printer().setOutputFormat(QPrinter::PdfFormat);
    app_->printer().setOutputFileName(pdf);
    runCommand(*app_, ID_FILE_PRINT_DIRECT);  // Quick Print: no dialog
    const QFileInfo printed(pdf);
    ASSERT_TRUE(printed.exists());
    EXPECT_GT(printed.size(), 20000) << "the photograph is in it (an empty page takes about 1 KB)";
}

// A page of the printer: its printable area in device pixels and its resolution.
struct PrintedPage {
    const char* name;
    int width, height, dpi;
    QRect expected;  // where the 600 × 400 photograph lands
};

void PrintTo(const PrintedPage& p, std::ostream* os) {
    *os << p.name;
}

class PrintPage : public AppTest, public ::testing::WithParamInterface<PrintedPage> {};

// The rectangle of the pixels that are not the page's colour.
QRect drawnRect(const QImage& page, QRgb background) {
    QRect drawn;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.pixel(x, y) != background) drawn |= QRect(x, y, 1, 1);
    return drawn;
}

TEST_P(PrintPage, ThePhotographFitsThePrintableAreaWithItsAspect) {
    TESEL_NEED_IMAGE();
    const PrintedPage& p = GetParam();
    QImage page(p.width, p.height, QImage::Format_RGB32);
    const int dotsPerMeter = qRound(p.dpi / 0.0254);
    page.setDotsPerMeterX(dotsPerMeter);
    page.setDotsPerMeterY(dotsPerMeter);
    const QRgb background = qRgb(255, 0, 255);
    page.fill(background);
    {
        QPainter painter(&page);
        app_->view()->printPage(painter);
    }
    const QRect drawn = drawnRect(page, background);
    // A pixel of smoothing at the far edges.
    EXPECT_EQ(drawn.topLeft(), p.expected.topLeft());
    EXPECT_NEAR(drawn.width(), p.expected.width(), 1);
    EXPECT_NEAR(drawn.height(), p.expected.height(), 1);
    EXPECT_TRUE(page.rect().contains(drawn));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PrintPage,
    ::testing::Values(
        // Larger than the page: reduced to its width, or to its height on a wide page.
        PrintedPage{"ReducedToTheWidth", 300, 400, 300, QRect(0, 0, 300, 200)},
        PrintedPage{"ReducedToTheHeight", 900, 200, 300, QRect(0, 0, 300, 200)},
        // Smaller than the page: enlarged to fit while it keeps 150 pixels per inch or more...
        PrintedPage{"EnlargedToFit", 1500, 1500, 600, QRect(0, 0, 1500, 1000)},
        // ... and no further: at 300 dpi twice its size, 4 × 2⅔ inches.
        PrintedPage{"EnlargedTo150Dpi", 2400, 3000, 300, QRect(0, 0, 1200, 800)},
        PrintedPage{"OneToOneAt150Dpi", 1000, 1000, 150, QRect(0, 0, 600, 400)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesel::app::test
