// Writing a whole file on Windows: the new file is written complete under a hidden name in the
// destination's folder and moved over the destination (MoveFileExW replaces it in one step), so
// a reader finds the old file or the whole new one. The temporary (".NAME.HOST.PID-N.tmp") is
// removed on every failure, on Ctrl+C, Ctrl+Break and the console's closing, and, when a killed
// process left one behind, by the next write into that folder.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>

#include "document/EscrituraArchivo.h"
#include "document/HiddenNames.h"
#include "document/Utf8.h"
#include "platform/gpu/HostSystem.h"

namespace tesel {
namespace {

int errnoDe(DWORD error) {
    if (error == ERROR_CANT_RESOLVE_FILENAME) return ELOOP;
    // A code the system's table does not name is an input/output error to a write.
    const int e = gpu::host::errnoOfSystemError(error);
    return e == EINVAL ? EIO : e;
}

int ultimoError() {
    return errnoDe(GetLastError());
}

bool separador(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The file a write replaces: the name given, or the file a symbolic link there names.
struct Destino {
    std::wstring ruta;
    std::wstring carpeta;  // never empty: "." for a bare name
    std::wstring nombre;
};

int resolverDestino(const std::string& ruta, Destino& d) {
    if (ruta.empty()) return ENOENT;
    std::wstring actual;
    if (!desdeUtf8(ruta, actual) || actual.find(L'\0') != std::wstring::npos) return EINVAL;
    const DWORD atributos = GetFileAttributesW(actual.c_str());
    if (atributos != INVALID_FILE_ATTRIBUTES) {
        // Opened without access to its contents, only to tell what it is.
        const HANDLE h =
            CreateFileW(actual.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return errnoDe(e);
        } else {
            BY_HANDLE_FILE_INFORMATION info{};
            const bool conInfo = GetFileInformationByHandle(h, &info);
            const DWORD tipo = GetFileType(h);
            std::wstring final;
            if (atributos & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A link: the write replaces the file it names.
                final.resize(32768);
                const DWORD n =
                    GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
                final.resize(n < final.size() ? n : 0);
            }
            CloseHandle(h);
            if (conInfo && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
            if (tipo != FILE_TYPE_DISK) return kDestinoNoRegular;
            if (!final.empty()) actual = final;
        }
    } else {
        // Names of devices (NUL, CON, COM1) have no attributes yet open as devices.
        const HANDLE h =
            CreateFileW(actual.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const DWORD tipo = GetFileType(h);
            CloseHandle(h);
            if (tipo != FILE_TYPE_DISK) return kDestinoNoRegular;
        }
    }
    size_t barra = actual.size();
    while (barra > 0 && !separador(actual[barra - 1])) --barra;
    d.ruta = actual;
    if (barra == 0) {
        d.carpeta = L".";
    } else {
        d.carpeta = actual.substr(0, barra - 1);
        // "C:\name": the folder is the drive's root.
        if (d.carpeta.empty() || (d.carpeta.size() == 2 && d.carpeta[1] == L':'))
            d.carpeta += actual[barra - 1];
    }
    d.nombre = actual.substr(barra);
    // "dir\" or "dir\." name a folder, never a file to make.
    if (d.nombre.empty() || d.nombre == L"." || d.nombre == L"..") return EISDIR;
    return 0;
}

std::wstring conSeparador(const std::wstring& carpeta) {
    return separador(carpeta.back()) ? carpeta : carpeta + L"\\";
}

// This machine's name, as a hidden name may carry it.
std::string buscarEtiquetaEquipo() {
    wchar_t nombre[256] = {};
    DWORD n = 255;
    std::string etiqueta;
    if (GetComputerNameExW(ComputerNameDnsHostname, nombre, &n))
        for (DWORD i = 0; i < n; ++i) {
            const wchar_t c = nombre[i];
            if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                c == L'-' || c == L'_')
                etiqueta += static_cast<char>(c);
        }
    return etiqueta.empty() ? "host" : etiqueta;
}

// A hidden name beside the destination, unique to this process and call:
// ".NAME.HOST.PID-N.tmp", the destination's name cut short where the whole would be longer than
// a name may be (255 UTF-16 units).
std::wstring nombreTemporal(const Destino& d) {
    static std::atomic<unsigned> contador{0};
    std::wstring cola;
    (void)desdeUtf8("." + hiddenNameHostTag() + "." + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(contador.fetch_add(1)) + ".tmp",
                    cola);
    std::wstring nombre = d.nombre;
    const size_t sitio = 255 > cola.size() + 2 ? 255 - cola.size() - 1 : 1;
    if (nombre.size() > sitio) {
        nombre.resize(sitio);
        // Not half a surrogate pair.
        if (nombre.back() >= 0xD800 && nombre.back() <= 0xDBFF) nombre.pop_back();
    }
    return conSeparador(d.carpeta) + L"." + nombre + cola;
}

// The process number in `name` when it is a hidden name this machine's processes give; 0 when it
// is not one.
unsigned long procesoDelResto(std::string_view name, std::string_view ours) {
    return static_cast<unsigned long>(detail::hiddenNameProcess(name, ours));
}

// Whether no process of that number runs: one we may not open is alive.
bool procesoTerminado(unsigned long pid) {
    if (const HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        const bool terminado = WaitForSingleObject(p, 0) == WAIT_OBJECT_0;
        CloseHandle(p);
        return terminado;
    }
    return GetLastError() == ERROR_INVALID_PARAMETER;  // no process of that number
}

// --- temporaries removed by Ctrl+C, Ctrl+Break and the console's closing ------------------

// What the console's handler (a thread of its own) may see: fixed slots, written before they are
// marked as used.
constexpr int kRanuras = 32;
constexpr size_t kLargoRanura = 4096;
struct Ranura {
    std::atomic<bool> usada{false};
    wchar_t ruta[kLargoRanura] = {};
};
Ranura gRanuras[kRanuras];
std::mutex gMutexRanuras;

BOOL WINAPI alControlDeConsola(DWORD) {
    for (Ranura& r : gRanuras)
        if (r.usada.load(std::memory_order_acquire)) (void)DeleteFileW(r.ruta);
    return FALSE;  // the next handler, at last the system's, ends the process
}

class TemporalRegistrado {
  public:
    TemporalRegistrado() {
        static const bool instalado = SetConsoleCtrlHandler(alControlDeConsola, TRUE) != 0;
        (void)instalado;
        std::lock_guard lock(gMutexRanuras);
        for (Ranura& r : gRanuras) {
            if (r.usada.load(std::memory_order_relaxed)) continue;
            r.ruta[0] = L'\0';
            r.usada.store(true, std::memory_order_release);
            ranura_ = &r;
            break;
        }
    }
    ~TemporalRegistrado() {
        if (!ranura_) return;
        std::lock_guard lock(gMutexRanuras);
        ranura_->usada.store(false, std::memory_order_release);
    }
    TemporalRegistrado(const TemporalRegistrado&) = delete;
    TemporalRegistrado& operator=(const TemporalRegistrado&) = delete;

    void nombrar(const std::wstring& ruta) {
        if (!ranura_) return;
        ranura_->usada.store(false, std::memory_order_release);
        if (ruta.size() >= kLargoRanura) return;
        std::memcpy(ranura_->ruta, ruta.c_str(), (ruta.size() + 1) * sizeof(wchar_t));
        ranura_->usada.store(true, std::memory_order_release);
    }

  private:
    Ranura* ranura_ = nullptr;
};

int escribirTrozos(HANDLE h, std::span<const Trozo> trozos) {
    uint64_t total = 0;
    for (const Trozo& t : trozos) total += t.n;
    // The blocks are allocated before the bytes come: a full disk fails here, before anything is
    // written.
    if (total > 0) {
        FILE_ALLOCATION_INFO reserva{};
        reserva.AllocationSize.QuadPart = static_cast<LONGLONG>(total);
        if (!SetFileInformationByHandle(h, FileAllocationInfo, &reserva, sizeof reserva)) {
            const DWORD e = GetLastError();
            if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return ENOSPC;
        }
    }
    for (const Trozo& t : trozos) {
        const unsigned char* datos = t.datos;
        size_t n = t.n;
        while (n > 0) {
            const auto trozo = static_cast<DWORD>(std::min<size_t>(n, size_t{1} << 30));
            DWORD escritos = 0;
            if (!WriteFile(h, datos, trozo, &escritos, nullptr)) return ultimoError();
            if (escritos == 0) return EIO;
            datos += escritos;
            n -= escritos;
        }
    }
    return 0;
}

}  // namespace

int comprobarDestino(const std::string& ruta) {
    Destino d;
    const int error = resolverDestino(ruta, d);
    // Only what no write could get past; a missing folder is the write's own error to report.
    return error == EISDIR || error == kDestinoNoRegular || error == ELOOP ? error : 0;
}

int escribirArchivo(const std::string& ruta, std::initializer_list<Trozo> trozos) {
    return escribirArchivo(ruta, std::span<const Trozo>(trozos.begin(), trozos.size()));
}

int escribirArchivo(const std::string& ruta, std::span<const Trozo> trozos) {
    Destino d;
    if (const int error = resolverDestino(ruta, d)) return error;
    removeLeftoversOfDeadProcesses(aUtf8(d.carpeta));
    TemporalRegistrado registro;
    std::wstring temporal;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int intento = 0; intento < 100 && h == INVALID_HANDLE_VALUE; ++intento) {
        temporal = nombreTemporal(d);
        registro.nombrar(temporal);
        // Others may delete it (the console's handler, while this thread still writes): it
        // then goes once the handle is closed.
        h = CreateFileW(temporal.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return ultimoError();
    }
    if (h == INVALID_HANDLE_VALUE) return EEXIST;
    // No flush to the disk: the move makes the replacement all or nothing for the program's own
    // failures, and waiting for the disk would cost more than the segmentation.
    int error = escribirTrozos(h, trozos);
    if (!CloseHandle(h) && !error) error = ultimoError();
    if (!error && !MoveFileExW(temporal.c_str(), d.ruta.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = ultimoError();
    if (error) (void)DeleteFileW(temporal.c_str());
    return error;
}

const std::string& hiddenNameHostTag() {
    static const std::string etiqueta = buscarEtiquetaEquipo();
    return etiqueta;
}

void removeLeftoversOfDeadProcesses(const std::string& carpeta) {
    std::wstring ancho;
    if (!desdeUtf8(carpeta, ancho) || ancho.empty()) return;
    ancho = conSeparador(ancho);
    const std::string ours = "." + hiddenNameHostTag() + ".";
    WIN32_FIND_DATAW hallado{};
    const HANDLE busqueda = FindFirstFileW((ancho + L".*.tmp").c_str(), &hallado);
    if (busqueda == INVALID_HANDLE_VALUE) return;
    do {
        // Regular files only: no folder, no link.
        if (hallado.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const unsigned long pid = procesoDelResto(aUtf8(hallado.cFileName), ours);
        if (pid == 0 || pid == GetCurrentProcessId() || !procesoTerminado(pid)) continue;
        (void)DeleteFileW((ancho + hallado.cFileName).c_str());
    } while (FindNextFileW(busqueda, &hallado));
    FindClose(busqueda);
}

std::wstring textoDelSistema(int error) {
    char memoria[256] = {};
    if (strerror_s(memoria, sizeof memoria, error) != 0) return L"error " + std::to_wstring(error);
    std::wstring ancho;
    if (desdeUtf8(memoria, ancho)) return ancho;
    for (const char* p = memoria; *p != '\0'; ++p) ancho += static_cast<unsigned char>(*p);
    return ancho;
}

std::wstring textoErrorEscritura(int error) {
    // Not the system's error: the destination is a pipe, a device or a socket.
    if (error == kDestinoNoRegular)
        return L"no es un archivo normal (es una tubería, un dispositivo o un socket)";
    return textoDelSistema(error);
}

// Every write here goes through a named temporary already.
void forzarTemporalConNombre(bool) {}

}  // namespace tesel
