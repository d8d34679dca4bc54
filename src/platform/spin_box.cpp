#include "platform/spin_box.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <optional>

namespace platform {
namespace {

std::optional<qlonglong> whole_number(const QString& text) {
    bool ok = false;
    const qlonglong number = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qlonglong>(number) : std::nullopt;
}

// What a screen reader is told of a FreeSpinBox. Qt's own interface for a QAbstractSpinBox
// reads the properties "value", "minimum" and "maximum", which this field does not have.
class FreeSpinBoxAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit FreeSpinBoxAccessible(FreeSpinBox* spin)
        : QAccessibleWidget(spin, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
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

  private:
    FreeSpinBox* spin() const { return static_cast<FreeSpinBox*>(widget()); }
};

QAccessibleInterface* accessible_for(const QString&, QObject* object) {
    // Without Q_OBJECT the class name is QAbstractSpinBox's; only this class is answered.
    if (auto* spin = dynamic_cast<FreeSpinBox*>(object)) {
        return new FreeSpinBoxAccessible(spin);  // owned by QAccessible's cache
    }
    return nullptr;
}

}  // namespace

FreeSpinBox::FreeSpinBox(FieldValue& value, qlonglong min, qlonglong max, int width_chars,
                         QWidget* parent)
    : QAbstractSpinBox(parent), value_(value), min_(min), max_(max), width_chars_(width_chars) {
    static const bool factory_installed = [] {
        QAccessible::installFactory(accessible_for);
        return true;
    }();
    (void)factory_installed;
    lineEdit()->setText(value_.text);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        value_.text = text;
        QAccessibleValueChangeEvent event(this, field_value());
        QAccessible::updateAccessibility(&event);
    });
}

QVariant FreeSpinBox::field_value() const {
    const QString text = lineEdit()->text();
    if (const auto number = whole_number(text)) {
        return *number;
    }
    return text;
}

void FreeSpinBox::set_field(const QString& text) {
    lineEdit()->setText(text);
}

void FreeSpinBox::stepBy(int steps) {
    if (const auto now = whole_number(lineEdit()->text())) {
        const qlonglong next = std::clamp<qlonglong>(*now + steps, min_, max_);
        lineEdit()->setText(QString::number(next));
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

QAbstractSpinBox::StepEnabled FreeSpinBox::stepEnabled() const {
    const auto now = whole_number(lineEdit()->text());
    StepEnabled enabled = StepNone;
    if (now && *now < max_)
        enabled |= StepUpEnabled;
    if (now && *now > min_)
        enabled |= StepDownEnabled;
    return enabled;
}

}  // namespace platform
