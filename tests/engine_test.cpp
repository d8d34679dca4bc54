#include "qr_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "support/decode.h"
#include "support/reference_symbol.h"
#include "support/symbol_image.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/qr_decoders.h"
#endif

namespace {

using qr_engine::InputError;
using qr_engine::ModuleSize;
using testing_support::read_bytes;

const std::string kEmpty = "Bitte einen Text/Link eingeben.";
const std::string kNotWhole = "Modulgroesse bitte als ganze Zahl (z. B. 10).";

std::string too_long(int n) {
    return "Text zu lang fuer einen QR-Code (" + std::to_string(n) +
           " Zeichen; maximal etwa 2331 Zeichen, bei Umlauten/Sonderzeichen weniger). Bitte "
           "kuerzen oder einen Kurzlink verwenden.";
}

std::string too_wide(const std::string& side) {
    return "Modulgroesse zu gross: das Bild waere " + side +
           " Pixel breit (hoechstens 65535). Bitte eine kleinere Modulgroesse waehlen.";
}

std::string repeat(const std::string& unit, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

int version_of(std::uint32_t side, int box, int border = 4) {
    return (static_cast<int>(side) / box - 2 * border - 17) / 4;
}

// The message of whatever make() throws, and whether it was an InputError.
struct Outcome {
    bool input_error = false;
    std::string message;
};

template <class F>
Outcome outcome_of(F&& call) {
    try {
        call();
    } catch (const InputError& e) {
        return {true, e.what()};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    ADD_FAILURE() << "expected a failure";
    return {};
}

// Every pixel of the written file against zint's own symbol for the same text, the quiet zone
// white. Needs no QR decoder, so it runs where none builds.
void expect_modules(const std::vector<std::uint8_t>& png, const std::string& text, int box = 10,
                    int border = 4) {
    EXPECT_EQ(testing_support::image_mismatch(png, testing_support::reference_symbol(text),
                                              static_cast<std::uint64_t>(box),
                                              static_cast<std::uint64_t>(border)),
              "");
}

class EngineTest : public testing_support::TempDirTest {};

// The pixel check itself must see one wrong module anywhere, also in the last pixel of a row
// whose width is no multiple of 8, and a module size or border other than the file's.
TEST_F(EngineTest, PixelCheckSeesOneWrongModule) {
    const auto out = dir() / "code.png";
    const auto right = testing_support::reference_symbol("abc");
    const int n = right.modules;
    for (const auto& [box, border] : {std::pair{10, 4}, std::pair{1, 0}, std::pair{3, 2}}) {
        qr_engine::make("abc", out, box, border);
        const auto png = read_bytes(out);
        const auto ubox = static_cast<std::uint64_t>(box);
        const auto uborder = static_cast<std::uint64_t>(border);
        EXPECT_EQ(testing_support::image_mismatch(png, right, ubox, uborder), "");
        for (const int module : {0, n * n / 2, n * n - 1}) {
            auto wrong = right;
            wrong.dark[static_cast<std::size_t>(module)] ^= 1;
            const std::string pixel = "pixel (" + std::to_string((module % n + border) * box) +
                                      ", " + std::to_string((module / n + border) * box) + ")";
            const std::string found = testing_support::image_mismatch(png, wrong, ubox, uborder);
            EXPECT_EQ(found.rfind(pixel, 0), 0u)
                << box << " px, border " << border << ": " << found;
        }
        EXPECT_NE(testing_support::image_mismatch(png, right, ubox + 1, uborder), "");
        EXPECT_NE(testing_support::image_mismatch(png, right, ubox, uborder + 1), "");
    }
}

struct RoundTrip {
    const char* name;
    std::string text;
    int version;  // 0: not checked
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class EngineRoundTrip : public EngineTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(EngineRoundTrip, ModulesAreZintsSymbol) {
    const RoundTrip& c = GetParam();
    const auto out = dir() / "code.png";
    EXPECT_EQ(qr_engine::make(c.text, out), out);

    const auto png = read_bytes(out);
    const auto header = testing_support::png_header(png);
    EXPECT_EQ(header.width, header.height);
    EXPECT_EQ(header.bit_depth, 1);
    EXPECT_TRUE(header.colour_type == 0 || header.colour_type == 3) << header.colour_type;
    if (c.version != 0) {
        EXPECT_EQ(version_of(header.width, 10), c.version);
    }
    expect_modules(png, c.text);
}

#ifndef _WIN32
TEST_P(EngineRoundTrip, BothDecodersReadTheExactBytes) {
    const RoundTrip& c = GetParam();
    const auto out = dir() / "code.png";
    EXPECT_EQ(qr_engine::make(c.text, out), out);
    const auto grey = testing_support::decode_grey(read_bytes(out));
    EXPECT_EQ(testing_support::zbar_bytes(grey), c.text);
    EXPECT_EQ(testing_support::zxing_bytes(grey), c.text);
}
#endif

std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i * 7) % 10);
    return s;
}

std::string upper(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('A' + (i * 5) % 26);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EngineRoundTrip,
    ::testing::Values(
        RoundTrip{"url", "https://www.tannfeld.de/produkte?id=42&lang=de#oben", 0},
        RoundTrip{"umlauts", "Grüße aus Köln: äöüß ÄÖÜ, 5 €", 0},
        RoundTrip{"emoji", "Hallo 👋🏽 und 🚀", 0},
        RoundTrip{"no_break_space", "10\u00A0€", 0}, RoundTrip{"zero_width_space", "\u200B", 1},
        RoundTrip{"line_breaks", "WIFI:T:WPA;S:Büro;P:geheim;;\nZeile 2\r\nZeile 3\n", 0},
        RoundTrip{"nul", std::string("vor\0nach", 8), 1},
        // Longer than any byte-mode text can be: only numeric and alphanumeric modes fit them.
        RoundTrip{"digits", digits(5500), 40}, RoundTrip{"uppercase", upper(3300), 40},
        RoundTrip{"byte_capacity", std::string(2331, 'a'), 40},
        RoundTrip{"umlaut_capacity", repeat("ä", 1165), 40}),
    [](const auto& info) { return std::string(info.param.name); });

struct Geometry {
    const char* name;
    std::string text;
    ModuleSize box;
    int border;
    std::uint32_t side;
};

void PrintTo(const Geometry& c, std::ostream* os) {
    *os << c.name;
}

class EngineGeometry : public EngineTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(EngineGeometry, ImageSideFollowsVersionModuleSizeAndBorder) {
    const Geometry& c = GetParam();
    const auto out = dir() / "code.png";
    qr_engine::make(c.text, out, c.box, c.border);
    const auto grey = testing_support::decode_grey(read_bytes(out));
    ASSERT_EQ(grey.width, c.side);
    ASSERT_EQ(grey.height, c.side);
    // Three corners are quiet zone (white) when there is one, else finder patterns (black).
    const std::uint8_t corner = c.border > 0 ? 255 : 0;
    EXPECT_EQ(grey.at(0, 0), corner);
    EXPECT_EQ(grey.at(c.side - 1, 0), corner);
    EXPECT_EQ(grey.at(0, c.side - 1), corner);
    for (auto px : grey.pixels) {
        ASSERT_TRUE(px == 0 || px == 255) << "only pure black and white";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EngineGeometry,
                         ::testing::Values(Geometry{"v1_box10", "abc", 10, 4, 290},
                                           Geometry{"v1_box30", "abc", 30, 4, 870},
                                           Geometry{"v1_no_border", "abc", 10, 0, 210},
                                           Geometry{"zero_is_one", "abc", 0, 4, 29},
                                           Geometry{"negative_is_one", "abc", -7, 4, 29},
                                           Geometry{"text_12", "abc", std::string("12"), 4, 348},
                                           Geometry{"text_padded_plus", "abc", " +12 ", 4, 348},
                                           Geometry{"text_minus", "abc", "-7", 4, 29},
                                           Geometry{"float_cut", "abc", 10.9, 4, 290},
                                           Geometry{"float_negative", "abc", -0.5, 4, 29},
                                           Geometry{"unsigned", "abc", 3u, 4, 87},
                                           Geometry{"three_blanks", "   ", 10, 4, 290},
                                           Geometry{"umlauts_v40", repeat("ä", 1165), 10, 4, 1850}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Rejection {
    const char* name;
    std::string text;
    ModuleSize box;
    std::string sentence;
};

void PrintTo(const Rejection& c, std::ostream* os) {
    *os << c.name;
}

class EngineRejection : public EngineTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(EngineRejection, SentenceAndNothingOnDisk) {
    const Rejection& c = GetParam();
    const auto out = dir() / "code.png";
    const Outcome o = outcome_of([&] { qr_engine::make(c.text, out, c.box); });
    EXPECT_TRUE(o.input_error);
    EXPECT_EQ(o.message, c.sentence);
    EXPECT_TRUE(names_in(dir()).empty());
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Inputs, EngineRejection,
    ::testing::Values(
        Rejection{"empty", "", 10, kEmpty}, Rejection{"empty_before_bad_size", "", "zehn", kEmpty},
        Rejection{"text_decimal", "abc", "10.5", kNotWhole},
        Rejection{"text_word", "abc", "zehn", kNotWhole},
        Rejection{"text_empty", "abc", "", kNotWhole},
        Rejection{"text_blank", "abc", "  ", kNotWhole},
        Rejection{"text_exponent", "abc", "1e3", kNotWhole},
        Rejection{"text_two_signs", "abc", "+-3", kNotWhole},
        Rejection{"text_beyond_64_bits", "abc", "18446744073709551616", kNotWhole},
        Rejection{"nan", "abc", kNaN, kNotWhole}, Rejection{"infinity", "abc", -kInf, kNotWhole},
        Rejection{"float_beyond_64_bits", "abc", 1e20, kNotWhole},
        Rejection{"bad_size_before_too_long", letters(2400), "10.5", kNotWhole},
        Rejection{"umlauts_count_characters", repeat("ä", 1166), 10, too_long(1166)},
        Rejection{"letters", letters(2400), 10, too_long(2400)},
        Rejection{"byte_capacity_plus_one", std::string(2332, 'a'), 10, too_long(2332)},
        Rejection{"side_above_bound", "abc", 2260, too_wide("65540")},
        Rejection{"side_from_text", "abc", "18446744073709551615",
                  too_wide("534955578137576996835")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, SideArithmeticDoesNotOverflow) {
    const auto out = dir() / "code.png";
    const Outcome o = outcome_of([&] {
        qr_engine::make("abc", out, std::numeric_limits<std::uint64_t>::max(),
                        std::numeric_limits<int>::max());
    });
    EXPECT_EQ(o.message, too_wide("79228162864752474989730463725"));
    EXPECT_TRUE(names_in(dir()).empty());
}

TEST_F(EngineTest, LargestSideBelowTheBoundIsWritten) {
    const auto out = dir() / "code.png";
    qr_engine::make("abc", out, 2259);
    const auto header = testing_support::png_header(read_bytes(out));
    EXPECT_EQ(header.width, 65511u);
    EXPECT_EQ(header.height, 65511u);
}

TEST_F(EngineTest, GeneralFailuresAreNotInputErrors) {
    const auto out = dir() / "code.png";
    const std::string not_utf8[] = {"\xC3\x28", "ab\xE2\x82",       "\xED\xA0\x80",
                                    "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF"};
    for (const auto& text : not_utf8) {
        const Outcome o = outcome_of([&] { qr_engine::make(text, out); });
        EXPECT_FALSE(o.input_error);
        EXPECT_NE(o.message.find("UTF-8"), std::string::npos) << o.message;
    }
    const Outcome border = outcome_of([&] { qr_engine::make("abc", out, 10, -1); });
    EXPECT_FALSE(border.input_error);
    EXPECT_NE(border.message.find("Randbreite -1"), std::string::npos) << border.message;
    EXPECT_TRUE(names_in(dir()).empty());
}

TEST_F(EngineTest, ReplacesAnExistingFileAndKeepsNonAsciiNames) {
    const auto out = dir() / u8"Grüße ä.png";
    write_text(out, "alt");
    EXPECT_EQ(qr_engine::make("neu", out), out);
    const auto png = read_bytes(out);
    expect_modules(png, "neu");
#ifndef _WIN32
    EXPECT_EQ(testing_support::zbar_bytes(testing_support::decode_grey(png)), "neu");
#endif
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"Grüße ä.png"});
}

TEST_F(EngineTest, ExistingFileSurvivesRejectionsAndFailedWrites) {
    const auto kept = dir() / "kept.png";
    write_text(kept, "previous content");
    write_text(dir() / "plain-file", "x");

    EXPECT_TRUE(outcome_of([&] { qr_engine::make("", kept); }).input_error);
    EXPECT_TRUE(outcome_of([&] { qr_engine::make(letters(2400), kept); }).input_error);

    // Failures that stop root too: a missing folder, a file where the folder should be.
    for (const auto& target : {dir() / "missing" / "kept.png", dir() / "plain-file" / "x.png"}) {
        const Outcome o = outcome_of([&] { qr_engine::make("abc", target); });
        EXPECT_FALSE(o.input_error);
        EXPECT_NE(o.message.find(target.string()), std::string::npos) << o.message;
    }
    EXPECT_FALSE(std::filesystem::exists(dir() / "missing"));
    const auto bytes = read_bytes(kept);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous content");
    EXPECT_EQ(names_in(dir()), (std::set<std::string>{"kept.png", "plain-file"}));
}

#ifndef _WIN32
TEST_F(EngineTest, FileSizeLimitLeavesOldFileAndNoTemporary) {
    const auto kept = dir() / "kept.png";
    write_text(kept, "previous content");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without SIG_IGN the kernel would kill the process at the limit instead of failing
        // the write with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2000, 2000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 3;
        try {
            qr_engine::make(letters(2000), kept, 10);
            code = 1;
        } catch (const InputError&) {
            code = 2;
        } catch (const std::exception& e) {
            code = std::string(e.what()).find(kept.string()) != std::string::npos ? 0 : 4;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written anyway, 2: InputError, 4: path not named";
    const auto bytes = read_bytes(kept);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous content");
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"kept.png"});
}
#endif

}  // namespace
