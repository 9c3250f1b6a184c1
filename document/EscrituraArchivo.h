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
//
// The new file goes under a hidden name before the rename, ".NAME.HOST.PID-N.tmp" beside the
// destination, HOST being hiddenNameHostTag(). The name is held from the moment it exists until
// the rename, and SIGINT, SIGTERM and SIGHUP remove it before they end the process. Only a
// process killed outright (SIGKILL, a crash) leaves it, and the next write into that folder
// removes it (removeLeftoversOfDeadProcesses).
int escribirArchivo(const std::string& ruta, std::span<const Trozo> trozos);
int escribirArchivo(const std::string& ruta, std::initializer_list<Trozo> trozos);

// What this machine's hidden names carry to tell them from other machines' that share a folder:
// the boot id (the host name where there is none) and the process-number space, so that a
// process number in a name means a process here. Only letters, digits, '-' and '_'.
const std::string& hiddenNameHostTag();

// Removes from `carpeta` the hidden names that processes of this machine (of this boot and
// process-number space) left when they were killed between linking and renaming: regular files
// whose name carries hiddenNameHostTag() and the number of a process that no longer exists.
// Every other file stays, other machines' and live processes' included.
void removeLeftoversOfDeadProcesses(const std::string& carpeta);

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
