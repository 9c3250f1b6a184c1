// tesel-batch: the console program. It prints the diagnostic report and the usable devices, and
// segments photographs without a window.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Arranque.h"
#include "cli/Lote.h"
#include "cli/Opciones.h"
#include "document/ArchivosRegiones.h"
#include "document/EscrituraArchivo.h"
#include "document/FormatosImagen.h"
#include "document/ImagenBMP.h"
#include "document/Memoria.h"
#include "document/Regiones.h"
#include "document/Salida.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
#include "engine/ImagenCUDA.h"
#include "engine/LimitesSegmentacion.h"
#include "platform/gpu/HostSystem.h"
#include "platform/gpu/Platform.h"

#ifndef TESEL_VERSION
#error "TESEL_VERSION must name the project version"
#endif

namespace {

using namespace tesel::cli;
using tesel::FormatoImagen;

constexpr const char* kPrograma = "tesel-batch";

// Exit statuses.
constexpr int kHecho = 0;
constexpr int kFallo = 1;
constexpr int kArgumentosIncorrectos = 2;
constexpr int kSinDispositivo = 3;

// Names for the standard streams in messages.
constexpr const char* kEntradaEstandar = "entrada estándar";
constexpr const char* kSalidaEstandar = "salida estándar";

// Writes all of `n` bytes to `fd`: 0 or the error number.
int escribirTodo(int fd, const void* datos, size_t n) {
    const auto* p = static_cast<const unsigned char*>(datos);
    while (n > 0) {
        const ssize_t r = ::write(fd, p, std::min<size_t>(n, size_t{1} << 30));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return EIO;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return 0;
}

// Writes the bytes exactly as given; a full disk or a closed pipe counts as failed work.
int escribir(const std::string& bytes) {
    if (const int e = escribirTodo(STDOUT_FILENO, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "%s: no se pudo escribir en la salida estándar: %s\n", kPrograma,
                     tesel::aUtf8(tesel::textoDelSistema(e)).c_str());
        return kFallo;
    }
    return kHecho;
}

int informe() {
    const ImagenCUDA engine;
    if (escribir(tesel::aUtf8(engine.diagnosticReport.str())) != kHecho) return kFallo;
    return engine.cudaReady ? kHecho : kSinDispositivo;
}

void sinDispositivo() {
    std::fprintf(stderr,
                 "%s: no hay ningún dispositivo utilizable (tesel-batch --report dice por qué)\n",
                 kPrograma);
}

// One line per device: its number, a tab, its name. The name is the runtime's multibyte text,
// UTF-8 on this platform; control characters in it would break the line, so they become spaces.
int dispositivos() {
    const ImagenCUDA engine;
    if (!engine.cudaReady) {
        sinDispositivo();
        return kSinDispositivo;
    }
    std::string lista;
    for (size_t k = 0; k < engine.deviceIds.size(); ++k) {
        const char* nombre = engine.deviceProps[k].name;
        std::string limpio(nombre, strnlen(nombre, sizeof engine.deviceProps[k].name));
        for (char& c : limpio)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        lista += std::to_string(engine.deviceIds[k]) + '\t' + limpio + '\n';
    }
    return escribir(lista);
}

// A bad command line: the reason, and where to learn more.
int argumentosIncorrectos(const std::string& motivo) {
    std::fprintf(stderr, "%s: %s\nPruebe «tesel-batch --help» para más información.\n", kPrograma,
                 motivo.c_str());
    return kArgumentosIncorrectos;
}

// --- One file ---------------------------------------------------------------------------------

// Where the work of one input goes.
struct Tarea {
    std::string entrada;
    std::string salida;
    std::string etiquetas;  // empty: none asked for
    tesel::LabelMapFormat formatoEtiquetas = tesel::LabelMapFormat::PNG;
    std::string regiones;
};

bool esFlujo(const std::string& nombre) {
    return nombre == kFlujoEstandar;
}

// A name as it stands in a message, whatever bytes it holds.
std::string nombreEnMensaje(const std::string& archivo, bool esEntrada) {
    if (esFlujo(archivo)) return esEntrada ? kEntradaEstandar : kSalidaEstandar;
    return enUnaLinea(archivo);
}

// Why `salida` cannot take a file, before any work is done for it: a pipe, a device or a folder
// there, or a folder to write it in that is missing. Empty when it may be written.
std::wstring motivoSalidaImposible(const std::string& salida) {
    if (const int error = tesel::comprobarDestino(salida)) return tesel::textoErrorEscritura(error);
    const size_t barra = salida.find_last_of(kSeparadores);
    const std::string carpeta = barra == std::string::npos ? "." : salida.substr(0, barra + 1);
    const auto clase = tesel::gpu::host::pathKind(carpeta);
    if (clase.error) return tesel::textoErrorEscritura(clase.error);
    if (!clase.directory) return tesel::textoErrorEscritura(ENOTDIR);
    return {};
}

// The work of one thread: its own record and engine (the runtime's current device belongs to a
// thread), reused from file to file.
class TrabajoArchivos final : public Trabajador {
  public:
    TrabajoArchivos(const Opciones& o, const std::vector<Tarea>& tareas)
        : o_(o), tareas_(tareas), imagen_(std::make_unique<ImagenBMP>()) {
        if (o.dispositivo)
            dispositivoListo_ = imagen_->engine->seleccionarDispositivo(*o.dispositivo);
    }

    Hecho procesar(size_t i, Reserva& reserva) override {
        Hecho h;
        hecho_ = &h;
        try {
            h.ok = segmentarArchivo(tareas_[i], reserva);
        } catch (const std::bad_alloc&) {
            // What could not be had at any step is that file's failure; the batch goes on.
            imagen_->vaciar();
            h.ok = false;
            h.faltaMemoria = true;
            h.mensajes.clear();
            fallo(tareas_[i].entrada, true, tesel::textoFaltaMemoria(tesel::kParaSegmentar, 0));
        }
        hecho_ = nullptr;
        return h;
    }

  private:
    void fallo(const std::string& archivo, bool esEntrada, const std::wstring& motivo) {
        hecho_->mensajes += std::string(kPrograma) + ": " + nombreEnMensaje(archivo, esEntrada) +
                            ": " + tesel::aUtf8(motivo) + "\n";
    }

    // The words every refusal for memory starts with (tesel::textoFaltaMemoria).
    static bool faltaMemoria(const std::wstring& motivo) {
        return motivo.starts_with(L"No hay memoria suficiente para ");
    }

    // What the run of the file examined would need and cannot have, decided from its header
    // alone, before any pixel is read: the limits of the picture, the engine's and the memory of
    // the whole run (its load, rows, planes, the device's planes and labels, the regions), asked
    // of the batch's reserve. Empty when it may go on.
    std::wstring motivoAntesDeLeer(const tesel::ArchivoImagen& archivo, bool conRegiones,
                                   Reserva& reserva) {
        if (archivo.ancho() <= 0 || archivo.alto() <= 0) return {};  // only decoding will tell
        // The image before is of no use now: what it held is free for this one.
        imagen_->vaciar();
        tesel::UsoImagen uso;
        uso.segmentar = true;
        uso.conRegiones = conRegiones;
        uso.reutilizable = tesel::memoriaQueSueltaElMotor(*imagen_->engine);
        uso.pedirMemoria = [&reserva](const wchar_t* para, uint64_t necesaria,
                                      uint64_t reutilizable) {
            return reserva.pedir(para, necesaria, reutilizable);
        };
        return archivo.limites(uso).motivo;
    }

    bool escribirEnSalidaEstandar(const std::vector<unsigned char>& bytes) {
        if (const int e = escribirTodo(STDOUT_FILENO, bytes.data(), bytes.size())) {
            fallo(std::string(kFlujoEstandar), false,
                  L"no se pudo escribir el resultado: " + tesel::textoDelSistema(e));
            return false;
        }
        return true;
    }

    bool guardado(const tesel::Guardado& g, const std::string& archivo, const wchar_t* que) {
        if (g) return true;
        fallo(archivo, false,
              std::wstring(L"no se pudo escribir ") + que + L": " +
                  (g.error ? tesel::textoErrorEscritura(g.error) : g.motivo));
        if (g.error == ENOMEM) hecho_->faltaMemoria = true;
        return false;
    }

    // Segments one file into another, as the options dialog's OK does, and saves the result and
    // what was asked of the regions. Every write goes through a temporary file renamed at the
    // end, so a failure never leaves half a file and the output may be the input.
    bool segmentarArchivo(const Tarea& t, Reserva& reserva) {
        if (o_.dispositivo && !dispositivoListo_) {
            fallo(t.entrada, true, L"no se puede usar el dispositivo elegido");
            return false;
        }
        const struct {
            const std::string& nombre;
            const wchar_t* que;
        } salidas[] = {{t.salida, L"el resultado"},
                       {t.etiquetas, L"el mapa de etiquetas"},
                       {t.regiones, L"la tabla de regiones"}};
        for (const auto& s : salidas) {
            if (s.nombre.empty() || esFlujo(s.nombre)) continue;
            if (std::wstring motivo = motivoSalidaImposible(s.nombre); !motivo.empty()) {
                fallo(s.nombre, false,
                      std::wstring(L"no se puede escribir ") + s.que + L": " + motivo);
                return false;
            }
        }
        tesel::ArchivoImagen archivo = esFlujo(t.entrada)
                                           ? tesel::ArchivoImagen::deDescriptor(STDIN_FILENO)
                                           : tesel::ArchivoImagen(t.entrada);
        if (!archivo.examen()) {
            hecho_->faltaMemoria = archivo.examen().rechazo == CargaBMP::Rechazo::Memoria;
            fallo(t.entrada, true, tesel::textoRechazo(archivo.examen()));
            return false;
        }
        // The regions method makes the regions whether they are asked for or not.
        const bool conRegiones = !t.etiquetas.empty() || !t.regiones.empty();
        const bool regionesDelRun =
            conRegiones || o_.parametros.metodo == SegmentationMethod::Regions;
        if (std::wstring motivo = motivoAntesDeLeer(archivo, regionesDelRun, reserva);
            !motivo.empty()) {
            hecho_->faltaMemoria = faltaMemoria(motivo);
            fallo(t.entrada, true, motivo);
            return false;
        }
        const CargaBMP carga = archivo.cargar(*imagen_);
        if (!carga) {
            hecho_->faltaMemoria = carga.rechazo == CargaBMP::Rechazo::Memoria;
            fallo(t.entrada, true, tesel::textoRechazo(carga));
            return false;
        }
        RegionesImagen regiones;
        OpcionesSegmentacion opciones;
        if (conRegiones) opciones.regiones = &regiones;
        const ResultadoSegmentacion r = segmentarImagen(*imagen_, o_.parametros, opciones);
        if (!r.ok()) {
            hecho_->faltaMemoria = faltaMemoria(r.motivo);
            fallo(t.entrada, true,
                  r.estado == ResultadoSegmentacion::Estado::FalloGPU
                      ? L"error de la GPU: " + r.motivo
                      : r.motivo);
            return false;
        }

        return escribirResultado(t) && escribirRegiones(t, regiones);
    }

    // The segmented picture, to its file or to the standard output.
    bool escribirResultado(const Tarea& t) {
        if (!esFlujo(t.salida))
            return guardado(tesel::guardarImagen(*imagen_, t.salida, o_.formato), t.salida,
                            L"el resultado");
        std::vector<unsigned char> bytes;
        std::wstring motivo;
        if (!tesel::codificarImagen(*imagen_, o_.formato, bytes, motivo)) {
            fallo(t.salida, false, L"no se pudo escribir el resultado: " + motivo);
            return false;
        }
        return escribirEnSalidaEstandar(bytes);
    }

    // The label map and the region table, those asked for.
    bool escribirRegiones(const Tarea& t, const RegionesImagen& regiones) {
        if (!t.etiquetas.empty()) {
            if (esFlujo(t.etiquetas)) {
                std::vector<unsigned char> mapa;
                std::wstring motivo;
                if (!tesel::encodeLabelMap(regiones, t.formatoEtiquetas, mapa, motivo)) {
                    fallo(t.etiquetas, false,
                          L"no se pudo escribir el mapa de etiquetas: " + motivo);
                    return false;
                }
                if (!escribirEnSalidaEstandar(mapa)) return false;
            } else if (!guardado(
                           tesel::guardarMapaEtiquetas(regiones, t.etiquetas, t.formatoEtiquetas),
                           t.etiquetas, L"el mapa de etiquetas")) {
                return false;
            }
        }
        if (!t.regiones.empty()) {
            if (esFlujo(t.regiones)) {
                const std::string csv = tesel::tablaRegionesCSV(regiones);
                if (!escribirEnSalidaEstandar({csv.begin(), csv.end()})) return false;
            } else if (!guardado(tesel::guardarTablaRegiones(regiones, t.regiones), t.regiones,
                                 L"la tabla de regiones")) {
                return false;
            }
        }
        return true;
    }

    const Opciones& o_;
    const std::vector<Tarea>& tareas_;
    std::unique_ptr<ImagenBMP> imagen_;
    bool dispositivoListo_ = true;
    Hecho* hecho_ = nullptr;
};

// --- The batch --------------------------------------------------------------------------------

// The progress of a batch on a terminal: one line, written over as the files are done.
class Avance {
  public:
    Avance(bool mostrar, size_t total) : mostrar_(mostrar), total_(total) {}
    // A message line: the progress line makes way for it and comes back after it.
    void mensajes(const std::string& lineas) {
        if (lineas.empty()) return;
        if (mostrar_ && escrito_) std::fputs("\r\x1b[K", stderr);
        std::fputs(lineas.c_str(), stderr);
        escrito_ = false;
    }
    void hecho(size_t i, const std::string& entrada) {
        if (!mostrar_) return;
        std::fprintf(stderr, "\r\x1b[K[%zu/%zu] %s", i + 1, total_, enUnaLinea(entrada).c_str());
        escrito_ = true;
        if (i + 1 == total_) std::fputs("\n", stderr);
        std::fflush(stderr);
    }

  private:
    bool mostrar_;
    size_t total_;
    bool escrito_ = false;
};

// How many files to have in work at once, and how many threads the CPU device gives each. On the
// CPU device one file a core is fastest for photographs of a few megapixels: each thread runs its
// kernels alone, with no waiting on others, and the merge (one block) never leaves cores idle.
// With fewer files than cores the cores are shared out among them. A GPU runs one file's
// kernels at a time: a few files in work keep it busy while others are read and written.
struct Reparto {
    int trabajos = 1;
    int hilosPorTrabajo = 0;  // 0: as the CPU device would anyway
};

Reparto repartir(const Opciones& o, size_t archivos, bool enEsteEquipo) {
    const int presupuesto = std::max(1, tesel::gpu::cpuThreads());
    Reparto r;
    const int maximo = static_cast<int>(std::min<size_t>(archivos, 1024));
    if (o.trabajos)
        r.trabajos = std::min(*o.trabajos, std::max(maximo, 1));
    else
        r.trabajos = std::max(1, std::min(maximo, enEsteEquipo ? presupuesto : 3));
    if (enEsteEquipo && r.trabajos > 1) r.hilosPorTrabajo = std::max(1, presupuesto / r.trabajos);
    return r;
}

// Names that two tasks would both write: the second would replace the first.
std::string nombreRepetido(const std::vector<Tarea>& tareas) {
    std::set<std::string> vistos;
    for (const Tarea& t : tareas)
        for (const std::string* s : {&t.salida, &t.etiquetas, &t.regiones})
            if (!s->empty() && !vistos.insert(*s).second) return *s;
    return {};
}

// The file a name stands for (by device and inode, or volume and file index); none when there
// is none yet. "-" is the standard stream itself when it is a file (as an input, "< foto.png"),
// else none: a pipe or a terminal holds no photograph to lose.
std::optional<tesel::gpu::host::FileIdentity> archivoDe(const std::string& nombre, bool esEntrada) {
    if (esFlujo(nombre)) {
        const auto a = tesel::gpu::host::fileIdentityOf(esEntrada ? STDIN_FILENO : STDOUT_FILENO);
        if (!a || !a->regular) return std::nullopt;
        return a;
    }
    return tesel::gpu::host::fileIdentity(nombre);
}

// A label map or a region table that would land on an input, whatever name either goes by:
// the line that refuses it, or empty. The result picture may replace its own input; these
// never do, for the photograph is all they come from.
std::string salidaSobreEntrada(const std::vector<Tarea>& tareas) {
    std::set<tesel::gpu::host::FileIdentity> entradas;
    for (const Tarea& t : tareas)
        if (const auto a = archivoDe(t.entrada, true)) entradas.insert(*a);
    for (const Tarea& t : tareas) {
        const struct {
            const std::string& nombre;
            const char* que;
        } salidas[] = {{t.etiquetas, "el mapa de etiquetas"}, {t.regiones, "la tabla de regiones"}};
        for (const auto& s : salidas) {
            if (s.nombre.empty()) continue;
            const auto a = archivoDe(s.nombre, false);
            if (a && entradas.count(*a))
                return nombreEnMensaje(s.nombre, false) + ": " + s.que +
                       " se escribiría sobre una de las entradas";
        }
    }
    return {};
}

// What became of making the folder of -o.
struct FolderMade {
    int error = 0;            // 0: the folder is there
    std::string culprit;      // the folder the error is about: the one asked for or a parent
    bool notAFolder = false;  // something that is no folder stands where one is needed
};

// Makes `path` and whatever parents it lacks, as mkdir -p does: each with the permissions the
// umask leaves of 0777, and a folder there already (one made meanwhile by another process
// included) is taken as it is.
FolderMade makeFolder(const std::string& path) {
    FolderMade made;
    // Each step is the path up to the end of one more name; "/" itself and the empty names of
    // "a//b" or a trailing slash are no step.
    for (size_t end = path.find_first_not_of(kSeparadores); end != std::string::npos;
         end = path.find_first_not_of(kSeparadores, end)) {
        end = std::min(path.find_first_of(kSeparadores, end), path.size());
        const std::string prefix = path.substr(0, end);
        const int error = tesel::gpu::host::makeDirectory(prefix);
        if (error == 0) continue;
        if (const auto kind = tesel::gpu::host::pathKind(prefix); kind.error == 0) {
            if (kind.directory) continue;
            made.notAFolder = true;
            made.error = ENOTDIR;
        } else {
            made.error = error;
        }
        made.culprit = prefix;
        return made;
    }
    return made;
}

// Where the work of each input goes.
std::vector<Tarea> tareasDe(const Opciones& o) {
    std::vector<Tarea> tareas;
    for (const std::string& entrada : o.entradas) {
        Tarea t;
        t.entrada = entrada;
        t.formatoEtiquetas = o.labelMapFormat;
        if (o.directorioSalida) {
            t.salida = salidaEnDirectorio(*o.directorioSalida, entrada, o.formato);
            if (o.etiquetas) t.etiquetas = etiquetasJuntoA(t.salida, o.labelMapFormat);
            if (o.regiones) t.regiones = regionesJuntoA(t.salida);
        } else {
            t.salida = o.salida;
            if (o.etiquetas) t.etiquetas = o.archivoEtiquetas;
            if (o.regiones) t.regiones = o.archivoRegiones;
        }
        tareas.push_back(std::move(t));
    }
    return tareas;
}

int segmentar(const Opciones& o) {
    const std::vector<Tarea> tareas = tareasDe(o);
    if (const std::string repetido = nombreRepetido(tareas); !repetido.empty())
        return argumentosIncorrectos("dos resultados se escribirían en " + enUnaLinea(repetido));
    if (const std::string motivo = salidaSobreEntrada(tareas); !motivo.empty()) {
        std::fprintf(stderr, "%s: %s\n", kPrograma, motivo.c_str());
        return kArgumentosIncorrectos;
    }
    if (o.directorioSalida) {
        // Once for the whole batch, rather than once a file.
        const FolderMade made = makeFolder(*o.directorioSalida);
        if (made.error) {
            std::fprintf(stderr, "%s: %s: %s: %s\n", kPrograma, enUnaLinea(made.culprit).c_str(),
                         made.notAFolder ? "no se puede escribir en la carpeta"
                                         : "no se puede crear la carpeta",
                         tesel::aUtf8(tesel::textoDelSistema(made.error)).c_str());
            return kFallo;
        }
    }

    ImagenCUDA engine;
    if (!engine.cudaReady) {
        sinDispositivo();
        return kSinDispositivo;
    }
    if (o.dispositivo) {
        const auto& ids = engine.deviceIds;
        if (std::find(ids.begin(), ids.end(), *o.dispositivo) == ids.end())
            return argumentosIncorrectos(std::to_string(*o.dispositivo) +
                                         " no es un dispositivo utilizable (véase --devices)");
        std::wstring motivo;
        if (!engine.seleccionarDispositivo(*o.dispositivo, &motivo)) {
            std::fprintf(stderr, "%s: no se puede usar el dispositivo %d: %s\n", kPrograma,
                         *o.dispositivo, tesel::aUtf8(motivo).c_str());
            return kFallo;
        }
    }
    const Reparto reparto = repartir(o, tareas.size(), tesel::dispositivoEnEsteEquipo());
    if (reparto.hilosPorTrabajo > 0) tesel::gpu::setCpuThreads(reparto.hilosPorTrabajo);

    Avance avance(o.directorioSalida && !o.silencio && tesel::gpu::host::isTerminal(STDERR_FILENO),
                  tareas.size());
    int estado = kHecho;
    Lote::ejecutar(
        tareas.size(), reparto.trabajos,
        [&] { return std::make_unique<TrabajoArchivos>(o, tareas); },
        [&](size_t i, const Hecho& h) {
            if (!h.ok) estado = kFallo;  // a failed input does not stop the others
            avance.mensajes(h.mensajes);
            avance.hecho(i, tareas[i].entrada);
        });
    return tesel::terminarSinLiberar(estado);  // every output is in place
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> texto = prepararProceso(argc, argv);
    const std::vector<std::string_view> argumentos(texto.begin(), texto.end());
    const AnalisisOpciones analisis = analizarOpciones(argumentos);
    if (!analisis.opciones) return argumentosIncorrectos(analisis.error);
    const Opciones& opciones = *analisis.opciones;
    // What needs the device needs its threads: a setting that gives none is refused before it.
    if (opciones.orden != Orden::Ayuda && opciones.orden != Orden::Version) {
        if (const std::string problema = tesel::gpu::cpuThreadsSettingProblem();
            !problema.empty()) {
            std::fprintf(stderr, "%s: %s\n", kPrograma, problema.c_str());
            return kArgumentosIncorrectos;
        }
    }
    switch (opciones.orden) {
        case Orden::Ayuda:
            return escribir(textoUso());
        case Orden::Version:
            return escribir(std::string(kPrograma) + " " TESEL_VERSION "\n");
        case Orden::Informe:
            return informe();
        case Orden::Dispositivos:
            return dispositivos();
        case Orden::Segmentar:
            return segmentar(opciones);
    }
    return kFallo;
}
