/*
 * Keeps a port number in a small text file and offers a fixed run of ports to try when no file
 * gives one. Reading accepts only a complete number in range and otherwise yields nothing, so the
 * caller can fall back to the list. Writing goes through a temporary file beside the target, which
 * is then renamed over it.
 */
#include "shell/kept_port.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/text.h"

namespace orvek::shell {

namespace fs = std::filesystem;

namespace {

// Below this only the system's services listen; we never bind there.
constexpr unsigned kLowestKeptPort = 1024;
// Right above the bridge's fixed port, far below every ephemeral range.
constexpr std::uint16_t kFirstPagePort = 17894;
constexpr std::uint16_t kPagePortCount = 16;
// Enough for any port with white space around it; a longer file is not ours.
constexpr std::streamsize kKeptPortFileLimit = 64;

}  // namespace

std::vector<std::uint16_t> default_page_ports() {
  std::vector<std::uint16_t> ports;
  // Gives 17894 to 17909, in rising order.
  for (std::uint16_t i = 0; i < kPagePortCount; ++i) ports.push_back(static_cast<std::uint16_t>(kFirstPagePort + i));
  return ports;
}

std::optional<std::uint16_t> read_kept_port(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte over the limit is asked for, so that a 65-byte read tells a file that is too long
  // from one of exactly 64 bytes.
  std::string text(static_cast<std::size_t>(kKeptPortFileLimit) + 1, '\0');
  in.read(text.data(), kKeptPortFileLimit + 1);
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > static_cast<std::size_t>(kKeptPortFileLimit)) return std::nullopt;
  const std::string_view digits = core::trim_ascii(text);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit: "17894x" leaves `end` before the end
  // of the text and is refused, as is a number too large for `value`.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < kLowestKeptPort || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Status keep_port(const fs::path& file, std::uint16_t port) {
  std::error_code error;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), error);
  fs::path temporary = file;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << port << '\n';
    // Closing flushes the buffer, so a full disk shows in the check below, before the rename could
    // put a cut-off file in place.
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return fail("port_file_write_failed", "cannot write " + temporary.string());
    }
  }
  fs::rename(temporary, file, error);
  if (error) {
    // The text is taken first, because the remove below reuses `error`.
    const std::string why = error.message();
    fs::remove(temporary, error);
    return fail("port_file_write_failed", file.string() + ": " + why);
  }
  return {};
}

}  // namespace orvek::shell
