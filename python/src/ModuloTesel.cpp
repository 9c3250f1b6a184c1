// tesel._tesel: the compiled core of the Python package. It hands arrays to the same record,
// engine and segmentation run as the programs, and turns their failures into Python exceptions;
// the package's Python side checks the arguments and gives the functions their documented shape.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Archivos.h"
#include "CopiaPixeles.h"
#include "document/ImagenBMP.h"
#include "document/Regiones.h"
#include "document/Segmentacion.h"
#include "document/Utf8.h"
#include "engine/ImagenCUDA.h"
#include "platform/gpu/Platform.h"

namespace nb = nanobind;

namespace {

// Any H × W × 3 byte array in host memory, whatever its strides.
using ArregloRGB = nb::ndarray<const uint8_t, nb::shape<-1, -1, 3>, nb::device::cpu>;
using ArregloSalida = nb::ndarray<nb::numpy, uint8_t>;

// Each Python thread has its own record and engine: the runtime keeps the current device and the
// last error per thread, so threads never see each other's choices or failures. The record is
// kept between calls, so a thread that segments many photographs of one size allocates nothing.
struct MotorDelHilo {
    ImagenBMP imagen;
    int mejorDispositivo = 0;  // the device discovery chose: where device=None runs
};

// A TESEL_CPU_THREADS that gives no threads is refused at the first call that needs the device,
// as the programs refuse to start on it. Raised without the GIL too: nanobind turns it into a
// ValueError once the call unwinds to Python.
void checkCpuThreadsSetting() {
    if (const std::string problem = tesel::gpu::cpuThreadsSettingProblem(); !problem.empty())
        throw nb::value_error(problem.c_str());
}

MotorDelHilo& motorDelHilo() {
    thread_local std::unique_ptr<MotorDelHilo> motor;
    if (!motor) {
        checkCpuThreadsSetting();
        motor = std::make_unique<MotorDelHilo>();
        motor->mejorDispositivo = motor->imagen.engine->selectedDevice;
    }
    return *motor;
}

// A failure found while the GIL was released, raised once it is held again.
struct Fallo {
    // Archivo: a file (its name, its content or the picture for it) the programs refuse.
    enum class Tipo { Valor, Dispositivo, Sistema, Archivo } tipo = Tipo::Valor;
    std::string motivo;  // UTF-8
    int error = 0;       // errno, for Sistema
};

[[noreturn]] void lanzar(const Fallo& f, nb::handle ruta = nb::handle()) {
    switch (f.tipo) {
        case Fallo::Tipo::Valor:
            throw nb::value_error(f.motivo.c_str());
        case Fallo::Tipo::Dispositivo:
            throw std::runtime_error(f.motivo);
        case Fallo::Tipo::Archivo: {
            if (!ruta.is_valid()) throw nb::value_error(f.motivo.c_str());
            // tesel.ImageFileError: an OSError with the file's name, and the ValueError it was.
            nb::object clase = nb::module_::import_("tesel").attr("ImageFileError");
            // OSError(errno, strerror, filename), which a pickled copy keeps whole.
            nb::object error = clase(nb::none(), nb::str(f.motivo.c_str()), ruta);
            PyErr_SetObject(clase.ptr(), error.ptr());
            throw nb::python_error();
        }
        case Fallo::Tipo::Sistema: {
            // OSError(errno, text, filename) picks the subclass (FileNotFoundError, …) itself.
            std::string texto = f.motivo;
            while (!texto.empty() && texto.back() == '.') texto.pop_back();
            texto += ": ";
            texto += std::system_category().message(f.error);
            nb::object args = ruta.is_valid()
                                  ? nb::make_tuple(f.error, nb::str(texto.c_str()), ruta)
                                  : nb::make_tuple(f.error, nb::str(texto.c_str()));
            PyErr_SetObject(PyExc_OSError, args.ptr());
            throw nb::python_error();
        }
    }
    throw std::logic_error("tipo de fallo desconocido");
}

Fallo falloArchivo(const ResultadoArchivo& r) {
    using Tipo = ResultadoArchivo::Tipo;
    const Fallo::Tipo tipo = r.tipo == Tipo::Sistema     ? Fallo::Tipo::Sistema
                             : r.tipo == Tipo::SinModulo ? Fallo::Tipo::Dispositivo
                                                         : Fallo::Tipo::Archivo;
    return {tipo, tesel::aUtf8(r.motivo), r.error};
}

// A threshold written as 0.2 must mean what the console program reads from "0.2": the shortest
// text that gives back the double is read as a float, not the double rounded a second time.
std::optional<float> comoFloat(double valor) {
    char texto[64];
    const auto escrito = std::to_chars(texto, texto + sizeof texto, valor);
    float f = 0;
    const auto leido = std::from_chars(texto, escrito.ptr, f);
    if (leido.ec != std::errc() || leido.ptr != escrito.ptr) return std::nullopt;
    return f;
}

VistaRGB vistaDe(const ArregloRGB& a) {
    VistaRGB v;
    v.datos = a.data();
    v.alto = static_cast<int64_t>(a.shape(0));
    v.ancho = static_cast<int64_t>(a.shape(1));
    for (int i = 0; i < 3; ++i) v.paso[i] = a.stride(i);  // in elements: bytes for uint8
    return v;
}

// A new C-contiguous alto × ancho × 3 array, owned by Python once wrapped.
struct Liberar {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};

// The block of the last large result that Python let go, kept for the next result of its size.
// A result is written once; in fresh memory that first touch is a fault every 2 MB, and on a
// virtual machine whose host has taken back the freed pages it can cost as much as the run's
// own passes. A caller that segments photographs of one size in a loop thus writes into the
// same two blocks. One block is kept, of at most 128 MB (about 42 MP).
class BloqueGuardado {
  public:
    static void* tomar(size_t bytes) {
        std::lock_guard<std::mutex> cierre(m_);
        if (!p_ || n_ != bytes) return nullptr;
        void* p = p_;
        p_ = nullptr;
        n_ = 0;
        return p;
    }
    static void devolver(void* p, size_t bytes) noexcept {
        constexpr size_t kMayorGuardado = size_t{128} << 20;
        void* sobra = p;
        if (bytes <= kMayorGuardado) {
            std::lock_guard<std::mutex> cierre(m_);
            sobra = p_;
            p_ = p;
            n_ = bytes;
        }
        std::free(sobra);  // outside the lock: returning a large block to the system takes time
    }

  private:
    static inline std::mutex m_;
    static inline void* p_ = nullptr;
    static inline size_t n_ = 0;
};

// The same for the id map of the last label array that Python let go: the run fills the map it
// is given, so a loop over photographs of one size writes its maps into warm memory too. One map
// is kept, of at most 128 MB (32 M pixels).
class MapaGuardado {
  public:
    static std::vector<uint32_t> tomar(size_t pixeles) {
        std::lock_guard<std::mutex> cierre(m_);
        if (mapa().size() != pixeles) return {};
        return std::move(mapa());
    }
    static void devolver(std::vector<uint32_t>&& dado) noexcept {
        constexpr size_t kMayorGuardado = (size_t{128} << 20) / sizeof(uint32_t);
        std::vector<uint32_t> sobra = std::move(dado);
        if (sobra.size() <= kMayorGuardado) {
            std::lock_guard<std::mutex> cierre(m_);
            mapa().swap(sobra);
        }
    }  // the one let go is freed outside the lock

  private:
    // Never destroyed: an array may be let go by a thread still running while the process ends.
    static std::vector<uint32_t>& mapa() {
        static auto* guardado = new std::vector<uint32_t>();
        return *guardado;
    }
    static inline std::mutex m_;
};

struct BloqueSalida {
    std::unique_ptr<uint8_t[], Liberar> datos;
    size_t alto = 0, ancho = 0;
    size_t reservado = 0;  // the block's size when it may be kept for the next result

    void reservar(int64_t h, int64_t w) {
        alto = static_cast<size_t>(h);
        ancho = static_cast<size_t>(w);
        const size_t bytes = std::max<size_t>(alto * ancho * 3, 1);
        // A photograph's result is fresh memory, written once: in huge pages its first touch
        // costs a fault every 2 MB instead of every 4 KB.
        constexpr size_t kPaginaGrande = size_t{1} << 21;
        if (bytes >= 2 * kPaginaGrande) {
            const size_t redondeado = (bytes + kPaginaGrande - 1) / kPaginaGrande * kPaginaGrande;
            void* p = BloqueGuardado::tomar(redondeado);
            if (!p) {
                p = std::aligned_alloc(kPaginaGrande, redondeado);
                if (p) (void)madvise(p, redondeado, MADV_HUGEPAGE);  // only advice
            }
            if (p) {
                datos.reset(static_cast<uint8_t*>(p));
                reservado = redondeado;
                return;
            }
        }
        datos.reset(static_cast<uint8_t*>(std::malloc(bytes)));
        if (!datos) throw std::bad_alloc();
        reservado = 0;
    }
    nb::object entregar() {
        struct Dueno {
            void* p;
            size_t reservado;
        };
        auto* d = new Dueno{datos.get(), reservado};
        uint8_t* p = datos.release();
        nb::capsule dueno(d, [](void* q) noexcept {
            auto* e = static_cast<Dueno*>(q);
            if (e->reservado)
                BloqueGuardado::devolver(e->p, e->reservado);
            else
                std::free(e->p);
            delete e;
        });
        const size_t forma[3] = {alto, ancho, 3};
        return ArregloSalida(p, 3, forma, dueno).cast();
    }
};

// Makes `dispositivo` (-1: the one discovery chose) the calling thread's device.
std::optional<Fallo> elegirDispositivo(MotorDelHilo& m, int dispositivo) {
    ImagenCUDA& engine = *m.imagen.engine;
    if (!engine.cudaReady)
        return Fallo{Fallo::Tipo::Dispositivo,
                     "no hay ningún dispositivo utilizable (tesel.report() dice por qué)"};
    const int elegido = dispositivo < 0 ? m.mejorDispositivo : dispositivo;
    const auto& ids = engine.deviceIds;
    if (std::find(ids.begin(), ids.end(), elegido) == ids.end())
        return Fallo{Fallo::Tipo::Valor, std::to_string(elegido) +
                                             " no es un dispositivo utilizable (véase "
                                             "tesel.devices())"};
    if (elegido == engine.selectedDevice && dispositivo >= 0) return std::nullopt;
    std::wstring motivo;
    if (!engine.seleccionarDispositivo(elegido, &motivo))
        return Fallo{Fallo::Tipo::Dispositivo, "no se puede usar el dispositivo " +
                                                   std::to_string(elegido) + ": " +
                                                   tesel::aUtf8(motivo)};
    return std::nullopt;
}

struct Peticion {
    ParametrosSegmentacion parametros;
    int dispositivo = -1;
};

SegmentationMethod metodoDe(const std::string& nombre) {
    SegmentationMethod metodo{};
    if (!parseMethod(nombre, metodo))
        throw nb::value_error(
            ("method debe ser \"tiles\" o \"regions\"; es \"" + nombre + "\"").c_str());
    return metodo;
}

// The values not given (None) are the method's defaults.
Peticion peticion(std::optional<int> gi, std::optional<int> ji, std::optional<double> gt,
                  std::optional<double> jt, int dispositivo, const std::string& metodo) {
    Peticion p;
    p.parametros = ParametrosSegmentacion::defaultsFor(metodoDe(metodo));
    if (gi) p.parametros.iteracionesCrecReg = *gi;
    if (ji) p.parametros.iteracionesJuntarReg = *ji;
    if (gt) {
        const auto umbral = comoFloat(*gt);
        if (!umbral) throw nb::value_error("grow_threshold no cabe en un número de 32 bits");
        p.parametros.umbralCrecReg = *umbral;
    }
    if (jt) {
        const auto umbral = comoFloat(*jt);
        if (!umbral) throw nb::value_error("join_threshold no cabe en un número de 32 bits");
        p.parametros.umbralJuntarReg = *umbral;
    }
    p.dispositivo = dispositivo;
    return p;
}

// A float threshold as the double Python shows with its shortest text (0.1f as 0.1), which
// comoFloat reads back as the same float.
double comoDouble(float valor) {
    char texto[64];
    const auto escrito = std::to_chars(texto, texto + sizeof texto, valor);
    double d = 0;
    std::from_chars(texto, escrito.ptr, d);
    return d;
}

// The values a run of `metodo` takes where the caller gives none.
nb::tuple defaults(const std::string& metodo) {
    const ParametrosSegmentacion p = ParametrosSegmentacion::defaultsFor(metodoDe(metodo));
    return nb::make_tuple(p.iteracionesCrecReg, p.iteracionesJuntarReg, comoDouble(p.umbralCrecReg),
                          comoDouble(p.umbralJuntarReg));
}

// One run on the calling thread's engine: the programs' run, which reads the array in place
// (the record gets its header only) and writes its result straight into the new array. Without
// `salida` the result goes into the record's own rows instead, whose contents a run from an
// array never uses: a block of the right size, kept between calls, for a picture nobody takes.
// Called without the GIL.
std::optional<Fallo> correr(const VistaRGB& vista, const Peticion& p, RegionesImagen* regiones,
                            BloqueSalida* salida) {
    if (const std::wstring m = motivoTamanoNoAdmitido(vista.alto, vista.ancho); !m.empty())
        return Fallo{Fallo::Tipo::Valor, tesel::aUtf8(m)};
    MotorDelHilo& motor = motorDelHilo();
    if (auto f = elegirDispositivo(motor, p.dispositivo)) return f;
    llenarRegistro(motor.imagen, vista, false);
    OpcionesSegmentacion opciones;
    opciones.regiones = regiones;
    if (salida) {
        salida->reservar(vista.alto, vista.ancho);
        opciones.salidaRGB = salida->datos.get();
    } else {
        // The rows are padded bottom-up BMP rows: at least alto × ancho × 3 bytes.
        opciones.salidaRGB = motor.imagen.pixelRows;
    }
    opciones.entradaRGB.datos = vista.datos;
    for (int i = 0; i < 3; ++i) opciones.entradaRGB.paso[i] = vista.paso[i];
    const ResultadoSegmentacion r = segmentarImagen(motor.imagen, p.parametros, opciones);
    if (!r.ok()) {
        if (r.estado == ResultadoSegmentacion::Estado::FalloGPU)
            return Fallo{Fallo::Tipo::Dispositivo, "error de la GPU: " + tesel::aUtf8(r.motivo)};
        return Fallo{Fallo::Tipo::Valor, tesel::aUtf8(r.motivo)};
    }
    return std::nullopt;
}

// Regions whose map is the block of one let go, when it has this picture's size.
std::unique_ptr<RegionesImagen> regionesPara(const VistaRGB& vista) {
    auto regiones = std::make_unique<RegionesImagen>();
    regiones->mapa = MapaGuardado::tomar(static_cast<size_t>(vista.alto * vista.ancho));
    return regiones;
}

// The id map handed over as it is, without a copy: ids lie far below 2^31, so their words read
// the same as int32.
nb::object mapaComoArreglo(RegionesImagen& regiones, const VistaRGB& vista) {
    auto* mapa = new std::vector<uint32_t>(std::move(regiones.mapa));
    nb::capsule dueno(mapa, [](void* q) noexcept {
        auto* v = static_cast<std::vector<uint32_t>*>(q);
        MapaGuardado::devolver(std::move(*v));
        delete v;
    });
    const size_t forma[2] = {static_cast<size_t>(vista.alto), static_cast<size_t>(vista.ancho)};
    return nb::ndarray<nb::numpy, int32_t>(reinterpret_cast<int32_t*>(mapa->data()), 2, forma,
                                           dueno)
        .cast();
}

using Entero = std::optional<int>;
using Real = std::optional<double>;

nb::object segment(ArregloRGB imagen, Entero gi, Entero ji, Real gt, Real jt, int dispositivo,
                   const std::string& metodo) {
    const Peticion p = peticion(gi, ji, gt, jt, dispositivo, metodo);
    const VistaRGB vista = vistaDe(imagen);
    BloqueSalida salida;
    std::optional<Fallo> fallo;
    {
        nb::gil_scoped_release sinGil;
        fallo = correr(vista, p, nullptr, &salida);
    }
    if (fallo) lanzar(*fallo);
    return salida.entregar();
}

nb::object segmentRegions(ArregloRGB imagen, Entero gi, Entero ji, Real gt, Real jt,
                          int dispositivo, const std::string& metodo) {
    const Peticion p = peticion(gi, ji, gt, jt, dispositivo, metodo);
    const VistaRGB vista = vistaDe(imagen);
    BloqueSalida salida;
    auto regiones = regionesPara(vista);
    std::optional<Fallo> fallo;
    {
        nb::gil_scoped_release sinGil;
        fallo = correr(vista, p, regiones.get(), &salida);
    }
    if (fallo) lanzar(*fallo);

    nb::object etiquetas = mapaComoArreglo(*regiones, vista);
    nb::list tabla;
    for (const EtiquetaRegion& e : regiones->tabla)
        tabla.append(nb::make_tuple(e.etiqueta, e.pixeles, e.bloques, e.mediaR, e.mediaG, e.mediaB,
                                    e.x0, e.y0, e.x1, e.y1));
    return nb::make_tuple(salida.entregar(), etiquetas, tabla);
}

// The id map alone: the picture goes into the record's rows and stays there, and the table is
// never turned into Python objects.
nb::object regions(ArregloRGB imagen, Entero gi, Entero ji, Real gt, Real jt, int dispositivo,
                   const std::string& metodo) {
    const Peticion p = peticion(gi, ji, gt, jt, dispositivo, metodo);
    const VistaRGB vista = vistaDe(imagen);
    auto regiones = regionesPara(vista);
    std::optional<Fallo> fallo;
    {
        nb::gil_scoped_release sinGil;
        fallo = correr(vista, p, regiones.get(), nullptr);
    }
    if (fallo) lanzar(*fallo);
    return mapaComoArreglo(*regiones, vista);
}

nb::object leer(nb::bytes rutaBytes, nb::handle nombre) {
    const std::string ruta(rutaBytes.c_str(), rutaBytes.size());
    BloqueSalida salida;
    std::optional<Fallo> fallo;
    {
        nb::gil_scoped_release sinGil;
        MotorDelHilo& motor = motorDelHilo();
        const ResultadoArchivo r = leerArchivo(motor.imagen, ruta);
        if (r.ok()) {
            salida.reservar(motor.imagen.alto(), motor.imagen.ancho());
            copiarFilas(motor.imagen, salida.datos.get());
        } else {
            fallo = falloArchivo(r);
        }
    }
    if (fallo) lanzar(*fallo, nombre);
    return salida.entregar();
}

void escribir(nb::bytes rutaBytes, nb::handle nombre, ArregloRGB imagen) {
    const std::string ruta(rutaBytes.c_str(), rutaBytes.size());
    const VistaRGB vista = vistaDe(imagen);
    std::optional<Fallo> fallo;
    {
        nb::gil_scoped_release sinGil;
        if (const std::wstring m = motivoTamanoNoAdmitido(vista.alto, vista.ancho); !m.empty()) {
            fallo = Fallo{Fallo::Tipo::Valor, tesel::aUtf8(m)};
        } else {
            MotorDelHilo& motor = motorDelHilo();
            llenarRegistro(motor.imagen, vista);
            const ResultadoArchivo r = escribirArchivo(motor.imagen, ruta);
            if (!r.ok()) fallo = falloArchivo(r);
        }
    }
    if (fallo) lanzar(*fallo, nombre);
}

// A file into a file on the calling thread's record, as tesel-batch does it: no array between
// the load, the run and the save, and the file refused from its header, before a pixel is
// decoded, when the run could not take it. What the batch's tasks call; `limiteResidente`
// bounds the process's resident memory besides the system's limits (a Dask worker's own).
void segmentarArchivo(nb::bytes origenBytes, nb::handle nombreOrigen, nb::bytes destinoBytes,
                      nb::handle nombreDestino, Entero gi, Entero ji, Real gt, Real jt,
                      int dispositivo, const std::string& metodo,
                      std::optional<uint64_t> limiteResidente) {
    const Peticion p = peticion(gi, ji, gt, jt, dispositivo, metodo);
    const std::string origen(origenBytes.c_str(), origenBytes.size());
    const std::string destino(destinoBytes.c_str(), destinoBytes.size());
    std::optional<Fallo> fallo;
    bool alEscribir = false;
    {
        nb::gil_scoped_release sinGil;
        MotorDelHilo& motor = motorDelHilo();
        fallo = elegirDispositivo(motor, p.dispositivo);
        if (!fallo) {
            // The regions method makes the regions of the run whether they are asked for or not.
            const bool conRegiones = p.parametros.metodo == SegmentationMethod::Regions;
            const ResultadoArchivo r =
                leerParaSegmentar(motor.imagen, origen, conRegiones, limiteResidente.value_or(0));
            if (!r.ok()) fallo = falloArchivo(r);
        }
        if (!fallo) {
            const ResultadoSegmentacion r = segmentarImagen(motor.imagen, p.parametros);
            if (r.estado == ResultadoSegmentacion::Estado::FalloGPU)
                fallo =
                    Fallo{Fallo::Tipo::Dispositivo, "error de la GPU: " + tesel::aUtf8(r.motivo)};
            else if (!r.ok())
                fallo = Fallo{Fallo::Tipo::Valor, tesel::aUtf8(r.motivo)};
        }
        if (!fallo) {
            const ResultadoArchivo r = escribirArchivo(motor.imagen, destino);
            if (!r.ok()) {
                fallo = falloArchivo(r);
                alEscribir = true;
            }
        }
    }
    if (fallo) lanzar(*fallo, alEscribir ? nombreDestino : nombreOrigen);
}

nb::str textoUtf8(const std::string& bytes) {
    return nb::steal<nb::str>(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

nb::list devices() {
    std::vector<std::pair<int, std::string>> lista;
    {
        nb::gil_scoped_release sinGil;
        const ImagenCUDA& engine = *motorDelHilo().imagen.engine;
        if (engine.cudaReady)
            for (size_t k = 0; k < engine.deviceIds.size(); ++k) {
                const char* nombre = engine.deviceProps[k].name;
                lista.emplace_back(
                    engine.deviceIds[k],
                    std::string(nombre, strnlen(nombre, sizeof engine.deviceProps[k].name)));
            }
    }
    nb::list r;
    for (const auto& [id, nombre] : lista) r.append(nb::make_tuple(id, textoUtf8(nombre)));
    return r;
}

nb::str report() {
    std::string texto;
    {
        nb::gil_scoped_release sinGil;
        texto = tesel::aUtf8(motorDelHilo().imagen.engine->diagnosticReport.str());
    }
    return textoUtf8(texto);
}

// For the benchmark: the programs' run alone (segmentarImagen) on the same record, `veces` times,
// each on the array's pixels, in seconds.
std::vector<double> medirSegmentarImagen(ArregloRGB imagen, int veces) {
    const VistaRGB vista = vistaDe(imagen);
    std::vector<double> segundos;
    std::optional<Fallo> fallo;
    {
        nb::gil_scoped_release sinGil;
        MotorDelHilo& motor = motorDelHilo();
        if (const std::wstring m = motivoTamanoNoAdmitido(vista.alto, vista.ancho); !m.empty()) {
            fallo = Fallo{Fallo::Tipo::Valor, tesel::aUtf8(m)};
        } else {
            llenarRegistro(motor.imagen, vista);
            const size_t n = motor.imagen.infoHeader->biSizeImage;
            std::vector<unsigned char> original(motor.imagen.pixelRows, motor.imagen.pixelRows + n);
            for (int i = 0; i < veces && !fallo; ++i) {
                std::memcpy(motor.imagen.pixelRows, original.data(), n);
                const auto t0 = std::chrono::steady_clock::now();
                const ResultadoSegmentacion r = segmentarImagen(motor.imagen);
                const auto t1 = std::chrono::steady_clock::now();
                if (!r.ok()) fallo = Fallo{Fallo::Tipo::Dispositivo, tesel::aUtf8(r.motivo)};
                segundos.push_back(std::chrono::duration<double>(t1 - t0).count());
            }
        }
    }
    if (fallo) lanzar(*fallo);
    return segundos;
}

}  // namespace

NB_MODULE(_tesel, m) {
    m.doc() = "The compiled core of tesel; use the functions of the package tesel.";
    // The four run values take None for the method's default.
    m.def("segment", &segment, nb::arg("image"), nb::arg("grow_iterations").none(),
          nb::arg("join_iterations").none(), nb::arg("grow_threshold").none(),
          nb::arg("join_threshold").none(), nb::arg("device"), nb::arg("method"));
    m.def("segment_regions", &segmentRegions, nb::arg("image"), nb::arg("grow_iterations").none(),
          nb::arg("join_iterations").none(), nb::arg("grow_threshold").none(),
          nb::arg("join_threshold").none(), nb::arg("device"), nb::arg("method"));
    m.def("regions", &regions, nb::arg("image"), nb::arg("grow_iterations").none(),
          nb::arg("join_iterations").none(), nb::arg("grow_threshold").none(),
          nb::arg("join_threshold").none(), nb::arg("device"), nb::arg("method"));
    m.def("read", &leer, nb::arg("path"), nb::arg("name"));
    m.def("write", &escribir, nb::arg("path"), nb::arg("name"), nb::arg("image"));
    m.def("segment_file", &segmentarArchivo, nb::arg("source"), nb::arg("source_name"),
          nb::arg("target"), nb::arg("target_name"), nb::arg("grow_iterations").none(),
          nb::arg("join_iterations").none(), nb::arg("grow_threshold").none(),
          nb::arg("join_threshold").none(), nb::arg("device"), nb::arg("method"),
          nb::arg("resident_limit").none() = nb::none());
    m.def("defaults", &defaults, nb::arg("method"));
    m.def("image_suffixes", &sufijosDeImagen);
    m.def("format_suffix", &sufijoDelFormato, nb::arg("name"));
    m.def("devices", &devices);
    m.def("report", &report);
    m.def("cpu_threads", [] {
        checkCpuThreadsSetting();
        return tesel::gpu::cpuThreads();
    });
    m.def(
        "set_cpu_threads", [](int n) { tesel::gpu::setCpuThreads(n); }, nb::arg("threads"));
    m.def("time_segmentar_imagen", &medirSegmentarImagen, nb::arg("image"), nb::arg("times"));
}
