// Reduced copies of one state of the image (a half, a quarter, … down to 1/32), made once per
// state and kept while it shows: a reduced view draws from the copy just larger than what it
// shows, so it reads a fraction of a photograph's rows and every pixel counts in what it shows,
// where filtering the rows themselves would sample a few of them.
#pragma once

#include <QImage>
#include <memory>
#include <string>
#include <vector>

struct BitmapInfoHeader;

namespace tesel::app {

class Mipmaps {
  public:
    // From the image record's pixel rows (bottom-up, blue-green-red, rows padded) as `info`
    // describes them.
    // Throws std::bad_alloc when the memory for the copies cannot be had: see make().
    Mipmaps(const unsigned char* rows, const BitmapInfoHeader& info);

    // The copies of `rows`; null, with `why` saying so, when the memory for them cannot be had
    // (a view then draws from the rows themselves).
    static std::shared_ptr<const Mipmaps> make(const unsigned char* rows,
                                               const BitmapInfoHeader& info, std::wstring& why);

    // Whether `info` describes rows these copies can be made of.
    static bool canReduce(const BitmapInfoHeader& info);

    // The copy to draw at `zoom` (below 1): the smallest one at least as large as what shows,
    // top row first; null when the image itself is the one.
    const QImage* levelFor(double zoom) const;

  private:
    std::vector<QImage> levels_;  // a half first, each next one halving both sides
};

}  // namespace tesel::app
