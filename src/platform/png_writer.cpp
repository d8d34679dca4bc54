#include "platform/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "platform/deflate.h"

namespace platform {
namespace {

using deflate::BitWriter;
using deflate::BlockWriter;
using deflate::distance_code;
using deflate::kDistExtra;
using deflate::kLengthCodes;
using deflate::kMaxMatch;
using deflate::kMinMatch;
using deflate::kWindow;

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

constexpr std::size_t kIdatBytes = std::size_t{1} << 16;
constexpr std::uint32_t kAdlerMod = 65521;

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void write_chunk(const ByteSink& sink, const char (&type)[5], const std::uint8_t* data,
                 std::size_t size) {
    std::uint8_t head[8];
    put_be32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0L, head + 4, 4);
    if (size > 0) {
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    std::uint8_t tail[4];
    put_be32(tail, static_cast<std::uint32_t>(crc));
    sink(head, sizeof head);
    if (size > 0) {
        sink(data, size);
    }
    sink(tail, sizeof tail);
}

// Adler-32 of the uncompressed stream, advanced a whole run or repetition at a time.
class RunAdler {
  public:
    // n bytes of value v.
    void add(std::uint8_t v, std::uint64_t n) { add_repeats(v, v, 1, n); }
    void add_bytes(const std::uint8_t* bytes, std::size_t size) {
        set(adler32(value(), bytes, static_cast<uInt>(size)));
    }
    void add_bytes(const std::vector<std::uint8_t>& bytes) {
        add_bytes(bytes.data(), bytes.size());
    }
    // `times` copies of `bytes`.
    void add_copies(const std::vector<std::uint8_t>& bytes, std::uint64_t times) {
        std::uint64_t sum = 0;
        std::uint64_t weighted = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            sum += bytes[i];
            weighted += std::uint64_t{bytes[i]} * (bytes.size() - i);
        }
        add_repeats(sum, weighted, bytes.size(), times);
    }
    // `times` copies of a block of `length` bytes that sum to `sum` and, each byte weighted by
    // the bytes from it to the block's end, to `weighted`: k copies add k*sum to A and
    // k*length*A + length*sum*k(k-1)/2 + k*weighted to B.
    void add_repeats(std::uint64_t sum, std::uint64_t weighted, std::uint64_t length,
                     std::uint64_t times) {
        if (times == 0) {
            return;
        }
        const std::uint64_t k = times % kAdlerMod;
        const std::uint64_t l = length % kAdlerMod;
        const std::uint64_t s = sum % kAdlerMod;
        const std::uint64_t pairs =
            ((times - 1) % (2 * kAdlerMod)) * (times % (2 * kAdlerMod)) / 2 % kAdlerMod;
        b_ =
            (b_ + k * l % kAdlerMod * a_ + l * s % kAdlerMod * pairs + k * (weighted % kAdlerMod)) %
            kAdlerMod;
        a_ = (a_ + k * s) % kAdlerMod;
    }
    std::uint32_t value() const { return static_cast<std::uint32_t>((b_ << 16) | a_); }

  private:
    void set(uLong v) {
        a_ = v & 0xFFFFu;
        b_ = (v >> 16) & 0xFFFFu;
    }
    std::uint64_t a_ = 1;
    std::uint64_t b_ = 0;
};

// Bytes that agree from a and b on, at most `cap`; eight at a time while they can.
// Inlined at its every use: it runs for every candidate match.
[[gnu::always_inline]] inline std::size_t common_length(const std::uint8_t* a,
                                                        const std::uint8_t* b, std::size_t cap) {
    std::size_t len = 0;
    while (len + 8 <= cap) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) {
            return len + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
        }
        len += 8;
    }
    while (len < cap && a[len] == b[len]) {
        ++len;
    }
    return len;
}

// A hash of `key` <= 16 bytes from p on, `bits` wide.
std::size_t hash_key(const std::uint8_t* p, std::size_t key, unsigned bits) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, p, std::min<std::size_t>(key, 8));
    if (key > 8) {
        std::memcpy(&hi, p + 8, key - 8);
    }
    const std::uint64_t mixed = (lo ^ (hi * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(mixed >> (64 - bits));
}

// What follows a distinct row in the stream, which the row's last match may run on into.
struct After {
    unsigned copies = 0;  // distance of the row's copies that come next (0: none)
    unsigned band = 0;    // Up rows of zeros come next, as after every row a multiple of this
                          // many bytes before (0: not so)
};

// A match written just before a row that the row's first match may lengthen.
struct OpenMatch {
    unsigned length = 0;  // 0: none
    unsigned distance = 0;
};

// Candidate matches of the distinct rows, found by the first parse of an image and reused by
// the parses after it, which differ only in their costs: for each position, rising lengths,
// each with the nearest distance that reaches it.
struct MatchCache {
    static constexpr std::uint16_t kRestOnly = 0x8000;  // in length: only the full length tried
    struct Candidate {
        std::uint16_t length;    // 3..258, or with kRestOnly
        std::uint16_t distance;  // 1..32768
    };
    std::vector<Candidate> candidates;
    std::vector<std::uint32_t> first;  // per position of every row: its first candidate
    bool filled = false;               // a parse has found them all
    std::size_t next = 0;              // the next position to read back
    // The unfiltered scanline of each module row (with its filter byte); empty until made.
    std::vector<std::vector<std::uint8_t>> scanlines;
};

// Finds back-references for distinct rows: within the row itself and in the distinct rows
// before it whose last repetition still lies inside deflate's 32 KiB window. Only distinct
// rows are kept (at most the window's worth); a match into an earlier row stops at that
// row's end, where the stream goes on with another row. Hash chains persist from row to row.
// With a filled cache the matches are read back instead of searched.
class RowMatcher {
  public:
    // `expected`: bytes of all distinct rows, to size the buffers once. `cache` may be null.
    RowMatcher(std::uint64_t expected, MatchCache* cache)
        : cache_(cache), deep_(expected <= kDeepBelow) {
        if (cache_ != nullptr && cache_->filled) {
            cache_->next = 0;
            return;
        }
        if (cache_ != nullptr) {
            cache_->candidates.clear();
            cache_->first.clear();
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(expected, 2 * kCompactAt));
        // Tables of about twice the positions they hold: small images stay quick to start.
        while (hash_bits_ < kMaxHashBits && (std::size_t{1} << hash_bits_) < 2 * n) {
            ++hash_bits_;
        }
        head_.assign(std::size_t{1} << hash_bits_, -1);
        short_head_.assign(std::size_t{1} << hash_bits_, -1);
        buf_.reserve(n);
        pos_.reserve(n);
        ends_.reserve(n);
        prev_.reserve(n);
        short_prev_.reserve(n);
    }

    // Distances at which every row is also compared with the same place in an earlier row,
    // with `at_edges` at every change of byte value too: the row above, which the chains reach
    // only where a group of modules begins, or multiples of a band's bytes where module rows
    // repeat a few rows apart, which the chains, nearest first, do not reach. With `open`, also
    // the distance of the match held open before a row, which such bands' Up rows end with: the
    // row must find it to go on with it. The last `late` distances are compared after the
    // chains, only where a group of modules begins and the chains found no long match: far
    // ones, whose extra bits should not price the shorter lengths that a nearer match found by
    // the chains also has.
    void set_probes(std::vector<unsigned> distances, bool at_edges, bool open, std::size_t late) {
        probes_ = std::move(distances);
        edge_probes_ = at_edges;
        open_probe_ = open;
        late_probes_ = late;
    }

    // Whether a match may also end at the second byte of a run, where the rest of the run
    // begins as a match at distance 1: a match followed by a run then needs no group start
    // between them.
    void set_run_ends(bool on) { run_ends_ = on; }

    // Keys the long chain on 16 bytes instead of two groups of modules, and walks the chains
    // this deep.
    void set_wide_key(int short_depth, int long_depth) {
        wide_short_depth_ = short_depth;
        wide_long_depth_ = long_depth;
    }

    // Marks the cache as complete once a whole image has gone through.
    void finish() {
        if (cache_ != nullptr && !cache_->filled) {
            cache_->first.push_back(static_cast<std::uint32_t>(cache_->candidates.size()));
            cache_->filled = true;
        }
    }

    // Codes `row`, which begins at stream position `start` and at byte `offset` of its
    // scanline; `last_copy` is where its last repetition begins, the copy that later rows can
    // reach; `after` what comes right after it.
    template <class Out>
    void code(const std::vector<std::uint8_t>& row, std::uint64_t start, std::uint64_t last_copy,
              unsigned period, std::size_t offset, After after, Out& out) {
        const std::size_t n = row.size();
        n_ = n;
        after_ = after;
        // Matches start and end only where a group of whole modules begins (every `period`
        // bytes after the filter byte): all rows share those places, and bytes between them
        // seldom repeat on their own.
        aligned_.assign(n + 1, 0);
        aligned_[0] = 1;
        aligned_[n] = 1;
        for (std::size_t i = offset == 0 ? 1 : (period - (offset - 1) % period) % period; i < n;
             i += period) {
            aligned_[i] = 1;
        }
        if (cache_ != nullptr && period > 1) {
            // Small images also try every place where the byte value changes, the edges of
            // modules: their matches may begin inside a group of modules.
            for (std::size_t i = 1; i < n; ++i) {
                aligned_[i] |= static_cast<std::uint8_t>(row[i] != row[i - 1]);
            }
        }
        next_end_.resize(n + 1);
        next_end_[n] = static_cast<std::uint32_t>(n);
        for (std::size_t i = n; i-- > 0;) {
            next_end_[i] = aligned_[i] != 0 ? static_cast<std::uint32_t>(i) : next_end_[i + 1];
        }
        if (run_ends_) {
            add_run_ends(row);
        }
        cost_.assign(n + 1, std::numeric_limits<std::uint32_t>::max());
        step_.resize(n + 1);
        costs_ = &out.costs();
        open_ = out.open();
        // Going on with the open match may cost less than the match alone (a longer length
        // whose symbol is commoner): the row's costs start from the open match's, so that
        // such a step stays at or above zero.
        cost_[0] = open_.length > 0 ? costs_->match(open_.length, open_.distance) : 0;
        if (cache_ != nullptr && cache_->filled) {
            replay(row, out);
        } else {
            search(row, start, last_copy, period);
        }
        path_.clear();
        for (std::size_t i = n; i > 0; i -= step_[i].length) {
            path_.push_back(step_[i]);
        }
        std::size_t p = 0;
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            if (it->length == 1) {
                out.literal(row[p]);
            } else {
                out.match(it->length, it->distance);
            }
            p += it->length;
        }
    }

  private:
    using Candidate = MatchCache::Candidate;
    static constexpr std::uint16_t kRestOnly = MatchCache::kRestOnly;
    struct Match {
        unsigned length = 0;
        unsigned distance = 0;
    };
    struct Row {
        std::size_t begin;
        std::uint64_t last_copy;
    };

    // Lets matches also end at the second byte of every run of `row` (next_end_ holds the
    // group starts already). A pass of its own: folded into the one before, it cost about
    // 1 % more instructions at the module sizes without run ends.
    void add_run_ends(const std::vector<std::uint8_t>& row) {
        for (std::size_t i = row.size(); i-- > 0;) {
            if (i >= 2 && row[i] == row[i - 1] && row[i - 1] != row[i - 2]) {
                next_end_[i] = static_cast<std::uint32_t>(i);
            } else if (aligned_[i] == 0) {
                next_end_[i] = next_end_[i + 1];
            }
        }
    }

    // Shortest path through the row from matches read back from the cache.
    template <class Out>
    void replay(const std::vector<std::uint8_t>& row, Out&) {
        const std::size_t n = row.size();
        const auto& first = cache_->first;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t k = cache_->next++;
            const std::uint32_t here = cost_[i];
            relax(i + 1, here + costs_->literal(row[i]), {1, 0});
            unsigned reached = kMinMatch - 1;
            for (std::uint32_t c = first[k]; c < first[k + 1]; ++c) {
                const Candidate& m = cache_->candidates[c];
                const unsigned len = m.length & ~kRestOnly;
                relax_match(i, here, (m.length & kRestOnly) != 0 ? len - 1 : reached, len,
                            m.distance);
                reached = std::max(reached, len);
            }
        }
    }

    // Shortest path through the row with the matches the hash chains find: every byte a
    // literal or the end of a match, priced at the costs of the block the row goes into. For
    // each length only the nearest distance reaching it is tried.
    void search(const std::vector<std::uint8_t>& row, std::uint64_t start, std::uint64_t last_copy,
                unsigned period) {
        // Images parsed several times (with a cache) are small; where a byte holds whole
        // modules, their matches of three bytes pay for the longer chains.
        short_key_ = cache_ != nullptr && period == 1 ? kMinMatch : 4;
        // Groups of modules 8 bytes and longer begin at few places: in smaller images the short
        // chain goes deeper there, and finds the rows whose groups agree.
        const bool wide = wide_long_depth_ > 0;
        const int short_depth = wide                   ? wide_short_depth_
                                : period >= 8 && deep_ ? 2 * kShortDepth
                                                       : kShortDepth;
        const int long_depth = wide ? wide_long_depth_ : kChainDepth;
        // Where both keys are the same bytes (1 and 2 px), the long chain alone is walked: it
        // holds the short one's candidates.
        key_bytes_ = wide ? 16 : std::clamp<std::size_t>(2 * period, short_key_, 16);
        drop_before(start);
        const std::size_t begin = buf_.size();
        buf_.insert(buf_.end(), row.begin(), row.end());
        const std::size_t end = buf_.size();
        prev_.resize(end, -1);
        short_prev_.resize(end, -1);
        for (std::size_t i = 0; i < row.size(); ++i) {
            pos_.push_back(start + i);
        }
        ends_.resize(end, end + removed_);
        rows_.push_back({begin, last_copy});

        const std::size_t n = end - begin;
        const bool probe_open =
            open_probe_ && open_.length > 0 &&
            std::find(probes_.begin(), probes_.end(), open_.distance) == probes_.end();
        // The open match's distance goes with the probes compared before the chains.
        const std::size_t early = probes_.size() - late_probes_ + (probe_open ? 1 : 0);
        if (probe_open) {
            probes_.insert(probes_.begin() + static_cast<std::ptrdiff_t>(early - 1),
                           open_.distance);
        }
        find_probe_sources(start, n);
        std::size_t skip_to = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t p = begin + i;
            const std::uint32_t here = cost_[i];
            relax(i + 1, here + costs_->literal(buf_[p]), {1, 0});
            if (cache_ != nullptr) {
                cache_->first.push_back(static_cast<std::uint32_t>(cache_->candidates.size()));
            }
            unsigned reached = kMinMatch - 1;
            // The rest of a run from its second byte on, at distance 1: the hash chains find it
            // only where a group of modules begins (every byte where a byte holds whole ones).
            if (period > 1 && i >= 1 && buf_[p] == buf_[p - 1] &&
                (i == 1 || buf_[p - 1] != buf_[p - 2])) {
                const auto len = static_cast<unsigned>(common_length(
                    &buf_[p - 1], &buf_[p], std::min<std::size_t>(kMaxMatch, end - p)));
                if (len > reached) {
                    relax_match(i, here, reached, len, 1);
                    if (cache_ != nullptr) {
                        cache_->candidates.push_back({static_cast<std::uint16_t>(len), 1});
                    }
                    reached = len;
                }
            }
            if (aligned_[i] == 0) {
                // Module edges inside a group are compared with the earlier rows only.
                if (edge_probes_ && i > 0 && buf_[p] != buf_[p - 1] && i >= skip_to) {
                    probe(p, i, start + i, end, here, reached, 0, early);
                }
                continue;
            }
            // The same place in the earlier rows first; where that gives a long match, the
            // chains seldom find a better one. Then nearest candidates first: the short chain
            // finds near matches of one module group, the long chain the far and long ones.
            // Inside a match of the longest length, other starts seldom pay.
            if (i >= skip_to) {
                probe(p, i, start + i, end, here, reached, 0, early);
            }
            if (i >= skip_to && reached < kProbeEnough) {
                if (key_bytes_ != short_key_ && p + short_key_ <= end) {
                    walk(short_head_[short_hash(p)], short_prev_, short_depth, p, i, end, here,
                         reached);
                }
                if (p + key_bytes_ <= end) {
                    walk(head_[hash(p)], prev_, long_depth, p, i, end, here, reached);
                }
                if (reached == kMaxMatch) {
                    skip_to = i + kMaxMatch;
                }
            }
            if (i >= skip_to && early < probes_.size() && reached < kProbeEnough) {
                probe(p, i, start + i, end, here, reached, early, probes_.size());
            }
            insert(p, end);
        }
        if (probe_open) {
            probes_.erase(probes_.begin() + static_cast<std::ptrdiff_t>(early - 1));
        }
        // Later rows reach this one through its last repetition.
        for (std::size_t i = begin; i < end; ++i) {
            pos_[i] += last_copy - start;
        }
    }

    // For each probe distance, the earlier row that stands that far before the row being coded.
    void find_probe_sources(std::uint64_t start, std::size_t n) {
        probe_at_.assign(probes_.size(), Probe{});
        for (std::size_t k = 0; k < probes_.size(); ++k) {
            if (probes_[k] > start) {
                continue;
            }
            const std::uint64_t from = start - probes_[k];
            // The rows before this one stand in stream order: the last that begins before the
            // stretch ends is the one it may overlap.
            const auto after =
                std::partition_point(rows_.begin(), rows_.end() - 1,
                                     [&](const Row& row) { return pos_[row.begin] < from + n; });
            for (auto r = static_cast<std::size_t>(after - rows_.begin()); r-- > 0;) {
                const std::size_t b = rows_[r].begin;
                const std::size_t e = rows_[r + 1].begin;
                if (b == e) {
                    continue;
                }
                if (from < pos_[b] + (e - b)) {
                    probe_at_[k] = {b, e, pos_[b], 0, 0};
                }
                break;
            }
        }
    }

    // The probes at position p (row offset i, stream position `at`): a match that reaches the
    // row's end is tried even where a nearer one is as long, as it may run on after the row.
    // Each probe compares a stretch of agreement once, to its end; inside it, a match that ends
    // where one tried at an earlier offset ends is tried at its full length only, since the
    // lengths between were tried from there.
    [[gnu::always_inline]] void probe(std::size_t p, std::size_t i, std::uint64_t at,
                                      std::size_t end, std::uint32_t here, unsigned& reached,
                                      std::size_t k_begin, std::size_t k_end) {
        for (std::size_t k = k_begin; k < k_end; ++k) {
            Probe& pr = probe_at_[k];
            if (pr.end == 0) {
                continue;
            }
            if (i >= pr.agree_to) {
                const std::uint64_t from = at - probes_[k];
                if (from < pr.pos || from >= pr.pos + (pr.end - pr.begin)) {
                    continue;
                }
                const auto q = static_cast<std::size_t>(pr.begin + (from - pr.pos));
                pr.agree_to = i + common_length(&buf_[q], &buf_[p], std::min(end - p, pr.end - q));
            }
            const auto len =
                static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, pr.agree_to - i));
            if (len < kMinMatch || (len <= reached && p + len != end)) {
                continue;
            }
            const bool rest = i + len == pr.tried_to;
            pr.tried_to = i + len;
            relax_match(i, here, rest ? len - 1 : reached, len, probes_[k]);
            if (cache_ != nullptr) {
                cache_->candidates.push_back(
                    {static_cast<std::uint16_t>(len | (rest ? kRestOnly : 0)),
                     static_cast<std::uint16_t>(probes_[k])});
            }
            reached = std::max(reached, len);
        }
    }

    // Tries the candidates of one chain from `q` on for position p (row offset i) that reach
    // further than `reached`, and records them where a cache is filled. Inlined at both uses:
    // it runs at every group start, and the compiler left alone keeps one copy for both.
    [[gnu::always_inline]] void walk(std::int32_t q, const std::vector<std::int32_t>& prev,
                                     int depth, std::size_t p, std::size_t i, std::size_t end,
                                     std::uint32_t here, unsigned& reached) {
        for (; q >= 0 && depth-- > 0; q = prev[q]) {
            const std::uint64_t dist = pos_[p] - pos_[q];
            if (dist > kWindow) {
                return;
            }
            const auto q_end = static_cast<std::size_t>(ends_[q] - removed_);
            const std::size_t cap = std::min<std::size_t>({kMaxMatch, end - p, q_end - q});
            const auto len = static_cast<unsigned>(common_length(&buf_[q], &buf_[p], cap));
            if (len <= reached) {
                continue;
            }
            const auto d = static_cast<unsigned>(dist);
            relax_match(i, here, reached, len, d);
            if (cache_ != nullptr) {
                cache_->candidates.push_back(
                    {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(d)});
            }
            reached = len;
            if (len == cap) {
                return;
            }
        }
    }

    // Relaxes the lengths above `reached` (below `len`) up to `len` of a match at distance d from
    // row offset i, ending where a match may.
    void relax_match(std::size_t i, std::uint32_t here, unsigned reached, unsigned len,
                     unsigned d) {
        reached = std::min(reached, len - 1);  // a probe may be no longer than those before
        if (i == 0 && open_.length > 0 && d == open_.distance) {
            // Goes on with the match left open before the row: only the longer match's extra
            // cost counts (here, the row's start, is at least the open match's cost).
            const std::uint32_t open_cost = costs_->match(open_.length, d);
            const auto relax_length = [&](unsigned l) {
                const unsigned total = open_.length + l;
                const std::uint32_t cost =
                    total <= kMaxMatch ? costs_->match(total, d)
                    : total - kMaxMatch >= kMinMatch
                        ? costs_->match(kMaxMatch, d) + costs_->match(total - kMaxMatch, d)
                        : costs_->match(total - kMinMatch, d) + costs_->match(kMinMatch, d);
                relax(l, here + cost - open_cost, {l, d});
            };
            for (std::size_t e = next_end_[reached + 1]; e < len; e = next_end_[e + 1]) {
                relax_length(static_cast<unsigned>(e));
            }
            relax_length(len);
            return;
        }
        const unsigned dc = distance_code(d);
        const std::uint32_t dist_cost =
            here + costs_->dist[dc] + kDistExtra[dc] * deflate::Costs::kUnit;
        const auto relax_length = [&](unsigned l) {
            const auto& lc = kLengthCodes[l];
            relax(i + l, dist_cost + costs_->lit[lc.symbol] + lc.extra_bits * deflate::Costs::kUnit,
                  {l, d});
        };
        for (std::size_t e = next_end_[i + reached + 1]; e < i + len; e = next_end_[e + 1]) {
            relax_length(static_cast<unsigned>(e - i));
        }
        relax_length(len);
        if (i + len == n_ && (d == after_.copies || (after_.band > 0 && d % after_.band == 0))) {
            // The copies after the row go on with this match: it costs its share of theirs.
            relax(n_, here + len * costs_->match(kMaxMatch, d) / kMaxMatch, {len, d});
        }
    }

    void relax(std::size_t to, std::uint32_t cost, Match step) {
        if (cost < cost_[to]) {
            cost_[to] = cost;
            step_[to] = step;
        }
    }

    MatchCache* cache_;
    // Images of up to this many bytes of distinct rows walk the short chain deeper.
    static constexpr std::uint64_t kDeepBelow = std::uint64_t{1} << 16;
    bool deep_;
    const deflate::Costs* costs_ = nullptr;  // of the block the row goes into
    OpenMatch open_;                         // the match the row may go on with
    std::size_t n_ = 0;                      // bytes of the row
    After after_;                            // what follows the row

    // Where a probe looks in buf_ for the row being coded, and its last match.
    struct Probe {
        std::size_t begin = 0;     // the earlier row in buf_
        std::size_t end = 0;       // 0: no row at the probe's distance
        std::uint64_t pos = 0;     // stream position of buf_[begin]
        std::size_t agree_to = 0;  // row offset where the last stretch of agreement ends
        std::size_t tried_to = 0;  // where the last match tried ends
    };
    std::vector<unsigned> probes_;  // distances, each at most the window
    std::size_t late_probes_ = 0;   // of probes_, the last ones, compared after the chains
    bool edge_probes_ = false;      // probes also where the byte value changes
    bool open_probe_ = false;       // probes also at the open match's distance
    bool run_ends_ = false;         // matches may end at a run's second byte
    int wide_short_depth_ = 0;      // with a long key of 16 bytes: the depths,
    int wide_long_depth_ = 0;       // 0 for none
    static constexpr unsigned kProbeEnough = 32;  // a probe's match this long: no chains walked
    std::vector<Probe> probe_at_;

    static constexpr unsigned kMaxHashBits = 15;
    unsigned hash_bits_ = 8;
    // Keys of two whole module groups where those are short: on these rows one group alone
    // repeats everywhere, and its chains would be long and mostly useless.
    std::size_t key_bytes_ = 4;
    std::size_t short_key_ = 4;  // bytes hashed for the short chain
    static constexpr int kShortDepth = 4;
    static constexpr int kChainDepth = 8;

    std::size_t hash(std::size_t i) const { return hash_key(&buf_[i], key_bytes_, hash_bits_); }
    std::size_t short_hash(std::size_t i) const {
        std::uint32_t key = 0;
        if (short_key_ == 4) {
            std::memcpy(&key, &buf_[i], 4);
        } else {
            std::memcpy(&key, &buf_[i], kMinMatch);
        }
        return (key * 2654435761u) >> (32 - hash_bits_);
    }
    void insert(std::size_t i, std::size_t end) {
        if (key_bytes_ != short_key_ && i + short_key_ <= end) {
            const std::size_t h = short_hash(i);
            short_prev_[i] = short_head_[h];
            short_head_[h] = static_cast<std::int32_t>(i);
        }
        if (i + key_bytes_ <= end) {
            const std::size_t h = hash(i);
            prev_[i] = head_[h];
            head_[h] = static_cast<std::int32_t>(i);
        }
    }

    // Forgets rows that no match from `start` on can reach; compacts now and then.
    void drop_before(std::uint64_t start) {
        std::size_t keep = 0;
        while (keep < rows_.size() && start - rows_[keep].last_copy > kWindow) {
            ++keep;
        }
        if (keep == 0) {
            return;
        }
        const std::size_t cut = keep < rows_.size() ? rows_[keep].begin : buf_.size();
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(keep));
        if (cut < kCompactAt) {
            return;  // stale chain entries fail the distance check until then
        }
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(cut));
        pos_.erase(pos_.begin(), pos_.begin() + static_cast<std::ptrdiff_t>(cut));
        ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(cut));
        prev_.erase(prev_.begin(), prev_.begin() + static_cast<std::ptrdiff_t>(cut));
        short_prev_.erase(short_prev_.begin(),
                          short_prev_.begin() + static_cast<std::ptrdiff_t>(cut));
        const auto shift = static_cast<std::int32_t>(cut);
        const auto rebase = [shift](std::int32_t& v) { v = v >= shift ? v - shift : -1; };
        std::for_each(head_.begin(), head_.end(), rebase);
        std::for_each(prev_.begin(), prev_.end(), rebase);
        std::for_each(short_head_.begin(), short_head_.end(), rebase);
        std::for_each(short_prev_.begin(), short_prev_.end(), rebase);
        for (Row& r : rows_) {
            r.begin -= cut;
        }
        removed_ += cut;
    }
    static constexpr std::size_t kCompactAt = 2 * kWindow;

    std::vector<std::uint8_t> buf_;    // distinct rows, oldest first
    std::vector<std::uint64_t> pos_;   // stream position of each byte in buf_
    std::vector<std::uint64_t> ends_;  // end of each byte's row, counting removed bytes too
    std::vector<std::int32_t> prev_;
    std::vector<std::int32_t> head_;
    std::vector<std::int32_t> short_prev_;
    std::vector<std::int32_t> short_head_;
    std::deque<Row> rows_;
    std::uint64_t removed_ = 0;  // bytes compacted away so far
    std::vector<std::uint32_t> cost_;
    std::vector<Match> step_;
    std::vector<Match> path_;
    std::vector<std::uint8_t> aligned_;
    // Per row offset: the first place from it where a match may end.
    std::vector<std::uint32_t> next_end_;
};

// Turns runs of byte values into deflate tokens for `Out` (literal(v), match(len, dist)).
// Adjacent runs of the same value merge, also across rows.
template <class Out>
class RunCoder {
  public:
    explicit RunCoder(Out& out) : out_(out) {}

    void push(std::uint8_t v, std::uint64_t n) {
        if (n == 0) {
            return;
        }
        adler_.add(v, n);
        if (pending_ > 0 && v == value_) {
            pending_ += n;
            return;
        }
        flush();
        value_ = v;
        pending_ = n;
    }

    // Writes the match held open and the run collected so far.
    void flush() {
        close_open();
        end_run();
    }

    // A distinct row, or the part of it from byte `offset` on, coded with back-references into
    // earlier rows. `start` is where it begins in the stream, `last_copy` where its last
    // repetition does.
    void row(const std::vector<std::uint8_t>& bytes, std::uint64_t start, std::uint64_t last_copy,
             unsigned period, std::size_t offset, After after, RowMatcher& matcher) {
        end_run();
        adler_.add_bytes(bytes);
        Joiner joiner{*this};
        matcher.code(bytes, start, last_copy, period, offset, after, joiner);
    }

    // The distance of the match held open after the last row, or 0.
    unsigned open_distance() const { return open_length_ > 0 ? open_distance_ : 0; }

    // `rows` Up rows of zeros, `length` bytes each, as a copy of what stands `distance` bytes
    // before them, which are such rows too; held open for the next row. With `then` (another
    // such distance), the last match copies from there instead, where up_rows_tail() says it
    // can without a match more: the next row may run on further at that distance.
    void copy_up_rows(std::uint64_t rows, std::uint64_t length, unsigned distance,
                      unsigned then = 0) {
        end_run();
        adler_.add_repeats(2, 2 * length, length, rows);
        const std::uint64_t tail = up_rows_tail(rows, length, distance);
        if (then == 0 || then == distance || tail == 0) {
            copies(rows * length, distance, true);
            return;
        }
        copies(rows * length - tail, distance, false);
        emit_copies(tail, then, true);
    }
    // The bytes of the last match that copy_up_rows() would write, where the matches before it
    // are as many as they are anyway and it lies inside the Up rows; else 0.
    std::uint64_t up_rows_tail(std::uint64_t rows, std::uint64_t length, unsigned distance) const {
        const std::uint64_t total = rows * length;
        const std::uint64_t all = total + (open_at(distance) ? open_length_ : 0);
        const std::uint64_t rest = all % kMaxMatch;
        const std::uint64_t tail = rest >= kMinMatch ? rest : rest + kMinMatch;
        return all >= kMaxMatch + kMinMatch && tail <= total ? tail : 0;
    }
    // The `length` bytes from `bytes` on, which repeat those `distance` bytes before them.
    void match(const std::uint8_t* bytes, unsigned length, unsigned distance) {
        flush();
        adler_.add_bytes(bytes, length);
        out_.match(length, distance);
    }

    // `times` more copies of the row just written, each copying the one before.
    void repeat_row(const std::vector<std::uint8_t>& bytes, std::uint64_t times) {
        if (times == 0) {
            return;
        }
        adler_.add_copies(bytes, times);
        end_run();
        const auto distance = static_cast<unsigned>(bytes.size());
        // A row that ended copying the row above has its repetitions go on with that match.
        if (times * bytes.size() < kMinMatch && !open_at(distance)) {
            close_open();
            for (std::uint64_t t = 0; t < times; ++t) {
                literals(bytes);
            }
            return;
        }
        copies(times * bytes.size(), distance, true);
    }

    // `bytes` once more, as a copy of what stands `distance` bytes before.
    void copy(const std::vector<std::uint8_t>& bytes, unsigned distance) {
        flush();
        adler_.add_bytes(bytes);
        if (bytes.size() < kMinMatch) {
            literals(bytes);
            return;
        }
        emit_copies(bytes.size(), distance, true);
    }

    // `rows` more copies of the Up row of zeros just written, `length` <= 32 KiB bytes each
    // (the filter byte 2, then zeros). Every match is as long as a match can be: one whose 258
    // bytes and the byte before them are zeros copies at distance 1; one that takes in a filter
    // byte copies the row before. A single length symbol and no length extra bits cost less
    // than a run per row, and fewer matches than copies of whole rows.
    void repeat_up_rows(std::uint64_t rows, std::uint64_t length) {
        if (rows == 0) {
            return;
        }
        flush();
        adler_.add_repeats(2, 2 * length, length, rows);
        const std::uint64_t total = rows * length;
        const auto distance = static_cast<unsigned>(length);
        if (length <= kMaxMatch + 1) {
            // No 258 zeros follow a zero anywhere: every match copies the row before.
            emit_copies(total, distance);
            return;
        }
        // Offsets from the first copied filter byte; filter bytes stand at multiples of length,
        // and `phase` is the offset's distance from the last one (length > 259 > a match).
        std::uint64_t at = 0;
        std::uint64_t phase = 0;
        const auto emit = [&](std::uint64_t len) {
            const bool zeros = phase > 1 && length - phase >= len;
            out_.match(static_cast<unsigned>(len), zeros ? 1 : distance);
            at += len;
            phase += len;
            if (phase >= length) {
                phase -= length;
            }
        };
        while (total - at >= kMaxMatch + kMinMatch) {
            if (phase > 1) {
                // As many matches of zeros as fit before the next filter byte, at once.
                const std::uint64_t k =
                    std::min((length - phase) / kMaxMatch, (total - at - kMinMatch) / kMaxMatch);
                if (k > 0) {
                    out_.match(kMaxMatch, 1, k);
                    at += k * kMaxMatch;
                    phase += k * kMaxMatch;
                    continue;
                }
            }
            emit(kMaxMatch);
        }
        if (total - at > kMaxMatch) {
            emit(total - at - kMinMatch);
        }
        emit(total - at);
    }

  private:
    // Writes the run collected so far, if any, and leaves a match held open as it is: while a
    // run is collected none is (push() writes it before a run begins, and whatever holds one
    // ends the run first).
    void end_run() {
        if (pending_ == 0) {
            return;
        }
        // The byte before a run always differs from it, so each run opens with a literal.
        out_.literal(value_);
        const std::uint64_t rest = pending_ - 1;
        pending_ = 0;
        if (rest < kMinMatch) {
            for (std::uint64_t k = 0; k < rest; ++k) {
                out_.literal(value_);
            }
            return;
        }
        emit_copies(rest, 1);
    }

    void literals(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) {
            out_.literal(b);
        }
    }

    // The tokens of a distinct row pass through here: where its first is a match at the
    // distance of the open one, the row goes on copying the row above, and the two become one.
    struct Joiner {
        RunCoder& coder;
        const deflate::Costs& costs() { return coder.out_.costs(); }
        OpenMatch open() const { return {coder.open_length_, coder.open_distance_}; }
        void literal(std::uint8_t v) {
            coder.close_open();
            coder.out_.literal(v);
        }
        // Every match is held open, joined or not: the row's last may go on in what follows it.
        void match(unsigned length, unsigned distance) { coder.copies(length, distance, true); }
    };

    bool open_at(unsigned distance) const { return open_length_ > 0 && open_distance_ == distance; }

    // `length` bytes at `distance`, lengthening the open match where it has that distance.
    void copies(std::uint64_t length, unsigned distance, bool hold) {
        if (open_at(distance)) {
            length += open_length_;
            open_length_ = 0;
        }
        close_open();
        emit_copies(length, distance, hold);
    }

    // Writes the match held open, if any.
    void close_open() {
        if (open_length_ > 0) {
            out_.match(open_length_, open_distance_);
            open_length_ = 0;
        }
    }

    // `total` bytes that repeat what stands `distance` bytes before them (total >= 3 or 0).
    // With `hold`, the last match stays open: close_open() or the next row writes it.
    void emit_copies(std::uint64_t total, unsigned distance, bool hold = false) {
        std::uint64_t full = total / kMaxMatch;
        std::uint64_t tail = total % kMaxMatch;
        if (tail != 0 && tail < kMinMatch && full > 0) {
            --full;  // 258 + 1 or 2 bytes become two matches of 3 and more
            tail += kMaxMatch;
        }
        if (hold && tail == 0 && full > 0) {
            --full;
            tail = kMaxMatch;
        }
        if (full > 0) {
            out_.match(kMaxMatch, distance, full);
        }
        if (tail > kMaxMatch) {
            out_.match(static_cast<unsigned>(tail - kMinMatch), distance);
            tail = kMinMatch;
        }
        if (tail > 0 && hold) {
            open_length_ = static_cast<unsigned>(tail);
            open_distance_ = distance;
        } else if (tail > 0) {
            out_.match(static_cast<unsigned>(tail), distance);
        }
    }

  public:
    std::uint32_t adler() const { return adler_.value(); }

  private:
    Out& out_;
    std::uint8_t value_ = 0;
    std::uint64_t pending_ = 0;
    unsigned open_length_ = 0;  // 0: no match held open
    unsigned open_distance_ = 0;
    RunAdler adler_;
};

struct PixelRun {
    bool dark;
    std::uint64_t length;
};

// Feeds one scanline's bytes (without its filter byte) to `runs`; pixels are MSB first, light
// pixels and the bits past the right edge 1, or 0 where `light_zero`.
template <class Runs>
void push_row_bytes(const std::vector<PixelRun>& pixels, bool light_zero, Runs& runs) {
    unsigned acc = 0;
    unsigned bits = 0;
    for (const PixelRun& run : pixels) {
        std::uint64_t len = run.length;
        const unsigned ones = run.dark == light_zero ? 0xFFu : 0u;
        if (bits > 0) {
            const unsigned take = static_cast<unsigned>(std::min<std::uint64_t>(len, 8 - bits));
            acc = ((acc << take) | (ones & ((1u << take) - 1))) & 0xFFu;
            bits += take;
            len -= take;
            if (bits == 8) {
                runs.push(static_cast<std::uint8_t>(acc), 1);
                acc = 0;
                bits = 0;
            }
        }
        if (len >= 8) {
            runs.push(static_cast<std::uint8_t>(ones), len / 8);
            len %= 8;
        }
        if (len > 0) {
            acc = ones & ((1u << len) - 1);
            bits = static_cast<unsigned>(len);
        }
    }
    if (bits > 0) {
        const unsigned pad = 8 - bits;
        const unsigned fill = light_zero ? 0u : (1u << pad) - 1;
        runs.push(static_cast<std::uint8_t>(((acc << pad) | fill) & 0xFFu), 1);
    }
}

// Whether module row m, counting the quiet zone's rows, lies above or below the symbol.
bool quiet_row(const ModuleImage& image, std::uint64_t m) {
    return m < image.quiet || m >= image.quiet + static_cast<std::uint64_t>(image.modules);
}

// Whether module row m, counting the quiet zone's rows, has no dark module.
bool light_row(const ModuleImage& image, std::uint64_t m) {
    if (quiet_row(image, m)) {
        return true;
    }
    const auto modules = static_cast<std::ptrdiff_t>(image.modules);
    const auto first = image.dark.begin() + static_cast<std::ptrdiff_t>(m - image.quiet) * modules;
    return std::all_of(first, first + modules, [](std::uint8_t d) { return d == 0; });
}

// The pixel runs of module row m, counting the quiet zone's rows and columns.
void row_pixels(const ModuleImage& image, std::uint64_t m, std::uint64_t side,
                std::vector<PixelRun>& pixels) {
    pixels.clear();
    if (quiet_row(image, m)) {
        pixels.push_back({false, side});
        return;
    }
    const std::uint64_t q = image.quiet * image.module_px;
    const std::uint8_t* modules = image.dark.data() + static_cast<std::size_t>(m - image.quiet) *
                                                          static_cast<std::size_t>(image.modules);
    pixels.push_back({false, q});
    for (int c = 0; c < image.modules; ++c) {
        const bool dark = modules[c] != 0;
        if (pixels.back().dark == dark) {
            pixels.back().length += image.module_px;
        } else {
            pixels.push_back({dark, image.module_px});
        }
    }
    if (pixels.back().dark) {
        pixels.push_back({false, q});
    } else {
        pixels.back().length += q;
    }
}

// Writes a scanline's bytes after its filter byte into `row`, sized to the line beforehand.
struct ByteCollector {
    std::uint8_t* out;
    void push(std::uint8_t v, std::uint64_t n) {
        if (n == 1) {
            *out++ = v;
        } else {
            std::memset(out, v, static_cast<std::size_t>(n));
            out += n;
        }
    }
};

// Makes `row` the unfiltered scanline of `pixels`: filter None, then `line` - 1 bytes.
void make_scanline(const std::vector<PixelRun>& pixels, bool light_zero, std::uint64_t line,
                   std::vector<std::uint8_t>& row) {
    row.resize(static_cast<std::size_t>(line));
    row[0] = 0;  // filter None
    ByteCollector collect{row.data() + 1};
    push_row_bytes(pixels, light_zero, collect);
}

struct ByteCounter {
    std::array<std::uint64_t, 256>& histogram;
    void push(std::uint8_t v, std::uint64_t n) { histogram[v] += n; }
};

// The unfiltered scanline of module row m, filter byte first: made once into `cache`.
const std::vector<std::uint8_t>& scanline(const ModuleImage& image, std::uint64_t m,
                                          std::uint64_t side, bool light_zero, MatchCache& cache) {
    if (cache.scanlines.empty()) {
        cache.scanlines.resize(
            static_cast<std::size_t>(static_cast<std::uint64_t>(image.modules) + 2 * image.quiet));
    }
    std::vector<std::uint8_t>& row = cache.scanlines[static_cast<std::size_t>(m)];
    if (row.empty()) {
        std::vector<PixelRun> pixels;
        row_pixels(image, m, side, pixels);
        make_scanline(pixels, light_zero, (side + 7) / 8 + 1, row);
    }
    return row;
}

// Costs to begin the first parse with: each byte value priced by its share of the distinct
// rows' bytes, as if all were literals, so that a parse of rows with few byte values does not
// take short matches for cheap. With a cache, the scanlines are made into it once for the
// parses to come; without, the bytes are only counted from the pixel runs.
deflate::Costs first_costs(const ModuleImage& image, std::uint64_t side, bool light_zero,
                           MatchCache* cache) {
    std::array<std::uint64_t, 256> histogram{};
    ByteCounter counter{histogram};
    std::vector<PixelRun> pixels;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    // The quiet zone's rows above and below count once each.
    for (std::uint64_t m = image.quiet > 0 ? image.quiet - 1 : 0;
         m < std::min(rows, image.quiet + static_cast<std::uint64_t>(image.modules) + 1); ++m) {
        if (cache != nullptr) {
            for (std::uint8_t b : scanline(image, m, side, light_zero, *cache)) {
                ++histogram[b];
            }
        } else {
            row_pixels(image, m, side, pixels);
            ++histogram[0];  // filter None
            push_row_bytes(pixels, light_zero, counter);
        }
    }
    deflate::Counts counts;
    for (std::size_t v = 0; v < 256; ++v) {
        counts.literal(static_cast<std::uint8_t>(v), histogram[v]);
    }
    deflate::Costs costs = deflate::estimated_costs();
    const deflate::Costs shares = deflate::costs_from(counts);
    std::copy(shares.lit.begin(), shares.lit.begin() + 256, costs.lit.begin());
    return costs;
}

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
    std::vector<std::int32_t> head_ = std::vector<std::int32_t>(std::size_t{1} << kHashBits);
    std::vector<std::uint32_t> stamp_ = std::vector<std::uint32_t>(std::size_t{1} << kHashBits);
    std::vector<std::int32_t> prev_;
    std::uint32_t generation_ = 0;
};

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

// Modules of 64 pixels and more are whole runs of 8 bytes and more: runs and matches of whole
// module groups are then as good as a full search, and far quicker.
constexpr std::uint64_t kMatchBelow = 64;

// Distinct rows of up to this many bytes in all are parsed three times, and of up to twice as
// many (version 40 at one pixel a module) twice: a third parse gains little there.
constexpr std::uint64_t kRepeatParseBelow = std::uint64_t{1} << 12;

// Streams of up to this many bytes are made once more with the fixed code's costs: in larger
// ones a code of their own has paid for its header.
constexpr std::size_t kFixedTrialBelow = 1024;

// Bytes of a long run at a row's end that the matcher still sees: more than one match covers.
constexpr std::size_t kKeepOfRun = kMaxMatch + 8;

// Rows of 1-pixel modules coded as one stretch, at most.
constexpr std::size_t kStripBytes = kWindow;

// The whole uncompressed stream, band by band: one unfiltered scanline per module row, then its
// module_px - 1 repetitions.
template <class Runs>
void push_image(const ModuleImage& image, std::uint64_t side, bool light_zero, Runs& runs,
                MatchCache* cache) {
    const std::uint64_t row_bytes = (side + 7) / 8;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    std::vector<PixelRun> pixels;
    pixels.reserve(static_cast<std::size_t>(image.modules) + 2);
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> inner;
    RowMatcher matcher(image.module_px < kMatchBelow ? rows * (row_bytes + 1) : 0, cache);
    AlignedMatcher aligned;
    // Bytes after which module and byte boundaries meet again: lcm(module_px, 8) / 8.
    const auto period =
        static_cast<unsigned>(image.module_px / std::gcd(image.module_px, std::uint64_t{8}));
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
    const std::vector<unsigned> periods =
        image.module_px >= 2 && image.module_px < kMatchBelow
            ? band_periods(image, static_cast<unsigned>(kWindow / band_bytes))
            : std::vector<unsigned>{};
    std::vector<unsigned> probes;
    if ((image.module_px - 1) * line <= 2 * kMaxMatch) {
        for (unsigned k : periods) {
            probes.push_back(static_cast<unsigned>(k * band_bytes));
        }
    }
    const bool periodic = !probes.empty();
    // Periodic images keep the scanlines of the symbol's last rows, and make the next one ahead
    // of its band: where a band's Up rows end decides how far the next row can go on copying.
    // Bands up to 32 back are tried (measured: farther ones gain 0.1 % for 3 % more time).
    const std::uint64_t bands_back = std::min<std::uint64_t>(32, kWindow / band_bytes);
    const std::uint64_t symbol_end = image.quiet + static_cast<std::uint64_t>(image.modules);
    std::vector<std::vector<std::uint8_t>> recent(periodic ? bands_back + 2 : 0);
    std::vector<std::uint64_t> recent_of(recent.size(), rows);  // the module row in each slot
    const auto recent_row = [&](std::uint64_t m) -> const std::vector<std::uint8_t>& {
        if (cache != nullptr) {
            return scanline(image, m, side, light_zero, *cache);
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
    // Where a group holds four modules of more than two bytes each (module sizes of 18, 22,
    // 26 ... px), matches may also end at a run's second byte, which pays there; with two
    // modules to a group (20, 28 ... px) it gains less than it costs.
    const bool run_ends = image.module_px >= 18 && image.module_px % 4 == 2;
    bool edges = false;
    // Elsewhere the rows are compared with the row above where a group of modules begins and,
    // but for run ends, at every module edge too, where the chains do not look. With run ends
    // the edges find nothing that the group starts do not (measured: as small without them,
    // and about 7 % quicker).
    std::size_t late = 0;
    if (!periodic && image.module_px >= 2 && image.module_px < kMatchBelow && line <= kWindow) {
        probes.push_back(static_cast<unsigned>(line));
        edges = !run_ends;
        // Rows that repeat those a period above, in bands too long for the layout above: each
        // row is also compared with the last copy of the row a period up, which the chains,
        // nearest first, often miss for other copies (2331 x "a" at 12 px 8051 -> 5859 bytes).
        // After the chains (measured: before them, the far distance took lengths that nearer
        // matches had too, and 10 px came out larger), and not at the edges inside a group
        // (they gain 0.5 to 5.5 % more at 6, 7 and 10 px for 5 to 8 % more instructions).
        // (k = 1 is the row above, compared already.)
        for (unsigned k : periods) {
            if (k > 1) {
                probes.push_back(
                    static_cast<unsigned>(k * band_bytes - (image.module_px - 1) * line));
                ++late;
            }
        }
    }
    matcher.set_probes(probes, edges, periodic, late);
    matcher.set_run_ends(run_ends);
    // Where a group of modules is a single byte or a single module (4 px, and multiples of
    // 8 px), two groups are a few modules that most places share: the long chain is keyed on
    // 16 bytes instead. Its depth and the short chain's, measured: where a byte is a module
    // (8 px), the short chain's four bytes are as common as they come and it looks half as
    // deep again; from 24 px, where the matches found are long, the long chain looks five deep.
    if (image.module_px == 4 || (image.module_px % 8 == 0 && image.module_px < kMatchBelow)) {
        matcher.set_wide_key(image.module_px == 8 ? 6 : 4, image.module_px >= 24 ? 5 : 8);
    }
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
        if (cache != nullptr) {
            row = scanline(image, module_row, side, light_zero, *cache);
        } else if (periodic) {
            row = recent_row(module_row);
        } else {
            row_pixels(image, module_row, side, pixels);
            row.clear();
        }
        if (image.module_px >= kMatchBelow) {
            if (AlignedMatcher::pays(period)) {
                make_scanline(pixels, light_zero, line, row);
                aligned.code(row, period, static_cast<std::size_t>(image.module_px / 8), runs);
            } else {
                runs.push(0, 1);
                push_row_bytes(pixels, light_zero, runs);
            }
            up_rows(height - 1);
            continue;
        }
        // Small modules make many short runs, but rows repeat patterns of each other, so the
        // previous distinct row should stand close by for the matcher: either every repetition
        // is an unfiltered copy of the row before, or the repetitions are Up rows but the
        // band's last one, which copies its first.
        if (row.empty()) {
            make_scanline(pixels, light_zero, line, row);
        }
        const std::uint64_t back = (height - 1) * (row_bytes + 1);
        const auto distinct = [&](std::uint64_t last_copy, After after) {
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

// Quiet bands of this many bytes and more are written with light pixels 0, through a palette.
// Their rows, filter bytes included, are then one run of zeros: each 258 bytes a match at
// distance 1, about 4 bits less than a copy of the row before with its distance's extra bits,
// where greyscale's white rows of ones alternate with filter bytes of 0. Some 9 KB of bands pay
// for the palette's chunk (18 bytes); the quiet columns' runs then also take in the filter
// bytes between the rows.
constexpr std::uint64_t kPaletteBandBytes = 9 * 1024;

bool light_as_zero(const ModuleImage& image, std::uint64_t side) {
    const std::uint64_t line = (side + 7) / 8 + 1;
    // Rows and line are at most 2^32 and 2^28: the product fits.
    const std::uint64_t band_rows = 2 * image.quiet * image.module_px;
    return band_rows * line >= kPaletteBandBytes;
}

}  // namespace

std::uint32_t image_side(const ModuleImage& image) {
    constexpr std::uint64_t kPngMax = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t modules = static_cast<std::uint64_t>(std::max(image.modules, 0));
    if (image.quiet > kPngMax || image.module_px > kPngMax) {
        throw std::length_error("PNG-Bild zu gross");
    }
    const std::uint64_t span = modules + 2 * image.quiet;
    if (span > kPngMax || (image.module_px > 0 && span > kPngMax / image.module_px)) {
        throw std::length_error("PNG-Bild zu gross");
    }
    return static_cast<std::uint32_t>(span * image.module_px);
}

void write_module_png(const ModuleImage& image, const ByteSink& sink) {
    if (image.modules < 1 || image.module_px < 1 ||
        image.dark.size() !=
            static_cast<std::size_t>(image.modules) * static_cast<std::size_t>(image.modules)) {
        throw std::invalid_argument("PNG-Bild: ungueltige Modulmatrix");
    }
    const std::uint32_t side = image_side(image);
    const bool light_zero = light_as_zero(image, side);

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink(kSignature, sizeof kSignature);
    std::uint8_t ihdr[13];
    put_be32(ihdr, side);
    put_be32(ihdr + 4, side);
    ihdr[8] = 1;                   // bit depth
    ihdr[9] = light_zero ? 3 : 0;  // palette or greyscale
    ihdr[10] = 0;                  // deflate
    ihdr[11] = 0;                  // adaptive filtering
    ihdr[12] = 0;                  // no interlace
    write_chunk(sink, "IHDR", ihdr, sizeof ihdr);
    if (light_zero) {
        static constexpr std::uint8_t kWhiteBlack[6] = {0xFF, 0xFF, 0xFF, 0, 0, 0};
        write_chunk(sink, "PLTE", kWhiteBlack, sizeof kWhiteBlack);
    }

    // Where the distinct rows are few bytes, the parse is repeated with the costs the parse
    // before gave, as a block's real codes price it; the matches are found once.
    const std::uint64_t distinct_bytes =
        (static_cast<std::uint64_t>(image.modules) + 2) * ((side + 7) / 8 + 1);
    // Bytes of whole modules (module_px a power of two up to 8) repeat in three-byte matches,
    // which only repeated parses price well: those images are parsed so up to twice the size.
    const bool whole_modules =
        image.module_px <= 8 && (image.module_px & (image.module_px - 1)) == 0;
    const bool small =
        image.module_px < kMatchBelow &&
        distinct_bytes <= (whole_modules ? 2 * kRepeatParseBelow : kRepeatParseBelow);
    MatchCache cache;
    MatchCache* const cache_ptr = small ? &cache : nullptr;
    // The zlib stream, with the block writer set up by `prepare` (how the parse is priced).
    const auto compress = [&](const ByteSink& to, auto&& prepare) {
        BitWriter out(to, kIdatBytes);
        out.put(0x78, 8);  // zlib: deflate, 32 KiB window
        out.put(0xDA, 8);  // maximum compression, no dictionary; (0x78DA % 31 == 0)
        BlockWriter blocks(out);
        prepare(blocks);
        RunCoder<BlockWriter> coder(blocks);
        push_image(image, side, light_zero, coder, cache_ptr);
        blocks.finish();
        std::uint8_t adler[4];
        put_be32(adler, coder.adler());
        out.align_and_append(adler, sizeof adler);
        out.flush();
    };
    // The symbol counts of a parse priced by `costs`, without writing it.
    const auto count = [&](const deflate::Costs& costs) {
        deflate::TokenCounter counter;
        counter.seed(costs);
        RunCoder<deflate::TokenCounter> count_coder(counter);
        push_image(image, side, light_zero, count_coder, cache_ptr);
        return counter.counts();
    };
    const ByteSink idat = [&sink](const std::uint8_t* data, std::size_t size) {
        write_chunk(sink, "IDAT", data, size);
    };
    if (!small) {
        // Rows of two modules a byte are mostly four byte values, whose literals cost about two
        // bits: priced by the guess, the one parse would take short matches for cheaper.
        if (image.module_px == 4) {
            const deflate::Costs seed = first_costs(image, side, light_zero, nullptr);
            compress(idat, [&seed](BlockWriter& blocks) { blocks.seed(seed); });
        } else {
            compress(idat, [](BlockWriter&) {});
        }
    } else {
        deflate::Costs seed = first_costs(image, side, light_zero, &cache);
        const int parses = distinct_bytes <= kRepeatParseBelow ? 3 : 2;
        for (int pass = 0; pass < parses - 1; ++pass) {
            seed = deflate::costs_from(count(seed));
        }
        // A small image's symbols may be too few for a code of its own to pay: then a parse
        // priced by the fixed code, whose block has no header, is the shorter one.
        std::vector<std::uint8_t> own;
        compress([&own](const std::uint8_t* data,
                        std::size_t size) { own.insert(own.end(), data, data + size); },
                 [&seed](BlockWriter& blocks) { blocks.keep(seed); });
        // Two bytes of zlib header and four of Adler-32 around the block.
        if (own.size() <= kFixedTrialBelow &&
            2 + (deflate::fixed_block_bits(count(deflate::fixed_costs())) + 7) / 8 + 4 <
                own.size()) {
            compress(idat, [](BlockWriter& blocks) { blocks.keep_fixed(); });
        } else {
            idat(own.data(), own.size());
        }
    }

    write_chunk(sink, "IEND", nullptr, 0);
}

}  // namespace platform
