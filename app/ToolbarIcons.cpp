/*
 * Draws the toolbar images and the application icon with QPainter instead of loading them. Each
 * draw function works on a grid of 16 × 15 units and knows nothing of the real size; iconFrom()
 * sets the scale and runs it once for each resolution. toolbarIcon() picks the function by command
 * id. The application icon has its own grid of 64 × 64 units, scaled to each size asked for.
 * Pixmaps need a running QGuiApplication, so none of this can be called before one exists.
 */
#include "app/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/Resources.h"

namespace tesel::app {
namespace {

const QColor kInk(40, 40, 40);

// The page leaves out its upper right corner, and the polyline then draws the fold there.
void drawNew(QPainter& p) {
    QPolygon page({{3, 0}, {10, 0}, {13, 3}, {13, 14}, {3, 14}});
    p.setPen(kInk);
    p.setBrush(Qt::white);
    p.drawPolygon(page);
    p.drawPolyline(QPolygon({{10, 0}, {10, 3}, {13, 3}}));
}

void drawOpen(QPainter& p) {
    p.setPen(QColor(120, 90, 20));
    p.setBrush(QColor(240, 200, 80));
    p.drawPolygon(QPolygon({{0, 3}, {5, 3}, {6, 4}, {12, 4}, {12, 13}, {0, 13}}));
    p.setBrush(QColor(255, 225, 120));
    // The front of the folder is painted over the back, so the order of the two polygons matters.
    p.drawPolygon(QPolygon({{2, 7}, {15, 7}, {12, 13}, {0, 13}}));
    p.setPen(QPen(QColor(30, 110, 30), 1));
    p.drawLine(10, 1, 13, 1);
    p.drawLine(13, 1, 13, 4);
}

void drawSave(QPainter& p) {
    p.setPen(kInk);
    p.setBrush(QColor(50, 80, 160));
    // A one-unit outline adds one to each side of a rectangle: 13 × 14 from (1, 0) covers columns
    // 1 to 14 and rows 0 to 14, the full height of the image.
    p.drawRect(1, 0, 13, 14);
    p.setBrush(Qt::white);
    p.drawRect(4, 0, 7, 5);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(4, 9, 7, 5);
    p.fillRect(9, 10, 1, 3, kInk);
}

void drawCut(QPainter& p) {
    // Slanted lines and circles need smoothing; images made of straight lines do without it to
    // stay sharp. The setting ends with the painter, which iconFrom() makes anew for each size.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 1.2));
    p.drawLine(QPointF(5, 1), QPointF(9.5, 9));
    p.drawLine(QPointF(10, 1), QPointF(5.5, 9));
    p.setPen(QPen(QColor(200, 30, 30), 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(4.5, 11.5), 2.5, 2.5);
    p.drawEllipse(QPointF(10.5, 11.5), 2.5, 2.5);
}

void drawCopy(QPainter& p) {
    p.setPen(kInk);
    p.setBrush(Qt::white);
    p.drawRect(1, 0, 8, 10);
    // The second sheet is filled white, so it hides the part of the first that lies under it.
    p.drawRect(6, 4, 8, 10);
    p.setPen(QColor(120, 120, 120));
    for (int y = 7; y <= 11; y += 2) p.drawLine(8, y, 12, y);
}

void drawPaste(QPainter& p) {
    p.setPen(kInk);
    p.setBrush(QColor(170, 120, 60));
    p.drawRect(1, 1, 10, 13);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(4, 0, 4, 2);
    p.setBrush(Qt::white);
    p.drawRect(6, 5, 8, 9);
    p.setPen(QColor(120, 120, 120));
    for (int y = 8; y <= 12; y += 2) p.drawLine(8, y, 12, y);
}

// Built from back to front: the sheet going in, the body over its lower edge, then the printed
// sheet over the body.
void drawPrint(QPainter& p) {
    p.setPen(kInk);
    p.setBrush(Qt::white);
    p.drawRect(4, 0, 8, 5);
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(1, 5, 14, 6);
    p.setBrush(Qt::white);
    p.drawRect(4, 9, 8, 5);
    p.fillRect(12, 7, 2, 1, QColor(30, 160, 30));
}

void drawAbout(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 60, 140), 1));
    p.setBrush(QColor(70, 130, 220));
    p.drawEllipse(QRectF(1.5, 0.5, 13, 13));
    QFont f;
    // A size in pixels keeps the question mark in proportion to the circle whatever the screen's
    // resolution; a size in points would vary with it.
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(1.5, 0.5, 13, 13), Qt::AlignCenter, QStringLiteral("?"));
}

// Gives a 16 × 15 and a 32 × 30 pixmap, so Qt has a sharp image for screens of double density too.
QIcon iconFrom(void (*draw)(QPainter&)) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pm(kButtonImageWidth * scale, kButtonImageHeight * scale);
        pm.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is changed and copied into the
            // icon.
            QPainter p(&pm);
            p.scale(scale, scale);
            draw(p);
        }
        // Set after the drawing, because a painter applies the ratio by itself: set before, it
        // would add to p.scale() and enlarge the second image four times instead of twice.
        pm.setDevicePixelRatio(scale);
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace

// Each call draws the image again, so a caller that needs it often should keep the icon.
QIcon toolbarIcon(int id) {
    switch (id) {
        case ID_FILE_NEW:
            return iconFrom(drawNew);
        case ID_FILE_OPEN:
            return iconFrom(drawOpen);
        case ID_FILE_SAVE:
            return iconFrom(drawSave);
        case ID_EDIT_CUT:
            return iconFrom(drawCut);
        case ID_EDIT_COPY:
            return iconFrom(drawCopy);
        case ID_EDIT_PASTE:
            return iconFrom(drawPaste);
        case ID_FILE_PRINT:
            return iconFrom(drawPrint);
        case ID_APP_ABOUT:
            return iconFrom(drawAbout);
        default:
            return {};
    }
}

QPixmap applicationPixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The divisor is a floating-point number because whole-number division would give 0 for sizes
    // under 64; size 16 gives 0.25.
    p.scale(size / 64.0, size / 64.0);
    // A framed picture whose tiles have been grown into a few coloured regions.
    p.setPen(QPen(QColor(50, 50, 60), 3));
    p.setBrush(QColor(250, 250, 250));
    p.drawRoundedRect(QRectF(4, 8, 56, 48), 4, 4);
    // Indexed by row, then column. Tiles of one colour touch, and together they form five regions.
    const QColor regions[4][4] = {
        {QColor(70, 130, 220), QColor(70, 130, 220), QColor(240, 180, 60), QColor(240, 180, 60)},
        {QColor(70, 130, 220), QColor(90, 180, 90), QColor(90, 180, 90), QColor(240, 180, 60)},
        {QColor(210, 70, 70), QColor(90, 180, 90), QColor(90, 180, 90), QColor(150, 90, 200)},
        {QColor(210, 70, 70), QColor(210, 70, 70), QColor(150, 90, 200), QColor(150, 90, 200)},
    };
    p.setPen(Qt::NoPen);
    // The tiles fill the area from (9, 13) to (9 + 4 × 11.5, 13 + 4 × 9.5) = (55, 51), which
    // leaves 5 units to the frame on each side. The grid lines below use the same numbers and must
    // change with them.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            p.fillRect(QRectF(9 + 11.5 * x, 13 + 9.5 * y, 11.5, 9.5), regions[y][x]);
    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    for (int x = 1; x < 4; ++x) p.drawLine(QPointF(9 + 11.5 * x, 13), QPointF(9 + 11.5 * x, 51));
    for (int y = 1; y < 4; ++y) p.drawLine(QPointF(9, 13 + 9.5 * y), QPointF(55, 13 + 9.5 * y));
    return pm;
}

// Each size is drawn on its own rather than scaled from one picture.
QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(applicationPixmap(size));
    return icon;
}

}  // namespace tesel::app
