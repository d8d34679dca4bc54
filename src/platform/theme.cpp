#include "platform/theme.h"

#include "platform/title_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace platform::theme {
namespace {

// darkly's colours. The text on the success button is dark: white on #00bc8c reaches only
// 2.5:1. The secondary grey is light enough for 4.5:1 on the window.
const QColor kWindow("#222222");
const QColor kText("#ffffff");
const QColor kInput("#2f2f2f");
const QColor kPrimary("#375a7f");
const QColor kPrimaryHover("#2b4764");
const QColor kSuccess("#00bc8c");
const QColor kSuccessHover("#00d69f");
const QColor kOnSuccess("#222222");
const QColor kInfo("#3498db");
const QColor kSecondary("#adb5bd");
const QColor kDisabled("#9a9a9a");
// The edge of every field and list, and the focus mark that replaces it: each 3:1 against the
// other, the window and the field's inside. The hover edge is a step lighter, still 3:1 below
// the focus mark.
const QColor kEdge("#737b83");
const QColor kEdgeHover("#80888f");
const QColor kFocus("#e7f1ff");
// The spin box's arrow buttons. The sheet gives them no arrow image; the spin box draws its
// arrows in the button text colour, in the disabled one at the end of the range.
const QColor kArrowButton("#444444");
// No light mark reaches 3:1 on the success green (white gives 2.5:1), so the focused success
// button turns to the window's colour inside its green edge, with green text.
const QColor kSuccessFocusFace = kWindow;

QPalette dark_palette() {
    QPalette p;
    p.setColor(QPalette::Window, kWindow);
    p.setColor(QPalette::WindowText, kText);
    p.setColor(QPalette::Base, kInput);
    p.setColor(QPalette::AlternateBase, kWindow);
    p.setColor(QPalette::Text, kText);
    p.setColor(QPalette::Button, kPrimary);
    p.setColor(QPalette::ButtonText, kText);
    p.setColor(QPalette::BrightText, kText);
    p.setColor(QPalette::Highlight, kPrimary);
    p.setColor(QPalette::HighlightedText, kText);
    p.setColor(QPalette::ToolTipBase, kInput);
    p.setColor(QPalette::ToolTipText, kText);
    p.setColor(QPalette::PlaceholderText, kDisabled);
    p.setColor(QPalette::Link, kInfo);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, kDisabled);
    }
    return p;
}

// Every rule that draws an edge keeps its width in all states, so that focus and hover change
// colours only and nothing moves. ":focus" follows ":hover" and ":pressed" follows ":focus":
// the later rule wins.
// The arrow buttons' faces are antialiased paths (they have a rounded corner each). Where the
// display's scale puts their shared edge inside a device pixel (125 %, 150 %, 175 %), each would
// cover half of that pixel and let the field show through as a darker row between them. So the
// upper face reaches one pixel under the lower one, which is drawn after it and covers it, and
// the lower face's edge falls on face colour.
const char* const kSheet = R"(
QPushButton { background-color: %primary%; color: %text%; border: 2px solid %primary%;
  border-radius: 4px; padding: 4px 12px; }
QPushButton:hover { background-color: %primary-hover%; border-color: %primary-hover%; }
QPushButton:focus { border-color: %focus%; }
QPushButton:pressed { background-color: %primary-hover%; }
QPushButton[accent="success"] { background-color: %success%; color: %on-success%;
  border-color: %success%; }
QPushButton[accent="success"]:hover { background-color: %success-hover%;
  border-color: %success-hover%; }
QPushButton[accent="success"]:focus { background-color: %success-focus%; color: %success%;
  border-color: %success%; }
QPushButton[accent="success"]:pressed { background-color: %success-hover%; color: %on-success%; }
QToolButton { border: 2px solid transparent; border-radius: 4px; }
QToolButton:focus { border-color: %focus%; }
QLineEdit, QAbstractSpinBox, QComboBox, QAbstractItemView, QPlainTextEdit, QTextEdit {
  border: 2px solid %edge%; }
QLineEdit, QAbstractSpinBox, QComboBox { border-radius: 4px; background-color: %input%;
  padding: 1px 2px; }
QLineEdit:hover, QAbstractSpinBox:hover, QComboBox:hover, QAbstractItemView:hover,
QPlainTextEdit:hover, QTextEdit:hover { border-color: %edge-hover%; }
QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus, QAbstractItemView:focus,
QPlainTextEdit:focus, QTextEdit:focus { border-color: %focus%; }
QAbstractSpinBox { padding-right: 16px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { subcontrol-origin: padding;
  width: 16px; border: none; background-color: %arrow-button%; }
QAbstractSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 2px;
  margin-bottom: -1px; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right;
  border-bottom-right-radius: 2px; }
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover {
  background-color: %primary%; }
QAbstractSpinBox::up-button:pressed, QAbstractSpinBox::down-button:pressed {
  background-color: %primary-hover%; }
QLabel[accent="secondary"] { color: %secondary%; }
QLabel[accent="info"] { color: %info%; }
)";

QString style_sheet() {
    const std::pair<const char*, QColor> colours[] = {
        {"%primary%", kPrimary},
        {"%primary-hover%", kPrimaryHover},
        {"%text%", kText},
        {"%success%", kSuccess},
        {"%success-hover%", kSuccessHover},
        {"%success-focus%", kSuccessFocusFace},
        {"%on-success%", kOnSuccess},
        {"%focus%", kFocus},
        {"%edge%", kEdge},
        {"%edge-hover%", kEdgeHover},
        {"%input%", kInput},
        {"%arrow-button%", kArrowButton},
        {"%secondary%", kSecondary},
        {"%info%", kInfo},
    };
    QString sheet = QString::fromUtf8(kSheet);
    for (const auto& [name, colour] : colours) {
        sheet.replace(QLatin1String(name), colour.name());
    }
    if (sheet.contains(u'%')) {
        throw std::logic_error("Farbschema: ein Farbname im Stylesheet ist unbekannt.");
    }
    return sheet;
}

double channel(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// A plain QWidget as a top-level window is a "filler" to screen readers, Qt's role for a
// widget's inner area; it is the application's frame.
QAccessibleInterface* accessible_for(const QString& class_name, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->isWindow() && class_name == QLatin1String("QWidget")) {
        return new QAccessibleWidget(widget, QAccessible::Window);  // owned by QAccessible's cache
    }
    return nullptr;
}

// Qt's message boxes take their icons from the desktop's icon theme, else from Qt's own
// 32-pixel bitmaps, blurred at the boxes' 48 pixels and more; GNOME's Adwaita has them as 24-
// and 48-pixel bitmaps only. Breeze (Debian's breeze-icon-theme) has them, and the buttons'
// ones, as SVG, which Qt's SVG icon engine (libqt6svg6) draws at every scale; its dark variant
// draws the buttons' line icons light, for the dark buttons. So where the desktop's theme
// cannot draw them at any size, Breeze Dark is asked instead; a desktop theme that can is left
// alone, and without Breeze or the SVG engine everything stays as it was.
bool dialog_icons_scale() {
    constexpr int kLarge = 256;
    return QIcon::fromTheme(QStringLiteral("dialog-question")).actualSize(QSize(kLarge, kLarge)) ==
           QSize(kLarge, kLarge);
}

void use_scalable_icons() {
#ifndef _WIN32
    if (dialog_icons_scale() ||
        !QImageReader::supportedImageFormats().contains(QByteArrayLiteral("svg"))) {
        return;
    }
    const QString desktop = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("breeze-dark"));
    if (!dialog_icons_scale()) {
        QIcon::setThemeName(desktop);
    }
#endif
}

}  // namespace

std::unique_ptr<QWidget> themed_window(QApplication& app, const QString& name) {
    if (name != QLatin1String("darkly")) {
        throw std::invalid_argument("Unbekanntes Farbschema: " + name.toStdString());
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark_palette());
    use_scalable_icons();
    app.setStyleSheet(style_sheet());
    static const bool factory_installed = [] {
        QAccessible::installFactory(accessible_for);
        return true;
    }();
    (void)factory_installed;
    return platform::title_bar::dark_frame(std::make_unique<QWidget>());
}

void set_accent(QWidget* widget, const QString& role) {
    widget->setProperty("accent", role);
}

std::vector<TextOnBackground> text_pairs() {
    return {
        {"window text", kText, kWindow},
        {"input text", kText, kInput},
        {"button text", kText, kPrimary},
        {"button text, hover", kText, kPrimaryHover},
        {"success button text", kOnSuccess, kSuccess},
        {"success button text, hover", kOnSuccess, kSuccessHover},
        {"secondary label", kSecondary, kWindow},
        {"info label", kInfo, kWindow},
        {"selected text", kText, kPrimary},
        {"disabled text", kDisabled, kWindow},
        {"placeholder text", kDisabled, kInput},
        {"success button text, focus", kSuccess, kSuccessFocusFace},
    };
}

std::vector<MarkOnBackground> mark_pairs() {
    return {
        {"field edge on the window", kEdge, kWindow},
        {"field edge on the field", kEdge, kInput},
        {"field edge, hover, on the window", kEdgeHover, kWindow},
        {"spin box arrow on its button", kText, kArrowButton},
        {"spin box arrow on its button, hover", kText, kPrimary},
        {"focus mark on the window", kFocus, kWindow},
        {"focus mark on a field", kFocus, kInput},
        {"focus mark on a field's edge", kFocus, kEdge},
        {"focus mark on a field's edge, hover", kFocus, kEdgeHover},
        {"focus mark on a button", kFocus, kPrimary},
        {"focus mark on a button, hover", kFocus, kPrimaryHover},
        {"success button edge on the window", kSuccess, kWindow},
        {"focused success face on the success green", kSuccessFocusFace, kSuccess},
        {"focused success face on the success green, hover", kSuccessFocusFace, kSuccessHover},
    };
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace platform::theme
