/*
 * Declares the Linux side of ProcessSetup: one call changes the environment of the current
 * process, the other blocks until the body has left its own thread.
 */
#pragma once
// Environment and sized threads through POSIX.

#include "platform/process_setup.h"

namespace orvek::platform::linux_os {

class LinuxProcessSetup final : public ProcessSetup {
 public:
  [[nodiscard]] Status set_environment_variable(std::string_view name, std::string_view value) override;
  [[nodiscard]] Status run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                                const std::function<void()>& body) override;
};

}  // namespace orvek::platform::linux_os
