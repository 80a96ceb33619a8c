#include "app/log_rotation.h"

#include <system_error>

namespace orvek::app {

void rotate_log_set(const std::filesystem::path& log, std::string_view prev, std::string_view prev2,
                    std::string_view prev3) {
  const std::filesystem::path folder = log.parent_path();
  std::error_code ignored;
  std::filesystem::remove(folder / prev3, ignored);
  std::filesystem::rename(folder / prev2, folder / prev3, ignored);
  std::filesystem::rename(folder / prev, folder / prev2, ignored);
  std::filesystem::rename(log, folder / prev, ignored);
}

}  // namespace orvek::app
