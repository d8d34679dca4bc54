// The "darkly" look for Qt Widgets: Fusion, a dark palette and a style sheet, with accent roles
// that a widget asks for by name. It knows nothing of the program's window or its texts.
#pragma once

#include <QColor>
#include <QString>
#include <memory>
#include <vector>

class QApplication;
class QWidget;

namespace platform::theme {

// Applies the named theme to the whole application and returns a new top-level window drawn
// with it, which screen readers see as a frame. Where the desktop's icon theme cannot draw the
// message boxes' icons at every scale, Breeze Dark's SVG icons are used (Linux). Only "darkly"
// exists; another name is a std::invalid_argument.
std::unique_ptr<QWidget> themed_window(QApplication& app, const QString& name);

// Gives `widget` one of the accent roles "success", "secondary" or "info"; the theme draws it.
void set_accent(QWidget* widget, const QString& role);

// Every pair of text and background colour that the theme draws, for checking legibility.
struct TextOnBackground {
    const char* where;
    QColor text;
    QColor background;
};
std::vector<TextOnBackground> text_pairs();

// Every edge and focus mark that the theme draws, with each colour it meets: what lies next to it
// and what the same pixels show without focus. Each pair is to reach 3:1.
struct MarkOnBackground {
    const char* where;
    QColor mark;
    QColor background;
};
std::vector<MarkOnBackground> mark_pairs();

// WCAG 2 contrast ratio, 1 to 21.
double contrast(const QColor& a, const QColor& b);

}  // namespace platform::theme
