#include "support/symbol_image.h"

#include <cstring>

#include "support/decode.h"

namespace testing_support {
namespace {

// The file's bit for a dark and for a light pixel; `known` false when its format or palette
// gives no 1-bit black and white.
struct Bits {
    bool known = false;
    unsigned dark = 0;
    unsigned light = 1;
};

Bits bits_of(const PngHeader& header) {
    if (header.bit_depth != 1)
        return {};
    if (header.colour_type == 0)
        return {true, 0, 1};
    if (header.colour_type != 3 || header.palette.size() < 6)
        return {};
    auto is = [&](unsigned index, std::uint8_t level) {
        const std::uint8_t* rgb = &header.palette[3 * index];
        return rgb[0] == level && rgb[1] == level && rgb[2] == level;
    };
    if (is(0, 0) && is(1, 255))
        return {true, 0, 1};
    if (is(0, 255) && is(1, 0))
        return {true, 1, 0};
    return {};
}

void set_bit(std::vector<std::uint8_t>& row, std::uint64_t x, unsigned bit) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
    row[x / 8] = static_cast<std::uint8_t>(bit ? row[x / 8] | mask : row[x / 8] & ~mask);
}

// Pixels `from` to `to` (exclusive) of a packed row, most significant bit first.
void fill_bits(std::vector<std::uint8_t>& row, std::uint64_t from, std::uint64_t to, unsigned bit) {
    for (; from < to && from % 8 != 0; ++from) set_bit(row, from, bit);
    for (; to - from >= 8; from += 8) row[from / 8] = bit ? 0xFF : 0;
    for (; from < to; ++from) set_bit(row, from, bit);
}

unsigned bit_at(const std::uint8_t* row, std::uint64_t x) {
    return (row[x / 8] >> (7 - x % 8)) & 1u;
}

}  // namespace

std::string image_mismatch(const std::vector<std::uint8_t>& png, const ReferenceSymbol& symbol,
                           std::uint64_t box, std::uint64_t border) {
    const PngHeader header = png_header(png);
    const auto modules = static_cast<std::uint64_t>(symbol.modules);
    const std::uint64_t span = modules + 2 * border;
    const std::uint64_t side = span * box;
    if (header.width != side || header.height != side) {
        return "the image is " + std::to_string(header.width) + " x " +
               std::to_string(header.height) + " pixels, the symbol needs " + std::to_string(side) +
               " x " + std::to_string(side);
    }
    const Bits bits = bits_of(header);
    if (!bits.known) {
        return "no 1-bit black and white image (bit depth " + std::to_string(header.bit_depth) +
               ", colour type " + std::to_string(header.colour_type) + ")";
    }
    auto dark = [&](std::uint64_t r, std::uint64_t c) {
        return r >= border && c >= border && r < border + modules && c < border + modules &&
               symbol.dark[(r - border) * modules + (c - border)] != 0;
    };
    // The packed row that every pixel row of module row `want_for` must be; the padding bits
    // after the last pixel are left out of the comparison.
    std::vector<std::uint8_t> want((side + 7) / 8);
    std::uint64_t want_for = ~std::uint64_t{0};
    const std::size_t whole = side / 8;
    const auto tail = static_cast<std::uint8_t>(0xFF00u >> (side % 8));
    std::string mismatch;
    spng_rows(png, [&](std::uint32_t y, const std::uint8_t* row) {
        if (!mismatch.empty())
            return;
        const std::uint64_t r = y / box;
        if (r != want_for) {
            fill_bits(want, 0, side, bits.light);
            for (std::uint64_t c = 0; c < span; ++c) {
                if (dark(r, c))
                    fill_bits(want, c * box, (c + 1) * box, bits.dark);
            }
            want_for = r;
        }
        if (std::memcmp(row, want.data(), whole) == 0 &&
            (tail == 0 || (row[whole] & tail) == (want[whole] & tail)))
            return;
        std::uint64_t x = 0;
        while (bit_at(row, x) == bit_at(want.data(), x)) ++x;
        const bool should_be_dark = dark(r, x / box);
        mismatch = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                   (should_be_dark ? "white" : "black") + ", but module row " + std::to_string(r) +
                   ", column " + std::to_string(x / box) + " (quiet zone included) is " +
                   (should_be_dark ? "dark" : "light");
    });
    return mismatch;
}

}  // namespace testing_support
