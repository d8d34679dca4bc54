// qr_engine::make against two baselines, side by side:
//  - the pipeline of the qrencode command-line tool: libqrencode's string encoding, then libpng
//    writing a 1-bit palette PNG row by row at zlib's default level;
//  - a zlib-based writer (libspng) fed the same 1-bit rows as make() writes, unfiltered, at
//    zlib's default level and at level 9.
// Counters: bytes written, and the image side. After the run the process's peak memory.
#include <benchmark/benchmark.h>
#include <png.h>
#include <qrencode.h>
#include <spng.h>
#include <sys/resource.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/png_writer.h"
#include "qr_engine.h"

namespace {

namespace fs = std::filesystem;

// Lower-case letters keep every encoder in byte mode; the lengths fill versions 1, 10 and 40
// at level M (capacities 14, 213 and 2331 bytes).
std::string text_for(int version) {
    const int length = version == 1 ? 12 : version == 10 ? 200 : 2331;
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>('a' + (i * 7) % 26);
    return s;
}

fs::path out_file(const char* name) {
    return fs::temp_directory_path() / name;
}

// The module matrix zint makes for `text` at level M, row-major, 1 = dark.
std::vector<std::uint8_t> symbol_modules(const std::string& text) {
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> sym(ZBarcode_Create(), ZBarcode_Delete);
    sym->symbology = BARCODE_QRCODE;
    sym->option_1 = 2;
    if (ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) >= ZINT_ERROR) {
        throw std::runtime_error(sym->errtxt);
    }
    std::vector<std::uint8_t> dark;
    for (int r = 0; r < sym->width; ++r) {
        for (int c = 0; c < sym->width; ++c) {
            dark.push_back((sym->encoded_data[r][c >> 3] >> (c & 7)) & 1u);
        }
    }
    return dark;
}

void report(benchmark::State& state, const fs::path& file) {
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}

void BM_make(benchmark::State& state) {
    const std::string text = text_for(static_cast<int>(state.range(0)));
    const auto box = static_cast<int>(state.range(1));
    const fs::path out = out_file("bench-make.png");
    for (auto _ : state) {
        qr_engine::make(text, out, box);
    }
    report(state, out);
}

// The PNG writer alone, into memory: make() without the encoder and the file system.
void BM_writer_only(benchmark::State& state) {
    const std::string text = text_for(static_cast<int>(state.range(0)));
    const std::vector<std::uint8_t> dark = symbol_modules(text);
    platform::ModuleImage image;
    image.modules = static_cast<int>(std::sqrt(static_cast<double>(dark.size())));
    image.dark = dark;
    image.module_px = static_cast<std::uint64_t>(state.range(1));
    image.quiet = 4;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        platform::write_module_png(image, [&](const std::uint8_t*, std::size_t n) { bytes += n; });
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void BM_qrencode_pipeline(benchmark::State& state) {
    const std::string text = text_for(static_cast<int>(state.range(0)));
    const auto box = static_cast<unsigned>(state.range(1));
    const unsigned margin = 4;
    const fs::path out = out_file("bench-qrencode.png");
    for (auto _ : state) {
        std::unique_ptr<QRcode, void (*)(QRcode*)> code(
            QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
        if (!code)
            throw std::runtime_error("QRcode_encodeString failed");
        const unsigned side = (static_cast<unsigned>(code->width) + 2 * margin) * box;
        std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(out.c_str(), "wb"));
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            throw std::runtime_error("libpng failed");
        }
        png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
        png_init_io(png, fp.get());
        png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, palette, 2);
        png_write_info(png, info);
        std::vector<unsigned char> row((side + 7) / 8);
        std::fill(row.begin(), row.end(), 0xFF);
        for (unsigned y = 0; y < margin * box; ++y) png_write_row(png, row.data());
        for (int my = 0; my < code->width; ++my) {
            std::fill(row.begin(), row.end(), 0xFF);
            for (int mx = 0; mx < code->width; ++mx) {
                if (!(code->data[my * code->width + mx] & 1))
                    continue;
                for (unsigned k = 0; k < box; ++k) {
                    const unsigned x = (margin + static_cast<unsigned>(mx)) * box + k;
                    row[x / 8] &= static_cast<unsigned char>(~(0x80u >> (x % 8)));
                }
            }
            for (unsigned k = 0; k < box; ++k) png_write_row(png, row.data());
        }
        std::fill(row.begin(), row.end(), 0xFF);
        for (unsigned y = 0; y < margin * box; ++y) png_write_row(png, row.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
    }
    report(state, out);
}

// The same module rows as make() writes, through libspng and zlib at `level`.
void BM_zlib_writer(benchmark::State& state) {
    const std::string text = text_for(static_cast<int>(state.range(0)));
    const auto box = static_cast<std::uint32_t>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    const std::uint32_t quiet = 4;
    const std::vector<std::uint8_t> dark = symbol_modules(text);
    const auto modules = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(dark.size())));
    const std::uint32_t side = (modules + 2 * quiet) * box;
    const fs::path out = out_file("bench-zlib.png");
    for (auto _ : state) {
        std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(out.c_str(), "wb"));
        std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                           spng_ctx_free);
        spng_set_png_file(ctx.get(), fp.get());
        spng_ihdr ihdr{side, side, 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
        spng_set_ihdr(ctx.get(), &ihdr);
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
        if (spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
            throw std::runtime_error("spng_encode_image failed");
        }
        std::vector<unsigned char> row((side + 7) / 8);
        for (std::uint32_t m = 0; m < modules + 2 * quiet; ++m) {
            std::fill(row.begin(), row.end(), 0xFF);
            if (m >= quiet && m < quiet + modules) {
                for (std::uint32_t c = 0; c < modules; ++c) {
                    if (!dark[(m - quiet) * modules + c])
                        continue;
                    for (std::uint32_t k = 0; k < box; ++k) {
                        const std::uint32_t x = (quiet + c) * box + k;
                        row[x / 8] &= static_cast<unsigned char>(~(0x80u >> (x % 8)));
                    }
                }
            }
            for (std::uint32_t k = 0; k < box; ++k) {
                const int rc = spng_encode_row(ctx.get(), row.data(), row.size());
                if (rc != 0 && rc != SPNG_EOI)
                    throw std::runtime_error(spng_strerror(rc));
            }
        }
    }
    report(state, out);
}

void versions_and_sizes(benchmark::internal::Benchmark* b) {
    for (int version : {1, 10, 40}) {
        for (int box : {1, 4, 10, 30, 100, 354}) b->Args({version, box});
    }
}

BENCHMARK(BM_make)->Apply(versions_and_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_writer_only)
    ->ArgsProduct({{1, 10, 40}, {1, 4, 10, 30, 100, 354}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qrencode_pipeline)->Apply(versions_and_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_writer)
    ->ArgsProduct({{40}, {10, 30, 100, 354}, {6, 9}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the process: %.1f MB\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
