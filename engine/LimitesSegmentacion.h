// What bounds the size of an image the engine can segment, decided from the size alone: the
// callers refuse an image before they read or allocate anything for it.
#pragma once

#include <string>

// Why an image of `ancho` × `alto` pixels cannot be segmented on the calling thread's current
// device, in Spanish; empty when it can.
std::wstring motivoRechazoTamano(int ancho, int alto);
