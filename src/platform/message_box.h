// The program's modal message boxes: QMessageBox with a text that wraps within a width kept on
// the screen. It knows nothing of the program's texts or of what the boxes are for.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace platform {

// Shows a modal box with `icon`, `title`, the plain `text` and `buttons`, and returns the
// button pressed, as QMessageBox::exec does. The box is at most two thirds of the screen's
// available width (QMessageBox's own limit lets a word of a thousand pixels through); its text
// breaks at spaces, and anywhere inside a run too long for a line, so that all of it shows. The
// text stays exact where it is read: on the accessibility bus, in a selection, in the
// clipboard. Only the focused button reports the focus, not the button row around it too.
int show_message(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace platform
