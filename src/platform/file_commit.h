// Replaces a file in one step, keeping what the replaced file was: the new content is flushed
// to a temporary file beside it and renamed over it. Knows nothing of PNG, Qt, GLib or the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/byte_sink.h"

namespace platform {

using ByteWriter = ByteSink;

// Calls `produce` with a writer for the new content of `target`, then commits it. No folder is
// created. I/O failures are std::runtime_error with the German sentence
// `Die Datei "<target>" konnte nicht gespeichert werden: <reason>.`, with a note before the full
// stop when a temporary file could not be removed; the reason names a path only where it is
// not the target (where a link leads); an exception thrown by `produce` itself passes through
// unchanged once the temporary file is gone.
//
// On POSIX systems: a symbolic link at `target` is followed to the file it finally names, which
// is replaced in its own folder while the link stays; in a sticky, world-writable folder a link
// is followed only when it belongs to the process's user or to the folder's owner. An existing
// file is replaced only when it is a regular file that the process may write; the new file gets
// its mode bits and, where the process may set them, its owner and group. A new file gets 0666
// less the umask. Another hard link to the replaced file keeps the old content.
//
// On Windows: symbolic links and junctions at `target` are followed the same way; a folder or a
// read-only file is refused; ReplaceFileW gives the new file the replaced file's attributes,
// security and creation time. Paths may be longer than MAX_PATH. The reason is the system's
// own text (FormatMessageW), in the user's language.
void commit_file(const std::filesystem::path& target,
                 const std::function<void(const ByteWriter& write)>& produce);

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with EFBIG instead of killing the
// process with SIGXFSZ. Meant for the program's start, before any save; nothing on Windows.
void ignore_file_size_signal();

}  // namespace platform
