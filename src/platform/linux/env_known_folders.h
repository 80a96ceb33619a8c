#pragma once
// Known folders from the environment. The local application data is
// LOCALAPPDATA when set, else the XDG data home ($XDG_DATA_HOME, else
// ~/.local/share); the machine-wide program data is the ORVEK_PROGRAM_DATA
// setting and has no fallback. A value that is empty or not an absolute path
// counts as not set.

#include "platform/known_folders.h"

namespace orvek::platform::linux_os {

class EnvKnownFolders final : public KnownFolders {
 public:
  explicit EnvKnownFolders(EnvLookup env) : env_(std::move(env)) {}

  std::optional<std::filesystem::path> path(KnownFolder folder) const override;

 private:
  [[nodiscard]] std::optional<std::filesystem::path> absolute(std::string_view name) const;

  EnvLookup env_;
};

}  // namespace orvek::platform::linux_os
