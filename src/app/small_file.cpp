#include "app/small_file.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "app/text_util.h"

namespace orvek::app {

namespace {

const std::string& process_token() {
  static const std::string token = [] {
    std::random_device device;
    const std::uint64_t high = device();
    return fmt::format("{:016x}", (high << 32) ^ device());
  }();
  return token;
}

}  // namespace

Result<std::string> read_trimmed_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("file_unreadable", path.string() + ": cannot open");
  std::string text;
  try {
    // The stream library throws on a read error (a folder in the file's place) even without an exception mask.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    return fail("file_unreadable", path.string() + ": " + e.what());
  }
  if (in.bad()) return fail("file_unreadable", path.string() + ": read failed");
  if (!is_valid_utf8(text)) return fail("file_unreadable", path.string() + ": not UTF-8 text");
  return std::string(trim(text));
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
      file->reset();
      std::filesystem::remove(temp, ignored);
      return fail(written.error());
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ignored);
    return fail("rename_failed", path.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace orvek::app
