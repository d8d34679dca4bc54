// The matcher for rows of large modules: runs, and matches of module groups within the row.
// It knows nothing of other rows, of PNG, or of how its runs and matches are coded.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/deflate.h"
#include "platform/png/compare.h"

namespace platform::png {

// Codes a row of large modules: runs of equal bytes, except where the bytes from the start of a
// group of whole modules (every `period` bytes from byte 1, the first after the filter byte)
// repeat a stretch earlier in the row for at least `min_length` bytes: that becomes one match,
// begun before the group where the runs before it agree at its distance, and cut back to the
// last group start inside it where a match from there reaches further than its own end. Only
// group starts are hashed, so the work follows the module groups, not the bytes.
class AlignedMatcher {
  public:
    // Whether a match can be long enough at all: groups of very large modules are longer than
    // a match, and the row is then plain runs.
    static bool pays(unsigned period) { return min_length(period) <= kMaxMatch; }

    // `module_bytes`: whole bytes in a module, at least 8.
    template <class Runs>
    void code(const std::vector<std::uint8_t>& row, unsigned period, std::size_t module_bytes,
              Runs& runs) {
        const std::size_t n = row.size();
        // A group with fewer bytes left in the row than the shortest match neither begins one
        // nor is hashed as a source.
        const std::size_t shortest = min_length(period);
        if (stamp_.empty()) {
            // Made on first use: the planner of rows of small modules holds one unused.
            head_.resize(std::size_t{1} << kHashBits);
            stamp_.resize(std::size_t{1} << kHashBits);
        }
        if (++generation_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0);
            generation_ = 1;
        }
        prev_.resize(n);
        // The key is a byte of each of the next few modules, not the group's first bytes:
        // those are the runs of a module or two, which a quarter to half of all groups share.
        const auto hash = [&](std::size_t i) {
            std::uint8_t sample[kKeyModules] = {};
            std::size_t k = 0;
            for (std::size_t at = i; k < kKeyModules && at < n; at += module_bytes) {
                sample[k++] = row[at];
            }
            return hash_key(sample, kKeyModules, kHashBits);
        };
        const auto insert = [&](std::size_t i) {
            const std::size_t h = hash(i);
            prev_[i] = stamp_[h] == generation_ ? head_[h] : -1;
            head_[h] = static_cast<std::int32_t>(i);
            stamp_[h] = generation_;
        };
        // The longest earlier stretch that the bytes from group start `at` repeat.
        const auto longest = [&](std::size_t at) {
            Found best;
            const std::size_t h = hash(at);
            std::int32_t q = stamp_[h] == generation_ ? head_[h] : -1;
            const std::size_t cap = std::min<std::size_t>(kMaxMatch, n - at);
            for (int depth = kDepth; q >= 0 && depth-- > 0;
                 q = prev_[static_cast<std::size_t>(q)]) {
                const auto from = static_cast<std::size_t>(q);
                const std::size_t len = common_length(&row[from], &row[at], cap);
                if (len > best.length) {
                    best = {static_cast<unsigned>(len), static_cast<unsigned>(at - from)};
                    if (len == cap) {
                        break;
                    }
                }
            }
            return best;
        };
        // Bytes from `written` on are not in `runs` yet: a match may still take in their end.
        std::size_t written = 0;
        const auto write_runs = [&](std::size_t to) {
            while (written < to) {
                std::size_t j = written + 1;
                while (j < to && row[j] == row[written]) {
                    ++j;
                }
                runs.push(row[written], j - written);
                written = j;
            }
        };
        // A match from group start `at`, begun earlier where the bytes before it, not written
        // yet, agree at its distance too.
        const auto write_match = [&](std::size_t at, unsigned length, unsigned distance) {
            std::size_t from = at;
            while (from > written && from - 1 >= distance && length + (at - from) < kMaxMatch &&
                   row[from - 1] == row[from - 1 - distance]) {
                --from;
            }
            write_runs(from);
            runs.match(&row[from], static_cast<unsigned>(length + (at - from)), distance);
            written = at + length;
        };
        std::size_t i = 0;
        std::size_t next_start = 1;  // the next place where a group of modules begins
        Found found;  // the match at i where it was looked up already, else of length 0
        while (i < n) {
            while (next_start < i) {
                next_start += period;
            }
            if (i == next_start && i + shortest <= n) {
                const Found best = found.length != 0 ? found : longest(i);
                found = {};
                insert(i);
                if (best.length >= shortest) {
                    const std::size_t end = i + best.length;
                    std::size_t s = i + period;  // the next group start inside the match
                    // A match that ends inside a group leaves the group's tail to runs. Where
                    // the group's start begins a match that reaches further, the first one
                    // ends there instead (a match spans two groups at least, so that group is
                    // not the match's first).
                    const std::size_t last = 1 + (end - 2) / period * period;
                    if ((end - 1) % period != 0 && end < n && last + shortest <= n) {
                        for (; s < last; s += period) {
                            insert(s);
                        }
                        const Found next = longest(last);
                        if (next.length >= shortest && last + next.length > end) {
                            write_match(i, static_cast<unsigned>(last - i), best.distance);
                            i = last;
                            found = next;
                            continue;
                        }
                    }
                    for (; s < end && s + shortest <= n; s += period) {
                        insert(s);
                    }
                    write_match(i, best.length, best.distance);
                    i = end;
                    continue;
                }
            }
            // Runs up to the next start of a group, written when a match or the row's end
            // comes.
            i = std::min(n, i == next_start ? i + period : next_start);
        }
        write_runs(n);
    }

  private:
    struct Found {
        unsigned length = 0;
        unsigned distance = 0;
    };
    static unsigned min_length(unsigned period) {
        return std::max<unsigned>(kMinGroups * period, kShortest);
    }
    static constexpr unsigned kHashBits = 12;
    static constexpr unsigned kShortest = 32;  // bytes of a match at least
    // Modules a key samples: at 64 to 100 px the shortest match spans about as many.
    static constexpr std::size_t kKeyModules = 4;
    static constexpr int kDepth = 8;
    static constexpr unsigned kMinGroups = 2;
    std::vector<std::int32_t> head_;    // 2^kHashBits entries once used
    std::vector<std::uint32_t> stamp_;  // 2^kHashBits entries once used
    std::vector<std::int32_t> prev_;
    std::uint32_t generation_ = 0;
};

}  // namespace platform::png
