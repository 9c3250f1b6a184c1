#include "document/CTeselDoc.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "document/EscrituraArchivo.h"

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

CargaBMP CTeselDoc::abrirBMP(const std::wstring& ruta) {
    CargaBMP carga = m_image->loadBMP(ruta);
    if (carga) {
        destinoGuardar_.clear();
        estado_ = copiarEstado();
        original_ = estado_;
    }
    if (!carga && carga.motivo.empty()) carga.motivo = L"El archivo no es un BMP de 24 bits.";
    UpdateAllViews();
    return carga;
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

EstadoImagen CTeselDoc::copiarEstado() const {
    EstadoImagen e;
    if (!m_image->tieneImagen()) return e;
    const unsigned char* filas = m_image->pixelRows;
    e.filas = std::make_shared<const std::vector<unsigned char>>(
        filas, filas + m_image->infoHeader->biSizeImage);
    return e;
}

ResultadoSegmentacion CTeselDoc::segmentar(const ParametrosSegmentacion& p) {
    const EstadoImagen antes = estado_;
    auto regiones = std::make_shared<RegionesImagen>();
    OpcionesSegmentacion opciones;
    opciones.regiones = regiones.get();
    const auto inicio = std::chrono::steady_clock::now();
    ResultadoSegmentacion r = segmentarImagen(*m_image, p, opciones);
    const std::chrono::duration<double, std::milli> duracion =
        std::chrono::steady_clock::now() - inicio;
    if (!r.ok()) return r;
    estado_ = copiarEstado();
    estado_.regiones = std::move(regiones);
    estado_.milisegundos = duracion.count();
    if (registrarPaso) registrarPaso(antes, estado_);
    UpdateAllViews();
    return r;
}

void CTeselDoc::aplicar(const EstadoImagen& resultado) {
    const EstadoImagen antes = estado_;
    if (!restaurar(resultado)) return;
    if (registrarPaso) registrarPaso(antes, estado_);
}

bool CTeselDoc::restaurar(const EstadoImagen& estado) {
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
    if (std::find(views_.begin(), views_.end(), vista) == views_.end()) views_.push_back(vista);
}

void CTeselDoc::RemoveView(Vista* vista) {
    std::erase(views_, vista);
}

void CTeselDoc::UpdateAllViews() {
    for (Vista* vista : views_) vista->OnUpdate();
}
