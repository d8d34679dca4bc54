// The file commit on its own: new files, replacements and failures, seen on the file system.
// Runs on Linux and, cross-built, on Windows.
#include "platform/file_commit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/decode.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;

const std::string kSentence = "\" konnte nicht gespeichert werden: ";

// 300 000 bytes handed over in pieces of 1 to 70 000 bytes, so that both small and large
// writes happen.
std::vector<std::uint8_t> content(std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 131 + i / 977);
    }
    return bytes;
}

void commit(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    platform::commit_file(target, [&](const platform::ByteWriter& write) {
        std::size_t at = 0;
        for (std::size_t piece = 1; at < bytes.size(); piece = piece * 7 % 70001) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            write(bytes.data() + at, n);
            at += n;
        }
    });
}

// The form under which a test helper opens any path on Windows, also beyond 260 characters.
fs::path reachable(const fs::path& p) {
#ifdef _WIN32
    std::wstring full = fs::absolute(p).native();
    for (auto& c : full) {
        if (c == L'/')
            c = L'\\';
    }
    return fs::path(L"\\\\?\\" + full);
#else
    return p;
#endif
}

std::string text_of(const fs::path& file) {
    const auto bytes = read_bytes(reachable(file));
    return std::string(bytes.begin(), bytes.end());
}

struct Name {
    const char* label;
    std::u8string folder;  // below the test folder, "" for none
    std::u8string file;
};

void PrintTo(const Name& n, std::ostream* os) {
    *os << n.label;
}

class FileCommit : public testing_support::TempDirTest {
  protected:
    // Names in a folder at any path length: MinGW's directory iterator stops at MAX_PATH.
    static std::set<std::string> names_of(const fs::path& folder) {
#ifdef _WIN32
        struct FindCloser {
            void operator()(HANDLE h) const { FindClose(h); }
        };
        WIN32_FIND_DATAW found{};
        const std::wstring pattern = reachable(folder / L"*").native();
        HANDLE first = FindFirstFileW(pattern.c_str(), &found);
        std::set<std::string> names;
        if (first == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "cannot list " << folder.string();
            return names;
        }
        const std::unique_ptr<void, FindCloser> search(first);
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") {
                names.insert(fs::path(name).string());
            }
        } while (FindNextFileW(search.get(), &found));
        return names;
#else
        return names_in(folder);
#endif
    }
};
class FileCommitNames : public FileCommit, public ::testing::WithParamInterface<Name> {};

TEST_P(FileCommitNames, WritesANewFileThenReplacesIt) {
    const Name& n = GetParam();
    const fs::path folder = dir() / fs::path(n.folder);
    fs::create_directories(reachable(folder));
    const fs::path target = folder / fs::path(n.file);

    const auto first = content(1);
    commit(target, first);
    EXPECT_EQ(read_bytes(reachable(target)), first);

    const auto second = content(2);
    commit(target, second);
    EXPECT_EQ(read_bytes(reachable(target)), second);
    EXPECT_EQ(names_of(folder), std::set<std::string>{fs::path(n.file).filename().string()});
}

// 5 x 61 characters of folders: every path here is longer than Windows' MAX_PATH of 260.
const std::u8string kLong = std::u8string(60, u8'a') + u8"/" + std::u8string(60, u8'b') + u8"/" +
                            std::u8string(60, u8'c') + u8"/" + std::u8string(60, u8'd') + u8"/" +
                            std::u8string(60, u8'e');

INSTANTIATE_TEST_SUITE_P(
    Names, FileCommitNames,
    ::testing::Values(Name{"plain", u8"", u8"code.png"},
                      Name{"umlauts", u8"Übergröße", u8"Grüße äöü ß.png"},
                      Name{"outside_the_bmp", u8"𝄞 Noten", u8"Gruß 👋🏽 🚀.png"},
                      Name{"long_path", kLong, u8"lang.png"},
                      Name{"long_path_and_name", kLong, std::u8string(150, u8'z') + u8".png"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FileCommit, FailingProducerKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path target = dir() / u8"alt ä.png";
    write_text(target, "previous content");
    const auto bytes = content(3);
    try {
        platform::commit_file(target, [&](const platform::ByteWriter& write) {
            write(bytes.data(), bytes.size());
            throw std::invalid_argument("abgebrochen");
        });
        ADD_FAILURE() << "the producer's exception must pass through";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "abgebrochen");
    }
    EXPECT_EQ(text_of(target), "previous content");
    EXPECT_EQ(names_in(dir()), std::set<std::string>{target.filename().string()});
}

TEST_F(FileCommit, MissingFolderNamesTargetAndReason) {
    const fs::path target = dir() / u8"fehlt ö" / "code.png";
    try {
        commit(target, content(4));
        ADD_FAILURE() << "a missing folder must fail";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        const std::string head = "Die Datei \"" + target.string() + kSentence;
        ASSERT_EQ(message.substr(0, head.size()), head);
        EXPECT_GT(message.size(), head.size() + 3) << "the system's reason follows";
        EXPECT_EQ(message.back(), '.') << message;
        EXPECT_EQ(message.find(target.string(), head.size()), std::string::npos)
            << "the path once: " << message;
    }
    EXPECT_TRUE(names_in(dir()).empty());
}

TEST_F(FileCommit, FolderAtTheTargetIsRefused) {
    const fs::path target = dir() / u8"Ordner ä.png";
    fs::create_directory(target);
    try {
        commit(target, content(7));
        ADD_FAILURE() << "a folder must not be replaced";
    } catch (const std::runtime_error& e) {
        // The head names the path; the reason does not repeat it, and ends the sentence.
        EXPECT_EQ(std::string(e.what()),
                  "Die Datei \"" + target.string() + kSentence +
                      "unter diesem Namen steht ein Ordner, keine gewoehnliche Datei.");
    }
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(names_in(dir()), std::set<std::string>{target.filename().string()});
}

#ifdef _WIN32

DWORD attributes_of(const fs::path& file) {
    return GetFileAttributesW(reachable(file).c_str());
}

TEST_F(FileCommit, ReadOnlyTargetIsRefusedAndKept) {
    const fs::path target = dir() / u8"geschützt.png";
    write_text(target, "protected");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        commit(target, content(5));
        ADD_FAILURE() << "a read-only file must not be replaced";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Die Datei \"" + target.string() + kSentence, 0), 0u)
            << e.what();
    }
    EXPECT_NE(attributes_of(target) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(text_of(target), "protected");
    EXPECT_EQ(names_in(dir()), std::set<std::string>{target.filename().string()});
}

TEST_F(FileCommit, LinkIsFollowedAndStays) {
    const fs::path file = dir() / u8"echt ü.png";
    const fs::path link = dir() / "verweis.png";
    write_text(file, "old");
    // Unprivileged links need the developer mode; Wine reports success and makes none.
    if (!CreateSymbolicLinkW(link.c_str(), file.c_str(), 0x2 /* ALLOW_UNPRIVILEGED_CREATE */)) {
        CreateSymbolicLinkW(link.c_str(), file.c_str(), 0);
    }
    const DWORD made = attributes_of(link);
    if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system made no symbolic link";
    }
    commit(link, content(8));
    EXPECT_EQ(read_bytes(file), content(8));
    EXPECT_NE(attributes_of(link) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link stays a link";
    EXPECT_EQ(names_in(dir()),
              (std::set<std::string>{file.filename().string(), link.filename().string()}));
}

// Wine's ReplaceFileW takes over neither attributes nor security of the replaced file.
bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(FileCommit, ReplacementKeepsTheOldFilesAttributes) {
    if (under_wine()) {
        GTEST_SKIP() << "needs Windows' own ReplaceFileW";
    }
    const fs::path target = dir() / "versteckt.png";
    write_text(target, "old");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    commit(target, content(6));
    EXPECT_EQ(read_bytes(target), content(6));
    EXPECT_NE(attributes_of(target) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

#endif

}  // namespace
