// The PNG container: chunks with their CRC, the zlib header, and the stream's Adler-32 advanced
// a run at a time. It knows nothing of rows, modules or how the stream is compressed.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/png_writer.h"

namespace platform::png {

// Bytes of compressed data in one IDAT chunk, at most.
constexpr std::size_t kIdatBytes = std::size_t{1} << 16;
constexpr std::uint32_t kAdlerMod = 65521;

void put_be32(std::uint8_t* p, std::uint32_t v);

void write_chunk(const ByteSink& sink, const char (&type)[5], const std::uint8_t* data,
                 std::size_t size);

// The signature, IHDR for a 1-bit image `side` pixels square (greyscale, or with `palette` the
// palette of white (index 0) and black (index 1) and its PLTE chunk).
void write_head(const ByteSink& sink, std::uint32_t side, bool palette);

// The zlib header's two bytes: deflate with a 32 KiB window, maximum compression.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};  // 0x78DA % 31 == 0

// Adler-32 of the uncompressed stream, advanced a whole run or repetition at a time.
class RunAdler {
  public:
    // n bytes of value v.
    void add(std::uint8_t v, std::uint64_t n) { add_repeats(v, v, 1, n); }
    void add_bytes(const std::uint8_t* bytes, std::size_t size) {
        set(adler32_of(value(), bytes, size));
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
    static std::uint32_t adler32_of(std::uint32_t start, const std::uint8_t* bytes,
                                    std::size_t size);
    void set(std::uint32_t v) {
        a_ = v & 0xFFFFu;
        b_ = (v >> 16) & 0xFFFFu;
    }
    std::uint64_t a_ = 1;
    std::uint64_t b_ = 0;
};

}  // namespace platform::png
