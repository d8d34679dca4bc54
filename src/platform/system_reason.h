// The operating system's own sentence for an error code, for the reasons the program shows. It
// knows nothing of files, folders or the window.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// On Windows the text of a Win32 error code from FormatMessageW, in the user's language; on
// POSIX systems strerror's text for an errno value. UTF-8, ending in a full stop, without the
// line break FormatMessageW adds; "Systemfehler <code>." where the system has no text.
std::string system_reason(unsigned long code);

// The error category of those codes (Win32 codes on Windows, errno values elsewhere) whose
// message() is system_reason: std::system_error(code, reason_category(), head) reads
// "<head>: <the system's sentence>".
const std::error_category& reason_category();

}  // namespace platform
