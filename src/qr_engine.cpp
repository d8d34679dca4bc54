#include "qr_engine.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/file_commit.h"
#include "platform/png_writer.h"
#include "platform/qr_symbol.h"

namespace qr_engine {
namespace {

constexpr const char* kEmptyText = "Bitte einen Text/Link eingeben.";
constexpr const char* kNotWhole = "Modulgroesse bitte als ganze Zahl (z. B. 10).";
std::string decimal(platform::WideSide v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

std::string too_long(std::size_t code_points) {
    return "Text zu lang fuer einen QR-Code (" + std::to_string(code_points) +
           " Zeichen; maximal etwa " + std::to_string(MAX_ZEICHEN) +
           " Zeichen, bei Umlauten/Sonderzeichen weniger). Bitte kuerzen oder einen Kurzlink "
           "verwenden.";
}

std::string too_wide(platform::WideSide side) {
    return "Modulgroesse zu gross: das Bild waere " + decimal(side) + " Pixel breit (hoechstens " +
           std::to_string(platform::kMaxSide) + "). Bitte eine kleinere Modulgroesse waehlen.";
}

std::uint64_t at_least_one(std::int64_t v) {
    return v < 1 ? 1 : static_cast<std::uint64_t>(v);
}

std::uint64_t from_text(const std::string& raw) {
    static constexpr std::string_view kSpace = " \t\n\v\f\r";
    std::string_view s(raw);
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        throw InputError(kNotWhole);
    }
    s = s.substr(first, s.find_last_not_of(kSpace) - first + 1);
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // from_chars would take a second sign; only digits may follow the one above.
    if (s.empty() || s.front() < '0' || s.front() > '9') {
        throw InputError(kNotWhole);
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) {
        throw InputError(kNotWhole);
    }
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            throw InputError(kNotWhole);
        }
        return 1;
    }
    return magnitude < 1 ? 1 : magnitude;
}

std::uint64_t from_double(double v) {
    // -2^63 and 2^64 are exact doubles; whatever lies strictly between them truncates into
    // 64 bits (negatives then become 1).
    if (!std::isfinite(v) || v <= -9223372036854775808.0 || v >= 18446744073709551616.0) {
        throw InputError(kNotWhole);
    }
    const double whole = std::trunc(v);
    if (whole < 1.0) {
        return 1;
    }
    return static_cast<std::uint64_t>(whole);
}

[[noreturn]] void not_utf8(std::size_t offset) {
    throw std::invalid_argument("Der Text ist kein gueltiges UTF-8 (Byte " +
                                std::to_string(offset) + ").");
}

// Code points of valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF); throws a
// general failure for anything else.
std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07u;
        } else {
            not_utf8(i);
        }
        if (i + extra >= text.size()) {
            not_utf8(i);
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0u) != 0x80u) {
                not_utf8(i + k);
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            not_utf8(i);
        }
        i += extra + 1;
    }
    return count;
}

void check_border(int border) {
    if (border < 0) {
        throw std::invalid_argument("Ungueltige Randbreite " + std::to_string(border) +
                                    ": der Rand muss 0 oder mehr Module breit sein.");
    }
}

}  // namespace

std::uint64_t ModuleSize::pixels() const {
    struct Convert {
        std::uint64_t operator()(std::int64_t v) const { return at_least_one(v); }
        std::uint64_t operator()(std::uint64_t v) const { return v < 1 ? 1 : v; }
        std::uint64_t operator()(double v) const { return from_double(v); }
        std::uint64_t operator()(const std::string& v) const { return from_text(v); }
    };
    return std::visit(Convert{}, value_);
}

std::filesystem::path make(std::string_view text, const std::filesystem::path& out,
                           const ModuleSize& box, int border) {
    if (text.empty()) {
        throw InputError(kEmptyText);
    }
    const std::uint64_t module_px = box.pixels();
    check_border(border);
    const std::size_t code_points = count_code_points(text);

    auto symbol = platform::encode_qr(text);
    if (!symbol) {
        throw InputError(too_long(code_points));
    }

    platform::ModuleImage image;
    image.modules = symbol->modules;
    image.module_px = module_px;
    image.quiet = static_cast<std::uint64_t>(border);
    const platform::WideSide side = platform::exact_side(image);
    if (side > platform::kMaxSide) {
        throw InputError(too_wide(side));
    }
    image.dark = std::move(symbol->dark);
    platform::commit_file(
        out, [&](const platform::ByteWriter& write) { platform::write_module_png(image, write); });
    return out;
}

}  // namespace qr_engine
