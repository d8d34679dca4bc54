#include "platform/deflate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace platform::deflate {
namespace {

constexpr std::size_t kMaxSymbols = kLitCodes;
constexpr unsigned kMaxLength = 15;

// A leaf is its count and its symbol in one key, so that sorting orders equal counts by
// symbol; the counts of a block stay below 2^48.
using Leaves = std::array<std::uint64_t, kMaxSymbols>;
std::uint64_t weight_of(std::uint64_t leaf) {
    return leaf >> 16;
}
std::size_t symbol_of(std::uint64_t leaf) {
    return static_cast<std::size_t>(leaf & 0xFFFFu);
}

// The depths of a Huffman tree over the m sorted leaves, into `lengths` where every one is
// within its symbol's limit (true); `levels`, the largest limit.
bool huffman_lengths(const Leaves& leaves, std::size_t m, const std::uint8_t* limit,
                     std::uint8_t* lengths, unsigned& levels) {
    // Huffman by two queues: the leaves in order and the inner nodes as they are made, which
    // come out in order too. Nodes 0..m-1 are the leaves, m.. the inner ones.
    std::array<std::uint64_t, 2 * kMaxSymbols> weight;
    std::array<std::uint16_t, 2 * kMaxSymbols> parent;
    for (std::size_t i = 0; i < m; ++i) {
        weight[i] = weight_of(leaves[i]);
    }
    std::size_t next_leaf = 0;
    std::size_t next_inner = m;
    auto take = [&](std::size_t made) {
        if (next_leaf < m && (next_inner == made || weight[next_leaf] <= weight[next_inner])) {
            return next_leaf++;
        }
        return next_inner++;
    };
    const std::size_t nodes = 2 * m - 1;
    for (std::size_t made = m; made < nodes; ++made) {
        const std::size_t a = take(made);
        const std::size_t b = take(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = static_cast<std::uint16_t>(made);
        parent[b] = static_cast<std::uint16_t>(made);
    }
    // Parents come after their children, so one pass from the root gives every depth.
    std::array<std::uint16_t, 2 * kMaxSymbols> depth;
    depth[nodes - 1] = 0;
    for (std::size_t node = nodes - 1; node-- > 0;) {
        depth[node] = static_cast<std::uint16_t>(depth[parent[node]] + 1);
    }
    levels = 0;
    bool fits = true;
    for (std::size_t i = 0; i < m; ++i) {
        levels = std::max<unsigned>(levels, limit[symbol_of(leaves[i])]);
        fits = fits && depth[i] <= limit[symbol_of(leaves[i])];
    }
    if (fits) {
        for (std::size_t i = 0; i < m; ++i) {
            lengths[symbol_of(leaves[i])] = static_cast<std::uint8_t>(depth[i]);
        }
    }
    return fits;
}

// Package-merge: at each of `levels` levels, from the deepest up, the leaves allowed that deep
// merged with the pairs of the level below; the first 2m - 2 items of the top level make the
// code, and a leaf's length is the number of levels at which it is among the items taken. A
// level has fewer than 2m items. `lengths` must be zero for the leaves' symbols.
void package_merge(const Leaves& leaves, std::size_t m, const std::uint8_t* limit, unsigned levels,
                   std::uint8_t* lengths) {
    constexpr std::uint16_t kPair = 0xFFFF;
    std::array<std::array<std::uint16_t, 2 * kMaxSymbols>, kMaxLength> leaf_at;
    std::array<std::uint64_t, 2 * kMaxSymbols> below;
    std::array<std::uint64_t, 2 * kMaxSymbols> level;
    std::size_t below_size = 0;
    for (unsigned l = 0; l < levels; ++l) {
        // Level l stands for depth levels - l: a leaf limited to fewer bits is not on it.
        auto allowed = [&](std::size_t i) { return limit[symbol_of(leaves[i])] >= levels - l; };
        std::size_t size = 0;
        std::size_t i = 0;
        std::size_t j = 0;
        const std::size_t pairs = below_size / 2;
        for (;;) {
            while (i < m && !allowed(i)) {
                ++i;
            }
            if (i == m && j == pairs) {
                break;
            }
            const bool leaf =
                j == pairs || (i < m && weight_of(leaves[i]) <= below[2 * j] + below[2 * j + 1]);
            if (leaf) {
                leaf_at[l][size] = static_cast<std::uint16_t>(i);
                level[size++] = weight_of(leaves[i++]);
            } else {
                leaf_at[l][size] = kPair;
                level[size++] = below[2 * j] + below[2 * j + 1];
                ++j;
            }
        }
        below = level;
        below_size = size;
    }
    std::size_t wanted = 2 * m - 2;
    for (unsigned l = levels; l-- > 0 && wanted > 0;) {
        std::size_t taken_leaves = 0;
        for (std::size_t k = 0; k < wanted; ++k) {
            if (leaf_at[l][k] != kPair) {
                ++lengths[symbol_of(leaves[leaf_at[l][k]])];
                ++taken_leaves;
            }
        }
        wanted = 2 * (wanted - taken_leaves);
    }
}

}  // namespace

// A Huffman tree where it fits, else the package-merge solution, which costs the fewest bits
// of all codes within the limits.
void code_lengths(const std::uint64_t* freq, std::size_t n, const std::uint8_t* limit,
                  std::uint8_t* lengths) {
    Leaves leaves;
    std::size_t m = 0;
    for (std::size_t s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s] >> 48 != 0) {
            throw std::logic_error("symbol count beyond 2^48");
        }
        if (freq[s] > 0) {
            leaves[m++] = freq[s] << 16 | s;
        }
    }
    if (m < 2) {
        throw std::logic_error("Huffman code needs at least two symbols");
    }
    std::sort(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(m));
    unsigned levels = 0;
    if (!huffman_lengths(leaves, m, limit, lengths, levels)) {
        package_merge(leaves, m, limit, levels, lengths);
    }
}

namespace {

// The same limit of `bits` for each of N symbols.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> uniform_limits(unsigned bits) {
    std::array<std::uint8_t, N> limits{};
    limits.fill(static_cast<std::uint8_t>(bits));
    return limits;
}
constexpr auto kLitLimits = uniform_limits<kLitCodes>(kMaxLength);

// A distance code and its extra bits together within 24 bits: lodepng 20191107 (zopflipng
// 1.0.3, as Debian ships it) fills its 32-bit reader for them one bit off past the 24th and
// then misreads a longer one, such as a 12-bit code of distances 24577..32768 with its 13
// extra bits. Costs only where a rare long distance would get a long code: in the size
// benchmark one byte, in one file.
constexpr std::array<std::uint8_t, kDistCodes> make_dist_limits() {
    std::array<std::uint8_t, kDistCodes> limits{};
    for (std::size_t s = 0; s < kDistCodes; ++s) {
        limits[s] = static_cast<std::uint8_t>(std::min<unsigned>(kMaxLength, 24 - kDistExtra[s]));
    }
    return limits;
}
constexpr auto kDistLimits = make_dist_limits();

// The code lengths of RFC 1951, 3.2.6, for blocks without a code of their own.
struct FixedLengths {
    std::vector<std::uint8_t> lit;
    std::vector<std::uint8_t> dist;
};
FixedLengths make_fixed_lengths() {
    FixedLengths f{std::vector<std::uint8_t>(288, 8), std::vector<std::uint8_t>(kDistCodes, 5)};
    std::fill(f.lit.begin() + 144, f.lit.begin() + 256, 9);
    std::fill(f.lit.begin() + 256, f.lit.begin() + 280, 7);
    return f;
}
const FixedLengths kFixedLengths = make_fixed_lengths();

std::vector<Code> canonical_codes(const std::vector<std::uint8_t>& lengths) {
    std::array<unsigned, 16> count{};
    for (auto len : lengths) {
        ++count[len];
    }
    count[0] = 0;
    std::array<unsigned, 16> next{};
    unsigned code = 0;
    for (unsigned bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<Code> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned len = lengths[s];
        if (len == 0) {
            continue;
        }
        unsigned c = next[len]++;
        std::uint32_t reversed = 0;
        for (unsigned i = 0; i < len; ++i) {
            reversed = (reversed << 1) | (c & 1u);
            c >>= 1;
        }
        codes[s] = {reversed, static_cast<std::uint8_t>(len)};
    }
    return codes;
}

constexpr std::size_t kClCodes = 19;
constexpr auto kClLimits = uniform_limits<kClCodes>(7);
constexpr std::array<std::uint8_t, kClCodes> kClOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
// Extra bits after code-length symbols 16, 17 and 18.
constexpr std::array<std::uint8_t, kClCodes> kClExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 2, 3, 7};

// The header of a dynamic Huffman block (RFC 1951, 3.2.7): the run-length coded lengths, the
// code they are written with, and what it all takes, BFINAL and BTYPE included.
struct Header {
    struct ClToken {
        std::uint8_t symbol;
        std::uint8_t extra;
    };
    std::vector<ClToken> tokens;
    std::array<std::uint8_t, kClCodes> cl_lengths{};
    unsigned hclen = kClCodes;
    std::uint64_t bits = std::numeric_limits<std::uint64_t>::max();
};

// Fits the code-length code to symbol counts `freq` and prices the header, of which
// `extra` bits follow the repeat symbols.
void fit_header(std::array<std::uint64_t, kClCodes> freq, std::uint64_t extra, Header& h) {
    // A lone symbol would give an incomplete code; lend a second one a code it never uses.
    if (std::count_if(freq.begin(), freq.end(), [](auto f) { return f > 0; }) < 2) {
        ++freq[freq[0] > 0 ? 1 : 0];
    }
    code_lengths(freq.data(), kClCodes, kClLimits.data(), h.cl_lengths.data());
    h.hclen = kClCodes;
    while (h.hclen > 4 && h.cl_lengths[kClOrder[h.hclen - 1]] == 0) {
        --h.hclen;
    }
    h.bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t{h.hclen} + extra;
    for (std::size_t s = 0; s < kClCodes; ++s) {
        h.bits += freq[s] * h.cl_lengths[s];
    }
}

struct Run {
    std::uint8_t length;  // the code length repeated
    std::uint16_t times;
};

std::vector<Run> runs_of(const std::vector<std::uint8_t>& all) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i + 1;
        while (j < all.size() && all[j] == all[i]) {
            ++j;
        }
        runs.push_back({all[i], static_cast<std::uint16_t>(j - i)});
        i = j;
    }
    return runs;
}

// The runs coded greedily, with the repeat symbols allowed in `use` (bit 0: 16 repeats the
// last length 3..6 times, bit 1: 17 gives 3..10 zeros, bit 2: 18 11..138), each symbol and its
// extra value handed to `emit`.
template <typename Emit>
void greedy_tokens(const std::vector<Run>& runs, unsigned use, Emit&& emit) {
    for (const Run& r : runs) {
        std::size_t left = r.times;
        if (r.length == 0) {
            while ((use & 4) != 0 && left >= 11) {
                const std::size_t take = std::min<std::size_t>(left, 138);
                emit(18, take - 11);
                left -= take;
            }
            while ((use & 2) != 0 && left >= 3) {
                const std::size_t take = std::min<std::size_t>(left, 10);
                emit(17, take - 3);
                left -= take;
            }
        }
        if ((use & 1) != 0 && left >= 4) {
            emit(r.length, 0);
            --left;
            while (left >= 3) {
                const std::size_t take = std::min<std::size_t>(left, 6);
                emit(16, take - 3);
                left -= take;
            }
        }
        for (; left > 0; --left) {
            emit(r.length, 0);
        }
    }
}

std::vector<std::uint8_t> joined(const std::vector<std::uint8_t>& lit_lengths,
                                 const std::vector<std::uint8_t>& dist_lengths) {
    std::vector<std::uint8_t> all(lit_lengths);
    all.insert(all.end(), dist_lengths.begin(), dist_lengths.end());
    return all;
}

// The cheapest of the greedy run-length codings of the lengths, with each subset of the
// repeat symbols.
Header plan_header(const std::vector<std::uint8_t>& all) {
    // Runs shorter than three are single lengths in every coding: counted once, here.
    std::vector<Run> runs = runs_of(all);
    std::array<std::uint64_t, kClCodes> single{};
    std::erase_if(runs, [&](const Run& r) {
        if (r.times < 3) {
            single[r.length] += r.times;
            return true;
        }
        return false;
    });
    Header best;
    unsigned best_use = 0;
    for (unsigned use = 0; use < 8; ++use) {
        std::array<std::uint64_t, kClCodes> freq = single;
        std::uint64_t extra = 0;
        greedy_tokens(runs, use, [&](unsigned symbol, std::size_t) {
            ++freq[symbol];
            extra += kClExtra[symbol];
        });
        Header h;
        fit_header(freq, extra, h);
        if (h.bits < best.bits) {
            best = h;
            best_use = use;
        }
    }
    greedy_tokens(runs_of(all), best_use, [&](unsigned symbol, std::size_t value) {
        best.tokens.push_back(
            {static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(value)});
    });
    return best;
}

void write_block_header(BitWriter& out, bool final, const Header& h, std::size_t hlit,
                        std::size_t hdist) {
    std::vector<std::uint8_t> cl(h.cl_lengths.begin(), h.cl_lengths.end());
    const auto cl_codes = canonical_codes(cl);
    out.put(final ? 1 : 0, 1);  // BFINAL
    out.put(2, 2);              // BTYPE: dynamic Huffman
    out.put(static_cast<std::uint32_t>(hlit - 257), 5);
    out.put(static_cast<std::uint32_t>(hdist - 1), 5);
    out.put(h.hclen - 4, 4);
    for (unsigned i = 0; i < h.hclen; ++i) {
        out.put(h.cl_lengths[kClOrder[i]], 3);
    }
    for (const auto& t : h.tokens) {
        out.put(cl_codes[t.symbol]);
        out.put(t.extra, kClExtra[t.symbol]);
    }
}

// Counts evened out where that lets the lengths run-length code better: a stretch of four or
// more counts close to their mean all take the mean (zeros inside become ones, so that unused
// symbols get a length like their neighbours), leaving runs that code well already alone. The
// trailing zeros stay, so the alphabet does not grow.
template <std::size_t N>
std::array<std::uint64_t, N> even_for_runs(const std::array<std::uint64_t, N>& counts,
                                           const BlockSettings& settings) {
    std::array<std::uint64_t, N> out = counts;
    std::size_t n = N;
    while (n > 0 && counts[n - 1] == 0) {
        --n;
    }
    if (n == 0) {
        return out;
    }
    std::array<bool, N> keep{};
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && counts[j] == counts[i]) {
            ++j;
        }
        if ((counts[i] == 0 && j - i >= settings.zero_run) ||
            (counts[i] != 0 && j - i >= settings.count_run)) {
            std::fill(keep.begin() + static_cast<std::ptrdiff_t>(i),
                      keep.begin() + static_cast<std::ptrdiff_t>(j), true);
        }
        i = j;
    }
    auto mean4 = [&](std::size_t i) {
        return i + 3 < n ? (counts[i] + counts[i + 1] + counts[i + 2] + counts[i + 3] + 2) / 4
                         : counts[i];
    };
    std::size_t start = 0;
    std::uint64_t sum = 0;
    std::uint64_t limit = mean4(0);
    for (std::size_t i = 0; i <= n; ++i) {
        const bool ends =
            i == n || keep[i] || (counts[i] > limit ? counts[i] - limit : limit - counts[i]) >= 4;
        if (ends) {
            const std::size_t stride = i - start;
            if (stride >= 4 || (stride >= 3 && sum == 0)) {
                const std::uint64_t mean =
                    sum == 0 ? 0 : std::max<std::uint64_t>(1, (sum + stride / 2) / stride);
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(start),
                          out.begin() + static_cast<std::ptrdiff_t>(i), mean);
            }
            start = i;
            sum = 0;
            limit = i < n ? mean4(i) : 0;
        }
        if (i < n) {
            sum += counts[i];
        }
    }
    return out;
}

// -log2(count / total) in Costs units for each symbol; unseen ones a bit above the rarest.
template <std::size_t N>
void information(const std::array<std::uint64_t, N>& counts, std::array<std::uint32_t, N>& out) {
    std::uint64_t total = 0;
    for (auto c : counts) {
        total += c;
    }
    const double unit = Costs::kUnit;
    const double unseen =
        total == 0 ? 4 * unit : (std::log2(static_cast<double>(total)) + 1) * unit;
    for (std::size_t s = 0; s < N; ++s) {
        const double bits =
            counts[s] == 0
                ? unseen
                : std::log2(static_cast<double>(total) / static_cast<double>(counts[s])) * unit;
        // A Huffman code has at least one bit and at most 15 a symbol.
        out[s] = static_cast<std::uint32_t>(std::clamp(bits, unit, 15 * unit));
    }
}

// A block's own codes, its header and the bits of its symbols with them (extra bits aside).
struct Plan {
    std::vector<std::uint8_t> lit;
    std::vector<std::uint8_t> dist;
    Header header;
    std::uint64_t bits = std::numeric_limits<std::uint64_t>::max();
};

// The codes built from `lit` and `dist` (counts or stand-ins for them), priced with the
// block's real counts `used`, end-of-block symbol included.
Plan plan_block(const std::array<std::uint64_t, kLitCodes>& lit,
                const std::array<std::uint64_t, kDistCodes>& dist, const Counts& used) {
    Plan p;
    p.lit.resize(kLitCodes);
    p.dist.resize(kDistCodes);
    code_lengths(lit.data(), kLitCodes, kLitLimits.data(), p.lit.data());
    code_lengths(dist.data(), kDistCodes, kDistLimits.data(), p.dist.data());
    p.bits = p.lit[kEndOfBlock];
    for (std::size_t s = 0; s < kLitCodes; ++s) {
        p.bits += used.lit[s] * p.lit[s];
    }
    for (std::size_t s = 0; s < kDistCodes; ++s) {
        p.bits += used.dist[s] * p.dist[s];
    }
    while (p.lit.size() > 257 && p.lit.back() == 0) {
        p.lit.pop_back();
    }
    while (p.dist.size() > 1 && p.dist.back() == 0) {
        p.dist.pop_back();
    }
    p.header = plan_header(joined(p.lit, p.dist));
    p.bits += p.header.bits;
    return p;
}

// The block's own codes that take the fewest bits with their header.
Plan best_plan(const Counts& counts, const BlockSettings& settings) {
    auto lit = counts.lit;
    auto dist = counts.dist;
    lit[kEndOfBlock] = 1;
    // Both codes must be complete, so each needs two symbols at least; the spare ones are
    // never used.
    if (std::count_if(lit.begin(), lit.end(), [](auto f) { return f > 0; }) < 2) {
        lit[0] = 1;
    }
    const auto dist_used = std::count_if(dist.begin(), dist.end(), [](auto f) { return f > 0; });
    if (dist_used == 0) {
        dist[0] = 1;
    }
    if (dist_used < 2) {
        dist[dist[0] > 0 ? 1 : 0] = 1;
    }
    // The counts as they are, and evened out for shorter run-length coded lengths in one code
    // or both: whichever gives the fewest bits, header and symbols together. The evened ones
    // only where the header is a notable part of the block, as in a small image; in a large
    // block they would gain a few bytes for the time of several codes.
    Plan own = plan_block(lit, dist, counts);
    if (own.header.bits * settings.header_share > own.bits) {
        const auto lit_even = even_for_runs(lit, settings);
        const auto dist_even = even_for_runs(dist, settings);
        const bool lit_evens = lit_even != lit;
        const bool dist_evens = dist_even != dist;
        auto consider = [&](bool even_lit, bool even_dist) {
            Plan p = plan_block(even_lit ? lit_even : lit, even_dist ? dist_even : dist, counts);
            if (p.bits < own.bits) {
                std::swap(own, p);
            }
        };
        if (lit_evens || dist_evens) {
            consider(lit_evens, dist_evens);
        }
        if (lit_evens && dist_evens) {
            consider(true, false);
            consider(false, true);
        }
    }
    return own;
}

}  // namespace

Costs estimated_costs() {
    Costs c;
    c.lit.fill(4 * Costs::kUnit);
    for (std::size_t s = 0; s < 256; ++s) {
        c.lit[s] = 5 * Costs::kUnit;
    }
    c.dist.fill(4 * Costs::kUnit);
    return c;
}

Costs fixed_costs() {
    Costs c;
    for (std::size_t s = 0; s < kLitCodes; ++s) {
        c.lit[s] = kFixedLengths.lit[s] * Costs::kUnit;
    }
    c.dist.fill(5 * Costs::kUnit);
    return c;
}

Costs costs_from(const Counts& counts) {
    Costs c;
    information(counts.lit, c.lit);
    information(counts.dist, c.dist);
    return c;
}

const Costs& BlockWriter::costs() {
    // Re-derived when the block has grown by a quarter: the shares settle quickly.
    if (!kept_ && counts_.symbols >= settings_.costs_after &&
        counts_.symbols >= costs_at_ + costs_at_ / 4) {
        costs_ = costs_from(counts_);
        costs_at_ = counts_.symbols;
    }
    return costs_;
}

namespace {

// The length and distance codes' extra bits of the counts, the same in every code.
std::uint64_t extra_bits(const Counts& counts) {
    std::uint64_t bits = 0;
    for (std::size_t s = kEndOfBlock + 1; s < kLitCodes; ++s) {
        bits += counts.lit[s] * kLenExtra[s - kEndOfBlock - 1];
    }
    for (std::size_t s = 0; s < kDistCodes; ++s) {
        bits += counts.dist[s] * kDistExtra[s];
    }
    return bits;
}

}  // namespace

std::uint64_t fixed_block_bits(const Counts& counts) {
    std::uint64_t bits = 3 + kFixedLengths.lit[kEndOfBlock] + extra_bits(counts);
    for (std::size_t s = 0; s < kLitCodes; ++s) {
        bits += counts.lit[s] * kFixedLengths.lit[s];
    }
    for (std::size_t s = 0; s < kDistCodes; ++s) {
        bits += counts.dist[s] * kFixedLengths.dist[s];
    }
    return bits;
}

std::uint64_t entropy_bits(const Counts& counts) {
    const Costs costs = costs_from(counts);
    std::uint64_t units = 0;
    for (std::size_t s = 0; s < kLitCodes; ++s) {
        units += counts.lit[s] * costs.lit[s];
    }
    for (std::size_t s = 0; s < kDistCodes; ++s) {
        units += counts.dist[s] * costs.dist[s];
    }
    return units / Costs::kUnit + extra_bits(counts);
}

void BlockWriter::flush(bool final) {
    const Plan own = fixed_only_ ? Plan{} : best_plan(counts_, settings_);
    // The fixed code where it takes fewer bits than the block's own code with its header, as
    // for the few symbols of a small image; extra bits are the same in both.
    const std::uint64_t fixed_bits = fixed_block_bits(counts_);
    fixed_bits_ += fixed_bits;
    const bool fixed = fixed_only_ || fixed_bits - extra_bits(counts_) < own.bits;
    const auto lit_codes = canonical_codes(fixed ? kFixedLengths.lit : own.lit);
    const auto dist_codes = canonical_codes(fixed ? kFixedLengths.dist : own.dist);

    if (fixed) {
        out_.put(final ? 1 : 0, 1);  // BFINAL
        out_.put(1, 2);              // BTYPE: fixed Huffman
    } else {
        write_block_header(out_, final, own.header, own.lit.size(), own.dist.size());
    }
    for (const Token& t : tokens_) {
        if (t.value < 256) {
            for (std::uint64_t k = 0; k < t.times; ++k) {
                out_.put(lit_codes[t.value]);
            }
            continue;
        }
        // The whole match as at most 48 bits: length code, extra, distance code, extra.
        const LengthCode& lc = kLengthCodes[t.value >> 16];
        const unsigned distance = t.value & 0xFFFFu;
        const unsigned dc = distance_code(distance);
        const Code& len_code = lit_codes[lc.symbol];
        const Code& dist_code = dist_codes[dc];
        std::uint64_t bits = len_code.bits;
        unsigned count = len_code.length;
        bits |= std::uint64_t{lc.extra_value} << count;
        count += lc.extra_bits;
        bits |= std::uint64_t{dist_code.bits} << count;
        count += dist_code.length;
        bits |= std::uint64_t{distance - kDistBase[dc]} << count;
        count += kDistExtra[dc];
        for (std::uint64_t k = 0; k < t.times; ++k) {
            out_.put_wide(bits, count);
        }
    }
    out_.put(lit_codes[kEndOfBlock]);
    tokens_.clear();
    counts_.clear();
    costs_at_ = 0;
}

}  // namespace platform::deflate
