#pragma once
// The command transport's port, kept in a small file across starts. Browser
// storage belongs to an origin, and the pages' origin is
// "http://127.0.0.1:PORT": a new port at every start would leave the pages
// with empty storage (signed out, the setup guide again), in our windows and
// in the browser of a shell without windows alike.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.h"

namespace orvek::shell {

/// The ports offered to the pages, in the order they are tried: the first
/// is the one a fresh data folder keeps.
[[nodiscard]] std::vector<std::uint16_t> default_page_ports();

/// The port the file holds: decimal digits, white space around them
/// allowed, 1024 to 65535. Nothing when the file is missing, unreadable or
/// holds anything else.
[[nodiscard]] std::optional<std::uint16_t> read_kept_port(const std::filesystem::path& file);

/// Writes `port` to the file, replacing it whole (a new file renamed over
/// the old), so a crash mid-write leaves the old port or the new one.
/// Errors: "port_file_write_failed".
[[nodiscard]] Status keep_port(const std::filesystem::path& file, std::uint16_t port);

}  // namespace orvek::shell
