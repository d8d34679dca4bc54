// A PNG writer for square bilevel images made of modules, such as a QR Code symbol. It knows
// nothing of QR Codes or files: it gets the modules and hands on the file's bytes.
//
// The image is never held in memory: it is a few distinct rows, each repeated module_px times,
// and the writer emits the zlib stream directly from that structure. A repeated row becomes an
// Up-filtered row of zeros or a copy of the row above, each coded with long back-references,
// so the work follows the size of the file rather than the number of pixels; the quiet zone's
// rows above and below make one band each. Distinct rows of small modules are searched for
// patterns of earlier rows and parsed at the costs of the block they go into (for small images
// in several rounds), those of large modules for groups of modules that repeat within the row,
// to stay below what zlib's best level makes of the same rows. The Huffman
// coding is deflate.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

struct ModuleImage {
    int modules = 0;                 // modules on a side of the symbol, at least 1
    std::vector<std::uint8_t> dark;  // modules * modules entries, row-major, non-zero = dark
    std::uint64_t module_px = 1;     // pixels on a side of one module, at least 1
    std::uint64_t quiet = 0;         // light modules around the symbol on each side
};

// Receives the file's bytes in order; throws to abort the write.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

// Pixels on a side of the written image; throws std::length_error when that is beyond what a
// PNG can hold (2^31 - 1).
std::uint32_t image_side(const ModuleImage& image);

// Writes `image` as a 1-bit PNG: greyscale with dark modules 0 (black) and light modules and the
// quiet zone 1 (white), or where wide quiet bands make that smaller, with a palette of white
// (index 0) and black (index 1). Throws std::invalid_argument for an image that does not describe a
// square of modules and std::length_error for one too large for PNG.
void write_module_png(const ModuleImage& image, const ByteSink& sink);

}  // namespace platform
