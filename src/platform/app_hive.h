#pragma once
// Application hives: a registry hive kept in a file of an application's own
// (its settings.dat), loaded on demand. The application that owns a hive holds
// it while it runs, so a hive whose owner is running cannot be loaded; and
// while this program has it loaded, the owner cannot load it either. Closing
// the hive (destroying the object) unloads it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/registry.h"

namespace orvek::platform {

class AppHive {
 public:
  AppHive() = default;
  virtual ~AppHive() = default;
  AppHive(const AppHive&) = delete;
  AppHive& operator=(const AppHive&) = delete;

  /// Whether the key exists (stored, or the parent of a stored key).
  [[nodiscard]] virtual bool has_key(std::string_view key) const = 0;
  /// One value of an existing key; nothing when the key lacks it.
  /// Errors: "registry_key_missing".
  [[nodiscard]] virtual Result<std::optional<RegistryData>> value(std::string_view key, std::string_view name) const = 0;
  /// Creates or replaces a value and writes the hive file at once.
  /// Errors: "registry_key_missing", "registry_write_failed".
  [[nodiscard]] virtual Status set_value(std::string_view key, const RegistryValue& value) = 0;
};

class AppHives {
 public:
  AppHives() = default;
  virtual ~AppHives() = default;
  AppHives(const AppHives&) = delete;
  AppHives& operator=(const AppHives&) = delete;

  /// Loads the hive in `file` for reading and writing. Any thread.
  /// Errors: "registry_hive_missing", "registry_hive_locked" (its owner, or
  /// another loader, holds it), "registry_unreadable", "registry_corrupt".
  [[nodiscard]] virtual Result<std::unique_ptr<AppHive>> load_app_hive(const std::filesystem::path& file) = 0;
};

}  // namespace orvek::platform
