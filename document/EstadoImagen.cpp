#include "document/EstadoImagen.h"

size_t bytesDe(const std::vector<unsigned char>& filas) {
    return filas.capacity();
}

size_t bytesDe(const RegionesImagen& regiones) {
    return sizeof(RegionesImagen) + regiones.mapa.capacity() +
           regiones.etiquetasBloques.capacity() * sizeof(short) +
           regiones.tabla.capacity() * sizeof(EtiquetaRegion);
}
