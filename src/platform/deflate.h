// A small deflate (RFC 1951) encoder: literals and matches in, dynamic Huffman blocks out
// through a bit writer, each block with codes fitted to its own symbols. It knows nothing of
// PNG, of zlib's wrapper or of what the bytes mean; choosing the matches is the caller's work.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/byte_sink.h"

namespace platform::deflate {

inline constexpr unsigned kMaxMatch = 258;
inline constexpr unsigned kMinMatch = 3;
inline constexpr int kEndOfBlock = 256;
inline constexpr int kLitCodes = 286;
inline constexpr int kDistCodes = 30;

inline constexpr std::array<std::uint16_t, 29> kLenBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> kLenExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

inline constexpr std::array<std::uint16_t, kDistCodes> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, kDistCodes> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr unsigned kWindow = 32768;

// Distance code of 1..32768 in two small tables, as zlib does: distances up to 256 directly,
// longer ones by (distance - 1) / 128, since codes above 15 cover multiples of 128.
struct DistanceCodes {
    std::array<std::uint8_t, 257> near{};
    std::array<std::uint8_t, 256> far{};
};
constexpr DistanceCodes make_distance_codes() {
    DistanceCodes t{};
    unsigned code = 0;
    for (unsigned d = 1; d <= kWindow; ++d) {
        while (code + 1 < kDistCodes && kDistBase[code + 1] <= d) {
            ++code;
        }
        if (d <= 256) {
            t.near[d] = static_cast<std::uint8_t>(code);
        } else {
            t.far[(d - 1) >> 7] = static_cast<std::uint8_t>(code);
        }
    }
    return t;
}
inline constexpr DistanceCodes kDistanceCodes = make_distance_codes();

inline unsigned distance_code(unsigned dist) {
    return dist <= 256 ? kDistanceCodes.near[dist] : kDistanceCodes.far[(dist - 1) >> 7];
}

struct LengthCode {
    std::uint16_t symbol;  // 257..285
    std::uint8_t extra_bits;
    std::uint16_t extra_value;
};

constexpr std::array<LengthCode, kMaxMatch + 1> make_length_codes() {
    std::array<LengthCode, kMaxMatch + 1> table{};
    for (unsigned len = kMinMatch; len <= kMaxMatch; ++len) {
        unsigned i = kLenBase.size() - 1;
        while (kLenBase[i] > len) {
            --i;
        }
        table[len] = {static_cast<std::uint16_t>(257 + i), kLenExtra[i],
                      static_cast<std::uint16_t>(len - kLenBase[i])};
    }
    return table;
}
inline constexpr auto kLengthCodes = make_length_codes();

struct Code {
    std::uint32_t bits = 0;  // bit-reversed, ready to be written LSB first
    std::uint8_t length = 0;
};

// Collects the compressed bytes and hands them on to `sink` in pieces of `piece` bytes, a
// multiple of 4 (the last piece shorter). The buffer grows up to a piece as the stream does: a
// small image's few hundred bytes take no piece-sized buffer, which the allocator may hand back
// to the system after every call, to be faulted in anew by the next.
class BitWriter {
  public:
    BitWriter(ByteSink sink, std::size_t piece)
        : sink_(std::move(sink)),
          piece_(piece),
          buffer_(std::min(piece, kFirstBuffer) + kSlack),
          limit_(buffer_.size() - kSlack) {}

    // `count` <= 32 bits, least significant first.
    void put(std::uint32_t bits, unsigned count) {
        acc_ |= static_cast<std::uint64_t>(bits) << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            std::uint8_t* out = &buffer_[used_];
            out[0] = static_cast<std::uint8_t>(acc_);
            out[1] = static_cast<std::uint8_t>(acc_ >> 8);
            out[2] = static_cast<std::uint8_t>(acc_ >> 16);
            out[3] = static_cast<std::uint8_t>(acc_ >> 24);
            used_ += 4;
            acc_ >>= 32;
            filled_ -= 32;
            if (used_ >= limit_) {
                make_room();
            }
        }
    }
    void put(const Code& code) { put(code.bits, code.length); }
    // Up to 48 bits.
    void put_wide(std::uint64_t bits, unsigned count) {
        if (count > 24) {
            put(static_cast<std::uint32_t>(bits & 0xFFFFFFu), 24);
            bits >>= 24;
            count -= 24;
        }
        put(static_cast<std::uint32_t>(bits), count);
    }

    // Pads to a whole byte, then adds `size` <= 16 bytes.
    void align_and_append(const std::uint8_t* bytes, std::size_t size) {
        while (filled_ > 0) {
            buffer_[used_++] = static_cast<std::uint8_t>(acc_);
            acc_ >>= 8;
            filled_ = filled_ > 8 ? filled_ - 8 : 0;
        }
        std::memcpy(&buffer_[used_], bytes, size);
        used_ += size;
    }

    // Hands on what has been collected in whole bytes.
    void flush() {
        if (used_ > 0) {
            sink_(buffer_.data(), used_);
            used_ = 0;
        }
    }

  private:
    static constexpr std::size_t kFirstBuffer = 4096;
    // Past the limit: the word put() writes before it looks (4 bytes), then align_and_append's
    // padding (4) and bytes (16).
    static constexpr std::size_t kSlack = 24;

    void make_room() {
        if (used_ >= piece_) {
            flush();
        } else {
            limit_ = std::min(piece_, 2 * limit_);
            buffer_.resize(limit_ + kSlack);
        }
    }

    ByteSink sink_;
    std::size_t piece_;
    std::vector<std::uint8_t> buffer_;  // limit_ bytes and the slack
    std::size_t limit_;                 // at most piece_
    std::size_t used_ = 0;
    std::uint64_t acc_ = 0;
    unsigned filled_ = 0;
};

// What a symbol costs in a block's codes, in sixteenths of a bit, so that a parse can be priced
// with the statistics of the block it goes into rather than with fixed guesses.
struct Costs {
    static constexpr std::uint32_t kUnit = 16;  // a bit
    std::array<std::uint32_t, kLitCodes> lit{};
    std::array<std::uint32_t, kDistCodes> dist{};

    std::uint32_t literal(std::uint8_t v) const { return lit[v]; }
    std::uint32_t match(unsigned len, unsigned distance) const {
        const LengthCode& lc = kLengthCodes[len];
        const unsigned dc = distance_code(distance);
        return lit[lc.symbol] + dist[dc] + (lc.extra_bits + kDistExtra[dc]) * kUnit;
    }
};

// Five bits a literal and four a length or distance symbol: a guess for a block without
// statistics yet.
Costs estimated_costs();

// What each symbol costs in deflate's fixed code (RFC 1951, 3.2.6).
Costs fixed_costs();

// Whether a match is one deflate can write: length 3 to 258, distance 1 to 32768. Checked where
// every match enters a block or a count, in builds with assertions (the sanitizer build).
constexpr bool valid_match(unsigned len, unsigned distance) {
    return len >= kMinMatch && len <= kMaxMatch && distance >= 1 && distance <= kWindow;
}

// Symbol counts of a stream of tokens: what a block's codes are built from.
struct Counts {
    std::array<std::uint64_t, kLitCodes> lit{};
    std::array<std::uint64_t, kDistCodes> dist{};
    std::uint64_t symbols = 0;

    void literal(std::uint8_t v, std::uint64_t times = 1) {
        lit[v] += times;
        symbols += times;
    }
    void match(unsigned len, unsigned distance, std::uint64_t times = 1) {
        lit[kLengthCodes[len].symbol] += times;
        dist[distance_code(distance)] += times;
        symbols += times;
    }
    void clear() { *this = Counts{}; }
};

// Optimal code lengths for `freq[0..n)`, into `lengths[0..n)`, symbol s at most `limit[s]`
// bits; symbols with a zero count get none. Needs 2 to 286 symbols with a count (below 2^48
// each) and limits of 1 to 15 bits that leave room for a complete code; throws
// std::logic_error for fewer symbols or larger counts.
void code_lengths(const std::uint64_t* freq, std::size_t n, const std::uint8_t* limit,
                  std::uint8_t* lengths);

// Bits of one fixed-code block of these counts, its block type, extra bits and end included.
std::uint64_t fixed_block_bits(const Counts& counts);

// The cost of each symbol under the counts: its information content, -log2 of its share, and
// for a symbol not seen yet a little more than the rarest seen one.
Costs costs_from(const Counts& counts);

// Bits of the counts' symbols at their information content (at least a bit each), extra bits
// included: about the fewest that one block's codes can take for them.
std::uint64_t entropy_bits(const Counts& counts);

// Takes tokens like BlockWriter but only counts them, for a parse that gathers statistics.
class TokenCounter {
  public:
    void literal(std::uint8_t v) { counts_.literal(v); }
    void match(unsigned len, unsigned distance, std::uint64_t times = 1) {
        assert(valid_match(len, distance));
        counts_.match(len, distance, times);
    }
    const Counts& counts() const { return counts_; }
    // The costs for the parse: those given by seed(), else the guess.
    const Costs& costs() const { return costs_; }
    void seed(const Costs& costs) { costs_ = costs; }

  private:
    Counts counts_;
    Costs costs_ = estimated_costs();
};

// How the block writer cuts its blocks and plans their codes; its caller chooses (the PNG
// writer's settings, png/tuning.h).
struct BlockSettings {
    std::size_t tokens;          // of a block at most (its buffer)
    std::uint64_t symbols;       // of a block at most
    std::uint64_t costs_after;   // symbols from which a block's own counts price the parse
    std::uint64_t header_share;  // counts evened for runs where the header is more than 1/this
    std::size_t zero_run;        // runs of this many zero counts and more are kept as they are,
    std::size_t count_run;       // and of this many other equal counts
};

// Collects tokens and writes them as dynamic Huffman blocks, each with a code fitted to its own
// symbols, or with deflate's fixed code where that takes fewer bits than the block's own code
// and its header.
class BlockWriter {
  public:
    BlockWriter(BitWriter& out, const BlockSettings& settings) : out_(out), settings_(settings) {
        tokens_.reserve(settings_.tokens);
    }

    void literal(std::uint8_t v) { add(v, 1); }
    // `times` equal matches in a row, as the runs and row copies give them.
    void match(unsigned len, unsigned distance, std::uint64_t times = 1) {
        assert(valid_match(len, distance));
        add((len << 16) | distance, times);
    }
    void finish() { flush(true); }
    // Bits that the blocks written so far would take in the fixed code, extra bits included.
    std::uint64_t fixed_bits() const { return fixed_bits_; }

    // Costs to price the next tokens with: those of the block so far once it has
    // settings.costs_after symbols, and again at every quarter more, else those of the block
    // before, else those seed() gave (an earlier parse of the same stream), else the guess;
    // with keep() always those it gave.
    const Costs& costs();
    void seed(const Costs& costs) { costs_ = costs; }
    void keep(const Costs& costs) {
        costs_ = costs;
        kept_ = true;
    }
    // Prices the tokens with fixed_costs() and writes every block in the fixed code.
    void keep_fixed() {
        keep(fixed_costs());
        fixed_only_ = true;
    }

  private:
    struct Token {
        std::uint32_t value;  // a literal below 256, else length << 16 | distance
        std::uint64_t times;
    };

    void add(std::uint32_t token, std::uint64_t times) {
        if (token < 256) {
            counts_.literal(static_cast<std::uint8_t>(token), times);
        } else {
            counts_.match(token >> 16, token & 0xFFFFu, times);
        }
        if (!tokens_.empty() && tokens_.back().value == token) {
            tokens_.back().times += times;
        } else {
            tokens_.push_back({token, times});
        }
        if (tokens_.size() == settings_.tokens || counts_.symbols >= settings_.symbols) {
            flush(false);
        }
    }

    void flush(bool final);

    BitWriter& out_;
    const BlockSettings settings_;
    std::vector<Token> tokens_;
    Counts counts_;  // of tokens_
    Costs costs_ = estimated_costs();
    std::uint64_t costs_at_ = 0;  // counts_.symbols when costs_ was last derived
    bool kept_ = false;
    bool fixed_only_ = false;
    std::uint64_t fixed_bits_ = 0;
};

}  // namespace platform::deflate
