#include "platform/png/band_planner.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/deflate.h"
#include "platform/png/matcher.h"
#include "platform/png/run_coder.h"

namespace platform::png {
// The distances, in module rows, at which the symbol's rows repeat in a way that whole bands of
// the image can: the end of a row and the start of the next one both agree with the rows k
// above them. Empty where fewer than one row in `share` does (most symbols: their data is
// noise); else 1 (the row above) and the period most often seen, at most `max_k`.
std::vector<unsigned> band_periods(const ModuleImage& image, unsigned max_k, int agree_modules,
                                   unsigned share) {
    const int n = image.modules;
    if (max_k < 2 || n < 2 * agree_modules) {
        return {};
    }
    const auto at = [&](int y, int x) {
        return image.dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(n) +
                          static_cast<std::size_t>(x)];
    };
    // Modules from the row's right end (or left, with `left`) where rows y and y - k agree.
    const auto agree = [&](int y, int k, bool left) {
        int a = 0;
        while (a < agree_modules &&
               at(y, left ? a : n - 1 - a) == at(y - k, left ? a : n - 1 - a)) {
            ++a;
        }
        return a == agree_modules;
    };
    std::vector<unsigned> joins(max_k + 1);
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
    if (rows_joined * share < static_cast<unsigned>(n)) {
        return {};
    }
    unsigned most = 2;
    for (unsigned k = 3; k <= max_k; ++k) {
        most = joins[k] > joins[most] ? k : most;
    }
    return {1, most};
}

namespace {

// Rough static estimates of the bits a band's repetitions take in either layout, at the
// symbols' prices in the tuning: a match symbol plus its distance's extra bits.
struct RepetitionBits {
    std::uint64_t line;  // bytes of a scanline, its filter byte included
    const RepetitionPrices& price;

    static std::uint64_t windows(std::uint64_t bytes) {
        return (bytes + kMaxMatch - 1) / kMaxMatch;
    }
    static std::uint64_t extra(std::uint64_t distance) {
        return kDistExtra[distance_code(
            static_cast<unsigned>(std::min<std::uint64_t>(distance, kWindow)))];
    }
    std::uint64_t matches(std::uint64_t bytes, std::uint64_t distance) const {
        return windows(bytes) * (price.match + extra(distance));
    }
    // `reps` Up rows: the first two literals (dearer in a block of matches) and a run, the
    // rest matches of which about one a row copies the row before (every one where rows are
    // shorter than a match).
    std::uint64_t up_rows(std::uint64_t reps) const {
        if (reps == 0) {
            return 0;
        }
        const std::uint64_t w = windows((reps - 1) * line);
        const std::uint64_t far = line > kMaxMatch ? std::min(w, reps - 1 + (reps - 1) / 8) : w;
        return price.first_literals + price.run * windows(line - 2) + price.match * w +
               far * extra(line);
    }
    // Whether `reps` repetitions of a row cost less as copies of the row before than as Up
    // rows with a last copy of the row; never for 1-pixel modules.
    bool copies_pay(std::uint64_t reps) const {
        return reps > 0 &&
               matches(reps * line, line) <=
                   up_rows(reps - 1) + matches(line, std::min<std::uint64_t>(reps * line, kWindow));
    }
};

// One pass of the image into a RunCoder, band by band: the steps of push_image().
template <class Runs>
class BandPlanner {
  public:
    BandPlanner(const ModuleImage& image, std::uint64_t side, const Tuning& t, Rows rows_as,
                Runs& runs, ParseMemory* memory)
        : image_(image),
          side_(side),
          t_(t),
          plain_(rows_as == Rows::plain_runs),
          runs_(runs),
          lines_(memory != nullptr ? &memory->lines : nullptr),
          rows_(static_cast<std::uint64_t>(image.modules) + 2 * image.quiet),
          band_bytes_(image.module_px * t.line),
          bits_{t.line, t.repetition},
          matcher_(plain_ ? 0 : rows_ * t.line, memory != nullptr ? &memory->matches : nullptr,
                   t.match) {
        pixels_.reserve(static_cast<std::size_t>(image.modules) + 2);
        set_up_matcher();
    }

    void run() {
        // The quiet zone's rows above and below the symbol make one band each, so that the
        // work follows the distinct rows whatever the border.
        for (std::uint64_t m = 0; m < rows_;) {
            std::uint64_t band = 1;
            if (quiet_row(image_, m)) {
                flush_strip();
                band = m < image_.quiet ? image_.quiet - m : rows_ - m;
            }
            write_band(m, band);
            m += band;
        }
        flush_strip();
        runs_.flush();
        matcher_.finish();
    }

  private:
    // Where module rows repeat those a few rows above them, every band is its distinct row and
    // Up rows of zeros, so that a match from one row's end runs on through the Up rows into
    // the next row: the stream repeats whole bands. That pays where the Up rows are a match or
    // two. Elsewhere the rows are compared with the row above wherever a match may begin,
    // which the chains, keyed on whole groups of modules, do not find at a module edge inside
    // a group.
    void set_up_matcher() {
        const std::vector<unsigned> periods =
            band_periods(image_, t_.max_band_period, t_.band_agree, t_.band_rows_share);
        std::vector<unsigned> probes;
        if (t_.band_layout_fits) {
            for (unsigned k : periods) {
                probes.push_back(static_cast<unsigned>(k * band_bytes_));
            }
        }
        periodic_ = !probes.empty();
        // Periodic images keep the scanlines of the symbol's last rows, and make the next one
        // ahead of its band: where a band's Up rows end decides how far the next row can go on
        // copying.
        recent_.resize(periodic_ ? t_.bands_back + 2 : 0);
        recent_of_.assign(recent_.size(), rows_);
        std::size_t late = 0;
        if (!periodic_ && t_.probe_row_above) {
            probes.push_back(static_cast<unsigned>(t_.line));
            // Rows that repeat those a period above, in bands too long for the layout above:
            // each row is also compared with the last copy of the row a period up, which the
            // chains, nearest first, often miss for other copies. After the chains: before
            // them, the far distance's extra bits would price lengths that nearer matches have
            // too. (k = 1 is the row above, compared already.)
            for (unsigned k : periods) {
                if (k > 1) {
                    probes.push_back(
                        static_cast<unsigned>(k * band_bytes_ - (image_.module_px - 1) * t_.line));
                    ++late;
                }
            }
        }
        matcher_.set_probes(probes, periodic_, late);
    }

    // The scanline of module row m, kept for the rows to come where the image is periodic.
    const std::vector<std::uint8_t>& recent_row(std::uint64_t m) {
        if (lines_ != nullptr) {
            return scanline(image_, m, side_, t_.light_zero, *lines_);
        }
        const std::size_t slot = static_cast<std::size_t>(m % recent_.size());
        if (recent_of_[slot] != m) {
            row_pixels(image_, m, side_, pixels_);
            make_scanline(pixels_, t_.light_zero, t_.line, recent_[slot]);
            recent_of_[slot] = m;
        }
        return recent_[slot];
    }

    // `count` rows with filter Up and all bytes zero: the first as runs, the rest as matches
    // of zeros and of the row before (rows are shorter than the window).
    void up_rows(std::uint64_t count) {
        if (count == 0) {
            return;
        }
        runs_.push(2, 1);
        runs_.push(0, t_.line - 1);
        runs_.repeat_up_rows(count - 1, t_.line);
    }

    // The distance, a multiple of the band, that the Up rows after module row m's distinct
    // row should end copying from, where they begin at `distance`: the one whose match runs on
    // furthest into the next row, each byte of that worth about a literal there, less its
    // extra bits. The one they begin with stays unless another is worth a margin more (or it
    // lies beyond the bands tried). The band that far above must be coded as
    // this one is: a symbol row, and not a light one under the palette (a run of zeros,
    // without Up rows).
    unsigned up_rows_end(std::uint64_t m, unsigned distance) {
        constexpr std::int64_t kBit = deflate::Costs::kUnit;
        const std::int64_t byte_worth = t_.band_byte_worth;
        const std::int64_t margin = t_.band_margin;
        if (m + 1 >= image_.quiet + static_cast<std::uint64_t>(image_.modules)) {
            return distance;
        }
        const std::vector<std::uint8_t>& next = recent_row(m + 1);
        const auto extra_of = [&](std::uint64_t j) {
            return kBit * kDistExtra[distance_code(static_cast<unsigned>(j * band_bytes_))];
        };
        const auto agree = [&](std::uint64_t j) {
            return static_cast<std::int64_t>(
                common_length(next.data(), recent_row(m + 1 - j).data(), next.size()));
        };
        const std::uint64_t farthest = std::min(t_.bands_back, m - image_.quiet);
        unsigned best = distance;
        const std::uint64_t first = distance / band_bytes_;
        std::int64_t best_worth = first <= farthest
                                      ? byte_worth * agree(first) - extra_of(first) + margin
                                      : std::numeric_limits<std::int64_t>::min();
        for (std::uint64_t j = 1; j <= farthest; ++j) {
            if (t_.light_zero && light_row(image_, m - j)) {
                continue;
            }
            const std::int64_t w = byte_worth * agree(j) - extra_of(j);
            if (w > best_worth) {
                best_worth = w;
                best = static_cast<unsigned>(j * band_bytes_);
            }
        }
        return best;
    }

    // A distinct row, or its part from byte `offset` on, parsed by the matcher at the coder's
    // costs and written as the matcher's path.
    void code_row(const std::vector<std::uint8_t>& bytes, std::uint64_t start,
                  std::uint64_t last_copy, std::size_t offset, After after) {
        const deflate::Costs& costs = runs_.begin_row();
        runs_.row(bytes, matcher_.code(bytes, start, last_copy, t_.group_bytes, offset, after,
                                       costs, runs_.open_match()));
    }

    // Codes the rows of 1-pixel modules collected so far.
    void flush_strip() {
        if (!strip_.empty()) {
            code_row(strip_, strip_start_, strip_start_, 0, After{});
            strip_.clear();
        }
    }

    // The band's distinct row `row_`, which begins at stream position `start` and whose last
    // copy begins at `last_copy`; `height` rows in the band.
    void distinct(std::uint64_t start, std::uint64_t height, std::uint64_t last_copy, After after) {
        const std::vector<std::uint8_t>& row = row_;
        if (plain_) {
            flush_strip();
            for (std::size_t i = 0; i < row.size();) {
                std::size_t j = i + 1;
                while (j < row.size() && row[j] == row[i]) {
                    ++j;
                }
                runs_.push(row[i], j - i);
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
        const std::size_t cut_lead = lead > 2 * t_.keep_of_run ? lead - t_.keep_of_run : 0;
        const std::size_t cut_trail = trail > 2 * t_.keep_of_run ? trail - t_.keep_of_run : 0;
        if (cut_lead == 0 && cut_trail == 0) {
            if (height == 1) {
                // Unrepeated rows follow each other directly: matches may run across their
                // ends.
                if (strip_.size() + row.size() > t_.strip_bytes) {
                    flush_strip();
                }
                if (strip_.empty()) {
                    strip_start_ = start;
                }
                strip_.insert(strip_.end(), row.begin(), row.end());
                return;
            }
            code_row(row, start, last_copy, 0, after);
            return;
        }
        flush_strip();
        runs_.push(0, 1);
        runs_.push(row[1], cut_lead);
        const std::size_t offset = 1 + cut_lead;
        inner_.assign(row.begin() + static_cast<std::ptrdiff_t>(offset),
                      row.end() - static_cast<std::ptrdiff_t>(cut_trail));
        code_row(inner_, start + offset, last_copy + offset, offset,
                 cut_trail == 0 ? after : After{});
        runs_.push(row.back(), cut_trail);
    }

    // Makes `row_` module row m's scanline.
    void load_row(std::uint64_t m) {
        if (lines_ != nullptr) {
            row_ = scanline(image_, m, side_, t_.light_zero, *lines_);
        } else if (periodic_) {
            row_ = recent_row(m);
        } else {
            row_pixels(image_, m, side_, pixels_);
            make_scanline(pixels_, t_.light_zero, t_.line, row_);
        }
    }

    // The `band` module rows from m on, which are one distinct row repeated. Rows repeat
    // patterns of each other, so the previous distinct row should stand close by for the
    // matcher: either every repetition is an unfiltered copy of the row before, or the
    // repetitions are Up rows but the band's last one, which copies its first.
    void write_band(std::uint64_t m, std::uint64_t band) {
        const std::uint64_t line = t_.line;
        const std::uint64_t start = m * image_.module_px * line;
        const std::uint64_t height = band * image_.module_px;
        if (t_.light_zero && light_row(image_, m)) {
            // Filter None and light pixels are all zeros: the band is one run.
            flush_strip();
            runs_.push(0, height * line);
            up_before_ = false;
            return;
        }
        load_row(m);
        const std::uint64_t back = (height - 1) * line;
        if (periodic_ && height >= 2) {
            // A quiet band's Up rows are more than stand a band's distance before them.
            const bool symbol_band = height == image_.module_px;
            distinct(start, height, start,
                     symbol_band ? After{0, static_cast<unsigned>(band_bytes_)} : After{});
            const unsigned d = symbol_band ? runs_.open_distance() : 0;
            if (d != 0 && d % band_bytes_ == 0) {
                const bool can_end = runs_.up_rows_tail(height - 1, line, d) > 0;
                runs_.copy_up_rows(height - 1, line, d, can_end ? up_rows_end(m, d) : 0);
            } else if (up_before_ && symbol_band) {
                runs_.copy_up_rows(height - 1, line, static_cast<unsigned>(band_bytes_));
            } else {
                up_rows(height - 1);
            }
            up_before_ = true;
        } else if (bits_.copies_pay(height - 1)) {
            distinct(start, height, start + back, After{static_cast<unsigned>(row_.size()), 0});
            runs_.repeat_row(row_, height - 1);
        } else if (height >= 2 && back <= kWindow) {
            distinct(start, height, start + back, After{});
            up_rows(height - 2);
            runs_.copy(row_, static_cast<unsigned>(back));
        } else {
            distinct(start, height, start, After{});
            up_rows(height - 1);
        }
    }

    const ModuleImage& image_;
    const std::uint64_t side_;
    const Tuning& t_;
    const bool plain_;
    Runs& runs_;
    Scanlines* const lines_;
    const std::uint64_t rows_;        // module rows, the quiet zone's included
    const std::uint64_t band_bytes_;  // bytes of a module row's scanlines
    const RepetitionBits bits_;
    RowMatcher matcher_;
    bool periodic_ = false;                          // bands repeat whole bands
    std::vector<std::vector<std::uint8_t>> recent_;  // periodic: the last rows' scanlines
    std::vector<std::uint64_t> recent_of_;           // the module row in each slot
    std::vector<PixelRun> pixels_;
    std::vector<std::uint8_t> row_;    // the band's distinct row
    std::vector<std::uint8_t> inner_;  // its part between the quiet columns' long runs
    std::vector<std::uint8_t> strip_;  // rows of 1-pixel modules not coded yet
    std::uint64_t strip_start_ = 0;
    bool up_before_ = false;  // the band before ends in Up rows of zeros
};

}  // namespace

template <class Runs>
void push_image(const ModuleImage& image, std::uint64_t side, const Tuning& t, Rows rows_as,
                Runs& runs, ParseMemory* memory) {
    BandPlanner<Runs>(image, side, t, rows_as, runs, memory).run();
}

template void push_image(const ModuleImage&, std::uint64_t, const Tuning&, Rows,
                         RunCoder<deflate::BlockWriter>&, ParseMemory*);
template void push_image(const ModuleImage&, std::uint64_t, const Tuning&, Rows,
                         RunCoder<deflate::TokenCounter>&, ParseMemory*);

}  // namespace platform::png
