// Renders the window as a user first sees it into a PNG file, for the README, and, given a second
// file, once more with the keyboard focus on the button.
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <cstdio>

#include "platform/theme.h"
#include "zellbrett.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: window_shot OUT.png [FOCUS_OUT.png]\n");
        return 2;
    }
    QApplication app(argc, argv);
    zellbrett::use_german(app);
    const auto root = platform::theme::themed_window(app, QStringLiteral("darkly"));
    const zellbrett::App controller(root.get());
    root->show();
    root->activateWindow();
    QApplication::processEvents();
    if (!root->grab().save(QString::fromLocal8Bit(argv[1]))) {
        return 1;
    }
    if (argc == 3) {
        auto* button = root->findChild<QPushButton*>();
        button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        if (!button->hasFocus()) {
            std::fprintf(stderr, "window_shot: the button took no focus\n");
            return 1;
        }
        if (!root->grab().save(QString::fromLocal8Bit(argv[2]))) {
            return 1;
        }
    }
    return 0;
}
