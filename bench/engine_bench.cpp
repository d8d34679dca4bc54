// qr_engine::make against two baselines, side by side:
//  - the pipeline of the qrencode command-line tool: libqrencode's string encoding, then libpng
//    writing a 1-bit palette PNG row by row at zlib's default level;
//  - a zlib-based writer (libspng) fed the same 1-bit rows as make() writes, unfiltered, at
//    zlib's default level and at level 9.
// BM_alternating calls make() and a baseline in turn in one process, so that their ratio comes
// from one run under one load; a table of those ratios is printed at the end. Counters: bytes
// written, and the image side. After the run the process's peak memory.
#include <benchmark/benchmark.h>
#include <png.h>
#include <qrencode.h>
#include <spng.h>
#include <sys/resource.h>
#include <zint.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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

// libpng's part of the pipeline. A libpng error longjmps back here, so this function holds no
// object with a destructor; false on such an error.
bool write_qr_rows(std::FILE* fp, const QRcode& code, unsigned box, unsigned margin, unsigned side,
                   unsigned char* row, std::size_t row_bytes) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    png_init_io(png, fp);
    png_set_IHDR(png, info, side, side, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    std::fill(row, row + row_bytes, 0xFF);
    for (unsigned y = 0; y < margin * box; ++y) png_write_row(png, row);
    for (int my = 0; my < code.width; ++my) {
        std::fill(row, row + row_bytes, 0xFF);
        for (int mx = 0; mx < code.width; ++mx) {
            if (!(code.data[my * code.width + mx] & 1))
                continue;
            for (unsigned k = 0; k < box; ++k) {
                const unsigned x = (margin + static_cast<unsigned>(mx)) * box + k;
                row[x / 8] &= static_cast<unsigned char>(~(0x80u >> (x % 8)));
            }
        }
        for (unsigned k = 0; k < box; ++k) png_write_row(png, row);
    }
    std::fill(row, row + row_bytes, 0xFF);
    for (unsigned y = 0; y < margin * box; ++y) png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// What `qrencode -l M -s BOX -o OUT TEXT` does: libqrencode's encoding, libpng row by row.
void qrencode_pipeline(const std::string& text, unsigned box, const fs::path& out) {
    const unsigned margin = 4;
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (!code)
        throw std::runtime_error("QRcode_encodeString failed");
    const unsigned side = (static_cast<unsigned>(code->width) + 2 * margin) * box;
    std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(out.c_str(), "wb"));
    if (!fp)
        throw std::runtime_error("cannot open " + out.string());
    std::vector<unsigned char> row((side + 7) / 8);
    if (!write_qr_rows(fp.get(), *code, box, margin, side, row.data(), row.size()))
        throw std::runtime_error("libpng failed");
}

void BM_qrencode_pipeline(benchmark::State& state) {
    const std::string text = text_for(static_cast<int>(state.range(0)));
    const auto box = static_cast<unsigned>(state.range(1));
    const fs::path out = out_file("bench-qrencode.png");
    for (auto _ : state) {
        qrencode_pipeline(text, box, out);
    }
    report(state, out);
}

// The same module rows as make() writes (`dark`, `modules` a side), through libspng and zlib at
// `level`.
void zlib_writer(const std::vector<std::uint8_t>& dark, std::uint32_t box, int level,
                 const fs::path& out) {
    const std::uint32_t quiet = 4;
    const auto modules = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(dark.size())));
    const std::uint32_t side = (modules + 2 * quiet) * box;
    std::unique_ptr<std::FILE, FileCloser> fp(std::fopen(out.c_str(), "wb"));
    if (!fp)
        throw std::runtime_error("cannot open " + out.string());
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                       spng_ctx_free);
    spng_ihdr ihdr{side, side, 1, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
    if (spng_set_png_file(ctx.get(), fp.get()) != 0 || spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING) != 0 ||
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level) != 0) {
        throw std::runtime_error("libspng refused the settings");
    }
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

void BM_zlib_writer(benchmark::State& state) {
    const std::vector<std::uint8_t> dark =
        symbol_modules(text_for(static_cast<int>(state.range(0))));
    const auto box = static_cast<std::uint32_t>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    const fs::path out = out_file("bench-zlib.png");
    for (auto _ : state) {
        zlib_writer(dark, box, level, out);
    }
    report(state, out);
}

// make() and a baseline in turn, which of the two goes first changing every round, so that both
// see the same load: `pairs` rounds after one untimed call of each.
struct Alternating {
    std::string name;
    std::string text;
    int box;
    bool against_zlib6;  // else against the qrencode pipeline
    int pairs;
};

struct AlternatingResult {
    std::string name;
    bool against_zlib6;
    int pairs;
    double make_ms;
    double baseline_ms;
    double ratio;  // median of the rounds' make / baseline
};

std::vector<AlternatingResult>& alternating_results() {
    static std::vector<AlternatingResult> results;
    return results;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_alternating(benchmark::State& state, const Alternating& c) {
    const fs::path ours = out_file("bench-alt-make.png");
    const fs::path theirs = out_file("bench-alt-baseline.png");
    const std::vector<std::uint8_t> dark = symbol_modules(c.text);
    const auto box = static_cast<unsigned>(c.box);
    const std::function<void()> baseline = [&] {
        if (c.against_zlib6) {
            zlib_writer(dark, box, 6, theirs);
        } else {
            qrencode_pipeline(c.text, box, theirs);
        }
    };
    const auto ms_of = [](const auto& call) {
        const auto begin = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
            .count();
    };
    const std::function<void()> make = [&] { qr_engine::make(c.text, ours, c.box); };
    make();
    baseline();
    std::vector<double> make_ms, baseline_ms, ratios;
    for (auto _ : state) {
        const bool make_first = make_ms.size() % 2 == 0;
        const double first = ms_of(make_first ? make : baseline);
        const double second = ms_of(make_first ? baseline : make);
        make_ms.push_back(make_first ? first : second);
        baseline_ms.push_back(make_first ? second : first);
        ratios.push_back(make_ms.back() / baseline_ms.back());
        state.SetIterationTime((first + second) / 1000.0);
    }
    const AlternatingResult r{c.name,          c.against_zlib6,     c.pairs,
                              median(make_ms), median(baseline_ms), median(ratios)};
    state.counters["make_ms"] = r.make_ms;
    state.counters["baseline_ms"] = r.baseline_ms;
    state.counters["ratio"] = r.ratio;
    state.counters["bytes"] = static_cast<double>(fs::file_size(ours));
    state.counters["baseline_bytes"] = static_cast<double>(fs::file_size(theirs));
    alternating_results().push_back(r);
}

// 2331 printable ASCII characters from a fixed seed: text without the cycling letters' period.
std::string random_printable() {
    std::uint32_t state = 20261218;
    std::string s;
    for (int i = 0; i < 2331; ++i) {
        state = state * 1664525u + 1013904223u;  // Numerical Recipes' LCG: fixed, portable
        s += static_cast<char>(0x20 + (state >> 16) % 95);
    }
    return s;
}

void register_alternating() {
    struct Text {
        const char* name;
        std::string text;
        bool large;  // version 40: fewer rounds
    };
    const std::vector<Text> texts = {
        {"v40, cycling letters", text_for(40), true},
        {"v40, random printable", random_printable(), true},
        {"v40, 2331 x a", std::string(2331, 'a'), true},
        {"short URL", "https://t1p.de/k7x2q", false},
        {"Wi-Fi text", "WIFI:T:WPA;S:G\xc3\xa4ste-Netz;P:geheim123;;", false},
        // About 40 bytes: a web address with a path, version 3.
        {"URL of 41 bytes", "https://www.tannfeld.de/angebote/herbst26", false},
    };
    std::vector<Alternating> cases;
    for (const Text& t : texts) {
        for (int box : {1, 3, 4, 10, 30, 100}) {
            // About a second a case: the pipeline takes about 3 ms at 10 px for version 40.
            const int pairs = t.large ? (box <= 10   ? 200
                                         : box <= 30 ? 40
                                                     : 8)
                                      : (box <= 10   ? 1000
                                         : box <= 30 ? 300
                                                     : 40);
            cases.push_back({std::string(t.name) + ", " + std::to_string(box) + " px", t.text, box,
                             false, pairs});
        }
    }
    cases.push_back({"v40, 2331 x a, 354 px", std::string(2331, 'a'), 354, true, 5});
    for (const Alternating& c : cases) {
        std::string name = "BM_alternating/" + c.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        benchmark::RegisterBenchmark(name.c_str(), BM_alternating, c)
            ->Iterations(c.pairs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void print_alternating() {
    if (alternating_results().empty())
        return;
    std::printf("\nmake() and a baseline in turn in one process, medians of the rounds:\n");
    std::printf("%-32s %6s %12s %14s   %s\n", "case", "rounds", "make", "baseline", "ratio");
    for (const AlternatingResult& r : alternating_results()) {
        if (r.against_zlib6) {
            std::printf("%-32s %6d %9.3f ms %11.3f ms   zlib-6 writer / make: %.1f\n",
                        r.name.c_str(), r.pairs, r.make_ms, r.baseline_ms, 1.0 / r.ratio);
        } else {
            std::printf("%-32s %6d %9.3f ms %11.3f ms   make / qrencode pipeline: %.3f\n",
                        r.name.c_str(), r.pairs, r.make_ms, r.baseline_ms, r.ratio);
        }
    }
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
    register_alternating();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_alternating();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the process: %.1f MB\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
