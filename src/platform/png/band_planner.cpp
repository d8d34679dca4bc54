#include "platform/png/band_planner.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/deflate.h"
#include "platform/png/run_coder.h"

namespace platform::png {
namespace {

// Bytes of a long run at a row's end that the matcher still sees: more than one match covers.
constexpr std::size_t kKeepOfRun = kMaxMatch + 8;

// Rows of 1-pixel modules coded as one stretch, at most.
constexpr std::size_t kStripBytes = kWindow;

}  // namespace

// The distances, in module rows, at which the symbol's rows repeat in a way that whole bands of
// the image can: the end of a row and the start of the next one both agree with the rows k
// above them. Empty where few rows do (most symbols: their data is noise); else 1 (the row
// above) and the period most often seen, at most `max_k`.
std::vector<unsigned> band_periods(const ModuleImage& image, unsigned max_k) {
    constexpr int kAgree = 4;       // modules at each side of a join
    constexpr unsigned kMaxK = 16;  // periods tried
    const int n = image.modules;
    max_k = std::min(max_k, kMaxK);
    if (max_k < 2 || n < 2 * kAgree) {
        return {};
    }
    const auto at = [&](int y, int x) {
        return image.dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(n) +
                          static_cast<std::size_t>(x)];
    };
    // Modules from the row's right end (or left, with `left`) where rows y and y - k agree.
    const auto agree = [&](int y, int k, bool left) {
        int a = 0;
        while (a < kAgree && at(y, left ? a : n - 1 - a) == at(y - k, left ? a : n - 1 - a)) {
            ++a;
        }
        return a == kAgree;
    };
    std::array<unsigned, kMaxK + 1> joins{};
    unsigned rows_joined = 0;
    for (int y = 0; y + 1 < n; ++y) {
        bool joined = false;
        for (unsigned k = 2; k <= max_k && static_cast<int>(k) <= y; ++k) {
            const int ki = static_cast<int>(k);
            if (agree(y, ki, false) && agree(y + 1, ki, true)) {
                ++joins[k];
                joined = true;
            }
        }
        rows_joined += joined ? 1 : 0;
    }
    // Random rows agree on both sides of a join about one time in 2^8 for each period.
    if (rows_joined * 4 < static_cast<unsigned>(n)) {
        return {};
    }
    unsigned most = 2;
    for (unsigned k = 3; k <= max_k; ++k) {
        most = joins[k] > joins[most] ? k : most;
    }
    return {1, most};
}

template <class Runs>
void push_image(const ModuleImage& image, std::uint64_t side, const Tuning& t, Rows rows_as,
                Runs& runs, MatchCache* cache, Scanlines* lines) {
    const bool light_zero = t.light_zero;
    const std::uint64_t row_bytes = (side + 7) / 8;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    std::vector<PixelRun> pixels;
    pixels.reserve(static_cast<std::size_t>(image.modules) + 2);
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> inner;
    const bool plain = rows_as == Rows::plain_runs;
    RowMatcher matcher(plain ? 0 : rows * (row_bytes + 1), cache);
    const unsigned period = t.period;
    // Bits for the repetitions of one band in either layout, as a rough static estimate: a
    // match symbol about two bits plus its distance's extra bits.
    const std::uint64_t line = row_bytes + 1;
    const auto windows = [](std::uint64_t bytes) { return (bytes + kMaxMatch - 1) / kMaxMatch; };
    const auto extra = [](std::uint64_t distance) {
        return std::uint64_t{kDistExtra[distance_code(
            static_cast<unsigned>(std::min<std::uint64_t>(distance, kWindow)))]};
    };
    const auto match_bits = [&](std::uint64_t bytes, std::uint64_t distance) {
        return windows(bytes) * (2 + extra(distance));
    };
    // `reps` Up rows: the first two literals (dearer in a block of matches) and a run, the rest
    // matches of which about one a row copies the row before (every one where rows are shorter
    // than a match).
    const auto up_bits = [&](std::uint64_t reps) -> std::uint64_t {
        if (reps == 0) {
            return 0;
        }
        const std::uint64_t w = windows((reps - 1) * line);
        const std::uint64_t far = line > kMaxMatch ? std::min(w, reps - 1 + (reps - 1) / 8) : w;
        return 2 * 8 + 3 * windows(row_bytes - 1) + 2 * w + far * extra(line);
    };
    // `reps` repetitions of a row: none for 1-pixel modules.
    const auto copy_every_row = [&](std::uint64_t reps) {
        return reps > 0 && line <= kWindow &&
               match_bits(reps * line, line) <=
                   up_bits(reps - 1) +
                       match_bits(line, std::min<std::uint64_t>(reps * line, kWindow));
    };

    // `count` rows with filter Up and all bytes zero: the first as runs, the rest as matches
    // of zeros and of the row before, or where rows are longer than the window each as runs.
    const auto up_rows = [&](std::uint64_t count) {
        if (count == 0) {
            return;
        }
        runs.push(2, 1);
        runs.push(0, row_bytes);
        if (row_bytes + 1 <= kWindow) {
            runs.repeat_up_rows(count - 1, row_bytes + 1);
            return;
        }
        for (std::uint64_t k = 1; k < count; ++k) {
            runs.push(2, 1);
            runs.push(0, row_bytes);
        }
    };
    // Where module rows repeat those a few rows above them, every band is its distinct row and
    // Up rows of zeros, so that a match from one row's end runs on through the Up rows into the
    // next row: the stream repeats whole bands. That pays where the Up rows are a match or two.
    const std::uint64_t band_bytes = image.module_px * line;
    const std::vector<unsigned> periods = band_periods(image, t.max_band_period);
    std::vector<unsigned> probes;
    if (t.band_layout_fits) {
        for (unsigned k : periods) {
            probes.push_back(static_cast<unsigned>(k * band_bytes));
        }
    }
    const bool periodic = !probes.empty();
    // Periodic images keep the scanlines of the symbol's last rows, and make the next one ahead
    // of its band: where a band's Up rows end decides how far the next row can go on copying.
    const std::uint64_t bands_back = t.bands_back;
    const std::uint64_t symbol_end = image.quiet + static_cast<std::uint64_t>(image.modules);
    std::vector<std::vector<std::uint8_t>> recent(periodic ? bands_back + 2 : 0);
    std::vector<std::uint64_t> recent_of(recent.size(), rows);  // the module row in each slot
    const auto recent_row = [&](std::uint64_t m) -> const std::vector<std::uint8_t>& {
        if (lines != nullptr) {
            return scanline(image, m, side, light_zero, *lines);
        }
        const std::size_t slot = static_cast<std::size_t>(m % recent.size());
        if (recent_of[slot] != m) {
            row_pixels(image, m, side, pixels);
            make_scanline(pixels, light_zero, line, recent[slot]);
            recent_of[slot] = m;
        }
        return recent[slot];
    };
    // The distance, a multiple of the band, that the Up rows after module row m's distinct row
    // should end copying from, where they begin at `distance`: the one whose match runs on
    // furthest into the next row, each byte of that worth 1.5 bits (measured; about a literal
    // there), less its extra bits. The one they begin with stays unless another is worth half a
    // bit more (or it lies beyond the bands tried). The band that far above must be coded as
    // this one is: a symbol row, and not a light one under the palette (a run of zeros, without
    // Up rows).
    const auto up_rows_end = [&](std::uint64_t m, unsigned distance) -> unsigned {
        constexpr std::int64_t kBit = deflate::Costs::kUnit;
        constexpr std::int64_t kByteWorth = 3 * kBit / 2;
        constexpr std::int64_t kMargin = kBit / 2;
        if (m + 1 >= symbol_end) {
            return distance;
        }
        const std::vector<std::uint8_t>& next = recent_row(m + 1);
        const auto extra_of = [&](std::uint64_t j) {
            return kBit * kDistExtra[distance_code(static_cast<unsigned>(j * band_bytes))];
        };
        const auto agree = [&](std::uint64_t j) {
            return static_cast<std::int64_t>(
                common_length(next.data(), recent_row(m + 1 - j).data(), next.size()));
        };
        const std::uint64_t farthest = std::min(bands_back, m - image.quiet);
        unsigned best = distance;
        const std::uint64_t first = distance / band_bytes;
        std::int64_t best_worth = first <= farthest
                                      ? kByteWorth * agree(first) - extra_of(first) + kMargin
                                      : std::numeric_limits<std::int64_t>::min();
        for (std::uint64_t j = 1; j <= farthest; ++j) {
            if (light_zero && light_row(image, m - j)) {
                continue;
            }
            const std::int64_t w = kByteWorth * agree(j) - extra_of(j);
            if (w > best_worth) {
                best_worth = w;
                best = static_cast<unsigned>(j * band_bytes);
            }
        }
        return best;
    };
    const bool run_ends = t.run_ends;
    // Elsewhere the rows are compared with the row above wherever a match may begin, which the
    // chains, keyed on whole groups of modules, do not find at a module edge inside a group.
    std::size_t late = 0;
    if (!periodic && t.probe_row_above) {
        probes.push_back(static_cast<unsigned>(line));
        // Rows that repeat those a period above, in bands too long for the layout above: each
        // row is also compared with the last copy of the row a period up, which the chains,
        // nearest first, often miss for other copies (2331 x "a" at 12 px 8051 -> 5859 bytes).
        // After the chains (measured: before them, the far distance took lengths that nearer
        // matches had too, and 10 px came out larger). (k = 1 is the row above, compared already.)
        for (unsigned k : periods) {
            if (k > 1) {
                probes.push_back(
                    static_cast<unsigned>(k * band_bytes - (image.module_px - 1) * line));
                ++late;
            }
        }
    }
    matcher.set_probes(probes, periodic, late);
    matcher.set_run_ends(run_ends);
    matcher.set_nice_length(t.nice_length);
    if (t.wide_long_depth > 0) {
        matcher.set_wide_key(t.wide_short_depth, t.wide_long_depth);
    }
    matcher.set_chains(t.short_key, t.deep_short_chain, t.value_edges);
    // Whether the band before the one being coded ends in Up rows of zeros.
    bool up_before = false;
    std::vector<std::uint8_t> strip;  // rows of 1-pixel modules not coded yet
    std::uint64_t strip_start = 0;
    const auto flush_strip = [&] {
        if (!strip.empty()) {
            runs.row(strip, strip_start, strip_start, period, 0, After{}, matcher);
            strip.clear();
        }
    };
    // The quiet zone's rows above and below the symbol make one band each, so that the work
    // follows the distinct rows whatever the border.
    for (std::uint64_t m = 0; m < rows;) {
        std::uint64_t band = 1;
        if (quiet_row(image, m)) {
            flush_strip();
            band = m < image.quiet ? image.quiet - m : rows - m;
        }
        const std::uint64_t start = m * image.module_px * (row_bytes + 1);
        const std::uint64_t height = band * image.module_px;
        const std::uint64_t module_row = m;
        m += band;
        if (light_zero && light_row(image, module_row)) {
            // Filter None and light pixels are all zeros: the band is one run.
            flush_strip();
            runs.push(0, height * (row_bytes + 1));
            up_before = false;
            continue;
        }
        if (lines != nullptr) {
            row = scanline(image, module_row, side, light_zero, *lines);
        } else if (periodic) {
            row = recent_row(module_row);
        } else {
            row_pixels(image, module_row, side, pixels);
            row.clear();
        }
        // Rows repeat patterns of each other, so the previous distinct row should stand close by
        // for the matcher: either every repetition
        // is an unfiltered copy of the row before, or the repetitions are Up rows but the
        // band's last one, which copies its first.
        if (row.empty()) {
            make_scanline(pixels, light_zero, line, row);
        }
        const std::uint64_t back = (height - 1) * (row_bytes + 1);
        const auto distinct = [&](std::uint64_t last_copy, After after) {
            if (plain) {
                flush_strip();
                for (std::size_t i = 0; i < row.size();) {
                    std::size_t j = i + 1;
                    while (j < row.size() && row[j] == row[i]) {
                        ++j;
                    }
                    runs.push(row[i], j - i);
                    i = j;
                }
                return;
            }
            // The quiet zone's columns are long runs: the matcher gets only their inner ends.
            std::size_t lead = 0;
            while (1 + lead < row.size() && row[1 + lead] == row[1]) {
                ++lead;
            }
            std::size_t trail = 0;
            while (trail < row.size() - 1 - lead && row[row.size() - 1 - trail] == row.back()) {
                ++trail;
            }
            const std::size_t cut_lead = lead > 2 * kKeepOfRun ? lead - kKeepOfRun : 0;
            const std::size_t cut_trail = trail > 2 * kKeepOfRun ? trail - kKeepOfRun : 0;
            if (cut_lead == 0 && cut_trail == 0) {
                if (height == 1) {
                    // Unrepeated rows follow each other directly: matches may run across
                    // their ends.
                    if (strip.size() + row.size() > kStripBytes) {
                        flush_strip();
                    }
                    if (strip.empty()) {
                        strip_start = start;
                    }
                    strip.insert(strip.end(), row.begin(), row.end());
                    return;
                }
                runs.row(row, start, last_copy, period, 0, after, matcher);
                return;
            }
            flush_strip();
            runs.push(0, 1);
            runs.push(row[1], cut_lead);
            const std::size_t offset = 1 + cut_lead;
            inner.assign(row.begin() + static_cast<std::ptrdiff_t>(offset),
                         row.end() - static_cast<std::ptrdiff_t>(cut_trail));
            runs.row(inner, start + offset, last_copy + offset, period, offset,
                     cut_trail == 0 ? after : After{}, matcher);
            runs.push(row.back(), cut_trail);
        };
        if (periodic && height >= 2) {
            // A quiet band's Up rows are more than stand a band's distance before them.
            const bool symbol_band = height == image.module_px;
            distinct(start, symbol_band ? After{0, static_cast<unsigned>(band_bytes)} : After{});
            const unsigned d = symbol_band ? runs.open_distance() : 0;
            if (d != 0 && d % band_bytes == 0) {
                const bool can_end = runs.up_rows_tail(height - 1, line, d) > 0;
                runs.copy_up_rows(height - 1, line, d, can_end ? up_rows_end(module_row, d) : 0);
            } else if (up_before && symbol_band) {
                runs.copy_up_rows(height - 1, line, static_cast<unsigned>(band_bytes));
            } else {
                up_rows(height - 1);
            }
            up_before = true;
        } else if (copy_every_row(height - 1)) {
            distinct(start + back, After{static_cast<unsigned>(row.size()), 0});
            runs.repeat_row(row, height - 1);
        } else if (height >= 2 && back <= kWindow) {
            distinct(start + back, After{});
            up_rows(height - 2);
            runs.copy(row, static_cast<unsigned>(back));
        } else {
            distinct(start, After{});
            up_rows(height - 1);
        }
    }
    flush_strip();
    runs.flush();
    matcher.finish();
}

template void push_image(const ModuleImage&, std::uint64_t, const Tuning&, Rows,
                         RunCoder<deflate::BlockWriter>&, MatchCache*, Scanlines*);
template void push_image(const ModuleImage&, std::uint64_t, const Tuning&, Rows,
                         RunCoder<deflate::TokenCounter>&, MatchCache*, Scanlines*);

}  // namespace platform::png
