// The front end: start-up, the per-user folders, the main window's controller App and its one
// action. It encodes and writes nothing itself: the engine is reached only through make().
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/spin_box.h"

class QApplication;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace zellbrett {

// The module-size field's content, whatever the user typed; read as a number only when the
// action needs it.
using SizeValue = platform::FieldValue;

// The main window's controller. It fills the window it is given and owns nothing of it.
class App {
  public:
    explicit App(QWidget* root);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The button's action: encode the content and save it where the user chooses.
    void make();

    QWidget* root = nullptr;        // the window; not owned
    QPlainTextEdit* txt = nullptr;  // the content box, a child of root
    SizeValue box;                  // the spin box's field
    QLabel* info = nullptr;         // the status line, a child of root
};

// Creates the themed window, builds App on it and runs the event loop until the window closes.
int main();

// Makes every text of the toolkit German, whatever the system's language.
void use_german(QApplication& app);

// The per-user folders (data folder, then documents folder), fixed once by start().
extern const std::filesystem::path& APP_DIR;
extern const std::filesystem::path& DOC_DIR;

// The tool's data folder, base / "Tannfeld" / tool with base = APPDATA or home / ".config",
// and its documents folder, home / "Documents" / "Tannfeld" / tool, falling back to the data
// folder when that cannot be created. A packaged build creates them; a development run
// creates nothing and answers with the folder that holds this unit's source. A folder that
// cannot be created is a std::system_error that names it and gives the system's reason. For
// start-up and its tests only.
std::filesystem::path _tf_datadir(const std::string& tool);
std::filesystem::path _tf_docdir(const std::string& tool);

// The start-up sequence after the application object exists: the per-user folders, then
// main(). Returns the process's exit status.
int start();

// Helpers of the action, free so that they can be checked on their own.
namespace detail {

// The text box's content as the user sees it: line breaks as "\n", every other character as it
// stands (QPlainTextEdit::toPlainText would turn a no-break space into a blank).
QString content_of(const QPlainTextEdit& box);

// Removes white space at both ends: Unicode's Zs and the bidirectional classes WS, B and S,
// 29 characters in all. Nothing else is removed.
QString trim_white(const QString& text);
bool is_white(char16_t c);

// The field's text as a whole number: decimal digits with an optional sign as they are, a
// decimal fraction cut toward zero. Anything else, or a value beyond 64 bits, throws
// std::invalid_argument with a German message that quotes the field.
std::int64_t read_module_size(const QString& field);

// The same reading without the failure: nothing where read_module_size throws. The spin box's
// arrows step from this number, so that they step from what the action would take.
std::optional<qlonglong> module_size_of(const QString& field);

std::filesystem::path to_path(const QString& file);

// The content as UTF-8 for the engine. A surrogate without its partner has no UTF-8 form
// (QString::toUtf8 would write "?" for it): it throws std::invalid_argument with a German
// sentence that names its position in characters (code points), the first being 1, counting
// `before` characters that stand ahead of `text` in the content box.
std::string to_utf8(const QString& text, qsizetype before = 0);

}  // namespace detail

}  // namespace zellbrett
