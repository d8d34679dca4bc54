#include "platform/png_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "platform/deflate.h"
#include "platform/png/band_planner.h"
#include "platform/png/container.h"
#include "platform/png/row_model.h"
#include "platform/png/run_coder.h"
#include "platform/png/small_matcher.h"
#include "platform/png/tuning.h"

// The entry point: checks the image, writes the chunks and chooses how often the image is
// parsed and with which costs; src/platform/png/ holds the parts.

namespace platform {
namespace png {
namespace {

// A sink that appends to `bytes`.
ByteSink collect(std::vector<std::uint8_t>& bytes) {
    return [&bytes](const std::uint8_t* data, std::size_t size) {
        bytes.insert(bytes.end(), data, data + size);
    };
}

struct ByteCounter {
    std::array<std::uint64_t, 256>& histogram;
    void push(std::uint8_t v, std::uint64_t n) { histogram[v] += n; }
};

// Costs to begin the first parse with: each byte value priced by its share of the distinct
// rows' bytes, as if all were literals, so that a parse of rows with few byte values does not
// take short matches for cheap. With a cache, the scanlines are made into it once for the
// parses to come; without, the bytes are only counted from the pixel runs.
deflate::Costs first_costs(const ModuleImage& image, std::uint64_t side, bool light_zero,
                           Scanlines* cache) {
    std::array<std::uint64_t, 256> histogram{};
    ByteCounter counter{histogram};
    std::vector<PixelRun> pixels;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    // The quiet zone's rows above and below count once each.
    for (std::uint64_t m = image.quiet > 0 ? image.quiet - 1 : 0;
         m < std::min(rows, image.quiet + static_cast<std::uint64_t>(image.modules) + 1); ++m) {
        if (cache != nullptr) {
            for (std::uint8_t b : scanline(image, m, side, light_zero, *cache)) {
                ++histogram[b];
            }
        } else {
            row_pixels(image, m, side, pixels);
            ++histogram[0];  // filter None
            push_row_bytes(pixels, light_zero, counter);
        }
    }
    deflate::Counts counts;
    for (std::size_t v = 0; v < 256; ++v) {
        counts.literal(static_cast<std::uint8_t>(v), histogram[v]);
    }
    deflate::Costs costs = deflate::estimated_costs();
    const deflate::Costs shares = deflate::costs_from(counts);
    std::copy(shares.lit.begin(), shares.lit.begin() + 256, costs.lit.begin());
    return costs;
}

}  // namespace
}  // namespace png

namespace {

using deflate::BitWriter;
using deflate::BlockWriter;
using png::collect;
using png::first_costs;
using png::kFixedTrialBelow;
using png::kFixedTrialWithin;
using png::kIdatBytes;
using png::kZlibHeader;
using png::MatchCache;
using png::push_image;
using png::put_be32;
using png::RunCoder;
using png::Scanlines;
using png::tune;
using png::Tuning;
using png::write_chunk;
using png::write_head;

}  // namespace

std::uint32_t image_side(const ModuleImage& image) {
    constexpr std::uint64_t kPngMax = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t modules = static_cast<std::uint64_t>(std::max(image.modules, 0));
    if (image.quiet > kPngMax || image.module_px > kPngMax) {
        throw std::length_error("PNG-Bild zu gross");
    }
    const std::uint64_t span = modules + 2 * image.quiet;
    if (span > kPngMax || (image.module_px > 0 && span > kPngMax / image.module_px)) {
        throw std::length_error("PNG-Bild zu gross");
    }
    return static_cast<std::uint32_t>(span * image.module_px);
}

void write_module_png(const ModuleImage& image, const ByteSink& sink) {
    if (image.modules < 1 || image.module_px < 1 ||
        image.dark.size() !=
            static_cast<std::size_t>(image.modules) * static_cast<std::size_t>(image.modules)) {
        throw std::invalid_argument("PNG-Bild: ungueltige Modulmatrix");
    }
    const std::uint32_t side = image_side(image);
    Tuning t = tune(image, side);
    const bool light_zero = t.light_zero;
    write_head(sink, side, light_zero);

    // Where the distinct rows are few bytes, the parse is repeated with the costs the parse
    // before gave, as a block's real codes price it; the matches are found once.
    MatchCache cache;
    Scanlines lines;
    MatchCache* const cache_ptr = t.small ? &cache : nullptr;
    Scanlines* const lines_ptr = t.small ? &lines : nullptr;
    // The zlib stream, with the block writer set up by `prepare` (how the parse is priced);
    // returns the bits its blocks would take in the fixed code.
    const auto compress = [&](const ByteSink& to, auto&& prepare) {
        BitWriter out(to, kIdatBytes);
        out.put(kZlibHeader[0], 8);
        out.put(kZlibHeader[1], 8);
        BlockWriter blocks(out);
        prepare(blocks);
        RunCoder<BlockWriter> coder(blocks);
        push_image(image, side, t, coder, cache_ptr, lines_ptr);
        blocks.finish();
        std::uint8_t adler[4];
        put_be32(adler, coder.adler());
        out.align_and_append(adler, sizeof adler);
        out.flush();
        return blocks.fixed_bits();
    };
    // The symbol counts of a parse priced by `costs`, without writing it.
    const auto count = [&](const deflate::Costs& costs) {
        deflate::TokenCounter counter;
        counter.seed(costs);
        RunCoder<deflate::TokenCounter> count_coder(counter);
        push_image(image, side, t, count_coder, cache_ptr, lines_ptr);
        return counter.counts();
    };
    const ByteSink idat = [&sink](const std::uint8_t* data, std::size_t size) {
        write_chunk(sink, "IDAT", data, size);
    };
    const auto idat_of = [&idat](const std::vector<std::uint8_t>& stream) {
        for (std::size_t at = 0; at < stream.size(); at += kIdatBytes) {
            idat(stream.data() + at, std::min(kIdatBytes, stream.size() - at));
        }
    };
    if (!t.small) {
        if (t.seed_from_shares) {
            const deflate::Costs seed = first_costs(image, side, light_zero, nullptr);
            compress(idat, [&seed](BlockWriter& blocks) { blocks.seed(seed); });
        } else if (t.large_modules) {
            // Matches of module groups pay where the row's groups repeat (symbols of one
            // character repeated) and cost more than the plain runs they replace elsewhere,
            // through the distance codes they bring into the block: both streams are made, and
            // the shorter kept.
            std::vector<std::uint8_t> aligned;
            compress(collect(aligned), [](BlockWriter&) {});
            t.aligned_matches = false;
            std::vector<std::uint8_t> plain;
            compress(collect(plain), [](BlockWriter&) {});
            idat_of(plain.size() < aligned.size() ? plain : aligned);
        } else {
            compress(idat, [](BlockWriter&) {});
        }
    } else {
        deflate::Costs seed = first_costs(image, side, light_zero, &lines);
        for (int pass = 0; pass < t.parses - 1; ++pass) {
            seed = deflate::costs_from(count(seed));
        }
        std::vector<std::uint8_t> own;
        const std::uint64_t own_fixed_bits =
            compress(collect(own), [&seed](BlockWriter& blocks) { blocks.keep(seed); });
        // A small image's symbols may be too few for a code of its own to pay: then a parse
        // priced by the fixed code, whose block has no header, is the shorter one. Two bytes
        // of zlib header and four of Adler-32 go around the block.
        const auto stream_bytes = [](std::uint64_t bits) { return 2 + (bits + 7) / 8 + 4; };
        if (own.size() <= kFixedTrialBelow &&
            stream_bytes(own_fixed_bits) <= own.size() + own.size() * kFixedTrialWithin / 100 &&
            stream_bytes(deflate::fixed_block_bits(count(deflate::fixed_costs()))) < own.size()) {
            compress(idat, [](BlockWriter& blocks) { blocks.keep_fixed(); });
        } else {
            idat_of(own);
        }
    }

    write_chunk(sink, "IEND", nullptr, 0);
}

}  // namespace platform
