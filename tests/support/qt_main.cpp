// gtest's main for the window's tests: one QApplication, German like the program.
#include <gtest/gtest.h>

#include <QApplication>

namespace zellbrett {
void use_german(QApplication& app);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
    // The Windows Qt carries only its windows platform (on Xvfb through Wine in CI).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    QApplication app(argc, argv);
    zellbrett::use_german(app);
    return RUN_ALL_TESTS();
}
