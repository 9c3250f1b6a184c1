/*
 * Measures the memory a state's blocks hold, and loads stored rows by rebuilding a whole BMP in a
 * temporary buffer, headers then rows, for the record's own loader to read.
 */
#include "document/EstadoImagen.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "document/BmpLayout.h"
#include "document/Memoria.h"

size_t bytesDe(const std::vector<unsigned char>& filas) {
    // Capacity, not size: spare room in the vector is memory held too.
    return filas.capacity();
}

size_t bytesDe(const RegionesImagen& regiones) {
    return sizeof(RegionesImagen) + regiones.mapa.capacity() * sizeof(uint32_t) +
           regiones.tabla.capacity() * sizeof(EtiquetaRegion);
}

CargaBMP cargarEstado(ImagenBMP& imagen, const BitmapInfoHeader& info,
                      const std::vector<unsigned char>& filas, const wchar_t* para) {
    const size_t n = tesel::bmp::kPixelOffset + filas.size();
    // The file's bytes, and the record's copy of them beside.
    const uint64_t necesaria = 2 * uint64_t{n};
    // Asked before the buffer is allocated, so a refusal here never touches the record.
    if (std::wstring falta = tesel::motivoFaltaMemoria(para, necesaria); !falta.empty())
        return CargaBMP{false, std::move(falta), CargaBMP::Rechazo::Memoria, 0};
    try {
        std::vector<unsigned char> archivo(n);
        BitmapInfoHeader escrita = info;
        // Both size fields are set from what is written here; the other fields pass through from
        // `info`.
        escrita.biSize = tesel::bmp::kInfoHeaderSize;
        escrita.biSizeImage = static_cast<uint32_t>(filas.size());
        tesel::bmp::writeHeaders(archivo.data(), escrita);
        std::memcpy(archivo.data() + tesel::bmp::kPixelOffset, filas.data(), filas.size());
        CargaBMP carga = imagen.loadBMPFromMemory(archivo.data(), archivo.size());
        // Only a memory refusal is reworded, to name `para` and the full need; other reasons pass
        // unchanged.
        if (carga.rechazo == CargaBMP::Rechazo::Memoria)
            carga.motivo = tesel::textoFaltaMemoria(para, necesaria);
        return carga;
    } catch (const std::bad_alloc&) {
        return CargaBMP{false, tesel::textoFaltaMemoria(para, necesaria),
                        CargaBMP::Rechazo::Memoria, 0};
    }
}
