// The shell's windows on a real X server: built from the configuration, the
// pages loaded through the transport with the windows' own cookie, and a
// window manager's close request handed to the shell.
#include "platform/linux/gtk_web_windows.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "platform/linux/gtk_ui_loop.h"
#include "shell/shell.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

std::vector<Atom> atoms_of(Display* display, Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const Atom*>(data);
    atoms.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return atoms;
}

bool has_atom(Display* display, const std::vector<Atom>& atoms, const char* name) {
  const Atom wanted = XInternAtom(display, name, False);
  return std::find(atoms.begin(), atoms.end(), wanted) != atoms.end();
}

// WM_HINTS' input field: whether the window manager may hand the window the focus.
bool accepts_input(Display* display, Window window) {
  XWMHints* hints = XGetWMHints(display, window);
  if (hints == nullptr) return true;
  const bool input = (hints->flags & InputHint) == 0 || hints->input != False;
  XFree(hints);
  return input;
}

// Index of `window` in the root's stacking order, bottom first; -1 when not a child of the root.
int stack_index(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int index = -1;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == window) index = static_cast<int>(i);
    }
  }
  if (children != nullptr) XFree(children);
  return index;
}

int left_edge(Display* display, Window window) {
  Window child = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return x;
}

// Each check asks the X server, so the checks are spaced out.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  return test_support::wait_until(done, limit, 20ms);
}

TEST(GtkWebWindowsTest, OnlyTheShellsOwnPagesAreNavigable) {
  const std::string page = "http://127.0.0.1:41234/index.html";
  struct Case {
    const char* target;
    bool own;
  };
  const Case cases[] = {
      {"http://127.0.0.1:41234/index.html", true},
      {"http://127.0.0.1:41234/", true},
      {"http://127.0.0.1:41234", true},
      {"http://127.0.0.1:41234?x=1", true},
      {"http://127.0.0.1:41234#top", true},
      {"http://127.0.0.1:412345/", false},  // another port that starts alike
      {"http://127.0.0.1:41234.evil.test/", false},
      {"http://127.0.0.1:41234@evil.test/", false},
      {"http://127.0.0.1:9/", false},
      {"https://127.0.0.1:41234/", false},
      {"https://orvek.example/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(is_shell_page(c.target, page), c.own);
  }
  EXPECT_FALSE(is_shell_page("http://127.0.0.1:41234/", "not a url"));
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
      // A bound only stuck web views reach: a full parallel test run on a
      // loaded machine has needed more than 20 s for both pages.
      pages_loaded = within(60s, [&] { return shell.transport_stats().pages_served >= 2; });
      within(60s, [&] { return look_at(display, *main_id).map_state == IsViewable; });
      main = look_at(display, *main_id);
      overlay = look_at(display, *overlay_id);
      if (shell.show("overlay")) {
        within(60s, [&] { return look_at(display, *overlay_id).map_state == IsViewable; });
        overlay_shown = look_at(display, *overlay_id);
      }
      if (shell.hide("overlay")) {
        within(60s, [&] { return look_at(display, *overlay_id).map_state == IsUnmapped; });
        overlay_hidden_again = look_at(display, *overlay_id);
      }
      send_delete_request(display, *main_id);
      close_arrived = within(60s, [&] { return main_closes.load() == 1; });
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

TEST(GtkWebWindowsTest, TheOverlayStaysOutOfTheWayAndComesBackOnTop) {
  auto loop = GtkUiLoop::open();
  if (!loop) GTEST_SKIP() << describe(loop.error());
  GtkWebWindows windows;
  shell::Shell shell(shell::builtin_shell_config(), {}, **loop, &windows);
  ASSERT_TRUE(shell.start());

  int screen_width = 0, reported_width = 0, hidden_left = -1;
  bool focus_hint = true, utility = false, skip_taskbar = false, above = false;
  bool covered = false, raised = false;
  std::jthread checker([&] {
    Display* display = XOpenDisplay(nullptr);
    const auto overlay = shell.native_handle("overlay");
    if (display != nullptr && overlay) {
      screen_width = DisplayWidth(display, DefaultScreen(display));
      reported_width = shell.primary_screen_width().value_or(-1);
      (void)shell.set_no_activate("overlay");
      (void)shell.set_position("overlay", reported_width - 500, 0);
      within(60s, [&] {
        XSync(display, False);
        return left_edge(display, *overlay) == reported_width - 500;
      });
      hidden_left = left_edge(display, *overlay);
      utility = has_atom(display, atoms_of(display, *overlay, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_UTILITY");

      (void)shell.show("overlay");
      within(60s, [&] { return look_at(display, *overlay).map_state == IsViewable; });
      focus_hint = accepts_input(display, *overlay);  // written when the window maps
      const auto state = atoms_of(display, *overlay, "_NET_WM_STATE");
      skip_taskbar = has_atom(display, state, "_NET_WM_STATE_SKIP_TASKBAR");
      above = has_atom(display, state, "_NET_WM_STATE_ABOVE");

      // Another window maps over it; the keeper's two steps bring it back on top.
      const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 200, 0, 0, 0);
      XMapRaised(display, other);
      XSync(display, False);
      covered = stack_index(display, other) > stack_index(display, *overlay);
      (void)shell.post_raise_on_top("overlay", StackStep::topmost);
      (void)shell.post_raise_on_top("overlay", StackStep::top);
      raised = within(60s, [&] {
        XSync(display, False);
        return stack_index(display, *overlay) > stack_index(display, other);
      });
      XDestroyWindow(display, other);
    }
    if (display != nullptr) XCloseDisplay(display);
    shell.exit(0);
  });
  (void)shell.run();
  checker.join();

  EXPECT_GT(screen_width, 0);
  EXPECT_EQ(reported_width, screen_width);
  EXPECT_EQ(hidden_left, screen_width - 500) << "a hidden window already sits where it will appear";
  EXPECT_FALSE(focus_hint) << "the window manager is told never to focus it";
  EXPECT_TRUE(utility);
  EXPECT_TRUE(skip_taskbar);
  EXPECT_TRUE(above);
  EXPECT_TRUE(covered);
  EXPECT_TRUE(raised);
}

// The web view of the window titled `title`; UI thread.
WebKitWebView* view_of_window(const char* title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr && found == nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    const char* shown = gtk_window_get_title(window);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (shown != nullptr && std::string_view(shown) == title && child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      found = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(windows);
  return found;
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<std::promise<std::string>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string text;
  if (value != nullptr) {
    gchar* chars = jsc_value_to_string(value);
    text = chars != nullptr ? chars : "";
    g_free(chars);
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  answer->set_value(text);
  delete answer;
}

// Runs `script` in the main window's page, as that page's own script would,
// and gives what it evaluates to as text ("" when it could not run).
std::string run_in_main_page(platform::UiLoop& loop, const std::string& script) {
  auto* answer = new std::promise<std::string>();
  std::future<std::string> result = answer->get_future();
  const bool queued = loop.dispatch([answer, script] {
    WebKitWebView* view = view_of_window("Orvek — AI Valorant Coach");
    if (view == nullptr) {
      answer->set_value("");
      delete answer;
      return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, &on_script_done, answer);
  });
  if (!queued) {
    delete answer;
    return "";
  }
  if (result.wait_for(60s) != std::future_status::ready) return "";
  return result.get();
}

// Every file below `folder` that holds `text`.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::string> holding;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) holding.push_back(entry.path().string());
  }
  return holding;
}

struct StoredKey {
  const char* group;
  const char* key;
  const char* value;
};

// What the page stores "for good": its preferences under orvek_ keys and the
// account session the sign-in keeps under its sb- key.
const StoredKey kStoredKeys[] = {
    {"preference", "orvek_onboarded_v1", "1"},
    {"account session", "sb-project-auth-token",
     R"({"access_token":"eyJhbGciOiJIUzI1NiJ9.e30.c2ln","refresh_token":"r-1","expires_at":1900000000})"},
};

// One start of the shell's windows on the data folder, as the program makes
// it; `in_page` runs once the main page has loaded, then the shell exits.
struct StartOutcome {
  std::uint16_t port = 0;
  std::string page_answer;
};

StartOutcome start_on(const std::filesystem::path& data, const std::string& script,
                      const std::function<void(shell::Shell&)>& prepare = {}) {
  StartOutcome outcome;
  auto loop = GtkUiLoop::open();
  if (!loop) return outcome;
  GtkWebWindows windows(data / "shell-webview");
  shell::Shell shell(shell::builtin_shell_config(), {}, **loop, &windows);
  shell.set_kept_port_file(data / "shell-port.txt");
  if (prepare) prepare(shell);
  if (!shell.start()) return outcome;
  outcome.port = shell.port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(shell.port());
  // Until the page of our origin has loaded, the view answers "not yet".
  const std::string guarded = "(() => { if (location.origin !== " + core::dump_json(core::Json(origin)) +
                              " || document.readyState === 'loading') return 'not yet'; " + script + " })()";
  std::jthread checker([&] {
    within(60s, [&] {
      outcome.page_answer = run_in_main_page(**loop, guarded);
      return !outcome.page_answer.empty() && outcome.page_answer != "not yet";
    });
    shell.exit(0);
  });
  (void)shell.run();
  return outcome;
}

TEST(GtkWebWindowsTest, WhatThePageStoresIsReadAgainAfterARestart) {
  if (!GtkUiLoop::open()) GTEST_SKIP() << "no display";
  orvek::test::TempDir data;

  std::string write = "";
  std::string read = "return JSON.stringify([";
  for (const StoredKey& k : kStoredKeys) {
    write += "localStorage.setItem(" + core::dump_json(core::Json(k.key)) + ", " + core::dump_json(core::Json(k.value)) + "); ";
    read += "localStorage.getItem(" + core::dump_json(core::Json(k.key)) + "),";
  }
  write += "return 'written';";
  read += "]);";

  const StartOutcome first = start_on(data.path(), write);
  ASSERT_NE(first.port, 0);
  ASSERT_EQ(first.page_answer, "written");
  EXPECT_TRUE(files_holding(data.path(), "orvek_session_").empty())
      << "the windows' session cookie of a start never reaches the disk";

  const StartOutcome second = start_on(data.path(), read);
  EXPECT_EQ(second.port, first.port) << "the pages keep their origin";
  const auto read_back = core::parse_json(second.page_answer);
  ASSERT_TRUE(read_back && read_back->is_array()) << second.page_answer;
  for (std::size_t i = 0; i < std::size(kStoredKeys); ++i) {
    SCOPED_TRACE(kStoredKeys[i].group);
    EXPECT_EQ((*read_back)[i], core::Json(kStoredKeys[i].value));
  }
  EXPECT_TRUE(files_holding(data.path(), "orvek_session_").empty());
}

TEST(GtkWebWindowsTest, ALinkOutOfThePagesReachesTheShellsOpenerAndThePageStays) {
  if (!GtkUiLoop::open()) GTEST_SKIP() << "no display";
  orvek::test::TempDir data;
  std::mutex mutex;
  std::vector<std::string> handed;
  const auto record = [&](shell::Shell& shell) {
    shell.set_external_opener([&](std::string_view url) -> Result<void> {  // Status is an Xlib macro here
      std::lock_guard lock(mutex);
      handed.emplace_back(url);
      return {};
    });
  };
  // As the support page's link is followed: a click on an anchor.
  const StartOutcome clicked = start_on(data.path(),
                                        "const a = document.createElement('a'); a.href = 'mailto:help@orvek.example'; "
                                        "document.body.appendChild(a); a.click(); return location.href;",
                                        record);
  ASSERT_NE(clicked.port, 0);
  EXPECT_EQ(clicked.page_answer.rfind("http://127.0.0.1:" + std::to_string(clicked.port) + "/", 0), 0u)
      << clicked.page_answer;
  const bool arrived = within(10s, [&] {
    std::lock_guard lock(mutex);
    return !handed.empty();
  });
  std::lock_guard lock(mutex);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(handed, std::vector<std::string>{"mailto:help@orvek.example"});
}

}  // namespace
}  // namespace orvek::platform::linux_os
