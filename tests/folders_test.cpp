// The per-user folders, in the run mode this binary was built for (ZELLBRETT_EXPECT_PACKAGED).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/environment.h"
#include "support/modal_script.h"
#include "support/temp_dir.h"
#include "zellbrett.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ModalScript;
using testing_support::set_env;
using testing_support::unset_env;

// Every path below `root`, to show that nothing on disk changed.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        all.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
    }
    return all;
}

class Folders : public testing_support::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        home = dir() / u8"Jürgen Müller";
        fs::create_directory(home);
        set_env(testing_support::kHomeVariable, home);
        unset_env("APPDATA");
    }
    void TearDown() override {
        unset_env("APPDATA");
        TempDirTest::TearDown();
    }
    static void set_appdata(const fs::path& p) { set_env("APPDATA", p); }

    fs::path home;
};

#if ZELLBRETT_EXPECT_PACKAGED

struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& home)> prepare;
    const char8_t* data;  // relative to the test folder
    const char8_t* docs;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FolderCases : public Folders, public ::testing::WithParamInterface<Case> {};

TEST_P(FolderCases, DataThenDocumentsFolder) {
    const Case& c = GetParam();
    c.prepare(dir(), home);
    const fs::path data = zellbrett::_tf_datadir("Zellbrett");
    const fs::path docs = zellbrett::_tf_docdir("Zellbrett");
    EXPECT_EQ(data, dir() / c.data);
    EXPECT_EQ(docs, dir() / c.docs);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(docs));
}

const char8_t* const kHomeData = u8"Jürgen Müller/.config/Tannfeld/Zellbrett";
const char8_t* const kHomeDocs = u8"Jürgen Müller/Documents/Tannfeld/Zellbrett";

INSTANTIATE_TEST_SUITE_P(
    Edges, FolderCases,
    ::testing::Values(
        Case{"appdata_unset", [](auto&, auto&) {}, kHomeData, kHomeDocs},
        Case{"appdata_empty", [](auto&, auto&) { set_env("APPDATA", ""); }, kHomeData, kHomeDocs},
        Case{"appdata_not_yet_there",
             [](const fs::path& d, auto&) { set_env("APPDATA", d / "neu" / "AppData"); },
             u8"neu/AppData/Tannfeld/Zellbrett", kHomeDocs},
        Case{"appdata_with_umlauts",
             [](const fs::path& d, auto&) { set_env("APPDATA", d / u8"Anwendungsdaten ä"); },
             u8"Anwendungsdaten ä/Tannfeld/Zellbrett", kHomeDocs},
        Case{"documents_is_a_file",
             [](auto&, const fs::path& h) { std::ofstream(h / "Documents") << "x"; }, kHomeData,
             kHomeData},
        Case{"tannfeld_in_documents_is_a_file",
             [](auto&, const fs::path& h) {
                 fs::create_directory(h / "Documents");
                 std::ofstream(h / "Documents" / "Tannfeld") << "x";
             },
             kHomeData, kHomeData}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Folders, PresentFoldersChangeNothing) {
    fs::create_directories(home / ".config" / "Tannfeld" / "Zellbrett");
    fs::create_directories(home / "Documents" / "Tannfeld" / "Zellbrett");
    std::ofstream(home / "Documents" / "Tannfeld" / "Zellbrett" / "alt.png") << "x";
    const auto before = tree(dir());
    EXPECT_EQ(zellbrett::_tf_datadir("Zellbrett"), home / ".config" / "Tannfeld" / "Zellbrett");
    EXPECT_EQ(zellbrett::_tf_docdir("Zellbrett"), home / "Documents" / "Tannfeld" / "Zellbrett");
    EXPECT_EQ(tree(dir()), before);
}

TEST_F(Folders, FallbackRecreatesAVanishedDataFolder) {
    const fs::path data = zellbrett::_tf_datadir("Zellbrett");
    fs::remove_all(home / ".config");
    std::ofstream(home / "Documents") << "x";
    EXPECT_EQ(zellbrett::_tf_docdir("Zellbrett"), data);
    EXPECT_TRUE(fs::is_directory(data));
}

// The message of the std::system_error that `call` throws, or what went otherwise.
std::string system_error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return e.what();
    } catch (...) {
        return "another exception";
    }
    return "no exception";
}

std::string uncreatable(const fs::path& folder, const std::string& reason) {
    return "Der Ordner \"" + folder.string() + "\" konnte nicht angelegt werden: " + reason;
}

TEST_F(Folders, UncreatableFoldersPassTheSystemErrorOn) {
    fs::create_directories(home / ".config" / "Tannfeld");
    const fs::path data = home / ".config" / "Tannfeld" / "Zellbrett";
    std::ofstream(data) << "x";
    const std::string message = system_error_of([] { zellbrett::_tf_datadir("Zellbrett"); });
    const std::string head = uncreatable(data, "");
    ASSERT_EQ(message.rfind(head, 0), 0u) << message;
    EXPECT_GT(message.size(), head.size() + 3) << "the system's reason follows";
    EXPECT_EQ(message.back(), '.') << message;
    // Documents not creatable and the fallback fails too.
    std::ofstream(home / "Documents") << "x";
    EXPECT_EQ(system_error_of([] { zellbrett::_tf_docdir("Zellbrett"); }), message);
}

#ifdef _WIN32
// The system's own sentence for what Windows said, as FormatMessageW gives it.
std::string windows_reason(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    std::string utf8 = fs::path(text).string();
    return utf8.empty() || utf8.back() == '.' ? utf8 : utf8 + ".";
}

// APPDATA on a drive that does not exist: the reason is Windows' own sentence for the call
// that failed, not the C library's words for an errno value it was mapped to.
TEST_F(Folders, OnAMissingDriveTheReasonIsTheSystemsSentence) {
    wchar_t letter = 0;
    const DWORD drives = GetLogicalDrives();
    for (wchar_t d = L'Q'; d <= L'Y' && letter == 0; ++d) {
        if ((drives & (DWORD{1} << (d - L'A'))) == 0) {
            letter = d;
        }
    }
    ASSERT_NE(letter, 0) << "every drive letter from Q to Y is taken";
    const fs::path base = std::wstring{letter} + L":\\Daten";
    set_appdata(base);
    ASSERT_FALSE(CreateDirectoryW(base.c_str(), nullptr));
    const DWORD code = GetLastError();
    const std::string message = system_error_of([] { zellbrett::_tf_datadir("Zellbrett"); });
    EXPECT_EQ(message, uncreatable(base / "Tannfeld" / "Zellbrett", windows_reason(code)));
    EXPECT_EQ(message.find("filesystem error"), std::string::npos) << message;
}
#endif

TEST_F(Folders, StartStopsBeforeAnyWindowWhenTheDataFolderFails) {
    fs::create_directories(home / ".config" / "Tannfeld");
    std::ofstream(home / ".config" / "Tannfeld" / "Zellbrett") << "x";
    ModalScript script({ModalScript::press(QMessageBox::Ok)});
    ::testing::internal::CaptureStderr();
    const int status = zellbrett::start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    ASSERT_EQ(script.seen().size(), 1u);
    EXPECT_EQ(script.seen()[0].kind, QStringLiteral("critical"));
    EXPECT_EQ(script.seen()[0].title, QStringLiteral("Fehler"));
    const std::string where = (home / ".config" / "Tannfeld" / "Zellbrett").string();
    EXPECT_NE(script.seen()[0].text.toStdString().find(where), std::string::npos);
    EXPECT_NE(err.find(where), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(home / "Documents")) << "the documents folder is not attempted";
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString();
    }
}

TEST_F(Folders, StartFixesBothFoldersThenShowsTheWindow) {
    std::ofstream(home / "Documents") << "x";
    QString title;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("Zellbrett"))) {
                title = w->windowTitle();
                w->close();
            }
        }
    });
    closer.start(10);
    EXPECT_EQ(zellbrett::start(), 0);
    EXPECT_EQ(title, QString::fromUtf8("Zellbrett 1.1.1 \u2014 Tannfeld"));
    EXPECT_EQ(zellbrett::APP_DIR, home / ".config" / "Tannfeld" / "Zellbrett");
    EXPECT_EQ(zellbrett::DOC_DIR, zellbrett::APP_DIR);
}

#else

TEST_F(Folders, DevelopmentRunCreatesNothingAndAnswersTheSourceFolder) {
    set_appdata(dir() / "AppData");
    const fs::path data = zellbrett::_tf_datadir("Zellbrett");
    const fs::path docs = zellbrett::_tf_docdir("Zellbrett");
    EXPECT_TRUE(data.is_absolute());
    EXPECT_EQ(data, docs);
    EXPECT_TRUE(fs::exists(data / "zellbrett.cpp"));
    EXPECT_EQ(zellbrett::_tf_datadir("Anderes"), data) << "the tool name plays no part";
    EXPECT_EQ(tree(dir()), std::set<std::string>{"Jürgen Müller/"});
}

#endif

}  // namespace
