#include "platform/png/container.h"

#include <zlib.h>

#include <cstring>

namespace platform::png {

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

void write_head(const ByteSink& sink, std::uint32_t side, bool palette) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink(kSignature, sizeof kSignature);
    std::uint8_t ihdr[13];
    put_be32(ihdr, side);
    put_be32(ihdr + 4, side);
    ihdr[8] = 1;                // bit depth
    ihdr[9] = palette ? 3 : 0;  // palette or greyscale
    ihdr[10] = 0;               // deflate
    ihdr[11] = 0;               // adaptive filtering
    ihdr[12] = 0;               // no interlace
    write_chunk(sink, "IHDR", ihdr, sizeof ihdr);
    if (palette) {
        static constexpr std::uint8_t kWhiteBlack[6] = {0xFF, 0xFF, 0xFF, 0, 0, 0};
        write_chunk(sink, "PLTE", kWhiteBlack, sizeof kWhiteBlack);
    }
}

std::uint32_t RunAdler::adler32_of(std::uint32_t start, const std::uint8_t* bytes,
                                   std::size_t size) {
    return static_cast<std::uint32_t>(adler32(start, bytes, static_cast<uInt>(size)));
}

}  // namespace platform::png
