#pragma once
// Process-level facilities start-up needs before the shell exists: one
// environment variable that libraries created later read, and a thread with
// a stack larger than the platform's default for building the shell.

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace orvek::platform {

class ProcessSetup {
 public:
  ProcessSetup() = default;
  virtual ~ProcessSetup() = default;
  ProcessSetup(const ProcessSetup&) = delete;
  ProcessSetup& operator=(const ProcessSetup&) = delete;

  /// Sets `name` to `value` for this process and the processes it starts
  /// later. Main thread, while no other thread reads the environment.
  /// "env_set_failed" (detail: the OS error).
  [[nodiscard]] virtual Status set_environment_variable(std::string_view name, std::string_view value) = 0;

  /// Runs `body` on a new thread named `name` whose stack holds
  /// `stack_bytes`, and waits for it to end. An exception that escapes
  /// `body` is handled as at every thread entry (logged, reported) and makes
  /// the result "thread_body_failed". "thread_create_failed" when the OS
  /// refuses the thread (`body` has then not run); "thread_join_failed" when
  /// the thread cannot be waited for.
  [[nodiscard]] virtual Status run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                                        const std::function<void()>& body) = 0;
};

}  // namespace orvek::platform
