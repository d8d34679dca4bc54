// The plain layouts: the two plainest layouts of an image deflated by zlib at level 9, the
// candidates the writer's own stream must beat. It knows nothing of matches, Huffman blocks or
// chunks.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

#include <cstdint>
#include <vector>

#include "platform/png_writer.h"

namespace platform::png {

enum class PlainLayout {
    up_rows,    // segno's: each module row's first scanline, the others filter Up of zeros
    none_rows,  // every scanline filter None
};

// The zlib stream (as compress2() at level 9 makes it) of `image`, `side` pixels square, in
// `layout`; light pixels 0 where `light_zero`. Throws std::runtime_error where zlib fails.
std::vector<std::uint8_t> plain_layout_stream(const ModuleImage& image, std::uint64_t side,
                                              bool light_zero, PlainLayout layout);

}  // namespace platform::png
