// The writer's parts on their own, where a fault would hide in the whole: the Adler-32 in closed
// form, the matcher's hash and shortest path and its replay, and the Huffman code lengths' limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/deflate.h"
#include "platform/png/compare.h"
#include "platform/png/container.h"
#include "platform/png/matcher.h"

namespace {

using platform::deflate::Costs;
using platform::png::hash_key;
using platform::png::MatchCache;
using platform::png::MatchTuning;
using platform::png::RowMatcher;
using platform::png::RunAdler;
using platform::png::Step;

// Adler-32 byte by byte, as RFC 1950 defines it.
struct PlainAdler {
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    void add(std::uint8_t v) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    std::uint32_t value() const { return (b << 16) | a; }
};

// Runs, copies of short blocks and plain bytes, of lengths on both sides of the modulus and of
// twice it (where the closed form's k(k-1)/2 wraps), in random order.
TEST(PngPartsAdler, ClosedFormAgreesWithTheBytes) {
    std::mt19937 rng(20270104);
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const std::uint64_t lengths[] = {1,     2,     3,      255,    5552,   65520,
                                     65521, 65522, 131041, 131042, 131043, 200003};
    for (int sequence = 0; sequence < 40; ++sequence) {
        RunAdler adler;
        PlainAdler plain;
        for (int step = 0; step < 12; ++step) {
            const std::uint32_t kind = below(3);
            const std::uint64_t n =
                below(2) == 0 ? lengths[below(std::size(lengths))] : 1 + below(300);
            if (kind == 0) {
                const auto v = static_cast<std::uint8_t>(below(256));
                adler.add(v, n);
                for (std::uint64_t i = 0; i < n; ++i) plain.add(v);
            } else if (kind == 1) {
                std::vector<std::uint8_t> block(1 + below(40));
                for (auto& v : block) v = static_cast<std::uint8_t>(below(256));
                const std::uint64_t times = std::min<std::uint64_t>(n, 300000 / block.size());
                adler.add_copies(block, times);
                for (std::uint64_t t = 0; t < times; ++t) {
                    for (std::uint8_t v : block) plain.add(v);
                }
            } else {
                std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(n, 70000));
                for (auto& v : bytes) v = static_cast<std::uint8_t>(below(256));
                adler.add_bytes(bytes);
                for (std::uint8_t v : bytes) plain.add(v);
            }
            ASSERT_EQ(adler.value(), plain.value()) << "sequence " << sequence << ", step " << step;
        }
    }
}

// Every match a matcher may choose in these tests: chains deep enough to hold every earlier
// place of a short row, no search skipped.
MatchTuning exhaustive() {
    MatchTuning m;
    m.short_key = platform::deflate::kMinMatch;
    m.long_key = platform::deflate::kMinMatch;  // one chain, keyed on three bytes
    m.long_depth = 1000;
    m.probe_enough = std::numeric_limits<unsigned>::max();
    m.nice_length = std::numeric_limits<unsigned>::max();
    return m;
}

// Random costs of the literals and lengths; one cost for every distance code, so that for each
// length the nearest distance is the cheapest, as the matcher takes it.
Costs random_costs(std::mt19937& rng) {
    Costs c;
    for (auto& v : c.lit) v = (1 + rng() % 14) * Costs::kUnit + rng() % Costs::kUnit;
    c.dist.fill((1 + rng() % 8) * Costs::kUnit);
    return c;
}

std::uint32_t path_cost(const std::vector<Step>& path, const std::vector<std::uint8_t>& row,
                        const Costs& costs) {
    std::uint32_t cost = 0;
    std::size_t at = 0;
    for (const Step& s : path) {
        cost += s.length == 1 ? costs.literal(row[at]) : costs.match(s.length, s.distance);
        at += s.length;
    }
    EXPECT_EQ(at, row.size());
    return cost;
}

// The cheapest parse of `row` alone by brute force: every length of every match at every
// distance inside the row.
std::uint32_t cheapest(const std::vector<std::uint8_t>& row, const Costs& costs) {
    const std::size_t n = row.size();
    std::vector<std::uint32_t> best(n + 1, std::numeric_limits<std::uint32_t>::max());
    best[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        best[i + 1] = std::min(best[i + 1], best[i] + costs.literal(row[i]));
        for (std::size_t d = 1; d <= i; ++d) {
            std::size_t len = 0;
            while (i + len < n && len < platform::deflate::kMaxMatch &&
                   row[i + len] == row[i + len - d]) {
                ++len;
            }
            for (std::size_t l = platform::deflate::kMinMatch; l <= len; ++l) {
                best[i + l] = std::min(
                    best[i + l],
                    best[i] + costs.match(static_cast<unsigned>(l), static_cast<unsigned>(d)));
            }
        }
    }
    return best[n];
}

std::vector<std::uint8_t> random_row(std::mt19937& rng) {
    std::vector<std::uint8_t> row(4 + rng() % 60);
    const unsigned values = 2 + rng() % 3;
    for (auto& v : row) v = static_cast<std::uint8_t>(rng() % values * 0x55);
    return row;
}

TEST(PngPartsMatcher, ShortestPathOfARowCostsWhatTheCheapestParseCosts) {
    std::mt19937 rng(4711);
    for (int k = 0; k < 500; ++k) {
        const std::vector<std::uint8_t> row = random_row(rng);
        const Costs costs = random_costs(rng);
        RowMatcher matcher(row.size(), nullptr, exhaustive());
        const std::vector<Step> path = matcher.code(row, 0, 0, 1, 0, {}, costs, {});
        ASSERT_EQ(path_cost(path, row, costs), cheapest(row, costs)) << "row " << k;
    }
}

// A later parse reads the first one's matches back for the same rows, and for no others.
TEST(PngPartsMatcher, ReplayTakesOnlyTheRowsItRecorded) {
    std::mt19937 rng(1);
    const std::vector<std::uint8_t> first = random_row(rng);
    const std::vector<std::uint8_t> second = random_row(rng);
    const Costs costs = random_costs(rng);
    const std::uint64_t second_at = first.size();
    MatchCache cache;
    std::vector<Step> recorded;
    {
        RowMatcher matcher(first.size() + second.size(), &cache, exhaustive());
        matcher.code(first, 0, 0, 1, 0, {}, costs, {});
        recorded = matcher.code(second, second_at, second_at, 1, 0, {}, costs, {});
        matcher.finish();
    }
    const auto same = [](const std::vector<Step>& a, const std::vector<Step>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Step& x, const Step& y) {
            return x.length == y.length && x.distance == y.distance;
        });
    };
    {
        RowMatcher replay(0, &cache, exhaustive());
        replay.code(first, 0, 0, 1, 0, {}, costs, {});
        EXPECT_TRUE(same(replay.code(second, second_at, second_at, 1, 0, {}, costs, {}), recorded));
    }
    {
        RowMatcher out_of_order(0, &cache, exhaustive());
        EXPECT_THROW(out_of_order.code(second, second_at, second_at, 1, 0, {}, costs, {}),
                     std::logic_error);
    }
    {
        RowMatcher other_bytes(0, &cache, exhaustive());
        std::vector<std::uint8_t> changed = first;
        changed.back() ^= 1;
        EXPECT_THROW(other_bytes.code(changed, 0, 0, 1, 0, {}, costs, {}), std::logic_error);
    }
    {
        RowMatcher one_too_many(0, &cache, exhaustive());
        one_too_many.code(first, 0, 0, 1, 0, {}, costs, {});
        one_too_many.code(second, second_at, second_at, 1, 0, {}, costs, {});
        EXPECT_THROW(one_too_many.code(second, 2 * second_at, 2 * second_at, 1, 0, {}, costs, {}),
                     std::logic_error);
    }
}

// Every key length the matcher hashes, at the very end of its buffer (the sanitizer's build sees
// a read past it): the hash is the key's bytes', whatever follows them, and every byte of the
// key counts (32 bits wide, a change of one byte that left the hash equal would be a byte the
// hash never read).
TEST(PngPartsHash, TakesEveryByteOfTheKeyAndNoOther) {
    std::mt19937 rng(8);
    for (std::size_t key = 3; key <= 16; ++key) {
        for (int k = 0; k < 50; ++k) {
            std::vector<std::uint8_t> tail(key);
            for (auto& v : tail) v = static_cast<std::uint8_t>(rng());
            std::vector<std::uint8_t> followed = tail;
            for (int extra = 0; extra < 16; ++extra)
                followed.push_back(static_cast<std::uint8_t>(rng()));
            const std::size_t hash = hash_key(tail.data(), key, 32);
            ASSERT_EQ(hash, hash_key(followed.data(), key, 32)) << "key " << key;
            for (std::size_t at = 0; at < key; ++at) {
                std::vector<std::uint8_t> changed = tail;
                changed[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                ASSERT_NE(hash, hash_key(changed.data(), key, 32))
                    << "key " << key << " byte " << at;
            }
        }
    }
}

// Counts from flat to steeper than Fibonacci's, under the limits of the literal (15), the
// code-length (7) and the distance alphabets (15 less a code's extra bits above 9): every
// length within its symbol's limit, a length exactly for the counted symbols, and the code
// complete (Kraft's sum 1).
TEST(PngPartsHuffman, CodeLengthsStayWithinTheirLimitsAndComplete) {
    std::mt19937_64 rng(99);
    const auto check = [&](std::size_t n, const std::vector<std::uint8_t>& limits) {
        for (int k = 0; k < 200; ++k) {
            std::vector<std::uint64_t> freq(n, 0);
            const double steep = 1.0 + static_cast<double>(rng() % 1000) / 1000.0;
            double weight = 1.0;
            for (auto& f : freq) {
                if (rng() % 4 != 0) {
                    f = 1 + static_cast<std::uint64_t>(weight) % (std::uint64_t{1} << 40);
                }
                weight = std::min(weight * steep, 1e12);
            }
            std::shuffle(freq.begin(), freq.end(), rng);
            freq[0] = std::max<std::uint64_t>(freq[0], 1);
            freq[1] = std::max<std::uint64_t>(freq[1], 1);
            std::vector<std::uint8_t> lengths(n);
            platform::deflate::code_lengths(freq.data(), n, limits.data(), lengths.data());
            std::uint64_t kraft = 0;  // in units of 2^-15
            for (std::size_t s = 0; s < n; ++s) {
                ASSERT_EQ(lengths[s] != 0, freq[s] != 0) << "symbol " << s;
                ASSERT_LE(lengths[s], limits[s]) << "symbol " << s;
                if (lengths[s] != 0) {
                    kraft += std::uint64_t{1} << (15 - lengths[s]);
                }
            }
            ASSERT_EQ(kraft, std::uint64_t{1} << 15) << "case " << k << " of " << n;
        }
    };
    check(platform::deflate::kLitCodes,
          std::vector<std::uint8_t>(platform::deflate::kLitCodes, 15));
    check(19, std::vector<std::uint8_t>(19, 7));
    std::vector<std::uint8_t> dist(platform::deflate::kDistCodes);
    for (std::size_t s = 0; s < dist.size(); ++s) {
        dist[s] = static_cast<std::uint8_t>(std::min(15, 24 - platform::deflate::kDistExtra[s]));
    }
    check(dist.size(), dist);
}

}  // namespace
