// A build without libtiff (Debian has none for Windows) writes no TIFF label map: the callers
// refuse it with their own reason, and PNG label maps stay.
#include "document/ArchivosRegiones.h"

namespace tesel::detalle {

bool encodeGrey32Tiff(const uint32_t*, int, int, std::vector<unsigned char>&) {
    return false;
}

}  // namespace tesel::detalle
