// The window program's workbench: a repaint of a 12 MP photograph at every zoom, in each display
// mode; the live tuning's preview path (a change of the panel to the preview on show) against
// segmentarImagen on the same image in the same run, alternating the two; and the longest
// stalls of the user-interface thread while previews follow a user dragging a slider. All cores
// and 2 threads of the CPU device. Off screen, with settings of its own.
//
//   tesel_bench_workbench [--images DIR] [Google Benchmark flags]
//   DIR: the photographs' folder (or TESEL_IMAGES_DIR); by default the repository's data/ and the
//   12 MP mosaic the build makes from it
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/CMainFrame.h"
#include "app/CTeselApp.h"
#include "app/CTeselView.h"
#include "app/LiveTuningPanel.h"
#include "app/Resources.h"
#include "app/Workbench.h"
#include "document/CTeselDoc.h"
#include "document/Regiones.h"
#include "document/Segmentacion.h"
#include "platform/gpu/Platform.h"

namespace {

using tesel::app::CTeselApp;
using tesel::app::Workbench;

std::string gImagesDirs = TESEL_IMAGES_DIR;  // folders separated by ':'
const char* const kMosaic = "mosaic_4000x3000.bmp";
const char* const kAstronaut = "astronaut_1000x800.bmp";
const QSize kWindow(1280, 960);  // a large window: the view shows about 1000 × 800 of it

// The first folder that holds the photograph, or nothing.
std::string pathOf(const char* image) {
    size_t from = 0;
    while (from <= gImagesDirs.size()) {
        const size_t to = std::min(gImagesDirs.find(':', from), gImagesDirs.size());
        const std::string path = gImagesDirs.substr(from, to - from) + "/" + image;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            return path;
        }
        from = to + 1;
    }
    return {};
}

// The window program with `image` open; one at a time, made again for another image. It goes
// before the QApplication does.
std::unique_ptr<CTeselApp> app;

CTeselApp& program(const char* image) {
    static std::string open;
    if (app && open == image) return *app;
    app.reset();
    app = std::make_unique<CTeselApp>();
    tesel::app::StartOptions options;
    options.file = QString::fromStdString(pathOf(image));
    app->InitInstance(options);
    app->mainFrame()->resize(kWindow);
    QApplication::processEvents();
    open = image;
    return *app;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

enum Mode { kPlain, kBlend, kBlendMoving, kBoundaries, kOriginalWithBoundaries };
const char* const kModeNames[] = {"plain", "opacity 50", "opacity moving", "boundaries",
                                  "original+boundaries"};

// One repaint of the view as its paint event does it, at `zoom` (0: Fit to Window). Every layer
// is drawn afresh each time (as after a scroll, a zoom or a new preview), except for "opacity
// moving": the opacity slider dragged, which draws only the result over the original it keeps.
void BM_Repaint(benchmark::State& state, double zoom, Mode mode) {
    CTeselApp& app = program(kMosaic);
    CTeselDoc& doc = *app.document();
    if (!doc.m_image->tieneImagen()) return state.SkipWithError("no 12 MP photograph");
    if (mode != kPlain && !doc.estado().esResultado()) doc.segmentar({});
    tesel::app::CTeselView& view = *app.view();
    view.state().setOpacity(mode == kBlend || mode == kBlendMoving ? 50 : 100);
    view.state().setShowOriginal(mode == kOriginalWithBoundaries);
    view.state().setBoundaries(mode == kBoundaries || mode == kOriginalWithBoundaries);
    view.actualSize();
    if (zoom == 0)
        view.fitToWindow();
    else
        view.zoomAbout(zoom, QRectF(view.viewport()->rect()).center());
    QApplication::processEvents();
    QImage canvas(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter warm(&canvas);  // boundaries are traced at the first paint that shows them
        view.paintView(warm);
    }
    int step = 0;
    for (auto _ : state) {
        if (mode == kBlendMoving)
            view.state().setOpacity(49 + 2 * (step++ % 2));
        else
            view.forgetDrawnLayers();
        canvas.fill(Qt::white);  // the viewport's background, as Qt fills it before the paint
        QPainter painter(&canvas);
        view.paintView(painter);
    }
    state.counters["zoom"] = view.state().zoom();
    state.counters["width"] = canvas.width();
    state.counters["height"] = canvas.height();
}

// What was measured of one image and thread count over every repetition, for the summary.
struct PreviewFigures {
    std::vector<double> preview, direct, withRegions;  // ms, one of each per iteration
    std::vector<double> ratios;                        // preview / direct of each iteration
    std::vector<double> gaps;                          // between the 1 ms ticks, ms
    int previews = 0;
};
std::map<std::string, PreviewFigures> gFigures;

// Runs the event loop for `ms` milliseconds, sleeping while there is nothing to do as the
// program's own loop does (a loop of processEvents() would keep a core busy, one the CPU device's
// workers then lack), or until `quitter` sends `signal`.
template <class Sender, class Signal>
void runEventLoop(int ms, const Sender* quitter, Signal signal) {
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (quitter) QObject::connect(quitter, signal, &loop, &QEventLoop::quit);
    timeout.start(ms);
    loop.exec();
}

void runEventLoop(int ms) {
    runEventLoop(ms, static_cast<const QTimer*>(nullptr), &QTimer::timeout);
}

// Lets the cores the last run woke go back to sleep, and the repaint it asked for happen, so that
// neither side of a comparison pays for the other.
void settle() {
    runEventLoop(40);
}

// Waits for the preview of the last change: what the user waits for.
bool waitForPreview(const Workbench& bench, const int& shown, int before, int ms = 60000) {
    if (shown == before) runEventLoop(ms, &bench, &Workbench::previewShown);
    return shown != before;
}

// Change → preview on show, against segmentarImagen of the same image with the same values,
// alternating, each iteration one of each; and segmentarImagen keeping the run's regions, as the
// preview does, to tell what the regions cost from what the preview path adds.
void BM_Preview(benchmark::State& state, const char* image, int threads) {
    tesel::gpu::setCpuThreads(threads);
    CTeselApp& app = program(image);
    CTeselDoc& doc = *app.document();
    if (!doc.m_image->tieneImagen()) return state.SkipWithError("no photograph");
    Workbench& bench = *app.workbench();
    tesel::app::LiveTuningPanel& panel = bench.panel();
    panel.show();
    bench.dropPreview();
    ImagenBMP direct;
    if (!direct.loadBMP(QString::fromStdString(pathOf(image)).toStdWString()))
        return state.SkipWithError("no photograph");
    const std::vector<unsigned char> input(direct.pixelRows,
                                           direct.pixelRows + direct.infoHeader->biSizeImage);
    int shown = 0;
    const auto connection =
        QObject::connect(&bench, &Workbench::previewShown, [&shown] { ++shown; });
    std::vector<double> previews, directs, withRegions;
    RegionesImagen regions;
    int step = 0;
    for (auto _ : state) {
        // Thresholds the user would try, a new one each time.
        const float threshold = 0.05f + 0.01f * float(step++ % 30);
        ParametrosSegmentacion p = panel.parameters();
        p.umbralCrecReg = threshold;
        QElapsedTimer clock;
        const int before = shown;
        settle();
        clock.start();
        panel.growThreshold()->setValue(threshold);
        if (!waitForPreview(bench, shown, before)) return state.SkipWithError("no preview");
        const double previewMs = double(clock.nsecsElapsed()) / 1e6;
        std::memcpy(direct.pixelRows, input.data(), input.size());
        settle();
        clock.restart();
        if (!segmentarImagen(direct, p).ok()) return state.SkipWithError("segmentarImagen failed");
        const double directMs = double(clock.nsecsElapsed()) / 1e6;
        std::memcpy(direct.pixelRows, input.data(), input.size());
        OpcionesSegmentacion keep;
        keep.regiones = &regions;
        settle();
        clock.restart();
        if (!segmentarImagen(direct, p, keep).ok())
            return state.SkipWithError("segmentarImagen failed");
        withRegions.push_back(double(clock.nsecsElapsed()) / 1e6);
        previews.push_back(previewMs);
        directs.push_back(directMs);
        state.SetIterationTime(previewMs / 1e3);
    }
    QObject::disconnect(connection);
    bench.dropPreview();
    PreviewFigures& f = gFigures[std::string(image) + "/" + std::to_string(threads)];
    std::vector<double> ratios;
    for (size_t i = 0; i < previews.size(); ++i) ratios.push_back(previews[i] / directs[i]);
    f.preview.insert(f.preview.end(), previews.begin(), previews.end());
    f.direct.insert(f.direct.end(), directs.begin(), directs.end());
    f.withRegions.insert(f.withRegions.end(), withRegions.begin(), withRegions.end());
    f.ratios.insert(f.ratios.end(), ratios.begin(), ratios.end());
    state.counters["preview_ms"] = median(previews);
    state.counters["segmentarImagen_ms"] = median(directs);
    state.counters["with_regions_ms"] = median(withRegions);
    state.counters["ratio"] = median(ratios);
    state.counters["threads"] = tesel::gpu::cpuThreads();
    tesel::gpu::setCpuThreads(0);
}

// A user dragging a slider for a few seconds: half a second of a change every 16 ms, then a pause
// long enough for the preview to arrive and show, and again. The user-interface thread's stalls
// are the gaps between the ticks of a 1 ms timer on it.
void BM_Stalls(benchmark::State& state, const char* image, int threads, qint64 pauseMs) {
    tesel::gpu::setCpuThreads(threads);
    CTeselApp& app = program(image);
    CTeselDoc& doc = *app.document();
    if (!doc.m_image->tieneImagen()) return state.SkipWithError("no photograph");
    Workbench& bench = *app.workbench();
    tesel::app::LiveTuningPanel& panel = bench.panel();
    panel.show();
    app.mainFrame()->show();
    app.view()->fitToWindow();  // the whole photograph shows, as a user would look at it
    int shown = 0;
    const auto connection =
        QObject::connect(&bench, &Workbench::previewShown, [&shown] { ++shown; });
    std::vector<double> gaps;
    for (auto _ : state) {
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QElapsedTimer clock, sinceTick, phase, sinceChange;
        int changes = 0;
        bool dragging = true;
        const qint64 pause = pauseMs;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            gaps.push_back(double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
            if (dragging && phase.elapsed() >= 500) {
                dragging = false;
                phase.restart();
            } else if (!dragging && phase.elapsed() >= pause) {
                dragging = true;
                phase.restart();
            }
            if (dragging && sinceChange.elapsed() >= 16) {
                sinceChange.restart();
                // Back and forth over the slider, as a hand drags it, from 0.05 to 0.25.
                const int step = changes % 40 < 20 ? changes % 20 : 20 - changes % 20;
                panel.growSlider()->setValue(
                    tesel::app::ThresholdControl::positionOf(0.05 + 0.01 * step));
                ++changes;
            }
        });
        clock.start();
        phase.start();
        sinceChange.start();
        sinceTick.start();
        tick.start();
        runEventLoop(4000);
        tick.stop();
    }
    QObject::disconnect(connection);
    bench.dropPreview();
    PreviewFigures& f = gFigures[std::string(image) + "/" + std::to_string(threads)];
    f.gaps.insert(f.gaps.end(), gaps.begin(), gaps.end());
    f.previews += shown;
    state.counters["stall_p99_ms"] = percentile(gaps, 0.99);
    state.counters["stall_max_ms"] = percentile(gaps, 1.0);
    state.counters["previews"] = shown;
    state.counters["threads"] = tesel::gpu::cpuThreads();
    tesel::gpu::setCpuThreads(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const char* dir = std::getenv("TESEL_IMAGES_DIR"); dir && *dir) gImagesDirs = dir;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--images") {
            gImagesDirs = argv[i + 1];
            std::copy(argv + i + 2, argv + argc, argv + i);
            argc -= 2;
            break;
        }
    QStandardPaths::setTestModeEnabled(true);
    QApplication qapp(argc, argv);
    QTemporaryDir settings;  // never the user's own settings
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    const double zooms[] = {1.0 / 32, 1.0 / 8, 1.0 / 3, 0.5, 0, 1, 2, 8, 32};
    for (Mode mode : {kPlain, kBlend, kBlendMoving, kBoundaries, kOriginalWithBoundaries})
        for (double zoom : zooms) {
            const std::string z = zoom == 0 ? "fit" : std::to_string(zoom).substr(0, 6);
            benchmark::RegisterBenchmark(
                ("repaint_12MP/" + std::string(kModeNames[mode]) + "/zoom:" + z).c_str(),
                BM_Repaint, zoom, mode)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    const int all = tesel::gpu::hardwareThreads();
    for (const char* image : {kAstronaut, kMosaic})
        for (int threads : {all, 2}) {
            const std::string name = std::string(image).substr(0, std::string(image).find('.')) +
                                     "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(("preview/" + name).c_str(), BM_Preview, image, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(image == kMosaic ? 15 : 41);
            // The pause: a few times what one run takes on so many threads.
            const qint64 pause = image == kMosaic ? (threads == 2 ? 1500 : 500) : 150;
            benchmark::RegisterBenchmark(("stalls/" + name).c_str(), BM_Stalls, image, threads,
                                         pause)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf(
        "\nlive tuning, %d hardware threads (medians over every iteration of every repetition; "
        "the ratio is the median of each iteration's preview over its segmentarImagen; stalls "
        "while dragging):\n",
        all);
    for (const auto& [name, f] : gFigures) {
        const double preview = median(f.preview), direct = median(f.direct);
        std::printf(
            "  %-28s preview %6.1f ms, segmentarImagen %6.1f ms: %+5.1f ms, %.2fx (keeping the "
            "regions %6.1f ms); UI stalls p99 %4.1f ms, longest %4.1f ms, %d previews shown\n",
            name.c_str(), preview, direct, preview - direct, median(f.ratios),
            median(f.withRegions), percentile(f.gaps, 0.99), percentile(f.gaps, 1.0), f.previews);
    }
    std::fflush(stdout);
    app.reset();
    benchmark::Shutdown();
    return 0;
}
