// The file commit on POSIX systems: an unnamed temporary file (O_TMPFILE) where the file system
// has them, else a named one, flushed and renamed over the target.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_commit.h"
#include "platform/file_commit_shared.h"

namespace platform {
namespace {

using file_commit_shared::fail;
using file_commit_shared::random_token;
using file_commit_shared::sentence_head;
using file_commit_shared::write_buffered;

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
        const std::string where =
            " in einem Ordner, in den alle schreiben duerfen; ihr wird "
            "nicht gefolgt";
        fail(target, link == target ? "sie ist eine Verknuepfung eines anderen Benutzers" + where
                                    : "die Verknuepfung \"" + link.string() +
                                          "\" auf dem Weg dorthin gehoert einem anderen "
                                          "Benutzer und liegt" +
                                          where);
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
                const std::string what = kind_of(d.status.st_mode) + ", keine gewoehnliche Datei";
                fail(target, path == target ? "unter diesem Namen steht " + what
                                            : "die Verknuepfung fuehrt zu \"" + path.string() +
                                                  "\", und das ist " + what);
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

// The failure and the note as one sentence: the failure's full stop moves behind the note.
std::string with_note(const std::string& message, const std::filesystem::path& target,
                      const std::string& note) {
    const std::string head = sentence_head(target);
    std::string sentence = message.rfind(head, 0) == 0 ? message : head + message;
    if (!sentence.empty() && sentence.back() == '.') {
        sentence.pop_back();
    }
    return file_commit_shared::full_stop(sentence + note);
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

}  // namespace

void ignore_file_size_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::sigemptyset(&ignore.sa_mask) != 0 || ::sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "SIGXFSZ");
    }
}

void commit_file(const std::filesystem::path& target,
                 const std::function<void(const ByteWriter& write)>& produce) {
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
        write_buffered(produce, [&](const std::uint8_t* data, std::size_t size) {
            write_all(temp.fd.get(), data, size, target);
        });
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

}  // namespace platform

#endif
