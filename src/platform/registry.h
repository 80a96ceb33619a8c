#pragma once
// The system's key/value registry: hives of keys, each key holding named,
// typed values. Key paths are written with "\" between their parts
// ("Software\Microsoft\Windows NT\CurrentVersion"); parts and value names
// compare without regard to ASCII case, as the system's registry does.
//
// Every method may be called from any thread. Writes of one hive take turns,
// also across processes, so two writers never lose each other's values.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace orvek::platform {

enum class RegistryHive {
  /// The signed-in user's settings.
  current_user,
  /// Machine-wide settings.
  local_machine,
};

/// A value's data: text, a 32-bit or a 64-bit number, or raw bytes.
using RegistryData = std::variant<std::string, std::uint32_t, std::uint64_t, std::vector<std::uint8_t>>;

struct RegistryValue {
  /// "" is the key's default value.
  std::string name;
  RegistryData data;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

class Registry {
 public:
  Registry() = default;
  virtual ~Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// Every value of `key`, in the order they were first written.
  /// Errors: "registry_key_missing", "registry_unreadable", "registry_corrupt".
  [[nodiscard]] virtual Result<std::vector<RegistryValue>> values(RegistryHive hive, std::string_view key) = 0;

  /// One value of `key`, or nothing when the key exists without it.
  /// Errors: as values().
  [[nodiscard]] virtual Result<std::optional<RegistryData>> value(RegistryHive hive, std::string_view key,
                                                                  std::string_view name) = 0;

  /// Creates or replaces a value, creating the key and its parents as needed.
  /// Errors: "registry_bad_key" (empty path), "registry_unreadable",
  /// "registry_corrupt" (an existing hive is never overwritten when it cannot
  /// be read), "registry_write_failed".
  [[nodiscard]] virtual Status set_value(RegistryHive hive, std::string_view key, const RegistryValue& value) = 0;

  /// Removes a value; removing one that is not there succeeds.
  /// Errors: as set_value().
  [[nodiscard]] virtual Status delete_value(RegistryHive hive, std::string_view key, std::string_view name) = 0;
};

/// The file-backed registry: one file per hive below `root`.
[[nodiscard]] std::unique_ptr<Registry> make_file_registry(std::filesystem::path root);

}  // namespace orvek::platform
