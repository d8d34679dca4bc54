// The QR Code encoder: data bytes in, the modules of a level-M symbol in the smallest version
// that holds them out, with the mask pattern chosen by zint 2.11's penalty rule. It knows
// nothing of text, pictures or files, and nothing of the program's messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct QrSymbol {
    int version = 0;                 // 1 to 40
    int modules = 0;                 // 17 + 4 * version modules on a side
    std::vector<std::uint8_t> dark;  // modules * modules entries, row-major, 1 = dark
};

// Encodes `data` as it is (byte, alphanumeric and numeric segments; no ECI header, no Kanji
// mode) at level M. Returns nothing when even version 40 cannot hold it; any other failure of
// the encoder is a std::runtime_error with its reason.
std::optional<QrSymbol> encode_qr(std::string_view data);

// The mask choice, open to the tests. A symbol here is square, row-major, 1 = dark.
namespace qr_mask {

// The same level-M symbol with mask pattern `to` (0-7) in place of `from`: the data modules
// flipped where the two patterns differ and the format information rewritten.
std::vector<std::uint8_t> remask(const std::vector<std::uint8_t>& dark, int modules, int from,
                                 int to);

// The mask pattern zint 2.11 picks for this data by its own penalty rule, worked out from the
// symbol with mask pattern `applied`; the first of equal penalties wins, as in zint.
int best_mask(const std::vector<std::uint8_t>& dark, int modules, int applied);

}  // namespace qr_mask
}  // namespace platform
