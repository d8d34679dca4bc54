// What the two systems' file commits share: the failure sentence, names for temporary files
// and the buffered writer. Knows nothing of a system's file calls; file_commit.h is the API.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/file_commit.h"

namespace platform::file_commit_shared {

// `Die Datei "<target>" konnte nicht gespeichert werden: `, the head of every failure.
std::string sentence_head(const std::filesystem::path& target);

// `sentence` ending in a full stop: one is added unless it ends in ".", "!" or "?" already, as
// the system's own sentences often do.
std::string full_stop(const std::string& sentence);

// Throws std::runtime_error with the head and `reason` as one sentence. The reason does not
// name `target` again: the head does.
[[noreturn]] void fail(const std::filesystem::path& target, const std::string& reason);

// `length` random letters and digits, for names of temporary files.
std::string random_token(int length);

// Runs `produce` and hands its content to `write_all` in pieces of up to kBufferBytes: the
// writer hands over many small pieces (chunk headers, checksums), which are collected in a
// buffer that grows as the content does, so that a small file takes no large one; a piece of
// kBufferBytes or more goes through as it is. `write_all` writes all it is given or throws.
inline constexpr std::size_t kBufferBytes = std::size_t{1} << 17;
void write_buffered(const std::function<void(const ByteWriter& write)>& produce,
                    const ByteWriter& write_all);

}  // namespace platform::file_commit_shared
