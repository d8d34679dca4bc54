// The window frame of the dark theme on Windows: asks the desktop window manager to draw a
// top-level window's title bar dark. It knows nothing of the theme's colours or of the program.
#pragma once

#include <QWidget>
#include <memory>

namespace platform::title_bar {

// Returns `window`, its native frame made dark where the system draws dark frames (Windows 10
// 20H1 and later). Elsewhere, and on other systems, the frame stays as the system draws it.
std::unique_ptr<QWidget> dark_frame(std::unique_ptr<QWidget> window);

}  // namespace platform::title_bar
