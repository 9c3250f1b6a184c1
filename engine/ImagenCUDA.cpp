// Placeholder: construction, transfers and discovery are built by the start-up issue.
#include "engine/ImagenCUDA.h"

ImagenCUDA::ImagenCUDA() = default;
ImagenCUDA::~ImagenCUDA() = default;
bool ImagenCUDA::uploadImage(ImagenBMP&) { return false; }
bool ImagenCUDA::downloadImage(ImagenBMP&) { return false; }
bool ImagenCUDA::detectDevices() { return false; }
