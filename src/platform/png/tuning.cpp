#include "platform/png/tuning.h"

#include <algorithm>
#include <numeric>

#include "platform/deflate.h"

namespace platform::png {
namespace {

using deflate::kMaxMatch;
using deflate::kMinMatch;
using deflate::kWindow;

// Distinct rows of up to this many bytes in all are parsed three times, and of up to twice as
// many (version 40 at one pixel a module) twice: a third parse gains little there.
constexpr std::uint64_t kRepeatParseBelow = std::uint64_t{1} << 12;

// Images of up to this many bytes of distinct rows walk the short chain deeper where groups of
// modules are 8 bytes and longer: they begin at few places, and the deeper chain finds the rows
// whose groups agree.
constexpr std::uint64_t kDeepBelow = std::uint64_t{1} << 16;

// Bytes of the raw image, at most, per byte of the distinct rows, where the floor is made.
constexpr std::uint64_t kFloorWork = 4;

// Quiet bands of this many bytes and more are written with light pixels 0, through a palette.
// Their rows, filter bytes included, are then one run of zeros: each 258 bytes a match at
// distance 1, about 4 bits less than a copy of the row before with its distance's extra bits,
// where greyscale's white rows of ones alternate with filter bytes of 0. Some 9 KB of bands pay
// for the palette's chunk (18 bytes); the quiet columns' runs then also take in the filter
// bytes between the rows.
constexpr std::uint64_t kPaletteBandBytes = 9 * 1024;

}  // namespace

Tuning tune(const ModuleImage& image, std::uint64_t side) {
    Tuning t;
    const std::uint64_t px = image.module_px;
    const std::uint64_t row_bytes = (side + 7) / 8;
    t.line = row_bytes + 1;
    t.group_bytes = static_cast<unsigned>(px / std::gcd(px, std::uint64_t{8}));
    // Rows and line are at most 2^32 and 2^28: the product fits.
    t.light_zero = 2 * image.quiet * px * t.line >= kPaletteBandBytes;

    // Where the distinct rows are few bytes, the parse is repeated with the costs the parse
    // before gave, as a block's real codes price it. Bytes of whole modules (module_px a power
    // of two up to 8) repeat in three-byte matches, which only repeated parses price well: those
    // images are parsed so up to twice the size.
    const std::uint64_t distinct_bytes = (static_cast<std::uint64_t>(image.modules) + 2) * t.line;
    const bool whole_modules = px <= 8 && (px & (px - 1)) == 0;
    t.repeat_parses = distinct_bytes <= (whole_modules ? 2 * kRepeatParseBelow : kRepeatParseBelow);
    t.parses = !t.repeat_parses ? 1 : distinct_bytes <= kRepeatParseBelow ? 3 : 2;
    // Rows of two modules a byte are mostly four byte values, whose literals cost about two
    // bits: priced by the guess, the one parse would take short matches for cheaper.
    t.seed_from_shares = !t.repeat_parses && px == 4;
    // A block's shares settle quickly: from 256 symbols on, its own counts price the parse.
    t.costs_after = 256;
    // The floor layouts are deflated where zlib's level 9, at 20 to 100 ns a byte of the whole
    // image, has at most four times the bytes the writer parses (1 to 3 px): there they beat
    // the writer's stream by up to 10 %, where whole bytes hold several modules and zlib's
    // matches run on across row ends. Beyond, they would cost more than the writer itself
    // (v40 at 10 px: 12 to 29 ms a layout against 6 ms) and beat it in few files, by at most
    // 1.7 % but for one (2331 x "a" at 16 px, 5.7 %).
    t.floor = side * t.line <= kFloorWork * distinct_bytes;
    // One symbol row in four gives the plain runs' estimate within -5 % and +16 % of all rows'
    // (416 images of 4 to 160 px), for a quarter of the work (2331 x "a" at 10 px: 1.4 M
    // instructions).
    t.plain_sample = 4;

    // Matches also begin and end at every change of byte value, the edges of modules inside a
    // group: a group of 2 to 8 modules seldom repeats whole, its modules' bytes often do (3 to
    // 20 % smaller at the odd module sizes, 1 to 4 % at the others, for up to 1.6 times the
    // instructions at 10 and 30 px). Where a byte holds whole modules (images parsed several
    // times), their matches of three bytes pay for the longer chains.
    MatchTuning& match = t.match;
    match.value_edges = t.group_bytes > 1;
    match.short_key = t.repeat_parses && t.group_bytes == 1 ? kMinMatch : 4;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    const std::uint64_t expected = rows * t.line;
    // Where a group of modules is 8 bytes and longer, matches begin at few places: in images
    // up to 64 KiB the short chain looks twice as deep, which finds the rows whose groups
    // agree.
    const bool deep_short_chain = t.group_bytes >= 8 && expected <= kDeepBelow;
    // Where a group holds four modules of more than two bytes each (module sizes of 18, 22,
    // 26 ... px), matches may also end at a run's second byte, which pays there; with two
    // modules to a group (20, 28 ... px) it gains less than it costs.
    match.run_ends = px >= 18 && px % 4 == 2;
    // Where a group of modules is a single byte or a single module (4 px, and multiples of
    // 8 px), two groups are a few modules that most places share: the long chain is keyed on
    // 16 bytes instead. Its depth and the short chain's, measured: where a byte is a module
    // (8 px), the short chain's four bytes are as common as they come and it looks half as
    // deep again; from 24 px, where the matches found are long, the long chain looks five deep.
    // Elsewhere the long key is two groups of modules where those are short: on these rows one
    // group alone repeats everywhere, and its chains would be long and mostly useless. Where
    // both keys are the same bytes (1 and 2 px), the long chain alone is walked: it holds the
    // short one's candidates.
    if (px == 4 || px % 8 == 0) {
        match.long_key = 16;
        match.short_depth = px == 8 ? 6 : 4;
        match.long_depth = px >= 24 ? 5 : 8;
    } else {
        match.long_key = std::clamp<std::size_t>(2 * t.group_bytes, match.short_key, 16);
        match.short_depth = deep_short_chain ? 8 : 4;
        match.long_depth = 8;
    }
    // Matches of 128 bytes and more are seldom bettered by one that begins inside them: the
    // search skips those places (2331 x "a" at 10 px: 61 -> 34 M instructions for 0.01 % of
    // the size over 1 to 40 px, at most 0.5 % on one file).
    match.nice_length = 128;
    // More than one match covers: the rest of a quiet column's run is one run.
    t.keep_of_run = kMaxMatch + 8;
    t.probe_row_above = px >= 2 && t.line <= kWindow;

    // Where module rows repeat those a few rows above them, every band is its distinct row and
    // Up rows of zeros; that pays where the Up rows are a match or two. Bands up to 32 back are
    // tried (measured: farther ones gain 0.1 % for 3 % more time).
    const std::uint64_t band_bytes = px * t.line;
    if (px >= 2) {
        t.max_band_period =
            static_cast<unsigned>(std::min<std::uint64_t>(16, kWindow / band_bytes));
    }
    t.band_layout_fits = (px - 1) * t.line <= 2 * kMaxMatch;
    t.bands_back = std::min<std::uint64_t>(32, kWindow / band_bytes);
    return t;
}

}  // namespace platform::png
