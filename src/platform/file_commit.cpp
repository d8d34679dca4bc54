#include "platform/file_commit.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

[[noreturn]] void fail(const std::filesystem::path& target, const std::string& reason) {
    throw std::runtime_error("Die Datei \"" + target.string() +
                             "\" konnte nicht gespeichert werden: " + reason);
}

std::string temp_name(const std::filesystem::path& target) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 35);
    std::string name(1, '.');
    name += target.filename().string();
    name += '.';
    for (int i = 0; i < 8; ++i) {
        name += kDigits[pick(rng)];
    }
    name += ".tmp";
    return name;
}

#ifdef _WIN32

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void commit_file_impl(const std::filesystem::path& target,
                      const std::function<void(const ByteWriter&)>& produce) {
    const std::filesystem::path temp = target.parent_path() / temp_name(target);
    std::unique_ptr<std::FILE, FileCloser> file(_wfopen(temp.c_str(), L"wbx"));
    if (!file) {
        fail(target, std::strerror(errno));
    }
    try {
        produce([&](const std::uint8_t* data, std::size_t size) {
            if (std::fwrite(data, 1, size, file.get()) != size) {
                fail(target, std::strerror(errno));
            }
        });
        if (std::fflush(file.get()) != 0) {
            fail(target, std::strerror(errno));
        }
        if (std::fclose(file.release()) != 0) {
            fail(target, std::strerror(errno));
        }
        if (!MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            fail(target, std::system_category().message(static_cast<int>(GetLastError())));
        }
    } catch (...) {
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw;
    }
}

#else

// Owns a POSIX file descriptor.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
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

void write_all(int fd, const std::uint8_t* data, std::size_t size,
               const std::filesystem::path& target) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(target, std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void commit_file_impl(const std::filesystem::path& target,
                      const std::function<void(const ByteWriter&)>& produce) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::filesystem::path temp;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = folder / temp_name(target);
        // 0666 less the umask, as for any new file the user saves.
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) {
            break;
        }
    }
    if (raw < 0) {
        fail(target, std::strerror(errno));
    }
    Fd fd(raw);
    try {
        // The writer hands over small pieces (chunk headers, checksums): collect them.
        std::vector<std::uint8_t> pending;
        pending.reserve(kBufferBytes);
        produce([&](const std::uint8_t* data, std::size_t size) {
            if (pending.size() + size > kBufferBytes) {
                write_all(fd.get(), pending.data(), pending.size(), target);
                pending.clear();
            }
            if (size >= kBufferBytes) {
                write_all(fd.get(), data, size, target);
            } else {
                pending.insert(pending.end(), data, data + size);
            }
        });
        write_all(fd.get(), pending.data(), pending.size(), target);
        if (::fsync(fd.get()) != 0) {
            fail(target, std::strerror(errno));
        }
        if (fd.close() != 0) {
            fail(target, std::strerror(errno));
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            fail(target, std::strerror(errno));
        }
    } catch (...) {
        fd.close();
        ::unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable; the file is already in place, so a failure here is no
    // reason to report the save as failed.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

#endif

}  // namespace

void commit_file(const std::filesystem::path& target,
                 const std::function<void(const ByteWriter& write)>& produce) {
    commit_file_impl(target, produce);
}

}  // namespace platform
