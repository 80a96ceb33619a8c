#pragma once
// The app core's small state files (markers, stamps): read whole and trimmed,
// written whole through a temporary sibling and a rename, so a reader, or the
// next start after a crash, never finds a half-written file.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/raw_files.h"

namespace orvek::app {

/// No marker or stamp comes near this; a bigger file is not one of ours.
inline constexpr std::size_t kSmallFileMaxBytes = 64 * 1024;

/// The text of a regular file of at most kSmallFileMaxBytes, trimmed. Errors:
/// "file_missing", "not_regular_file" (a folder, a pipe, a device, a link:
/// never opened in a way that could block), "file_too_large",
/// "file_read_failed", and "not_utf8".
[[nodiscard]] Result<std::string> read_trimmed_text(platform::RawFiles& files, const std::filesystem::path& path);

/// Why a small file present in the data folder was not read, for a log line;
/// nullopt when it is simply not there.
[[nodiscard]] std::optional<std::string> unread_reason(const Error& error);

/// Replaces `path` with exactly `content` (creating it when missing). On
/// failure the old file, if any, is left as it was and no temporary stays
/// behind. Errors: "open_failed", "write_failed", "rename_failed".
[[nodiscard]] Status replace_file(platform::RawFiles& files, const std::filesystem::path& path, std::string_view content);

/// The temporary name replace_file writes first: unique to this process, so
/// two copies of the program writing the same marker never mix their bytes.
[[nodiscard]] std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace orvek::app
