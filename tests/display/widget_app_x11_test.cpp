// orvek-widget on a private X server: started before any bridge listens, it
// shows the bridge page once the bridge comes up, and the desktop program's
// click-through pass makes its window let clicks through.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "display/bridge_server.h"
#include "display/widget_click_through.h"
#include "platform/linux/proc_process_probe.h"
#include "platform/linux/x11_window_finder.h"
#include "platform/linux/x11_window_input.h"
#include "platform/linux/x11_test_display.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

extern char** environ;

namespace orvek::display {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage =
    "<!doctype html><html><head><title>ORVEK_GB_WIDGET</title></head><body>card</body></html>";

BridgeConfig bridge_on(std::uint16_t port) {
  BridgeConfig config;
  config.port = port;
  config.page = kPage;
  return config;
}

class WidgetProcess {
 public:
  WidgetProcess(const std::string& display, const std::string& url, const std::filesystem::path& home) {
    std::vector<std::string> env_text{"DISPLAY=" + display, "ORVEK_WIDGET_URL=" + url, "NO_AT_BRIDGE=1",
                                      "HOME=" + home.string()};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = ORVEK_WIDGET_APP;
    std::string activate = "--activate", uri = "ms-gamebarwidget://launch", launch = "--launch";
    char* argv[] = {program.data(), activate.data(), uri.data(), launch.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) pid_ = 0;
  }
  ~WidgetProcess() { end(); }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

std::optional<platform::TopLevelWindow> window_titled(platform::WindowFinder& finder, std::string_view fragment,
                                                      pid_t pid) {
  auto windows = finder.list_windows();
  if (!windows) return std::nullopt;
  for (const auto& window : *windows) {
    if (window.title.find(fragment) != std::string::npos && (window.pid == 0 || window.pid == static_cast<std::uint32_t>(pid))) {
      return window;
    }
  }
  return std::nullopt;
}

TEST(WidgetAppX11, ShowsTheBridgePageOnceItComesUpAndTurnsClickThrough) {
  auto server = test::PrivateXServer::start(1280, 720);
  if (!server) GTEST_SKIP() << "Xvfb cannot run here";

  // A free port, released again so that nothing answers there at first.
  std::uint16_t port = 0;
  {
    BridgeServer probe(bridge_on(0));
    ASSERT_TRUE(probe.start_bridge());
    port = probe.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?mode=widget";
  orvek::test::TempDir home;
  WidgetProcess widget(server->name(), url, home.path());
  ASSERT_GT(widget.pid(), 0);

  auto finder = platform::linux_os::X11WindowFinder::open(server->name().c_str());
  ASSERT_TRUE(finder);
  // The window shows the address while the page cannot load.
  // Generous ceilings keep this steady on a loaded machine; a window search
  // is costly, so it is not repeated back to back.
  ASSERT_TRUE(test_support::wait_until([&] { return window_titled(**finder, url, widget.pid()).has_value(); }, 60s, 50ms));
  EXPECT_FALSE(window_titled(**finder, "ORVEK_GB_WIDGET", widget.pid()));

  BridgeServer bridge(bridge_on(port));
  ASSERT_TRUE(bridge.start_bridge());
  // The next retry (every 3 s) loads the page, whose title the window takes.
  ASSERT_TRUE(test_support::wait_until(
      [&] { return window_titled(**finder, "ORVEK_GB_WIDGET", widget.pid()).has_value(); }, 60s, 50ms));

  auto input = platform::x11::X11WindowInput::open(server->name());
  ASSERT_TRUE(input);
  platform::linux_os::ProcProcessProbe processes;
  WidgetClickThrough click_through(**finder, input->get(), [&processes](std::uint32_t pid) -> std::optional<std::string> {
    auto name = processes.image_name(pid);
    if (!name) return std::nullopt;
    return *name;
  });
  click_through.find_widget_windows();
  const auto shown = window_titled(**finder, "ORVEK_GB_WIDGET", widget.pid());
  ASSERT_TRUE(shown);
  const auto through = (*input)->is_click_through(shown->id);
  ASSERT_TRUE(through);
  EXPECT_TRUE(*through);

  // It keeps nothing: no web-view data or cache of its own in the user's folders.
  widget.end();
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(home.path(), error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string found = it->path().string();
    EXPECT_EQ(found.find("orvek-widget"), std::string::npos) << found;
    EXPECT_EQ(found.find("webkitgtk"), std::string::npos) << found;
  }
}

}  // namespace
}  // namespace orvek::display
