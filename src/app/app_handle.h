#pragma once
// What the app core needs of the running application: events to the pages,
// a window operation or two and the way out. The shell provides it in the
// program (ShellAppHandle); tests record what was asked of it.
//
// Any thread; the calls do not wait for the pages.

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvek::shell {
class Shell;
}

namespace orvek::app {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual Status emit_all(std::string_view event, const core::Json& payload) = 0;
  virtual Status emit_to(std::string_view window, std::string_view event, const core::Json& payload) = 0;
  /// A notice nobody may miss: a window without a page gets it once one loads.
  virtual Status emit_all_held(std::string_view event, const core::Json& payload) { return emit_all(event, payload); }
  virtual Status minimise(std::string_view window) = 0;
  /// Runs the exit path and ends the event loop with `exit_code`.
  virtual void exit(int exit_code) = 0;
};

/// The handle of a running shell; it must outlive every user of the handle.
class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(shell::Shell& shell) : shell_(shell) {}
  Status emit_all(std::string_view event, const core::Json& payload) override;
  Status emit_to(std::string_view window, std::string_view event, const core::Json& payload) override;
  Status emit_all_held(std::string_view event, const core::Json& payload) override;
  Status minimise(std::string_view window) override;
  void exit(int exit_code) override;

 private:
  shell::Shell& shell_;
};

}  // namespace orvek::app
