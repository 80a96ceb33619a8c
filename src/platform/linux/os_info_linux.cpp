/*
 * Builds the version record from two independent sources: uname gives the kernel release, and the
 * first readable os-release candidate gives the display name. That file is read whole under a size
 * cap, then scanned line by line for a key, with blanks trimmed and quotes removed. If one source
 * yields nothing, its field is left empty and the other is still filled.
 */
#include "platform/linux/os_info_linux.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace orvek::platform::linux_os {

namespace {

// The file is a few hundred bytes; anything far larger is not an os-release file.
constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // One byte over the cap is requested so that an oversized file shows itself: 65537 bytes read
  // means too large, while exactly 65536 is accepted. A shorter file puts the stream in its fail
  // state, so gcount decides and not the state.
  text.resize(kMaxOsReleaseBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxOsReleaseBytes) return std::nullopt;
  text.resize(got);
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Double quotes: a backslash takes the next character literally when it is
// one the shell would escape there; otherwise it stays.
std::string unquote(std::string_view value) {
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  const std::string_view inner = value.substr(1, value.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // A backslash at the very end has no next character and stays, as does one before an ordinary
    // letter: a\$b\n becomes a$b\n.
    if (c == '\\' && i + 1 < inner.size() && std::string_view("\"\\$`").find(inner[i + 1]) != std::string_view::npos) {
      out.push_back(inner[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    // Advances before the `continue` lines below, so a skipped line cannot loop forever. A last
    // line without a newline consumes the rest.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != key) continue;
    // A later assignment wins, as when the shell sources the file.
    found = unquote(line.substr(equals + 1));
  }
  // Tested on the winning assignment only, so a final empty one hides an earlier filled one.
  if (found && trim_blanks(*found).empty()) return std::nullopt;
  return found;
}

std::optional<std::string> os_release_name(std::string_view text) {
  if (auto pretty = os_release_value(text, "PRETTY_NAME")) return pretty;
  return os_release_value(text, "VERSION_ID");
}

std::optional<std::string> kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  std::string release(names.release);
  if (release.empty()) return std::nullopt;
  return release;
}

OsVersion LinuxOsInfo::read_os_version() const {
  OsVersion version;
  version.current_build = kernel_release();
  // The first file that can be read decides, even if it holds neither key.
  for (const char* candidate : {"etc/os-release", "usr/lib/os-release"}) {
    if (auto text = read_small_file(root_ / candidate)) {
      version.display_version = os_release_name(*text);
      break;
    }
  }
  return version;
}

}  // namespace orvek::platform::linux_os
