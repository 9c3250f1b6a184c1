// The view: draws the document's image with its top-left corner at (10, 10) through the zoom of
// its view state, scrolls when the image is larger than the window, prints and previews through
// the Parts' 1:1 drawing, and shows the "Edit" context menu on a right click. It also shows a
// live tuning preview in place of the image, the original instead of the result, the result
// blended over the original, the result's regions in other colours and the region boundaries,
// and tells what lies under the pointer.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <memory>

#include "app/CommandRouter.h"
#include "app/ViewState.h"
#include "document/CTeselDoc.h"

class QMenu;
class QPainter;
class QPrinter;

namespace tesel::app {

class Mipmaps;
class RegionBoundaries;

class CTeselView : public QAbstractScrollArea, public CommandTarget, public CTeselDoc::Vista {
    Q_OBJECT
  public:
    // The colour of the region boundaries: it stands out against the regions' greens, blacks
    // and violets.
    static constexpr QRgb kBoundaryColour = 0xFFFFE000;

    CTeselView(CTeselDoc& document, QPrinter& printer, QWidget* parent = nullptr);
    ~CTeselView() override;

    CTeselDoc* GetDocument() const { return document_; }
    void setContextMenu(QMenu* menu) { contextMenu_ = menu; }
    QMenu* contextMenu() const { return contextMenu_; }
    ViewState& state() { return state_; }

    // Draws the document's image 1:1 at (10, 10) with the painter's origin as its origin.
    void OnDraw(QPainter& painter);
    // Draws the document's image for printing on the painter's device, whose rectangle is the
    // printable area: scaled to fit it with its aspect kept, at its top-left corner, and never
    // enlarged beyond kPrintMinimumDpi image pixels per inch of the page.
    void printPage(QPainter& painter);
    static constexpr int kPrintMinimumDpi = 150;
    // Draws what the window shows, as the viewport's paint does.
    void paintView(QPainter& painter);
    void OnUpdate() override;

    // Shows `preview` (a segmentation of the document's image) in place of the image until
    // cleared; `boundaries` may come with it, traced already.
    void setPreview(const EstadoImagen& preview,
                    std::shared_ptr<const RegionBoundaries> boundaries = nullptr);
    void clearPreview();
    const EstadoImagen& preview() const { return preview_; }
    // Draws every layer afresh at the next repaint (benchmarks time the first repaint so).
    void forgetDrawnLayers();

    // Zooms to `zoom` keeping the image point under `anchor` (viewport coordinates) in place.
    void zoomAbout(double zoom, QPointF anchor);
    void zoomIn();
    void zoomOut();
    // 1:1 with the image's corner at (10, 10), as the Parts draw it (and as a newly opened image
    // starts).
    void actualSize();
    void startAtActualSize();
    void fitToWindow();
    // The scroll position in view pixels.
    QPointF origin() const;
    // The image pixel under viewport point `p`; false outside the image.
    bool imagePixelAt(QPoint p, int& x, int& y) const;

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState& state) override;

    // The size the image takes at its zoom with its margins: what the scroll bars scroll over.
    QSize contentSize() const;

  signals:
    // What lies under the pointer, for the status bar; empty when it left the image.
    void inspected(const QString& text);
    // Something the view could not draw as asked, and why (memory), for the status bar.
    void notice(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void updateScrollBars();
    void setOrigin(QPointF origin);
    void keepScrollBarsPosition();
    void showContextMenu(const QPoint& globalPos);
    void printTo(QPrinter& printer);
    void drawState(QPainter& painter, const EstadoImagen& state);
    // The reduced copies of `state`, made at its first reduced paint, or null.
    const Mipmaps* reducedCopies(const EstadoImagen& state);
    void drawBoundaries(QPainter& painter);
    // A picture of the whole viewport kept between repaints while nothing it shows changes: the
    // original beneath a blended result (moving the opacity slider draws only the result again),
    // and the boundaries.
    struct Layer {
        QImage image;
        double zoom = 0;
        QPointF origin;
        // Held, so that no later block can take its address while the layer shows it.
        std::shared_ptr<const void> source;
        bool shows(QSize size, double z, QPointF at,
                   const std::shared_ptr<const void>& what) const {
            return !image.isNull() && image.size() == size && zoom == z && origin == at &&
                   source == what;
        }
        void keep(double z, QPointF at, std::shared_ptr<const void> what) {
            zoom = z;
            origin = at;
            source = std::move(what);
        }
    };
    void drawOriginalLayer(QPainter& painter, const QTransform& device);
    // The regions of the result on show (the preview's, or the document's), or null.
    std::shared_ptr<const RegionesImagen> shownRegions() const;
    // `result` in the region colours the view state asks for, painted at its first paint so and
    // kept while it shows; null where the result's own picture shows (its own colours asked
    // for, no regions, or no memory for the picture).
    const EstadoImagen* recoloured(const EstadoImagen& result);
    void inspect(QPoint p);

    CTeselDoc* document_;
    QPrinter& printer_;
    QMenu* contextMenu_ = nullptr;
    ViewState state_;
    QPointF origin_;
    bool settingScrollBars_ = false;
    int wheelTurn_ = 0;  // wheel eighths of a degree not yet turned into a zoom step
    EstadoImagen preview_;
    std::shared_ptr<const RegionBoundaries> boundaries_;
    Layer originalLayer_;
    Layer boundaryLayer_;
    // The reduced copies of the last states drawn reduced (the original, the image, a preview).
    struct Reduced {
        std::shared_ptr<const void> source;
        std::shared_ptr<const Mipmaps> copies;
    };
    std::vector<Reduced> reduced_;
    // The last rows whose reduced copies, and the last regions whose boundaries, could not be
    // had: tried once, told once, not again at every repaint.
    std::weak_ptr<const void> unreduced_;
    std::weak_ptr<const void> untraced_;
    std::weak_ptr<const void> uncoloured_;
    // The last result painted in other colours: its regions, the photograph beneath its pixels
    // without a region, the colours, and the picture.
    struct Recoloured {
        std::shared_ptr<const RegionesImagen> regions;
        std::shared_ptr<const void> photograph;
        RegionColouring colouring = RegionColouring::Result;
        EstadoImagen state;
    };
    Recoloured recoloured_;
    QPoint lastPointer_{-1, -1};
};

}  // namespace tesel::app
