#include "app/PreviewWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/RegionBoundaries.h"
#include "document/Memoria.h"
#include "document/Regiones.h"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace tesel::app {

// The previews' blocks (pixel rows, regions), handed back when the last holder lets go of them:
// fresh memory of a photograph's size costs more to touch than the copy into it.
template <class T>
class PreviewWorker::Recycler : public std::enable_shared_from_this<Recycler<T>> {
  public:
    // A block given back before, or a new one.
    std::unique_ptr<T> take() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return std::make_unique<T>();
        std::unique_ptr<T> block = std::move(spare_.back());
        spare_.pop_back();
        return block;
    }
    // A block taken and not shared, kept for the next run.
    void giveBack(std::unique_ptr<T> block) {
        std::lock_guard lock(mutex_);
        if (spare_.size() < kSpare) spare_.push_back(std::move(block));
    }
    // `block` for everyone to read; it comes back here afterwards.
    std::shared_ptr<const T> share(std::unique_ptr<T> block) {
        std::weak_ptr<Recycler> home = this->weak_from_this();
        return std::shared_ptr<const T>(block.release(), [home](const T* b) {
            std::unique_ptr<T> owned(const_cast<T*>(b));
            if (const std::shared_ptr<Recycler> alive = home.lock())
                alive->giveBack(std::move(owned));
        });
    }

  private:
    static constexpr size_t kSpare = 2;  // a preview on show and the next one

    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> spare_;
};

namespace {

// Copies a photograph's rows with the CPU device's cores: a single core moves them at a fraction
// of what the memory can.
void copyRows(unsigned char* to, const unsigned char* from, size_t size) {
    constexpr size_t kChunk = size_t(1) << 20;
    const long long chunks = static_cast<long long>((size + kChunk - 1) / kChunk);
    const int threads = size >= 4 * kChunk ? tesel::gpu::cpuThreads() : 1;
    tesel::gpu::parallelRanges(chunks, threads, [&](long long first, long long last) {
        for (long long c = first; c < last; ++c) {
            const size_t at = size_t(c) * kChunk;
            std::memcpy(to + at, from + at, std::min(kChunk, size - at));
        }
    });
}

}  // namespace

PreviewWorker::PreviewWorker(QObject* parent)
    : QObject(parent),
      rows_(std::make_shared<Recycler<std::vector<unsigned char>>>()),
      regions_(std::make_shared<Recycler<RegionesImagen>>()) {
    qRegisterMetaType<std::shared_ptr<const PreviewResult>>();
    thread_ = std::thread([this] { loop(); });
}

PreviewWorker::~PreviewWorker() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        stop_ = true;
        pending_.reset();
    }
    wake_.notify_all();
    thread_.join();
}

quint64 PreviewWorker::request(Request request) {
    quint64 serial = 0;
    {
        std::lock_guard lock(mutex_);
        serial = ++serial_;
        latest_ = serial;
        pending_.emplace(serial, std::move(request));
        stop_ = true;  // the run in progress, if any, has been overtaken
    }
    wake_.notify_one();
    return serial;
}

void PreviewWorker::cancel() {
    {
        std::lock_guard lock(mutex_);
        latest_ = ++serial_;
        pending_.reset();
        stop_ = true;
    }
}

void PreviewWorker::setRunHook(std::function<void(const ParametrosSegmentacion&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void PreviewWorker::loop() {
    for (;;) {
        std::pair<quint64, Request> job;
        std::function<void(const ParametrosSegmentacion&)> hook;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quit_ || pending_.has_value(); });
            if (quit_) break;
            job = std::move(*pending_);
            pending_.reset();
            stop_ = false;
            hook = hook_;
        }
        ++runsStarted_;
        if (hook) hook(job.second.parameters);
        std::shared_ptr<Result> result;
        try {
            result = std::make_shared<Result>(run(job.first, job.second));
        } catch (const std::bad_alloc&) {
            continue;  // not even the answer could be had; the next change asks again
        }
        if (result->serial != latest_.load()) continue;  // overtaken: nobody wants it
        // The receiver checks again: a newer request may come before the result arrives.
        QMetaObject::invokeMethod(
            this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
    }
    image_.reset();  // the engine goes on the thread that used it
}

bool PreviewWorker::prepare(const Base& base, std::wstring& why) {
    if (!image_) {
        try {
            image_ = std::make_unique<ImagenBMP>();
        } catch (const std::bad_alloc&) {
            why = tesel::textoFaltaMemoria(tesel::kParaSegmentar, 0);
            return false;
        } catch (const std::exception&) {
            why = L"No se ha podido preparar la imagen.";  // discovery failed; the document's
            return false;                                  // own engine has said why
        }
    }
    // The runs never write the record's rows, so they hold the picture loaded last: a state never
    // changes once made, and one still alive is the one loaded when it is the same block.
    const auto sameBlock = [&] {
        return !loadedRows_.expired() && !loadedRows_.owner_before(base.estado.filas) &&
               !base.estado.filas.owner_before(loadedRows_);
    };
    if (image_->tieneImagen() && std::memcmp(&loadedInfo_, &base.info, sizeof base.info) == 0) {
        if (!sameBlock()) {  // another state of the same picture, a committed preview maybe
            copyRows(image_->pixelRows, base.estado.filas->data(), base.estado.filas->size());
            loadedRows_ = base.estado.filas;
        }
        return true;
    }
    // Another picture: the one before goes first, its memory is what the new one needs; the
    // record is loaded from the rows as from a file written by Save As.
    image_->vaciar();
    loadedInfo_ = {};
    loadedRows_.reset();
    const CargaBMP carga =
        cargarEstado(*image_, base.info, *base.estado.filas, tesel::kParaSegmentar);
    if (!carga) {
        why = carga.motivo.empty() ? L"No se ha podido preparar la imagen." : carga.motivo;
        return false;
    }
    loadedInfo_ = base.info;
    loadedRows_ = base.estado.filas;
    return true;
}

PreviewWorker::Result PreviewWorker::run(quint64 serial, const Request& request) {
    using Estado = ResultadoSegmentacion::Estado;
    Result result;
    result.serial = serial;
    result.parameters = request.parameters;
    if (!request.base.estado) {
        result.outcome = {Estado::Rechazada, L"No se ha podido preparar la imagen."};
        return result;
    }
    try {
        runInto(result, request);
    } catch (const std::bad_alloc&) {
        // Whatever was had goes; the image on show stays the committed one.
        result.estado = {};
        result.boundaries = nullptr;
        result.outcome = {
            Estado::Rechazada,
            tesel::textoFaltaMemoria(tesel::kParaSegmentar, request.base.estado.filas->size())};
    }
    return result;
}

void PreviewWorker::runInto(Result& result, const Request& request) {
    using Estado = ResultadoSegmentacion::Estado;
    const quint64 serial = result.serial;
    std::wstring why;
    if (!prepare(request.base, why)) {
        result.outcome = {Estado::Rechazada, why};
        return;
    }
    ImagenCUDA& engine = *image_->engine;
    if (!engine.cudaReady) {
        result.outcome = {Estado::Rechazada, L"No hay ningún dispositivo CUDA preparado."};
        return;
    }
    // The device chosen for the document's runs, on this thread, before every run.
    if (!engine.seleccionarDispositivo(request.device, &why)) {
        result.outcome = {Estado::FalloGPU, why};
        return;
    }
    const std::vector<unsigned char>& base = *request.base.estado.filas;
    std::unique_ptr<std::vector<unsigned char>> rows = rows_->take();
    // A block of another picture's size would hold memory nothing uses.
    if (rows->capacity() != base.size()) {
        rows.reset();
        if (std::wstring falta = tesel::motivoFaltaMemoria(tesel::kParaSegmentar, base.size());
            !falta.empty()) {
            result.outcome = {Estado::Rechazada, std::move(falta)};
            return;
        }
        rows = std::make_unique<std::vector<unsigned char>>();
    }
    rows->resize(base.size());

    std::unique_ptr<RegionesImagen> regiones = regions_->take();
    OpcionesSegmentacion opciones;
    opciones.regiones = regiones.get();
    opciones.parar = &stop_;
    // The result goes straight into the preview's own rows; the record's keep the input.
    opciones.salida = rows->data();
    const auto start = std::chrono::steady_clock::now();
    result.outcome = segmentarImagen(*image_, request.parameters, opciones);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!result.outcome.ok() || serial != latest_.load()) {
        rows_->giveBack(std::move(rows));
        regions_->giveBack(std::move(regiones));
        return;
    }
    result.estado.filas = rows_->share(std::move(rows));
    result.estado.milisegundos = took.count();
    result.estado.regiones = regions_->share(std::move(regiones));
    if (request.boundaries) {
        // The preview shows without them when they cannot be had, and says so.
        result.boundaries = RegionBoundaries::trace(result.estado.regiones, why);
        if (!result.boundaries) result.notice = why;
    }
}

}  // namespace tesel::app
