/*
 * Reads and replaces small text files. Reading checks the size, then UTF-8, then trims, and a
 * failure carries a code that unread_reason turns into log text. Replacing writes a temporary in
 * the same folder and renames it over the target, so the target is untouched until its new content
 * is complete.
 */
#include "app/small_file.h"

#include <fmt/format.h>

#include <random>
#include <system_error>

#include "app/text_util.h"

namespace orvek::app {

namespace {

const std::string& process_token() {
  static const std::string token = [] {
    std::random_device device;
    const std::uint64_t high = device();
    // The first draw fills the high 32 bits, the second the low: 0xabcd and 0x12345678 give
    // "0000abcd12345678".
    return fmt::format("{:016x}", (high << 32) ^ device());
  }();
  return token;
}

}  // namespace

Result<std::string> read_trimmed_text(platform::RawFiles& files, const std::filesystem::path& path) {
  auto text = files.read_small_file(path, kSmallFileMaxBytes);
  if (!text) return fail(text.error());
  if (!is_valid_utf8(*text)) return fail("not_utf8", path.string() + ": not UTF-8 text");
  return std::string(trim(*text));
}

std::optional<std::string> unread_reason(const Error& error) {
  if (error.code == "file_missing") return std::nullopt;
  if (error.code == "not_regular_file") return std::string("düz bir dosya değil");
  if (error.code == "file_too_large") return fmt::format("{} bayttan büyük", kSmallFileMaxBytes);
  if (error.code == "not_utf8") return std::string("UTF-8 metin değil");
  return "okunamadı: " + error.detail;
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += "." + process_token() + ".tmp";
  return temp;
}

Status replace_file(platform::RawFiles& files, const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path temp = temporary_sibling(path);
  std::error_code ignored;
  {
    auto file = files.open(temp, platform::OpenMode::truncate);
    if (!file) return fail(file.error());
    if (auto written = (*file)->write_all(content); !written) {
      // Closed before removal, as Windows normally refuses to delete a file that is open.
      file->reset();
      std::filesystem::remove(temp, ignored);
      return fail(written.error());
    }
  }
  // The block above has closed the temporary by now, ready for the rename.
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ignored);
    return fail("rename_failed", path.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace orvek::app
