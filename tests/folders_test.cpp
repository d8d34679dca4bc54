// The per-user folders, in the run mode this binary was built for (ZELLBRETT_EXPECT_PACKAGED).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>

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

TEST_F(Folders, UncreatableFoldersPassTheSystemErrorOn) {
    fs::create_directories(home / ".config" / "Tannfeld");
    std::ofstream(home / ".config" / "Tannfeld" / "Zellbrett") << "x";
    EXPECT_THROW(zellbrett::_tf_datadir("Zellbrett"), fs::filesystem_error);
    // Documents not creatable and the fallback fails too.
    std::ofstream(home / "Documents") << "x";
    EXPECT_THROW(zellbrett::_tf_docdir("Zellbrett"), fs::filesystem_error);
}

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
