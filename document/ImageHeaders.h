// What the headers of a photograph file promise, read without decoding a pixel: whether the
// bytes they promise are all in the file. Readers that meet the end of the data halfway mostly
// say nothing and leave the rest of the picture black; a file cut short is found here, from the
// sizes its headers give (a BMP's rows of every kind, a TIFF's strips and tiles, a RIFF's
// length, a binary PNM's samples) or by walking its blocks to the one that ends it (a PNG's
// IEND, a JPEG's EOI, a GIF's first picture, an RLE stream's end of bitmap). Plain bytes in,
// nothing allocated, so it serves files, pipes and memory alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesel::headers {

enum class Promise {
    Kept,        // everything the headers promise is there
    HeadersCut,  // the file ends inside its headers (a colour table, a TIFF's lists included)
    RowsCut,     // the headers are whole, the picture's data is not
    NotKnown,    // not a kind looked at here, or headers that make no sense: the reader decides
};

// What the `n` bytes of a whole file promise, for the kinds above.
Promise completeness(const unsigned char* data, size_t n);

}  // namespace tesel::headers
