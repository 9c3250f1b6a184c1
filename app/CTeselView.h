// The view: draws the document's image 1:1 with its top-left corner at (10, 10), scrolls when
// the image is larger than the window, prints and previews through the same drawing, and shows
// the "Edit" context menu on a right click.
#pragma once

#include <QAbstractScrollArea>

#include "app/CommandRouter.h"
#include "document/CTeselDoc.h"

class QMenu;
class QPainter;
class QPrinter;

namespace tesel::app {

class CTeselView : public QAbstractScrollArea, public CommandTarget, public CTeselDoc::Vista {
    Q_OBJECT
  public:
    CTeselView(CTeselDoc& document, QPrinter& printer, QWidget* parent = nullptr);
    ~CTeselView() override;

    CTeselDoc* GetDocument() const { return document_; }
    void setContextMenu(QMenu* menu) { contextMenu_ = menu; }
    QMenu* contextMenu() const { return contextMenu_; }

    // Draws the view's content (the image at (10, 10)) with the painter's origin as its origin.
    void OnDraw(QPainter& painter);
    void OnUpdate() override;

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState& state) override;

    // The size the image takes with its margins: what the scroll bars scroll over.
    QSize contentSize() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void updateScrollBars();
    void showContextMenu(const QPoint& globalPos);
    void printTo(QPrinter& printer);

    CTeselDoc* document_;
    QPrinter& printer_;
    QMenu* contextMenu_ = nullptr;
};

}  // namespace tesel::app
