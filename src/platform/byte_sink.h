// The one way bytes are handed on from a producer to whatever keeps them: the PNG writer, the
// deflate stream and the file commit use it. It knows nothing of what the bytes mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

// Receives bytes in order; throws to abort the producer.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

}  // namespace platform
