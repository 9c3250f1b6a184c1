// Fuzzes loadBMP, and the header walks of every kind the other readers take. Every input is loaded
// into a record that already holds an image with its planes. A refused input must leave that image,
// its header and its planes byte-identical; an accepted one must leave a header that describes the
// rows held, and split, merge, draw, save and reload must work on it without leaving the record's
// blocks.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/ImageHeaders.h"
#include "document/ImagenBMP.h"
#include "tests/document/EstadoRegistro.h"

namespace {

// Aborts instead of returning, so libFuzzer reports the input being run as a crash. As a plain
// function it keeps checking in builds with NDEBUG, where assert would disappear.
void comprobar(bool condicion, const char* que) {
    if (!condicion) {
        std::fprintf(stderr, "loadBMP fuzz: broken: %s\n", que);
        std::abort();
    }
}

// Copies with memcpy because the file's fields can sit at unaligned addresses, such as offset 10.
// The caller must make sure sizeof(T) bytes are there.
template <class T>
T leerEn(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A 5 × 3 image whose padding bytes are not zero, so that a refused input touching it shows.
std::vector<uint8_t> imagenPrevia() {
    // A row is 5 * 3 = 15 bytes, padded to 16, so the area is 48 bytes and the file 102.
    const int32_t w = 5, h = 3;
    const uint32_t paso = 16, area = paso * h;
    std::vector<uint8_t> f(54 + area);
    // Writes as many bytes as the argument's type has, so each call must pass a value of exactly
    // the field's width: uint16_t for the signature, uint32_t for the sizes.
    auto poner = [&f](size_t pos, auto v) { std::memcpy(f.data() + pos, &v, sizeof v); };
    poner(0, uint16_t{0x4D42});
    poner(2, uint32_t(f.size()));
    poner(10, uint32_t{54});
    poner(14, uint32_t{40});
    poner(18, w);
    poner(22, h);
    poner(26, uint16_t{1});
    poner(28, uint16_t{24});
    poner(34, area);
    // The padding bytes are i = 15, 31 and 47, which get 54, 134 and 214 modulo 256.
    for (uint32_t i = 0; i < area; ++i) f[54 + i] = uint8_t(i * 37 + 11);
    return f;
}

// A drawing target that checks its arguments and then reports failure, which forces drawImage down
// its message path. img must be set before the first draw.
class ContextoQueComprueba : public ContextoDibujo {
  public:
    const ImagenBMP* img = nullptr;
    int setDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                          int startScan, int scanLines, const unsigned char* bits,
                          const BitmapInfoHeader& info) override {
        comprobar(xDest == 10 && yDest == 10 && xSrc == 0 && ySrc == 0 && startScan == 0,
                  "drawing origin");
        comprobar(width == img->ancho() && height == img->alto() && scanLines == height,
                  "drawing size");
        // Compares addresses, not contents: the drawing must use the record's own rows and header,
        // not copies.
        comprobar(bits == img->pixelRows && &info == img->infoHeader.get(), "drawing data");
        return 0;  // a failing device: the message is shown once per image
    }
    void mostrarMensaje(const std::wstring& texto) override {
        comprobar(texto == L"Error en SetDIBitsToDevice", "drawing message");
        ++mensajes;
    }
    int mensajes = 0;
};

// One instance serves the whole process, so the records and the scratch folder are reused from
// input to input.
struct Banco {
    ImagenBMP registro;    // holds the previous image while each input is loaded
    ImagenBMP porArchivo;  // loads the same input through a file
    std::vector<uint8_t> previa = imagenPrevia();
    // Starts true so that the first input finds the base image loaded; set again after each
    // accepted input, which replaces that image.
    bool registroCambiado = true;
    std::string carpeta, entrada, salida;

    Banco() {
        // /dev/shm is held in memory, which keeps the files written for each input off the disk.
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
        if (base == nullptr) base = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
        std::string plantilla = std::string(base) + "/tesel-fuzz-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the folder's name can be copied only after this
        // call.
        comprobar(mkdtemp(plantilla.data()) != nullptr, "a scratch folder");
        carpeta = plantilla;
        entrada = carpeta + "/entrada.bmp";
        salida = carpeta + "/salida.bmp";
    }
    // rmdir removes only an empty folder, so both files go first.
    ~Banco() {
        unlink(entrada.c_str());
        unlink(salida.c_str());
        rmdir(carpeta.c_str());
    }
    static std::wstring ancho(const std::string& s) { return {s.begin(), s.end()}; }
};

Banco& banco() {
    static Banco b;
    return b;
}

// A file that cannot be opened gives an empty vector, which the caller's length check catches
// before it reads any field.
std::vector<uint8_t> leerArchivo(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What an accepted input must have become.
void comprobarAceptada(ImagenBMP& img, const uint8_t* data, size_t size) {
    comprobar(img.tieneImagen() && img.infoHeader != nullptr, "an image after a load");
    const BitmapInfoHeader& h = *img.infoHeader;
    // Held in 64 bits so that the products below cannot overflow, whatever two 32-bit sides the
    // header gives.
    const int64_t w = h.biWidth, alto = h.biHeight;
    comprobar(h.biSize == 40 && h.biBitCount == 24 && h.biCompression == 0, "the held header");
    comprobar(w > 0 && alto > 0 && w * alto < (int64_t{1} << 31), "the image size");
    comprobar(img.rowPadding >= 0 && img.rowPadding <= 3, "the padding");
    const int64_t paso = 3 * w + img.rowPadding;
    comprobar(paso % 4 == 0, "the stride");
    // The area may be longer than the rows need, since whatever follows them in the input is kept
    // too.
    comprobar(int64_t{h.biSizeImage} >= paso * alto, "a pixel area holding every row");
    comprobar(img.pixelRows == img.bmpData.get() + 40, "rows after the 40-byte header");
    comprobar(uint64_t{40} + h.biSizeImage <= img.bmpDataSize, "the pixel area inside bmpData");
    comprobar(img.bmpDataSize == size - 14, "bmpDataSize from the real length");
    const uint32_t inicio = leerEn<uint32_t>(data + 10);
    // The area runs from the pixel offset to the end of the input. With 106 bytes and offset 58,
    // biSizeImage is 48 while bmpDataSize is 92: the 4 bytes between header and pixels are not
    // kept among the rows.
    comprobar(h.biSizeImage == size - inicio, "biSizeImage from the real length");
    comprobar(std::memcmp(img.pixelRows, data + inicio, h.biSizeImage) == 0, "the pixels read");
    // Header byte 4 is file byte 18, after the 14-byte file header. The two ranges skip biSize and
    // biSizeImage, which are checked above against their own rules.
    comprobar(std::memcmp(reinterpret_cast<const uint8_t*>(&h) + 4, data + 18, 16) == 0 &&
                  std::memcmp(reinterpret_cast<const uint8_t*>(&h) + 24, data + 38, 16) == 0,
              "the header's fields as read");

    // Planes of another size stay out of the pixel rows.
    if (img.planesAncho != w || img.planesAlto != alto) {
        // The planes are still those of the image held before this load. When the sizes happen to
        // agree, merging is allowed and would change the rows, so the check is skipped.
        const Estado antes = estadoDe(img);
        img.mergeChannels();
        comprobar(estadoDe(img) == antes, "merge refusing planes of another size");
    }

    ContextoQueComprueba dc;
    dc.img = &img;
    // The operands run left to right, so the count is read after both draws have failed.
    comprobar(img.drawImage(dc) == 1 && img.drawImage(dc) == 1 && dc.mensajes == 1,
              "one drawing message per image");

    // Copied because mergeChannels rewrites the rows in place.
    const std::vector<uint8_t> filas(img.pixelRows, img.pixelRows + h.biSizeImage);
    img.splitChannels();
    comprobar(img.planesAncho == w && img.planesAlto == alto, "the planes' size");
    img.mergeChannels();
    for (int64_t i = 0; i < int64_t{h.biSizeImage}; ++i) {
        // For a 5 × 3 image byte 14 is a pixel, byte 15 is padding, and bytes from 48 on lie past
        // the last row; the last two kinds must come back as 0.
        const bool pixel = i < paso * alto && i % paso < 3 * w;
        comprobar(img.pixelRows[i] == (pixel ? filas[size_t(i)] : 0),
                  "split then merge keeping pixels and clearing the rest");
    }

    Banco& b = banco();
    comprobar(img.saveBMP(Banco::ancho(b.salida)) == 1, "saving");
    const std::vector<uint8_t> guardado = leerArchivo(b.salida);
    // Must come before the header checks, which read the first 54 bytes without looking at the
    // length.
    comprobar(guardado.size() == 54 + size_t{h.biSizeImage}, "the saved length");
    comprobar(leerEn<uint16_t>(guardado.data()) == 0x4D42 &&
                  leerEn<uint32_t>(guardado.data() + 2) == guardado.size() &&
                  leerEn<uint32_t>(guardado.data() + 6) == 0 &&
                  leerEn<uint32_t>(guardado.data() + 10) == 54,
              "the saved file header");
    // Written as held, but for one plane and no colour table.
    BitmapInfoHeader escrita = h;
    escrita.biPlanes = 1;
    escrita.biClrUsed = 0;
    escrita.biClrImportant = 0;
    comprobar(std::memcmp(guardado.data() + 14, &escrita, 40) == 0 &&
                  std::memcmp(guardado.data() + 54, img.pixelRows, h.biSizeImage) == 0,
              "the saved header and rows");
    // Reuses the record that loaded the input through a file; its answer has already been
    // compared, so it can be overwritten.
    ImagenBMP& otra = b.porArchivo;
    comprobar(bool(otra.loadBMP(Banco::ancho(b.salida))), "a saved file loading back");
    comprobar(std::memcmp(otra.infoHeader.get(), &escrita, 40) == 0 &&
                  std::memcmp(otra.pixelRows, img.pixelRows, h.biSizeImage) == 0,
              "a saved file loading back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Banco& b = banco();
    ImagenBMP& img = b.registro;
    if (b.registroCambiado) {
        comprobar(bool(img.loadBMPFromMemory(b.previa.data(), b.previa.size())), "the base image");
        img.splitChannels();
        b.registroCambiado = false;
    }
    const Estado antes = estadoDe(img);

    const CargaBMP carga = img.loadBMPFromMemory(data, size);
    // What the headers of any kind promise is read from the same bytes, within them: the
    // sanitizers watch every walk (a PNG's chunks, a JPEG's scans, a TIFF's lists, ...).
    const tesel::headers::Promise promesa = tesel::headers::completeness(data, size);
    comprobar(size > 0 || promesa == tesel::headers::Promise::NotKnown, "empty input's promise");

    // The file road gives the same answer as the memory road.
    {
        std::ofstream out(b.entrada, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const CargaBMP porArchivo = b.porArchivo.loadBMP(Banco::ancho(b.entrada));
    comprobar(porArchivo.ok == carga.ok && porArchivo.motivo == carga.motivo,
              "file and memory loads agreeing");

    if (!carga) {
        comprobar(!carga.motivo.empty(), "a reason for a refusal");
        comprobar(estadoDe(img) == antes, "a refused load leaving the image as it was");
        return 0;
    }
    b.registroCambiado = true;
    comprobar(carga.motivo.empty(), "no reason on success");
    comprobarAceptada(img, data, size);
    return 0;
}
