/*
 * Carries out the document's commands on one image record and keeps snapshots of its pixel rows
 * beside it for the history. Opening and segmenting change the record in place and then store a
 * copy of its rows in estado_; opening makes that copy original_ as well. Undo, redo and results
 * made elsewhere come in through restaurar, which copies a snapshot's rows over the record's and
 * leaves the header alone. Saving reads the record, not the snapshot, so the two must be kept
 * equal. Changes to the image end in UpdateAllViews.
 */
#include "document/CTeselDoc.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "document/EscrituraArchivo.h"
#include "document/FormatosImagen.h"
#include "document/Memoria.h"
#include "document/Utf8.h"

const wchar_t* const CTeselDoc::kSinImagen = L"Cargue primero una imagen.";
const wchar_t* const CTeselDoc::kCudaNoPreparado =
    L"Se ha producido al error al inicializar CUDA. Para más detalles, consulte el Diagnóstico "
    L"de CUDA en el menú Opciones->Configuración CUDA";

CTeselDoc::CTeselDoc() : m_image(std::make_unique<ImagenBMP>()) {}

CTeselDoc::~CTeselDoc() = default;

bool CTeselDoc::OnNewDocument(const std::wstring& tituloSinNombre) {
    pathName_.clear();
    destinoGuardar_.clear();
    title_ = tituloSinNombre;
    UpdateAllViews();
    return true;
}

CargaBMP CTeselDoc::abrir(const std::string& ruta) {
    // The header of the picture held now, to put it back if the new one cannot be kept.
    std::optional<BitmapInfoHeader> previa;
    // Copied by value, not kept as a pointer into the record that the load is about to work on.
    if (m_image->tieneImagen()) previa = *m_image->infoHeader;
    CargaBMP carga = tesel::cargarImagen(*m_image, ruta);
    if (carga) {
        std::wstring falta;
        // Until this copy succeeds estado_ still holds the previous picture, which is what
        // volverAlEstado rebuilds the record from.
        EstadoImagen abierto = copiarEstado(tesel::kParaCargar, falta);
        if (abierto) {
            destinoGuardar_.clear();
            estado_ = std::move(abierto);
            // Both states share one block of rows; this is cheap because the rows are const and
            // later steps replace the pointer, not the bytes.
            original_ = estado_;
        } else {
            volverAlEstado(previa);
            carga = CargaBMP{false, std::move(falta), CargaBMP::Rechazo::Memoria, 0};
        }
    }
    if (!carga && carga.motivo.empty()) carga.motivo = L"El archivo no es una imagen admitida.";
    UpdateAllViews();
    return carga;
}

CargaBMP CTeselDoc::abrir(const std::wstring& ruta) {
    std::string utf8;
    if (!tesel::aUtf8Estricto(ruta, utf8)) {
        // This path never reaches the other overload, so it refreshes the views itself.
        UpdateAllViews();
        return CargaBMP{false, L"No se puede abrir el archivo.", CargaBMP::Rechazo::Sistema,
                        EINVAL};
    }
    return abrir(utf8);
}

void CTeselDoc::volverAlEstado(const std::optional<BitmapInfoHeader>& info) {
    // The new picture goes first: its memory is what the old one needs back.
    m_image->vaciar();
    if (info && estado_ && cargarEstado(*m_image, *info, *estado_.filas, tesel::kParaCargar).ok)
        return;
    // Reached when there was no previous picture or it could not be reloaded. The record and both
    // states are emptied together, so that no state describes a picture the record lacks.
    m_image->vaciar();
    estado_ = {};
    original_ = {};
}

bool CTeselDoc::guardarBMP(const std::wstring& ruta) {
    motivoErrorGuardar_.clear();
    if (!m_image->tieneImagen()) {
        motivoErrorGuardar_ = L"no hay ninguna imagen cargada";
        return false;
    }
    if (m_image->saveBMP(ruta) == 1) return true;
    const int error = m_image->errorAlGuardar();
    // No system error: the name could reach no file (not a character, a NUL inside).
    motivoErrorGuardar_ = error ? tesel::textoErrorEscritura(error)
                                : std::wstring(L"el nombre del archivo no es válido");
    return false;
}

bool CTeselDoc::guardar(const std::string& ruta) {
    motivoErrorGuardar_.clear();
    if (!m_image->tieneImagen()) {
        motivoErrorGuardar_ = L"no hay ninguna imagen cargada";
        return false;
    }
    const tesel::Guardado g = tesel::guardarImagen(*m_image, ruta);
    if (g) return true;
    if (g.error != 0) {
        motivoErrorGuardar_ = tesel::textoErrorEscritura(g.error);
    } else {
        // The writer's own reason, as a clause like the system's.
        motivoErrorGuardar_ = g.motivo;
        if (!motivoErrorGuardar_.empty() && motivoErrorGuardar_.back() == L'.')
            motivoErrorGuardar_.pop_back();
    }
    return false;
}

EstadoImagen CTeselDoc::copiarEstado(const wchar_t* para, std::wstring& motivo) const {
    EstadoImagen e;
    if (!m_image->tieneImagen()) return e;
    const unsigned char* filas = m_image->pixelRows;
    const size_t n = m_image->infoHeader->biSizeImage;
    // An empty reason means the memory seems to be there. The allocation can still fail after
    // that, so bad_alloc is caught too and gives the same kind of refusal.
    motivo = tesel::motivoFaltaMemoria(para, n);
    if (!motivo.empty()) return e;
    try {
        e.filas = std::make_shared<const std::vector<unsigned char>>(filas, filas + n);
    } catch (const std::bad_alloc&) {
        motivo = tesel::textoFaltaMemoria(para, n);
    }
    return e;
}

ResultadoSegmentacion CTeselDoc::segmentar(const ParametrosSegmentacion& p) {
    using Estado = ResultadoSegmentacion::Estado;
    if (!m_image->tieneImagen()) return segmentarImagen(*m_image, p);  // its own refusal
    // Keeps the rows before the run alive for registrarPaso once estado_ has moved on.
    const EstadoImagen antes = estado_;
    // The blocks the result is kept in, had before the run rather than after it: a run whose
    // result could not be kept would be lost work.
    const size_t n = m_image->infoHeader->biSizeImage;
    if (std::wstring falta = tesel::motivoFaltaMemoria(tesel::kParaSegmentar, n); !falta.empty())
        return {Estado::Rechazada, std::move(falta)};
    std::shared_ptr<std::vector<unsigned char>> filas;
    std::shared_ptr<RegionesImagen> regiones;
    try {
        filas = std::make_shared<std::vector<unsigned char>>();
        filas->reserve(n);  // not touched yet: the copy after the run fills it
        regiones = std::make_shared<RegionesImagen>();
    } catch (const std::bad_alloc&) {
        return {Estado::Rechazada, tesel::textoFaltaMemoria(tesel::kParaSegmentar, n)};
    }
    OpcionesSegmentacion opciones;
    // The run fills the regions through this plain pointer while the shared pointer here owns
    // them; a failed run lets them go on return.
    opciones.regiones = regiones.get();
    const auto inicio = std::chrono::steady_clock::now();
    ResultadoSegmentacion r = segmentarImagen(*m_image, p, opciones);
    const std::chrono::duration<double, std::milli> duracion =
        std::chrono::steady_clock::now() - inicio;
    // A failed run leaves estado_ as it was, registers no step and refreshes no view.
    if (!r.ok()) return r;
    // With n bytes already reserved this cannot throw for memory, which would leave the record
    // segmented and estado_ still on the old rows.
    filas->assign(m_image->pixelRows, m_image->pixelRows + n);  // within the capacity reserved
    estado_.filas = std::move(filas);
    estado_.regiones = std::move(regiones);
    estado_.milisegundos = duracion.count();
    // Called once estado_ is complete, and before the views refresh, so they are drawn with the
    // step already registered.
    if (registrarPaso) registrarPaso(antes, estado_);
    UpdateAllViews();
    return r;
}

void CTeselDoc::aplicar(const EstadoImagen& resultado) {
    // Taken first because restaurar overwrites estado_; if it refuses the state, no step is
    // registered.
    const EstadoImagen antes = estado_;
    if (!restaurar(resultado)) return;
    if (registrarPaso) registrarPaso(antes, estado_);
}

bool CTeselDoc::restaurar(const EstadoImagen& estado) {
    // The empty state is ruled out before filas is dereferenced. The byte counts must be equal
    // because the copy below writes straight into the record's own rows.
    if (!estado || !m_image->tieneImagen() ||
        estado.filas->size() != m_image->infoHeader->biSizeImage)
        return false;
    std::memcpy(m_image->pixelRows, estado.filas->data(), estado.filas->size());
    estado_ = estado;
    UpdateAllViews();
    return true;
}

std::wstring CTeselDoc::motivoRechazoCrecReg() const {
    if (!m_image->tieneImagen()) return kSinImagen;
    if (!m_image->engine->cudaReady) return kCudaNoPreparado;
    return {};
}

void CTeselDoc::SetPathName(const std::wstring& ruta) {
    pathName_ = ruta;
    destinoGuardar_ = ruta;
    // The file name after the last separator, without a conversion that depends on the locale.
    title_ = ruta.substr(ruta.find_last_of(L'/') + 1);
}

void CTeselDoc::AddView(Vista* vista) {
    // A view added twice is held once, so it gets one OnUpdate per refresh.
    if (std::find(views_.begin(), views_.end(), vista) == views_.end()) views_.push_back(vista);
}

void CTeselDoc::RemoveView(Vista* vista) {
    // The document does not own its views: a view must be removed before it is destroyed, or the
    // next refresh calls through a dangling pointer. Removing one that is not held does nothing.
    std::erase(views_, vista);
}

void CTeselDoc::UpdateAllViews() {
    // OnUpdate must not add or remove views, since that would invalidate the iteration over
    // views_.
    for (Vista* vista : views_) vista->OnUpdate();
}
