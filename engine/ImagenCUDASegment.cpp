// Placeholder: the pipeline is built by the segmentation issue.
#include "engine/ImagenCUDA.h"

ResultadoSegmentacion ImagenCUDA::segment(int, int, float, float) {
    return {ResultadoSegmentacion::Estado::FalloGPU, L"sin implementar"};
}
