// The workbench around the document: its history (undo and redo), the live tuning panel with
// its preview worker, and Copy. It answers the commands of these and keeps the preview honest:
// a preview is a segmentation of the photograph as it was opened with the panel's latest
// values, and shows only while the image it would replace stands.
#pragma once

#include <QObject>
#include <memory>

#include "app/CommandRouter.h"
#include "app/PreviewWorker.h"
#include "document/EstadoImagen.h"

class CTeselDoc;

namespace tesel::app {

class CMainFrame;
class CTeselView;
class History;
class LiveTuningPanel;

class Workbench : public QObject, public CommandTarget {
    Q_OBJECT
  public:
    Workbench(CTeselDoc& document, CMainFrame& frame, CTeselView& view);
    ~Workbench() override;

    History& history() { return *history_; }
    PreviewWorker& worker() { return *worker_; }
    LiveTuningPanel& panel() { return *panel_; }
    const EstadoImagen& preview() const { return preview_; }

    // Segments the photograph as it was opened with the panel's values, in the background.
    void requestPreview();
    // Commits the preview on show as one step.
    void applyPreview();
    // Forgets the preview and any run towards one.
    void dropPreview();
    // Another picture was opened: a new history, no preview.
    void startNewHistory();
    // Copies the image as it stands to the clipboard.
    void copy();

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState& state) override;

  signals:
    // A preview is on show (for tests and benchmarks).
    void previewShown();

  private:
    void received(const std::shared_ptr<const PreviewWorker::Result>& result);
    void showRunSummary();
    void updateActions();
    void updatePreviewAction();

    CTeselDoc& document_;
    CMainFrame& frame_;
    CTeselView& view_;
    std::unique_ptr<History> history_;
    std::unique_ptr<PreviewWorker> worker_;
    LiveTuningPanel* panel_;
    quint64 awaited_ = 0;  // the serial of the preview asked for last, 0 when none
    EstadoImagen preview_;
};

}  // namespace tesel::app
