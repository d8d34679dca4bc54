#include "platform/png/matcher.h"

#include <stdexcept>

namespace platform::png {

RowMatcher::RowMatcher(std::uint64_t expected, MatchCache* cache, const MatchTuning& tuning)
    : cache_(cache), tuning_(tuning) {
    if (cache_ != nullptr && cache_->filled) {
        cache_->next = 0;
        cache_->next_row = 0;
        return;
    }
    if (cache_ != nullptr) {
        cache_->candidates.clear();
        cache_->first.clear();
        cache_->rows.clear();
    }
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(expected, 2 * tuning_.compact_at));
    // Tables of about twice the positions they hold: small images stay quick to start.
    while (hash_bits_ < tuning_.max_hash_bits && (std::size_t{1} << hash_bits_) < 2 * n) {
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

const std::vector<Step>& RowMatcher::code(const std::vector<std::uint8_t>& row, std::uint64_t start,
                                          std::uint64_t last_copy, unsigned group_bytes,
                                          std::size_t offset, After after,
                                          const deflate::Costs& costs, OpenMatch open) {
    const std::size_t n = row.size();
    n_ = n;
    after_ = after;
    // Matches start and end where a group of whole modules begins (every `group_bytes` bytes
    // after the filter byte): all rows share those places. With value edges also where the
    // byte value changes inside a group.
    starts_.assign(n + 1, kNoStart);
    starts_[0] = kGroupStart;
    starts_[n] = kGroupStart;
    for (std::size_t i = offset == 0 ? 1 : (group_bytes - (offset - 1) % group_bytes) % group_bytes;
         i < n; i += group_bytes) {
        starts_[i] = kGroupStart;
    }
    if (tuning_.value_edges) {
        for (std::size_t i = 1; i < n; ++i) {
            if (starts_[i] == kNoStart && row[i] != row[i - 1]) {
                starts_[i] = kEdge;
            }
        }
    }
    next_end_.resize(n + 1);
    next_end_[n] = static_cast<std::uint32_t>(n);
    for (std::size_t i = n; i-- > 0;) {
        next_end_[i] = starts_[i] != kNoStart ? static_cast<std::uint32_t>(i) : next_end_[i + 1];
    }
    if (tuning_.run_ends) {
        add_run_ends(row);
    }
    cost_.assign(n + 1, std::numeric_limits<std::uint32_t>::max());
    step_.resize(n + 1);
    costs_ = &costs;
    open_ = open;
    // Going on with the open match may cost less than the match alone (a longer length
    // whose symbol is commoner): the row's costs start from the open match's, so that
    // such a step stays at or above zero.
    cost_[0] = open_.length > 0 ? costs_->match(open_.length, open_.distance) : 0;
    if (cache_ != nullptr && cache_->filled) {
        replay(row, start);
    } else {
        search(row, start, last_copy, group_bytes);
    }
    path_.clear();
    for (std::size_t i = n; i > 0; i -= step_[i].length) {
        path_.push_back(step_[i]);
    }
    std::reverse(path_.begin(), path_.end());
    return path_;
}

void RowMatcher::add_run_ends(const std::vector<std::uint8_t>& row) {
    for (std::size_t i = row.size(); i-- > 0;) {
        if (i >= 2 && row[i] == row[i - 1] && row[i - 1] != row[i - 2]) {
            next_end_[i] = static_cast<std::uint32_t>(i);
        } else if (starts_[i] == kNoStart) {
            next_end_[i] = next_end_[i + 1];
        }
    }
}

namespace {

// FNV-1a over the row's bytes and its length.
std::uint64_t digest(const std::vector<std::uint8_t>& row) {
    std::uint64_t h = 0xCBF29CE484222325ull ^ row.size();
    for (std::uint8_t b : row) {
        h = (h ^ b) * 0x100000001B3ull;
    }
    return h;
}

}  // namespace

void RowMatcher::replay(const std::vector<std::uint8_t>& row, std::uint64_t start) {
    // The candidates are positions of the recorded rows: read back for other rows, they would
    // give matches the stream does not hold.
    if (cache_->next_row >= cache_->rows.size() || cache_->rows[cache_->next_row].start != start ||
        cache_->rows[cache_->next_row].digest != digest(row)) {
        throw std::logic_error("matches read back for a row they were not found for");
    }
    ++cache_->next_row;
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
            relax_match(i, here, (m.length & kRestOnly) != 0 ? len - 1 : reached, len, m.distance);
            reached = std::max(reached, len);
        }
    }
}

inline void RowMatcher::probe(std::size_t p, std::size_t i, std::uint64_t at, std::size_t end,
                              std::uint32_t here, unsigned& reached, std::size_t k_begin,
                              std::size_t k_end) {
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
        const auto len = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, pr.agree_to - i));
        if (len < kMinMatch || (len <= reached && p + len != end)) {
            continue;
        }
        const bool rest = i + len == pr.tried_to;
        pr.tried_to = i + len;
        relax_match(i, here, rest ? len - 1 : reached, len, probes_[k]);
        if (cache_ != nullptr) {
            cache_->candidates.push_back({static_cast<std::uint16_t>(len | (rest ? kRestOnly : 0)),
                                          static_cast<std::uint16_t>(probes_[k])});
        }
        reached = std::max(reached, len);
    }
}

inline void RowMatcher::walk(std::int32_t q, const std::vector<std::int32_t>& prev, int depth,
                             std::size_t p, std::size_t i, std::size_t end, std::uint32_t here,
                             unsigned& reached) {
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

inline RowMatcher::Keys RowMatcher::keys_at(std::size_t p, std::size_t end) const {
    Keys keys;
    if (tuning_.long_key != tuning_.short_key && p + tuning_.short_key <= end) {
        keys.short_hash = short_hash(p);
    }
    if (p + tuning_.long_key <= end) {
        keys.long_hash = hash(p);
    }
    return keys;
}

std::size_t RowMatcher::append(const std::vector<std::uint8_t>& row, std::uint64_t start,
                               std::uint64_t last_copy) {
    drop_before(start);
    if (cache_ != nullptr) {
        cache_->rows.push_back({start, digest(row)});
    }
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
    return begin;
}

void RowMatcher::search(const std::vector<std::uint8_t>& row, std::uint64_t start,
                        std::uint64_t last_copy, unsigned group_bytes) {
    const std::size_t begin = append(row, start, last_copy);
    const std::size_t end = buf_.size();
    const std::size_t n = end - begin;
    const bool probe_open =
        open_probe_ && open_.length > 0 &&
        std::find(probes_.begin(), probes_.end(), open_.distance) == probes_.end();
    // The open match's distance goes with the probes compared before the chains.
    const std::size_t early = probes_.size() - late_probes_ + (probe_open ? 1 : 0);
    if (probe_open) {
        probes_.insert(probes_.begin() + static_cast<std::ptrdiff_t>(early - 1), open_.distance);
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
        if (group_bytes > 1 && i >= 1 && buf_[p] == buf_[p - 1] &&
            (i == 1 || buf_[p - 1] != buf_[p - 2])) {
            const auto len = static_cast<unsigned>(
                common_length(&buf_[p - 1], &buf_[p], std::min<std::size_t>(kMaxMatch, end - p)));
            if (len > reached) {
                relax_match(i, here, reached, len, 1);
                if (cache_ != nullptr) {
                    cache_->candidates.push_back({static_cast<std::uint16_t>(len), 1});
                }
                reached = len;
            }
        }
        if (starts_[i] == kNoStart) {
            continue;
        }
        const bool edge = starts_[i] == kEdge;
        // The same place in the earlier rows first; where that gives a long match, the
        // chains seldom find a better one. Then nearest candidates first: the short chain
        // finds near matches of one module group, the long chain the far and long ones.
        // Inside a match of tuning_.nice_length bytes and more, other starts seldom pay.
        if (i >= skip_to) {
            probe(p, i, start + i, end, here, reached, 0, early);
        }
        // Each key hashed once, for the walk and for the insertion after it.
        const Keys keys = keys_at(p, end);
        if (i >= skip_to && reached < tuning_.probe_enough) {
            if (keys.short_hash != kNoKey) {
                walk(short_head_[keys.short_hash], short_prev_,
                     edge ? tuning_.edge_short_depth : tuning_.short_depth, p, i, end, here,
                     reached);
            }
            if (keys.long_hash != kNoKey) {
                walk(head_[keys.long_hash], prev_,
                     edge ? tuning_.edge_long_depth : tuning_.long_depth, p, i, end, here, reached);
            }
        }
        if (i >= skip_to && early < probes_.size() && reached < tuning_.probe_enough) {
            probe(p, i, start + i, end, here, reached, early, probes_.size());
        }
        if (i >= skip_to && reached >= tuning_.nice_length) {
            skip_to = i + reached;
        }
        insert(p, keys);
    }
    if (probe_open) {
        probes_.erase(probes_.begin() + static_cast<std::ptrdiff_t>(early - 1));
    }
    // Later rows reach this one through its last repetition.
    for (std::size_t i = begin; i < end; ++i) {
        pos_[i] += last_copy - start;
    }
}

void RowMatcher::find_probe_sources(std::uint64_t start, std::size_t n) {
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

void RowMatcher::relax_match(std::size_t i, std::uint32_t here, unsigned reached, unsigned len,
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

void RowMatcher::insert(std::size_t p, const Keys& keys) {
    if (keys.short_hash != kNoKey) {
        short_prev_[p] = short_head_[keys.short_hash];
        short_head_[keys.short_hash] = static_cast<std::int32_t>(p);
    }
    if (keys.long_hash != kNoKey) {
        prev_[p] = head_[keys.long_hash];
        head_[keys.long_hash] = static_cast<std::int32_t>(p);
    }
}

void RowMatcher::drop_before(std::uint64_t start) {
    std::size_t keep = 0;
    while (keep < rows_.size() && start - rows_[keep].last_copy > kWindow) {
        ++keep;
    }
    if (keep == 0) {
        return;
    }
    const std::size_t cut = keep < rows_.size() ? rows_[keep].begin : buf_.size();
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(keep));
    if (cut < tuning_.compact_at) {
        return;  // stale chain entries fail the distance check until then
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(cut));
    pos_.erase(pos_.begin(), pos_.begin() + static_cast<std::ptrdiff_t>(cut));
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(cut));
    prev_.erase(prev_.begin(), prev_.begin() + static_cast<std::ptrdiff_t>(cut));
    short_prev_.erase(short_prev_.begin(), short_prev_.begin() + static_cast<std::ptrdiff_t>(cut));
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

}  // namespace platform::png
