// The live tuning's segmentations, on a thread of their own with an engine of their own. Only the
// latest request counts: a new one stops the run in progress at its next kernel launch, requests
// made meanwhile never queue up, and a result is handed over only while it is still the latest.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "document/EstadoImagen.h"
#include "document/ImagenBMP.h"
#include "document/Segmentacion.h"

namespace tesel::app {

class RegionBoundaries;

// What a preview segments: a picture's header and pixel rows (the photograph as it was opened).
struct PreviewBase {
    BitmapInfoHeader info{};
    EstadoImagen estado;
};

struct PreviewRequest {
    PreviewBase base;
    ParametrosSegmentacion parameters;
    int device = 0;           // the device chosen in "Configuracion CUDA"
    bool boundaries = false;  // also trace the region boundaries
};

struct PreviewResult {
    quint64 serial = 0;
    ParametrosSegmentacion parameters;
    ResultadoSegmentacion outcome;
    EstadoImagen estado;  // the preview, when the run succeeded
    std::shared_ptr<const RegionBoundaries> boundaries;
    std::wstring notice;  // why what was asked for besides the preview is missing
};

class PreviewWorker : public QObject {
    Q_OBJECT
  public:
    using Base = PreviewBase;
    using Request = PreviewRequest;
    using Result = PreviewResult;

    explicit PreviewWorker(QObject* parent = nullptr);
    ~PreviewWorker() override;

    // Asks for a preview; returns its serial. Called on the thread the worker belongs to.
    quint64 request(Request request);
    // Forgets what was asked: the run in progress stops and nothing more is handed over.
    void cancel();
    quint64 latest() const { return latest_.load(); }

    // Called on the worker's thread as each run starts (tests hold a run there).
    void setRunHook(std::function<void(const ParametrosSegmentacion&)> hook);
    // Runs started so far.
    int runsStarted() const { return runsStarted_.load(); }

  signals:
    // A run finished and was still the latest; delivered on the worker object's thread.
    void finished(std::shared_ptr<const tesel::app::PreviewResult> result);

  private:
    template <class T>
    class Recycler;

    void loop();
    // A run that never throws: memory that cannot be had is a refusal that says so.
    Result run(quint64 serial, const Request& request);
    void runInto(Result& result, const Request& request);
    // Loads `base` into the worker's record unless it holds it already; false with `why`.
    bool prepare(const Base& base, std::wstring& why);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::pair<quint64, Request>> pending_;
    bool quit_ = false;
    quint64 serial_ = 0;
    std::atomic<quint64> latest_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> runsStarted_{0};
    std::function<void(const ParametrosSegmentacion&)> hook_;

    std::shared_ptr<Recycler<std::vector<unsigned char>>> rows_;
    std::shared_ptr<Recycler<RegionesImagen>> regions_;
    // The worker thread's own: made there, used there only.
    std::unique_ptr<ImagenBMP> image_;
    BitmapInfoHeader loadedInfo_{};
    std::weak_ptr<const std::vector<unsigned char>> loadedRows_;  // the state the record holds

    std::thread thread_;
};

}  // namespace tesel::app
