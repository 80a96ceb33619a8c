#pragma once
// A fresh directory per test, removed with everything in it afterwards.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvek::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  /// Writes `content` to `name` (folders created as needed) and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view content) const;
  /// The whole file, or "" when it cannot be read.
  [[nodiscard]] std::string read(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace orvek::test
