// The band planner: which rows are written how (distinct rows, copies, Up rows, whole bands).
// It knows nothing of chunks or Huffman codes, and takes every module-size choice from tuning.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/png/matcher.h"
#include "platform/png/row_model.h"
#include "platform/png/tuning.h"

namespace platform::png {

// The image is a few distinct rows (one per module row), each repeated module_px times; the
// stream is written band by band from that structure, never pixel by pixel, and only distinct
// rows are held (docs/writer.md, "How a file is written", steps 3 to 5).

// The distances, in module rows, at which the symbol's rows repeat in a way that whole bands of
// the image can: the end of a row and the start of the next one both agree with the rows k
// above them. Empty where few rows do (most symbols: their data is noise); else 1 (the row
// above) and the period most often seen, at most `max_k`; `agree_modules` at each side of a
// join; none where fewer than one row in `share` joins.
std::vector<unsigned> band_periods(const ModuleImage& image, unsigned max_k, int agree_modules,
                                   unsigned share);

// How distinct rows are coded: searched for matches, or as runs of equal bytes only (where
// the matches' distance codes cost the block more than they save, as in small symbols of
// large modules).
enum class Rows { matched, plain_runs };

// What an image parsed several times keeps from its first parse for the ones after it: the
// matches found and the scanlines made. Owned where the parses run.
struct ParseMemory {
    MatchCache matches;
    Scanlines lines;
};

// The whole uncompressed stream, band by band, into `runs` (a RunCoder): one unfiltered
// scanline per module row, then its module_px - 1 repetitions. With `memory`, the first parse
// fills it and the later ones read it back.
template <class Runs>
void push_image(const ModuleImage& image, std::uint64_t side, const Tuning& t, Rows rows_as,
                Runs& runs, ParseMemory* memory);

}  // namespace platform::png
