// One segmentation run of the document's image as the options dialogs start it: under the wait
// cursor, the views refreshed, and a run that did not succeed told over `parent`.
#pragma once

#include "document/Segmentacion.h"

class CTeselDoc;
class QWidget;

namespace tesel::app {

ResultadoSegmentacion runSegmentation(CTeselDoc& document, const ParametrosSegmentacion& p,
                                      QWidget* parent);

}  // namespace tesel::app
