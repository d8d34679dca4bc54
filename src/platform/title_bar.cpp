#include "platform/title_bar.h"

#ifdef _WIN32
#include <dwmapi.h>
#include <windows.h>
#endif

namespace platform::title_bar {

std::unique_ptr<QWidget> dark_frame(std::unique_ptr<QWidget> window) {
#ifdef _WIN32
    // DWMWA_USE_IMMERSIVE_DARK_MODE from Windows 10 20H1 (build 19041) on; MinGW's headers of
    // this Debian release do not name it yet.
    constexpr DWORD kUseImmersiveDarkMode = 20;
    const BOOL dark = TRUE;
    // winId() creates the native window now, so the frame is dark from the first paint.
    const auto handle = reinterpret_cast<HWND>(window->winId());
    // Older systems reject the attribute (E_INVALIDARG) and keep their light frame, which is
    // all the theme asks of them, so the result is not a failure of the window.
    static_cast<void>(DwmSetWindowAttribute(handle, kUseImmersiveDarkMode, &dark, sizeof dark));
#endif
    return window;
}

}  // namespace platform::title_bar
