#include "platform/message_box.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <algorithm>

#include "platform/wrapped_label.h"

namespace platform {
namespace {

// QDialogButtonBox makes its first button its focus proxy, so that the row reports the focus
// as its own and a screen reader hears of two focused objects. It sets the proxy again
// whenever it lays its buttons out; this filter takes it away whenever the row is shown, laid
// out or restyled.
class FocusProxyGuard : public QObject {
  public:
    explicit FocusProxyGuard(QDialogButtonBox* row) : QObject(row), row_(row) {
        row->installEventFilter(this);
        row->setFocusProxy(nullptr);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == row_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest ||
             event->type() == QEvent::StyleChange)) {
            row_->setFocusProxy(nullptr);
        }
        return false;
    }

  private:
    QDialogButtonBox* row_;
};

// Puts a WrappedLabel with the same text in the place of the box's own label, which stays
// hidden in its cell: QMessageBox::text() and Windows' Ctrl+C of the whole box read that one.
void wrap_text(QMessageBox& box, int widest) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    auto* own = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!grid || !own) {
        return;  // another Qt's box: it keeps its own label
    }
    const int index = grid->indexOf(own);
    if (index < 0) {
        return;
    }
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    auto* label = new WrappedLabel(own->text(), &box);
    label->setObjectName(QStringLiteral("message_text"));
    label->setAlignment(own->alignment());
    label->setTextInteractionFlags(own->textInteractionFlags());
    label->setContentsMargins(own->contentsMargins());
    own->hide();
    grid->addWidget(label, row, column, rows, columns);
    // The room beside the text: the margins, the icon's column and the spacing, or the button
    // row where that is wider.
    grid->activate();
    const int beside = grid->totalMinimumSize().width() - label->minimumSizeHint().width();
    label->set_minimum_line(std::max(1, widest - beside));
}

// The widest a box may be on the screen that holds `widget` (or the primary screen).
int widest_box(const QWidget* widget) {
    const QScreen* screen =
        widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() * 2 / 3 : 640;
}

}  // namespace

int show_message(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, owner);
    box.setTextFormat(Qt::PlainText);
    wrap_text(box, widest_box(owner));
    if (auto* row = box.findChild<QDialogButtonBox*>()) {
        new FocusProxyGuard(row);  // a child of the row
    }
    return box.exec();
}

}  // namespace platform
