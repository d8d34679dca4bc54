// The file commit as the file system shows it afterwards: what a save keeps of the replaced
// file, which links it follows, what it refuses, and what a killed or failed save leaves.
#include "platform/file_commit.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qr_engine.h"
#include "support/decode.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;

// Ids of no account: root can give files to them and become them without touching the user
// database.
constexpr uid_t kUser = 64101;
constexpr gid_t kUserGroup = 64101;
constexpr uid_t kOtherUser = 64102;
constexpr gid_t kSecondGroup = 64103;
constexpr gid_t kOtherGroup = 64104;

bool is_root() {
    return geteuid() == 0;
}

void save_text(const fs::path& target, const std::string& content) {
    platform::commit_file(target, [&](const platform::ByteWriter& write) {
        write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    });
}

std::string text_of(const fs::path& file) {
    const auto bytes = read_bytes(file);
    return {bytes.begin(), bytes.end()};
}

// The failure's head and reason before the sentence's end.
std::string unfinished(const fs::path& target, const std::string& reason) {
    return "Die Datei \"" + target.string() + "\" konnte nicht gespeichert werden: " + reason;
}

// The whole sentence: it ends in a full stop, the reason's own or one added.
std::string sentence(const fs::path& target, const std::string& reason) {
    const std::string text = unfinished(target, reason);
    const char last = text.back();
    return last == '.' || last == '!' || last == '?' ? text : text + ".";
}

// The message of the std::exception that `call` throws.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected a failure";
    return {};
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

mode_t mode_of(const fs::path& path) {
    return status_of(path).st_mode & 07777;
}

std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// Sets the process's umask for one test.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : previous_(umask(mask)) {}
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;
    ~UmaskScope() { umask(previous_); }

  private:
    mode_t previous_;
};

// Runs `body` in a forked child and returns the text it reports; an exception there becomes its
// report. A child that does not end normally is a test failure.
std::string in_child(const std::function<std::string()>& body) {
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("exception in the child: ") + e.what();
        }
        const char* data = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = write(ends[1], data, left);
            if (n <= 0)
                _exit(3);
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(ends[1]);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> from_child(fdopen(ends[0], "r"),
                                                                     std::fclose);
    std::string report;
    if (from_child) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, from_child.get())) > 0) {
            report.append(chunk, n);
        }
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return report;
}

// Becomes kUser, a member of kUserGroup and kSecondGroup; only root can.
void become_user() {
    const gid_t groups[] = {kUserGroup, kSecondGroup};
    if (setgroups(2, groups) != 0 || setgid(kUserGroup) != 0 || setuid(kUser) != 0) {
        throw std::runtime_error(std::string("cannot become the test user: ") +
                                 std::strerror(errno));
    }
}

// The failure sentence of a save in the child, or "saved".
std::string save_reports(const fs::path& target, const std::string& content) {
    try {
        save_text(target, content);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "saved";
}

// Table cases print and name their tests by their `name`.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr auto case_name = [](const auto& info) { return std::string(info.param.name); };

class FileCommitTest : public testing_support::TempDirTest {
  protected:
    // A folder of kUser's, reachable by it.
    fs::path user_folder() {
        const fs::path folder = dir() / "user";
        fs::create_directory(folder);
        EXPECT_EQ(chmod(dir().c_str(), 0711), 0);
        EXPECT_EQ(chown(folder.c_str(), kUser, kUserGroup), 0);
        return folder;
    }
};

// --- What a save keeps -------------------------------------------------------------------

struct ModeCase {
    const char* name;
    mode_t umask;
    int existing;  // the replaced file's mode, or -1 for a new file
    mode_t want;
};

class FileCommitMode : public FileCommitTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FileCommitMode, ReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    const ModeCase& c = GetParam();
    const UmaskScope mask(c.umask);
    const fs::path target = dir() / "code.png";
    if (c.existing >= 0) {
        write_text(target, "alt");
        ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    save_text(target, "neu");
    EXPECT_EQ(text_of(target), "neu");
    EXPECT_EQ(mode_of(target), c.want) << std::oct << mode_of(target);
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"code.png"});
}

INSTANTIATE_TEST_SUITE_P(Modes, FileCommitMode,
                         ::testing::Values(ModeCase{"private_0600", 022, 0600, 0600},
                                           ModeCase{"group_0640", 022, 0640, 0640},
                                           ModeCase{"others_only_0604", 022, 0604, 0604},
                                           ModeCase{"looser_than_the_umask_0666", 077, 0666, 0666},
                                           ModeCase{"executable_0750", 022, 0750, 0750},
                                           ModeCase{"new_under_umask_022", 022, -1, 0644},
                                           ModeCase{"new_under_umask_027", 027, -1, 0640}),
                         case_name);

struct OwnerCase {
    const char* name;
    bool as_user;  // saved by kUser rather than by root
    uid_t uid;
    gid_t gid;
    mode_t mode;
    uid_t want_uid;
    gid_t want_gid;
};

class FileCommitOwner : public FileCommitTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(FileCommitOwner, OwnerAndGroupAreKeptWhereTheProcessMaySetThem) {
    if (!is_root()) {
        GTEST_SKIP() << "giving the replaced file another owner needs root";
    }
    const OwnerCase& c = GetParam();
    const fs::path target = user_folder() / "code.png";
    write_text(target, "alt");
    ASSERT_EQ(chown(target.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);

    const std::string report = c.as_user ? in_child([&] {
        become_user();
        return save_reports(target, "neu");
    })
                                         : save_reports(target, "neu");
    ASSERT_EQ(report, "saved");
    EXPECT_EQ(text_of(target), "neu");
    const struct stat st = status_of(target);
    EXPECT_EQ(st.st_uid, c.want_uid);
    EXPECT_EQ(st.st_gid, c.want_gid);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"code.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Owners, FileCommitOwner,
    ::testing::Values(OwnerCase{"root_over_another_users_file", false, kOtherUser, kOtherGroup,
                                0640, kOtherUser, kOtherGroup},
                      OwnerCase{"root_keeps_set_group_id", false, kOtherUser, kOtherGroup, 02750,
                                kOtherUser, kOtherGroup},
                      OwnerCase{"user_keeps_a_group_of_its_own", true, kUser, kSecondGroup, 0640,
                                kUser, kSecondGroup},
                      OwnerCase{"user_keeps_the_group_of_another_users_file", true, kOtherUser,
                                kSecondGroup, 0664, kUser, kSecondGroup},
                      OwnerCase{"user_cannot_keep_a_foreign_group", true, kOtherUser, kOtherGroup,
                                0666, kUser, kUserGroup}),
    case_name);

TEST_F(FileCommitTest, AnotherHardLinkKeepsTheOldContent) {
    const fs::path target = dir() / "code.png";
    const fs::path other = dir() / "zweiter-name.png";
    write_text(target, "alt");
    fs::create_hard_link(target, other);
    save_text(target, "neu");
    EXPECT_EQ(text_of(target), "neu");
    EXPECT_EQ(text_of(other), "alt");
    EXPECT_EQ(status_of(other).st_nlink, 1u);
}

// --- What a save refuses -----------------------------------------------------------------

struct ProtectedCase {
    const char* name;
    uid_t owner;
    mode_t mode;
};

class FileCommitProtected : public FileCommitTest,
                            public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(FileCommitProtected, FileTheUserMayNotWriteIsRefusedAndUnchanged) {
    if (!is_root()) {
        GTEST_SKIP() << "an unprivileged user and files of another user need root to set up";
    }
    const ProtectedCase& c = GetParam();
    const fs::path target = user_folder() / "code.png";
    write_text(target, "alt");
    ASSERT_EQ(chown(target.c_str(), c.owner, kUserGroup), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const ino_t inode = status_of(target).st_ino;

    const std::string report = in_child([&] {
        become_user();
        if (access(target.c_str(), W_OK) == 0) {
            return std::string("writable");
        }
        return save_reports(target, "neu");
    });
    EXPECT_EQ(report, sentence(target, std::strerror(EACCES)));
    EXPECT_EQ(text_of(target), "alt");
    EXPECT_EQ(mode_of(target), c.mode);
    EXPECT_EQ(status_of(target).st_ino, inode);
    EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"code.png"});
}

INSTANTIATE_TEST_SUITE_P(Protected, FileCommitProtected,
                         ::testing::Values(ProtectedCase{"own_read_only_0444", kUser, 0444},
                                           ProtectedCase{"own_read_only_0400", kUser, 0400},
                                           ProtectedCase{"another_users_0644", kOtherUser, 0644}),
                         case_name);

TEST_F(FileCommitTest, RootReplacesAReadOnlyFileAndKeepsItReadOnly) {
    if (!is_root()) {
        GTEST_SKIP() << "only root may write a 0444 file";
    }
    const fs::path target = dir() / "code.png";
    write_text(target, "alt");
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    save_text(target, "neu");
    EXPECT_EQ(text_of(target), "neu");
    EXPECT_EQ(mode_of(target), 0444u);
}

// What is at the path (or where its link leads) and how the refusal names it.
struct OtherKindCase {
    const char* name;
    std::function<bool(const fs::path& at)> make;  // false: cannot be made here
    std::string reason;                            // what stands where the links lead
    std::function<bool(const struct stat&)> still;
};

class FileCommitOtherKind : public FileCommitTest,
                            public ::testing::WithParamInterface<OtherKindCase> {};

TEST_P(FileCommitOtherKind, OnlyRegularFilesAreReplaced) {
    const OtherKindCase& c = GetParam();
    const fs::path target = dir() / "code.png";
    if (!c.make(target)) {
        GTEST_SKIP() << "a device node needs root to make";
    }
    const auto before = names_in(dir());
    fs::path end = target;
    while (fs::is_symlink(end)) {
        end = fs::read_symlink(end);
    }
    const mode_t end_type = status_of(end).st_mode & S_IFMT;
    // The path is named once, in the head; a link's end is named where it is another.
    EXPECT_EQ(failure_of([&] { save_text(target, "neu"); }),
              sentence(target, end == target ? "unter diesem Namen steht " + c.reason
                                             : "die Verknuepfung fuehrt zu \"" + end.string() +
                                                   "\", und das ist " + c.reason));
    EXPECT_TRUE(c.still(status_of(target))) << "the object at the path changed";
    EXPECT_EQ(status_of(end).st_mode & S_IFMT, end_type);
    EXPECT_EQ(names_in(dir()), before);
}

bool make_fifo(const fs::path& at) {
    EXPECT_EQ(mkfifo(at.c_str(), 0644), 0) << std::strerror(errno);
    return true;
}

bool make_folder(const fs::path& at) {
    return fs::create_directory(at);
}

bool make_socket(const fs::path& at) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(at.string().size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
    EXPECT_EQ(bound, 0) << std::strerror(errno);
    return true;
}

// A device node of the null device's numbers inside the test's own folder, so that a save
// that wrongly replaced it could not harm the system's /dev/null.
bool make_device(const fs::path& at) {
    return is_root() && mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool make_link_to_a_folder(const fs::path& at) {
    fs::create_directory(at.parent_path() / "ordner");
    fs::create_directory_symlink(at.parent_path() / "ordner", at);
    return true;
}

bool make_link_to_a_device(const fs::path& at) {
    if (!make_device(at.parent_path() / "geraet")) {
        return false;
    }
    fs::create_symlink(at.parent_path() / "geraet", at);
    return true;
}

bool is_fifo(const struct stat& st) {
    return S_ISFIFO(st.st_mode);
}
bool is_folder(const struct stat& st) {
    return S_ISDIR(st.st_mode);
}
bool is_socket(const struct stat& st) {
    return S_ISSOCK(st.st_mode);
}
bool is_device(const struct stat& st) {
    return S_ISCHR(st.st_mode);
}
bool is_link(const struct stat& st) {
    return S_ISLNK(st.st_mode);
}

const std::string kNoFile = ", keine gewoehnliche Datei";

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileCommitOtherKind,
    ::testing::Values(
        OtherKindCase{"fifo", make_fifo, "eine benannte Pipe (FIFO)" + kNoFile, is_fifo},
        OtherKindCase{"folder", make_folder, "ein Ordner" + kNoFile, is_folder},
        OtherKindCase{"socket", make_socket, "ein Socket" + kNoFile, is_socket},
        OtherKindCase{"device", make_device, "ein Geraet" + kNoFile, is_device},
        OtherKindCase{"link_to_a_folder", make_link_to_a_folder, "ein Ordner" + kNoFile, is_link},
        OtherKindCase{"link_to_a_device", make_link_to_a_device, "ein Geraet" + kNoFile, is_link}),
    case_name);

TEST_F(FileCommitTest, LinkLoopIsAFailure) {
    fs::create_symlink("b.png", dir() / "a.png");
    fs::create_symlink("a.png", dir() / "b.png");
    EXPECT_EQ(failure_of([&] { save_text(dir() / "a.png", "neu"); }),
              sentence(dir() / "a.png", std::strerror(ELOOP)));
    EXPECT_EQ(names_in(dir()), (std::set<std::string>{"a.png", "b.png"}));
}

// --- What a save follows -----------------------------------------------------------------

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name in dir() -> link text
    bool existing;  // whether real/code.png is there before the save
};

class FileCommitLink : public FileCommitTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(FileCommitLink, FileAtTheEndOfTheLinksIsReplacedAndTheLinksStay) {
    const LinkCase& c = GetParam();
    const fs::path links = dir() / "links";
    const fs::path real = dir() / "real" / "code.png";
    fs::create_directories(links);
    fs::create_directories(real.parent_path());
    if (c.existing) {
        write_text(real, "alt");
        ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    }
    std::set<std::string> link_names;
    for (const auto& [name, text] : c.links) {
        const std::string resolved = text == "ABSOLUTE" ? real.string() : text;
        fs::create_symlink(resolved, links / name);
        link_names.insert(name);
    }
    const fs::path target = links / c.links.front().first;
    save_text(target, "neu");

    EXPECT_EQ(text_of(real), "neu");
    if (c.existing) {
        EXPECT_EQ(mode_of(real), 0600u);
    }
    EXPECT_EQ(names_in(real.parent_path()), std::set<std::string>{"code.png"});
    EXPECT_EQ(names_in(links), link_names);
    for (const auto& [name, text] : c.links) {
        ASSERT_TRUE(fs::is_symlink(links / name)) << name;
        EXPECT_EQ(fs::read_symlink(links / name), text == "ABSOLUTE" ? real : fs::path(text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, FileCommitLink,
    ::testing::Values(LinkCase{"relative", {{"code.png", "../real/code.png"}}, true},
                      LinkCase{"absolute", {{"code.png", "ABSOLUTE"}}, true},
                      LinkCase{"chain_of_two",
                               {{"erst.png", "zweit.png"}, {"zweit.png", "../real/code.png"}},
                               true},
                      LinkCase{"dangling", {{"code.png", "../real/code.png"}}, false}),
    case_name);

struct StickyCase {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
};

class FileCommitSticky : public FileCommitTest, public ::testing::WithParamInterface<StickyCase> {};

TEST_P(FileCommitSticky, AnotherUsersLinkInAStickyWorldWritableFolderIsNotFollowed) {
    if (!is_root()) {
        GTEST_SKIP() << "a link of another user needs root to make";
    }
    const StickyCase& c = GetParam();
    const fs::path shared = dir() / "shared";
    const fs::path real = dir() / "real.png";
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), c.folder_owner, kUserGroup), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
    write_text(real, "alt");
    const fs::path link = shared / "code.png";
    fs::create_symlink(real, link);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, kUserGroup), 0);

    const std::string report = save_reports(link, "neu");
    if (c.followed) {
        EXPECT_EQ(report, "saved");
        EXPECT_EQ(text_of(real), "neu");
    } else {
        EXPECT_EQ(report, sentence(link,
                                   "sie ist eine Verknuepfung eines anderen Benutzers in "
                                   "einem Ordner, in den alle schreiben duerfen; ihr wird "
                                   "nicht gefolgt"));
        EXPECT_EQ(text_of(real), "alt");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(names_in(shared), std::set<std::string>{"code.png"});
    EXPECT_EQ(names_in(dir()), (std::set<std::string>{"real.png", "shared"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sticky, FileCommitSticky,
    ::testing::Values(StickyCase{"other_users_link", 01777, 0, kOtherUser, false},
                      StickyCase{"own_link", 01777, kOtherUser, 0, true},
                      StickyCase{"link_of_the_folders_owner", 01777, kOtherUser, kOtherUser, true},
                      StickyCase{"not_sticky", 0777, 0, kOtherUser, true},
                      StickyCase{"sticky_not_world_writable", 01775, 0, kOtherUser, true}),
    case_name);

// --- Names ---------------------------------------------------------------------------------

struct NameCase {
    const char* name;
    std::string file;
};

class FileCommitName : public FileCommitTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileCommitName, NamesOfTheLongestLegalLengthSaveAndReplace) {
    const NameCase& c = GetParam();
    ASSERT_EQ(c.file.size(), 255u);
    const fs::path target = dir() / c.file;
    save_text(target, "alt");
    save_text(target, "neu");
    EXPECT_EQ(text_of(target), "neu");
    EXPECT_EQ(names_in(dir()), std::set<std::string>{c.file});
}

std::string umlauts(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ä";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Names, FileCommitName,
                         ::testing::Values(NameCase{"ascii", std::string(251, 'a') + ".png"},
                                           NameCase{"umlauts", umlauts(125) + "x.png"}),
                         case_name);

TEST_F(FileCommitTest, NameBeyondTheLimitIsTheSystemsFailure) {
    const fs::path target = dir() / (std::string(252, 'a') + ".png");
    EXPECT_EQ(failure_of([&] { save_text(target, "neu"); }),
              sentence(target, std::strerror(ENAMETOOLONG)));
    EXPECT_TRUE(names_in(dir()).empty());
}

// --- What a failed or killed save leaves ---------------------------------------------------

TEST_F(FileCommitTest, ExceptionOfTheProducerPassesThroughAndLeavesNothing) {
    const fs::path target = dir() / "code.png";
    write_text(target, "alt");
    const std::string big(300000, 'x');
    try {
        platform::commit_file(target, [&](const platform::ByteWriter& write) {
            write(reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
            throw std::logic_error("abgebrochen");
        });
        ADD_FAILURE() << "expected the producer's exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "abgebrochen");
    }
    EXPECT_EQ(text_of(target), "alt");
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"code.png"});
}

TEST_F(FileCommitTest, FileSizeLimitIsAnOrdinaryFailure) {
    const fs::path target = dir() / "code.png";
    write_text(target, "previous content");
    const std::string report = in_child([&] {
        platform::ignore_file_size_signal();
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return std::string("setrlimit: ") + std::strerror(errno);
        }
        return save_reports(target, std::string(100000, 'x'));
    });
    EXPECT_EQ(report, sentence(target, std::strerror(EFBIG)));
    EXPECT_EQ(text_of(target), "previous content");
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"code.png"});
}

// Sets or clears a folder's append-only flag; false where the file system or the process
// cannot.
bool set_append_only(const fs::path& folder, bool on) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

// Clears the append-only flag again, so that the folder can be removed.
struct AppendOnlyScope {
    fs::path folder;
    ~AppendOnlyScope() { set_append_only(folder, false); }
};

TEST_F(FileCommitTest, TemporaryFileThatCannotBeRemovedIsNamedInTheMessage) {
    const fs::path folder = dir() / "append-only";
    fs::create_directory(folder);
    const fs::path target = folder / "code.png";
    write_text(target, "alt");
    if (!set_append_only(folder, true)) {
        GTEST_SKIP() << "no append-only folder here (needs root and a file system with the flag)";
    }
    std::string message;
    std::set<std::string> names;
    {
        const AppendOnlyScope scope{folder};
        message = failure_of([&] { save_text(target, "neu"); });
        save_text(folder / "neu.png", "neu");
        names = names_in(folder);
    }

    // The rename over the old file is refused, and so is removing the temporary name.
    // One sentence: the note stands before its full stop.
    const std::string head = unfinished(target, std::strerror(EPERM)) + "; die temporaere Datei \"";
    const std::string tail =
        "\" konnte nicht entfernt werden: " + std::string(std::strerror(EPERM)) + ".";
    ASSERT_EQ(message.rfind(head, 0), 0u) << message;
    ASSERT_GT(message.size(), head.size() + tail.size());
    ASSERT_EQ(message.substr(message.size() - tail.size()), tail) << message;
    const fs::path left = message.substr(head.size(), message.size() - head.size() - tail.size());
    EXPECT_EQ(left.parent_path(), folder);
    EXPECT_EQ(names, (std::set<std::string>{"code.png", "neu.png", left.filename().string()}));
    EXPECT_EQ(text_of(left), "neu");
    EXPECT_EQ(text_of(target), "alt");
    // A new file needs no temporary name, so the append-only folder takes it.
    EXPECT_EQ(text_of(folder / "neu.png"), "neu");
}

TEST_F(FileCommitTest, KilledSaveLeavesTheOldFileOrTheCompleteNewOne) {
    const std::string text = letters(2000);
    constexpr int kModule = 354;
    const fs::path reference = dir() / "reference.png";
    const auto started = std::chrono::steady_clock::now();
    qr_engine::make(text, reference, kModule);
    const auto save_time = std::chrono::steady_clock::now() - started;
    const auto fresh = read_bytes(reference);

    // The complete file decodes, CRCs and all, and shows the top-left finder's corner.
    std::uint32_t corner = 4 * kModule;
    bool corner_dark = false;
    bool margin_light = false;
    // Greyscale has light pixels 1; the writer's palette has white at index 0.
    const unsigned light = testing_support::png_header(fresh).colour_type == 3 ? 0 : 1;
    const auto header = testing_support::spng_rows(fresh, [&](std::uint32_t y, const auto* row) {
        if (y == corner) {
            corner_dark = ((row[corner / 8] >> (7 - corner % 8)) & 1) != light;
            margin_light = (row[0] >> 7) == light;
        }
    });
    EXPECT_EQ(header.width % kModule, 0u);
    EXPECT_GT(header.width, 60000u);
    EXPECT_TRUE(corner_dark);
    EXPECT_TRUE(margin_light);

    const fs::path folder = dir() / "work";
    fs::create_directory(folder);
    const fs::path target = folder / "code.png";
    const std::string old = "previous content";
    std::mt19937 rng(std::random_device{}());
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(save_time) * 3 / 2;
    std::uniform_int_distribution<long> delay(0, longest.count() + 1);
    int killed = 0;
    int old_kept = 0;
    int between_link_and_rename = 0;
    for (int round = 0; round < 40; ++round) {
        write_text(target, old);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                qr_engine::make(text, target, kModule);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        killed += WIFSIGNALED(status) ? 1 : 0;

        const auto now = read_bytes(target);
        const bool kept = std::string(now.begin(), now.end()) == old;
        old_kept += kept ? 1 : 0;
        if (!kept) {
            ASSERT_EQ(now, fresh) << "round " << round << ": neither the old nor the new file";
        }
        auto names = names_in(folder);
        names.erase("code.png");
        if (!names.empty()) {
            // The one moment a second file can be left: the complete file already has its
            // short temporary name and the rename over the old file has not run. It is then
            // the whole new file beside the untouched old one, never a part.
            ASSERT_EQ(names.size(), 1u) << "round " << round;
            const std::string left = *names.begin();
            ASSERT_TRUE(kept) << "round " << round << ": " << left << " beside the new file";
            ASSERT_EQ(left.size(), 15u) << left;
            ASSERT_EQ(read_bytes(folder / left), fresh) << "round " << round << ": " << left;
            fs::remove(folder / left);
            ++between_link_and_rename;
        }
    }
    RecordProperty("between_link_and_rename", between_link_and_rename);
    RecordProperty("killed", killed);
    RecordProperty("old_kept", old_kept);
}

}  // namespace
