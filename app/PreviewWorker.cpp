#include "app/PreviewWorker.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/RegionBoundaries.h"
#include "document/Regiones.h"

namespace tesel::app {

PreviewWorker::PreviewWorker(QObject* parent) : QObject(parent) {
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
        auto result = std::make_shared<Result>(run(job.first, job.second));
        if (result->serial != latest_.load()) continue;  // overtaken: nobody wants it
        // The receiver checks again: a newer request may come before the result arrives.
        QMetaObject::invokeMethod(
            this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
    }
    image_.reset();  // the engine goes on the thread that used it
}

bool PreviewWorker::prepare(const Base& base) {
    if (!image_) {
        try {
            image_ = std::make_unique<ImagenBMP>();
        } catch (const std::exception&) {
            return false;  // discovery failed; the document's own engine has said why
        }
    }
    const size_t rows = base.estado.filas->size();
    if (image_->tieneImagen() && std::memcmp(&loadedInfo_, &base.info, sizeof base.info) == 0)
        return true;
    // Another picture: the record is loaded from it as from a file written by Save As.
    const BitmapFileHeader file{0x4D42, static_cast<uint32_t>(54 + rows), 0, 0, 54};
    std::vector<unsigned char> bytes(54 + rows);
    std::memcpy(bytes.data(), &file, sizeof file);
    BitmapInfoHeader info = base.info;
    info.biSize = 40;
    info.biSizeImage = static_cast<uint32_t>(rows);
    std::memcpy(bytes.data() + 14, &info, sizeof info);
    std::memcpy(bytes.data() + 54, base.estado.filas->data(), rows);
    if (!image_->loadBMPFromMemory(bytes.data(), bytes.size())) return false;
    loadedInfo_ = base.info;
    return true;
}

PreviewWorker::Result PreviewWorker::run(quint64 serial, const Request& request) {
    using Estado = ResultadoSegmentacion::Estado;
    Result result;
    result.serial = serial;
    result.parameters = request.parameters;
    if (!request.base.estado || !prepare(request.base)) {
        result.outcome = {Estado::Rechazada, L"No se ha podido preparar la imagen."};
        return result;
    }
    ImagenCUDA& engine = *image_->engine;
    if (!engine.cudaReady) {
        result.outcome = {Estado::Rechazada, L"No hay ningún dispositivo CUDA preparado."};
        return result;
    }
    // The device chosen for the document's runs, on this thread, before every run.
    std::wstring why;
    if (!engine.seleccionarDispositivo(request.device, &why)) {
        result.outcome = {Estado::FalloGPU, why};
        return result;
    }
    const std::vector<unsigned char>& base = *request.base.estado.filas;
    std::memcpy(image_->pixelRows, base.data(), base.size());

    auto regiones = std::make_shared<RegionesImagen>();
    OpcionesSegmentacion opciones;
    opciones.regiones = regiones.get();
    opciones.parar = &stop_;
    const auto start = std::chrono::steady_clock::now();
    result.outcome = segmentarImagen(*image_, request.parameters, opciones);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!result.outcome.ok() || serial != latest_.load()) return result;

    const unsigned char* rows = image_->pixelRows;
    result.estado.filas =
        std::make_shared<const std::vector<unsigned char>>(rows, rows + base.size());
    result.estado.milisegundos = took.count();
    if (request.boundaries) result.boundaries = std::make_shared<RegionBoundaries>(regiones);
    result.estado.regiones = std::move(regiones);
    return result;
}

}  // namespace tesel::app
