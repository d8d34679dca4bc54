// Byte comparison and hashing for the matcher: how far two stretches agree, and a
// hash of a short key. It knows nothing of rows, modules, PNG or deflate.
#pragma once

// Its place in the writer's pipeline: docs/writer.md.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::png {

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

// Four and eight bytes from p on, as one little-endian word (the hashes' byte order).
[[gnu::always_inline]] inline std::uint64_t load_half(const std::uint8_t* p) {
    std::uint32_t half;
    std::memcpy(&half, p, 4);
    return half;
}
[[gnu::always_inline]] inline std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// A hash of `key` <= 16 bytes from p on, `bits` wide: the key as two words, zero-padded
// (the second word, or half, of a key of 4 bytes and more is read ending at the key's last byte
// and shifted clear of what the first one holds: no read goes past the key, and no copy has a
// variable size).
inline std::size_t hash_key(const std::uint8_t* p, std::size_t key, unsigned bits) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (key >= 8) {
        lo = load_word(p);
        hi = key > 8 ? load_word(p + key - 8) >> (8 * (16 - key)) : 0;
    } else if (key >= 4) {
        lo = load_half(p) | (load_half(p + key - 4) >> (8 * (8 - key)) << 32);
    } else {
        std::memcpy(&lo, p, key);
    }
    const std::uint64_t mixed = (lo ^ (hi * 0x9E3779B97F4A7C15ull)) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(mixed >> (64 - bits));
}

}  // namespace platform::png
