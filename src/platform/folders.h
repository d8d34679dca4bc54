// Creation of a folder with its missing parents, failing with the system's own reason. It knows
// nothing of which folders the program needs or why.
#pragma once

#include <filesystem>

namespace platform {

// Creates `folder` and every missing folder above it; a folder already there counts as
// success. A failure is a std::system_error (an operating-system error) whose what() is the
// German sentence `Der Ordner "<folder>" konnte nicht angelegt werden: <reason>`, the reason
// being the system's own text for the call that failed (FormatMessageW on Windows, in the
// user's language; strerror elsewhere), not the standard library's mapping of it to errno.
void create_folders(const std::filesystem::path& folder);

}  // namespace platform
