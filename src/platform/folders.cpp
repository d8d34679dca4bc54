#include "platform/folders.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/system_reason.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {
namespace {

[[noreturn]] void fail(const std::filesystem::path& folder, unsigned long code) {
    throw std::system_error(static_cast<int>(code), reason_category(),
                            "Der Ordner \"" + folder.string() + "\" konnte nicht angelegt werden");
}

}  // namespace

#ifdef _WIN32

// std::filesystem maps the Win32 error to an errno value and words that in English ("File name
// too long" for a drive that does not exist), so the folders are made here, one at a time from
// the first one that exists.
void create_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    // Up to the first folder that exists; a drive's root is never made.
    for (std::filesystem::path p = folder; p.has_relative_path(); p = p.parent_path()) {
        const DWORD attributes = GetFileAttributesW(p.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                fail(folder, ERROR_DIRECTORY);
            }
            break;
        }
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            const DWORD code = GetLastError();
            // Another copy of the program made it meanwhile: it is there, as wanted.
            const DWORD now = GetFileAttributesW(it->c_str());
            if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
                (now & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                continue;
            }
            fail(folder, code);
        }
    }
}

#else

void create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        fail(folder, static_cast<unsigned long>(error.value()));
    }
}

#endif

}  // namespace platform
