#pragma once
// Application hives in the registry substitute's hive format (registry_hive.h).
// "Holding" a hive is an exclusive advisory lock (flock) on its file: the owner
// application takes it while it runs, and a load takes it without waiting, so
// a held hive fails to load at once, as a locked one does on the system.

#include "platform/app_hive.h"

namespace orvek::platform::linux_os {

class FileAppHives final : public AppHives {
 public:
  Result<std::unique_ptr<AppHive>> load_app_hive(const std::filesystem::path& file) override;
};

}  // namespace orvek::platform::linux_os
