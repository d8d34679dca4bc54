#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "platform/spin_box.h"
#include "platform/theme.h"
#include "platform/wrapped_label.h"
#include "support/atspi_client.h"
#include "support/decode.h"
#include "support/modal_script.h"
#include "support/qr_decoders.h"
#include "support/temp_dir.h"
#include "zellbrett.h"

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Catches what the program hands to the desktop instead of starting a viewer.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

namespace {

using testing_support::ModalScript;
using testing_support::SeenModal;

std::unique_ptr<QWidget> new_window() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return platform::theme::themed_window(*app, QStringLiteral("darkly"));
}

class Window : public testing_support::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        root = new_window();
        app = std::make_unique<zellbrett::App>(root.get());
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // As in main: the window's widgets go before the App whose value the spin box writes.
        root.reset();
        app.reset();
        TempDirTest::TearDown();
    }

    QPushButton* button() const { return root->findChild<QPushButton*>(); }
    QAbstractSpinBox* spin() const { return root->findChild<QAbstractSpinBox*>(); }
    QLineEdit* spin_field() const { return spin()->findChild<QLineEdit*>(); }

    // Presses the button and answers the dialogs with `steps`; returns what was shown.
    std::vector<SeenModal> press(std::deque<ModalScript::Step> steps) {
        ModalScript script(std::move(steps));
        button()->click();
        EXPECT_TRUE(script.done()) << "fewer dialogs than expected";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "busy cursor left on";
        return script.seen();
    }

    QString path(const char* name) const { return QString::fromStdString((dir() / name).string()); }

    std::unique_ptr<QWidget> root;
    std::unique_ptr<zellbrett::App> app;
    UrlCatcher catcher;
};

TEST_F(Window, AfterStartShowsTheSixChildrenInOrder) {
    EXPECT_EQ(root->windowTitle(), QString::fromUtf8("Zellbrett 1.1.1 \u2014 Tannfeld"));
    EXPECT_EQ(root->size(), QSize(720, 500));

    const auto labels = root->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 4);
    QLabel* content = labels[0];
    QLabel* size = labels[1];
    QLabel* hint = labels[2];
    EXPECT_EQ(content->text(), QString::fromUtf8("Inhalt (Text, URL, Telefon, E-Mail \u2026):"));
    EXPECT_EQ(size->text(), QString::fromUtf8("Größe (Pixel je Modul):"));
    EXPECT_EQ(hint->text(), QString::fromUtf8("Praktisch für Visitenkarten, Flyer, WLAN-Zugang, "
                                              "Produktseiten und Bezahllinks."));
    EXPECT_EQ(labels[3], app->info);
    EXPECT_TRUE(app->info->text().isEmpty());
    for (QLabel* label : labels) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }

    EXPECT_EQ(app->txt->toPlainText(), QStringLiteral("https://www.tannfeld.de"));
    EXPECT_EQ(app->txt->document()->blockCount(), 1) << "no line break after the address";
    EXPECT_EQ(spin_field()->text(), QStringLiteral("10"));
    EXPECT_EQ(app->box.text, QStringLiteral("10"));

    // Shown as "QR-Code erzeugen & speichern", with no shortcut bound.
    EXPECT_EQ(button()->text(), QStringLiteral("QR-Code erzeugen && speichern"));
    EXPECT_TRUE(QKeySequence::mnemonic(button()->text()).isEmpty());
    EXPECT_TRUE(button()->shortcut().isEmpty());

    EXPECT_EQ(button()->property("accent").toString(), QStringLiteral("success"));
    EXPECT_EQ(hint->property("accent").toString(), QStringLiteral("secondary"));
    EXPECT_EQ(app->info->property("accent").toString(), QStringLiteral("info"));
    EXPECT_EQ(app->txt->accessibleName(), QStringLiteral("Inhalt"));
    EXPECT_FALSE(spin()->accessibleName().isEmpty());
    EXPECT_NE(spin()->accessibleName(), app->txt->accessibleName());

    QFrame* opt = nullptr;
    for (QFrame* f : root->findChildren<QFrame*>(Qt::FindDirectChildrenOnly)) {
        if (f->metaObject() == &QFrame::staticMetaObject)
            opt = f;
    }
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(size->parentWidget(), opt);
    EXPECT_EQ(spin()->parentWidget(), opt);

    // Margins add up between neighbours: 14, 4, 8, 16, 14, 6.
    const auto top = [](QWidget* w) { return w->geometry().top(); };
    const auto bottom = [](QWidget* w) { return w->geometry().bottom() + 1; };
    EXPECT_EQ(top(content), 14);
    EXPECT_EQ(top(app->txt) - bottom(content), 4);
    EXPECT_EQ(top(opt) - bottom(app->txt), 8);
    EXPECT_EQ(top(button()) - bottom(opt), 16);
    EXPECT_EQ(top(hint) - bottom(button()), 14);
    EXPECT_EQ(top(app->info) - bottom(hint), 6);

    // Fills the width (692 of 720), or keeps its own width at the left.
    EXPECT_EQ(app->txt->geometry(), QRect(14, top(app->txt), 692, app->txt->height()));
    EXPECT_EQ(opt->geometry().left(), 14);
    EXPECT_EQ(opt->width(), 692);
    for (QWidget* w : {static_cast<QWidget*>(content), static_cast<QWidget*>(button()),
                       static_cast<QWidget*>(hint), static_cast<QWidget*>(app->info)}) {
        EXPECT_EQ(w->x(), 14);
    }
    EXPECT_LT(button()->width(), 692);
    EXPECT_LE(hint->width(), 680);
    EXPECT_EQ(size->x(), 0);
    EXPECT_EQ(spin()->x() - (size->geometry().right() + 1), 6);

    // Six text lines high, no scroll bars.
    const int lines = app->txt->contentsRect().height() -
                      2 * static_cast<int>(app->txt->document()->documentMargin());
    EXPECT_GE(lines, 6 * app->txt->fontMetrics().lineSpacing());
    EXPECT_LT(lines, 7 * app->txt->fontMetrics().lineSpacing());
    EXPECT_EQ(app->txt->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(app->txt->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(app->txt->palette().color(QPalette::Base), QColor("#1b1f2a"));
    EXPECT_EQ(app->txt->palette().color(QPalette::Text), QColor("#e6ecf5"));

    // Wider: only the content box and the options row follow. Taller: empty space below.
    const int txt_height = app->txt->height();
    const QRect status = app->info->geometry();
    root->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(app->txt->width(), 872);
    EXPECT_EQ(opt->width(), 872);
    EXPECT_EQ(app->txt->height(), txt_height);
    EXPECT_EQ(app->info->geometry().topLeft(), status.topLeft());
    EXPECT_EQ(hint->width(), hint->minimumWidth());
}

TEST_F(Window, SpinBoxArrowsStayWithinFourToThirtyButTypedTextIsKept) {
    spin()->stepBy(100);
    EXPECT_EQ(spin_field()->text(), QStringLiteral("30"));
    EXPECT_EQ(app->box.text, QStringLiteral("30"));
    spin()->stepUp();
    EXPECT_EQ(app->box.text, QStringLiteral("30"));
    spin()->stepBy(-100);
    EXPECT_EQ(app->box.text, QStringLiteral("4"));
    spin()->stepDown();
    EXPECT_EQ(app->box.text, QStringLiteral("4"));

    for (const char* typed : {"2", "31", "500", "zehn", "10,5", ""}) {
        spin_field()->selectAll();
        QTest::keyClicks(spin_field(), QString::fromUtf8(typed));
        if (*typed == '\0')
            QTest::keyClick(spin_field(), Qt::Key_Backspace);
        spin()->clearFocus();
        QApplication::processEvents();
        EXPECT_EQ(spin_field()->text(), QString::fromUtf8(typed));
        EXPECT_EQ(app->box.text, QString::fromUtf8(typed));
    }
}

TEST_F(Window, WhiteSpaceOnlyContentAsksForContent) {
    app->txt->setPlainText(QString::fromUtf8(" \t\n\u00A0\u3000\n "));
    const auto seen = press({ModalScript::press(QMessageBox::Ok)});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, QStringLiteral("information"));
    EXPECT_EQ(seen[0].title, QStringLiteral("Inhalt"));
    EXPECT_EQ(seen[0].text, QStringLiteral("Bitte einen Inhalt eingeben."));
    EXPECT_EQ(seen[0].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(app->info->text().isEmpty());
}

TEST_F(Window, CancelledDialogDoesNothing) {
    const auto seen = press({ModalScript::cancel_save()});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, QStringLiteral("save"));
    EXPECT_EQ(seen[0].default_suffix, QStringLiteral("png"));
    EXPECT_EQ(seen[0].name_filters, QStringList{QStringLiteral("PNG (*.png)")});
    EXPECT_TRUE(seen[0].initial_file.endsWith(QStringLiteral("/qrcode.png")));
    // The toolkit's own words are German too.
    EXPECT_TRUE(seen[0].buttons.contains(QStringLiteral("Speichern")))
        << seen[0].buttons.join(u',').toStdString();
    EXPECT_TRUE(seen[0].buttons.contains(QStringLiteral("Abbrechen")))
        << seen[0].buttons.join(u',').toStdString();
    EXPECT_TRUE(names_in(dir()).empty());
    EXPECT_TRUE(app->info->text().isEmpty());
}

struct Failure {
    const char* name;
    const char* content;
    const char* size;
    const char* kind;
    const char* title;
    const char* text_start;  // the message starts with this
};

void PrintTo(const Failure& f, std::ostream* os) {
    *os << f.name;
}

class WindowFailure : public Window, public ::testing::WithParamInterface<Failure> {};

TEST_P(WindowFailure, ShowsTheMessageAndKeepsTheStatusLine) {
    const Failure& f = GetParam();
    const QString ok_file = path("erst.png");
    ASSERT_EQ(press({ModalScript::save_as(ok_file), ModalScript::press(QMessageBox::No)}).size(),
              2u);
    app->txt->setPlainText(QString::fromUtf8(f.content));
    spin_field()->setText(QString::fromUtf8(f.size));

    QString target = path("neu.png");
    if (std::string(f.name) == "write_fails") {
        write_text(dir() / "datei", "x");
        target = path("datei/neu.png");
    }
    const auto seen = press({ModalScript::save_as(target), ModalScript::press(QMessageBox::Ok)});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, QString::fromUtf8(f.kind));
    EXPECT_EQ(seen[1].title, QString::fromUtf8(f.title));
    EXPECT_TRUE(seen[1].text.startsWith(QString::fromUtf8(f.text_start)))
        << seen[1].text.toStdString();
    if (std::string(f.name) == "write_fails") {
        EXPECT_TRUE(seen[1].text.contains(target)) << "names the path";
    }
    EXPECT_EQ(app->info->text(), QStringLiteral("Gespeichert: ") + ok_file);
    EXPECT_EQ(names_in(dir()),
              (std::string(f.name) == "write_fails" ? std::set<std::string>{"erst.png", "datei"}
                                                    : std::set<std::string>{"erst.png"}));
    EXPECT_TRUE(catcher.urls.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WindowFailure,
    ::testing::Values(
        Failure{"size_empty", "abc", "", "critical", "Fehler", "Die Modulgroesse \"\""},
        Failure{"size_letters", "abc", "zehn", "critical", "Fehler", "Die Modulgroesse \"zehn\""},
        Failure{"size_comma", "abc", "10,5", "critical", "Fehler", "Die Modulgroesse \"10,5\""},
        Failure{"size_infinite", "abc", "inf", "critical", "Fehler", "Die Modulgroesse \"inf\""},
        Failure{"size_beyond_64_bits", "abc", "99999999999999999999", "critical", "Fehler",
                "Die Modulgroesse \"99999999999999999999\""},
        Failure{"image_too_wide",
                "Eine sehr lange Nachricht, die immer weiter geht und nie aufhört, wirklich nie. "
                "Eine sehr lange Nachricht, die immer weiter geht und nie aufhört, wirklich nie. "
                "Eine sehr lange Nachricht, die immer weiter geht und nie aufhört, wirklich nie. ",
                "1200", "warning", "Eingabe pruefen", "Modulgroesse zu gross: das Bild waere "},
        Failure{"write_fails", "abc", "10", "critical", "Fehler", "Die Datei \""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, TooLongContentGetsTheEnginesSentence) {
    app->txt->setPlainText(QString(2400, u'x'));
    const auto seen =
        press({ModalScript::save_as(path("lang.png")), ModalScript::press(QMessageBox::Ok)});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, QStringLiteral("warning"));
    EXPECT_EQ(seen[1].title, QStringLiteral("Eingabe pruefen"));
    EXPECT_EQ(seen[1].text,
              QStringLiteral("Text zu lang fuer einen QR-Code (2400 Zeichen; maximal etwa 2331 "
                             "Zeichen, bei Umlauten/Sonderzeichen weniger). Bitte kuerzen oder "
                             "einen Kurzlink verwenden."));
    EXPECT_TRUE(names_in(dir()).empty());
    EXPECT_TRUE(app->info->text().isEmpty());
}

struct BrokenText {
    const char* name;
    std::u16string content;  // not valid UTF-16
    int position;            // of the first lone surrogate, in characters from 1
    const char* unit;        // that surrogate
};

void PrintTo(const BrokenText& b, std::ostream* os) {
    *os << b.name;
}

class WindowBrokenText : public Window, public ::testing::WithParamInterface<BrokenText> {};

// A lone surrogate has no UTF-8 form; the text is refused after the dialog, not saved changed.
TEST_P(WindowBrokenText, IsRefusedWithItsPositionAndNothingIsWritten) {
    const BrokenText& b = GetParam();
    const QString ok_file = path("erst.png");
    ASSERT_EQ(press({ModalScript::save_as(ok_file), ModalScript::press(QMessageBox::No)}).size(),
              2u);
    const QString content = QString::fromStdU16String(b.content);
    app->txt->setPlainText(content);
    ASSERT_EQ(zellbrett::detail::content_of(*app->txt), content) << "the box keeps the text";

    const auto seen =
        press({ModalScript::save_as(path("neu.png")), ModalScript::press(QMessageBox::Ok)});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, QStringLiteral("save"));
    EXPECT_EQ(seen[1].kind, QStringLiteral("critical"));
    EXPECT_EQ(seen[1].title, QStringLiteral("Fehler"));
    EXPECT_EQ(seen[1].text, QStringLiteral("Der Text enthaelt an Position %1 (in Zeichen gezaehlt, "
                                           "das erste ist 1) ein Zeichen, das sich nicht "
                                           "speichern laesst (U+%2).")
                                .arg(b.position)
                                .arg(QString::fromLatin1(b.unit)));
    EXPECT_EQ(seen[1].buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(names_in(dir()), std::set<std::string>{"erst.png"});
    EXPECT_EQ(app->info->text(), QStringLiteral("Gespeichert: ") + ok_file);
    EXPECT_EQ(zellbrett::detail::content_of(*app->txt), content);
    EXPECT_TRUE(catcher.urls.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    LoneSurrogates, WindowBrokenText,
    ::testing::Values(
        BrokenText{"high_inside", {u'a', 0xD800, u'b'}, 2, "D800"},
        BrokenText{"low_inside", {u'a', u'b', 0xDC00, u'c'}, 3, "DC00"},
        BrokenText{"high_at_the_end", {u'a', u'b', u'c', 0xDBFF}, 4, "DBFF"},
        BrokenText{"low_first", {0xDFFF, u'a', u'b', u'c'}, 1, "DFFF"},
        // A pair is one character; the halves the wrong way round are two lone ones.
        BrokenText{"after_a_pair", {0xD83D, 0xDE00, 0xDC00, u'x'}, 2, "DC00"},
        BrokenText{"pair_reversed", {u'x', 0xDE00, 0xD83D}, 2, "DE00"},
        // Counted in the box as the user sees it: the white space trimmed ahead counts.
        BrokenText{"after_trimmed_lines", {u'\n', u' ', u' ', u'a', 0xD800, u'\n'}, 5, "D800"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Success {
    const char* name;
    const char* content;
    const char* size;
    const char* decoded;  // what the symbol holds
    std::uint32_t side;
};

void PrintTo(const Success& s, std::ostream* os) {
    *os << s.name;
}

class WindowSuccess : public Window, public ::testing::WithParamInterface<Success> {};

TEST_P(WindowSuccess, SavesAsksAndOpensOnYes) {
    const Success& s = GetParam();
    app->txt->setPlainText(QString::fromUtf8(s.content));
    spin_field()->setText(QString::fromUtf8(s.size));
    // A file name that would be markup if anything guessed rich text.
    const QString file = path("<b>fett&amp;.png");
    const auto seen = press({ModalScript::save_as(file), ModalScript::press(QMessageBox::Yes)});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, QStringLiteral("question"));
    EXPECT_EQ(seen[1].title, QStringLiteral("Fertig"));
    EXPECT_EQ(seen[1].text, file + QStringLiteral("\n\nOeffnen?"));
    EXPECT_EQ(seen[1].buttons, (QStringList{QStringLiteral("Ja"), QStringLiteral("Nein")}));
    EXPECT_EQ(app->info->text(), QStringLiteral("Gespeichert: ") + file);
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(file)});

    const auto grey =
        testing_support::decode_grey(testing_support::read_bytes(zellbrett::detail::to_path(file)));
    if (s.side != 0) {
        EXPECT_EQ(grey.width, s.side);
    }
    EXPECT_EQ(testing_support::zxing_bytes(grey), std::string(s.decoded));
    // The content box and the field keep what the user entered.
    EXPECT_EQ(zellbrett::detail::content_of(*app->txt), QString::fromUtf8(s.content));
    EXPECT_EQ(app->box.text, QString::fromUtf8(s.size));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WindowSuccess,
    ::testing::Values(Success{"trimmed_address", "\n  https://www.tannfeld.de \t\n", "10",
                              "https://www.tannfeld.de", 290 + 4 * 10 * 1},
                      Success{"wifi_lines_kept", "WIFI:T:WPA;\nS:Büro;\nP:geheim;;\n", "4",
                              "WIFI:T:WPA;\nS:Büro;\nP:geheim;;", 0},
                      Success{"no_break_space_inside", "10\u00A0€ bitte", "10", "10\u00A0€ bitte",
                              0},
                      Success{"zero_width_space", "\u200B", "10", "\u200B", 290},
                      Success{"outside_the_basic_plane", "\U0001F600 ok", "10", "\U0001F600 ok", 0},
                      Success{"fraction_cut", "abc", "12.7", "abc", 29 * 12},
                      Success{"below_one", "abc", "-5", "abc", 29},
                      Success{"outside_arrows", "abc", "100", "abc", 2900}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, AnswerNoKeepsTheFileAndOpensNothing) {
    const QString first = path("eins.png");
    const QString second = path("zwei.png");
    ASSERT_EQ(press({ModalScript::save_as(first), ModalScript::press(QMessageBox::No)}).size(), 2u);
    EXPECT_EQ(app->info->text(), QStringLiteral("Gespeichert: ") + first);
    ASSERT_EQ(press({ModalScript::save_as(second), ModalScript::press(QMessageBox::No)}).size(),
              2u);
    EXPECT_EQ(app->info->text(), QStringLiteral("Gespeichert: ") + second);
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_EQ(names_in(dir()), (std::set<std::string>{"eins.png", "zwei.png"}));
}

// The arrows and the action read the field alike: the arrows step from the number the action
// would save with, and where the action refuses the field, they do not step at all.
struct SizeReading {
    const char* field;
    const char* up;    // the field after one step up; nullptr: it stays
    const char* down;  // after one step down
    const char* box;   // the box that the action shows with this field
};

TEST_F(Window, TheArrowsStepFromTheNumberTheActionTakes) {
    const SizeReading cases[] = {{"10", "11", "9", "Fertig"},
                                 {"10.5", "11", "9", "Fertig"},
                                 {" 12 ", "13", "11", "Fertig"},
                                 {"-2.5", "4", "4", "Fertig"},
                                 {"100", "30", "30", "Fertig"},
                                 // Taken, and refused by the engine as too large an image.
                                 {"9223372036854775807", "30", "30", "Eingabe pruefen"},
                                 {"\u00A010", nullptr, nullptr, "Fehler"},
                                 {"10,5", nullptr, nullptr, "Fehler"},
                                 {"zehn", nullptr, nullptr, "Fehler"},
                                 {"", nullptr, nullptr, "Fehler"}};
    int saved = 0;
    for (const SizeReading& c : cases) {
        const QString field = QString::fromUtf8(c.field);
        for (const bool up : {true, false}) {
            spin_field()->setText(field);
            up ? spin()->stepUp() : spin()->stepDown();
            const char* want = up ? c.up : c.down;
            EXPECT_EQ(spin_field()->text(), want ? QString::fromUtf8(want) : field)
                << c.field << (up ? " up" : " down");
        }
        // What the action makes of the same field: a file, or the box "Fehler".
        spin_field()->setText(field);
        const QString file = path(("groesse-" + std::to_string(saved++) + ".png").c_str());
        const auto seen =
            press({ModalScript::save_as(file), [](QWidget* dialog) {
                       auto* box = qobject_cast<QMessageBox*>(dialog);
                       const bool asks = box && box->button(QMessageBox::No);
                       ModalScript::press(asks ? QMessageBox::No : QMessageBox::Ok)(dialog);
                   }});
        ASSERT_EQ(seen.size(), 2u) << c.field;
        EXPECT_EQ(seen[1].title, QString::fromUtf8(c.box)) << c.field;
    }
}

// Long paths. The window keeps the width the user gave it; the status line wraps below.

struct LongPath {
    const char* name;
    int length;   // characters of the whole path
    bool spaces;  // folder names with blanks, or none anywhere
    int word;     // > 0: the file name alone is one word of this many characters
};

void PrintTo(const LongPath& p, std::ostream* os) {
    *os << p.name;
}

// A path of exactly `p.length` characters below `base`, its folders created when `create`:
// folders of about 24 characters, then a file name that makes up the rest.
QString long_path(const std::filesystem::path& base, const LongPath& p, bool create = true) {
    std::filesystem::path folder = base;
    std::string text = base.string();
    if (p.word > 0) {
        text += '/' + std::string(static_cast<std::size_t>(p.word - 4), 'w') + ".png";
        return QString::fromStdString(text);
    }
    const std::string part = p.spaces ? "Marketing Unterlagen " : "Marketing-Unterlagen-";
    for (int n = 1; static_cast<int>(text.size()) + 24 + 12 < p.length; ++n) {
        const std::string name = part + std::to_string(n);
        folder /= name;
        text += '/' + name;
    }
    if (create) {
        std::filesystem::create_directories(folder);
    }
    const int rest = p.length - static_cast<int>(text.size()) - 1 - 4;
    // Words of a file name as people write them: "visitenkarte entwurf ..." or with hyphens.
    const std::string words = p.spaces ? "visitenkarte entwurf " : "visitenkarte-entwurf-";
    std::string name;
    for (int i = 0; i < std::max(1, rest); ++i) {
        name += words[static_cast<std::size_t>(i) % words.size()];
    }
    if (name.back() == ' ') {
        name.back() = 'x';
    }
    return QString::fromStdString(text + '/' + name + ".png");
}

// The status line as drawn: the rows of the window that show its colour, in bands of
// neighbouring rows (one band a text line), and whether any such pixel lies outside `inside`.
struct Drawn {
    int lines = 0;
    bool outside = false;
    int rightmost = -1;
};

// Pixels are the display's (more than the window's at 150 %); `rightmost` is in the window's.
Drawn drawn_status(QWidget* window, const QRect& inside) {
    const QImage shot = window->grab().toImage();
    const double scale = shot.devicePixelRatio();
    const QRectF device(inside.x() * scale, inside.y() * scale, inside.width() * scale,
                        inside.height() * scale);
    const QColor info("#3498db");
    Drawn d;
    bool previous = false;
    for (int y = 0; y < shot.height(); ++y) {
        bool row = false;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - info.red()) + std::abs(c.green() - info.green()) +
                    std::abs(c.blue() - info.blue()) <
                40) {
                row = true;
                d.rightmost = std::max(d.rightmost, static_cast<int>(x / scale));
                d.outside = d.outside || !device.contains(x + 0.5, y + 0.5);
            }
        }
        d.lines += row && !previous;
        previous = row;
    }
    return d;
}

// A box as the user sees it: at most two thirds of the screen wide and on it, its whole text
// shown by the label that wraps, and that text exact, selected and copied as it is.
std::string box_problems(QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (!box) {
        return "no message box";
    }
    // Without Q_OBJECT findChild would take any QLabel for it; the name picks it.
    auto* label = dynamic_cast<platform::WrappedLabel*>(
        box->findChild<QLabel*>(QStringLiteral("message_text")));
    if (!label || !label->isVisible()) {
        return "no wrapping label shown";
    }
    // On a desktop the box's place and size reach it from the window manager after it is
    // shown; at a fractional scale the manager may round its height down by a device pixel.
    const QRect screen = box->screen()->availableGeometry();
    const int slack = box->devicePixelRatioF() == std::floor(box->devicePixelRatioF()) ? 0 : 1;
    const auto cut_off = [label, slack] {
        return label->heightForWidth(label->width()) - label->height() > slack;
    };
    (void)QTest::qWaitFor([&] { return !cut_off() && screen.contains(box->frameGeometry()); },
                          2000);
    std::string problems;
    if (box->width() > screen.width() * 2 / 3) {
        problems += "box " + std::to_string(box->width()) + " px wide on a screen of " +
                    std::to_string(screen.width()) + "; ";
    }
    if (!screen.contains(box->frameGeometry())) {
        problems += "the box leaves the screen; ";
    }
    if (label->text() != box->text()) {
        problems += "the label shows other text; ";
    }
    if (cut_off()) {
        problems += "lines cut off below (" + std::to_string(label->height()) + " of " +
                    std::to_string(label->heightForWidth(label->width())) + " px); ";
    }
    if (!box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size()))) {
        problems += "the label leaves the box; ";
    }
    if (QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name) != box->text()) {
        problems += "the accessible name differs from the text; ";
    }
    // Selected with the keyboard, then with the mouse from the first character to the end.
    QApplication::clipboard()->clear();
    label->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    if (QApplication::clipboard()->text() != box->text()) {
        problems +=
            "Ctrl+A, Ctrl+C copied \"" + QApplication::clipboard()->text().toStdString() + "\"; ";
    }
    QApplication::clipboard()->clear();
    const QRect area = label->contentsRect();
    const int top = (area.height() - label->heightForWidth(label->width())) / 2;
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(0, std::max(1, top + 2)));
    QTest::mouseMove(label, QPoint(area.right(), area.bottom()));
    QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, QPoint(area.right(), area.bottom()));
    QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    if (label->selected() != box->text() || QApplication::clipboard()->text() != box->text()) {
        problems += "the mouse selected \"" + label->selected().toStdString() + "\"; ";
    }
    return problems;
}

class WindowLongPath : public Window, public ::testing::WithParamInterface<LongPath> {};

TEST_P(WindowLongPath, KeepsTheWindowsWidthAndWrapsTheStatusLine) {
    const LongPath& p = GetParam();
    const QString file = long_path(dir(), p);
    const int length = p.word > 0 ? static_cast<int>(dir().string().size()) + 1 + p.word : p.length;
    ASSERT_EQ(file.size(), length) << file.toStdString();
    const QSize start_size = root->size();
    const QSize start_minimum = root->minimumSize();
    const QSize start_minimum_hint = root->minimumSizeHint();

    std::string in_box;
    const auto seen = press({ModalScript::save_as(file), [&](QWidget* dialog) {
                                 in_box = box_problems(dialog);
                                 ModalScript::press(QMessageBox::No)(dialog);
                             }});
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[1].title, QStringLiteral("Fertig"));
    EXPECT_EQ(in_box, "") << "\"Fertig\"";
    const QString status = QStringLiteral("Gespeichert: ") + file;
    EXPECT_EQ(app->info->text(), status);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app->info)->text(QAccessible::Name), status);
    QApplication::processEvents();

    // The window as it was, and as narrow as it could be made at the start.
    EXPECT_EQ(root->size(), start_size);
    EXPECT_EQ(root->minimumSize(), start_minimum);
    EXPECT_EQ(root->minimumSizeHint(), start_minimum_hint);
    const int narrowest = std::max(start_minimum.width(), start_minimum_hint.width());
    for (const int asked : {start_size.width(), narrowest}) {
        root->resize(asked, start_size.height());
        QApplication::processEvents();
        // At 150 % a window manager may round the width by a pixel.
        const int width = root->width();
        EXPECT_LE(std::abs(width - asked), asked == start_size.width() ? 0 : 1);
        const QRect inside(14, 0, width - 2 * 14, root->height());
        const QRect line = app->info->geometry();
        EXPECT_TRUE(inside.contains(line)) << "at " << width << " px";
        EXPECT_GE(line.height(), app->info->heightForWidth(line.width())) << "at " << width;
        const Drawn drawn = drawn_status(root.get(), line);
        EXPECT_FALSE(drawn.outside) << "at " << width << " px";
        EXPECT_GE(drawn.lines, 1);
        EXPECT_LT(drawn.rightmost, width - 14) << "at " << width << " px";
        const int one_line = app->info->fontMetrics().horizontalAdvance(status);
        if (one_line <= inside.width()) {
            EXPECT_EQ(drawn.lines, 1) << "at " << width << " px";
        } else {
            EXPECT_GE(drawn.lines, 2) << "at " << width << " px";
        }
        if (asked == 720 && length <= 95) {
            EXPECT_EQ(drawn.lines, 1)
                << "one line at the start's width: " << one_line << " px of " << inside.width()
                << ", " << app->info->font().toString().toStdString();
        }
    }
}

// The same paths in a failure: the error box that names the path stays on the screen.
TEST_P(WindowLongPath, TheErrorBoxStaysOnTheScreen) {
    const LongPath& p = GetParam();
    // Below a folder that does not exist: the save fails and names the path.
    const QString file = long_path(dir() / "fehlt", p, false);
    std::string in_box;
    const auto seen = press({ModalScript::save_as(file), [&](QWidget* dialog) {
                                 in_box = box_problems(dialog);
                                 ModalScript::press(QMessageBox::Ok)(dialog);
                             }});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, QStringLiteral("Fehler"));
    EXPECT_TRUE(seen[1].text.contains(file));
    EXPECT_EQ(in_box, "");
    EXPECT_EQ(root->width(), 720);
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowLongPath,
                         ::testing::Values(LongPath{"chars_95_with_spaces", 95, true, 0},
                                           LongPath{"chars_95_without_spaces", 95, false, 0},
                                           LongPath{"chars_150_with_spaces", 150, true, 0},
                                           LongPath{"chars_150_without_spaces", 150, false, 0},
                                           LongPath{"chars_270_with_spaces", 270, true, 0},
                                           LongPath{"chars_270_without_spaces", 270, false, 0},
                                           LongPath{"one_word_of_240", 0, false, 240}),
                         [](const auto& info) { return std::string(info.param.name); });

// The boxes' icons as the display draws them: where the desktop has no icon theme that draws
// them at any size, the theme's Breeze Dark does. The box shows each icon drawn for its scale
// from a scalable source, not a 32-pixel bitmap stretched.
TEST_F(Window, TheBoxIconsAreDrawnForTheDisplaysScale) {
    std::string problems;
    const auto check = [&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        const double scale = box->devicePixelRatio();
        const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
        auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
        const QPixmap shown = icon ? icon->pixmap() : QPixmap();
        if (shown.isNull() || shown.devicePixelRatio() != scale ||
            shown.width() != static_cast<int>(std::lround(side * scale))) {
            problems += box->windowTitle().toStdString() + ": the icon is not drawn at " +
                        std::to_string(scale) + "; ";
        }
        const QStyle::StandardPixmap kind = box->icon() == QMessageBox::Question
                                                ? QStyle::SP_MessageBoxQuestion
                                                : QStyle::SP_MessageBoxInformation;
        const QSize large(4 * side, 4 * side);
        if (box->style()->standardIcon(kind, nullptr, box).actualSize(large) != large) {
            problems += box->windowTitle().toStdString() + ": the icon has no scalable source; ";
        }
        const bool asks = box->button(QMessageBox::No) != nullptr;
        ModalScript::press(asks ? QMessageBox::No : QMessageBox::Ok)(dialog);
    };
    app->txt->setPlainText(QStringLiteral(" "));
    ASSERT_EQ(press({check}).size(), 1u);
    app->txt->setPlainText(QStringLiteral("abc"));
    ASSERT_EQ(press({ModalScript::save_as(path("icon.png")), check}).size(), 2u);
    EXPECT_EQ(problems, "");
}

// The two boxes without a path keep to the screen too.
TEST_F(Window, TheInformationAndWarningBoxesStayOnTheScreen) {
    std::string problems;
    const auto check = [&](QWidget* dialog) {
        problems += box_problems(dialog);
        ModalScript::press(QMessageBox::Ok)(dialog);
    };
    app->txt->setPlainText(QStringLiteral(" "));
    auto seen = press({check});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Inhalt"));
    app->txt->setPlainText(QString(2400, u'x'));
    seen = press({ModalScript::save_as(path("lang.png")), check});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, QStringLiteral("Eingabe pruefen"));
    EXPECT_EQ(problems, "");
}

// Keyboard and screen reader.

// Puts the keyboard focus on `control` as Tab would, or takes it from every control of the
// window, and returns the window as drawn then.
QImage drawn_with_focus(QWidget* window, QWidget* control, bool focused) {
    if (focused) {
        control->setFocus(Qt::TabFocusReason);
    } else if (QWidget* now = QApplication::focusWidget()) {
        now->clearFocus();
    }
    QApplication::processEvents();
    EXPECT_EQ(control->hasFocus(), focused) << control->metaObject()->className();
    return window->grab().toImage();
}

double contrast_at(const QImage& a, QPoint pa, const QImage& b, QPoint pb) {
    return platform::theme::contrast(a.pixelColor(pa), b.pixelColor(pb));
}

// The focus mark as drawn, on the line through the middle of each side of `control`: of the
// pixels within 4 px of its edge, every one that changes with focus changes by at least 3:1, at
// least 2 of them do (a mark 2 px thick), and the outermost stands 3:1 against the focused pixel
// just outside it. Returns what fails, empty when nothing does.
std::string focus_mark_problems(QWidget* window, QWidget* control) {
    const QImage off = drawn_with_focus(window, control, false);
    const QImage on = drawn_with_focus(window, control, true);
    const QRect r(control->mapTo(window, QPoint(0, 0)), control->size());
    struct Side {
        const char* name;
        QPoint edge;  // the control's outermost pixel on that side
        QPoint inward;
    };
    const int mid_x = r.left() + r.width() / 2;
    const int mid_y = r.top() + r.height() / 2;
    const Side sides[] = {{"left", {r.left(), mid_y}, {1, 0}},
                          {"right", {r.right(), mid_y}, {-1, 0}},
                          {"top", {mid_x, r.top()}, {0, 1}},
                          {"bottom", {mid_x, r.bottom()}, {0, -1}}};
    std::string problems;
    for (const Side& side : sides) {
        int strong = 0;
        int outermost = -1;
        for (int depth = 0; depth < 4; ++depth) {
            const QPoint p = side.edge + depth * side.inward;
            if (on.pixel(p) == off.pixel(p)) {
                continue;
            }
            const double change = contrast_at(on, p, off, p);
            if (change < 3.0) {
                problems += std::string(side.name) + ": a pixel changes by only " +
                            std::to_string(change) + ":1; ";
                continue;
            }
            ++strong;
            if (outermost < 0) {
                outermost = depth;
            }
        }
        if (strong < 2) {
            problems +=
                std::string(side.name) + ": " + std::to_string(strong) + " px of mark at 3:1; ";
            continue;
        }
        const QPoint mark = side.edge + outermost * side.inward;
        const double against = contrast_at(on, mark, on, mark - side.inward);
        if (against < 3.0) {
            problems += std::string(side.name) + ": the mark stands only " +
                        std::to_string(against) + ":1 against what lies outside it; ";
        }
    }
    return problems;
}

std::string name_of(QWidget* w) {
    std::string name = w->metaObject()->className();
    if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
        name += " \"" + button->text().toStdString() + "\"";
    }
    return name;
}

// Every control of `window` that Tab reaches.
std::vector<QWidget*> tab_stops(QWidget* window) {
    std::vector<QWidget*> stops;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isVisibleTo(window) && w->isEnabled() && !w->focusProxy() &&
            (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            stops.push_back(w);
        }
    }
    return stops;
}

void activate(QWidget* window) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

TEST_F(Window, EveryControlShowsAFocusMarkOfThreeToOne) {
    activate(root.get());
    const std::vector<QWidget*> stops = tab_stops(root.get());
    EXPECT_EQ(stops.size(), 3u) << "the content box, the spin box and the button";
    for (QWidget* control : {static_cast<QWidget*>(app->txt), static_cast<QWidget*>(spin()),
                             static_cast<QWidget*>(button())}) {
        EXPECT_NE(std::find(stops.begin(), stops.end(), control), stops.end()) << name_of(control);
        EXPECT_EQ(focus_mark_problems(root.get(), control), "") << name_of(control);
    }
}

TEST_F(Window, FieldEdgesStandOutFromTheWindowAtThreeToOne) {
    activate(root.get());
    const QImage shot = drawn_with_focus(root.get(), button(), true);
    for (QWidget* field : {static_cast<QWidget*>(app->txt), static_cast<QWidget*>(spin())}) {
        const QRect r(field->mapTo(root.get(), QPoint(0, 0)), field->size());
        const QPoint mid = r.center();
        const std::pair<QPoint, QPoint> edges[] = {
            {{r.left(), mid.y()}, {r.left() - 1, mid.y()}},
            {{r.right(), mid.y()}, {r.right() + 1, mid.y()}},
            {{mid.x(), r.top()}, {mid.x(), r.top() - 1}},
            {{mid.x(), r.bottom()}, {mid.x(), r.bottom() + 1}}};
        for (const auto& [edge, outside] : edges) {
            EXPECT_GE(contrast_at(shot, edge, shot, outside), 3.0)
                << name_of(field) << " at " << edge.x() << "," << edge.y();
        }
    }
    // The content box keeps its own two colours inside the edge.
    const QPoint inside =
        app->txt->mapTo(root.get(), QPoint(app->txt->width() - 8, app->txt->height() - 8));
    EXPECT_EQ(shot.pixelColor(inside), QColor("#1b1f2a"));
}

TEST_F(Window, SaveDialogAndMessageBoxControlsShowAFocusMarkOfThreeToOne) {
    // Per dialog, how many of its tab stops are buttons, fields and lists.
    std::vector<std::array<int, 3>> kinds;
    std::string measured;
    const auto measure_all = [&](QWidget* dialog) {
        activate(dialog);
        std::array<int, 3> count{};
        for (QWidget* control : tab_stops(dialog)) {
            EXPECT_EQ(focus_mark_problems(dialog, control), "")
                << dialog->metaObject()->className() << ": " << name_of(control);
            count[0] += control->inherits("QPushButton");
            count[1] += control->inherits("QLineEdit") || control->inherits("QComboBox");
            count[2] += control->inherits("QAbstractItemView");
            measured += name_of(control) + "; ";
        }
        kinds.push_back(count);
    };
    const auto seen = press({[&](QWidget* dialog) {
                                 measure_all(dialog);
                                 ModalScript::save_as(path("fokus.png"))(dialog);
                             },
                             [&](QWidget* box) {
                                 measure_all(box);
                                 ModalScript::press(QMessageBox::No)(box);
                             }});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, QStringLiteral("question"));
    ASSERT_EQ(kinds.size(), 2u);
    // "Speichern" and "Abbrechen", the file name and the file type, the folders and the files.
    EXPECT_GE(kinds[0][0], 2) << measured;
    EXPECT_GE(kinds[0][1], 2) << measured;
    EXPECT_GE(kinds[0][2], 2) << measured;
    EXPECT_EQ(kinds[1][0], 2) << "\"Ja\" and \"Nein\"; " << measured;
}

TEST_F(Window, TheButtonKeepsItsSizeAndPlaceAsAutoDefault) {
    EXPECT_TRUE(button()->autoDefault());
    QPushButton plain(button()->text());
    platform::theme::set_accent(&plain, QStringLiteral("success"));
    plain.setAutoDefault(false);
    EXPECT_EQ(button()->size(), plain.sizeHint());
    activate(root.get());
    const QRect before = button()->geometry();
    drawn_with_focus(root.get(), button(), true);
    EXPECT_EQ(button()->geometry(), before);
    EXPECT_EQ(button()->x(), 14);
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const KeyCase& k, std::ostream* os) {
    *os << k.name;
}

class WindowKey : public Window, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(WindowKey, OnTheFocusedButtonRunsTheAction) {
    const KeyCase& k = GetParam();
    activate(root.get());
    button()->setFocus(Qt::TabFocusReason);
    ModalScript script({ModalScript::cancel_save()});
    QTest::keyClick(root->windowHandle(), k.key, k.modifiers);
    EXPECT_TRUE(script.done());
    ASSERT_EQ(script.seen().size(), 1u);
    EXPECT_EQ(script.seen()[0].kind, QStringLiteral("save"));
}

TEST_P(WindowKey, InTheContentBoxTypesALineBreak) {
    const KeyCase& k = GetParam();
    activate(root.get());
    app->txt->setFocus(Qt::TabFocusReason);
    ModalScript script({});
    QTest::keyClick(root->windowHandle(), k.key, k.modifiers);
    QApplication::processEvents();
    EXPECT_TRUE(script.seen().empty()) << "no dialog";
    EXPECT_EQ(zellbrett::detail::content_of(*app->txt),
              QStringLiteral("https://www.tannfeld.de\n"));
}

TEST_P(WindowKey, InTheSpinBoxDoesNothing) {
    const KeyCase& k = GetParam();
    activate(root.get());
    spin()->setFocus(Qt::TabFocusReason);
    ModalScript script({});
    QTest::keyClick(root->windowHandle(), k.key, k.modifiers);
    QApplication::processEvents();
    EXPECT_TRUE(script.seen().empty()) << "no dialog";
    EXPECT_EQ(app->box.text, QStringLiteral("10"));
}

INSTANTIATE_TEST_SUITE_P(ReturnAndEnter, WindowKey,
                         ::testing::Values(KeyCase{"Return", Qt::Key_Return, Qt::NoModifier},
                                           KeyCase{"keypad_Enter", Qt::Key_Enter,
                                                   Qt::KeypadModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Control { content, spin, button };

struct FocusKey {
    const char* name;
    Control from;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Control to;
    const char* content;  // what the content box holds afterwards
};

void PrintTo(const FocusKey& k, std::ostream* os) {
    *os << k.name;
}

class WindowFocusKey : public Window, public ::testing::WithParamInterface<FocusKey> {
  protected:
    QWidget* control(Control c) const {
        switch (c) {
            case Control::content:
                return app->txt;
            case Control::spin:
                return spin();
            case Control::button:
                return button();
        }
        return nullptr;
    }
};

// Typed into the window as the keyboard sends it; X11 sends Shift+Tab as Key_Backtab.
TEST_P(WindowFocusKey, MovesTheFocusOrTypesAsItShould) {
    const FocusKey& k = GetParam();
    activate(root.get());
    control(k.from)->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(control(k.from)->hasFocus());
    ModalScript script({});
    QTest::keyClick(root->windowHandle(), k.key, k.modifiers);
    QApplication::processEvents();
    std::string focused;
    for (Control c : {Control::content, Control::spin, Control::button}) {
        if (control(c)->hasFocus()) {
            focused += name_of(control(c)) + "; ";
        }
    }
    EXPECT_EQ(focused, name_of(control(k.to)) + "; ");
    EXPECT_EQ(zellbrett::detail::content_of(*app->txt), QString::fromUtf8(k.content));
    EXPECT_EQ(app->box.text, QStringLiteral("10"));
    EXPECT_TRUE(script.seen().empty()) << "no dialog";
}

constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
const char* const kAddress = "https://www.tannfeld.de";

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowFocusKey,
    ::testing::Values(FocusKey{"ctrl_tab_leaves_the_content_forward", Control::content, Qt::Key_Tab,
                               kCtrl, Control::spin, kAddress},
                      FocusKey{"ctrl_shift_tab_leaves_the_content_backward", Control::content,
                               Qt::Key_Tab, kCtrl | kShift, Control::button, kAddress},
                      FocusKey{"ctrl_shift_backtab_leaves_the_content_backward", Control::content,
                               Qt::Key_Backtab, kCtrl | kShift, Control::button, kAddress},
                      FocusKey{"tab_types_a_tab", Control::content, Qt::Key_Tab, Qt::NoModifier,
                               Control::content, "https://www.tannfeld.de\t"},
                      FocusKey{"shift_backtab_leaves_the_content_backward", Control::content,
                               Qt::Key_Backtab, kShift, Control::button, kAddress},
                      FocusKey{"tab_in_the_spin_box_goes_on", Control::spin, Qt::Key_Tab,
                               Qt::NoModifier, Control::button, kAddress},
                      FocusKey{"ctrl_tab_in_the_spin_box_stays", Control::spin, Qt::Key_Tab, kCtrl,
                               Control::spin, kAddress},
                      FocusKey{"ctrl_tab_on_the_button_stays", Control::button, Qt::Key_Tab, kCtrl,
                               Control::button, kAddress},
                      FocusKey{"ctrl_shift_tab_on_the_button_stays", Control::button, Qt::Key_Tab,
                               kCtrl | kShift, Control::button, kAddress}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, TheCaretStartsAfterTheInitialText) {
    EXPECT_EQ(app->txt->textCursor().position(), app->txt->toPlainText().size());
    EXPECT_FALSE(app->txt->textCursor().hasSelection());
}

// What the field reports for what was typed.
struct Typed {
    const char* typed;
    QVariant reported;
};
const Typed kTyped[] = {{"12", QVariant(qlonglong{12})},
                        {"zehn", QVariant(QStringLiteral("zehn"))},
                        {" 7 ", QVariant(qlonglong{7})},
                        {"12.7", QVariant(qlonglong{12})},
                        {"\u00A010", QVariant(QString::fromUtf8("\u00A010"))}};

TEST_F(Window, TheSpinBoxTellsAScreenReaderItsValueAndRange) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(spin());
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::SpinBox);
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8("Größe (Pixel je Modul)"));
    QAccessibleValueInterface* value = iface->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toLongLong(), 10);
    EXPECT_EQ(value->minimumValue().toLongLong(), 4);
    EXPECT_EQ(value->maximumValue().toLongLong(), 30);

    for (const Typed& t : kTyped) {
        spin_field()->selectAll();
        QTest::keyClicks(spin_field(), QString::fromUtf8(t.typed));
        EXPECT_EQ(value->currentValue(), t.reported) << t.typed;
        EXPECT_EQ(iface->text(QAccessible::Value), QString::fromUtf8(t.typed));
    }
    spin_field()->selectAll();
    QTest::keyClicks(spin_field(), QStringLiteral("12"));
    spin()->stepBy(1);
    EXPECT_EQ(value->currentValue().toLongLong(), 13);
    value->setCurrentValue(20);
    EXPECT_EQ(app->box.text, QStringLiteral("20"));
}

std::vector<QVariant> announced_values;

void record_value_changes(QAccessibleEvent* event) {
    if (event->type() == QAccessible::ValueChanged) {
        announced_values.push_back(static_cast<QAccessibleValueChangeEvent*>(event)->value());
    }
}

// Qt hands events on only while assistive technology listens: on X11 with the AT-SPI bus
// running and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; offscreen never.
TEST_F(Window, TheSpinBoxAnnouncesEveryChange) {
    if (!QAccessible::isActive()) {
        GTEST_SKIP() << "no assistive technology listens on this platform";
    }
    QAccessible::installUpdateHandler(record_value_changes);
    announced_values.clear();
    for (const Typed& t : kTyped) {
        spin_field()->selectAll();
        QTest::keyClicks(spin_field(), QString::fromUtf8(t.typed));
        ASSERT_FALSE(announced_values.empty()) << t.typed;
        EXPECT_EQ(announced_values.back(), t.reported) << t.typed;
    }
    spin_field()->setText(QStringLiteral("12"));
    spin()->stepBy(1);
    EXPECT_EQ(announced_values.back(), QVariant(qlonglong{13}));
    QAccessible::installUpdateHandler(nullptr);
}

// The window with the AT-SPI bus that a screen reader talks to, and this process on it; a
// platform without the bus skips.
class WindowOnBus : public Window {
  protected:
    void SetUp() override {
        Window::SetUp();
        bus = testing_support::connect_atspi_bus();
        if (!QAccessible::isActive() || !bus) {
            GTEST_SKIP() << "no AT-SPI bus on this platform";
        }
        application = testing_support::this_application(*bus);
        ASSERT_TRUE(application) << "this process is not registered on the AT-SPI bus";
    }

    std::optional<QDBusConnection> bus;
    std::optional<testing_support::AtspiObject> application;
};

// As a screen reader or voice control reads and fills the field, from outside over the AT-SPI
// bus; it needs a real X server with the bus, like the announcements.
TEST_F(WindowOnBus, TheSpinBoxTextIsReadAndWrittenOverTheAccessibilityBus) {
    using testing_support::atspi_call;
    using testing_support::atspi_property;
    // The walk finds what a screen reader finds: the button, and the field as a spin button.
    EXPECT_EQ(
        testing_support::find_by_role(*bus, *application, testing_support::kRolePushButton).size(),
        1u);
    const auto spins =
        testing_support::find_by_role(*bus, *application, testing_support::kRoleSpinButton);
    ASSERT_EQ(spins.size(), 1u);
    const testing_support::AtspiObject& field = spins[0];

    const QString text = QStringLiteral("org.a11y.atspi.Text");
    const QString editable = QStringLiteral("org.a11y.atspi.EditableText");
    const QStringList interfaces = testing_support::atspi_interfaces(*bus, field);
    for (const QString& wanted : {text, editable, QStringLiteral("org.a11y.atspi.Value")}) {
        EXPECT_TRUE(interfaces.contains(wanted)) << interfaces.join(u' ').toStdString();
    }
    const auto answer = [&](const QString& interface, const char* method,
                            const QVariantList& arguments) {
        const QDBusMessage reply =
            atspi_call(*bus, field, interface, QString::fromLatin1(method), arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method << ": " << reply.errorName().toStdString() << " "
            << reply.errorMessage().toStdString();
        return reply.arguments();
    };
    const auto whole_text = [&] {
        const QVariantList reply = answer(text, "GetText", {0, -1});
        return reply.isEmpty() ? QString() : reply.at(0).toString();
    };
    EXPECT_EQ(whole_text(), QStringLiteral("10"));
    EXPECT_EQ(atspi_property(*bus, field, text, QStringLiteral("CharacterCount")).toInt(), 2);

    EXPECT_EQ(answer(editable, "SetTextContents", {QStringLiteral("abc")}), QVariantList{true});
    EXPECT_EQ(spin_field()->text(), QStringLiteral("abc"));
    EXPECT_EQ(app->box.text, QStringLiteral("abc"));
    EXPECT_EQ(whole_text(), QStringLiteral("abc"));

    answer(editable, "InsertText", {3, QStringLiteral("d"), 1});
    EXPECT_EQ(app->box.text, QStringLiteral("abcd"));
    answer(editable, "DeleteText", {0, 1});
    EXPECT_EQ(app->box.text, QStringLiteral("bcd"));
    EXPECT_EQ(whole_text(), QStringLiteral("bcd"));

    answer(text, "SetCaretOffset", {1});
    EXPECT_EQ(spin_field()->cursorPosition(), 1);
    EXPECT_EQ(atspi_property(*bus, field, text, QStringLiteral("CaretOffset")).toInt(), 1);
    answer(text, "SetSelection", {0, 1, 3});
    EXPECT_EQ(spin_field()->selectedText(), QStringLiteral("cd"));
    EXPECT_EQ(answer(text, "GetSelection", {0}), (QVariantList{1, 3}));
    // One character at offset 1 (boundary 0 is a character): "c" from 1 to 2.
    EXPECT_EQ(answer(text, "GetTextAtOffset", {1, 0u}), (QVariantList{QStringLiteral("c"), 1, 2}));

    // On the screen (coordinate type 0), the characters stand in the field, left to right.
    const QRect on_screen(spin_field()->mapToGlobal(QPoint(0, 0)), spin_field()->size());
    const auto extents = [&](int offset) {
        const QVariantList r = answer(text, "GetCharacterExtents", {offset, 0u});
        return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt())
                             : QRect();
    };
    const QRect first = extents(0);
    const QRect second = extents(1);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(on_screen.contains(first)) << first.x() << "," << first.y();
    EXPECT_TRUE(on_screen.contains(second)) << second.x() << "," << second.y();
    EXPECT_GT(second.left(), first.left());
}

// The top-level window as a screen reader finds it below this application: a frame named by
// the window's title.
TEST_F(WindowOnBus, TheWindowIsAFrameOverTheAccessibilityBus) {
    std::string windows;
    int frames = 0;
    for (const auto& window : testing_support::atspi_children(*bus, *application)) {
        const QString name = testing_support::atspi_name(*bus, window);
        const QString role = testing_support::atspi_role_name(*bus, window);
        windows += name.toStdString() + " (" + role.toStdString() + "); ";
        frames += name == root->windowTitle() && role == QStringLiteral("frame");
    }
    EXPECT_EQ(frames, 1) << windows;
}

// Every object below `application` on the bus that reports the focus, as role and name:
// `push button "OK"; `.
std::vector<std::string> focused_on_bus(const QDBusConnection& bus,
                                        const testing_support::AtspiObject& application) {
    std::vector<std::string> focused;
    for (const auto& object : testing_support::atspi_tree(bus, application)) {
        if (testing_support::atspi_states(bus, object) &
            (std::uint64_t{1} << testing_support::kStateFocused)) {
            focused.push_back(testing_support::atspi_role_name(bus, object).toStdString() + " \"" +
                              testing_support::atspi_name(bus, object).toStdString() + "\"");
        }
    }
    return focused;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) all += part + "; ";
    return all;
}

// Whichever control has the keyboard focus, it alone says so: not the content box's inner
// area beside it, not the window.
TEST_F(WindowOnBus, OneObjectAtATimeIsFocusedOverTheAccessibilityBus) {
    activate(root.get());
    for (QWidget* control : {static_cast<QWidget*>(app->txt), static_cast<QWidget*>(spin()),
                             static_cast<QWidget*>(button())}) {
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(control->hasFocus()) << name_of(control);
        const QString wanted =
            QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
        const std::vector<std::string> focused = focused_on_bus(*bus, *application);
        ASSERT_EQ(focused.size(), 1u) << name_of(control) << ": " << joined(focused);
        EXPECT_TRUE(focused[0].ends_with(" \"" + wanted.toStdString() + "\""))
            << name_of(control) << ": " << focused[0];
    }
}

// The content label and the size label name their fields on the bus, as label-for and
// labelled-by; neither binds a key (no "&" in the text).
TEST_F(WindowOnBus, TheLabelsNameTheirFieldsOverTheAccessibilityBus) {
    const QString content_label = QString::fromUtf8("Inhalt (Text, URL, Telefon, E-Mail \u2026):");
    const QString size_label = QString::fromUtf8("Größe (Pixel je Modul):");
    for (const QString& label : {content_label, size_label}) {
        EXPECT_TRUE(QKeySequence::mnemonic(label).isEmpty()) << label.toStdString();
    }
    const auto all = testing_support::atspi_tree(*bus, *application);
    const auto named = [&](const QString& name) -> std::optional<testing_support::AtspiObject> {
        for (const auto& object : all) {
            if (testing_support::atspi_name(*bus, object) == name) {
                return object;
            }
        }
        return std::nullopt;
    };
    const auto names_of = [&](const std::vector<testing_support::AtspiObject>& objects) {
        std::vector<QString> names;
        for (const auto& object : objects) {
            names.push_back(testing_support::atspi_name(*bus, object));
        }
        return names;
    };
    const std::pair<QString, QString> pairs[] = {{content_label, app->txt->accessibleName()},
                                                 {size_label, spin()->accessibleName()}};
    for (const auto& [label_name, field_name] : pairs) {
        const auto label = named(label_name);
        const auto field = named(field_name);
        ASSERT_TRUE(label && field) << label_name.toStdString();
        EXPECT_EQ(names_of(testing_support::atspi_related(*bus, *label,
                                                          testing_support::kRelationLabelFor)),
                  std::vector<QString>{field_name});
        EXPECT_EQ(names_of(testing_support::atspi_related(*bus, *field,
                                                          testing_support::kRelationLabelledBy)),
                  std::vector<QString>{label_name});
    }
}

// In each box the focused button alone reports the focus, not the button row around it.
TEST_F(WindowOnBus, EachBoxReportsOneFocusedObjectOverTheAccessibilityBus) {
    activate(root.get());
    std::vector<std::string> reports;
    const auto focused_in = [&](int answer) {
        return [&, answer](QWidget* dialog) {
            activate(dialog);
            // One of the box's own buttons, as captioned.
            QStringList captions;
            for (QAbstractButton* button : qobject_cast<QMessageBox*>(dialog)->buttons()) {
                captions << button->text().remove(u'&');
            }
            const std::vector<std::string> focused = focused_on_bus(*bus, *application);
            reports.push_back(joined(focused));
            EXPECT_EQ(focused.size(), 1u)
                << dialog->windowTitle().toStdString() << ": " << joined(focused);
            if (!focused.empty()) {
                EXPECT_TRUE(
                    captions.contains(QString::fromStdString(focused[0]).section(u'"', 1, 1)) &&
                    focused[0].starts_with("push button "))
                    << focused[0];
            }
            ModalScript::press(answer)(dialog);
        };
    };
    app->txt->setPlainText(QStringLiteral(" "));
    ASSERT_EQ(press({focused_in(QMessageBox::Ok)}).size(), 1u);
    app->txt->setPlainText(QStringLiteral("abc"));
    ASSERT_EQ(press({ModalScript::save_as(path("eins.png")), focused_in(QMessageBox::No)}).size(),
              2u);
    EXPECT_EQ(reports.size(), 2u);
}

// The content box's inner area has no focus proxy, so that it does not report the box's focus
// as its own; a click on it gives the box the focus all the same.
TEST_F(Window, AClickIntoTheContentBoxGivesItTheFocus) {
    activate(root.get());
    button()->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(app->txt->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_TRUE(app->txt->hasFocus());
    EXPECT_FALSE(button()->hasFocus());
}

// The spin box as a display scaled by `scale` shows it, in device pixels.
QImage drawn_at_scale(QWidget* widget, double scale) {
    QImage image(QSize(static_cast<int>(std::ceil(widget->width() * scale)),
                       static_cast<int>(std::ceil(widget->height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// Where the style puts one of the spin box's arrow buttons, in the spin box's pixels.
QRect arrow_button(QAbstractSpinBox* spin, QStyle::SubControl which) {
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    opt.subControls = QStyle::SC_All;
    opt.buttonSymbols = spin->buttonSymbols();
    opt.frame = spin->hasFrame();
    return spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, which, spin);
}

bool same_colour(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

const QColor kArrowOn("#ffffff");
const QColor kArrowOff("#9a9a9a");

struct ArrowState {
    const char* field;
    QColor up;
    QColor down;
};
// Grey where the arrow would step past 4 or 30, or the field holds no number.
const ArrowState kArrowStates[] = {{"10", kArrowOn, kArrowOn},
                                   {"30", kArrowOff, kArrowOn},
                                   {"4", kArrowOn, kArrowOff},
                                   {"zehn", kArrowOff, kArrowOff}};

// At 100 % the arrows are the 7 x 4 pixel triangles they always were, at the same place: half
// the button's size less half the arrow's (each rounded down) from its corner.
TEST_F(Window, SpinBoxArrowsAtOneHundredPercentAreTheSevenByFourTriangles) {
    const char* const up_rows[] = {"   #   ", "  ###  ", " ##### ", "#######"};
    for (const ArrowState& state : kArrowStates) {
        spin_field()->setText(QString::fromUtf8(state.field));
        const QImage shot = drawn_at_scale(spin(), 1.0);
        for (const bool up : {true, false}) {
            const QRect button =
                arrow_button(spin(), up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown);
            const QRgb face =
                shot.pixel(button.left() + 2, up ? button.bottom() - 1 : button.top() + 1);
            const QRgb arrow = (up ? state.up : state.down).rgb();
            const QPoint corner(button.left() + button.width() / 2 - 3,
                                button.top() + button.height() / 2 - 2);
            std::string problems;
            // The whole button but its rounded corners.
            for (int y = button.top() + 2; y <= button.bottom() - 2; ++y) {
                for (int x = button.left() + 2; x <= button.right() - 2; ++x) {
                    const int row = y - corner.y();
                    const int column = x - corner.x();
                    const bool in_arrow = row >= 0 && row < 4 && column >= 0 && column < 7 &&
                                          up_rows[up ? row : 3 - row][column] == '#';
                    if (shot.pixel(x, y) != (in_arrow ? arrow : face)) {
                        problems += std::to_string(x) + "," + std::to_string(y) + " ";
                    }
                }
            }
            EXPECT_EQ(problems, "") << state.field << (up ? " up" : " down");
        }
    }
}

class WindowScale : public Window, public ::testing::WithParamInterface<double> {};

// Scaled, every pixel in and around an arrow is the arrow's colour or the button's, but for at
// most two pixels at each end of a row, where an antialiased slope may mix them. A bitmap
// scaled up blurs a whole row along the arrow's base and several pixels along each slope.
TEST_P(WindowScale, SpinBoxArrowsAreSharp) {
    const double scale = GetParam();
    for (const ArrowState& state : {kArrowStates[0], kArrowStates[1]}) {
        spin_field()->setText(QString::fromUtf8(state.field));
        const QImage shot = drawn_at_scale(spin(), scale);
        for (const bool up : {true, false}) {
            const std::string name =
                std::string(state.field) + (up ? " up" : " down") + " at " + std::to_string(scale);
            const QRectF button(
                QRectF(arrow_button(spin(), up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown)));
            // Inside the button, a pixel clear of its edges and clear of its rounded corners
            // (2 px) at the right.
            const int corner = static_cast<int>(std::ceil(2 * scale));
            const QRect inner(QPoint(static_cast<int>(std::ceil(button.left() * scale)) + 1,
                                     static_cast<int>(std::ceil(button.top() * scale)) + 1),
                              QPoint(static_cast<int>(button.right() * scale) - corner,
                                     static_cast<int>(button.bottom() * scale) - 1));
            const QRgb face = shot.pixel(inner.topLeft());
            const QRgb arrow = (up ? state.up : state.down).rgb();

            std::vector<int> widths;  // of each row that holds some of the arrow, top down
            int first_row = -1;
            int last_row = -1;
            std::string problems;
            for (int y = inner.top(); y <= inner.bottom(); ++y) {
                int from = -1;
                int to = -1;
                for (int x = inner.left(); x <= inner.right(); ++x) {
                    if (!same_colour(shot.pixel(x, y), face, 2)) {
                        from = from < 0 ? x : from;
                        to = x;
                    }
                }
                if (from < 0) {
                    continue;
                }
                if (first_row < 0) {
                    first_row = y;
                } else if (y != last_row + 1) {
                    problems += "a gap above row " + std::to_string(y) + "; ";
                }
                last_row = y;
                widths.push_back(to - from + 1);
                for (int x = from; x <= to; ++x) {
                    const QRgb p = shot.pixel(x, y);
                    const bool pure = same_colour(p, arrow, 2) || same_colour(p, face, 2);
                    if (!pure && x >= from + 2 && x <= to - 2) {
                        problems += "blurred " + std::to_string(x) + "," + std::to_string(y) + "; ";
                    }
                    if (same_colour(p, face, 2) && x > from + 1 && x < to - 1) {
                        problems +=
                            "a hole at " + std::to_string(x) + "," + std::to_string(y) + "; ";
                    }
                }
            }
            ASSERT_FALSE(widths.empty()) << name << ": no arrow";
            EXPECT_EQ(problems, "") << name;
            // Around the arrow the button shows, so the rows above and below were looked at.
            EXPECT_GT(first_row, inner.top()) << name;
            EXPECT_LT(last_row, inner.bottom()) << name;
            // About 7 x 4 pixels scaled, pointing the right way.
            const int widest = *std::max_element(widths.begin(), widths.end());
            EXPECT_NEAR(widest, 7 * scale, 1.0) << name;
            EXPECT_NEAR(static_cast<double>(widths.size()), 4 * scale, 1.0) << name;
            if (up) {
                EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end())) << name;
            } else {
                EXPECT_TRUE(std::is_sorted(widths.rbegin(), widths.rend())) << name;
            }
            EXPECT_EQ(up ? widths.back() : widths.front(), widest) << name;
        }
    }
}

// The window as the user sees it at that scale: the two arrow buttons are one face from the up
// button's top to the down button's bottom. Where their shared edge falls inside a device
// pixel, two antialiased halves let the field show through as a darker row (0x3e on 0x44 at
// 150 %). Two columns either side of the arrows, clear of the rounded corners, are checked.
TEST_P(WindowScale, SpinBoxButtonsMeetWithoutASeam) {
    const double scale = GetParam();
    const QImage shot = drawn_at_scale(root.get(), scale);
    const QPoint at = spin()->mapTo(root.get(), QPoint(0, 0));
    const QRect up = arrow_button(spin(), QStyle::SC_SpinBoxUp).translated(at);
    const QRect down = arrow_button(spin(), QStyle::SC_SpinBoxDown).translated(at);
    ASSERT_EQ(up.left(), down.left());
    ASSERT_EQ(up.bottom() + 1, down.top()) << "the buttons meet";
    const int top = static_cast<int>(std::ceil(up.top() * scale)) + 1;
    const int bottom = static_cast<int>((down.bottom() + 1) * scale) - 2;
    std::string problems;
    for (const int column : {up.left() + 2, up.right() - 3}) {
        const int x = static_cast<int>((column + 0.5) * scale);
        const QRgb face = shot.pixel(x, top);
        EXPECT_TRUE(same_colour(face, QColor("#444444").rgb(), 1))
            << QColor(face).name().toStdString();
        for (int y = top; y <= bottom; ++y) {
            if (!same_colour(shot.pixel(x, y), face, 1)) {
                problems += std::to_string(x) + "," + std::to_string(y) + " " +
                            QColor(shot.pixel(x, y)).name().toStdString() + "; ";
            }
        }
    }
    EXPECT_EQ(problems, "") << "at " << scale << ", the buttons meet at device row "
                            << down.top() * scale;
}

INSTANTIATE_TEST_SUITE_P(DisplayScales, WindowScale,
                         ::testing::Values(1.0, 1.25, 1.5, 1.75, 2.0, 3.0), [](const auto& info) {
                             return "at_" + std::to_string(static_cast<int>(info.param * 100));
                         });

// The App, and with it the size value, gone before the window: the field writes nothing more
// into the freed value (ASan would report the write) and keeps working on its own.
TEST(Teardown, AFieldThatOutlivesItsValueWritesNowhere) {
    std::unique_ptr<QWidget> root = new_window();
    auto app = std::make_unique<zellbrett::App>(root.get());
    auto* field = root->findChild<QAbstractSpinBox*>()->findChild<QLineEdit*>();
    field->setText(QStringLiteral("11"));
    ASSERT_EQ(app->box.text, QStringLiteral("11"));
    app.reset();
    field->setText(QStringLiteral("12.5 Pixel"));
    EXPECT_EQ(field->text(), QStringLiteral("12.5 Pixel"));
    root.reset();
}

// The same from the spin box's side: a value destroyed first, and another one made where it
// lived, gets no write meant for the first.
TEST(Teardown, TheSpinBoxWritesIntoNoValueThatTookTheOldOnesPlace) {
    alignas(platform::FieldValue) unsigned char storage[sizeof(platform::FieldValue)];
    auto* first = new (storage) platform::FieldValue;
    first->text = QStringLiteral("10");
    const auto read = [](const QString& t) { return zellbrett::detail::module_size_of(t); };
    platform::FreeSpinBox spin(*first, 4, 30, 5, read, nullptr);
    spin.set_field(QStringLiteral("11"));
    EXPECT_EQ(first->text, QStringLiteral("11"));
    first->~FieldValue();
    auto* second = new (storage) platform::FieldValue;
    second->text = QStringLiteral("anders");
    spin.set_field(QStringLiteral("12"));
    EXPECT_EQ(second->text, QStringLiteral("anders"));
    EXPECT_EQ(spin.field()->text(), QStringLiteral("12"));
    second->~FieldValue();
}

// main() as the program runs it, closed by the user with text in both fields: the window and
// its widgets go before the App whose size value the spin box writes into (ASan watches).
TEST(Main, ClosingTheWindowWithTextInTheFieldsEndsCleanly) {
    int closed = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || !w->windowTitle().startsWith(QStringLiteral("Zellbrett"))) {
                continue;
            }
            auto* field = w->findChild<QAbstractSpinBox*>()->findChild<QLineEdit*>();
            field->setFocus(Qt::TabFocusReason);
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("12.5 Pixel"));
            w->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("Text im Feld"));
            ++closed;
            w->close();
        }
    });
    closer.start(10);
    EXPECT_EQ(zellbrett::main(), 0);
    EXPECT_EQ(closed, 1);
}

TEST(ContentReading, NoBreakSpacesAndLineBreaksAsTheUserSeesThem) {
    QPlainTextEdit box;
    box.setPlainText(QString::fromUtf8("a\u00A0b\nc"));
    box.moveCursor(QTextCursor::End);
    box.textCursor().insertText(QString(QChar::LineSeparator) + QStringLiteral("d"));
    EXPECT_EQ(zellbrett::detail::content_of(box), QString::fromUtf8("a\u00A0b\nc\nd"));
}

TEST(Trim, ExactlyTheTwentyNineWhiteSpaceCharacters) {
    int white = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (zellbrett::detail::is_white(static_cast<char16_t>(c)))
            ++white;
    }
    EXPECT_EQ(white, 29);
    const QString all = QString::fromUtf8(
        "\t\n\v\f\r\x1c\x1d\x1e\x1f \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
        "\u2007\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000");
    ASSERT_EQ(all.size(), 29);
    EXPECT_EQ(zellbrett::detail::trim_white(all + QStringLiteral("x y") + all),
              QStringLiteral("x y"));
    // Invisible, but no white space: they stay.
    const QString kept = QString::fromUtf8("\u200B x \uFEFF");
    EXPECT_EQ(zellbrett::detail::trim_white(kept), kept);
}

TEST(ModuleSizeRead, WholeNumbersAndCutFractions) {
    const std::pair<const char*, std::int64_t> cases[] = {{"10", 10},
                                                          {"-5", -5},
                                                          {"0", 0},
                                                          {"12.7", 12},
                                                          {"-2.5", -2},
                                                          {"+7", 7},
                                                          {" 12 ", 12},
                                                          {"007", 7},
                                                          {"-0.9", 0},
                                                          {"9223372036854775807", INT64_MAX},
                                                          {"-9223372036854775808", INT64_MIN}};
    for (const auto& [field, want] : cases) {
        EXPECT_EQ(zellbrett::detail::read_module_size(QString::fromUtf8(field)), want) << field;
    }
    for (const char* field : {"", " ", "zehn", "10,5", "1e3", "inf", "nan", "-", ".", "1.2.3",
                              "12a", "9223372036854775808", "٣"}) {
        EXPECT_THROW(zellbrett::detail::read_module_size(QString::fromUtf8(field)),
                     std::invalid_argument)
            << field;
    }
}

TEST(Theme, EveryTextReachesFourAndAHalfToOne) {
    for (const auto& pair : platform::theme::text_pairs()) {
        EXPECT_GE(platform::theme::contrast(pair.text, pair.background), 4.5) << pair.where;
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    EXPECT_THROW(platform::theme::themed_window(*app, QStringLiteral("litera")),
                 std::invalid_argument);
}

TEST(Theme, EveryMarkAndEdgeReachesThreeToOne) {
    const auto pairs = platform::theme::mark_pairs();
    EXPECT_GE(pairs.size(), 10u);
    for (const auto& pair : pairs) {
        EXPECT_GE(platform::theme::contrast(pair.mark, pair.background), 3.0) << pair.where;
    }
}

}  // namespace

#include "frontend_test.moc"
