// The file commit on Windows: a temporary file made with CreateFileW(CREATE_NEW) beside the
// file it replaces, flushed and put in place with ReplaceFileW.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/file_commit.h"
#include "platform/file_commit_shared.h"
#include "platform/system_reason.h"

namespace platform {
namespace {

using file_commit_shared::fail;
using file_commit_shared::random_token;
using file_commit_shared::write_buffered;

[[noreturn]] void fail_with(const std::filesystem::path& target, DWORD code) {
    fail(target, system_reason(code));
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

void write_all(HANDLE file, const std::uint8_t* data, std::size_t size,
               const std::filesystem::path& target) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr)) {
            fail_with(target, GetLastError());
        }
        data += written;
        size -= written;
    }
}

// The form of `p` that the file functions take at any length: beyond MAX_PATH (260) Windows
// accepts only the extended form, \\?\ before the full path. That form is taken literally, so
// it is built from GetFullPathNameW's result, which has the separators and dots resolved.
std::wstring system_path(const std::filesystem::path& p, const std::filesystem::path& target) {
    const std::wstring& given = p.native();
    if (given.starts_with(L"\\\\?\\")) {
        return given;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            fail_with(target, GetLastError());
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

// Where the save really goes, in system form: an existing target is followed through symbolic
// links and junctions to the file they finally name, which is replaced in its own folder while
// the links stay. INVALID_FILE_ATTRIBUTES: the target does not exist yet.
struct Destination {
    std::wstring file;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
};

// The path a link finally names, in system form.
std::wstring link_destination(const std::wstring& link, const std::filesystem::path& target) {
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder too, so that it can be refused by name.
    HANDLE raw = CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        fail_with(target, GetLastError());
    }
    const Handle file(raw);
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file.get(), path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) {
            fail_with(target, GetLastError());
        }
        if (length < path.size()) {
            path.resize(length);
            return system_path(std::filesystem::path(path), target);
        }
        path.resize(length);
    }
}

// A system path as the user writes it: without the extended prefix \\?\ (\\?\UNC\ for a share).
std::string shown(const std::wstring& system) {
    std::wstring plain = system;
    if (plain.starts_with(L"\\\\?\\UNC\\")) {
        plain = L"\\\\" + plain.substr(8);
    } else if (plain.starts_with(L"\\\\?\\")) {
        plain = plain.substr(4);
    }
    return std::filesystem::path(plain).string();
}

Destination resolve(const std::filesystem::path& target) {
    Destination d;
    d.file = system_path(target, target);
    d.attributes = GetFileAttributesW(d.file.c_str());
    if (d.attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND) {
            fail_with(target, code);
        }
        return d;
    }
    if ((d.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        d.file = link_destination(d.file, target);
        d.attributes = GetFileAttributesW(d.file.c_str());
        if (d.attributes == INVALID_FILE_ATTRIBUTES) {
            fail_with(target, GetLastError());
        }
    }
    if ((d.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const std::string what = "ein Ordner, keine gewoehnliche Datei";
        fail(target,
             d.file == system_path(target, target)
                 ? "unter diesem Namen steht " + what
                 : "die Verknuepfung fuehrt zu \"" + shown(d.file) + "\", und das ist " + what);
    }
    // Windows keeps write protection as an attribute, which a replacement would pass over.
    if ((d.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        fail_with(target, ERROR_FILE_READ_ONLY);
    }
    return d;
}

// The temporary file beside `file`: its name kept as UTF-16, a random ASCII part after it.
std::wstring temp_beside(const std::wstring& file) {
    const std::filesystem::path path(file);
    std::filesystem::path name(L".");
    name += path.filename();
    name += ".";
    name += random_token(8);
    name += ".tmp";
    return (path.parent_path() / name).native();
}

// Puts `temp` in the place of `d.file` (`target` is the file as the caller named it).
// ReplaceFileW keeps an existing file's attributes, security and creation time; a file that
// does not exist (any more) is a plain rename.
void replace(const std::wstring& temp, const Destination& d, const std::filesystem::path& target) {
    if (d.attributes != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(d.file.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr)) {
            return;
        }
        // ERROR_FILE_NOT_FOUND: the file went away meanwhile. After
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT the old file is gone and the new one still has its
        // temporary name: finishing with the rename is the only way to keep any content.
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            fail_with(target, code);
        }
    }
    if (!MoveFileExW(temp.c_str(), d.file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail_with(target, GetLastError());
    }
}

}  // namespace

void ignore_file_size_signal() {}

void commit_file(const std::filesystem::path& target,
                 const std::function<void(const ByteWriter& write)>& produce) {
    const Destination d = resolve(target);
    std::wstring temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        temp = temp_beside(d.file);
        raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        code = GetLastError();
        if (raw == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS &&
            code != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (raw == INVALID_HANDLE_VALUE) {
        fail_with(target, code);
    }
    Handle file(raw);
    try {
        write_buffered(produce, [&](const std::uint8_t* data, std::size_t size) {
            write_all(file.get(), data, size, target);
        });
        if (!FlushFileBuffers(file.get())) {
            fail_with(target, GetLastError());
        }
        if (!CloseHandle(file.release())) {
            fail_with(target, GetLastError());
        }
        replace(temp, d, target);
    } catch (...) {
        file.reset();
        DeleteFileW(temp.c_str());
        throw;
    }
}

}  // namespace platform

#endif
