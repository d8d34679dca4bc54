// The writer's settings in one table: a row per shape of a module group, chosen by tune(),
// which adds what follows from the image's geometry. It knows nothing of how rows are coded.
#pragma once

// Its place in the writer's pipeline: docs/writer.md; what each module size gets:
// bench/print_settings.

#include <cstddef>
#include <cstdint>

#include "platform/deflate.h"
#include "platform/png_writer.h"

namespace platform::png {

// Where matches may begin and end besides the starts of module groups: also at every change of
// byte value inside a group, with the chains walked there as deep as at a group start (full),
// or only the probes and one step of the short chain (light; full in images parsed several
// times, whose few bytes take little time either way).
enum class Edges : std::uint8_t { none, light, full };

// One row of the table: the settings that depend on the shape of a module group. A group is
// lcm(module_px, 8) / 8 bytes, after which module and byte boundaries meet again; it holds
// 8 / gcd(module_px, 8) modules.
struct ShapeRow {
    unsigned modules;     // modules a group: 1, 2, 4 or 8
    unsigned bytes_upto;  // the row holds groups of up to this many bytes (the first row that does)
    // Size against speed: edges inside a group. A group of 2 to 8 modules seldom repeats whole,
    // its modules' bytes often do.
    Edges edges;
    // Size: matches may also end at a run's second byte (groups of four modules of more than two
    // bytes each).
    bool run_ends;
    // Size against speed: bytes hashed for the long chain; 0 for two groups of modules (at most
    // 16 bytes), where one group alone repeats everywhere.
    unsigned long_key;
    // Size against speed: candidates walked on the short and the long chain.
    int short_depth;
    int long_depth;
    // Size: the short chain's depth where groups are 8 bytes and more in images up to 64 KiB:
    // matches begin at few places there, and the deeper chain finds the rows whose groups agree.
    int deep_short_depth;
    // Size: images parsed once begin their parse from the byte values' shares, where rows are
    // mostly four byte values whose literals cost about two bits (two modules a byte).
    bool seed_from_shares;
};

// How a matcher walks a distinct row (matcher.h). tune() sets the members up to long_depth from
// the row and the geometry; the others keep their default, their one value.
struct MatchTuning {
    bool value_edges = false;  // Edges::light or full
    int edge_short_depth = 0;  // the chains' depths at an edge inside a group
    int edge_long_depth = 0;
    bool run_ends = false;
    std::size_t short_key = 4;  // 3 where repeated parses price three-byte matches well
    std::size_t long_key = 4;   // at most 16
    int short_depth = 4;
    int long_depth = 8;
    // Speed, every image: a probe's match this long, and no chain is walked.
    unsigned probe_enough = 32;
    // Speed, every image: a match this long, and the places inside it are not searched; one
    // that begins inside it seldom does better.
    unsigned nice_length = 128;
    // Speed, every image: bits of the hash tables at most, about twice the positions they hold.
    unsigned max_hash_bits = 15;
    // Speed, every image: a matcher compacts its buffer once this many bytes lie before the
    // window, not at every row.
    std::size_t compact_at = 2 * 32768;
};

// Bits the band planner prices a repetition's symbols at, to choose between copies of the row
// before and Up rows: a match symbol, the first two literals of Up rows (dearer in a block of
// matches) and a run's match.
struct RepetitionPrices {
    unsigned match;
    unsigned first_literals;
    unsigned run;
};

// Every setting of one image. tune() sets the geometry's members and `match`; those under "The
// same for every image" keep their default, their one value, documented here once.
struct Tuning {
    // Geometry, from the image.
    std::uint64_t line = 0;  // bytes of a scanline, its filter byte included
    unsigned group_bytes = 1;
    unsigned group_modules = 8;
    std::uint64_t distinct_bytes = 0;  // of the symbol's distinct rows and a quiet row each side
    bool light_zero = false;           // light pixels 0, through a palette
    // Parses: 1, or several, each priced by the symbol counts of the one before, with the
    // matches found once (images of few distinct bytes).
    int parses = 1;
    bool seed_from_shares = false;
    MatchTuning match;
    // Size: rows compared with the row above (the probes) where the chains do not look; not at
    // 1 px, where rows are strips of one pixel.
    bool probe_row_above = false;
    // Size: the plainest layouts deflated by zlib and kept where shorter: segno's (each module
    // row's first scanline, Up rows of zeros after it) and, where a module row is two scanlines,
    // every row filter None (from three on, its repeats lose to the Up rows of zeros).
    bool plain_layouts = false;
    bool none_rows_layout = false;
    // Bands: module rows a band period may span (0: none looked for), whether a band's Up rows
    // are a match or two, and how many bands back an Up row's last match may copy from.
    unsigned max_band_period = 0;
    bool band_layout_fits = false;
    std::uint64_t bands_back = 0;

    // The same for every image.
    // Speed: modules compared at each side of a row join to tell a band period; a period is
    // looked for where at least one row in `band_rows_share` joins (random rows agree about one
    // time in 2^8 for each period).
    int band_agree = 4;
    unsigned band_rows_share = 4;
    // Size: an Up row's last match goes to the band whose row the next row agrees with longest,
    // each byte worth this many sixteenths of a bit (about a literal there) less its extra
    // bits; the band the Up rows began with stays unless another is worth `band_margin` more.
    int band_byte_worth = 24;
    int band_margin = 8;
    // Size: the repetitions' prices, rough static estimates.
    RepetitionPrices repetition = {2, 2 * 8, 3};
    // Speed: bytes of a quiet column's run at a row's end that the matcher still sees: more
    // than one match covers.
    std::size_t keep_of_run = 258 + 8;
    // Speed: rows of 1-pixel modules coded as one stretch, at most (one window).
    std::size_t strip_bytes = 32768;
    // Blocks (deflate.h). Speed: 16 Ki tokens a block at most, its buffer. Size against speed:
    // 64 Ki symbols a block at most, each block with a code fitted to it; a parse priced by its
    // block's running costs takes them from the block's own counts from 256 symbols on (they
    // settle quickly); code-length counts evened for runs only where the header is more than a
    // 32nd of the block (in a larger one they gain a few bytes for the time of several codes),
    // runs of 5 zero counts and of 7 other equal counts kept as they are (they code well).
    deflate::BlockSettings blocks = {std::size_t{1} << 14, std::uint64_t{1} << 16, 256, 32, 5, 7};
    // Speed: the plain runs' estimate counts one symbol row in this many.
    unsigned plain_sample = 4;
    // Speed: images parsed once are also written as plain runs where that estimate is below
    // this many per cent of the matched stream.
    std::size_t plain_below = 35;
    // Size: streams of up to this many bytes are made once more with the fixed code's costs,
    // where their tokens in the fixed code take at most `fixed_within` per cent more.
    std::size_t fixed_below = 1024;
    std::size_t fixed_within = 10;
};

// The shape rows, in the order tune() looks at them; for bench/print_settings.
extern const ShapeRow kShapeRows[];
extern const std::size_t kShapeRowCount;

// The settings for `image`, `side` pixels square (image_side()).
Tuning tune(const ModuleImage& image, std::uint64_t side);

}  // namespace platform::png
