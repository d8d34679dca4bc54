#include "platform/png/tuning.h"

#include <algorithm>
#include <numeric>

#include "platform/deflate.h"
#include "platform/png/row_model.h"

namespace platform::png {

// What each row's choices gain, and what they cost, is measured in docs/writer.md ("What each
// part gains"). Where a group is one byte, each row is one module size.
const ShapeRow kShapeRows[] = {
    // modules bytes  edges         run    long  short long  deep   seed from
    // a group up to                ends   key   depth depth short  shares
    {8, 1, Edges::none, false, 0, 4, 8, 4, false},     // 1 px
    {4, 1, Edges::none, false, 0, 4, 8, 4, false},     // 2 px
    {2, 1, Edges::none, false, 16, 1, 8, 1, true},     // 4 px
    {1, 1, Edges::none, false, 16, 6, 8, 6, false},    // 8 px
    {1, 2, Edges::none, false, 16, 4, 8, 4, false},    // 16 px
    {1, ~0u, Edges::none, false, 16, 4, 5, 4, false},  // 24, 32 ... px: long matches
    {2, 3, Edges::none, false, 0, 4, 8, 4, false},     // 12 px
    {2, ~0u, Edges::full, false, 0, 4, 8, 8, false},   // 20, 28 ... px
    {4, 3, Edges::full, false, 0, 4, 8, 4, false},     // 6 px
    {4, 5, Edges::light, false, 0, 4, 8, 4, false},    // 10 px
    {4, 7, Edges::full, false, 0, 4, 8, 4, false},     // 14 px
    {4, ~0u, Edges::full, true, 0, 4, 8, 8, false},    // 18, 22 ... px
    {8, ~0u, Edges::full, false, 0, 4, 8, 8, false},   // odd sizes from 3 px
};
const std::size_t kShapeRowCount = std::size(kShapeRows);

namespace {

using deflate::kMaxMatch;
using deflate::kMinMatch;
using deflate::kWindow;

// Distinct rows of up to this many bytes in all are parsed three times, and of up to twice as
// many twice where a byte holds whole modules (version 40 at one pixel a module), whose
// three-byte matches only repeated parses price well; a third parse gains little there.
constexpr std::uint64_t kRepeatParseBelow = std::uint64_t{1} << 12;

// Images up to this many bytes take a row's deep_short_depth where groups are 8 bytes and more.
constexpr std::uint64_t kDeepBelow = std::uint64_t{1} << 16;
constexpr unsigned kDeepGroupBytes = 8;

// Bytes of the raw image, at most, per byte of the distinct rows, where the plain layouts are made
// (1 to 3 px): there it often beats the writer, where bytes hold several modules and zlib's matches
// run on across row ends; beyond, zlib's level 9 over the whole image costs more than the
// writer itself.
constexpr std::uint64_t kPlainLayoutsWork = 4;

// Steps of the short chain walked at a light edge, after the probes: the nearest candidate, a
// module group of the row itself or of the row above, finds most of what deeper walks find.
constexpr int kLightEdgeSteps = 1;

// Quiet bands of this many bytes and more are written with light pixels 0, through a palette:
// their rows, filter bytes included, are then one run of zeros, each 258 bytes a match at
// distance 1, about 4 bits less than a copy of the row before; some 9 KB of bands pay for the
// palette's chunk (18 bytes).
constexpr std::uint64_t kPaletteBandBytes = 9 * 1024;

// Module rows a band period may span, and bands an Up row's last match may copy from, at most:
// farther ones gain less than their time.
constexpr std::uint64_t kMaxBandPeriod = 16;
constexpr std::uint64_t kMaxBandsBack = 32;

const ShapeRow& shape_row(unsigned modules, unsigned bytes) {
    for (const ShapeRow& row : kShapeRows) {
        if (row.modules == modules && bytes <= row.bytes_upto) {
            return row;
        }
    }
    return kShapeRows[kShapeRowCount - 1];
}

void set_match(const ShapeRow& row, const Tuning& t, std::uint64_t image_bytes,
               MatchTuning& match) {
    const bool whole_modules = t.group_bytes == 1;
    match.short_key = t.parses > 1 && whole_modules ? kMinMatch : 4;
    match.long_key = row.long_key != 0
                         ? row.long_key
                         : std::clamp<std::size_t>(2 * t.group_bytes, match.short_key, 16);
    match.short_depth = t.group_bytes >= kDeepGroupBytes && image_bytes <= kDeepBelow
                            ? row.deep_short_depth
                            : row.short_depth;
    match.long_depth = row.long_depth;
    match.run_ends = row.run_ends;
    // Images parsed several times are few bytes: there the light edges save little time.
    const Edges edges = row.edges == Edges::light && t.parses > 1 ? Edges::full : row.edges;
    match.value_edges = edges != Edges::none && t.group_bytes > 1;
    match.edge_short_depth = edges == Edges::full ? match.short_depth : kLightEdgeSteps;
    match.edge_long_depth = edges == Edges::full ? match.long_depth : 0;
}

}  // namespace

Tuning tune(const ModuleImage& image, std::uint64_t side) {
    Tuning t;
    const std::uint64_t px = image.module_px;
    t.line = scanline_bytes(side);
    const std::uint64_t common = std::gcd(px, std::uint64_t{8});
    t.group_bytes = static_cast<unsigned>(px / common);
    t.group_modules = static_cast<unsigned>(8 / common);
    const ShapeRow& row = shape_row(t.group_modules, t.group_bytes);
    // Rows and line are at most 2^32 and 2^28: the products fit.
    t.light_zero = 2 * image.quiet * px * t.line >= kPaletteBandBytes;
    t.distinct_bytes = (static_cast<std::uint64_t>(image.modules) + 2) * t.line;
    const std::uint64_t repeat_below = (t.group_bytes == 1 ? 2 : 1) * kRepeatParseBelow;
    t.parses = t.distinct_bytes <= kRepeatParseBelow ? 3 : t.distinct_bytes <= repeat_below ? 2 : 1;
    t.seed_from_shares = t.parses == 1 && row.seed_from_shares;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    set_match(row, t, rows * t.line, t.match);
    t.plain_layouts = side * t.line <= kPlainLayoutsWork * t.distinct_bytes;
    // At 1 px both layouts are the same bytes.
    t.none_rows_layout = t.plain_layouts && px == 2;
    t.probe_row_above = px >= 2;

    // Where module rows repeat those a few rows above them, every band is its distinct row and
    // Up rows of zeros; that pays where the Up rows are a match or two.
    const std::uint64_t band_bytes = px * t.line;
    if (px >= 2) {
        t.max_band_period =
            static_cast<unsigned>(std::min<std::uint64_t>(kMaxBandPeriod, kWindow / band_bytes));
    }
    t.band_layout_fits = (px - 1) * t.line <= 2 * kMaxMatch;
    t.bands_back = std::min<std::uint64_t>(kMaxBandsBack, kWindow / band_bytes);
    return t;
}

}  // namespace platform::png
