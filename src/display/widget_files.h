#pragma once
// The widget installer's file steps: markers, counters and the script's log.
// None throws; a failed step loses only what it would have read or written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::display::widget_files {

[[nodiscard]] bool exists(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::uintmax_t> size_of(const std::filesystem::path& path);
/// The bytes from `offset` (clamped to the file's length) to the end.
[[nodiscard]] std::optional<std::string> read_from(const std::filesystem::path& path, std::uintmax_t offset = 0);
/// Replaces the whole file; nothing on success, else the reason.
[[nodiscard]] std::optional<std::string> write_text(const std::filesystem::path& path, std::string_view content);
void remove_quietly(const std::filesystem::path& path);

}  // namespace orvek::display::widget_files
