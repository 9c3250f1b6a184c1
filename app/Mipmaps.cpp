#include "app/Mipmaps.h"

#include <algorithm>
#include <new>

#include "document/BmpLayout.h"
#include "document/ImagenBMP.h"
#include "document/Memoria.h"
#include "platform/gpu/CpuWorkers.h"

namespace tesel::app {
namespace {

constexpr int kLevels = 5;         // down to 1/32, the smallest zoom
constexpr int kReduceThreads = 4;  // on the user-interface thread: the worker may have the rest

// The average of four pixels, each channel rounded to nearest.
inline QRgb average(QRgb a, QRgb b, QRgb c, QRgb d) {
    const auto channel = [&](int shift) {
        return (((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF) +
                ((d >> shift) & 0xFF) + 2) /
               4;
    };
    return 0xFF000000u | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

}  // namespace

std::shared_ptr<const Mipmaps> Mipmaps::make(const unsigned char* rows,
                                             const BitmapInfoHeader& info, std::wstring& why) {
    static constexpr const wchar_t* kPara = L"dibujar la imagen reducida";
    // Four bytes for each pixel of the half, and a third of that again for the smaller ones.
    const uint64_t half =
        canReduce(info) ? 4 * (uint64_t(info.biWidth + 1) / 2) * (uint64_t(info.biHeight + 1) / 2)
                        : 0;
    const uint64_t needed = half + half / 3;
    if (std::wstring falta = tesel::motivoFaltaMemoria(kPara, needed); !falta.empty()) {
        why = std::move(falta);
        return nullptr;
    }
    try {
        return std::make_shared<const Mipmaps>(rows, info);
    } catch (const std::bad_alloc&) {
        why = tesel::textoFaltaMemoria(kPara, needed);
        return nullptr;
    }
}

bool Mipmaps::canReduce(const BitmapInfoHeader& info) {
    return info.biBitCount == 24 && info.biCompression == 0 && info.biWidth > 1 &&
           info.biHeight > 1;
}

Mipmaps::Mipmaps(const unsigned char* rows, const BitmapInfoHeader& info) {
    if (!rows || !canReduce(info)) return;
    const int w = info.biWidth, h = info.biHeight;
    const size_t stride = static_cast<size_t>(tesel::bmp::rowStride(w));
    // The half, straight from the rows: the top row is stored last.
    QImage half((w + 1) / 2, (h + 1) / 2, QImage::Format_RGB32);
    if (half.isNull()) throw std::bad_alloc();  // Qt says so by an image without pixels
    uchar* const out = half.bits();
    const qsizetype outLine = half.bytesPerLine();
    const int hw = half.width(), hh = half.height();
    tesel::gpu::parallelRanges(hh, kReduceThreads, [&](long long first, long long last) {
        for (int y = static_cast<int>(first); y < last; ++y) {
            const int y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
            const unsigned char* r0 = rows + size_t(h - 1 - y0) * stride;
            const unsigned char* r1 = rows + size_t(h - 1 - y1) * stride;
            auto* line = reinterpret_cast<QRgb*>(out + y * outLine);
            for (int x = 0; x < hw; ++x) {
                const size_t a = size_t(2 * x) * 3, b = size_t(std::min(2 * x + 1, w - 1)) * 3;
                const auto px = [](const unsigned char* p) { return qRgb(p[2], p[1], p[0]); };
                line[x] = average(px(r0 + a), px(r0 + b), px(r1 + a), px(r1 + b));
            }
        }
    });
    levels_.push_back(std::move(half));
    while (int(levels_.size()) < kLevels && levels_.back().width() > 1 &&
           levels_.back().height() > 1) {
        const QImage& fine = levels_.back();
        QImage coarse((fine.width() + 1) / 2, (fine.height() + 1) / 2, QImage::Format_RGB32);
        if (coarse.isNull()) throw std::bad_alloc();
        for (int y = 0; y < coarse.height(); ++y) {
            const auto* f0 = reinterpret_cast<const QRgb*>(fine.constScanLine(2 * y));
            const auto* f1 = reinterpret_cast<const QRgb*>(
                fine.constScanLine(std::min(2 * y + 1, fine.height() - 1)));
            auto* line = reinterpret_cast<QRgb*>(coarse.scanLine(y));
            for (int x = 0; x < coarse.width(); ++x) {
                const int a = 2 * x, b = std::min(2 * x + 1, fine.width() - 1);
                line[x] = average(f0[a], f0[b], f1[a], f1[b]);
            }
        }
        levels_.push_back(std::move(coarse));
    }
}

const QImage* Mipmaps::levelFor(double zoom) const {
    // Level k shows the image reduced by 2^(k+1); it serves while the zoom is at most that.
    const QImage* chosen = nullptr;
    double reduction = 0.5;
    for (const QImage& level : levels_) {
        if (zoom > reduction + 1e-12) break;
        chosen = &level;
        reduction /= 2;
    }
    return chosen;
}

}  // namespace tesel::app
