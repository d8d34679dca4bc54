// zint's own symbol for a text, as the tests compare against it.
#pragma once

#include <zint.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

struct ReferenceSymbol {
    int modules = 0;
    std::vector<std::uint8_t> dark;  // row-major, 1 = dark
};

inline constexpr int kZintsMask = -1;

// `text`'s bytes at level M; `mask` kZintsMask lets zint choose the pattern, `version` 0 the
// size.
inline ReferenceSymbol reference_symbol(const std::string& text, int mask = kZintsMask,
                                        int version = 0) {
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> s(ZBarcode_Create(), ZBarcode_Delete);
    s->symbology = BARCODE_QRCODE;
    s->option_1 = 2;
    s->option_2 = version;
    s->option_3 = mask == kZintsMask ? 0 : (mask + 1) << 8;
    s->input_mode = DATA_MODE;
    if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) >= ZINT_ERROR) {
        throw std::runtime_error(s->errtxt);
    }
    ReferenceSymbol out{s->width, {}};
    for (int r = 0; r < s->width; ++r) {
        for (int c = 0; c < s->width; ++c) {
            out.dark.push_back((s->encoded_data[r][c >> 3] >> (c & 7)) & 1u);
        }
    }
    return out;
}

}  // namespace testing_support
