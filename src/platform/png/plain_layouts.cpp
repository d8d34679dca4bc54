#include "platform/png/plain_layouts.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/png/row_model.h"

namespace platform::png {
namespace {

// A deflate stream at compress2()'s settings, ended in its destructor.
class Deflater {
  public:
    Deflater() {
        if (deflateInit2(&z_, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("zlib: deflateInit2 fehlgeschlagen");
        }
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&z_); }

    // Takes `size` bytes; with `finish`, ends the stream.
    void feed(const std::uint8_t* data, std::size_t size, bool finish) {
        // zlib reads through a non-const pointer but does not write there.
        z_.next_in = const_cast<std::uint8_t*>(data);
        z_.avail_in = static_cast<uInt>(size);
        const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            std::uint8_t chunk[16384];
            z_.next_out = chunk;
            z_.avail_out = sizeof chunk;
            const int rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) {
                throw std::runtime_error("zlib: deflate fehlgeschlagen");
            }
            out_.insert(out_.end(), chunk, chunk + (sizeof chunk - z_.avail_out));
            if (finish ? rc == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) {
                return;
            }
        }
    }
    std::vector<std::uint8_t>& out() { return out_; }

  private:
    z_stream z_{};
    std::vector<std::uint8_t> out_;
};

}  // namespace

std::vector<std::uint8_t> plain_layout_stream(const ModuleImage& image, std::uint64_t side,
                                              bool light_zero, PlainLayout layout) {
    const std::uint64_t line = scanline_bytes(side);
    // Rows are handed to zlib a few at a time: fewer calls, the same stream.
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    Deflater z;
    std::vector<std::uint8_t> piece;
    piece.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(kPiece, line)));
    const auto add = [&](const std::vector<std::uint8_t>& row) {
        if (piece.size() + row.size() > kPiece && !piece.empty()) {
            z.feed(piece.data(), piece.size(), false);
            piece.clear();
        }
        piece.insert(piece.end(), row.begin(), row.end());
    };
    std::vector<PixelRun> pixels;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> up(static_cast<std::size_t>(line), 0);
    up[0] = 2;  // filter Up, every byte the one above
    const std::uint64_t rows = static_cast<std::uint64_t>(image.modules) + 2 * image.quiet;
    for (std::uint64_t m = 0; m < rows; ++m) {
        row_pixels(image, m, side, pixels);
        make_scanline(pixels, light_zero, line, row);
        add(row);
        for (std::uint64_t k = 1; k < image.module_px; ++k) {
            add(layout == PlainLayout::up_rows ? up : row);
        }
    }
    z.feed(piece.data(), piece.size(), true);
    return std::move(z.out());
}

}  // namespace platform::png
