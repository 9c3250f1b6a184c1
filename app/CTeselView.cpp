/*
 * Paints a document's image, or a preview of it, into a scrolling viewport and turns pointer,
 * wheel, key and menu input into changes of zoom, position and display options. A repaint goes
 * through paintView, which chooses between the original, the result and a blend of both. Pictures
 * kept from earlier repaints are reused while the rows or regions they were made from are still
 * the same objects, so nothing has to invalidate them by hand. The scroll position exists twice,
 * precisely in origin_ and rounded in the scroll bars. Printing goes through OnDraw and so ignores
 * zoom, blending and preview.
 */
#include "app/CTeselView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <new>

#include "app/ContextoDibujoQt.h"
#include "app/Inspector.h"
#include "app/Mipmaps.h"
#include "app/RegionBoundaries.h"
#include "app/Resources.h"
#include "app/UserPrompts.h"
#include "document/Memoria.h"
#include "document/RegionColours.h"

namespace tesel::app {
namespace {
constexpr int kMargin = 10;  // the image's top-left corner in view units
constexpr int kLineStep = 20;
}  // namespace

CTeselView::CTeselView(CTeselDoc& document, QPrinter& printer, QWidget* parent)
    : QAbstractScrollArea(parent), document_(&document), printer_(printer) {
    setObjectName(QStringLiteral("CTeselView"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Without tracking, Qt sends move events only while a button is held, and the text about the
    // pixel under the pointer would not follow the mouse.
    viewport()->setMouseTracking(true);
    document_->AddView(this);
    // A new zoom changes the content size, so the scroll bars are laid out again from origin_.
    // Whoever calls setZoom must therefore have set origin_ before.
    connect(&state_, &ViewState::zoomChanged, this, [this] { updateScrollBars(); });
    connect(&state_, &ViewState::displayChanged, viewport(), qOverload<>(&QWidget::update));
    updateScrollBars();
}

// Calls into the document, so the document has to outlive the view.
CTeselView::~CTeselView() {
    document_->RemoveView(this);
}

void CTeselView::OnDraw(QPainter& painter) {
    if (!document_ || !document_->m_image) return;
    // A message must not open inside a paint: show it once the paint is over.
    QPointer<CTeselView> self(this);
    // The text is copied into the inner lambda because the timer fires after drawImage has
    // returned. With the view as its context object, the shot is dropped if the view is destroyed
    // first.
    ContextoDibujoQt dc(painter, [self](const std::wstring& texto) {
        const QString text = QString::fromStdWString(texto);
        QTimer::singleShot(0, self, [self, text] {
            if (self) prompts().message(self->window(), text);
        });
    });
    document_->m_image->drawImage(dc);
}

// Draws any state of the document's image, which carries rows but no header of its own: the header
// comes from the image. The row count must equal biSizeImage, or the drawing calls below would
// read the buffer by a header that does not describe it.
void CTeselView::drawState(QPainter& painter, const EstadoImagen& state) {
    const ImagenBMP& image = *document_->m_image;
    if (!state || !image.tieneImagen() || state.filas->size() != image.infoHeader->biSizeImage)
        return;
    const BitmapInfoHeader& info = *image.infoHeader;
    if (state_.zoom() < 1) {
        if (const Mipmaps* copies = reducedCopies(state))
            if (const QImage* level = copies->levelFor(state_.zoom())) {
                // The target is the full image size because the painter is already scaled. For a
                // 1000 x 800 image at zoom 0.25, the smaller level is spread over 1000 x 800
                // units, which the painter's scale brings down to 250 x 200 view pixels.
                painter.drawImage(QRectF(kMargin, kMargin, info.biWidth, info.biHeight), *level,
                                  QRectF(level->rect()));
                return;
            }
    }
    ContextoDibujoQt dc(painter, nullptr);
    dc.setDIBitsToDevice(kMargin, kMargin, info.biWidth, info.biHeight, 0, 0, 0, info.biHeight,
                         state.filas->data(), info);
}

// Looks the copies up by the identity of the rows, not by their content. Each entry holds its
// rows, so a listed address cannot be taken by other rows; it also keeps up to three sets of rows
// alive after the document has let go of them.
const Mipmaps* CTeselView::reducedCopies(const EstadoImagen& state) {
    if (!Mipmaps::canReduce(*document_->m_image->infoHeader)) return nullptr;
    for (const Reduced& r : reduced_)
        if (r.source == state.filas) return r.copies.get();
    // An expired weak pointer locks to null, which would compare equal to null rows; testing for
    // expiry first rules that match out.
    if (!unreduced_.expired() && unreduced_.lock() == state.filas) return nullptr;
    // A handful is enough: the original, the image as it stands and the preview on show.
    constexpr size_t kKept = 3;
    // The entry made first goes, since finding one does not move it in the list. It goes before
    // the new copies are made, so that its memory can be used for them.
    if (reduced_.size() >= kKept) reduced_.erase(reduced_.begin());
    std::wstring why;
    std::shared_ptr<const Mipmaps> copies =
        Mipmaps::make(state.filas->data(), *document_->m_image->infoHeader, why);
    if (!copies) {
        // Drawn from the rows themselves: slower, but the same picture.
        unreduced_ = state.filas;
        emit notice(QString::fromStdWString(why));
        return nullptr;
    }
    // The caller gets a plain pointer owned by this list, good until a later call drops the entry.
    reduced_.push_back({state.filas, std::move(copies)});
    return reduced_.back().copies.get();
}

// Sets up scroll and zoom on the painter, draws the original, the result or both through it, then
// lays the boundaries on top in plain viewport pixels.
void CTeselView::paintView(QPainter& painter) {
    if (!document_ || !document_->m_image) return;
    const double zoom = state_.zoom();
    const QPointF at = origin();
    const EstadoImagen& original = document_->original();
    const bool previewing = bool(preview_);
    const bool result = previewing || document_->estado().esResultado();
    // Taken before scroll and zoom are applied: the kept original layer is already a
    // viewport-sized picture and has to be drawn without them.
    const QTransform device = painter.transform();
    painter.save();
    // The image's corner lands at (10, 10) less the scroll position; at 1:1 this is the
    // Parts' drawing exactly, shifted by the scroll bars.
    painter.translate(kMargin - at.x(), kMargin - at.y());
    if (zoom != 1) {
        painter.scale(zoom, zoom);
        // Enlarged pixels stay sharp squares; reduced images are filtered.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1);
    }
    // The drawing functions put the image at (10, 10) themselves, so that offset is removed before
    // scaling and the margin stays 10 view pixels at every zoom. At zoom 2 unscrolled, x = 10
    // becomes 0, then 0, then 10; x = 11 becomes 1, then 2, then 12.
    painter.translate(-kMargin, -kMargin);
    // Other region colours take precedence, for a preview as for the document's result. The plain
    // cases follow, and OnDraw remains for the image drawn from its own rows.
    const auto drawResult = [&] {
        if (const EstadoImagen* painted = recoloured(previewing ? preview_ : document_->estado()))
            drawState(painter, *painted);
        else if (previewing)
            drawState(painter, preview_);
        else if (zoom < 1 && Mipmaps::canReduce(*document_->m_image->infoHeader))
            drawState(painter, document_->estado());  // the same rows, from its reduced copies
        else
            OnDraw(painter);
    };
    // Showing the original wins over blending. At opacity 100 the original layer is skipped
    // because the result would cover it, and at 0 the result is not painted at all.
    if (state_.showOriginal() && original) {
        drawState(painter, original);
    } else if (result && original && state_.opacity() < 100) {
        drawOriginalLayer(painter, device);
        if (state_.opacity() > 0) {
            // At opacity 40 the painter mixes 0.4 of the result with 0.6 of the original beneath
            // it.
            painter.setOpacity(state_.opacity() / 100.0);
            drawResult();
        }
    } else {
        drawResult();
    }
    painter.restore();
    // Drawn after restore, so neither the zoom nor the blend's opacity touches the lines. They
    // show over the original as well.
    if (state_.boundaries()) drawBoundaries(painter);
}

// Draws the original once into a picture of the viewport and copies that picture at later
// repaints. A change of viewport size, zoom, scroll position or original rows makes it again.
void CTeselView::drawOriginalLayer(QPainter& painter, const QTransform& device) {
    const QSize size = viewport()->size();
    const QPointF at = origin();
    const std::shared_ptr<const void> source = document_->original().filas;
    if (!originalLayer_.shows(size, state_.zoom(), at, source)) {
        originalLayer_.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (originalLayer_.image.isNull()) {
            // No memory for the layer: the original is drawn at every repaint instead.
            drawState(painter, document_->original());
            return;
        }
        originalLayer_.image.fill(Qt::transparent);
        // This painter ends with the enclosing block, before the picture it paints on is itself
        // drawn below.
        QPainter layer(&originalLayer_.image);
        // The painter's transform is scroll and zoom followed by the device's own. Multiplying by
        // the device's inverse leaves only scroll and zoom; the device part is applied when the
        // finished picture is drawn.
        layer.setTransform(painter.transform() * device.inverted());
        layer.setRenderHints(painter.renderHints());
        drawState(layer, document_->original());
        originalLayer_.keep(state_.zoom(), at, source);
    }
    // The caller still needs its scroll and zoom to draw the result over this layer, so they are
    // put back afterwards.
    painter.save();
    painter.setTransform(device);
    painter.drawImage(0, 0, originalLayer_.image);
    painter.restore();
}

// Drops only the two viewport pictures. Reduced copies, traced boundaries and the recoloured
// picture stay, and the next repaint composes from them.
void CTeselView::forgetDrawnLayers() {
    originalLayer_ = {};
    boundaryLayer_ = {};
}

// While a preview is on show its regions count even if it has none; the document's regions would
// not match the picture on screen.
std::shared_ptr<const RegionesImagen> CTeselView::shownRegions() const {
    if (preview_) return preview_.regiones;
    return document_->estado().regiones;
}

const EstadoImagen* CTeselView::recoloured(const EstadoImagen& result) {
    const RegionColouring colouring = state_.regionColouring();
    if (colouring == RegionColouring::Result) {
        recoloured_ = {};  // a picture's worth of memory nothing shows
        return nullptr;
    }
    const EstadoImagen& photograph = document_->original();
    const ImagenBMP& image = *document_->m_image;
    if (!result.regiones || !photograph || !image.tieneImagen()) return nullptr;
    const RegionesImagen& regions = *result.regiones;
    const size_t size = image.infoHeader->biSizeImage;
    // Region numbers and photograph rows are read side by side with the image's dimensions, so all
    // three have to agree before anything is painted.
    if (regions.ancho != image.ancho() || regions.alto != image.alto() ||
        photograph.filas->size() != size)
        return nullptr;
    // Regions, colours and photograph together identify the kept picture; a change in one of them
    // alone means painting it again.
    if (recoloured_.regions == result.regiones && recoloured_.colouring == colouring &&
        recoloured_.photograph == photograph.filas)
        return &recoloured_.state;
    // The failure is remembered for the regions, not for the colouring, so after one colouring
    // failed the other is not tried on the same result either.
    if (!uncoloured_.expired() && uncoloured_.lock() == result.regiones) return nullptr;
    recoloured_ = {};  // its memory first, for the next one
    static constexpr const wchar_t* kPara = L"mostrar las regiones en otros colores";
    // An empty text means the memory check found no obstacle. The allocations can still fail,
    // which the handler below turns into the same kind of message.
    std::wstring why = tesel::motivoFaltaMemoria(kPara, size);
    if (why.empty()) {
        try {
            auto rows = std::make_shared<std::vector<unsigned char>>(size);
            const std::vector<tesel::RegionColour> colours =
                colouring == RegionColouring::Mean ? tesel::meanRegionColours(regions)
                                                   : tesel::distinctRegionColours(regions);
            const FilasBMP rowsOfPhotograph{photograph.filas->data(), image.rowStride(),
                                            image.ancho(), image.alto()};
            tesel::paintRegionColours(regions, colours, rowsOfPhotograph, rows->data());
            // Stored only once the picture is complete, so a failure on the way leaves recoloured_
            // empty rather than half painted.
            recoloured_ = {result.regiones, photograph.filas, colouring,
                           EstadoImagen{std::move(rows), result.regiones, result.milisegundos}};
            return &recoloured_.state;
        } catch (const std::bad_alloc&) {
            why = tesel::textoFaltaMemoria(kPara, size);
        }
    }
    // Shown in its own colours then, and told once.
    uncoloured_ = result.regiones;
    emit notice(QString::fromStdWString(why));
    return nullptr;
}

// Keeps two things apart: the traced lines, which depend only on the regions, and their picture,
// which depends on zoom, scroll position and viewport size too. Scrolling therefore repaints the
// lines without tracing them again.
void CTeselView::drawBoundaries(QPainter& painter) {
    const std::shared_ptr<const RegionesImagen> regions = shownRegions();
    const ImagenBMP& image = *document_->m_image;
    if (!regions || !image.tieneImagen() || regions->ancho != image.ancho() ||
        regions->alto != image.alto())
        return;
    const QSize size = viewport()->size();
    const QPointF at = origin();
    if (!boundaryLayer_.shows(size, state_.zoom(), at, regions)) {
        // Traced once per result, at the first paint that shows its boundaries.
        if (!boundaries_ || boundaries_->regiones() != regions) {
            if (!untraced_.expired() && untraced_.lock() == regions) return;
            std::wstring why;
            boundaries_ = RegionBoundaries::trace(regions, why);
            if (!boundaries_) {
                untraced_ = regions;
                emit notice(QString::fromStdWString(why));
                return;
            }
        }
        if (boundaryLayer_.image.size() != size)
            boundaryLayer_.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (boundaryLayer_.image.isNull()) return;  // no memory for it: shown without them
        // The position is given relative to the image's corner: unscrolled, the viewport starts at
        // (-10, -10) from it.
        boundaries_->paint(boundaryLayer_.image, state_.zoom(), at - QPointF(kMargin, kMargin),
                           kBoundaryColour);
        boundaryLayer_.keep(state_.zoom(), at, regions);
    }
    painter.drawImage(0, 0, boundaryLayer_.image);
}

void CTeselView::setPreview(const EstadoImagen& preview,
                            std::shared_ptr<const RegionBoundaries> boundaries) {
    preview_ = preview;
    // Without new boundaries the old ones stay. drawBoundaries compares their regions with those
    // on show before it uses them, so they are not drawn over another result.
    if (boundaries) boundaries_ = std::move(boundaries);
    viewport()->update();
    // The picture changed under a pointer that may not have moved, so the text about its pixel is
    // renewed. A negative x means the pointer is outside the viewport.
    if (lastPointer_.x() >= 0) inspect(lastPointer_);
}

void CTeselView::clearPreview() {
    if (!preview_) return;
    preview_ = {};
    viewport()->update();
    if (lastPointer_.x() >= 0) inspect(lastPointer_);
}

// The document's notice that something changed. No kept picture is dropped here, because the next
// paint compares each one's source with the current rows or regions.
void CTeselView::OnUpdate() {
    updateScrollBars();
    viewport()->update();
    if (lastPointer_.x() >= 0) inspect(lastPointer_);
}

QSize CTeselView::contentSize() const {
    const ImagenBMP* image = document_ ? document_->m_image.get() : nullptr;
    if (!image || !image->tieneImagen() || image->ancho() <= 0 || image->alto() <= 0) return {};
    const double zoom = state_.zoom();
    // Rounded up so that a partly covered last pixel can still be scrolled to: 101 pixels at zoom
    // 0.5 take 50.5, hence 51, plus 20 of margins gives 71. Without an image the size is invalid,
    // and the scroll ranges become 0.
    return {int(std::ceil(image->ancho() * zoom)) + 2 * kMargin,
            int(std::ceil(image->alto() * zoom)) + 2 * kMargin};
}

QPointF CTeselView::origin() const {
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

void CTeselView::updateScrollBars() {
    const QSize content = contentSize();
    const QSize area = viewport()->size();
    // Setting a range or value calls scrollContentsBy at once. Unless the flag marked these calls
    // as the view's own, narrowing the horizontal range would already overwrite origin_'s y with
    // the old vertical value.
    settingScrollBars_ = true;
    // Content 820 wide in an area of 500 gives the range 0 to 320, and 0 to 0 when everything
    // fits.
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setSingleStep(kLineStep);
    verticalScrollBar()->setRange(0, std::max(0, content.height() - area.height()));
    verticalScrollBar()->setPageStep(area.height());
    verticalScrollBar()->setSingleStep(kLineStep);
    horizontalScrollBar()->setValue(int(std::lround(origin_.x())));
    verticalScrollBar()->setValue(int(std::lround(origin_.y())));
    settingScrollBars_ = false;
    // What the scroll bars could not take (the content got smaller) is gone.
    keepScrollBarsPosition();
    viewport()->update();
}

void CTeselView::keepScrollBarsPosition() {
    // The precise position stays while the scroll bars show it rounded.
    const QPointF at = origin();
    // With origin_ at 12.4 the bar shows 12, which is its rounded value, so 12.4 is kept. If the
    // bar could only go to 10, the two differ and origin_ becomes 10.
    if (at.x() != double(std::lround(origin_.x()))) origin_.setX(at.x());
    if (at.y() != double(std::lround(origin_.y()))) origin_.setY(at.y());
}

// Accepts positions out of range: the scroll bars clamp them and origin_ takes over the clamped
// value.
void CTeselView::setOrigin(QPointF origin) {
    origin_ = origin;
    updateScrollBars();
}

void CTeselView::zoomAbout(double zoom, QPointF anchor) {
    const double before = state_.zoom();
    // Clamped before the comparison and the new origin, so a further step at either limit does not
    // shift the image.
    zoom = std::clamp(zoom, ViewState::kMinZoom, ViewState::kMaxZoom);
    if (zoom == before) return;
    // The image point under the anchor, kept from the precise position rather than the
    // scroll bars' rounded one, so that zooming in and out again lands where it started.
    const QPointF point = (anchor + origin_ - QPointF(kMargin, kMargin)) / before;
    // Zooming from 1 to 2 about x = 110 unscrolled: the image point is 110 + 0 - 10 = 100, and the
    // new origin is 200 + 10 - 110 = 100. On screen the point is again at 200 + 10 - 100 = 110.
    origin_ = point * zoom + QPointF(kMargin, kMargin) - anchor;
    state_.setZoom(zoom);  // lays out the scroll bars again, from origin_
}

void CTeselView::zoomIn() {
    // The centre is taken in floating point: a viewport 801 wide has it at 400.5, where an integer
    // rectangle would lose the half.
    zoomAbout(ViewState::stepIn(state_.zoom()), QRectF(viewport()->rect()).center());
}

void CTeselView::zoomOut() {
    zoomAbout(ViewState::stepOut(state_.zoom()), QRectF(viewport()->rect()).center());
}

void CTeselView::actualSize() {
    // Exactly the Parts' drawing: 1:1 with the image's corner at (10, 10).
    startAtActualSize();
}

void CTeselView::startAtActualSize() {
    origin_ = {};
    // A part of a wheel notch turned before must not count towards the first step from the fresh
    // position.
    wheelTurn_ = 0;
    // At an unchanged zoom the bars are laid out directly, so that the cleared origin_ reaches
    // them; otherwise the zoom signal does it.
    if (state_.zoom() == 1)
        updateScrollBars();
    else
        state_.setZoom(1);
}

void CTeselView::fitToWindow() {
    const ImagenBMP& image = *document_->m_image;
    if (!image.tieneImagen()) return;
    // The whole area, as it is without scroll bars once the image fits.
    const double zoom =
        ViewState::fitting(QSize(image.ancho(), image.alto()), maximumViewportSize(), kMargin);
    origin_ = {};
    if (zoom == state_.zoom())
        updateScrollBars();
    else
        state_.setZoom(zoom);
}

// Undoes paintView's mapping, using the same rounded scroll position. With an image present, x and
// y are set even when the result is false, and may then lie outside it.
bool CTeselView::imagePixelAt(QPoint p, int& x, int& y) const {
    const ImagenBMP* image = document_ ? document_->m_image.get() : nullptr;
    if (!image || !image->tieneImagen()) return false;
    // Adding half a pixel samples the middle of the view pixel rather than its corner.
    const QPointF at =
        (QPointF(p) + QPointF(0.5, 0.5) + origin() - QPointF(kMargin, kMargin)) / state_.zoom();
    // Rounds down, not towards zero: view x = 9 at zoom 1 gives -0.5, which must become -1 and
    // count as margin, not as column 0.
    x = int(std::floor(at.x()));
    y = int(std::floor(at.y()));
    return x >= 0 && y >= 0 && x < image->ancho() && y < image->alto();
}

void CTeselView::inspect(QPoint p) {
    int x = 0, y = 0;
    if (!imagePixelAt(p, x, y)) {
        emit inspected({});
        return;
    }
    // Held in a local so that the regions live through the call, which gets only a plain pointer.
    const std::shared_ptr<const RegionesImagen> regions = shownRegions();
    emit inspected(Inspector::describePixel(*document_, regions.get(), x, y));
}

void CTeselView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    paintView(painter);
}

void CTeselView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void CTeselView::scrollContentsBy(int, int) {
    // The user moved a scroll bar: that is the position now.
    if (!settingScrollBars_) keepScrollBarsPosition();
    viewport()->update();
}

void CTeselView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        showContextMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CTeselView::mouseMoveEvent(QMouseEvent* event) {
    lastPointer_ = event->position().toPoint();
    inspect(lastPointer_);
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CTeselView::leaveEvent(QEvent* event) {
    lastPointer_ = {-1, -1};
    emit inspected({});
    QAbstractScrollArea::leaveEvent(event);
}

void CTeselView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // One step per notch (120 eighths of a degree); fine-grained wheels add up to one.
    wheelTurn_ += event->angleDelta().y();
    const QPointF at = event->position();
    while (std::abs(wheelTurn_) >= 120) {
        const bool in = wheelTurn_ > 0;
        // A turn of -250 goes to -130 and then -10: two steps out, with -10 left for the next
        // event. Each step starts from the zoom the previous one set.
        wheelTurn_ -= in ? 120 : -120;
        zoomAbout(in ? ViewState::stepIn(state_.zoom()) : ViewState::stepOut(state_.zoom()), at);
    }
    event->accept();
}

void CTeselView::keyPressEvent(QKeyEvent* event) {
    // Arrows and Page Up/Down move the scroll bars by themselves; Home and End go to the
    // corners.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ControlModifier) {
        if (event->key() == Qt::Key_Home) {
            setOrigin({});
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_End) {
            // The bars' maxima are the furthest corner; when the image fits they are 0 and nothing
            // moves.
            setOrigin(QPointF(horizontalScrollBar()->maximum(), verticalScrollBar()->maximum()));
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CTeselView::contextMenuEvent(QContextMenuEvent* event) {
    // A right click opens the menu when the button is released; the keyboard asks here.
    if (event->reason() != QContextMenuEvent::Mouse) showContextMenu(event->globalPos());
    // Accepted for the mouse too, so that the event does not go on to the parent widget.
    event->accept();
}

void CTeselView::showContextMenu(const QPoint& globalPos) {
    if (contextMenu_) contextMenu_->popup(globalPos);
}

void CTeselView::printTo(QPrinter& printer) {
    QPainter painter;
    // If the printer cannot be started, nothing is printed. Otherwise the painter's destruction on
    // return finishes the print job.
    if (!painter.begin(&printer)) return;
    printPage(painter);
}

void CTeselView::printPage(QPainter& painter) {
    if (!document_ || !document_->m_image) return;
    const ImagenBMP& image = *document_->m_image;
    const QPaintDevice* page = painter.device();
    if (!page || !image.tieneImagen() || image.infoHeader->biWidth <= 0 ||
        image.infoHeader->biHeight <= 0)
        return OnDraw(painter);  // nothing to scale: the drawing says what is wrong, if anything
    const double w = image.infoHeader->biWidth;
    const double h = image.infoHeader->biHeight;
    // Fit the printable area; a small picture grows only until it has 150 pixels per inch,
    // where its pixels start to show as squares.
    const double dpi = std::max(1, std::min(page->logicalDpiX(), page->logicalDpiY()));
    // On a page of 4800 x 6000 dots at 600 dpi, a 300 x 200 image could grow 16 or 30 times, but
    // 600 / 150 limits it to 4: 1200 dots, or 2 inches, wide.
    const double scale = std::min({page->width() / w, page->height() / h, dpi / kPrintMinimumDpi});
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    // Cancels the margin OnDraw adds, which puts the image in the page's top-left corner.
    painter.translate(-kMargin, -kMargin);
    OnDraw(painter);
    painter.restore();
}

// Returns true for each command the view knows, even if the user cancelled its dialog, and false
// for the rest.
bool CTeselView::onCommand(int id) {
    switch (id) {
        case ID_FILE_PRINT: {
            QPrintDialog dialog(&printer_, window());
            if (dialog.exec() == QDialog::Accepted) printTo(printer_);
            return true;
        }
        case ID_FILE_PRINT_DIRECT:
            printTo(printer_);
            return true;
        case ID_FILE_PRINT_PREVIEW: {
            QPrintPreviewDialog preview(&printer_, window());
            // The preview can ask for its pages again, for instance after a change of paper or
            // orientation, so drawing is connected as a handler and paints on the printer it is
            // handed.
            connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                    [this](QPrinter* p) { printTo(*p); });
            preview.exec();
            return true;
        }
        case ID_VIEW_ZOOM_IN:
            zoomIn();
            return true;
        case ID_VIEW_ZOOM_OUT:
            zoomOut();
            return true;
        case ID_VIEW_ACTUAL_SIZE:
            actualSize();
            return true;
        case ID_VIEW_FIT:
            fitToWindow();
            return true;
        case ID_VIEW_SHOW_ORIGINAL:
            state_.setShowOriginal(!state_.showOriginal());
            return true;
        case ID_VIEW_BOUNDARIES:
            state_.setBoundaries(!state_.boundaries());
            return true;
        case ID_VIEW_RESULT_COLOURS:
            state_.setRegionColouring(RegionColouring::Result);
            return true;
        case ID_VIEW_MEAN_COLOUR:
            state_.setRegionColouring(RegionColouring::Mean);
            return true;
        case ID_VIEW_DISTINCT_COLOURS:
            state_.setRegionColouring(RegionColouring::Distinct);
            return true;
        default:
            return false;
    }
}

// Answers for the same ids as onCommand. Printing leaves the state as it came in, and the three
// colour commands compare with one value, so exactly one of them is checked.
bool CTeselView::onUpdateCommand(int id, CommandState& state) {
    const bool image = document_->m_image->tieneImagen();
    switch (id) {
        case ID_FILE_PRINT:
        case ID_FILE_PRINT_DIRECT:
        case ID_FILE_PRINT_PREVIEW:
            return true;
        case ID_VIEW_ZOOM_IN:
            state.enabled = image && state_.zoom() < ViewState::kMaxZoom;
            return true;
        case ID_VIEW_ZOOM_OUT:
            state.enabled = image && state_.zoom() > ViewState::kMinZoom;
            return true;
        case ID_VIEW_ACTUAL_SIZE:
        case ID_VIEW_FIT:
            state.enabled = image;
            return true;
        case ID_VIEW_SHOW_ORIGINAL:
            state.checked = state_.showOriginal();
            return true;
        case ID_VIEW_BOUNDARIES:
            state.checked = state_.boundaries();
            return true;
        case ID_VIEW_RESULT_COLOURS:
            state.checked = state_.regionColouring() == RegionColouring::Result;
            return true;
        case ID_VIEW_MEAN_COLOUR:
            state.checked = state_.regionColouring() == RegionColouring::Mean;
            return true;
        case ID_VIEW_DISTINCT_COLOURS:
            state.checked = state_.regionColouring() == RegionColouring::Distinct;
            return true;
        default:
            return false;
    }
}

}  // namespace tesel::app
