// Setting and clearing environment variables from tests, on POSIX and on Windows. Values are
// paths, so that names outside ASCII reach the Windows C runtime as UTF-16.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testing_support {

// The variable that names the user's home folder.
#ifdef _WIN32
inline constexpr const char* kHomeVariable = "USERPROFILE";
#else
inline constexpr const char* kHomeVariable = "HOME";
#endif

// Windows' C runtime has no empty variables: an empty value removes the variable there.
inline void set_env(const char* name, const std::filesystem::path& value) {
#ifdef _WIN32
    std::wstring entry(name, name + std::strlen(name));
    entry += L'=';
    entry += value.native();
    const bool ok = _wputenv(entry.c_str()) == 0;
#else
    const bool ok = setenv(name, value.c_str(), 1) == 0;
#endif
    if (!ok) {
        throw std::runtime_error(std::string("cannot set ") + name);
    }
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    set_env(name, std::filesystem::path());
#else
    if (unsetenv(name) != 0) {
        throw std::runtime_error(std::string("cannot unset ") + name);
    }
#endif
}

}  // namespace testing_support
