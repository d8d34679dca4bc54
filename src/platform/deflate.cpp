#include "platform/deflate.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <stdexcept>

namespace platform::deflate {
namespace {

// Huffman code lengths of at most `limit` bits. Symbols with a zero count get no code. Where
// the optimal tree is too deep, the counts are flattened until it fits.
std::vector<std::uint8_t> code_lengths(std::vector<std::uint64_t> freq, unsigned limit) {
    const std::size_t n = freq.size();
    std::vector<std::uint8_t> lengths(n, 0);
    for (;;) {
        using Node = std::pair<std::uint64_t, std::size_t>;
        std::priority_queue<Node, std::vector<Node>, std::greater<>> heap;
        std::vector<std::size_t> parent(n, 0);
        for (std::size_t s = 0; s < n; ++s) {
            if (freq[s] > 0) {
                heap.emplace(freq[s], s);
            }
        }
        if (heap.size() < 2) {
            throw std::logic_error("Huffman code needs at least two symbols");
        }
        while (heap.size() > 1) {
            const Node a = heap.top();
            heap.pop();
            const Node b = heap.top();
            heap.pop();
            parent.push_back(0);
            const std::size_t id = parent.size() - 1;
            parent[a.second] = id;
            parent[b.second] = id;
            heap.emplace(a.first + b.first, id);
        }
        const std::size_t root = heap.top().second;
        unsigned deepest = 0;
        for (std::size_t s = 0; s < n; ++s) {
            if (freq[s] == 0) {
                lengths[s] = 0;
                continue;
            }
            unsigned depth = 0;
            for (std::size_t node = s; node != root; node = parent[node]) {
                ++depth;
            }
            lengths[s] = static_cast<std::uint8_t>(std::min(depth, 255u));
            deepest = std::max(deepest, depth);
        }
        if (deepest <= limit) {
            return lengths;
        }
        for (auto& f : freq) {
            if (f > 0) {
                f = (f + 1) / 2;
            }
        }
    }
}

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

// The header of a dynamic Huffman block (RFC 1951, 3.2.7) for the given code lengths: the
// run-length coded lengths and the code they are written with.
struct Header {
    struct ClToken {
        std::uint8_t symbol;
        std::uint8_t extra;
    };
    std::vector<ClToken> tokens;
    std::vector<std::uint8_t> cl_lengths;
    unsigned hclen = 19;
};

constexpr std::array<std::uint8_t, 19> kClOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
// Extra bits after code-length symbols 16, 17 and 18.
constexpr std::array<std::uint8_t, 19> kClExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 2, 3, 7};

Header plan_header(const std::vector<std::uint8_t>& lit_lengths,
                   const std::vector<std::uint8_t>& dist_lengths) {
    std::vector<std::uint8_t> all(lit_lengths);
    all.insert(all.end(), dist_lengths.begin(), dist_lengths.end());
    Header h;
    auto& tokens = h.tokens;
    for (std::size_t i = 0; i < all.size();) {
        const std::uint8_t len = all[i];
        std::size_t run = 1;
        while (i + run < all.size() && all[i + run] == len) {
            ++run;
        }
        std::size_t left = run;
        if (len == 0) {
            while (left >= 11) {
                const std::size_t take = std::min<std::size_t>(left, 138);
                tokens.push_back({18, static_cast<std::uint8_t>(take - 11)});
                left -= take;
            }
            if (left >= 3) {
                tokens.push_back({17, static_cast<std::uint8_t>(left - 3)});
                left = 0;
            }
        } else {
            tokens.push_back({len, 0});
            --left;
            while (left >= 3) {
                const std::size_t take = std::min<std::size_t>(left, 6);
                tokens.push_back({16, static_cast<std::uint8_t>(take - 3)});
                left -= take;
            }
        }
        for (; left > 0; --left) {
            tokens.push_back({len, 0});
        }
        i += run;
    }

    std::vector<std::uint64_t> cl_freq(19, 0);
    for (const auto& t : tokens) {
        ++cl_freq[t.symbol];
    }
    // A lone symbol would give an incomplete code; lend a second one a code it never uses.
    if (std::count_if(cl_freq.begin(), cl_freq.end(), [](auto f) { return f > 0; }) < 2) {
        ++cl_freq[cl_freq[0] > 0 ? 1 : 0];
    }
    h.cl_lengths = code_lengths(cl_freq, 7);
    while (h.hclen > 4 && h.cl_lengths[kClOrder[h.hclen - 1]] == 0) {
        --h.hclen;
    }
    return h;
}

std::uint64_t header_bits(const Header& h) {
    std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t{h.hclen};
    for (const auto& t : h.tokens) {
        bits += h.cl_lengths[t.symbol] + kClExtra[t.symbol];
    }
    return bits;
}

void write_block_header(BitWriter& out, bool final, const std::vector<std::uint8_t>& lit_lengths,
                        const std::vector<std::uint8_t>& dist_lengths) {
    const Header h = plan_header(lit_lengths, dist_lengths);
    const auto cl_codes = canonical_codes(h.cl_lengths);
    out.put(final ? 1 : 0, 1);  // BFINAL
    out.put(2, 2);              // BTYPE: dynamic Huffman
    out.put(static_cast<std::uint32_t>(lit_lengths.size() - 257), 5);
    out.put(static_cast<std::uint32_t>(dist_lengths.size() - 1), 5);
    out.put(h.hclen - 4, 4);
    for (unsigned i = 0; i < h.hclen; ++i) {
        out.put(h.cl_lengths[kClOrder[i]], 3);
    }
    for (const auto& t : h.tokens) {
        out.put(cl_codes[t.symbol]);
        out.put(t.extra, kClExtra[t.symbol]);
    }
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
    constexpr std::uint64_t kEnough = 256;
    if (!kept_ && counts_.symbols >= kEnough && counts_.symbols >= costs_at_ + costs_at_ / 4) {
        costs_ = costs_from(counts_);
        costs_at_ = counts_.symbols;
    }
    return costs_;
}

void BlockWriter::flush(bool final) {
    std::vector<std::uint64_t> lit(counts_.lit.begin(), counts_.lit.end());
    std::vector<std::uint64_t> dist(counts_.dist.begin(), counts_.dist.end());
    lit[kEndOfBlock] = 1;
    // Both codes must be complete, so each needs two symbols at least; the spare ones are
    // never used.
    if (std::count_if(lit.begin(), lit.end(), [](auto f) { return f > 0; }) < 2) {
        lit[0] = 1;
    }
    dist[0] = std::max<std::uint64_t>(dist[0], 1);
    if (std::count_if(dist.begin(), dist.end(), [](auto f) { return f > 0; }) < 2) {
        dist[1] = 1;
    }
    auto lit_lengths = code_lengths(lit, 15);
    while (lit_lengths.size() > 257 && lit_lengths.back() == 0) {
        lit_lengths.pop_back();
    }
    auto dist_lengths = code_lengths(dist, 15);
    while (dist_lengths.size() > 1 && dist_lengths.back() == 0) {
        dist_lengths.pop_back();
    }
    // The fixed code where it takes fewer bits than the block's own code with its header, as
    // for the few symbols of a small image; extra bits are the same in both.
    std::uint64_t own_bits = header_bits(plan_header(lit_lengths, dist_lengths));
    std::uint64_t fixed_bits = 0;
    for (std::size_t s = 0; s < kLitCodes; ++s) {
        own_bits += counts_.lit[s] * (s < lit_lengths.size() ? lit_lengths[s] : 0);
        fixed_bits += counts_.lit[s] * kFixedLengths.lit[s];
    }
    for (std::size_t s = 0; s < kDistCodes; ++s) {
        own_bits += counts_.dist[s] * (s < dist_lengths.size() ? dist_lengths[s] : 0);
        fixed_bits += counts_.dist[s] * kFixedLengths.dist[s];
    }
    const bool fixed = fixed_bits < own_bits;
    const auto lit_codes = canonical_codes(fixed ? kFixedLengths.lit : lit_lengths);
    const auto dist_codes = canonical_codes(fixed ? kFixedLengths.dist : dist_lengths);

    if (fixed) {
        out_.put(final ? 1 : 0, 1);  // BFINAL
        out_.put(1, 2);              // BTYPE: fixed Huffman
    } else {
        write_block_header(out_, final, lit_lengths, dist_lengths);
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
