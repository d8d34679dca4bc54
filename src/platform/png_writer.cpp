#include "platform/png_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include "platform/deflate.h"
#include "platform/png/band_planner.h"
#include "platform/png/container.h"
#include "platform/png/matcher.h"
#include "platform/png/plain_layouts.h"
#include "platform/png/row_model.h"
#include "platform/png/run_coder.h"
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

// The plain-run tokens of the symbol's rows: each run a literal, the rest of it matches at
// distance 1 (or literals where fewer than three bytes remain), runs joined across rows.
struct PlainRunTokens {
    deflate::Counts counts;
    std::uint8_t value = 0;
    std::uint64_t length = 0;
    void push(std::uint8_t v, std::uint64_t n) {
        if (length > 0 && v == value) {
            length += n;
            return;
        }
        end();
        value = v;
        length = n;
    }
    void end() {
        if (length == 0) {
            return;
        }
        counts.literal(value);
        const std::uint64_t rest = length - 1;
        if (rest < deflate::kMinMatch) {
            counts.literal(value, rest);
        } else {
            counts.match(deflate::kMaxMatch, 1, rest / deflate::kMaxMatch);
            if (rest % deflate::kMaxMatch >= deflate::kMinMatch) {
                counts.match(static_cast<unsigned>(rest % deflate::kMaxMatch), 1);
            }
        }
        length = 0;
    }
};

// About the fewest bits the symbol's distinct rows can take as plain runs (their tokens at
// their information content), from every `sample`th row: the plain stream adds the
// repetitions to that, as the matched stream does.
std::uint64_t plain_rows_bits(const ModuleImage& image, std::uint64_t side, bool light_zero,
                              unsigned sample) {
    PlainRunTokens tokens;
    std::vector<PixelRun> pixels;
    for (std::uint64_t m = image.quiet; m < image.quiet + static_cast<std::uint64_t>(image.modules);
         m += sample) {
        row_pixels(image, m, side, pixels);
        tokens.push(0, 1);  // filter None
        push_row_bytes(pixels, light_zero, tokens);
    }
    tokens.end();
    return deflate::entropy_bits(tokens.counts) * sample;
}

// Costs to begin the first parse with: each byte value priced by its share of the distinct
// rows' bytes, as if all were literals, so that a parse of rows with few byte values does not
// take short matches for cheap. With a cache, the scanlines are made into it once for the
// parses to come; without, the bytes are counted from the pixel runs, no scanline made.
deflate::Costs first_costs(const ModuleImage& image, std::uint64_t side, const Tuning& t,
                           Scanlines* cache) {
    struct Histogram {
        std::array<std::uint64_t, 256> of{};
        void push(std::uint8_t v, std::uint64_t n) { of[v] += n; }
    } histogram;
    std::vector<PixelRun> pixels;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    // The quiet zone's rows above and below count once each.
    for (std::uint64_t m = image.quiet > 0 ? image.quiet - 1 : 0;
         m < std::min(rows, image.quiet + static_cast<std::uint64_t>(image.modules) + 1); ++m) {
        if (cache != nullptr) {
            for (std::uint8_t b : scanline(image, m, side, t.light_zero, *cache)) {
                histogram.push(b, 1);
            }
        } else {
            row_pixels(image, m, side, pixels);
            histogram.push(0, 1);  // filter None
            push_row_bytes(pixels, t.light_zero, histogram);
        }
    }
    deflate::Counts counts;
    for (std::size_t v = 0; v < 256; ++v) {
        counts.literal(static_cast<std::uint8_t>(v), histogram.of[v]);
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
using png::kIdatBytes;
using png::kZlibHeader;
using png::ParseMemory;
using png::plain_layout_stream;
using png::plain_rows_bits;
using png::PlainLayout;
using png::push_image;
using png::put_be32;
using png::Rows;
using png::RunCoder;
using png::tune;
using png::Tuning;
using png::write_chunk;
using png::write_head;

}  // namespace

WideSide exact_side(const ModuleImage& image) {
    const WideSide span = WideSide{static_cast<std::uint64_t>(std::max(image.modules, 0))} +
                          2 * WideSide{image.quiet};
    // Below 2^64 modules a side, the product fits in 128 bits.
    if ((span >> 64) != 0 && image.module_px > 1) {
        return ~WideSide{0};
    }
    return span * image.module_px;
}

std::uint32_t image_side(const ModuleImage& image) {
    const WideSide side = exact_side(image);
    if (side > kMaxSide) {
        throw std::length_error("PNG-Bild zu gross");
    }
    return static_cast<std::uint32_t>(side);
}

namespace {

// How a parse is priced: by its blocks' running costs, begun from the guess or from `costs`;
// by `costs` throughout (the counts of a parse before gave them); or by deflate's fixed code.
struct Pricing {
    enum class Kind { running, seeded, kept, fixed } kind = Kind::running;
    deflate::Costs costs{};
};

// One zlib stream of the image into `to`, its rows coded as `rows_as` and priced as `pricing`
// says; returns the bits its blocks would take in the fixed code.
std::uint64_t zlib_stream(const ModuleImage& image, std::uint32_t side, const Tuning& t,
                          Rows rows_as, const Pricing& pricing, ParseMemory* memory,
                          std::vector<std::uint8_t>& to) {
    BitWriter out(collect(to), kIdatBytes);
    out.put(kZlibHeader[0], 8);
    out.put(kZlibHeader[1], 8);
    BlockWriter blocks(out, t.blocks);
    switch (pricing.kind) {
        case Pricing::Kind::running:
            break;
        case Pricing::Kind::seeded:
            blocks.seed(pricing.costs);
            break;
        case Pricing::Kind::kept:
            blocks.keep(pricing.costs);
            break;
        case Pricing::Kind::fixed:
            blocks.keep_fixed();
            break;
    }
    RunCoder<BlockWriter> coder(blocks);
    push_image(image, side, t, rows_as, coder, memory);
    blocks.finish();
    std::uint8_t adler[4];
    put_be32(adler, coder.adler());
    out.align_and_append(adler, sizeof adler);
    out.flush();
    return blocks.fixed_bits();
}

// The symbol counts of the matched parse priced by `costs`, not written.
deflate::Counts parse_counts(const ModuleImage& image, std::uint32_t side, const Tuning& t,
                             const deflate::Costs& costs, ParseMemory& memory) {
    deflate::TokenCounter counter;
    counter.seed(costs);
    RunCoder<deflate::TokenCounter> coder(counter);
    push_image(image, side, t, Rows::matched, coder, &memory);
    return counter.counts();
}

// Parsed once, the rows' matches are priced by the block's running costs, before its code is
// known: where their distance codes cost the block more than they save (small symbols of
// large modules), plain runs make the shorter stream. They are made where their estimate
// leaves them a chance, and the shorter stream kept.
std::vector<std::uint8_t> parsed_once(const ModuleImage& image, std::uint32_t side,
                                      const Tuning& t) {
    Pricing pricing;
    if (t.seed_from_shares) {
        pricing = {Pricing::Kind::seeded, first_costs(image, side, t, nullptr)};
    }
    std::vector<std::uint8_t> matched;
    zlib_stream(image, side, t, Rows::matched, pricing, nullptr, matched);
    std::vector<std::uint8_t> plain;
    if (plain_rows_bits(image, side, t.light_zero, t.plain_sample) / 8 <
        matched.size() * t.plain_below / 100) {
        zlib_stream(image, side, t, Rows::plain_runs, Pricing{}, nullptr, plain);
    }
    return std::move(!plain.empty() && plain.size() < matched.size() ? plain : matched);
}

// Where the distinct rows are few bytes, the parse is repeated with the costs the parse before
// gave, as a block's real codes price it; the matches are found once. A small image's symbols
// may be too few for a code of its own to pay: then a parse priced by the fixed code, whose
// block has no header, is the shorter one.
std::vector<std::uint8_t> parsed_repeatedly(const ModuleImage& image, std::uint32_t side,
                                            const Tuning& t) {
    ParseMemory memory;
    deflate::Costs costs = first_costs(image, side, t, &memory.lines);
    for (int pass = 1; pass < t.parses; ++pass) {
        costs = deflate::costs_from(parse_counts(image, side, t, costs, memory));
    }
    std::vector<std::uint8_t> own;
    const std::uint64_t own_fixed_bits =
        zlib_stream(image, side, t, Rows::matched, {Pricing::Kind::kept, costs}, &memory, own);
    // Two bytes of zlib header and four of Adler-32 go around the blocks.
    const auto stream_bytes = [](std::uint64_t bits) { return 2 + (bits + 7) / 8 + 4; };
    if (own.size() <= t.fixed_below &&
        stream_bytes(own_fixed_bits) <= own.size() + own.size() * t.fixed_within / 100 &&
        stream_bytes(deflate::fixed_block_bits(
            parse_counts(image, side, t, deflate::fixed_costs(), memory))) < own.size()) {
        std::vector<std::uint8_t> fixed;
        zlib_stream(image, side, t, Rows::matched, {Pricing::Kind::fixed, {}}, &memory, fixed);
        return fixed;
    }
    return own;
}

}  // namespace

void write_module_png(const ModuleImage& image, const ByteSink& sink) {
    if (image.modules < 1 || image.module_px < 1 ||
        image.dark.size() !=
            static_cast<std::size_t>(image.modules) * static_cast<std::size_t>(image.modules)) {
        throw std::invalid_argument("PNG-Bild: ungueltige Modulmatrix");
    }
    const std::uint32_t side = image_side(image);
    const Tuning t = tune(image, side);
    write_head(sink, side, t.light_zero);
    std::vector<std::uint8_t> stream =
        t.parses == 1 ? parsed_once(image, side, t) : parsed_repeatedly(image, side, t);
    if (t.plain_layouts) {
        for (PlainLayout layout : {PlainLayout::up_rows, PlainLayout::none_rows}) {
            if (layout == PlainLayout::none_rows && !t.none_rows_layout) {
                break;
            }
            std::vector<std::uint8_t> plainest =
                plain_layout_stream(image, side, t.light_zero, layout);
            if (plainest.size() < stream.size()) {
                stream = std::move(plainest);
            }
        }
    }
    for (std::size_t at = 0; at < stream.size(); at += kIdatBytes) {
        write_chunk(sink, "IDAT", stream.data() + at, std::min(kIdatBytes, stream.size() - at));
    }
    write_chunk(sink, "IEND", nullptr, 0);
}

}  // namespace platform
