#pragma once
// The registry substitute: one JSON file per hive below a root folder
// ("current_user.json", "local_machine.json"). Readers need no lock, since a
// hive file is only ever replaced whole by a rename. Writers hold an exclusive
// lock on the hive's lock file ("<hive>.lock") from reading the hive to
// renaming the new one into place, so writers in other processes take turns.

#include <filesystem>
#include <mutex>

#include "platform/known_folders.h"
#include "platform/registry.h"

namespace orvek::platform::linux_os {

struct HiveContent;

class FileRegistry final : public Registry {
 public:
  explicit FileRegistry(std::filesystem::path root) : root_(std::move(root)) {}

  Result<std::vector<RegistryValue>> values(RegistryHive hive, std::string_view key) override;
  Result<std::optional<RegistryData>> value(RegistryHive hive, std::string_view key, std::string_view name) override;
  Status set_value(RegistryHive hive, std::string_view key, const RegistryValue& value) override;
  Status delete_value(RegistryHive hive, std::string_view key, std::string_view name) override;

  [[nodiscard]] std::filesystem::path hive_file(RegistryHive hive) const;

 private:
  [[nodiscard]] Result<HiveContent> load(RegistryHive hive) const;
  template <typename Edit>
  Status edit(RegistryHive hive, Edit&& edit);

  const std::filesystem::path root_;
  // Writers of this process take turns before they queue for the file lock.
  std::mutex write_mutex_;
};

/// ORVEK_REGISTRY_ROOT when set to an absolute path, else "registry" in `data_dir`.
[[nodiscard]] std::filesystem::path registry_root(const EnvLookup& env, const std::filesystem::path& data_dir);

}  // namespace orvek::platform::linux_os
