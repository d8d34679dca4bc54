// Every choice of the writer that depends on the module size or the image's shape, in one
// place, each with the reason it pays. It knows nothing of how rows are matched or coded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/png_writer.h"

namespace platform::png {

struct Tuning {
    std::uint64_t line = 0;  // bytes of a scanline, its filter byte included
    // Bytes after which module and byte boundaries meet again: lcm(module_px, 8) / 8.
    unsigned period = 1;
    bool light_zero = false;  // light pixels 0, through a palette
    // Parses: small images go through the matcher several times with the matches found once.
    bool small = false;
    int parses = 1;
    bool seed_from_shares = false;  // one parse, begun from the byte values' shares
    // The matcher of small modules.
    bool value_edges = false;       // matches also begin where the byte value changes
    std::size_t short_key = 4;      // bytes hashed for the short chain (3 or 4)
    bool deep_short_chain = false;  // the short chain twice as deep
    bool run_ends = false;          // matches may end at a run's second byte
    // Speed: a match this long ends the search at the places inside it.
    unsigned nice_length = 258;
    int wide_short_depth = 0;  // with the long chain keyed on 16 bytes: the chains'
    int wide_long_depth = 0;   // depths, 0 for two groups' key
    // Rows compared with the row above where the chains do not look.
    bool probe_row_above = false;
    // Size: the floor layouts deflated by zlib and kept where shorter.
    bool floor = false;
    // Bands.
    unsigned max_band_period = 0;   // module rows a band period may span (0: none looked for)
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
