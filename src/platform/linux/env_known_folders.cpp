#include "platform/linux/env_known_folders.h"

#include <cstdlib>

namespace orvek::platform::linux_os {

std::optional<std::filesystem::path> EnvKnownFolders::absolute(std::string_view name) const {
  if (!env_) return std::nullopt;
  const std::optional<std::string> value = env_(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  // A relative value would make what we read depend on the current directory.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> EnvKnownFolders::path(KnownFolder folder) const {
  switch (folder) {
    case KnownFolder::local_app_data:
      if (auto local = absolute("LOCALAPPDATA")) return local;
      if (auto xdg = absolute("XDG_DATA_HOME")) return xdg;
      if (auto home = absolute("HOME")) return *home / ".local" / "share";
      return std::nullopt;
    case KnownFolder::program_data:
      return absolute("ORVEK_PROGRAM_DATA");
  }
  return std::nullopt;
}

}  // namespace orvek::platform::linux_os

namespace orvek::platform {

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The environment is only changed at start-up, before other threads run.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::unique_ptr<KnownFolders> make_known_folders(EnvLookup env) {
  return std::make_unique<linux_os::EnvKnownFolders>(std::move(env));
}

}  // namespace orvek::platform
