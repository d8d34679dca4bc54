#include "platform/spin_box.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>

namespace platform {

FreeSpinBox::FreeSpinBox(FieldValue& value, qlonglong min, qlonglong max, int width_chars,
                         QWidget* parent)
    : QAbstractSpinBox(parent), value_(value), min_(min), max_(max), width_chars_(width_chars) {
    lineEdit()->setText(value_.text);
    connect(lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString& text) { value_.text = text; });
}

void FreeSpinBox::stepBy(int steps) {
    bool ok = false;
    const qlonglong now = lineEdit()->text().trimmed().toLongLong(&ok);
    if (ok) {
        const qlonglong next = std::clamp<qlonglong>(now + steps, min_, max_);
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
    bool ok = false;
    const qlonglong now = lineEdit()->text().trimmed().toLongLong(&ok);
    StepEnabled enabled = StepNone;
    if (ok && now < max_)
        enabled |= StepUpEnabled;
    if (ok && now > min_)
        enabled |= StepDownEnabled;
    return enabled;
}

}  // namespace platform
