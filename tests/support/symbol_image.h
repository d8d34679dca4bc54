// A written PNG read back against the QR symbol it must show, every pixel of it, row by row so
// that images of any size take little memory. Knows nothing of how the file was written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/reference_symbol.h"

namespace testing_support {

// Empty when `png` is `symbol` drawn with `box` x `box` pixels a module inside a quiet zone of
// `border` modules, dark modules black and light ones and the quiet zone white, as a 1-bit
// greyscale or palette image; else where and how it first differs.
std::string image_mismatch(const std::vector<std::uint8_t>& png, const ReferenceSymbol& symbol,
                           std::uint64_t box, std::uint64_t border);

}  // namespace testing_support
