// The symbol's raw bytes as two independent QR decoders, zbar and zxing-cpp, read them from a
// decoded image. Neither builds for MinGW: Windows tests compare modules instead.
#pragma once

#include <string>

#include "support/decode.h"

namespace testing_support {

// Throw std::runtime_error when nothing is found.
std::string zbar_bytes(const Grey& image);
std::string zxing_bytes(const Grey& image);

}  // namespace testing_support
