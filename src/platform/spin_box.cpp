#include "platform/spin_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace platform {
namespace {

// What a screen reader is told of a FreeSpinBox. Qt's own interface for a QAbstractSpinBox
// reads the properties "value", "minimum" and "maximum", which this field does not have. The
// text interfaces answer from the field as Qt's own spin boxes do; Qt gives the field itself
// no text interface of its own, so they are answered here from the QLineEdit.
class FreeSpinBoxAccessible : public QAccessibleWidget,
                              public QAccessibleValueInterface,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
  public:
    explicit FreeSpinBoxAccessible(FreeSpinBox* spin)
        : QAccessibleWidget(spin, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        switch (type) {
            case QAccessible::ValueInterface:
                return static_cast<QAccessibleValueInterface*>(this);
            case QAccessible::TextInterface:
                return static_cast<QAccessibleTextInterface*>(this);
            case QAccessible::EditableTextInterface:
                return static_cast<QAccessibleEditableTextInterface*>(this);
            default:
                return QAccessibleWidget::interface_cast(type);
        }
    }

    QString text(QAccessible::Text which) const override {
        if (which == QAccessible::Value) {
            return spin()->text();
        }
        return QAccessibleWidget::text(which);
    }

    QVariant currentValue() const override { return spin()->field_value(); }
    void setCurrentValue(const QVariant& value) override { spin()->set_field(value.toString()); }
    QVariant maximumValue() const override { return spin()->maximum(); }
    QVariant minimumValue() const override { return spin()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

    // Offsets count UTF-16 code units of the field's text, as everywhere in QAccessible; the
    // field has one selection at most.
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index == 0 && field()->hasSelectedText()) {
            *start = field()->selectionStart();
            *end = field()->selectionEnd();
        }
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) {
            field()->deselect();
        }
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) {
            field()->setSelection(start, end - start);
        }
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int start, int end) const override {
        return start > end ? QString() : field()->text().mid(start, end - start);
    }
    // -2 is AT-SPI's name for the caret.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        return QAccessibleTextInterface::textBeforeOffset(at(offset), boundary, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        return QAccessibleTextInterface::textAfterOffset(at(offset), boundary, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        return QAccessibleTextInterface::textAtOffset(at(offset), boundary, start, end);
    }
    int characterCount() const override { return static_cast<int>(field()->text().size()); }
    // In screen coordinates. The field tells only where its caret stands (a rectangle centred
    // on it); the other characters lie at their advance from there.
    QRect characterRect(int offset) const override {
        const QString all = field()->text();
        if (offset < 0 || offset >= all.size()) {
            return {};
        }
        const QFontMetrics metrics(field()->font());
        const QRectF caret = field()->inputMethodQuery(Qt::ImCursorRectangle).toRectF();
        const int caret_x = qRound(caret.center().x());
        const int x = caret_x + metrics.horizontalAdvance(all.left(offset)) -
                      metrics.horizontalAdvance(all.left(field()->cursorPosition()));
        const QRect local(x, field()->textMargins().top(),
                          metrics.horizontalAdvance(all.mid(offset, 1)), metrics.height());
        return local.translated(field()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return field()->cursorPositionAt(field()->mapFromGlobal(point));
    }
    // The field scrolls to the caret: the end first, then the start, shows the range.
    void scrollToSubstring(int start, int end) override {
        field()->setCursorPosition(end);
        field()->setCursorPosition(start);
    }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

    // As typing does, each edit replaces the whole text and so reaches the value holder.
    void deleteText(int start, int end) override {
        field()->setText(field()->text().remove(start, end - start));
    }
    void insertText(int offset, const QString& text) override {
        field()->setText(field()->text().insert(offset, text));
    }
    void replaceText(int start, int end, const QString& text) override {
        field()->setText(field()->text().replace(start, end - start, text));
    }

  private:
    FreeSpinBox* spin() const { return static_cast<FreeSpinBox*>(widget()); }
    QLineEdit* field() const { return spin()->field(); }
    int at(int offset) const { return offset == -2 ? cursorPosition() : offset; }
};

// One arrow in `button`: a triangle with 45° sides counted in device pixels, so that every pixel
// is wholly the arrow's or the button's at any scale. At scale 1 it is 7 x 4 pixels; at scale s
// it is about 7s wide and 4s high. It is centred as QIcon centres an image (half the button's
// size less half the arrow's, each rounded down), which keeps 100 % as it looked with one.
void paint_arrow(QPainter& painter, const QRect& button, bool up, const QColor& colour) {
    const QTransform to_device = painter.deviceTransform();
    if (to_device.type() > QTransform::TxScale || to_device.m11() <= 0) {
        return;  // rotated or mirrored: no painter of this widget does that
    }
    const QRectF device = to_device.mapRect(QRectF(button));
    const int left = qRound(device.left());
    const int top = qRound(device.top());
    const int width = qRound(device.right()) - left;
    const int height = qRound(device.bottom()) - top;
    // Pixels either side of the tip's column; 1e-9 forgives a scale its rounding error.
    const int half = static_cast<int>(std::floor(3.5 * to_device.m11() + 1e-9));
    const int rows = half + 1;
    const int x0 = left + width / 2 - half;
    const int y0 = top + height / 2 - rows / 2;
    const QTransform to_logical = to_device.inverted();
    for (int i = 0; i < rows; ++i) {
        const int y = up ? y0 + i : y0 + rows - 1 - i;
        // The raster engine rounds a filled rectangle's edges to whole pixels, so this lands
        // on exactly these device pixels.
        painter.fillRect(to_logical.mapRect(QRectF(x0 + half - i, y, 2 * i + 1, 1)), colour);
    }
}

QAccessibleInterface* accessible_for(const QString&, QObject* object) {
    // Without Q_OBJECT the class name is QAbstractSpinBox's; only this class is answered.
    if (auto* spin = dynamic_cast<FreeSpinBox*>(object)) {
        return new FreeSpinBoxAccessible(spin);  // owned by QAccessible's cache
    }
    return nullptr;
}

}  // namespace

FreeSpinBox::FreeSpinBox(FieldValue& value, qlonglong min, qlonglong max, int width_chars,
                         NumberReader read, QWidget* parent)
    : QAbstractSpinBox(parent),
      read_(std::move(read)),
      min_(min),
      max_(max),
      width_chars_(width_chars) {
    static const bool factory_installed = [] {
        QAccessible::installFactory(accessible_for);
        return true;
    }();
    (void)factory_installed;
    lineEdit()->setText(value.text);
    // The value's own QObject is the connection's context: when the value goes first, the
    // connection goes with it, and the field writes nowhere.
    connect(lineEdit(), &QLineEdit::textChanged, &value.lifetime,
            [&value](const QString& text) { value.text = text; });
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        QAccessibleValueChangeEvent event(this, field_value());
        QAccessible::updateAccessibility(&event);
    });
}

QVariant FreeSpinBox::field_value() const {
    const QString text = lineEdit()->text();
    if (const auto number = read_(text)) {
        return *number;
    }
    return text;
}

void FreeSpinBox::set_field(const QString& text) {
    lineEdit()->setText(text);
}

void FreeSpinBox::stepBy(int steps) {
    if (const auto now = read_(lineEdit()->text())) {
        // Saturating: a field of 9223372036854775807 steps to the range like any other.
        qlonglong next = 0;
        if (__builtin_add_overflow(*now, static_cast<qlonglong>(steps), &next)) {
            next = steps > 0 ? max_ : min_;
        }
        lineEdit()->setText(QString::number(std::clamp(next, min_, max_)));
    }
}

// Room for the digits, as in the field of a classic spin box of that width.
QSize FreeSpinBox::sizeHint() const {
    ensurePolished();
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    const QSize text(fontMetrics().horizontalAdvance(QString(width_chars_, QLatin1Char('0'))) + 2,
                     lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &opt, text, this);
}

void FreeSpinBox::paintEvent(QPaintEvent* event) {
    QAbstractSpinBox::paintEvent(event);
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    if (opt.buttonSymbols != UpDownArrows) {
        return;
    }
    QPainter painter(this);
    const auto draw = [&](QStyle::SubControl button, StepEnabledFlag step, bool up) {
        const bool on = isEnabled() && (opt.stepEnabled & step);
        const QColor colour = on ? palette().color(QPalette::ButtonText)
                                 : palette().color(QPalette::Disabled, QPalette::ButtonText);
        paint_arrow(painter, style()->subControlRect(QStyle::CC_SpinBox, &opt, button, this), up,
                    colour);
    };
    draw(QStyle::SC_SpinBoxUp, StepUpEnabled, true);
    draw(QStyle::SC_SpinBoxDown, StepDownEnabled, false);
}

QAbstractSpinBox::StepEnabled FreeSpinBox::stepEnabled() const {
    const auto now = read_(lineEdit()->text());
    StepEnabled enabled = StepNone;
    if (now && *now < max_)
        enabled |= StepUpEnabled;
    if (now && *now > min_)
        enabled |= StepDownEnabled;
    return enabled;
}

}  // namespace platform
