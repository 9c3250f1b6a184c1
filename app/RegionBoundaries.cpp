/*
 * Turns a map of region labels into flags that say where neighbouring labels differ, and paints
 * those borders over a view. trace() tests the memory first, then builds the object; the
 * constructor fills the finest level from the labels and derives each coarser one from the level
 * before. Nothing changes after that, so painting only reads. paint() goes back to the labels when
 * a pixel covers at least two view pixels, and otherwise looks up flags in a level picked by zoom.
 * A map with an empty side or too few labels leaves no levels, which stands for "no borders"
 * everywhere else.
 */
#include "app/RegionBoundaries.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "document/Memoria.h"
#include "platform/gpu/CpuWorkers.h"
#include "platform/gpu/Platform.h"

namespace tesel::app {

std::shared_ptr<const RegionBoundaries> RegionBoundaries::trace(
    std::shared_ptr<const RegionesImagen> regiones, std::wstring& why) {
    static constexpr const wchar_t* kPara = L"trazar los bordes de las regiones";
    // A byte per pixel, and a third of that again for the coarser levels.
    const uint64_t pixels =
        regiones ? uint64_t(std::max(regiones->ancho, 0)) * uint64_t(std::max(regiones->alto, 0))
                 : 0;
    // The coarser levels hold a quarter, a sixteenth and so on, close to a third in sum: 4000 ×
    // 3000 labels ask for 12,000,000 bytes plus 4,000,000. The sides are widened to 64 bits before
    // they are multiplied, so the product does not overflow an int.
    const uint64_t needed = pixels + pixels / 3 + 64;
    if (std::wstring falta = tesel::motivoFaltaMemoria(kPara, needed); !falta.empty()) {
        why = std::move(falta);
        return nullptr;
    }
    try {
        return std::make_shared<const RegionBoundaries>(std::move(regiones));
    } catch (const std::bad_alloc&) {
        // The test above is only a forecast: the allocation itself may still fail, and ends in the
        // same null and message.
        why = tesel::textoFaltaMemoria(kPara, needed);
        return nullptr;
    }
}

RegionBoundaries::RegionBoundaries(std::shared_ptr<const RegionesImagen> regiones)
    : regiones_(std::move(regiones)) {
    const RegionesImagen& r = *regiones_;
    const int w = r.ancho, h = r.alto;
    // Past this test every label index below w × h can be read without further checks.
    if (w <= 0 || h <= 0 || r.mapa.size() < size_t(w) * size_t(h)) return;
    Level base{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
    const uint32_t* map = r.mapa.data();
    // Each range writes only its own rows of the level and reads the shared map, so the threads
    // need no lock.
    tesel::gpu::parallelRanges(h, tesel::gpu::cpuThreads(), [&](long long first, long long last) {
        for (int y = static_cast<int>(first); y < last; ++y) {
            const uint32_t* row = map + size_t(y) * w;
            // The last row is compared with itself, so it never finds a border below.
            const uint32_t* below = y + 1 < h ? row + w : row;
            uint8_t* out = base.bits.data() + size_t(y) * w;
            // Only the left or upper pixel of a differing pair is marked. With the row 5 5 7 above
            // 5 5 5, the flags are 0 1 1: the second pixel differs from its right neighbour, the
            // third from the one below.
            for (int x = 0; x + 1 < w; ++x) out[x] = (row[x] != row[x + 1]) | (row[x] != below[x]);
            out[w - 1] = row[w - 1] != below[w - 1];
        }
    });
    levels_.push_back(std::move(base));
    // Each level ORs 2 × 2 blocks of the one before, down to a single entry.
    while (levels_.back().width > 1 || levels_.back().height > 1) {
        const Level& fine = levels_.back();
        // Halves round up so that an odd last column or row keeps a block: 5 × 3 becomes 3 × 2,
        // then 2 × 1, then 1 × 1.
        Level coarse{(fine.width + 1) / 2, (fine.height + 1) / 2, {}};
        coarse.bits.resize(size_t(coarse.width) * size_t(coarse.height));
        for (int y = 0; y < coarse.height; ++y) {
            const uint8_t* r0 = fine.bits.data() + size_t(2 * y) * fine.width;
            const uint8_t* r1 = 2 * y + 1 < fine.height ? r0 + fine.width : r0;
            uint8_t* out = coarse.bits.data() + size_t(y) * coarse.width;
            for (int x = 0; x < coarse.width; ++x) {
                // An odd side leaves the last block half empty, so its existing column is read
                // twice: at width 5, block 2 wants columns 4 and 5 and gets 4 and 4. r1 does the
                // same for rows.
                const int x1 = std::min(2 * x + 1, fine.width - 1);
                out[x] = r0[2 * x] | r0[x1] | r1[2 * x] | r1[x1];
            }
        }
        // This has to come last in the pass: growing the vector may move the levels, and `fine`
        // refers to one of them.
        levels_.push_back(std::move(coarse));
    }
}

bool RegionBoundaries::marked(int x, int y) const {
    if (levels_.empty()) return false;
    const Level& l = levels_.front();
    if (x < 0 || y < 0 || x >= l.width || y >= l.height) return false;
    return l.bits[size_t(y) * l.width + x] != 0;
}

// Both ways write the lines as QRgb, so the overlay needs a 32-bit format. They also divide by the
// zoom, hence the early exit at zero or below.
void RegionBoundaries::paint(QImage& overlay, double zoom, QPointF offset, QRgb colour) const {
    if (levels_.empty() || zoom <= 0) {
        overlay.fill(Qt::transparent);
        return;
    }
    // Each way writes every pixel of the overlay: no pass to clear it first.
    if (zoom >= 2)
        paintZoomedIn(overlay, zoom, offset, colour);
    else
        paintFromLevels(overlay, zoom, offset, colour);
}

namespace {

// A few threads trace the borders of a repaint: it runs on the user-interface thread, while the
// preview worker may have every core.
constexpr int kPaintThreads = 4;

// For each view column or row: the image pixel it shows (−1 outside the image) and how far it
// lies into that pixel, in view pixels.
struct Axis {
    std::vector<int> pixel;
    std::vector<double> into;
};

// At zoom 4 and offset 2, view position 7 falls at 9 / 4 = 2.25: pixel 2, with 9 − 8 = 1 view
// pixel into it. floor() matters left of the image, where −0.75 must give −1 and not pixel 0.
Axis axis(int viewSize, double zoom, double offset, int imageSize) {
    Axis a;
    a.pixel.resize(size_t(viewSize));
    a.into.resize(size_t(viewSize));
    for (int s = 0; s < viewSize; ++s) {
        const double at = (s + offset) / zoom;
        const int p = int(std::floor(at));
        a.pixel[size_t(s)] = p >= 0 && p < imageSize ? p : -1;
        a.into[size_t(s)] = s + offset - p * zoom;
    }
    return a;
}

}  // namespace

void RegionBoundaries::paintZoomedIn(QImage& overlay, double zoom, QPointF offset,
                                     QRgb colour) const {
    const RegionesImagen& r = *regiones_;
    const Axis xs = axis(overlay.width(), zoom, offset.x(), r.ancho);
    const Axis ys = axis(overlay.height(), zoom, offset.y(), r.alto);
    // A border is two view pixels wide, one on each side of the edge between two pixels: the
    // first and the last view column (or row) of a pixel may carry one.
    std::vector<uint8_t> columnEdges(size_t(overlay.width()));
    for (int sx = 0; sx < overlay.width(); ++sx) {
        const int x = xs.pixel[size_t(sx)];
        const double into = xs.into[size_t(sx)];
        // Bit 1 asks for a comparison with the left neighbour, bit 2 with the right one. At zoom 4
        // they fall on the first and the fourth view column of a pixel. The tests on x keep the
        // later reads inside the row and leave the image's outer edge without a border.
        columnEdges[size_t(sx)] = x < 0 ? 0
                                        : uint8_t((into < 1 && x > 0 ? 1 : 0) |
                                                  (into >= zoom - 1 && x + 1 < r.ancho ? 2 : 0));
    }
    const uint32_t* map = r.mapa.data();
    const int w = r.ancho, height = overlay.height(), width = overlay.width();
    // Taken once before the threads start: the non-const bits() may detach the image from shared
    // data, which must not happen while rows are being written.
    uchar* const lines = overlay.bits();
    const qsizetype bytesPerLine = overlay.bytesPerLine();
    tesel::gpu::parallelRanges(height, kPaintThreads, [&](long long first, long long last) {
        for (int sy = static_cast<int>(first); sy < last; ++sy) {
            const int y = ys.pixel[size_t(sy)];
            auto* out = reinterpret_cast<QRgb*>(lines + sy * bytesPerLine);
            if (y < 0) {
                std::fill(out, out + width, QRgb(0));
                continue;
            }
            const uint32_t* row = map + size_t(y) * w;
            const double into = ys.into[size_t(sy)];
            // The row across the nearer horizontal edge, or null in the middle of a pixel. From
            // zoom 2 up, the two conditions cannot both hold.
            const uint32_t* other = into < 1 && y > 0                    ? row - w
                                    : into >= zoom - 1 && y + 1 < r.alto ? row + w
                                                                         : nullptr;
            for (int sx = 0; sx < width; ++sx) {
                const int x = xs.pixel[size_t(sx)];
                QRgb pixel = 0;
                if (x >= 0) {
                    const uint32_t here = row[x];
                    const uint8_t edges = columnEdges[size_t(sx)];
                    if ((other && other[x] != here) || ((edges & 1) && row[x - 1] != here) ||
                        ((edges & 2) && row[x + 1] != here))
                        pixel = colour;
                }
                out[sx] = pixel;
            }
        }
    });
}

void RegionBoundaries::paintFromLevels(QImage& overlay, double zoom, QPointF offset,
                                       QRgb colour) const {
    // The level whose blocks are at least as large as what one view pixel shows.
    int k = 0;
    while (k + 1 < int(levels_.size()) && std::ldexp(1.0, k) * zoom < 1 - 1e-9) ++k;
    // At zoom 0.3 the products are 0.3, 0.6 and 1.2, so k is 2: blocks of 4 pixels for view pixels
    // that span about 3.3. The small tolerance keeps a product that rounds to just under 1 from
    // moving on to a coarser level.
    const Level& level = levels_[size_t(k)];
    const RegionesImagen& r = *regiones_;
    std::vector<int> columns(size_t(overlay.width()));
    for (int sx = 0; sx < overlay.width(); ++sx) {
        // Samples at the centre of the view pixel. The range is tested before the shift, because
        // rounded-up blocks can reach past the image; with k = 2, pixel 13 lies in block 3.
        const int x = int(std::floor((sx + 0.5 + offset.x()) / zoom));
        columns[size_t(sx)] = x >= 0 && x < r.ancho ? x >> k : -1;
    }
    const int height = overlay.height(), width = overlay.width();
    uchar* const lines = overlay.bits();
    const qsizetype bytesPerLine = overlay.bytesPerLine();
    tesel::gpu::parallelRanges(height, kPaintThreads, [&](long long first, long long last) {
        for (int sy = static_cast<int>(first); sy < last; ++sy) {
            const int y = int(std::floor((sy + 0.5 + offset.y()) / zoom));
            auto* out = reinterpret_cast<QRgb*>(lines + sy * bytesPerLine);
            if (y < 0 || y >= r.alto) {
                std::fill(out, out + width, QRgb(0));
                continue;
            }
            const uint8_t* bits = level.bits.data() + size_t(y >> k) * level.width;
            for (int sx = 0; sx < width; ++sx) {
                const int bx = columns[size_t(sx)];
                out[sx] = bx >= 0 && bits[bx] ? colour : 0;
            }
        }
    });
}

}  // namespace tesel::app
