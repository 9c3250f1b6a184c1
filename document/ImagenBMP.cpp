// Placeholder: the image record is built by the start-up issue.
#include "document/ImagenBMP.h"

#include "engine/ImagenCUDA.h"

ImagenBMP::ImagenBMP() : engine(std::make_unique<ImagenCUDA>()) {}
ImagenBMP::~ImagenBMP() = default;
CargaBMP ImagenBMP::loadBMP(const std::wstring&) { return {}; }
int ImagenBMP::saveBMP(const std::wstring&) { return 0; }
int ImagenBMP::drawImage(ContextoDibujo&) { return 1; }
int ImagenBMP::splitChannels() { return 0; }
int ImagenBMP::mergeChannels() { return 0; }
