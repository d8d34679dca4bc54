// Every choice of the writer that depends on the module size or the image's shape, in one
// place, each with the reason it pays. It knows nothing of how rows are matched or coded.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

#include <cstddef>
#include <cstdint>

#include "platform/png_writer.h"

namespace platform::png {

// How the matcher searches the distinct rows (small_matcher.h).
struct MatchTuning {
    // Size: matches also begin and end where the byte value changes, not only where a group
    // of modules begins; and also at a run's second byte.
    bool value_edges = false;
    bool run_ends = false;
    std::size_t short_key = 4;  // bytes hashed for the short chain (3 or 4)
    std::size_t long_key = 4;   // bytes hashed for the long chain (at most 16)
    // Size against speed: candidates walked on each chain.
    int short_depth = 4;
    int long_depth = 8;
    // Speed: a probe's match this long, and no chain is walked; a match this long, and the
    // places inside it are not searched.
    unsigned probe_enough = 32;
    unsigned nice_length = 258;
    // Speed: bits of the hash tables at most, which are about twice the positions they hold.
    unsigned max_hash_bits = 15;
};

struct Tuning {
    std::uint64_t line = 0;  // bytes of a scanline, its filter byte included
    // Bytes after which module and byte boundaries meet again: lcm(module_px, 8) / 8.
    unsigned group_bytes = 1;
    bool light_zero = false;  // light pixels 0, through a palette
    // Parses: images of few distinct bytes go through the matcher several times, with the
    // matches found once.
    bool repeat_parses = false;
    int parses = 1;
    bool seed_from_shares = false;  // one parse, begun from the byte values' shares
    MatchTuning match;
    // Size: rows compared with the row above where the chains do not look.
    bool probe_row_above = false;
    // Speed: bytes of a long run at a row's end that the matcher still sees.
    std::size_t keep_of_run = 0;
    // Size against speed: a parse priced by its block's running costs takes them from the
    // block's own counts once it holds this many symbols.
    std::uint64_t costs_after = 0;
    // Speed: the plain runs' estimate counts one symbol row in this many.
    unsigned plain_sample = 1;
    // Size: the floor layouts deflated by zlib and kept where shorter.
    bool floor = false;
    // Bands. Size: module rows a band period may span (0: none looked for); speed: modules
    // compared at each side of a join to tell one.
    unsigned max_band_period = 0;
    int band_agree = 4;
    bool band_layout_fits = false;  // a band's Up rows are a match or two
    std::uint64_t bands_back = 0;   // bands an Up row's last match may copy from
};

// Size: streams of up to this many bytes are made once more with the fixed code's costs (in
// larger ones a code of their own has paid for its header) ...
constexpr std::size_t kFixedTrialBelow = 1024;
// Speed: ... where their tokens in the fixed code take at most this many per cent more than
// the stream. Measured on 91 small files: the parse priced by the fixed code took at most
// 6.5 % fewer bits than those tokens, and won only where they were within 1.5 %.
constexpr std::size_t kFixedTrialWithin = 10;

// Speed: images parsed once are also written as plain runs where the estimate of their rows
// (plain_rows_bits, without the quiet bands and repetitions that both streams share) is below
// this many per cent of the matched stream. Measured on 416 images of 4 to 160 px: plain runs
// were shorter in 31, all at 80 px and more, each with an estimate below 22 %; below 35 % the
// plain stream is made from 40 px on.
constexpr std::size_t kPlainBelow = 35;

// The choices for `image`, `side` pixels square (image_side()).
Tuning tune(const ModuleImage& image, std::uint64_t side);

}  // namespace platform::png
