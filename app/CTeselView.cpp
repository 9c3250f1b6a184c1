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

#include "app/ContextoDibujoQt.h"
#include "app/Resources.h"
#include "app/UserPrompts.h"

namespace tesel::app {
namespace {
constexpr int kMargin = 10;  // the image's top-left corner in view units
}

CTeselView::CTeselView(CTeselDoc& document, QPrinter& printer, QWidget* parent)
    : QAbstractScrollArea(parent), document_(&document), printer_(printer) {
    setObjectName(QStringLiteral("CTeselView"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    document_->AddView(this);
    updateScrollBars();
}

CTeselView::~CTeselView() {
    document_->RemoveView(this);
}

void CTeselView::OnDraw(QPainter& painter) {
    if (!document_ || !document_->m_image) return;
    // A message must not open inside a paint: show it once the paint is over.
    QPointer<CTeselView> self(this);
    ContextoDibujoQt dc(painter, [self](const std::wstring& texto) {
        const QString text = QString::fromStdWString(texto);
        QTimer::singleShot(0, self, [self, text] {
            if (self) prompts().message(self->window(), text);
        });
    });
    document_->m_image->drawImage(dc);
}

void CTeselView::OnUpdate() {
    updateScrollBars();
    viewport()->update();
}

QSize CTeselView::contentSize() const {
    const ImagenBMP* image = document_ ? document_->m_image.get() : nullptr;
    if (!image || !image->tieneImagen() || image->ancho() <= 0 || image->alto() <= 0) return {};
    return {image->ancho() + 2 * kMargin, image->alto() + 2 * kMargin};
}

void CTeselView::updateScrollBars() {
    const QSize content = contentSize();
    const QSize area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, std::max(0, content.height() - area.height()));
    verticalScrollBar()->setPageStep(area.height());
    verticalScrollBar()->setSingleStep(20);
}

void CTeselView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    OnDraw(painter);
}

void CTeselView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void CTeselView::scrollContentsBy(int, int) {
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

void CTeselView::contextMenuEvent(QContextMenuEvent* event) {
    // A right click opens the menu when the button is released; the keyboard asks here.
    if (event->reason() != QContextMenuEvent::Mouse) showContextMenu(event->globalPos());
    event->accept();
}

void CTeselView::showContextMenu(const QPoint& globalPos) {
    if (contextMenu_) contextMenu_->popup(globalPos);
}

void CTeselView::printTo(QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return;
    OnDraw(painter);
}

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
            connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                    [this](QPrinter* p) { printTo(*p); });
            preview.exec();
            return true;
        }
        default:
            return false;
    }
}

bool CTeselView::onUpdateCommand(int id, CommandState&) {
    return id == ID_FILE_PRINT || id == ID_FILE_PRINT_DIRECT || id == ID_FILE_PRINT_PREVIEW;
}

}  // namespace tesel::app
