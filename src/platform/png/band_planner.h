// The band planner: which rows are written how (distinct rows, copies, Up rows, whole bands).
// It knows nothing of chunks or Huffman codes, and takes every module-size choice from tuning.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/png/row_model.h"
#include "platform/png/small_matcher.h"
#include "platform/png/tuning.h"

namespace platform::png {

// The image is a few distinct rows (one per module row), each repeated module_px times. The
// zlib stream is written from that structure:
// - a distinct row of large modules is a handful of runs of one byte value (matches at
//   distance 1) and, where a group of modules repeats one earlier in the row, a match to it;
//   one of small modules goes through a matcher that looks for its byte patterns in the row
//   itself and in the distinct rows before it;
// - a repetition is an Up-filtered row of zeros or a copy of the row before, whichever costs
//   fewer bits for the row's length. After the first Up row of a band, the Up rows are matches
//   of the longest length only: of zeros at distance 1, and where one takes in a filter byte,
//   of the row before.
// - where module rows repeat rows a few above them (symbols of one character repeated) and a
//   band's Up rows are a match or two, every repetition is an Up row: bands then repeat whole
//   bands, and a match from one row's end runs on through the Up rows into the next row.
// - where the quiet zone's bands are wide, light pixels are 0 through a palette, so that the
//   bands, filter bytes and all, are one run of zeros.
// Nothing is ever done per pixel, and only distinct rows are held in memory.

// The distances, in module rows, at which the symbol's rows repeat in a way that whole bands of
// the image can: the end of a row and the start of the next one both agree with the rows k
// above them. Empty where few rows do (most symbols: their data is noise); else 1 (the row
// above) and the period most often seen, at most `max_k`; `agree_modules` at each side of a
// join.
std::vector<unsigned> band_periods(const ModuleImage& image, unsigned max_k, int agree_modules);

// How distinct rows are coded: searched for matches, or as runs of equal bytes only (where
// the matches' distance codes cost the block more than they save, as in small symbols of
// large modules).
enum class Rows { matched, plain_runs };

// The whole uncompressed stream, band by band, into `runs` (a RunCoder): one unfiltered
// scanline per module row, then its module_px - 1 repetitions. `cache` and `lines`, both or
// neither, keep the matches and scanlines for the parses after the first.
template <class Runs>
void push_image(const ModuleImage& image, std::uint64_t side, const Tuning& t, Rows rows_as,
                Runs& runs, MatchCache* cache, Scanlines* lines);

}  // namespace platform::png
