#include "platform/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <queue>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

// The deflate stream uses only literals and matches at distance 1 (runs of one byte value), so
// it needs no history buffer and no search: a distinct row is a handful of runs, a repeated row
// is "filter Up" followed by a run of zeros.

constexpr std::size_t kIdatBytes = std::size_t{1} << 16;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinMatch = 3;
constexpr int kEndOfBlock = 256;
constexpr int kLitCodes = 286;
constexpr int kDistCodes = 30;
constexpr std::uint32_t kAdlerMod = 65521;

constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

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
constexpr auto kLengthCodes = make_length_codes();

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

// Adler-32 of the uncompressed stream, advanced a whole run at a time:
// n bytes of value v add n*v to A and n*A + v*n(n+1)/2 to B.
class RunAdler {
  public:
    void add(std::uint8_t v, std::uint64_t n) {
        const std::uint64_t nm = n % kAdlerMod;
        const std::uint64_t tri = (n % (2 * kAdlerMod)) * ((n + 1) % (2 * kAdlerMod)) / 2;
        b_ = (b_ + nm * a_ + (tri % kAdlerMod) * v) % kAdlerMod;
        a_ = (a_ + nm * v) % kAdlerMod;
    }
    std::uint32_t value() const { return static_cast<std::uint32_t>((b_ << 16) | a_); }

  private:
    std::uint64_t a_ = 1;
    std::uint64_t b_ = 0;
};

// Turns runs of byte values into deflate tokens for `Out` (literal(v), match(len) at
// distance 1). Adjacent runs of the same value merge, also across rows.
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

    void flush() {
        if (pending_ == 0) {
            return;
        }
        // The byte before a run always differs from it, so each run opens with a literal.
        out_.literal(value_);
        std::uint64_t rest = pending_ - 1;
        pending_ = 0;
        while (rest >= kMinMatch) {
            unsigned len = rest > kMaxMatch ? kMaxMatch : static_cast<unsigned>(rest);
            if (rest - len != 0 && rest - len < kMinMatch) {
                len -= kMinMatch;  // leave a remainder long enough for one more match
            }
            out_.match(len);
            rest -= len;
        }
        for (; rest > 0; --rest) {
            out_.literal(value_);
        }
    }

    std::uint32_t adler() const { return adler_.value(); }

  private:
    Out& out_;
    std::uint8_t value_ = 0;
    std::uint64_t pending_ = 0;
    RunAdler adler_;
};

struct PixelRun {
    bool dark;
    std::uint64_t length;
};

// Feeds one scanline's bytes (without its filter byte) to `runs`; pixels are MSB first,
// 0 = black, and the bits past the right edge are white.
template <class Runs>
void push_row_bytes(const std::vector<PixelRun>& pixels, Runs& runs) {
    unsigned acc = 0;
    unsigned bits = 0;
    for (const PixelRun& run : pixels) {
        std::uint64_t len = run.length;
        const unsigned ones = run.dark ? 0u : 0xFFu;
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
        runs.push(static_cast<std::uint8_t>(((acc << pad) | ((1u << pad) - 1)) & 0xFFu), 1);
    }
}

// The whole uncompressed stream: per module row one unfiltered scanline, then module_px - 1
// scanlines with filter Up whose bytes are all zero.
template <class Runs>
void push_image(const ModuleImage& image, std::uint64_t side, Runs& runs) {
    const std::uint64_t row_bytes = (side + 7) / 8;
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    const std::uint64_t q = image.quiet * image.module_px;
    std::vector<PixelRun> pixels;
    pixels.reserve(static_cast<std::size_t>(image.modules) + 2);
    for (std::uint64_t m = 0; m < rows; ++m) {
        pixels.clear();
        if (m < image.quiet || m >= image.quiet + static_cast<std::uint64_t>(image.modules)) {
            pixels.push_back({false, side});
        } else {
            const std::size_t r = static_cast<std::size_t>(m - image.quiet);
            const std::uint8_t* row =
                image.dark.data() + r * static_cast<std::size_t>(image.modules);
            pixels.push_back({false, q});
            for (int c = 0; c < image.modules; ++c) {
                const bool dark = row[c] != 0;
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
        runs.push(0, 1);  // filter None
        push_row_bytes(pixels, runs);
        for (std::uint64_t k = 1; k < image.module_px; ++k) {
            runs.push(2, 1);  // filter Up: same pixels as the row above
            runs.push(0, row_bytes);
        }
    }
    runs.flush();
}

struct Frequencies {
    std::array<std::uint64_t, kLitCodes> lit{};
    std::array<std::uint64_t, kDistCodes> dist{};

    void literal(std::uint8_t v) { ++lit[v]; }
    void match(unsigned len) {
        ++lit[kLengthCodes[len].symbol];
        ++dist[0];
    }
};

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

struct Code {
    std::uint32_t bits = 0;  // bit-reversed, ready to be written LSB first
    std::uint8_t length = 0;
};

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

// Collects the compressed bytes and hands them on as IDAT chunks of 64 KiB.
class BitWriter {
  public:
    explicit BitWriter(const ByteSink& sink) : sink_(sink) { buffer_.reserve(kIdatBytes + 16); }

    void put(std::uint32_t bits, unsigned count) {
        acc_ |= static_cast<std::uint64_t>(bits) << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            for (int i = 0; i < 4; ++i) {
                buffer_.push_back(static_cast<std::uint8_t>(acc_ >> (8 * i)));
            }
            acc_ >>= 32;
            filled_ -= 32;
            if (buffer_.size() >= kIdatBytes) {
                flush_chunk();
            }
        }
    }
    void put(const Code& code) { put(code.bits, code.length); }

    void align_and_append(const std::uint8_t* bytes, std::size_t size) {
        while (filled_ > 0) {
            buffer_.push_back(static_cast<std::uint8_t>(acc_));
            acc_ >>= 8;
            filled_ = filled_ > 8 ? filled_ - 8 : 0;
        }
        buffer_.insert(buffer_.end(), bytes, bytes + size);
    }

    void flush_chunk() {
        if (!buffer_.empty()) {
            write_chunk(sink_, "IDAT", buffer_.data(), buffer_.size());
            buffer_.clear();
        }
    }

  private:
    const ByteSink& sink_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t acc_ = 0;
    unsigned filled_ = 0;
};

struct Emitter {
    BitWriter& out;
    const std::vector<Code>& lit;
    const Code dist1;  // distance 1, no extra bits

    void literal(std::uint8_t v) { out.put(lit[v]); }
    void match(unsigned len) {
        const LengthCode& lc = kLengthCodes[len];
        out.put(lit[lc.symbol]);
        if (lc.extra_bits > 0) {
            out.put(lc.extra_value, lc.extra_bits);
        }
        out.put(dist1);
    }
};

// Writes the header of a dynamic Huffman block (RFC 1951, 3.2.7) for the given code lengths.
void write_block_header(BitWriter& out, const std::vector<std::uint8_t>& lit_lengths,
                        const std::vector<std::uint8_t>& dist_lengths) {
    std::vector<std::uint8_t> all(lit_lengths);
    all.insert(all.end(), dist_lengths.begin(), dist_lengths.end());

    struct ClToken {
        std::uint8_t symbol;
        std::uint8_t extra;
    };
    std::vector<ClToken> tokens;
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
    const auto cl_lengths = code_lengths(cl_freq, 7);
    const auto cl_codes = canonical_codes(cl_lengths);

    static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
    unsigned hclen = 19;
    while (hclen > 4 && cl_lengths[kOrder[hclen - 1]] == 0) {
        --hclen;
    }

    out.put(1, 1);  // BFINAL: the only block
    out.put(2, 2);  // BTYPE: dynamic Huffman
    out.put(static_cast<std::uint32_t>(lit_lengths.size() - 257), 5);
    out.put(static_cast<std::uint32_t>(dist_lengths.size() - 1), 5);
    out.put(hclen - 4, 4);
    for (unsigned i = 0; i < hclen; ++i) {
        out.put(cl_lengths[kOrder[i]], 3);
    }
    for (const auto& t : tokens) {
        out.put(cl_codes[t.symbol]);
        if (t.symbol == 16) {
            out.put(t.extra, 2);
        } else if (t.symbol == 17) {
            out.put(t.extra, 3);
        } else if (t.symbol == 18) {
            out.put(t.extra, 7);
        }
    }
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

    Frequencies freq;
    {
        RunCoder<Frequencies> counter(freq);
        push_image(image, side, counter);
    }
    freq.lit[kEndOfBlock] = 1;
    freq.dist[1] = std::max<std::uint64_t>(freq.dist[1], 1);  // keeps the distance code complete
    freq.dist[0] = std::max<std::uint64_t>(freq.dist[0], 1);

    auto lit_lengths =
        code_lengths(std::vector<std::uint64_t>(freq.lit.begin(), freq.lit.end()), 15);
    std::size_t lit_used = kLitCodes;
    while (lit_used > 257 && lit_lengths[lit_used - 1] == 0) {
        --lit_used;
    }
    lit_lengths.resize(lit_used);
    const auto dist_lengths = code_lengths({freq.dist[0], freq.dist[1]}, 15);
    const auto lit_codes = canonical_codes(lit_lengths);
    const auto dist_codes = canonical_codes(dist_lengths);

    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink(kSignature, sizeof kSignature);
    std::uint8_t ihdr[13];
    put_be32(ihdr, side);
    put_be32(ihdr + 4, side);
    ihdr[8] = 1;   // bit depth
    ihdr[9] = 0;   // greyscale
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    write_chunk(sink, "IHDR", ihdr, sizeof ihdr);

    BitWriter out(sink);
    out.put(0x78, 8);  // zlib: deflate, 32 KiB window
    out.put(0xDA, 8);  // maximum compression, no dictionary; (0x78DA % 31 == 0)
    write_block_header(out, lit_lengths, dist_lengths);
    Emitter emitter{out, lit_codes, dist_codes[0]};
    RunCoder<Emitter> coder(emitter);
    push_image(image, side, coder);
    out.put(lit_codes[kEndOfBlock]);
    std::uint8_t adler[4];
    put_be32(adler, coder.adler());
    out.align_and_append(adler, sizeof adler);
    out.flush_chunk();

    write_chunk(sink, "IEND", nullptr, 0);
}

}  // namespace platform
