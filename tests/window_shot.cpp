// Renders the window as a user first sees it into a PNG file, for the README.
#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

#include "platform/theme.h"
#include "zellbrett.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_shot OUT.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    zellbrett::use_german(app);
    const auto root = platform::theme::themed_window(app, QStringLiteral("darkly"));
    const zellbrett::App controller(root.get());
    root->show();
    QApplication::processEvents();
    return root->grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
