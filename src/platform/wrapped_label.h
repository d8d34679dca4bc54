// A plain-text label that breaks its text within its own width: at a space where a line has one,
// anywhere inside a run too long for a line. It knows nothing of paths, boxes or the window.
#pragma once

#include <QLabel>
#include <QString>
#include <utility>

class QTextLayout;

namespace platform {

// QLabel's word wrap cannot break inside a word, so a long path would set its minimum width.
// This label draws the text itself with QTextLayout: the text, the accessible name and what is
// copied stay the text as set, with nothing inserted. It takes the width its layout gives it;
// its minimum is one line's height, the lines below come from its height for that width; the
// mouse selects and Ctrl+C copies where its text interaction flags allow selection.
class WrappedLabel : public QLabel {
  public:
    WrappedLabel(const QString& text, QWidget* parent);

    // The width it insists on: its text's one-line width, but at most `pixels`; 0 (the start)
    // insists on nothing, so that no text ever widens what holds it.
    void set_minimum_line(int pixels);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The selected part of the text, exactly as set; empty without a selection.
    QString selected() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    bool selectable() const;
    std::pair<int, int> selection() const;
    // Lays the text out in lines of `width` pixels; returns its height.
    int lay_out(QTextLayout& layout, int width) const;
    int natural_width() const;
    int position_at(const QPoint& point) const;

    int minimum_line_ = 0;
    int anchor_ = 0;
    int cursor_ = 0;
};

}  // namespace platform
