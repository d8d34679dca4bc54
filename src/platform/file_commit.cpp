#include "platform/file_commit.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace platform {
namespace {

std::string sentence_head(const std::filesystem::path& target) {
    return "Die Datei \"" + target.string() + "\" konnte nicht gespeichert werden: ";
}

[[noreturn]] void fail(const std::filesystem::path& target, const std::string& reason) {
    throw std::runtime_error(sentence_head(target) + reason);
}

// `length` random letters and digits, for names of temporary files.
std::string random_token(int length) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 35);
    std::string token;
    for (int i = 0; i < length; ++i) {
        token += kDigits[pick(rng)];
    }
    return token;
}

#ifdef _WIN32

// The system's text for a Windows error code, in the system's language, as UTF-8.
std::string system_reason(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "Systemfehler " + std::to_string(code);
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes <= 0 || WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          utf8.data(), bytes, nullptr, nullptr) != bytes) {
        return "Systemfehler " + std::to_string(code);
    }
    return utf8;
}

[[noreturn]] void fail_with(const std::filesystem::path& target, DWORD code) {
    fail(target, system_reason(code));
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr std::size_t kPieceBytes = std::size_t{1} << 17;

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
        fail(target, "\"" + target.string() + "\" ist ein Ordner, keine gewoehnliche Datei");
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

void commit_file_impl(const std::filesystem::path& target,
                      const std::function<void(const ByteWriter&)>& produce) {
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
        // Grows as the content does: a small file takes no piece-sized buffer.
        std::vector<std::uint8_t> pending;
        produce([&](const std::uint8_t* data, std::size_t size) {
            pending.insert(pending.end(), data, data + size);
            if (pending.size() >= kPieceBytes) {
                write_all(file.get(), pending.data(), pending.size(), target);
                pending.clear();
            }
        });
        write_all(file.get(), pending.data(), pending.size(), target);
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

#else

// Owns a POSIX file descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { close(); }
    int get() const { return fd_; }
    int close() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

constexpr std::size_t kBufferBytes = std::size_t{1} << 17;
// As many links as the kernel follows in one path lookup before it gives ELOOP.
constexpr int kMaxLinks = 40;

[[noreturn]] void fail_errno(const std::filesystem::path& target) {
    fail(target, std::strerror(errno));
}

// Where the save really goes: the folder and name of the file to replace or create, and what
// that file is now when it exists.
struct Destination {
    std::filesystem::path folder;
    std::string name;
    bool exists = false;
    struct stat status {};
};

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The kernel's protected_symlinks rule for open(), applied whether or not the kernel enforces
// it: in a sticky, world-writable folder such as /tmp only a link of the follower's own or of
// the folder's owner is followed, so that another user cannot steer the save elsewhere.
void check_link_may_be_followed(const std::filesystem::path& link, const struct stat& link_status,
                                const std::filesystem::path& target) {
    struct stat folder {};
    if (::stat(folder_of(link).c_str(), &folder) != 0) {
        fail_errno(target);
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared && link_status.st_uid != ::geteuid() && link_status.st_uid != folder.st_uid) {
        fail(target, "die Verknuepfung \"" + link.string() +
                         "\" gehoert einem anderen Benutzer und liegt in einem Ordner, in den "
                         "alle schreiben duerfen; ihr wird nicht gefolgt");
    }
}

std::filesystem::path link_destination(const std::filesystem::path& link,
                                       const struct stat& link_status,
                                       const std::filesystem::path& target) {
    std::string text(static_cast<std::size_t>(link_status.st_size) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) {
            fail_errno(target);
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            break;
        }
        // The link was changed since lstat: read it again with more room.
        text.resize(text.size() * 2);
    }
    const std::filesystem::path destination(text);
    return destination.is_absolute() ? destination : link.parent_path() / destination;
}

// What a file-system object other than a regular file is, for the reason of a refusal.
std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "ein Ordner";
    }
    if (S_ISFIFO(mode)) {
        return "eine benannte Pipe (FIFO)";
    }
    if (S_ISSOCK(mode)) {
        return "ein Socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "ein Geraet";
    }
    return "etwas anderes";
}

// Follows `target` through symbolic links, relative ones from the link's own folder, to the
// file that is to be replaced or created.
Destination resolve(const std::filesystem::path& target) {
    std::filesystem::path path = target;
    for (int links = 0;; ++links) {
        Destination d;
        d.folder = folder_of(path);
        d.name = path.filename().string();
        if (d.name.empty()) {
            fail(target, std::strerror(EISDIR));
        }
        if (::lstat(path.c_str(), &d.status) != 0) {
            if (errno != ENOENT) {
                fail_errno(target);
            }
            return d;
        }
        if (!S_ISLNK(d.status.st_mode)) {
            if (!S_ISREG(d.status.st_mode)) {
                fail(target, "\"" + path.string() + "\" ist " + kind_of(d.status.st_mode) +
                                 ", keine gewoehnliche Datei");
            }
            d.exists = true;
            return d;
        }
        if (links == kMaxLinks) {
            fail(target, std::strerror(ELOOP));
        }
        check_link_may_be_followed(path, d.status, target);
        path = link_destination(path, d.status, target);
    }
}

std::string random_name() {
    std::string name = ".";
    name += random_token(10);
    name += ".tmp";
    return name;
}

// Gives the new file the replaced file's owner and group as far as the process may (as root,
// or the group alone when the user belongs to it), then its mode bits; chown first, since it
// clears the set-user-ID and set-group-ID bits.
void keep_owner_and_mode(int fd, const struct stat& old, const std::filesystem::path& target) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        fail_errno(target);
    }
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (errno != EPERM) {
            fail_errno(target);
        }
        if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 &&
            errno != EPERM) {
            fail_errno(target);
        }
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        fail_errno(target);
    }
}

// The file being written: unnamed (O_TMPFILE) until it is complete, or named from the start
// where the file system has no unnamed files.
struct TempFile {
    Fd fd{-1};
    std::string name;  // empty while the file has no name in the folder
};

TempFile create_temp(int dir, mode_t mode, const std::filesystem::path& target) {
    TempFile temp;
#ifdef O_TMPFILE
    temp.fd = Fd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (temp.fd.get() >= 0) {
        return temp;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        fail_errno(target);
    }
#endif
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp.name = random_name();
        const int fd =
            ::openat(dir, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            temp.fd = Fd(fd);
            return temp;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int error = errno;
    temp.name.clear();
    fail(target, std::strerror(error));
}

#ifdef O_TMPFILE
// Gives the unnamed file `name` in `dir`; false when that name exists already.
bool link_unnamed(int fd, int dir, const std::string& name, const std::filesystem::path& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
#ifdef AT_EMPTY_PATH
    // Without /proc only a process with CAP_DAC_READ_SEARCH may link the descriptor itself.
    if (errno == ENOENT && ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) {
        return true;
    }
#endif
    if (errno == EEXIST) {
        return false;
    }
    fail_errno(target);
}
#endif

// Puts the complete file in the destination's place. A new file is linked under its own name
// directly; an existing one is replaced by a rename from a short temporary name, which is the
// only moment a temporary file is visible.
void publish(TempFile& temp, int dir, const Destination& d, const std::filesystem::path& target) {
#ifdef O_TMPFILE
    if (temp.name.empty()) {
        if (!d.exists && link_unnamed(temp.fd.get(), dir, d.name, target)) {
            return;
        }
        for (int attempt = 0; attempt < 16 && temp.name.empty(); ++attempt) {
            const std::string name = random_name();
            if (link_unnamed(temp.fd.get(), dir, name, target)) {
                temp.name = name;
            }
        }
        if (temp.name.empty()) {
            fail(target, std::strerror(EEXIST));
        }
    }
#endif
    if (::renameat(dir, temp.name.c_str(), dir, d.name.c_str()) != 0) {
        fail_errno(target);
    }
    temp.name.clear();
}

// Removes the named temporary file after a failure; returns a note for the message when that
// fails, else nothing.
std::string remove_temp(TempFile& temp, int dir, const Destination& d) {
    temp.fd.close();
    if (temp.name.empty() || ::unlinkat(dir, temp.name.c_str(), 0) == 0 || errno == ENOENT) {
        return {};
    }
    return "; die temporaere Datei \"" + (d.folder / temp.name).string() +
           "\" konnte nicht entfernt werden: " + std::strerror(errno);
}

std::string with_note(const std::string& message, const std::filesystem::path& target,
                      const std::string& note) {
    const std::string head = sentence_head(target);
    return (message.rfind(head, 0) == 0 ? message : head + message) + note;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size,
               const std::filesystem::path& target) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_errno(target);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_content(int fd, const std::function<void(const ByteWriter&)>& produce,
                   const std::filesystem::path& target) {
    // The writer hands over small pieces (chunk headers, checksums): collect them, in a
    // buffer that grows as the content does, so that a small file takes no large one.
    std::vector<std::uint8_t> pending;
    produce([&](const std::uint8_t* data, std::size_t size) {
        if (pending.size() + size > kBufferBytes) {
            write_all(fd, pending.data(), pending.size(), target);
            pending.clear();
        }
        if (size >= kBufferBytes) {
            write_all(fd, data, size, target);
        } else {
            pending.insert(pending.end(), data, data + size);
        }
    });
    write_all(fd, pending.data(), pending.size(), target);
}

void commit_file_impl(const std::filesystem::path& target,
                      const std::function<void(const ByteWriter&)>& produce) {
    const Destination d = resolve(target);
    Fd dir(::open(d.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        fail_errno(target);
    }
    if (d.exists && ::faccessat(dir.get(), d.name.c_str(), W_OK, AT_EACCESS) != 0) {
        fail_errno(target);
    }
    // A replacement starts private and takes the old file's mode before any byte is written.
    TempFile temp = create_temp(dir.get(), d.exists ? 0600 : 0666, target);
    try {
        if (d.exists) {
            keep_owner_and_mode(temp.fd.get(), d.status, target);
        }
        write_content(temp.fd.get(), produce, target);
        if (::fsync(temp.fd.get()) != 0) {
            fail_errno(target);
        }
        // A named file is closed before it takes the target's place; an unnamed one needs its
        // descriptor to get a name, and its close can report nothing once it is flushed.
        if (!temp.name.empty() && temp.fd.close() != 0) {
            fail_errno(target);
        }
        publish(temp, dir.get(), d, target);
    } catch (const std::exception& e) {
        const std::string note = remove_temp(temp, dir.get(), d);
        if (note.empty()) {
            throw;
        }
        throw std::runtime_error(with_note(e.what(), target, note));
    } catch (...) {
        remove_temp(temp, dir.get(), d);
        throw;
    }
    // Make the new name durable; the file is already in place, so a failure here is no reason
    // to report the save as failed.
    ::fsync(dir.get());
}

#endif

}  // namespace

void ignore_file_size_signal() {
#ifndef _WIN32
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigemptyset(&ignore.sa_mask) != 0 || ::sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "SIGXFSZ");
    }
#endif
}

void commit_file(const std::filesystem::path& target,
                 const std::function<void(const ByteWriter& write)>& produce) {
    commit_file_impl(target, produce);
}

}  // namespace platform
