/*
 * Swaps the environment reader for an in-memory map while a test scope lives, clearing held values
 * on both sides of the swap so that none crosses the boundary.
 */
#include "services/test_env.h"

#include "services/settings.h"
#include "services/switches.h"

namespace orvek::services {

void MapEnvReader::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(name), std::string(value));
}

void MapEnvReader::unset(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(name); it != values_.end()) values_.erase(it);
}

std::optional<std::string> MapEnvReader::get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

ScopedTestEnv::ScopedTestEnv() {
  reset_cells();
  install_env_reader(&reader_);
}

ScopedTestEnv::~ScopedTestEnv() {
  // The reader is uninstalled first: reader_ is destroyed right after this body, and an installed
  // pointer to it would dangle.
  install_env_reader(nullptr);
  reset_cells();
}

void ScopedTestEnv::reset_cells() {
  reset_switches_for_test();
  reset_settings_for_test();
}

}  // namespace orvek::services
