#include "platform/png/row_model.h"

#include <cstring>

namespace platform::png {
namespace {

// Writes a scanline's bytes after its filter byte into `row`, sized to the line beforehand.
struct ByteCollector {
    std::uint8_t* out;
    void push(std::uint8_t v, std::uint64_t n) {
        if (n == 1) {
            *out++ = v;
        } else {
            std::memset(out, v, static_cast<std::size_t>(n));
            out += n;
        }
    }
};

}  // namespace

// Whether module row m, counting the quiet zone's rows, lies above or below the symbol.
bool quiet_row(const ModuleImage& image, std::uint64_t m) {
    return m < image.quiet || m >= image.quiet + static_cast<std::uint64_t>(image.modules);
}

// Whether module row m, counting the quiet zone's rows, has no dark module.
bool light_row(const ModuleImage& image, std::uint64_t m) {
    if (quiet_row(image, m)) {
        return true;
    }
    const auto modules = static_cast<std::ptrdiff_t>(image.modules);
    const auto first = image.dark.begin() + static_cast<std::ptrdiff_t>(m - image.quiet) * modules;
    return std::all_of(first, first + modules, [](std::uint8_t d) { return d == 0; });
}

// The pixel runs of module row m, counting the quiet zone's rows and columns.
void row_pixels(const ModuleImage& image, std::uint64_t m, std::uint64_t side,
                std::vector<PixelRun>& pixels) {
    pixels.clear();
    if (quiet_row(image, m)) {
        pixels.push_back({false, side});
        return;
    }
    const std::uint64_t q = image.quiet * image.module_px;
    const std::uint8_t* modules = image.dark.data() + static_cast<std::size_t>(m - image.quiet) *
                                                          static_cast<std::size_t>(image.modules);
    pixels.push_back({false, q});
    for (int c = 0; c < image.modules; ++c) {
        const bool dark = modules[c] != 0;
        if (pixels.back().dark == dark) {
            pixels.back().length += image.module_px;
        } else {
            pixels.push_back({dark, image.module_px});
        }
    }
    if (pixels.back().dark) {
        pixels.push_back({false, q});
    } else {
        pixels.back().length += q;
    }
}

// Makes `row` the unfiltered scanline of `pixels`: filter None, then `line` - 1 bytes.
void make_scanline(const std::vector<PixelRun>& pixels, bool light_zero, std::uint64_t line,
                   std::vector<std::uint8_t>& row) {
    row.resize(static_cast<std::size_t>(line));
    row[0] = 0;  // filter None
    ByteCollector collect{row.data() + 1};
    push_row_bytes(pixels, light_zero, collect);
}

// The unfiltered scanline of module row m, filter byte first: made once into `cache`.
const std::vector<std::uint8_t>& scanline(const ModuleImage& image, std::uint64_t m,
                                          std::uint64_t side, bool light_zero, Scanlines& cache) {
    if (cache.rows.empty()) {
        cache.rows.resize(
            static_cast<std::size_t>(static_cast<std::uint64_t>(image.modules) + 2 * image.quiet));
    }
    std::vector<std::uint8_t>& row = cache.rows[static_cast<std::size_t>(m)];
    if (row.empty()) {
        std::vector<PixelRun> pixels;
        row_pixels(image, m, side, pixels);
        make_scanline(pixels, light_zero, scanline_bytes(side), row);
    }
    return row;
}

}  // namespace platform::png
