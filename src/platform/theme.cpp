#include "platform/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>
#include <cmath>
#include <stdexcept>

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

QString style_sheet() {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: none; border-radius: 4px;"
               " padding: 6px 14px; }"
               "QPushButton:hover { background-color: %3; }"
               "QPushButton:pressed { background-color: %3; }"
               "QPushButton[accent=\"success\"] { background-color: %4; color: %5; }"
               "QPushButton[accent=\"success\"]:hover { background-color: %6; }"
               "QPushButton[accent=\"success\"]:pressed { background-color: %6; }"
               "QLabel[accent=\"secondary\"] { color: %7; }"
               "QLabel[accent=\"info\"] { color: %8; }")
        .arg(kPrimary.name(), kText.name(), kPrimaryHover.name(), kSuccess.name(),
             kOnSuccess.name(), kSuccessHover.name(), kSecondary.name(), kInfo.name());
}

double channel(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

}  // namespace

std::unique_ptr<QWidget> themed_window(QApplication& app, const QString& name) {
    if (name != QLatin1String("darkly")) {
        throw std::invalid_argument("Unbekanntes Farbschema: " + name.toStdString());
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark_palette());
    app.setStyleSheet(style_sheet());
    return std::make_unique<QWidget>();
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
    };
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace platform::theme
