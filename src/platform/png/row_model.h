// The image as rows: a module row's pixel runs, its unfiltered scanline (filter byte and 1-bit
// pixels) and which rows are light or quiet. It knows nothing of deflate, matches or chunks.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/png_writer.h"

namespace platform::png {

// Bytes of a scanline of `side` pixels, its filter byte included.
constexpr std::uint64_t scanline_bytes(std::uint64_t side) {
    return (side + 7) / 8 + 1;
}

struct PixelRun {
    bool dark;
    std::uint64_t length;
};

// Feeds one scanline's bytes (without its filter byte) to `runs`; pixels are MSB first, light
// pixels and the bits past the right edge 1, or 0 where `light_zero`.
template <class Runs>
void push_row_bytes(const std::vector<PixelRun>& pixels, bool light_zero, Runs& runs) {
    unsigned acc = 0;
    unsigned bits = 0;
    for (const PixelRun& run : pixels) {
        std::uint64_t len = run.length;
        const unsigned ones = run.dark == light_zero ? 0xFFu : 0u;
        if (bits > 0) {
            const unsigned take = static_cast<unsigned>(std::min<std::uint64_t>(len, 8 - bits));
            acc = ((acc << take) | (ones & ((1u << take) - 1))) & 0xFFu;
            bits += take;
            len -= take;
            if (bits == 8) {
                runs.push(static_cast<std::uint8_t>(acc), 1);
                acc = 0;
                bits = 0;
            }
        }
        if (len >= 8) {
            runs.push(static_cast<std::uint8_t>(ones), len / 8);
            len %= 8;
        }
        if (len > 0) {
            acc = ones & ((1u << len) - 1);
            bits = static_cast<unsigned>(len);
        }
    }
    if (bits > 0) {
        const unsigned pad = 8 - bits;
        const unsigned fill = light_zero ? 0u : (1u << pad) - 1;
        runs.push(static_cast<std::uint8_t>(((acc << pad) | fill) & 0xFFu), 1);
    }
}

// Whether module row m, counting the quiet zone's rows, lies above or below the symbol.
bool quiet_row(const ModuleImage& image, std::uint64_t m);

// Whether module row m, counting the quiet zone's rows, has no dark module.
bool light_row(const ModuleImage& image, std::uint64_t m);

// The pixel runs of module row m, counting the quiet zone's rows and columns.
void row_pixels(const ModuleImage& image, std::uint64_t m, std::uint64_t side,
                std::vector<PixelRun>& pixels);

// Makes `row` the unfiltered scanline of `pixels`: filter None, then `line` - 1 bytes.
void make_scanline(const std::vector<PixelRun>& pixels, bool light_zero, std::uint64_t line,
                   std::vector<std::uint8_t>& row);

// The unfiltered scanlines of an image's module rows, each made on first use and then kept, for
// images parsed more than once.
struct Scanlines {
    std::vector<std::vector<std::uint8_t>> rows;  // per module row; empty until made
};

// The unfiltered scanline of module row m, filter byte first: made once into `cache`.
const std::vector<std::uint8_t>& scanline(const ModuleImage& image, std::uint64_t m,
                                          std::uint64_t side, bool light_zero, Scanlines& cache);

}  // namespace platform::png
