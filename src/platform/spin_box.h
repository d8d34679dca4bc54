// A spin box whose field takes any text: its arrows step a whole number within a range, while
// the field keeps whatever is typed, in a value holder shared with the program. It knows
// nothing of QR Codes, of the window it sits in or of how the program reads the text.
#pragma once

#include <QAbstractSpinBox>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QLineEdit;
class QPaintEvent;
class QWidget;

namespace platform {

// The field's content, whatever the user typed. The spin box writes into it for as long as
// both exist, whichever of the two is destroyed first.
struct FieldValue {
    QString text;
    // Ends the spin box's writes when the value is destroyed.
    QObject lifetime;
};

// The field's text as the whole number that its reader takes, or nothing for text it rejects.
using NumberReader = std::function<std::optional<qlonglong>(const QString& text)>;

// QSpinBox refuses text outside its range and anything that is no number. This field keeps
// whatever is typed in `value`; only the arrows keep to `min` to `max`, and they step from the
// number that `read` takes from the field, the reading of whoever uses the value, so that the
// arrows and that user never disagree. Screen readers see a
// spin box with that range whose value is that number, or the field's text otherwise,
// and whose text they can read and edit as the field's; every change of the field is announced.
// The arrows are drawn here, in device pixels, over buttons that the style draws without them
// (a style sheet shows an image there, which blurs when the display scales it).
class FreeSpinBox : public QAbstractSpinBox {
  public:
    // Shows `value` and writes every change of the field into it while `value` exists; it
    // keeps no other hold on it. `width_chars` digits fit into the field.
    FreeSpinBox(FieldValue& value, qlonglong min, qlonglong max, int width_chars, NumberReader read,
                QWidget* parent);

    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
    void fixup(QString&) const override {}
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    qlonglong minimum() const { return min_; }
    qlonglong maximum() const { return max_; }
    // The field as the whole number that the reader takes, else its text unchanged.
    QVariant field_value() const;
    // Replaces the field's text, as typing it would.
    void set_field(const QString& text);
    // The field itself, for what reads it as a screen reader does.
    QLineEdit* field() const { return lineEdit(); }

  protected:
    StepEnabled stepEnabled() const override;
    void paintEvent(QPaintEvent* event) override;

  private:
    NumberReader read_;
    qlonglong min_;
    qlonglong max_;
    int width_chars_;
};

}  // namespace platform
