#include "platform/wrapped_label.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace platform {
namespace {

// QTextLayout breaks a line at a line separator, not at "\n"; one code unit for another keeps
// every position the same in the text as set.
QString laid_out_text(const QString& text) {
    QString shown = text;
    shown.replace(u'\n', QChar::LineSeparator);
    return shown;
}

QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The horizontal and vertical room that the label's margins take.
QSize margins_of(const QLabel& label) {
    const QMargins m = label.contentsMargins();
    const int extra = 2 * label.margin();
    return {m.left() + m.right() + extra, m.top() + m.bottom() + extra};
}

}  // namespace

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

void WrappedLabel::set_minimum_line(int pixels) {
    minimum_line_ = std::max(0, pixels);
    updateGeometry();
}

int WrappedLabel::lay_out(QTextLayout& layout, int width) const {
    layout.setText(laid_out_text(text()));
    layout.setFont(font());
    layout.setTextOption(wrapping());
    layout.setCacheEnabled(true);
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(y));
}

int WrappedLabel::natural_width() const {
    QTextLayout layout;
    lay_out(layout, std::numeric_limits<int>::max() / 4);
    qreal widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
    }
    return static_cast<int>(std::ceil(widest));
}

QSize WrappedLabel::sizeHint() const {
    const int natural = natural_width();
    const int width = (minimum_line_ > 0 ? std::min(natural, minimum_line_) : natural) +
                      margins_of(*this).width();
    return {width, heightForWidth(width)};
}

// One line high whatever the text, so that no text changes the minimum of what holds it; the
// lines below it come from heightForWidth.
QSize WrappedLabel::minimumSizeHint() const {
    const QSize margins = margins_of(*this);
    const int width = minimum_line_ > 0 ? std::min(natural_width(), minimum_line_) : 0;
    return {width + margins.width(), fontMetrics().height() + margins.height()};
}

int WrappedLabel::heightForWidth(int width) const {
    const QSize margins = margins_of(*this);
    QTextLayout layout;
    const int text = lay_out(layout, width - margins.width());
    return std::max(text, fontMetrics().height()) + margins.height();
}

// The selection within the text as it is now: setText, which is not virtual, cannot reset it.
std::pair<int, int> WrappedLabel::selection() const {
    const int size = static_cast<int>(text().size());
    return {std::min({anchor_, cursor_, size}), std::min(std::max(anchor_, cursor_), size)};
}

QString WrappedLabel::selected() const {
    const auto [from, to] = selection();
    return text().mid(from, to - from);
}

bool WrappedLabel::selectable() const {
    return textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
}

void WrappedLabel::paintEvent(QPaintEvent*) {
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QTextLayout layout;
    const int height = lay_out(layout, area.width());
    QPointF origin = area.topLeft();
    if (alignment() & Qt::AlignVCenter) {
        origin.ry() += std::max(0, (area.height() - height) / 2);
    } else if (alignment() & Qt::AlignBottom) {
        origin.ry() += std::max(0, area.height() - height);
    }
    QList<QTextLayout::FormatRange> marked;
    if (const auto [from, to] = selection(); from < to) {
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setBackground(palette().brush(QPalette::Highlight));
        range.format.setForeground(palette().brush(QPalette::HighlightedText));
        marked.append(range);
    }
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, origin, marked);
}

int WrappedLabel::position_at(const QPoint& point) const {
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QTextLayout layout;
    const int height = lay_out(layout, area.width());
    QPointF at = point - area.topLeft();
    if (alignment() & Qt::AlignVCenter) {
        at.ry() -= std::max(0, (area.height() - height) / 2);
    }
    if (layout.lineCount() == 0) {
        return 0;
    }
    if (at.y() < 0) {
        return 0;
    }
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (at.y() < line.y() + line.height()) {
            return line.xToCursor(at.x());
        }
    }
    return static_cast<int>(text().size());
}

void WrappedLabel::mousePressEvent(QMouseEvent* event) {
    if (!selectable() || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    anchor_ = cursor_ = position_at(event->position().toPoint());
    update();
    event->accept();
}

void WrappedLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!selectable() || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    cursor_ = position_at(event->position().toPoint());
    update();
    event->accept();
}

void WrappedLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (!selectable() || event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // X11's primary selection: what is marked can be pasted with the middle button.
    if (QClipboard* clipboard = QApplication::clipboard();
        clipboard->supportsSelection() && !selected().isEmpty()) {
        clipboard->setText(selected(), QClipboard::Selection);
    }
    event->accept();
}

void WrappedLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!selectable()) {
        QLabel::mouseDoubleClickEvent(event);
        return;
    }
    anchor_ = 0;
    cursor_ = static_cast<int>(text().size());
    update();
    event->accept();
}

void WrappedLabel::keyPressEvent(QKeyEvent* event) {
    if (selectable() && event->matches(QKeySequence::Copy) && !selected().isEmpty()) {
        QApplication::clipboard()->setText(selected());
        event->accept();
        return;
    }
    if (selectable() && event->matches(QKeySequence::SelectAll)) {
        anchor_ = 0;
        cursor_ = static_cast<int>(text().size());
        update();
        event->accept();
        return;
    }
    // Everything else (Escape, Return) belongs to the window or dialog around it.
    event->ignore();
}

// QLabel's own menu copies from a text layout that this label does not use.
void WrappedLabel::contextMenuEvent(QContextMenuEvent* event) {
    event->ignore();
}

}  // namespace platform
