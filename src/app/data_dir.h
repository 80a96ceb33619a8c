#pragma once
// The data folder: one per user, holding everything the program writes for
// itself (logs, markers, queues, dumps). Every subsystem finds it here and
// nothing caches it: each call reads the environment again and makes sure
// the folder exists.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orvek::app {

inline constexpr const char* kDataDirName = "app.orvek.desktop";

/// Where the folder is looked for.
struct DataDirSources {
  /// An environment variable's value, or nullopt when it is not set.
  std::function<std::optional<std::string>(const char* name)> env;
  /// The running executable's full path, when known.
  std::optional<std::filesystem::path> executable;
};

/// The folder the sources point to, without touching the disk. The base is
/// the first that is available of: LOCALAPPDATA, APPDATA (each counts when
/// set, even empty), the per-user data folder ($XDG_DATA_HOME when it is an
/// absolute path, else ~/.local/share), the executable's folder, ".".
[[nodiscard]] std::filesystem::path data_dir_for(const DataDirSources& sources);

/// data_dir_for, then creates the folder with its parents and makes it the
/// user's alone (no rights for group and others). A failure prints
/// one "[PATHS] ..." line to standard error and the path is returned anyway:
/// each caller's own file operation then fails and is handled there.
std::filesystem::path resolve_data_dir(const DataDirSources& sources);

/// The same for this process: its environment and the executable path
/// remembered by remember_executable_path(). Any thread.
std::filesystem::path resolve_data_dir();

/// Takes the group's and others' rights from everything below `dir` (the
/// pages' storage holds the account's refresh token): what an older version
/// left as 0755 folders and 0644 files becomes 0700 and 0600. Symbolic
/// links are neither followed nor changed. Best effort: an entry that cannot
/// be changed is left as it is. Once at start, before the logs open.
void make_data_dir_private(const std::filesystem::path& dir);

/// The overlay host's web-view profile folder; not created here (the web view
/// creates it on first use).
[[nodiscard]] std::filesystem::path overlay_webview_data_dir();

/// The sources of resolve_data_dir(): the process environment and the
/// remembered executable path.
[[nodiscard]] DataDirSources process_data_dir_sources();

/// The running executable's path, told once by the composition root so that
/// the folder can fall back to the program's own folder.
class ExecutablePathCell {
 public:
  void set(std::optional<std::filesystem::path> path);
  [[nodiscard]] std::optional<std::filesystem::path> get() const;
  void reset_for_test() { set(std::nullopt); }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

[[nodiscard]] ExecutablePathCell& executable_path_cell();

}  // namespace orvek::app
