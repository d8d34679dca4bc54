// The matcher for the distinct rows at every module size: matches within a row and into the rows
// before, by a shortest-path parse at the block's costs. It knows nothing of PNG or module sizes.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "platform/deflate.h"
#include "platform/png/compare.h"
#include "platform/png/path.h"
#include "platform/png/tuning.h"

namespace platform::png {

using deflate::distance_code;
using deflate::kDistExtra;
using deflate::kLengthCodes;
using deflate::kMaxMatch;
using deflate::kMinMatch;
using deflate::kWindow;

// Candidate matches of the distinct rows, found by the first parse of an image and reused by
// the parses after it, which differ only in their costs: for each position, rising lengths,
// each with the nearest distance that reaches it. The rows they were found for are recorded:
// a later parse must hand the same rows in the same order, or the replay throws.
struct MatchCache {
    static constexpr std::uint16_t kRestOnly = 0x8000;  // in length: only the full length tried
    struct Candidate {
        std::uint16_t length;    // 3..258, or with kRestOnly
        std::uint16_t distance;  // 1..32768
    };
    struct Recorded {
        std::uint64_t start;   // stream position
        std::uint64_t digest;  // of the row's bytes and length
    };
    std::vector<Candidate> candidates;
    std::vector<std::uint32_t> first;  // per position of every row: its first candidate
    std::vector<Recorded> rows;
    bool filled = false;   // a parse has found them all
    std::size_t next = 0;  // the next position to read back
    std::size_t next_row = 0;
};

// Finds back-references for distinct rows: within the row itself and in the distinct rows
// before it whose last repetition still lies inside deflate's 32 KiB window. Only distinct
// rows are kept (at most the window's worth); a match into an earlier row stops at that
// row's end, where the stream goes on with another row. Hash chains persist from row to row.
// With a filled cache the matches are read back instead of searched.
class RowMatcher {
  public:
    // `expected`: bytes of all distinct rows, to size the buffers once. `cache` may be null.
    RowMatcher(std::uint64_t expected, MatchCache* cache, const MatchTuning& tuning);

    // Distances at which every row is also compared with the same place in an earlier row
    // wherever a match may begin: the row above, which the chains reach only where a group of
    // modules begins, or multiples of a band's bytes where module rows
    // repeat a few rows apart, which the chains, nearest first, do not reach. With `open`, also
    // the distance of the match held open before a row, which such bands' Up rows end with: the
    // row must find it to go on with it. The last `late` distances are compared after the
    // chains, only where a group of modules begins and the chains found no long match: far
    // ones, whose extra bits should not price the shorter lengths that a nearer match found by
    // the chains also has.
    void set_probes(std::vector<unsigned> distances, bool open, std::size_t late) {
        probes_ = std::move(distances);
        open_probe_ = open;
        late_probes_ = late;
    }

    // Marks the cache as complete once a whole image has gone through.
    void finish() {
        if (cache_ != nullptr && !cache_->filled) {
            cache_->first.push_back(static_cast<std::uint32_t>(cache_->candidates.size()));
            cache_->filled = true;
        }
    }

    // The shortest path through `row`, which begins at stream position `start` and at byte
    // `offset` of its scanline, priced by `costs`: its literals (length 1) and matches in
    // order. `last_copy` is where its last repetition begins, the copy that later rows can
    // reach; `after` what comes right after it; `open` the match before it that its first
    // match may lengthen. Valid until the next call.
    const std::vector<Step>& code(const std::vector<std::uint8_t>& row, std::uint64_t start,
                                  std::uint64_t last_copy, unsigned group_bytes, std::size_t offset,
                                  After after, const deflate::Costs& costs, OpenMatch open);

  private:
    using Candidate = MatchCache::Candidate;
    static constexpr std::uint16_t kRestOnly = MatchCache::kRestOnly;
    using Match = Step;
    struct Row {
        std::size_t begin;
        std::uint64_t last_copy;
    };

    // Lets matches also end at the second byte of every run of `row` (next_end_ holds the
    // group starts already). A pass of its own, so that the sizes without run ends do not pay
    // for its test.
    void add_run_ends(const std::vector<std::uint8_t>& row);

    // Shortest path through the row from matches read back from the cache; throws
    // std::logic_error where the row is not the one recorded next.
    void replay(const std::vector<std::uint8_t>& row, std::uint64_t start);

    // Shortest path through the row with the matches the hash chains find: every byte a
    // literal or the end of a match, priced at the costs of the block the row goes into. For
    // each length only the nearest distance reaching it is tried.
    void search(const std::vector<std::uint8_t>& row, std::uint64_t start, std::uint64_t last_copy,
                unsigned group_bytes);

    // Appends the row to the rows kept, after those that no match from it can reach, and
    // returns where it begins in buf_.
    std::size_t append(const std::vector<std::uint8_t>& row, std::uint64_t start,
                       std::uint64_t last_copy);

    // For each probe distance, the earlier row that stands that far before the row being coded.
    void find_probe_sources(std::uint64_t start, std::size_t n);

    // The probes at position p (row offset i, stream position `at`): a match that reaches the
    // row's end is tried even where a nearer one is as long, as it may run on after the row.
    // Each probe compares a stretch of agreement once, to its end; inside it, a match that ends
    // where one tried at an earlier offset ends is tried at its full length only, since the
    // lengths between were tried from there.
    [[gnu::always_inline]] void probe(std::size_t p, std::size_t i, std::uint64_t at,
                                      std::size_t end, std::uint32_t here, unsigned& reached,
                                      std::size_t k_begin, std::size_t k_end);

    // Tries the candidates of one chain from `q` on for position p (row offset i) that reach
    // further than `reached`, and records them where a cache is filled. Inlined at both uses:
    // it runs at every group start, and the compiler left alone keeps one copy for both.
    [[gnu::always_inline]] void walk(std::int32_t q, const std::vector<std::int32_t>& prev,
                                     int depth, std::size_t p, std::size_t i, std::size_t end,
                                     std::uint32_t here, unsigned& reached);

    // Relaxes the lengths above `reached` (below `len`) up to `len` of a match at distance d from
    // row offset i, ending where a match may.
    void relax_match(std::size_t i, std::uint32_t here, unsigned reached, unsigned len, unsigned d);

    void relax(std::size_t to, std::uint32_t cost, Match step) {
        if (cost < cost_[to]) {
            cost_[to] = cost;
            step_[to] = step;
        }
    }

    MatchCache* cache_;
    const MatchTuning tuning_;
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
    bool open_probe_ = false;       // probes also at the open match's distance
    std::vector<Probe> probe_at_;

    unsigned hash_bits_ = 8;

    std::size_t hash(std::size_t i) const {
        return hash_key(&buf_[i], tuning_.long_key, hash_bits_);
    }
    std::size_t short_hash(std::size_t i) const {
        std::uint32_t key = 0;
        if (tuning_.short_key == 4) {
            std::memcpy(&key, &buf_[i], 4);
        } else {
            std::memcpy(&key, &buf_[i], kMinMatch);
        }
        return (key * 2654435761u) >> (32 - hash_bits_);
    }
    // The chains' hashes of the keys at buf_[p], kNoKey for a chain whose key does not fit
    // before `end` (or that the other chain's key already is).
    static constexpr std::size_t kNoKey = ~std::size_t{0};
    struct Keys {
        std::size_t short_hash = kNoKey;
        std::size_t long_hash = kNoKey;
    };
    [[gnu::always_inline]] Keys keys_at(std::size_t p, std::size_t end) const;
    void insert(std::size_t p, const Keys& keys);

    // Forgets rows that no match from `start` on can reach; compacts now and then.
    void drop_before(std::uint64_t start);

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
    // Per row offset: whether a match may begin there, and why.
    static constexpr std::uint8_t kNoStart = 0;
    static constexpr std::uint8_t kGroupStart = 1;
    static constexpr std::uint8_t kEdge = 2;  // a change of byte value inside a group
    std::vector<std::uint8_t> starts_;
    // Per row offset: the first place from it where a match may end.
    std::vector<std::uint32_t> next_end_;
};

}  // namespace platform::png
