#include "support/decode.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace testing_support {
namespace {

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Spng = std::unique_ptr<spng_ctx, SpngFree>;

void check_spng(int rc, const char* what) {
    if (rc != 0) {
        throw std::runtime_error(std::string(what) + ": " + spng_strerror(rc));
    }
}

Spng open_spng(const std::vector<std::uint8_t>& png) {
    Spng ctx(spng_ctx_new(0));
    if (!ctx) {
        throw std::runtime_error("spng_ctx_new failed");
    }
    // The writer's images may be larger than libspng's default limits.
    check_spng(spng_set_image_limits(ctx.get(), 0x7fffffff, 0x7fffffff), "spng_set_image_limits");
    check_spng(spng_set_chunk_limits(ctx.get(), 1u << 30, 1u << 30), "spng_set_chunk_limits");
    check_spng(spng_set_png_buffer(ctx.get(), png.data(), png.size()), "spng_set_png_buffer");
    return ctx;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    if (pb <= pc)
        return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

}  // namespace

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + file.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PngHeader header_of(spng_ctx* ctx) {
    spng_ihdr ihdr{};
    check_spng(spng_get_ihdr(ctx, &ihdr), "spng_get_ihdr");
    PngHeader header{ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type, {}};
    spng_plte plte{};
    const int rc = spng_get_plte(ctx, &plte);
    if (rc == 0) {
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            header.palette.insert(header.palette.end(), {plte.entries[i].red, plte.entries[i].green,
                                                         plte.entries[i].blue});
        }
    } else if (rc != SPNG_ECHUNKAVAIL) {
        check_spng(rc, "spng_get_plte");
    }
    return header;
}

PngHeader png_header(const std::vector<std::uint8_t>& png) {
    Spng ctx = open_spng(png);
    return header_of(ctx.get());
}

PngHeader spng_rows(const std::vector<std::uint8_t>& png, const RowCheck& check) {
    Spng ctx = open_spng(png);
    const PngHeader header = header_of(ctx.get());
    std::size_t row_size = 0;
    check_spng(spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &row_size), "image size");
    row_size /= header.height;
    check_spng(spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE),
               "spng_decode_image");
    std::vector<std::uint8_t> row(row_size);
    for (std::uint32_t y = 0; y < header.height; ++y) {
        const int rc = spng_decode_row(ctx.get(), row.data(), row.size());
        if (rc != 0 && !(rc == SPNG_EOI && y + 1 == header.height)) {
            check_spng(rc, "spng_decode_row");
        }
        check(y, row.data());
    }
    return header;
}

namespace {

// Walks the chunks, CRCs checked, into the header and the IDAT stream.
PngHeader walk_chunks(const std::vector<std::uint8_t>& png, std::vector<std::uint8_t>& idat) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        throw std::runtime_error("no PNG signature");
    }
    PngHeader header;
    bool seen_end = false;
    for (std::size_t at = 8; at < png.size() && !seen_end;) {
        if (png.size() - at < 12)
            throw std::runtime_error("truncated chunk");
        const std::uint32_t len = be32(&png[at]);
        if (png.size() - at - 12 < len)
            throw std::runtime_error("chunk past the end");
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        const std::uint8_t* data = &png[at + 8];
        const uLong crc = crc32(crc32(0L, &png[at + 4], 4), data, len);
        if (crc != be32(data + len))
            throw std::runtime_error("bad CRC in " + type);
        if (type == "IHDR") {
            header = {be32(data), be32(data + 4), data[8], data[9], {}};
        } else if (type == "PLTE") {
            header.palette.assign(data, data + len);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + len);
        } else if (type == "IEND") {
            seen_end = true;
        }
        at += 12 + len;
    }
    if (!seen_end)
        throw std::runtime_error("no IEND");
    return header;
}

// Walks the chunks, inflates the IDAT stream and hands on each scanline as stored, its filter
// byte first.
PngHeader inflate_scanlines(
    const std::vector<std::uint8_t>& png,
    const std::function<void(std::uint8_t* scanline, std::size_t stride)>& each) {
    std::vector<std::uint8_t> idat;
    const PngHeader header = walk_chunks(png, idat);

    const std::size_t stride = (static_cast<std::size_t>(header.width) * header.bit_depth + 7) / 8;
    std::vector<std::uint8_t> cur(stride + 1);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw std::runtime_error("inflateInit failed");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    zs.next_in = idat.data();
    zs.avail_in = static_cast<uInt>(idat.size());
    int rc = Z_OK;
    for (std::uint32_t y = 0; y < header.height; ++y) {
        zs.next_out = cur.data();
        zs.avail_out = static_cast<uInt>(cur.size());
        while (zs.avail_out > 0) {
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END && zs.avail_out > 0)
                throw std::runtime_error("stream too short");
            if (rc != Z_OK && rc != Z_STREAM_END) {
                throw std::runtime_error(std::string("inflate: ") + (zs.msg ? zs.msg : "error"));
            }
        }
        each(cur.data(), stride);
    }
    // The Adler-32 is verified once inflate reports the end of the stream.
    std::uint8_t spare;
    zs.next_out = &spare;
    zs.avail_out = 1;
    if (rc != Z_STREAM_END)
        rc = inflate(&zs, Z_FINISH);
    if (rc != Z_STREAM_END || zs.avail_out != 1) {
        throw std::runtime_error("zlib stream does not end after the last row");
    }
    return header;
}

}  // namespace

PngHeader inflate_rows(const std::vector<std::uint8_t>& png, const RowCheck& check) {
    std::vector<std::uint8_t> prev;
    std::uint32_t y = 0;
    return inflate_scanlines(png, [&](std::uint8_t* cur, std::size_t stride) {
        if (prev.empty()) {
            prev.assign(stride, 0);
        }
        std::uint8_t* raw = cur + 1;
        const std::size_t bpp = 1;  // bytes per complete pixel, rounded up for sub-byte depths
        // None and Up apart from the rest: rows of gigabyte images are nearly all of them.
        if (cur[0] > 4) {
            throw std::runtime_error("bad filter type " + std::to_string(cur[0]));
        } else if (cur[0] == 2) {
            const std::uint8_t* up = prev.data();
            for (std::size_t i = 0; i < stride; ++i) {
                raw[i] = static_cast<std::uint8_t>(raw[i] + up[i]);
            }
        } else if (cur[0] != 0) {
            for (std::size_t i = 0; i < stride; ++i) {
                const int a = i >= bpp ? raw[i - bpp] : 0;
                const int b = prev[i];
                const int c = i >= bpp ? prev[i - bpp] : 0;
                const int add = cur[0] == 1 ? a : cur[0] == 3 ? (a + b) / 2 : paeth(a, b, c);
                raw[i] = static_cast<std::uint8_t>(raw[i] + add);
            }
        }
        check(y++, raw);
        std::memcpy(prev.data(), raw, stride);
    });
}

std::vector<std::uint8_t> row_filters(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> filters;
    inflate_scanlines(png,
                      [&](std::uint8_t* scanline, std::size_t) { filters.push_back(scanline[0]); });
    return filters;
}

Grey decode_grey(const std::vector<std::uint8_t>& png) {
    Spng ctx = open_spng(png);
    spng_ihdr ihdr{};
    check_spng(spng_get_ihdr(ctx.get(), &ihdr), "spng_get_ihdr");
    Grey out{ihdr.width, ihdr.height, {}};
    std::size_t size = 0;
    if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
        check_spng(spng_decoded_image_size(ctx.get(), SPNG_FMT_G8, &size), "image size");
        out.pixels.resize(size);
        check_spng(spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_G8, 0), "decode");
        return out;
    }
    check_spng(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), "image size");
    std::vector<std::uint8_t> rgb(size);
    check_spng(spng_decode_image(ctx.get(), rgb.data(), size, SPNG_FMT_RGB8, 0), "decode");
    out.pixels.resize(size / 3);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        out.pixels[i] =
            static_cast<std::uint8_t>((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3);
    }
    return out;
}

std::vector<std::uint8_t> idat_stream(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> idat;
    walk_chunks(png, idat);
    return idat;
}

namespace {

// RFC 1951's tables written out again rather than taken from the encoder, so that a wrong entry
// there cannot pass here.
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Reader {
    const std::vector<std::uint8_t>& in;
    std::size_t pos = 16;  // past zlib's two header bytes
    unsigned bits(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) {
            if (pos >> 3 >= in.size())
                throw std::runtime_error("deflate stream ends early");
            v |= ((in[pos >> 3] >> (pos & 7)) & 1u) << i;
        }
        return v;
    }
};

// A canonical code by its lengths, decoded a bit at a time as RFC 1951, 3.2.2 builds it.
struct Canonical {
    std::vector<unsigned> lengths;
    std::array<unsigned, 16> count{};
    std::vector<unsigned> symbols;  // by length, then by value

    Canonical(std::vector<unsigned> l, const char* what, std::vector<std::string>& faults)
        : lengths(std::move(l)) {
        for (unsigned len : lengths) {
            ++count[len];
        }
        for (unsigned len = 1; len < 16; ++len) {
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                if (lengths[s] == len)
                    symbols.push_back(static_cast<unsigned>(s));
            }
        }
        long left = 1;
        for (unsigned len = 1; len < 16; ++len) {
            left = 2 * left - count[len];
            if (left < 0) {
                faults.push_back(std::string(what) + ": over-subscribed code");
                return;
            }
        }
        if (left > 0)
            faults.push_back(std::string(what) + ": incomplete code");
    }

    unsigned decode(Reader& r) const {
        unsigned code = 0;
        unsigned first = 0;
        unsigned index = 0;
        for (unsigned len = 1; len < 16; ++len) {
            code |= r.bits(1);
            if (code - first < count[len])
                return symbols[index + code - first];
            index += count[len];
            first = (first + count[len]) << 1;
            code <<= 1;
        }
        throw std::runtime_error("no such code");
    }
};

}  // namespace

StrictInflate strict_inflate(const std::vector<std::uint8_t>& zlib_stream) {
    StrictInflate result;
    auto& out = result.data;
    auto& faults = result.faults;
    Reader r{zlib_stream};
    if (zlib_stream.size() < 6 || ((zlib_stream[0] << 8) | zlib_stream[1]) % 31 != 0)
        faults.push_back("bad zlib header");
    for (bool final = false; !final;) {
        final = r.bits(1) != 0;
        const unsigned type = r.bits(2);
        if (type == 0) {
            r.pos = (r.pos + 7) & ~std::size_t{7};
            const unsigned len = r.bits(16);
            if ((len ^ r.bits(16)) != 0xFFFF)
                faults.push_back("stored block: LEN and NLEN disagree");
            for (unsigned i = 0; i < len; ++i) {
                out.push_back(static_cast<std::uint8_t>(r.bits(8)));
            }
            continue;
        }
        if (type == 3)
            throw std::runtime_error("block type 3");
        std::vector<unsigned> lit(288, 8);
        std::vector<unsigned> dist(32, 5);  // the fixed code: 30 and 31 unused
        if (type == 1) {
            std::fill(lit.begin() + 144, lit.begin() + 256, 9);
            std::fill(lit.begin() + 256, lit.begin() + 280, 7);
        } else {
            const unsigned hlit = r.bits(5) + 257;
            const unsigned hdist = r.bits(5) + 1;
            const unsigned hclen = r.bits(4) + 4;
            if (hlit > 286 || hdist > 30)
                faults.push_back("HLIT or HDIST past the alphabet");
            static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
            std::vector<unsigned> cl(19);
            for (unsigned i = 0; i < hclen; ++i) {
                cl[kOrder[i]] = r.bits(3);
            }
            const Canonical cl_code(cl, "code-length code", faults);
            std::vector<unsigned> all;
            while (all.size() < hlit + hdist) {
                const unsigned sym = cl_code.decode(r);
                if (sym < 16) {
                    all.push_back(sym);
                } else if (sym == 16) {
                    if (all.empty())
                        throw std::runtime_error("repeat with no length before");
                    all.insert(all.end(), 3 + r.bits(2), all.back());
                } else {
                    all.insert(all.end(), sym == 17 ? 3 + r.bits(3) : 11 + r.bits(7), 0u);
                }
            }
            if (all.size() != hlit + hdist)
                faults.push_back("code lengths run past HLIT + HDIST");
            lit.assign(all.begin(), all.begin() + hlit);
            dist.assign(all.begin() + hlit, all.begin() + hlit + hdist);
            if (lit[256] == 0)
                faults.push_back("no end-of-block code");
        }
        const Canonical lit_code(lit, "literal/length code", faults);
        const Canonical dist_code(dist, "distance code", faults);
        for (;;) {
            const unsigned sym = lit_code.decode(r);
            if (sym < 256) {
                out.push_back(static_cast<std::uint8_t>(sym));
                continue;
            }
            if (sym == 256)
                break;
            if (sym > 285)
                throw std::runtime_error("length symbol 286 or 287");
            const unsigned extra = r.bits(kLenExtra[sym - 257]);
            const unsigned len = kLenBase[sym - 257] + extra;
            if (sym == 284 && extra == 31)
                faults.push_back("length 258 as symbol 284");
            const unsigned dsym = dist_code.decode(r);
            if (dsym > 29)
                throw std::runtime_error("distance symbol 30 or 31");
            // lodepng 20191107 reads a distance's code and extra bits from a buffer of which
            // only 24 bits are sure to be right.
            if (dist[dsym] + kDistExtra[dsym] > 24)
                faults.push_back("distance code " + std::to_string(dsym) + " with its extra bits " +
                                 std::to_string(dist[dsym] + kDistExtra[dsym]) + " bits long");
            const unsigned d = kDistBase[dsym] + r.bits(kDistExtra[dsym]);
            if (d > out.size())
                throw std::runtime_error("distance past the start");
            for (unsigned i = 0; i < len; ++i) {
                out.push_back(out[out.size() - d]);
            }
        }
    }
    const std::size_t end = (r.pos + 7) / 8;
    if (zlib_stream.size() != end + 4)
        faults.push_back("bytes after the Adler-32 or too few for it");
    else if (be32(&zlib_stream[end]) !=
             adler32(adler32(0L, nullptr, 0), out.data(), static_cast<uInt>(out.size())))
        faults.push_back("Adler-32 differs");
    std::sort(faults.begin(), faults.end());
    faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
    return result;
}

}  // namespace testing_support
