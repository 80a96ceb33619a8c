/*
 * Wraps file streams and std::filesystem so that a file error comes back as an empty result or a
 * reason text, which lets the installer carry on. Contents are handled in binary mode, so offsets
 * and sizes match the bytes on disk.
 */
#include "display/widget_files.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvek::display::widget_files {

namespace fs = std::filesystem;

bool exists(const fs::path& path) {
  std::error_code error;
  // A path that cannot be checked reads as absent.
  return fs::exists(path, error);
}

std::optional<std::uintmax_t> size_of(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

std::optional<std::string> read_from(const fs::path& path, std::uintmax_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto length = static_cast<std::uintmax_t>(in.tellg());
  // Offset 500 in a 120-byte file starts at 120 and gives an empty string, not nothing.
  in.seekg(static_cast<std::streamoff>(std::min(offset, length)));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::optional<std::string> write_text(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::error_code(errno, std::generic_category()).message();
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing here brings out a late write error that the destructor would swallow.
  if (!out.flush()) return std::error_code(errno, std::generic_category()).message();
  return std::nullopt;
}

void remove_quietly(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
}

}  // namespace orvek::display::widget_files
