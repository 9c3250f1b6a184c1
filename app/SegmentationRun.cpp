/*
 * Runs the segmentation synchronously and returns its result to the caller whether or not a
 * failure was reported.
 */
#include "app/SegmentationRun.h"

#include <QApplication>

#include "app/UserPrompts.h"
#include "document/CTeselDoc.h"

namespace tesel::app {
namespace {

// Shows the wait cursor while it lives.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

ResultadoSegmentacion runSegmentation(CTeselDoc& document, const ParametrosSegmentacion& p,
                                      QWidget* parent) {
    ResultadoSegmentacion result;
    {
        // The inner block ends the wait cursor before a message box can open, and also if
        // segmentar throws.
        WaitCursor wait;
        result = document.segmentar(p);
        // The views are refreshed after a failed run too.
        document.UpdateAllViews();
    }
    if (!result.ok()) {
        QString text = QStringLiteral("No se ha podido segmentar la imagen.");
        if (!result.motivo.empty())
            text += QLatin1Char('\n') + QString::fromStdWString(result.motivo);
        prompts().message(parent, text);
    }
    return result;
}

}  // namespace tesel::app
