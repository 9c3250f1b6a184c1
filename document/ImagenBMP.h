// The image record: one 24-bit uncompressed BMP image as its pixel rows (exactly as the file
// stores them) and as three 8-bit channel planes (the form the GPU engine consumes). It owns the
// GPU engine, which it creates with itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "document/BmpLayout.h"
#include "engine/PlanosImagen.h"

class ImagenCUDA;
class FuenteBMP;

// Where the record draws: the window program implements it with its toolkit, tests with a
// recording fake.
class ContextoDibujo {
  public:
    virtual ~ContextoDibujo() = default;
    // Draws `scanLines` rows of a bottom-up device-independent bitmap (rows of 24-bit pixels,
    // blue-green-red, each padded to 4 bytes) described by `info`. Returns the number of rows
    // drawn, 0 on failure.
    virtual int setDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                                  int startScan, int scanLines, const unsigned char* bits,
                                  const BitmapInfoHeader& info) = 0;
    // Shows a message to the user, modally, with an OK button.
    virtual void mostrarMensaje(const std::wstring& texto) = 0;
};

// The outcome of a load. A failed load leaves the record as it was.
struct CargaBMP {
    // What kind of refusal it was.
    enum class Rechazo {
        Ninguno,
        OtroFormato,  // not a file of the kind the record reads (another format, another BMP kind)
        Roto,         // a 24-bit BMP whose headers, sizes or rows do not fit together
        Sistema,      // the system could not open or read it (`error` says why)
        Memoria,      // this process cannot have the memory the image needs (the reason says
                      // how much it needs and how much may be had)
    };
    bool ok = false;
    std::wstring motivo;  // why the file was refused (Spanish), empty on success
    Rechazo rechazo = Rechazo::Ninguno;
    int error = 0;  // the system's error number, for Rechazo::Sistema (0 when none was given)
    explicit operator bool() const { return ok; }
};

// What the headers of a BMP file say, read without its pixels: enough to decide whether an image
// can be loaded and segmented before anything is allocated for it.
struct CabeceraBMP {
    CargaBMP carga;  // ok when the headers describe an image the record loads; else the refusal
    int ancho = 0;
    int alto = 0;
    uint64_t longitud = 0;  // of the file: the record holds all of it but the 14-byte header
};

// Reads and checks the headers of `ruta` as loadBMP does, with the same refusals, but not the
// pixels (a file whose rows the headers promise may still fail to read later).
CabeceraBMP examinarBMP(const std::wstring& ruta);
// The same for a file already open for reading, from its start (whatever bytes its name holds);
// the descriptor stays open. Only a regular file is examined.
CabeceraBMP examinarBMP(int fd);
// The same for the bytes of a whole file held in memory.
CabeceraBMP examinarBMP(const unsigned char* datos, size_t n);

class ImagenBMP {
  public:
    ImagenBMP();
    ~ImagenBMP();
    ImagenBMP(const ImagenBMP&) = delete;
    ImagenBMP& operator=(const ImagenBMP&) = delete;

    // Loads a 24-bit uncompressed BMP file. On failure the record keeps what it held and the
    // result says why; memory the image needs and this process cannot have is such a refusal.
    CargaBMP loadBMP(const std::wstring& path);
    // The same load from the bytes of a whole file held in memory.
    CargaBMP loadBMPFromMemory(const unsigned char* data, size_t size);
    // The same load from a regular file already open for reading; the descriptor stays open.
    CargaBMP loadBMPFromDescriptor(int fd);
    // Writes the image as a 24-bit BMP file that other readers accept: the header as held, but
    // for one plane and no colour table (biPlanes 1, biClrUsed and biClrImportant 0), whatever
    // the file it came from said. 1 written, 0 failed.
    int saveBMP(const std::wstring& path);
    // The info header as saveBMP writes it. Only when the record holds an image.
    BitmapInfoHeader cabeceraParaGuardar() const;
    // Why the last saveBMP failed: the system's error number (errno), 0 when it wrote the file
    // or failed for no system reason (no image, a name that is no file name).
    int errorAlGuardar() const { return ultimoErrorGuardar_; }
    int drawImage(ContextoDibujo& dc);  // 0 drawn, 1 nothing to draw or failed
    // Always 0. When the planes cannot be allocated the record is left without planes (planos()
    // is empty) and nothing else changes.
    int splitChannels();
    // Always 0. With `destino` (biSizeImage bytes) the rows are written there instead of into
    // the record's.
    int mergeChannels(unsigned char* destino = nullptr);

    bool tieneImagen() const { return bmpData != nullptr && pixelRows != nullptr; }
    // Releases the image and its planes, as before the first load; the engine stays.
    void vaciar();
    // The channel planes as the engine reads and writes them; empty unless they were made for
    // the size the header holds now.
    PlanosImagen planos() const;
    int ancho() const { return infoHeader ? infoHeader->biWidth : 0; }
    int alto() const { return infoHeader ? infoHeader->biHeight : 0; }
    // The length of one stored row of the image held (tesel::bmp::rowStride of its width).
    size_t rowStride() const { return static_cast<size_t>(tesel::bmp::rowStride(ancho())); }

    std::unique_ptr<unsigned char[]> bmpData;  // the file after its file header
    uint32_t bmpDataSize = 0;
    std::unique_ptr<BitmapInfoHeader> infoHeader;
    std::unique_ptr<unsigned char[]> planeR;
    std::unique_ptr<unsigned char[]> planeG;
    std::unique_ptr<unsigned char[]> planeB;
    unsigned char* pixelRows = nullptr;  // inside bmpData: the bottom pixel row
    // tesel::bmp::rowPadding of the image's width.
    int32_t rowPadding = 0;
    // The size the planes were made for: a later load keeps the planes of the image before, and
    // nothing may read them as the new image's.
    int32_t planesAncho = 0;
    int32_t planesAlto = 0;
    std::unique_ptr<ImagenCUDA> engine;

  private:
    CargaBMP cargar(FuenteBMP& fuente);
    void guardarBloqueLibre(std::unique_ptr<unsigned char[]> bloque, uint32_t tamano);

    // The block of the image before the one held, kept for the next load of its size.
    std::unique_ptr<unsigned char[]> bloqueLibre_;
    uint32_t bloqueLibreTamano_ = 0;

    bool avisoDibujoMostrado_ = false;
    int ultimoErrorGuardar_ = 0;  // "Error en SetDIBitsToDevice" shown for this image
};
