/*
 * Joins the document's undo history, the live tuning panel and a preview worker, and answers the
 * commands that belong to them. A change in the panel becomes a numbered request; received()
 * accepts only the answer whose number is in awaited_ and shows it in the view. From there the
 * preview is either applied to the document as a step or dropped. awaited_ is 0 while no answer is
 * expected, and a change of the image in the history drops the preview, whatever caused it.
 */
#include "app/Workbench.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QStatusBar>

#include "app/CMainFrame.h"
#include "app/CTeselView.h"
#include "app/CommandActions.h"
#include "app/History.h"
#include "app/Inspector.h"
#include "app/LiveTuningPanel.h"
#include "app/Resources.h"
#include "document/BmpLayout.h"
#include "document/CTeselDoc.h"
#include "document/Memoria.h"

namespace tesel::app {

// The frame is the QObject parent of the workbench and the panel, while history and worker are
// owned here.
Workbench::Workbench(CTeselDoc& document, CMainFrame& frame, CTeselView& view)
    : QObject(&frame),
      document_(document),
      frame_(frame),
      view_(view),
      history_(std::make_unique<History>(document)),
      worker_(std::make_unique<PreviewWorker>()),
      panel_(new LiveTuningPanel(&frame)) {
    frame_.addDockWidget(Qt::RightDockWidgetArea, panel_);
    panel_->hide();

    connect(history_.get(), &History::changed, this, &Workbench::updateActions);
    connect(history_.get(), &History::imageChanged, this, [this] {
        // The preview was made from the image as it stood before.
        dropPreview();
        showRunSummary();
    });
    connect(history_.get(), &History::stepsDropped, this, [this](int count) {
        const QString limit = sizeText(history_->limit());
        frame_.statusBar()->showMessage(
            count == 1
                ? QStringLiteral("Se ha quitado del historial el paso más antiguo: el historial "
                                 "no guarda más de %1 de imágenes.")
                      .arg(limit)
                : QStringLiteral("Se han quitado del historial los %1 pasos más antiguos: el "
                                 "historial no guarda más de %2 de imágenes.")
                      .arg(count)
                      .arg(limit),
            10000);
    });
    connect(worker_.get(), &PreviewWorker::finished, this, &Workbench::received);
    connect(panel_, &LiveTuningPanel::parametersChanged, this, &Workbench::requestPreview);
    connect(panel_, &LiveTuningPanel::applyRequested, this, &Workbench::applyPreview);
    connect(panel_, &LiveTuningPanel::discardRequested, this, &Workbench::dropPreview);
    connect(panel_, &LiveTuningPanel::closed, this, [this] {
        dropPreview();
        frame_.actions().updateAction(frame_.actions().action(ID_VIEW_LIVE_TUNING));
    });
}

Workbench::~Workbench() {
    // The frame's view and actions may be gone already: nothing is told any more.
    history_->blockSignals(true);
    worker_.reset();  // joins the thread: no result arrives for a workbench that is gone
}

void Workbench::requestPreview() {
    if (panel_->isHidden()) return;
    const std::wstring refusal = document_.motivoRechazoCrecReg();
    if (!refusal.empty()) {
        // Before the status text, because dropPreview may write its own, which would replace the
        // reason.
        dropPreview();
        panel_->setStatus(QString::fromStdWString(refusal));
        return;
    }
    PreviewWorker::Request request;
    request.base.info = *document_.m_image->infoHeader;
    // Always the photograph as it was opened: the values on show are tried on it, never on a
    // result, however many runs stand before.
    request.base.estado = document_.original();
    request.parameters = panel_->parameters();
    request.device = document_.engine().selectedDevice;
    request.boundaries = view_.state().boundaries();
    // The new number makes an answer still on its way to an earlier request stale. A preview
    // already shown stays until the new answer comes.
    awaited_ = worker_->request(std::move(request));
    panel_->setStatus(QStringLiteral("Segmentando…"));
    updatePreviewAction();
}

// With requests 7 and 8 sent, awaited_ is 8 and the answer to 7 is ignored. After dropPreview it
// is 0, so a late answer finds no match; this needs the worker never to number a request 0.
void Workbench::received(const std::shared_ptr<const PreviewWorker::Result>& result) {
    // Anything but the answer to the last request is stale.
    if (result->serial != awaited_ || result->serial != worker_->latest()) return;
    awaited_ = 0;
    // A failed run also takes the earlier preview away, as it no longer fits the panel's values. A
    // cancelled one leaves the status text alone.
    if (!result->outcome.ok()) {
        preview_ = {};
        view_.clearPreview();
        panel_->setPreviewShown(false);
        if (result->outcome.estado != ResultadoSegmentacion::Estado::Cancelada)
            panel_->setStatus(QStringLiteral("No se ha podido segmentar la imagen.\n") +
                              QString::fromStdWString(result->outcome.motivo));
        updatePreviewAction();
        return;
    }
    preview_ = result->estado;
    view_.setPreview(preview_, result->boundaries);
    if (!result->notice.empty())
        frame_.statusBar()->showMessage(QString::fromStdWString(result->notice), 10000);
    panel_->setPreviewShown(true);
    panel_->setStatus(Inspector::describeRun(preview_));
    showRunSummary();
    updatePreviewAction();
    emit previewShown();
}

void Workbench::applyPreview() {
    if (!preview_) return;
    // A copy, because applying the step leads to dropPreview, which empties preview_ during the
    // call. The status text below is set afterwards for the same reason: dropPreview writes
    // "descartada".
    const EstadoImagen shown = preview_;
    document_.aplicar(shown);  // the step drops the preview: the image is what it showed
    panel_->setStatus(QStringLiteral("Aplicado como un paso: Edit > Undo (Ctrl+Z) lo deshace."));
}

void Workbench::dropPreview() {
    // Read before the fields are reset. With nothing shown or awaited, the calls below still run
    // but the panel's text and the summary stay as they are.
    const bool had = preview_ || awaited_ != 0;
    worker_->cancel();
    awaited_ = 0;
    preview_ = {};
    view_.clearPreview();
    panel_->setPreviewShown(false);
    if (had) {
        panel_->setStatus(QStringLiteral("Vista previa descartada."));
        showRunSummary();
        updatePreviewAction();
    }
}

void Workbench::startNewHistory() {
    dropPreview();
    history_->clear();
    view_.startAtActualSize();
    // Needed even after dropPreview, which refreshes the summary only when there was something to
    // drop.
    showRunSummary();
}

// Describes what is on screen: the preview if there is one, otherwise the document's state.
void Workbench::showRunSummary() {
    frame_.setRunText(Inspector::describeRun(preview_ ? preview_ : document_.estado()));
}

void Workbench::updateActions() {
    frame_.actions().updateAll();
}

void Workbench::updatePreviewAction() {
    // Only whether Escape has a preview to drop changes with a preview: the rest stays.
    frame_.actions().updateAction(frame_.actions().action(ID_PREVIEW_DISCARD));
}

// Copies the document's image, never the preview.
void Workbench::copy() {
    const ImagenBMP& image = *document_.m_image;
    if (!image.tieneImagen()) return;
    const BitmapInfoHeader& info = *image.infoHeader;
    // BMP rows are padded to four bytes: five pixels of three bytes take 16, not 15.
    const qsizetype stride = tesel::bmp::rowStride(info.biWidth);
    // The rows are bottom-up: the clipboard gets them the right way up, as a copy of its own.
    // A copy the right way up, and the clipboard's own of it.
    const uint64_t needed =
        (uint64_t(stride) + 4 * uint64_t(info.biWidth)) * uint64_t(info.biHeight);
    static constexpr const wchar_t* kPara = L"copiar la imagen";
    // The sum covers the mirrored 24-bit rows and their 32-bit conversion: 1000 × 800 pixels need
    // (3000 + 4000) * 800 = 5,600,000 bytes. An empty reason lets the copy go on.
    std::wstring why = tesel::motivoFaltaMemoria(kPara, needed);
    if (why.empty()) {
        // Only wraps the document's pixels; mirrored() makes the new image, so the clipboard does
        // not depend on the document's memory.
        const QImage rows(image.pixelRows, info.biWidth, info.biHeight, stride,
                          QImage::Format_BGR888);
        const QImage upright = rows.mirrored().convertToFormat(QImage::Format_RGB32);
        // Qt tells of memory it could not have by an image without pixels.
        if (!upright.isNull()) {
            QGuiApplication::clipboard()->setImage(upright);
            return;
        }
        why = tesel::textoFaltaMemoria(kPara, needed);
    }
    frame_.statusBar()->showMessage(QString::fromStdWString(why), 10000);
}

// True means the id belongs here, even when there was nothing to do; false leaves it to others.
// Undo and Redo ask the history again, so the command does nothing at the end of the history
// however it arrives.
bool Workbench::onCommand(int id) {
    switch (id) {
        case ID_EDIT_UNDO:
            if (history_->canUndo()) history_->undo();
            return true;
        case ID_EDIT_REDO:
            if (history_->canRedo()) history_->redo();
            return true;
        case ID_EDIT_COPY:
            copy();
            return true;
        case ID_VIEW_LIVE_TUNING:
            if (panel_->isHidden()) {
                panel_->show();
                panel_->raise();
            } else {
                // The dock's own close button calls close() too, so both ways of closing end
                // alike.
                panel_->close();
            }
            return true;
        case ID_PREVIEW_DISCARD:
            dropPreview();
            return true;
        default:
            return false;
    }
}

// Covers the same ids as onCommand; a command added there needs its state here.
bool Workbench::onUpdateCommand(int id, CommandState& state) {
    switch (id) {
        case ID_EDIT_UNDO:
            state.enabled = history_->canUndo();
            return true;
        case ID_EDIT_REDO:
            state.enabled = history_->canRedo();
            return true;
        case ID_EDIT_COPY:
            state.enabled = document_.m_image->tieneImagen();
            return true;
        case ID_VIEW_LIVE_TUNING:
            state.checked = !panel_->isHidden();
            return true;
        case ID_PREVIEW_DISCARD:
            // The same condition as in dropPreview: Escape also works while a first preview is
            // still being computed.
            state.enabled = preview_ || awaited_ != 0;
            return true;
        default:
            return false;
    }
}

}  // namespace tesel::app
