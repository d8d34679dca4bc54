// Reading back what the engine wrote: PNG decoding with libspng and with zlib alone. Knows
// nothing of QR symbols (support/qr_decoders.h reads those).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<std::uint8_t> palette;  // PLTE's RGB triples; empty without one
};

struct Grey {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // 8 bits per pixel, row-major
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);
PngHeader png_header(const std::vector<std::uint8_t>& png);

// One decoded row in the file's own format (here 1 bit per pixel, MSB first: grey levels or
// palette indices).
using RowCheck = std::function<void(std::uint32_t y, const std::uint8_t* row)>;

// Decodes row by row with libspng (CRCs checked), so that memory stays small for large images.
PngHeader spng_rows(const std::vector<std::uint8_t>& png, const RowCheck& check);
// Walks the chunks itself, inflates the IDAT stream with zlib and undoes the row filters.
PngHeader inflate_rows(const std::vector<std::uint8_t>& png, const RowCheck& check);
// The filter type of every row, read as inflate_rows reads the file.
std::vector<std::uint8_t> row_filters(const std::vector<std::uint8_t>& png);
// The zlib stream of the IDAT chunks, joined.
std::vector<std::uint8_t> idat_stream(const std::vector<std::uint8_t>& png);

// A zlib stream inflated by a decoder of its own, slow and strict: `faults` names, once each,
// what RFC 1950/1951 forbid or leave to a decoder's mercy (incomplete or over-subscribed
// codes, length 258 as symbol 284, a wrong Adler-32) and a distance code with its extra bits
// beyond 24 bits, which lodepng 20191107 misreads. Throws where it cannot go on.
struct StrictInflate {
    std::vector<std::uint8_t> data;
    std::vector<std::string> faults;
};
StrictInflate strict_inflate(const std::vector<std::uint8_t>& zlib_stream);

// Whole image as 8-bit grey (a palette's entries by their mean of R, G and B), through libspng.
Grey decode_grey(const std::vector<std::uint8_t>& png);

}  // namespace testing_support
