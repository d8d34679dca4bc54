#include "platform/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "platform/qr_symbol.h"
#include "support/decode.h"
#include "support/reference_symbol.h"
#include "support/symbol_image.h"
#ifndef _WIN32
#include "support/qr_decoders.h"
#endif

namespace {

using platform::ModuleImage;

constexpr int kRandomImages = 400;

// A real symbol of the given version, so that the decoders can read the written file too.
ModuleImage symbol(int version, std::uint64_t module_px, std::uint64_t quiet) {
    auto s = testing_support::reference_symbol("Zellbrett " + std::to_string(version),
                                               testing_support::kZintsMask, version);
    return ModuleImage{s.modules, std::move(s.dark), module_px, quiet};
}

// The expected packed 1-bit row for module row m (including quiet rows); padding bits are
// left out of the comparison.
std::vector<std::uint8_t> expected_row(const ModuleImage& img, std::uint64_t m) {
    const std::uint64_t span = img.modules + 2 * img.quiet;
    const std::uint64_t side = span * img.module_px;
    std::vector<std::uint8_t> row((side + 7) / 8, 0);
    for (std::uint64_t x = 0; x < side; ++x) {
        const std::uint64_t mc = x / img.module_px;
        bool dark = false;
        if (m >= img.quiet && m < img.quiet + img.modules && mc >= img.quiet &&
            mc < img.quiet + img.modules) {
            dark = img.dark[(m - img.quiet) * img.modules + (mc - img.quiet)] != 0;
        }
        if (!dark)
            row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
    }
    return row;
}

// Which decoders read the file back: both, or zlib alone (libspng then reads only the header
// and the palette), for images of gigabytes of pixels, whose second decoding took a minute.
enum class Decoders { both, zlib_only };

struct Case {
    int version;
    std::uint64_t module_px;
    std::uint64_t quiet;
    Decoders decoders = Decoders::both;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << "version " << c.version << ", " << c.module_px << " px, quiet " << c.quiet
        << (c.decoders == Decoders::zlib_only ? ", zlib alone" : "");
}

class PngWriter : public ::testing::TestWithParam<Case> {};

// Decodes `png` with libspng and with zlib alone (or with zlib alone) and compares every pixel
// with `img`: grey levels, or indices into a palette of white and black.
void expect_pixels(const ModuleImage& img, const std::vector<std::uint8_t>& png,
                   Decoders decoders = Decoders::both) {
    const std::uint64_t side = (img.modules + 2 * img.quiet) * img.module_px;
    const std::size_t full = side / 8;
    const unsigned tail_bits = side % 8;
    const std::uint8_t tail_mask = static_cast<std::uint8_t>(0xFF00u >> tail_bits);
    std::vector<std::uint8_t> want;
    std::uint64_t want_for = ~std::uint64_t{0};
    // The file's light pixels are 0 where it has a palette.
    const bool light_zero = testing_support::png_header(png).colour_type == 3;
    // Every row of the quiet zone is the same: one key for all of them, so that a wide quiet
    // zone's rows are worked out once, not once a pixel row.
    const std::uint64_t quiet_row = ~std::uint64_t{0} - 1;
    auto check = [&](std::uint32_t y, const std::uint8_t* row) {
        const std::uint64_t m = y / img.module_px;
        const bool in_symbol = m >= img.quiet && m < img.quiet + img.modules;
        const std::uint64_t key = in_symbol ? m : quiet_row;
        if (key != want_for) {
            want = expected_row(img, m);
            if (light_zero) {
                for (std::uint8_t& b : want) {
                    b = static_cast<std::uint8_t>(~b);
                }
            }
            want_for = key;
        }
        if (std::memcmp(row, want.data(), full) != 0 ||
            (tail_bits && (row[full] & tail_mask) != (want[full] & tail_mask))) {
            FAIL() << "row " << y << " differs";
        }
    };
    const std::vector<std::uint8_t> white_black = {0xFF, 0xFF, 0xFF, 0, 0, 0};
    std::vector<decltype(&testing_support::inflate_rows)> decoders_run = {
        testing_support::inflate_rows};
    if (decoders == Decoders::both) {
        decoders_run.insert(decoders_run.begin(), testing_support::spng_rows);
    }
    for (auto decode : decoders_run) {
        want_for = ~std::uint64_t{0};
        const auto header = decode(png, check);
        EXPECT_EQ(header.width, side);
        EXPECT_EQ(header.height, side);
        EXPECT_EQ(header.bit_depth, 1);
        if (header.colour_type == 3) {
            EXPECT_EQ(header.palette, white_black);
        } else {
            EXPECT_EQ(header.colour_type, 0);
            EXPECT_TRUE(header.palette.empty());
        }
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

std::vector<std::uint8_t> write(const ModuleImage& img) {
    std::vector<std::uint8_t> png;
    platform::write_module_png(
        img, [&](const std::uint8_t* d, std::size_t n) { png.insert(png.end(), d, d + n); });
    return png;
}

TEST_P(PngWriter, EveryPixelDecodesWithLibspngAndZlib) {
    const Case c = GetParam();
    const ModuleImage img = symbol(c.version, c.module_px, c.quiet);
    const std::vector<std::uint8_t> png = write(img);
    expect_pixels(img, png, c.decoders);
#ifndef _WIN32
    if (HasFatalFailure())
        return;
    const std::uint64_t side = (img.modules + 2 * c.quiet) * c.module_px;
    // The decoders need a quiet zone, modules of more than one pixel and the whole image in
    // memory: small images only.
    if (c.quiet >= 1 && c.module_px >= 2 && side <= 4000) {
        const auto grey = testing_support::decode_grey(png);
        const std::string text = "Zellbrett " + std::to_string(c.version);
        EXPECT_EQ(testing_support::zbar_bytes(grey), text);
        EXPECT_EQ(testing_support::zxing_bytes(grey), text);
    }
#endif
}

// Module sizes below, at and above a byte (version 1 at 1 px without a quiet zone is so few
// symbols that its block takes deflate's fixed code), around the 258-byte match length and up to
// the writer's bound (version 40 at 354: 65490 px, rows of 8187 bytes), with and without a quiet
// zone and with rows whose bit count is not a multiple of 8. Wide quiet zones make
// one band of rows above and below the symbol and long runs at both ends of every symbol row,
// of which the matcher sees only the inner part: at module sizes whose runs start off the
// module grid, past a byte boundary and beyond the matcher's threshold, up to the 65535-pixel
// bound. Rows of large modules, whose matches start at group starts and value edges: where module
// and byte boundaries meet every 19 bytes (76 px) and every 129 (129 px), and version 40 at
// 100 px, where rows are long runs of whole bytes. Up rows after the first of a band are matches of
// 258 bytes at distance 1 or of one row: rows of 258 and 259 bytes with the filter byte (a match
// exactly one row long, or one byte more) and of 273 at a small module size. Version 1 is parsed
// several times with the costs of the parse before, version 40 at module size 4 and more once
// with its block's running costs (at 4 px starting from its byte values' shares). At 22 and
// 30 px (four modules to a group of bytes) matches may also end at a run's second byte; at 4 px
// and multiples of 8 px the long hash chain is keyed on 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PngWriter,
    ::testing::Values(Case{1, 1, 0}, Case{1, 1, 4}, Case{7, 1, 37}, Case{40, 1, 1}, Case{1, 2, 1},
                      Case{7, 2, 4}, Case{1, 3, 4}, Case{40, 3, 0}, Case{7, 7, 4}, Case{40, 7, 1},
                      Case{1, 8, 37}, Case{7, 8, 4}, Case{7, 16, 4}, Case{1, 9, 1}, Case{40, 9, 4},
                      Case{1, 10, 4}, Case{40, 10, 4}, Case{1, 22, 4}, Case{7, 30, 1},
                      Case{40, 30, 0}, Case{7, 40, 1}, Case{1, 255, 4}, Case{7, 256, 37},
                      Case{1, 257, 1}, Case{40, 100, 4}, Case{40, 354, 4},
                      Case{1, 1, 32750, Decoders::zlib_only}, Case{1, 3, 3000}, Case{7, 2, 700},
                      Case{40, 4, 600}, Case{40, 30, 300}, Case{1, 64, 400}, Case{5, 76, 0},
                      Case{2, 129, 1}, Case{2, 82, 0}, Case{1, 98, 0}, Case{40, 12, 2},
                      // rows of 1-pixel modules coded in more than one stretch
                      Case{40, 1, 1000}),
    [](const auto& info) {
        return "v" + std::to_string(info.param.version) + "_px" +
               std::to_string(info.param.module_px) + "_q" + std::to_string(info.param.quiet);
    });

TEST(PngWriterTiny, OneModuleImages) {
    // Rows of one byte or less, where a copy of a row would be shorter than a match can be;
    // with a quiet zone of 100 modules, light pixels through the palette, where a light module
    // row of the symbol joins the quiet bands' run.
    for (std::uint64_t px = 1; px <= 9; ++px) {
        for (std::uint64_t quiet : {0, 1, 100}) {
            for (std::uint8_t dark : {0, 1}) {
                const ModuleImage img{1, {dark}, px, quiet};
                expect_pixels(img, write(img));
                ASSERT_FALSE(HasFatalFailure()) << px << " px, quiet " << quiet;
            }
        }
    }
}

// Module patterns no QR symbol has, at module sizes and quiet zones of every kind: rows that
// repeat an earlier row (matches at a distance of whole bands, and matches joined across the
// end of a band's copies), light rows inside the symbol (which join the quiet bands' run under
// the palette), stripes and noise, decoded pixel for pixel.
TEST(PngWriterRandom, ModulePatternsOfEveryKindDecode) {
    std::mt19937 rng(20261219);
    const auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    for (int k = 0; k < kRandomImages; ++k) {
        ModuleImage img;
        img.modules = 1 + static_cast<int>(below(45));
        img.module_px = below(8) == 0 ? 60 + below(80) : 1 + below(34);
        img.quiet = below(3) == 0 ? 0 : below(4) == 0 ? 40 + below(120) : below(8);
        const std::uint64_t side = (img.modules + 2 * img.quiet) * img.module_px;
        if (side > 3000) {
            continue;
        }
        const auto n = static_cast<std::size_t>(img.modules);
        img.dark.assign(n * n, 0);
        for (std::size_t y = 0; y < n; ++y) {
            std::uint8_t* row = &img.dark[y * n];
            const unsigned kind = below(6);
            if (kind == 0 && y > 0) {
                std::memcpy(row, &img.dark[below(static_cast<unsigned>(y)) * n], n);
            } else if (kind == 1) {
                // light: nothing to set
            } else if (kind == 2) {
                const unsigned stripe = 1 + below(5);
                for (std::size_t x = 0; x < n; ++x) row[x] = (x / stripe) % 2 == 0;
            } else {
                for (std::size_t x = 0; x < n; ++x) row[x] = below(2) == 0;
            }
        }
        expect_pixels(img, write(img));
        ASSERT_FALSE(HasFatalFailure()) << "image " << k << ": " << img.modules << " modules, "
                                        << img.module_px << " px, quiet " << img.quiet;
    }
}

// Module rows that repeat rows a few above them, with a few modules changed here and there, as
// symbols of one character repeated are: 24 to 83 modules, px_from to px_from + px_count - 1
// px, by `quiet_kind` no quiet zone, a narrow one or a wide one (wide_from and up), a period
// of 2 to 16 rows, and a light row inside the symbol where `light_row`.
ModuleImage periodic_image(std::mt19937& rng, std::uint64_t px_from, unsigned px_count,
                           int quiet_kind, std::uint64_t wide_from, unsigned wide_count,
                           bool light_row, std::size_t& period) {
    const auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    ModuleImage img;
    img.modules = 24 + static_cast<int>(below(60));
    img.module_px = px_from + below(px_count);
    img.quiet = quiet_kind == 0   ? 0
                : quiet_kind == 1 ? 1 + below(6)
                                  : wide_from + below(wide_count);
    const auto n = static_cast<std::size_t>(img.modules);
    period = 2 + below(15);
    img.dark.assign(n * n, 0);
    for (std::size_t y = 0; y < n; ++y) {
        std::uint8_t* row = &img.dark[y * n];
        if (y < period) {
            for (std::size_t x = 0; x < n; ++x) row[x] = below(2) == 0;
            continue;
        }
        std::memcpy(row, &img.dark[(y - period) * n], n);
        // A change in the middle, seldom one at an end.
        for (unsigned c = below(4); c-- > 0;) row[4 + below(static_cast<unsigned>(n - 8))] ^= 1;
        if (below(10) == 0)
            row[below(static_cast<unsigned>(n))] ^= 1;
    }
    if (light_row) {
        std::fill_n(&img.dark[n / 2 * n], n, 0);
    }
    return img;
}

// Such images at 2 to 5 px: the bands are then written as Up rows after their distinct row,
// and matches run from one row's end through the Up rows into the next row, the Up rows' last
// match often copying from another band than the rest, the one that the next row agrees with
// longest.
// Periods of 2 to 16 rows, without a quiet zone, with a narrow one (greyscale) and with a wide
// one (through the palette), some rows changed at an end too, and in every fifth image a light
// row inside the symbol (under the palette a run of zeros, after which the next band's Up rows
// cannot copy the band before, and which no later band's Up rows may copy).
TEST(PngWriterPeriodic, RowsRepeatingAFewRowsApartDecode) {
    std::mt19937 rng(20261220);
    int up_layouts = 0;
    for (int k = 0; k < 60; ++k) {
        std::size_t period = 0;
        const ModuleImage img = periodic_image(rng, 2, 4, k % 3, 60, 40, k % 5 == 4, period);
        const std::vector<std::uint8_t> png = write(img);
        expect_pixels(img, png);
        ASSERT_FALSE(HasFatalFailure())
            << "image " << k << ": " << img.modules << " modules, " << img.module_px
            << " px, quiet " << img.quiet << ", period " << period;
        // The rows of a symbol band after its first are Up rows.
        const std::vector<std::uint8_t> filters = testing_support::row_filters(png);
        const std::size_t y = (img.quiet + 1) * img.module_px + 1;
        up_layouts += filters.at(y) == 2 ? 1 : 0;
    }
    // The layout is chosen from the module rows alone: every one of these images takes it
    // unless its bands are too long for a match or two.
    EXPECT_GE(up_layouts, 40);
}

// Such images at 6 to 16 px, where a band's repetitions are copies of the row before: each row
// is also compared with the last copy of the row a period above, after the hash chains.
TEST(PngWriterPeriodic, RowsRepeatingAFewRowsApartInCopiedBandsDecode) {
    std::mt19937 rng(20261221);
    for (int k = 0; k < 30; ++k) {
        std::size_t period = 0;
        const ModuleImage img = periodic_image(rng, 6, 11, k % 3, 40, 20, k % 5 == 4, period);
        expect_pixels(img, write(img));
        ASSERT_FALSE(HasFatalFailure())
            << "image " << k << ": " << img.modules << " modules, " << img.module_px
            << " px, quiet " << img.quiet << ", period " << period;
    }
}

// The symbols of one character repeated that the size table measures: at 2 to 5 px every
// band's Up rows end copying from the band whose row the next one agrees with longest; at 7 and
// 12 px the rows are also compared with the copy of the row a period above.
TEST(PngWriterPeriodic, OneCharacterRepeatedDecodes) {
    for (const std::string& text : {std::string(2331, 'a'), std::string(2331, '7')}) {
        const auto s = testing_support::reference_symbol(text, testing_support::kZintsMask, 40);
        for (std::uint64_t px : {2u, 3u, 4u, 5u, 7u, 12u}) {
            const ModuleImage img{s.modules, s.dark, px, 4};
            expect_pixels(img, write(img));
            ASSERT_FALSE(HasFatalFailure()) << text.substr(0, 1) << " at " << px << " px";
        }
    }
}

// File sizes that the writer's special cases buy, each at a payload and module size where it
// pays at least half a percent (the benchmark's payloads and symbols, quiet zone 4): switched
// off or broken, the file grows past its bound. The bounds are the sizes written when the
// cases were measured; a change that makes a file smaller should lower its bound.
struct SizeCase {
    const char* payload;
    const char* what;  // the case that acts here, and what the file takes without it
    std::uint64_t module_px;
    std::size_t most;  // bytes at most
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.payload << " at " << c.module_px << " px: " << c.what;
}

std::string size_payload(const std::string& name) {
    if (name == "URL") {
        return "https://www.tannfeld.de";
    }
    if (name == "vCard") {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\xc3\xbcller;J\xc3\xbcrgen;;;\r\n"
               "FN:J\xc3\xbcrgen M\xc3\xbcller\r\nORG:Tannfeld B\xc3\xa4"
               "ckerei GmbH\r\n"
               "TEL;TYPE=WORK,VOICE:+49 30 1234567\r\nEMAIL:juergen.mueller@tannfeld.de\r\n"
               "ADR;TYPE=WORK:;;Hauptstra\xc3\x9f"
               "e 12;Gr\xc3\xbcnstadt;;67269;Deutschland\r\n"
               "URL:https://www.tannfeld.de\r\nEND:VCARD\r\n";
    }
    if (name == "EPC") {
        return "BCD\n002\n1\nSCT\nGENODEF1M04\nTannfeld GmbH\nDE89370400440532013000\nEUR12.50"
               "\n\n\nRechnung 2026-0815";
    }
    if (name == "2331 x a") {
        return std::string(2331, 'a');
    }
    std::string umlauts;
    for (int i = 0; i < 1165; ++i) {
        umlauts += "\xc3\xa4";
    }
    return umlauts;
}

class PngWriterSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PngWriterSizes, StayWithinWhatTheirCasesBuy) {
    const SizeCase c = GetParam();
    auto symbol = platform::encode_qr(size_payload(c.payload));
    ASSERT_TRUE(symbol.has_value());
    const ModuleImage img{symbol->modules, std::move(symbol->dark), c.module_px, 4};
    const std::vector<std::uint8_t> png = write(img);
    EXPECT_LE(png.size(), c.most);
    expect_pixels(img, png);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngWriterSizes,
    ::testing::Values(
        SizeCase{"URL", "fixed code tried, 3-byte short key (4.4 %, 5.8 %)", 1, 206},
        SizeCase{"vCard", "code lengths evened for runs (2.3 %)", 1, 739},
        SizeCase{"URL", "every repetition a copy of the row before (59 %)", 4, 210},
        SizeCase{"2331 x a", "bands; Up rows end at the best band; open match (20 %, 6 %, 2 %)", 4,
                 2124},
        SizeCase{"1165 x ae", "first parse from the byte values' shares (3.6 %)", 4, 3642},
        SizeCase{"2331 x a", "bands of Up rows (20 %)", 3, 2264},
        SizeCase{"URL", "rows compared with the row above (17 %)", 8, 235},
        SizeCase{"1165 x ae", "short chain 6 deep at 8 px (0.7 %)", 8, 5532},
        SizeCase{"1165 x ae", "the copy a period up, after the chains (13 %)", 12, 7856},
        SizeCase{"vCard", "long chain keyed on 16 bytes (5.0 %)", 16, 1812},
        SizeCase{"vCard", "short chain twice as deep (1.9 %)", 18, 2447},
        SizeCase{"vCard", "matches at every module edge (15 %)", 21, 3240},
        SizeCase{"EPC", "matches ending at a run's second byte (2.2 %)", 22, 1094},
        SizeCase{"vCard", "long chain keyed on 16 bytes, 5 deep (6.3 %)", 24, 2599},
        SizeCase{"URL", "plain runs where matches cost more (6.5 %)", 90, 3903},
        SizeCase{"2331 x a", "matches within rows of large modules (15 %)", 100, 79411}),
    [](const auto& info) {
        std::string name =
            std::string(info.param.payload) + "_" + std::to_string(info.param.module_px) + "px";
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

// Streams decoded strictly by the tests' own inflater: the same bytes as zlib gives, and nothing
// a decoder may trip on. 1165 x "ae" at 12 px is the file whose 25-bit distance (a 12-bit code
// and 13 extra bits) lodepng 20191107, inside zopflipng 1.0.3, misread.
TEST(PngWriterStrict, StreamsHoldNothingADecoderMayMisread) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"1165 x ae", 12}, {"2331 x a", 17}, {"URL", 1}, {"vCard", 21}, {"EPC", 4}};
    for (const auto& [payload, px] : cases) {
        SCOPED_TRACE(std::string(payload) + " at " + std::to_string(px) + " px");
        auto symbol = platform::encode_qr(size_payload(payload));
        ASSERT_TRUE(symbol.has_value());
        const ModuleImage img{symbol->modules, std::move(symbol->dark), px, 4};
        const std::vector<std::uint8_t> png = write(img);
        const auto idat = testing_support::idat_stream(png);
        const auto strict = testing_support::strict_inflate(idat);
        EXPECT_EQ(strict.faults, std::vector<std::string>{});
        const auto header = testing_support::png_header(png);
        std::vector<std::uint8_t> by_zlib(std::size_t{header.height} *
                                          ((std::size_t{header.width} + 7) / 8 + 1));
        uLongf size = by_zlib.size();
        ASSERT_EQ(uncompress(by_zlib.data(), &size, idat.data(), idat.size()), Z_OK);
        EXPECT_EQ(size, by_zlib.size());
        EXPECT_TRUE(strict.data == by_zlib);
    }
}

// The plainest layouts of a symbol's pixels, one scanline after another: segno's (each module
// row's first scanline filter None, its others filter Up of zeros) or every one filter None.
// Light pixels 1, or 0 where `light_zero` (the file's palette).
std::vector<std::uint8_t> plain_layout(const testing_support::ReferenceSymbol& symbol,
                                       std::uint64_t px, bool up_rows, bool light_zero) {
    const ModuleImage img{symbol.modules, symbol.dark, px, 4};
    const std::uint64_t rows = static_cast<std::uint64_t>(symbol.modules) + 8;
    std::vector<std::uint8_t> raw;
    for (std::uint64_t m = 0; m < rows; ++m) {
        std::vector<std::uint8_t> row = expected_row(img, m);
        const std::size_t used_bits = (rows * px) % 8;
        if (light_zero) {
            for (std::uint8_t& b : row) {
                b = static_cast<std::uint8_t>(~b);
            }
            if (used_bits != 0) {
                row.back() &= static_cast<std::uint8_t>(0xFF00u >> used_bits);  // padding 0
            }
        } else if (used_bits != 0) {
            row.back() |= static_cast<std::uint8_t>(0xFFu >> used_bits);  // padding 1
        }
        for (std::uint64_t k = 0; k < px; ++k) {
            raw.push_back(k > 0 && up_rows ? 2 : 0);
            if (k > 0 && up_rows) {
                raw.insert(raw.end(), row.size(), 0);
            } else {
                raw.insert(raw.end(), row.begin(), row.end());
            }
        }
    }
    return raw;
}

std::size_t zlib_9_size(const std::vector<std::uint8_t>& raw) {
    uLongf size = compressBound(raw.size());
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 9), Z_OK);
    return size;
}

// The file the writer would make of `zlib` bytes of stream in place of its own `own` bytes:
// its other chunks as they are, IDAT chunks of up to 64 KiB of 12 bytes' frame each.
std::size_t file_with_stream(std::size_t file, std::size_t own, std::size_t zlib) {
    constexpr std::size_t kIdatChunk = std::size_t{1} << 16;
    const auto chunks = [](std::size_t n) {
        return std::max<std::size_t>(1, (n + kIdatChunk - 1) / kIdatChunk);
    };
    return file - own - 12 * chunks(own) + zlib + 12 * chunks(zlib);
}

// The plain layouts: no file is larger than either plainest layout of its pixels deflated by zlib
// at level 9 in the same chunks, and every file shows its symbol's pixels through zlib alone. The
// module sizes are those where that holds for every payload measured; at 5, 7, 9, 11 and
// 63 to 66 px single files lie up to 1.7 % above it.
TEST(PngWriterPlainLayouts, NoFileLargerThanThePlainestLayoutsAtZlibsLevel9) {
    const std::uint64_t sizes[] = {1, 2, 3, 4, 6, 8, 10, 12, 75, 99, 127};
    for (const char* payload : {"URL", "EPC", "vCard"}) {
        const std::string text = size_payload(payload);
        const testing_support::ReferenceSymbol reference = testing_support::reference_symbol(text);
        for (std::uint64_t px : sizes) {
            SCOPED_TRACE(std::string(payload) + " at " + std::to_string(px) + " px");
            auto symbol = platform::encode_qr(text);
            ASSERT_TRUE(symbol.has_value());
            const ModuleImage img{symbol->modules, std::move(symbol->dark), px, 4};
            const std::vector<std::uint8_t> png = write(img);
            const bool light_zero = testing_support::png_header(png).colour_type == 3;
            const std::size_t own = testing_support::idat_stream(png).size();
            for (bool up_rows : {true, false}) {
                const std::size_t plainest = file_with_stream(
                    png.size(), own, zlib_9_size(plain_layout(reference, px, up_rows, light_zero)));
                EXPECT_LE(png.size(), plainest) << (up_rows ? "segno's layout" : "all rows None");
            }
            EXPECT_EQ(testing_support::image_mismatch(png, reference, px, 4), "");
            std::uint32_t rows_seen = 0;
            testing_support::inflate_rows(png,
                                          [&](std::uint32_t, const std::uint8_t*) { ++rows_seen; });
            EXPECT_EQ(rows_seen, (reference.modules + 8) * px);
        }
    }
}

TEST(PngWriterLimits, RejectsWhatIsNoSquareOrTooLarge) {
    auto sink = [](const std::uint8_t*, std::size_t) { FAIL() << "nothing may be written"; };
    ModuleImage img = symbol(1, 1, 0);
    img.dark.pop_back();
    EXPECT_THROW(platform::write_module_png(img, sink), std::invalid_argument);
    img = symbol(1, 1, 0);
    img.module_px = 0;
    EXPECT_THROW(platform::write_module_png(img, sink), std::invalid_argument);
    img.module_px = std::uint64_t{1} << 40;
    EXPECT_THROW(platform::write_module_png(img, sink), std::length_error);
    // One module of kMaxSide pixels is the widest image; a pixel more is refused.
    img = ModuleImage{1, {1}, platform::kMaxSide + 1, 0};
    EXPECT_THROW(platform::write_module_png(img, sink), std::length_error);
    img.module_px = platform::kMaxSide;
    const std::vector<std::uint8_t> widest = write(img);
    EXPECT_EQ(testing_support::png_header(widest).width, platform::kMaxSide);
}

}  // namespace
