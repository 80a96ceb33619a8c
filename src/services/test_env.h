#pragma once
// A stand-in environment for tests: switches and settings read a map instead
// of the process environment, and every held switch cell starts empty.
//
//   services::ScopedTestEnv env;
//   env->set("ORVEK_SUSPECT_PEAK", "0");
//   EXPECT_FALSE(services::sw::suspect_peak());

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/env_reader.h"

namespace orvek::services {

/// A thread-safe map of variables; values are raw bytes (invalid UTF-8 allowed).
class MapEnvReader final : public EnvReader {
 public:
  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

/// Installs an empty MapEnvReader for the scope and empties the switch cells
/// (and the settings' once-only notices) on entry and exit, so no test sees
/// another's held values.
class ScopedTestEnv {
 public:
  ScopedTestEnv();
  ~ScopedTestEnv();
  ScopedTestEnv(const ScopedTestEnv&) = delete;
  ScopedTestEnv& operator=(const ScopedTestEnv&) = delete;

  MapEnvReader& operator*() { return reader_; }
  MapEnvReader* operator->() { return &reader_; }

  /// Empties the held cells again (for a second reading inside one test).
  void reset_cells();

 private:
  MapEnvReader reader_;
};

}  // namespace orvek::services
