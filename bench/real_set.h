#pragma once
// Where the labelled real screenshots are: ORVEK_REAL_FRAMES, else
// ../shared/hud-real from the working folder. They stay outside the repository.

#include <cstdlib>
#include <filesystem>

namespace orvek::bench {

inline std::filesystem::path real_set_folder() {
  if (const char* env = std::getenv("ORVEK_REAL_FRAMES"); env != nullptr && *env != '\0') return env;
  return std::filesystem::path("..") / "shared" / "hud-real";
}

}  // namespace orvek::bench
