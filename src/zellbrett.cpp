#include "zellbrett.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/file_commit.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/spin_box.h"
#include "platform/theme.h"
#include "platform/wrapped_label.h"
#include "qr_engine.h"

#ifdef _WIN32
#include <cstring>
#include <cwchar>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#ifndef ZELLBRETT_PACKAGED
#define ZELLBRETT_PACKAGED 0
#endif
#ifndef ZELLBRETT_VERSION
#error "ZELLBRETT_VERSION comes from the CMake project version"
#endif

namespace zellbrett {
namespace {

constexpr bool kPackaged = ZELLBRETT_PACKAGED != 0;
const QString kTitle = QStringLiteral("Zellbrett " ZELLBRETT_VERSION " \u2014 Tannfeld");
const QString kWebAddress = QStringLiteral("https://www.tannfeld.de");
constexpr int kSide = 14;  // every child's left and right margin

std::filesystem::path app_dir;
std::filesystem::path doc_dir;

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // a path such as <b>x</b>.png is no markup
    return label;
}

// Tab is content in the box (Shift+Tab, which types nothing, leaves it backward); Ctrl+Tab and
// Ctrl+Shift+Tab leave it forward and backward, as in the multi-line fields of the common
// toolkits. The window moves the focus along its chain as Tab does outside a text box.
void leave_by_ctrl_tab(QPlainTextEdit* box) {
    const auto bind = [box](QKeyCombination keys, Qt::Key tab) {
        auto* shortcut = new QShortcut(QKeySequence(keys), box);
        shortcut->setContext(Qt::WidgetShortcut);
        QObject::connect(shortcut, &QShortcut::activated, box, [box, tab] {
            QKeyEvent press(QEvent::KeyPress, tab, Qt::NoModifier);
            QCoreApplication::sendEvent(box->window(), &press);
        });
    };
    bind(Qt::CTRL | Qt::Key_Tab, Qt::Key_Tab);
    // X11 names Shift+Tab Key_Backtab; Qt's shortcuts match it to Shift+Tab.
    bind(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, Qt::Key_Backtab);
}

QPlainTextEdit* content_box(QWidget* parent) {
    auto* box = new QPlainTextEdit(parent);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, QColor(0x1b, 0x1f, 0x2a));
    // The text cursor is drawn in the text colour.
    palette.setColor(QPalette::Text, QColor(0xe6, 0xec, 0xf5));
    box->setPalette(palette);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame's width comes from the theme's style sheet, known once the box is polished.
    box->ensurePolished();
    const qreal margins = 2 * box->document()->documentMargin() + 2 * box->frameWidth();
    box->setFixedHeight(static_cast<int>(6 * box->fontMetrics().lineSpacing() + margins));
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    box->setAccessibleName(QStringLiteral("Inhalt"));
    // With its focus proxy the viewport would share the box's focus and tell screen readers
    // that it has the focus too. Without one, a click on it still focuses the box, its parent.
    box->viewport()->setFocusProxy(nullptr);
    leave_by_ctrl_tab(box);
    return box;
}

// The size label and the spin box side by side from the left, 6 px apart and 6 px after.
QFrame* options_row(QWidget* parent, SizeValue& box) {
    auto* opt = new QFrame(parent);
    auto* row = new QHBoxLayout(opt);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QLabel* label = plain_label(QStringLiteral("Größe (Pixel je Modul):"), opt);
    row->addWidget(label);
    box.text = QStringLiteral("10");
    auto* spin = new platform::FreeSpinBox(box, 4, 30, 5, detail::module_size_of, opt);
    spin->setAccessibleName(QStringLiteral("Größe (Pixel je Modul)"));
    // Screen readers name the field by its label; the text has no "&", so no key is bound.
    label->setBuddy(spin);
    row->addSpacing(6);
    row->addWidget(spin);
    row->addSpacing(6);
    row->addStretch(1);
    return opt;
}

template <class Action>
QPushButton* make_button(QWidget* parent, Action action) {
    // "&&" shows one ampersand; a single one would mark a shortcut (Alt+Space).
    auto* button = new QPushButton(QStringLiteral("QR-Code erzeugen && speichern"), parent);
    platform::theme::set_accent(button, QStringLiteral("success"));
    // Return and Enter press it while it has focus, as Space does, and only then.
    button->setAutoDefault(true);
    QObject::connect(button, &QPushButton::clicked, parent, action);
    return button;
}

QLabel* hint_label(QWidget* parent) {
    const QString text = QStringLiteral(
        "Praktisch für Visitenkarten, Flyer, WLAN-Zugang, Produktseiten und Bezahllinks.");
    auto* hint = plain_label(text, parent);
    platform::theme::set_accent(hint, QStringLiteral("secondary"));
    hint->setWordWrap(true);
    hint->ensurePolished();
    // Lines of at most 680 px, whatever the window's width.
    hint->setFixedWidth(std::min(680, hint->fontMetrics().horizontalAdvance(text) + 1));
    return hint;
}

QString ask_save_path() {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(QStringLiteral("qrcode.png"));
    dialog.setNameFilter(QStringLiteral("PNG (*.png)"));
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

// The busy cursor for as long as the window cannot respond.
struct BusyCursor {
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// An environment variable as a path, or nothing when it is unset or empty.
std::optional<std::filesystem::path> env_path(const char* name) {
#ifdef _WIN32
    const std::wstring wide(name, name + std::strlen(name));
    if (const wchar_t* value = _wgetenv(wide.c_str()); value && *value) {
        return std::filesystem::path(value);
    }
#else
    if (const char* value = std::getenv(name); value && *value) {
        return std::filesystem::path(value);
    }
#endif
    return std::nullopt;
}

std::filesystem::path home_folder() {
#ifdef _WIN32
    if (auto profile = env_path("USERPROFILE")) {
        return *profile;
    }
#else
    if (auto home = env_path("HOME")) {
        return *home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        return pw->pw_dir;
    }
#endif
    throw std::runtime_error("Kein Benutzerordner: das System nennt keinen Home-Ordner.");
}

// APPDATA taken as it stands, else home / ".config".
std::filesystem::path appdata_base() {
    if (auto base = env_path("APPDATA")) {
        return *base;
    }
    return home_folder() / ".config";
}

std::filesystem::path source_folder() {
    return std::filesystem::absolute(std::filesystem::path(__FILE__)).parent_path();
}

void report_start_failure(const std::string& reason) {
    // A packaged desktop build has no console to show the line on.
    std::cerr << "Zellbrett: " << reason << std::endl;
    platform::show_message(nullptr, QMessageBox::Critical, QStringLiteral("Fehler"),
                           QString::fromStdString(reason));
}

}  // namespace

const std::filesystem::path& APP_DIR = app_dir;
const std::filesystem::path& DOC_DIR = doc_dir;

App::App(QWidget* root_window) : root(root_window) {
    root->setWindowTitle(kTitle);
    root->resize(720, 500);
    // One column; each child's margins become spacing: 14 above the first, then 4, 8, 16, 14
    // and 6 between neighbours, and the spare height below the last.
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(kSide, 14, kSide, 0);
    column->setSpacing(0);

    QLabel* content_label =
        plain_label(QStringLiteral("Inhalt (Text, URL, Telefon, E-Mail \u2026):"), root);
    column->addWidget(content_label, 0, Qt::AlignLeft);
    column->addSpacing(4);
    txt = content_box(root);
    content_label->setBuddy(txt);
    column->addWidget(txt);
    txt->setPlainText(kWebAddress);
    // Typing at once goes on after the address.
    txt->moveCursor(QTextCursor::End);
    column->addSpacing(8);
    column->addWidget(options_row(root, box));
    column->addSpacing(8 + 8);
    column->addWidget(make_button(root, [this] { make(); }), 0, Qt::AlignLeft);
    column->addSpacing(8 + 6);
    column->addWidget(hint_label(root), 0, Qt::AlignLeft);
    column->addSpacing(6);
    // A long path wraps within the window instead of widening it.
    info = new platform::WrappedLabel(QString(), root);
    platform::theme::set_accent(info, QStringLiteral("info"));
    column->addWidget(info, 0, Qt::AlignLeft);
    column->addStretch(1);
}

void App::make() {
    const QString whole = detail::content_of(*txt);
    const QString content = detail::trim_white(whole);
    if (content.isEmpty()) {
        platform::show_message(root, QMessageBox::Information, QStringLiteral("Inhalt"),
                               QStringLiteral("Bitte einen Inhalt eingeben."));
        return;
    }
    const QString file = ask_save_path();
    if (file.isEmpty()) {
        return;
    }
    try {
        const std::int64_t size = detail::read_module_size(box.text);
        // Positions as the user counts them in the box: the white space trimmed ahead, all of
        // it single UTF-16 units, comes first.
        qsizetype lead = 0;
        while (lead < whole.size() && detail::is_white(whole[lead].unicode())) ++lead;
        const std::string text = detail::to_utf8(content, lead);
        const BusyCursor busy;
        qr_engine::make(text, detail::to_path(file), size);
    } catch (const qr_engine::InputError& e) {
        platform::show_message(root, QMessageBox::Warning, QStringLiteral("Eingabe pruefen"),
                               QString::fromUtf8(e.what()));
        return;
    } catch (const std::exception& e) {
        platform::show_message(root, QMessageBox::Critical, QStringLiteral("Fehler"),
                               QString::fromUtf8(e.what()));
        return;
    }
    info->setText(QStringLiteral("Gespeichert: ") + file);
    const int answer = platform::show_message(root, QMessageBox::Question, QStringLiteral("Fertig"),
                                              file + QStringLiteral("\n\nOeffnen?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        try {
            // Not waited for; no application for PNG files is no reason to bother the user.
            QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        } catch (...) {
        }
    }
}

std::filesystem::path _tf_datadir(const std::string& tool) {
    if (!kPackaged) {
        return source_folder();
    }
    const std::filesystem::path folder = appdata_base() / "Tannfeld" / tool;
    platform::create_folders(folder);
    return folder;
}

std::filesystem::path _tf_docdir(const std::string& tool) {
    if (!kPackaged) {
        return source_folder();
    }
    const std::filesystem::path folder = home_folder() / "Documents" / "Tannfeld" / tool;
    try {
        platform::create_folders(folder);
    } catch (const std::system_error&) {
        return _tf_datadir(tool);
    }
    return folder;
}

int main() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    std::unique_ptr<QWidget> root = platform::theme::themed_window(*app, QStringLiteral("darkly"));
    App controller(root.get());
    root->show();
    const int status = QApplication::exec();
    // The spin box writes into controller.box: the window and its widgets go first.
    root.reset();
    return status;
}

void use_german(QApplication& app) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* translator = new QTranslator(&app);
    // Without the translations (a package that was removed) the toolkit speaks English; the
    // program goes on all the same, as it logs nothing.
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
}

int start() {
    try {
        app_dir = _tf_datadir("Zellbrett");
        doc_dir = _tf_docdir("Zellbrett");
    } catch (const std::exception& e) {
        report_start_failure(e.what());
        return EXIT_FAILURE;
    }
    return main();
}

namespace detail {

QString content_of(const QPlainTextEdit& box) {
    QString text;
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
        if (block != box.document()->begin()) {
            text += u'\n';
        }
        // Shift+Enter puts a line separator inside a block; the user sees a line break.
        text += block.text().replace(QChar::LineSeparator, u'\n');
    }
    return text;
}

bool is_white(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

QString trim_white(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && is_white(text[first].unicode())) ++first;
    while (last > first && is_white(text[last - 1].unicode())) --last;
    return text.mid(first, last - first);
}

std::int64_t read_module_size(const QString& field) {
    const auto fail = [&](const char* why) {
        throw std::invalid_argument("Die Modulgroesse \"" + field.toStdString() + "\" " + why);
    };
    // Blanks around the number are forgiven; only ASCII ones, like the digits.
    const auto blank = [](QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    qsizetype from = 0;
    qsizetype to = field.size();
    while (from < to && blank(field[from])) ++from;
    while (to > from && blank(field[to - 1])) --to;
    const QString s = field.mid(from, to - from);
    qsizetype i = 0;
    const bool negative = i < s.size() && s[i] == u'-';
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        ++i;
    const qsizetype digits_from = i;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i;
    const qsizetype digits_to = i;
    qsizetype fraction = 0;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
            ++i;
            ++fraction;
        }
    }
    if (i != s.size() || (digits_to == digits_from && fraction == 0)) {
        fail("ist keine Zahl.");
    }
    // Cut toward zero: the whole part alone, with its sign.
    std::uint64_t magnitude = 0;
    for (qsizetype k = digits_from; k < digits_to; ++k) {
        const unsigned digit = s[k].unicode() - u'0';
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            fail("liegt ausserhalb des Zahlenbereichs.");
        }
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > kMax + (negative ? 1 : 0)) {
        fail("liegt ausserhalb des Zahlenbereichs.");
    }
    if (negative) {
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

std::optional<qlonglong> module_size_of(const QString& field) {
    try {
        return read_module_size(field);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::filesystem::path to_path(const QString& file) {
#ifdef _WIN32
    return std::filesystem::path(file.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(file).toStdString());
#endif
}

std::string to_utf8(const QString& text, qsizetype before) {
    qsizetype position = before;
    for (qsizetype i = 0; i < text.size(); ++i) {
        ++position;
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            throw std::invalid_argument(
                "Der Text enthaelt an Position " + std::to_string(position) +
                " (in Zeichen gezaehlt, das erste ist 1) ein Zeichen, das sich nicht speichern "
                "laesst (U+" +
                QString::number(c.unicode(), 16).toUpper().toStdString() + ").");
        }
    }
    return text.toStdString();
}

}  // namespace detail
}  // namespace zellbrett

#ifdef ZELLBRETT_ENTRY
int main(int argc, char** argv) {
    platform::ignore_file_size_signal();
    QApplication app(argc, argv);
    zellbrett::use_german(app);
    return zellbrett::start();
}
#endif
