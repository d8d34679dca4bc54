// A PNG writer for square bilevel images made of modules, such as a QR Code symbol. It knows
// nothing of QR Codes or files: it gets the modules and hands on the file's bytes.
// docs/writer.md pictures its pipeline (rows, candidates, tokens, Huffman blocks, container)
// and its parts in src/platform/png/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_sink.h"

namespace platform {

struct ModuleImage {
    int modules = 0;                 // modules on a side of the symbol, at least 1
    std::vector<std::uint8_t> dark;  // modules * modules entries, row-major, non-zero = dark
    std::uint64_t module_px = 1;     // pixels on a side of one module, at least 1
    std::uint64_t quiet = 0;         // light modules around the symbol on each side
};

// The widest image written, in pixels: common image tools (and many phones' galleries) refuse
// PNG sides above 16 bits. A scanline is then at most 8 KiB, well inside deflate's window.
inline constexpr std::uint64_t kMaxSide = 65535;

__extension__ typedef unsigned __int128 WideSide;

// Pixels on a side of `image`, exact; the largest WideSide where that does not fit.
WideSide exact_side(const ModuleImage& image);

// Pixels on a side of the written image; throws std::length_error beyond kMaxSide.
std::uint32_t image_side(const ModuleImage& image);

// Writes `image` as a 1-bit PNG: greyscale with dark modules 0 (black) and light modules and the
// quiet zone 1 (white), or where wide quiet bands make that smaller, with a palette of white
// (index 0) and black (index 1). Throws std::invalid_argument for an image that does not describe a
// square of modules and std::length_error for one wider than kMaxSide.
void write_module_png(const ModuleImage& image, const ByteSink& sink);

}  // namespace platform
