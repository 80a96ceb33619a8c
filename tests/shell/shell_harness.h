#pragma once
// A shell running on a UI thread of its own, a fake set of windows, and a
// client that talks to the shell's transport the way a page does.

#include <httplib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/web_windows.h"
#include "shell/headless_loop.h"
#include "shell/shell.h"
#include "support/wait_until.h"

namespace orvek::shell::test {

using test_support::wait_until;

class FakeWebWindows final : public platform::WebWindows {
 public:
  struct Op {
    std::string name;
    std::string label;
    std::thread::id thread;
  };

  Status create(const std::vector<platform::WebWindowSpec>& windows, const platform::WebSessionCookie& cookie) override;
  void set_event_handler(std::function<void(const platform::WindowEvent&)> handler) override;
  Status show(std::string_view label) override { return record("show", label); }
  Status hide(std::string_view label) override { return record("hide", label); }
  Status minimise(std::string_view label) override { return record("minimise", label); }
  Status set_position(std::string_view label, int x, int y) override;
  Status set_size(std::string_view label, int width, int height) override;
  Status set_click_through(std::string_view label, bool on) override { return record(on ? "click_through" : "solid", label); }
  Result<platform::WindowId> native_handle(std::string_view label) override;
  Result<platform::WebWindowState> state(std::string_view label) override;
  Status set_no_activate(std::string_view label) override { return record("no_activate", label); }
  Status raise_on_top(std::string_view label, platform::StackStep step) override {
    return record(step == platform::StackStep::topmost ? "raise topmost" : "raise top", label);
  }
  Result<int> primary_screen_width() override { return 1920; }

  /// As the window manager would: a close request of `label`, on the UI thread.
  void request_close(std::string_view label);
  /// As the platform does after refusing a page's new window or foreign page.
  void refuse_foreign_page(std::string_view label, std::string url);

  std::vector<platform::WebWindowSpec> created() const;
  platform::WebSessionCookie cookie() const;
  std::vector<Op> ops() const;

 private:
  Status record(std::string name, std::string_view label);

  mutable std::mutex mutex_;
  std::vector<platform::WebWindowSpec> created_;
  platform::WebSessionCookie cookie_;
  std::vector<Op> ops_;
  std::function<void(const platform::WindowEvent&)> handler_;
};

/// Runs start() and run() of a shell on a thread that plays the main thread.
class ShellHarness {
 public:
  explicit ShellHarness(platform::WebWindows* windows = nullptr);
  ~ShellHarness();

  Shell& shell() { return shell_; }
  platform::UiLoop& loop() { return loop_; }
  [[nodiscard]] Status start();
  /// Waits for run() to return (after an exit) and gives its outcome.
  RunOutcome finish();
  [[nodiscard]] std::thread::id ui_thread() const { return ui_id_; }

 private:
  HeadlessLoop loop_;
  Shell shell_;
  RunOutcome outcome_;
  std::thread::id ui_id_;
  std::jthread ui_;
};

/// Sends `request` as it is over a fresh connection and returns the answer's
/// head (at most five seconds' wait). For requests no well-behaved client
/// would send.
std::string raw_exchange(std::uint16_t port, const std::string& request);

/// Talks to a shell's transport with its session cookie.
class ShellClient {
 public:
  ShellClient(std::uint16_t port, std::string cookie) : port_(port), cookie_(std::move(cookie)) {}
  /// Follows a headless shell's sign-in link; the cookie it hands out.
  static std::string sign_in(const std::string& url);

  httplib::Client client() const;
  httplib::Headers headers() const { return {{"Cookie", cookie_}}; }
  /// The transport's JSON answer to one call, or {"transport": status}.
  core::Json invoke(const std::string& command, const core::Json& args = core::Json::object(),
                    const std::string& window = "main") const;

 private:
  std::uint16_t port_;
  std::string cookie_;
};

}  // namespace orvek::shell::test
