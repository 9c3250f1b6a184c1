// Photographs in the formats people have, and the files the programs write.
//
// Loading: a 24-bit BMP of the kind the record reads goes through the record's own reader, with
// all its rules; a file the record refuses for its kind (another format, or a BMP of another
// kind: 8/16/32 bits, compressed, an OS/2 header, top-down rows) goes to Qt's image readers,
// which tell the kind by the content, whatever the name says. Every picture becomes the same
// 24-bit record: a 40-byte info header (resolution 3780 pixels a metre, as the programs' own
// photographs hold), bottom-up rows, padding zero; the orientation tag applied, alpha dropped,
// 16-bit samples as round(v / 257), grey as R = G = B. A 24-bit BMP the record refuses as broken
// stays refused with the record's reason. A refused file leaves the record as it was.
//
// Saving: the format comes from the name's suffix (no suffix: BMP). BMP goes through the record;
// the others through Qt's writers, encoded in memory and written with tesel::escribirArchivo
// (beside the destination, then renamed over it).
//
// Qt is reached through a module (libtesel_formatos_qt.so) that a console program opens on the
// first file that needs it; a program that links it (the window program, through
// tesel_formatos_enlazados) pays nothing more. Everything here may be called from any thread,
// for different records at the same time.
//
// Names are std::string: UTF-8, or the bytes of a Linux file name as they are. From a QString,
// pass QFile::encodeName(nombre).toStdString(); the std::wstring overloads take wide text (they
// refuse a name that is no valid text with EINVAL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/ImagenBMP.h"

namespace tesel {

enum class FormatoImagen { BMP, PNG, TIFF, JPEG, WebP };

// The format a file name asks for by its suffix, case not minded: .bmp, .png, .tif, .tiff, .jpg,
// .jpeg, .webp; BMP when the last part of the name has no suffix; nothing for another suffix.
std::optional<FormatoImagen> formatoPorNombre(std::string_view ruta);
// The format a name such as "png", "JPEG" or "tif" stands for (as a --format option takes it).
std::optional<FormatoImagen> formatoPorNombreCorto(std::string_view nombre);
// The suffix a file of the format gets: ".bmp", ".png", ".tif", ".jpg", ".webp".
const char* sufijoDe(FormatoImagen formato);

// The outcome of a write.
struct Guardado {
    bool ok = false;
    std::wstring motivo;  // why it failed (Spanish, without the file's name), empty on success
    int error = 0;        // the system's error number (errno) when the system refused, else 0
    explicit operator bool() const { return ok; }
};

// Loads the photograph in the file `ruta` into `imagen`. The result's `rechazo` tells the kind
// of refusal: Sistema (the file cannot be opened or read, `error` holding errno; or the image
// module cannot be had, `error` 0), Roto (a broken 24-bit BMP, or a file whose reader failed on
// its data, a file of any kind cut short, or a picture too large to hold), OtroFormato (no
// reader takes it), Memoria (the picture needs more memory than this process may have).
// `motivo` says why in Spanish, without the file's name. A pipe, a FIFO (waited for until its
// writer comes) or a character device is read to its end, as far as a picture the limits allow
// may go (see ArchivoImagen). Every limit of limitesImagen is checked before a pixel is decoded.
CargaBMP cargarImagen(ImagenBMP& imagen, const std::string& ruta);
CargaBMP cargarImagen(ImagenBMP& imagen, const std::wstring& ruta);
// The same from the bytes of a whole file (a pipe, say).
CargaBMP cargarImagenDeMemoria(ImagenBMP& imagen, const unsigned char* datos, size_t n);

// What a picture is loaded for: the limits it must meet besides the record's.
struct UsoImagen {
    bool segmentar = false;    // a segmentation run follows, on the calling thread's device
    bool conRegiones = false;  // a run that makes the regions
    // How the memory is asked for: by default (empty) against what this process may still
    // have (motivoFaltaMemoria); a batch asks its reserve, shared by the files in work.
    std::function<std::wstring(const wchar_t* para, uint64_t necesaria, uint64_t reutilizable)>
        pedirMemoria;
    uint64_t reutilizable = 0;  // memory held now that the run takes over before it allocates
};

// A picture as its header tells it, before a pixel is decoded.
struct MedidaImagen {
    int ancho = 0, alto = 0;        // 0 × 0: only decoding tells
    uint64_t longitudRegistro = 0;  // of the BMP file the record will hold
    uint64_t retenidos = 0;         // bytes of the file held in memory until it is loaded
    bool decodificada = false;      // decoded by a reader of its kind, not read by the record
};

// Every limit a picture of this size meets later, checked from its header alone, in this
// order, each with the reason the later check gives: the size the record holds (for a decoded
// picture bmp::decodedSizeRefusal, whose rows must fit a 32-bit file: about 37,837 × 37,837
// pixels at most), then for a run the engine's limits (motivoRechazoTamano) and the memory of
// the run, else the memory of the load (the file held, the decoded picture, the record).
// Ok when the size is not known yet.
CargaBMP limitesImagen(const MedidaImagen& medida, const UsoImagen& uso = {});

// A photograph file opened for loading, examined first: its kind and its picture's size are
// found from its header alone where the kind allows (a BMP the record reads; any other format
// whose header tells its size), so that what a run needs can be known and refused before a pixel
// is read or decoded. A BMP of the record's kind is then loaded straight from the file; any
// other file is read into memory once, measured, and decoded from there. The examination
// refuses a file whose headers promise more bytes than it has (every kind: see
// ImageHeaders.h) and a size the record cannot hold; limites() adds what depends on the use.
//
// What is no regular file (a pipe, a FIFO, a device, standard input) is read as a stream, with
// a bound: a file that starts as no picture any reader takes is refused once its first 64 KiB
// (or its end) are in, a size its header tells is checked as soon as it is there, and nothing
// is read past the largest file a reader may take (4 GiB for a BMP, 2 GiB for the others) or
// past the memory that may be had. A FIFO is waited for until its writer comes.
class ArchivoImagen {
  public:
    // Opens `ruta` (UTF-8 or the bytes of a file name) and examines it.
    explicit ArchivoImagen(const std::string& ruta);
    // Examines what `fd` (standard input, say; not closed here) holds, read to its end.
    static ArchivoImagen deDescriptor(int fd);
    ArchivoImagen(ArchivoImagen&&) noexcept;
    ArchivoImagen& operator=(ArchivoImagen&&) noexcept;
    ~ArchivoImagen();

    // Ok when the file may be loaded as far as its header tells; else the refusal a load gives.
    const CargaBMP& examen() const { return examen_; }
    // The picture's size, when the header says it (0 × 0 when only decoding tells).
    int ancho() const { return ancho_; }
    int alto() const { return alto_; }
    // The length of the BMP file the record will hold once it is loaded (the record keeps all of
    // it but the 14-byte file header); 0 when the size is not known yet.
    uint64_t longitudRegistro() const { return longitudRegistro_; }
    // Bytes of the file this object holds in memory until it is loaded or destroyed.
    uint64_t bytesRetenidos() const;
    // The size and what holding it takes, as limitesImagen reads them.
    MedidaImagen medida() const;
    // limitesImagen for this file and this use; ok when the examination refused it already
    // (examen() says why).
    CargaBMP limites(const UsoImagen& uso = {}) const;
    // Loads the photograph into `imagen`, as cargarImagen does; once only. What it read of the
    // file is released on return.
    CargaBMP cargar(ImagenBMP& imagen);

  private:
    ArchivoImagen();
    void examinarContenido(bool registroLoRechaza);
    CargaBMP leerFlujo(int fd, bool esperarEscritor);

    CargaBMP examen_;
    int fd_ = -1;                       // a regular file of the record's kind, loaded from here
    std::vector<unsigned char> bytes_;  // or the whole file, for the other kinds
    int ancho_ = 0, alto_ = 0;
    uint64_t longitudRegistro_ = 0;
    bool decodificada_ = false;  // of a kind the record does not read
};

// The reason of a refused load as the user reads it: the refusal's reason, and after it the
// system's (strerror, in the user's language) when the system refused ("No se puede abrir el
// archivo: No such file or directory").
std::wstring textoRechazo(const CargaBMP& carga);
// The same for a failed write.
std::wstring textoFallo(const Guardado& guardado);

// The picture of `imagen` as the bytes of a file of `formato` (JPEG at quality 95). False, with
// the reason in `motivo`, when the record holds no picture or the writer fails.
bool codificarImagen(const ImagenBMP& imagen, FormatoImagen formato,
                     std::vector<unsigned char>& bytes, std::wstring& motivo);
// Writes the picture of `imagen` as `ruta` in the format its suffix names; an unknown suffix is
// refused before anything is written.
Guardado guardarImagen(ImagenBMP& imagen, const std::string& ruta);
Guardado guardarImagen(ImagenBMP& imagen, const std::wstring& ruta);
// The same in the format given, whatever the name.
Guardado guardarImagen(ImagenBMP& imagen, const std::string& ruta, FormatoImagen formato);

// Whether the Qt module can be had here (it is opened on the first call), and if not why.
bool moduloFormatosDisponible(std::wstring* motivo = nullptr);

namespace detalle {
// What the writers and the label map share: an 8-bit grey picture, top row first, `paso`
// bytes a row, as a PNG file.
bool codificarGris(const unsigned char* filas, size_t paso, int ancho, int alto,
                   std::vector<unsigned char>& bytes, std::wstring& motivo);
// The same with 16-bit samples (`paso` bytes a row).
bool codificarGris16(const uint16_t* filas, size_t paso, int ancho, int alto,
                     std::vector<unsigned char>& bytes, std::wstring& motivo);
}  // namespace detalle

}  // namespace tesel
