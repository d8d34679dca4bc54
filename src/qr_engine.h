// The QR image engine: one stateless call that checks a text, has it encoded as a QR Code and
// written as a PNG file. It knows nothing of Qt or the window; its caller shows its messages.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace qr_engine {

// Byte-mode capacity of version 40 at level M (2334 data codewords less the mode and count
// indicators). Only quoted in the too-long sentence; whether a text fits is the encoder's call.
inline constexpr int MAX_ZEICHEN = 2331;

// Input the engine rejects. what() is a complete German sentence meant for the user.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The module size as the caller has it: a whole number, a floating-point number or a text.
// It is only converted inside make(), after the text check, so that an empty text is
// reported first even when the size is bad as well.
class ModuleSize {
  public:
    template <std::integral T>
    requires(
        !std::same_as<T, bool> && !std::same_as<T, char> &&
        !std::same_as<
            T, char8_t>) constexpr ModuleSize(T value) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::signed_integral<T>) {
            value_ = static_cast<std::int64_t>(value);
        } else {
            value_ = static_cast<std::uint64_t>(value);
        }
    }
    template <std::floating_point T>
    constexpr ModuleSize(T value)  // NOLINT(google-explicit-constructor)
        : value_(static_cast<double>(value)) {}
    ModuleSize(std::string text) : value_(std::move(text)) {}         // NOLINT
    ModuleSize(std::string_view text) : value_(std::string(text)) {}  // NOLINT
    ModuleSize(const char* text) : value_(std::string(text)) {}       // NOLINT

    // Pixels per module, at least 1. Throws InputError with the module-size sentence when the
    // value is no whole number within 64 bits.
    std::uint64_t pixels() const;

  private:
    std::variant<std::int64_t, std::uint64_t, double, std::string> value_;
};

// Encodes `text` (UTF-8) at level M in the smallest version that holds it and writes the symbol,
// black on white with a quiet zone of `border` modules, to `out` as a PNG file. The file
// appears in one step once it is complete; on any failure a file already at `out` stays as it
// was. Returns `out` unchanged.
//
// Throws InputError for an empty text, a module size that is no whole number, a text too long
// for version 40 and an image wider than 65535 pixels; every other failure (a negative border,
// text that is not UTF-8, the file system) is a std::exception with a German message.
std::filesystem::path make(std::string_view text, const std::filesystem::path& out,
                           const ModuleSize& box = 10, int border = 4);

}  // namespace qr_engine
