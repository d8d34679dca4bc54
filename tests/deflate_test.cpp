#include "platform/deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/png/tuning.h"
#include "support/decode.h"

namespace {

using platform::deflate::BitWriter;
using platform::deflate::BlockWriter;

// The blocks as the PNG writer cuts them.
const platform::deflate::BlockSettings kBlocks = platform::png::Tuning{}.blocks;

// A stream written through BlockWriter, with the bytes it stands for alongside.
class Recorder {
  public:
    void literal(std::uint8_t v) {
        blocks_.literal(v);
        data_.push_back(v);
    }
    void match(unsigned len, unsigned distance, std::uint64_t times = 1) {
        blocks_.match(len, distance, times);
        for (std::uint64_t t = 0; t < times; ++t) {
            for (unsigned i = 0; i < len; ++i) {
                data_.push_back(data_[data_.size() - distance]);
            }
        }
    }
    std::vector<std::uint8_t> finish() {
        blocks_.finish();
        const std::uint8_t none[1] = {};
        out_.align_and_append(none, 0);
        out_.flush();
        return stream_;
    }
    const std::vector<std::uint8_t>& data() const { return data_; }

  private:
    std::vector<std::uint8_t> stream_;
    BitWriter out_{
        [this](const std::uint8_t* p, std::size_t n) { stream_.insert(stream_.end(), p, p + n); },
        4096};
    BlockWriter blocks_{out_, kBlocks};
    std::vector<std::uint8_t> data_;
};

// `stream` inflated by zlib alone as raw deflate; fails the test unless it ends the stream.
std::vector<std::uint8_t> inflate_raw(std::vector<std::uint8_t> stream, std::size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<std::uint8_t> out(size + 1);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// `stream` in zlib's wrapper, for the tests' strict inflater.
std::vector<std::uint8_t> wrapped(const std::vector<std::uint8_t>& stream,
                                  const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> z;
    z.reserve(stream.size() + 6);
    z.push_back(0x78);
    z.push_back(0x01);
    z.insert(z.end(), stream.begin(), stream.end());
    const uLong adler =
        adler32(adler32(0L, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) {
        z.push_back(static_cast<std::uint8_t>(adler >> shift));
    }
    return z;
}

// Counts in Fibonacci proportions give a Huffman tree about 24 deep: the codes must be cut to
// 15 bits and stay complete.
TEST(DeflateBlocks, SkewedCountsDecodeWithin15Bits) {
    std::vector<std::uint8_t> symbols;
    std::uint64_t a = 1;
    std::uint64_t b = 1;
    for (std::uint8_t s = 0; s < 25; ++s) {
        symbols.insert(symbols.end(), a, static_cast<std::uint8_t>(s * 7));
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(symbols.begin(), symbols.end(), std::mt19937(7));
    Recorder r;
    for (auto v : symbols) {
        r.literal(v);
    }
    const auto stream = r.finish();
    EXPECT_EQ(inflate_raw(stream, r.data().size()), r.data());
    // The most frequent symbol takes far less than a byte.
    EXPECT_LT(stream.size(), symbols.size() / 2);
}

// One distinct literal and no match, and one distinct distance: codes with a spare symbol.
TEST(DeflateBlocks, SingleSymbolsDecode) {
    Recorder only_literals;
    for (int i = 0; i < 5000; ++i) {
        only_literals.literal(0xA5);
    }
    auto stream = only_literals.finish();
    EXPECT_EQ(inflate_raw(stream, only_literals.data().size()), only_literals.data());

    Recorder one_distance;
    one_distance.literal(1);
    one_distance.literal(2);
    one_distance.match(258, 2, 300);
    one_distance.match(100, 2);
    stream = one_distance.finish();
    EXPECT_EQ(inflate_raw(stream, one_distance.data().size()), one_distance.data());
}

// A few symbols take the fixed code (BTYPE 01); many varied ones their own (BTYPE 10), over
// several blocks, every one of them decoding.
TEST(DeflateBlocks, FixedForFewSymbolsOwnCodesForMany) {
    Recorder few;
    for (std::uint8_t v : {3, 1, 4, 1, 5}) {
        few.literal(v);
    }
    auto stream = few.finish();
    EXPECT_EQ((stream.at(0) >> 1) & 3u, 1u);
    EXPECT_EQ(inflate_raw(stream, few.data().size()), few.data());

    Recorder many;
    std::mt19937 rng(11);
    for (int i = 0; i < 40000; ++i) {
        if (i > 300 && rng() % 5 == 0) {
            many.match(3 + rng() % 60, 1 + rng() % 300, 1 + rng() % 3);
        } else {
            many.literal(static_cast<std::uint8_t>(rng() % 40 + (i / 10000) * 50));
        }
    }
    stream = many.finish();
    EXPECT_EQ((stream.at(0) >> 1) & 3u, 2u);
    EXPECT_EQ(inflate_raw(stream, many.data().size()), many.data());
}

// Distances in Fibonacci proportions, the farthest the rarest: no distance code with its extra
// bits takes more than 24 bits, which lodepng 20191107 (zopflipng 1.0.3) misreads, and the
// stream still decodes, by zlib and by the strict inflater.
TEST(DeflateBlocks, DistanceCodeAndExtraBitsWithin24Bits) {
    Recorder r;
    r.literal(7);
    r.match(258, 1, 120);
    std::uint64_t a = 1;
    std::uint64_t b = 1;
    for (unsigned code = platform::deflate::kDistCodes; code-- > 10;) {
        r.literal(static_cast<std::uint8_t>(code));
        r.match(3, platform::deflate::kDistBase[code], a);
        const std::uint64_t next = a + b;
        a = b;
        b = next;
    }
    const auto stream = r.finish();
    EXPECT_EQ(inflate_raw(stream, r.data().size()), r.data());
    const auto strict = testing_support::strict_inflate(wrapped(stream, r.data()));
    EXPECT_EQ(strict.faults, std::vector<std::string>{});
    EXPECT_TRUE(strict.data == r.data());
}

// The writer's buffer starts small and grows to a piece: every piece but the last is exactly
// `piece` bytes, for a piece below, at and above the first buffer (not a multiple of it), and
// the pieces together are the bits in the order put.
TEST(DeflateBits, PiecesOfTheirSizeAcrossTheBuffersGrowth) {
    for (const std::size_t piece : {std::size_t{100}, std::size_t{4096}, std::size_t{70000}}) {
        std::vector<std::size_t> sizes;
        std::vector<std::uint8_t> stream;
        BitWriter out(
            [&](const std::uint8_t* p, std::size_t n) {
                sizes.push_back(n);
                stream.insert(stream.end(), p, p + n);
            },
            piece);
        // 3-bit, 13-bit and 32-bit values in turn: 48 bits, 6 bytes, a round.
        constexpr std::size_t kRounds = 40000;
        for (std::size_t i = 0; i < kRounds; ++i) {
            out.put(static_cast<std::uint32_t>(i % 8), 3);
            out.put(static_cast<std::uint32_t>(i % 8192), 13);
            out.put(static_cast<std::uint32_t>(i * 2654435761u), 32);
        }
        const std::uint8_t tail[4] = {0xDE, 0xAD, 0xBE, 0xEF};
        out.put(1, 1);
        out.align_and_append(tail, sizeof tail);
        out.flush();

        ASSERT_EQ(stream.size(), kRounds * 6 + 1 + sizeof tail) << piece;
        ASSERT_FALSE(sizes.empty());
        for (std::size_t k = 0; k + 1 < sizes.size(); ++k) {
            ASSERT_EQ(sizes[k], piece) << "piece " << k << " of " << piece;
        }
        EXPECT_LE(sizes.back(), piece);
        for (std::size_t i = 0; i < kRounds; i += 997) {
            const std::uint8_t* r = &stream[i * 6];
            const std::uint64_t bits = std::uint64_t{r[0]} | std::uint64_t{r[1]} << 8 |
                                       std::uint64_t{r[2]} << 16 | std::uint64_t{r[3]} << 24 |
                                       std::uint64_t{r[4]} << 32 | std::uint64_t{r[5]} << 40;
            ASSERT_EQ(bits & 7u, i % 8) << i;
            ASSERT_EQ((bits >> 3) & 8191u, i % 8192) << i;
            ASSERT_EQ(bits >> 16, static_cast<std::uint32_t>(i * 2654435761u)) << i;
        }
        EXPECT_EQ(stream[kRounds * 6], 1u);
        EXPECT_TRUE(std::equal(tail, tail + 4, stream.end() - 4));
    }
}

// Every match that reaches a block or a count is one deflate can write; the check is an
// assertion, so it holds in the builds with assertions (the sanitizer build) only.
TEST(DeflateLimits, MatchesOutsideDeflatesLimitsStopTheWriter) {
    EXPECT_TRUE(platform::deflate::valid_match(3, 1));
    EXPECT_TRUE(platform::deflate::valid_match(258, 32768));
    EXPECT_FALSE(platform::deflate::valid_match(2, 1));
    EXPECT_FALSE(platform::deflate::valid_match(259, 1));
    EXPECT_FALSE(platform::deflate::valid_match(3, 0));
    EXPECT_FALSE(platform::deflate::valid_match(3, 32769));
#ifndef NDEBUG
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto block_match = [](unsigned len, unsigned distance) {
        std::vector<std::uint8_t> sink;
        BitWriter out(
            [&](const std::uint8_t* d, std::size_t n) { sink.insert(sink.end(), d, d + n); }, 1024);
        BlockWriter blocks(out, kBlocks);
        blocks.literal(1);
        blocks.match(len, distance);
    };
    EXPECT_DEATH(block_match(2, 1), "valid_match");
    EXPECT_DEATH(block_match(259, 1), "valid_match");
    EXPECT_DEATH(block_match(3, 0), "valid_match");
    EXPECT_DEATH(block_match(3, 32769), "valid_match");
    platform::deflate::TokenCounter counter;
    EXPECT_DEATH(counter.match(300, 1), "valid_match");
#endif
}

}  // namespace
