#include "platform/system_reason.h"

#ifdef _WIN32
#include <windows.h>

#include <memory>
#else
#include <cstring>
#endif

namespace platform {
namespace {

std::string with_full_stop(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') {
        text += '.';
    }
    return text;
}

#ifdef _WIN32
std::string utf8_of(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            bytes, nullptr, nullptr) != bytes) {
        return {};
    }
    return utf8;
}
#endif

class ReasonCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "system"; }
    std::string message(int code) const override {
        return system_reason(static_cast<unsigned long>(code));
    }
};

}  // namespace

std::string system_reason(unsigned long code) {
    std::string text;
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    // Language 0: the thread's, then the user's, then the system's language.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
    if (length > 0) {
        text = utf8_of(std::wstring(buffer, length));
    }
#else
    text = std::strerror(static_cast<int>(code));
#endif
    text = with_full_stop(std::move(text));
    return text.empty() ? "Systemfehler " + std::to_string(code) + "." : text;
}

const std::error_category& reason_category() {
    static const ReasonCategory category;
    return category;
}

}  // namespace platform
