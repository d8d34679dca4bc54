// Replaces a file in one step: the new content goes to a temporary file beside the target,
// which is flushed to disk and then renamed over it. Until that rename the target is untouched;
// after a failure the temporary file is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace platform {

using ByteWriter = std::function<void(const std::uint8_t* data, std::size_t size)>;

// Calls `produce` with a writer for the new content of `target`, then commits it. No folder is
// created. I/O failures are std::runtime_error with a German message that names `target` and
// carries the system's reason; an exception thrown by `produce` itself passes through
// unchanged, in both cases after the temporary file has been removed.
void commit_file(const std::filesystem::path& target,
                 const std::function<void(const ByteWriter& write)>& produce);

}  // namespace platform
