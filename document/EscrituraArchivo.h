// Writing a whole file so that whoever reads it finds either the old file or the whole new one.
// It knows nothing of image formats: the callers encode in memory and hand over the bytes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>

namespace tesel {

// A piece of the file, in order.
struct Trozo {
    const unsigned char* datos;
    size_t n;
};

// The error number for a destination that exists and is neither a regular file nor a link to one
// (a folder is EISDIR): a pipe, a device or a socket would block or take half a file, and could
// never be replaced whole.
inline constexpr int kDestinoNoRegular = EINVAL;

// Writes the pieces as the file `ruta` (UTF-8 or the bytes of a file name), replacing the file
// there (through a link, the file it names). The new file is written complete beside the old one
// and renamed over it: the old file is never opened for writing, so a failure or a crash at any
// point leaves either the old file or the whole new one, and a failed write leaves no temporary
// file behind. The old file's permission bits are kept; a new file gets 0666 less the umask.
// 0 when the file was written; otherwise the system's error number (errno) of the step that
// failed, kDestinoNoRegular or EISDIR for a destination that is no regular file.
int escribirArchivo(const std::string& ruta, std::span<const Trozo> trozos);
int escribirArchivo(const std::string& ruta, std::initializer_list<Trozo> trozos);

// Whether `ruta` may be written at all, asked before any work is done for it: 0, or the error
// number escribirArchivo would give for a destination that is no regular file (kDestinoNoRegular,
// EISDIR, or the error of a link that cannot be followed). A missing file is fine.
int comprobarDestino(const std::string& ruta);

// The system's reason for the error number `error`, as strerror gives it in the user's language
// (LC_MESSAGES: "No queda espacio en el dispositivo", "Permission denied" in the C locale),
// without a final full stop.
std::wstring textoDelSistema(int error);

// The reason for a failed write, without a final full stop: the system's reason, or what
// kDestinoNoRegular stands for.
std::wstring textoErrorEscritura(int error);

// Makes escribirArchivo write through a named temporary file, as it does where the file system
// refuses unnamed ones: for tests of that road.
void forzarTemporalConNombre(bool forzar);

}  // namespace tesel
