#pragma once
// The app core's small state files (markers, stamps): read whole and trimmed,
// written whole through a temporary sibling and a rename, so a reader, or the
// next start after a crash, never finds a half-written file.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/raw_files.h"

namespace orvek::app {

/// The file's text, trimmed. "file_unreadable" when it is missing, cannot be
/// read, or is not valid UTF-8.
[[nodiscard]] Result<std::string> read_trimmed_text(const std::filesystem::path& path);

/// Replaces `path` with exactly `content` (creating it when missing). On
/// failure the old file, if any, is left as it was and no temporary stays
/// behind. Errors: "open_failed", "write_failed", "rename_failed".
[[nodiscard]] Status replace_file(platform::RawFiles& files, const std::filesystem::path& path, std::string_view content);

/// The temporary name replace_file writes first: unique to this process, so
/// two copies of the program writing the same marker never mix their bytes.
[[nodiscard]] std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace orvek::app
