// The shell's windows on a real X server: built from the configuration, the
// pages loaded through the transport with the windows' own cookie, and a
// window manager's close request handed to the shell.
#include "platform/linux/gtk_web_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/gtk_ui_loop.h"
#include "shell/shell.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvek::platform::linux_os {
namespace {

using namespace std::chrono_literals;

struct SeenWindow {
  std::string title;
  int width = 0;
  int height = 0;
  int y = 0;
  int map_state = -1;
};

std::string utf8_title(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  std::string title;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

SeenWindow look_at(Display* display, Window window) {
  SeenWindow seen;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return seen;
  Window child = 0;
  int x = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &seen.y, &child);
  seen.title = utf8_title(display, window);
  seen.width = attributes.width;
  seen.height = attributes.height;
  seen.map_state = attributes.map_state;
  return seen;
}

// What a window manager sends when the user clicks a window's close button.
void send_delete_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

template <typename Fn>
bool within(std::chrono::milliseconds limit, Fn&& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(GtkWebWindowsTest, WindowsFromTheConfigurationAndTheirCloseRequests) {
  auto loop = GtkUiLoop::open();
  if (!loop) GTEST_SKIP() << describe(loop.error());
  GtkWebWindows windows;
  shell::Shell shell(shell::builtin_shell_config(), {}, **loop, &windows);
  std::atomic<int> main_closes{0};
  std::atomic<int> other_closes{0};
  shell.set_close_handler([&](shell::Shell&, shell::CloseRequest& request) {
    (request.label() == "main" ? main_closes : other_closes).fetch_add(1);
    request.prevent_close();
  });
  ASSERT_TRUE(shell.start());

  SeenWindow main, overlay, overlay_shown, overlay_hidden_again;
  bool pages_loaded = false;
  bool close_arrived = false;
  std::jthread checker([&] {
    Display* display = XOpenDisplay(nullptr);
    const auto main_id = shell.native_handle("main");
    const auto overlay_id = shell.native_handle("overlay");
    if (display != nullptr && main_id && overlay_id) {
      pages_loaded = within(20s, [&] { return shell.transport_stats().pages_served >= 2; });
      within(5s, [&] { return look_at(display, *main_id).map_state == IsViewable; });
      main = look_at(display, *main_id);
      overlay = look_at(display, *overlay_id);
      if (shell.show("overlay")) {
        within(5s, [&] { return look_at(display, *overlay_id).map_state == IsViewable; });
        overlay_shown = look_at(display, *overlay_id);
      }
      if (shell.hide("overlay")) {
        within(5s, [&] { return look_at(display, *overlay_id).map_state == IsUnmapped; });
        overlay_hidden_again = look_at(display, *overlay_id);
      }
      send_delete_request(display, *main_id);
      close_arrived = within(5s, [&] { return main_closes.load() == 1; });
    }
    if (display != nullptr) XCloseDisplay(display);
    shell.exit(0);
  });
  const shell::RunOutcome outcome = shell.run();
  checker.join();

  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(pages_loaded) << "both pages came through the transport";
  EXPECT_EQ(shell.transport_stats().refused, 0u) << "the windows' cookie opened every request";

  EXPECT_EQ(main.title, "Orvek — AI Valorant Coach");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 680);
  EXPECT_EQ(main.map_state, IsViewable);

  EXPECT_EQ(overlay.title, "ORVEK Overlay");
  EXPECT_EQ(overlay.width, 480);
  EXPECT_EQ(overlay.height, 760);
  EXPECT_EQ(overlay.y, 40);
  EXPECT_EQ(overlay.map_state, IsUnmapped) << "the overlay waits hidden for its first card";

  EXPECT_EQ(overlay_shown.map_state, IsViewable);
  EXPECT_EQ(overlay_shown.y, 40);
  EXPECT_EQ(overlay_shown.width, 480);
  EXPECT_EQ(overlay_hidden_again.map_state, IsUnmapped);

  EXPECT_TRUE(close_arrived);
  EXPECT_EQ(other_closes.load(), 0);
}

}  // namespace
}  // namespace orvek::platform::linux_os
