#pragma once
// The folders the system shell names for us: the user's local application
// data (where the game keeps its settings) and the machine-wide program data
// (where the game's launcher keeps its product files).
//
// A folder that is not configured is absent; callers then treat the files
// below it as missing. Never a relative path: a result is always absolute, so
// what is read or rewritten does not depend on the current directory.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::platform {

enum class KnownFolder {
  /// The per-user local application-data folder.
  local_app_data,
  /// The machine-wide program-data folder.
  program_data,
};

class KnownFolders {
 public:
  KnownFolders() = default;
  virtual ~KnownFolders() = default;
  KnownFolders(const KnownFolders&) = delete;
  KnownFolders& operator=(const KnownFolders&) = delete;

  /// The folder's absolute path, or nothing when it is not configured. The
  /// folder is not checked for existence. Read anew on every call; any thread.
  [[nodiscard]] virtual std::optional<std::filesystem::path> path(KnownFolder folder) const = 0;
};

/// Looks up one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The process environment.
[[nodiscard]] EnvLookup process_env();

/// The known folders of this machine, from `env`.
[[nodiscard]] std::unique_ptr<KnownFolders> make_known_folders(EnvLookup env = process_env());

}  // namespace orvek::platform
