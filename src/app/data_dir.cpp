#include "app/data_dir.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/data_files.h"

namespace orvek::app {

namespace {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> user_data_home(const DataDirSources& sources) {
  // The XDG rule: a relative XDG_DATA_HOME is ignored, an empty one means unset.
  if (auto xdg = sources.env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path path(*xdg);
    if (path.is_absolute()) return path;
  }
  if (auto home = sources.env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::filesystem::path base_folder(const DataDirSources& sources) {
  if (sources.env) {
    if (auto local = sources.env("LOCALAPPDATA")) return *local;
    if (auto roaming = sources.env("APPDATA")) return *roaming;
    if (auto home = user_data_home(sources)) return *home;
  }
  if (sources.executable && sources.executable->has_parent_path()) return sources.executable->parent_path();
  return ".";
}

constexpr std::filesystem::perms kOthersRights = std::filesystem::perms::group_all | std::filesystem::perms::others_all;

}  // namespace

std::filesystem::path data_dir_for(const DataDirSources& sources) { return base_folder(sources) / kDataDirName; }

std::filesystem::path resolve_data_dir(const DataDirSources& sources) {
  std::filesystem::path dir = data_dir_for(sources);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The folder itself closed is what keeps its contents from other users,
  // whatever mode a library gives the files it writes there.
  if (!ec) {
    std::error_code closing;
    std::filesystem::permissions(dir, kOthersRights, std::filesystem::perm_options::remove, closing);
  }
  if (ec) {
    // Standard error, not the log: the log itself lives in this folder.
    const std::string line = "[PATHS] veri dizini oluşturulamadı " + dir.string() + ": " + ec.message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return dir;
}

DataDirSources process_data_dir_sources() { return DataDirSources{process_env, executable_path_cell().get()}; }

std::filesystem::path resolve_data_dir() { return resolve_data_dir(process_data_dir_sources()); }

void make_data_dir_private(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(dir, kOthersRights, fs::perm_options::remove, ec);
  // Not following links: a link in the folder may point anywhere, and what it
  // points to is not ours to change.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_error;
    if (it->is_symlink(entry_error) || entry_error) continue;
    fs::permissions(it->path(), kOthersRights, fs::perm_options::remove, entry_error);
  }
}

std::filesystem::path overlay_webview_data_dir() { return resolve_data_dir() / files::kOverlayWebview; }

void ExecutablePathCell::set(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::filesystem::path> ExecutablePathCell::get() const {
  std::lock_guard lock(mutex_);
  return path_;
}

ExecutablePathCell& executable_path_cell() {
  static ExecutablePathCell cell;
  return cell;
}

}  // namespace orvek::app
