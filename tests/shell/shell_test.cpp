/*
 * Drives a whole shell through its transport and its C++ interface and checks what comes out:
 * replies, events, window operations, run events and the final outcome. A harness runs the shell
 * on a UI thread, a client plays the page, and fake windows record what reaches them; a harness
 * without them gives a headless shell. Handlers are mostly set before start(), and values that
 * handlers write without a lock are read only after finish() has joined the UI thread.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>

#include "shell_harness.h"

namespace orvek::shell {
namespace {

using test::FakeWebWindows;
using test::ShellClient;
using test::ShellHarness;

// One call as the dispatcher saw it, with the thread it ran on.
struct DispatchedCall {
  std::string command;
  core::Json args;
  std::string window;
  std::thread::id thread;
};

// A small command set: what the program's dispatcher will look like to the shell.
class ShellTest : public ::testing::Test {
 protected:
  // Must come before start(), so that no call arrives without a dispatcher. The lambda keeps
  // `this`, which holds because the harness is a local of the test body and is gone before the
  // fixture is.
  void wire(ShellHarness& harness) {
    harness.shell().set_dispatcher([this](Invocation& call) {
      {
        // Recorded before the command is looked at, so a call that throws or is turned down counts
        // too. The lock ends with this block and is not held while a reply is given.
        std::lock_guard lock(mutex_);
        calls_.push_back({call.command, call.args, call.window, std::this_thread::get_id()});
      }
      if (call.command == "echo") {
        call.resolver.resolve(call.args);
        return true;
      }
      // Neither resolves nor returns: the shell has to turn the exception's text into the page's
      // error reply.
      if (call.command == "boom") throw std::runtime_error("kaboom");
      if (call.command == "later") {
        // The resolver moves into the worker, so the reply can come after the dispatcher has
        // returned. Returning true says the call is taken, though it may have no answer yet. The
        // fixture's jthread member joins the worker at the latest when the fixture is destroyed.
        later_ = std::jthread([resolver = std::move(call.resolver)]() mutable { resolver.resolve("from a worker"); });
        return true;
      }
      // False means the command is unknown here, and the page gets "Command ... not found".
      return false;
    });
  }

  // Needs a started shell without windows. With windows the sign-in link is empty, so those tests
  // build their client from the cookie the fake windows received.
  ShellClient headless_client(ShellHarness& harness) {
    return ShellClient(harness.shell().port(), ShellClient::sign_in(harness.shell().sign_in_url()));
  }

  std::vector<DispatchedCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::mutex mutex_;
  std::vector<DispatchedCall> calls_;
  std::jthread later_;
};

TEST_F(ShellTest, CommandsReachTheDispatcherOnTheUiThread) {
  ShellHarness harness;
  wire(harness);
  ASSERT_TRUE(harness.start());
  const ShellClient page = headless_client(harness);

  const struct {
    const char* command;
    core::Json reply;
  } cases[] = {
      {"echo", {{"ok", {{"lang", "en"}}}}},
      {"later", {{"ok", "from a worker"}}},
      {"boom", {{"err", "Command boom failed: kaboom"}}},
      {"start_watch", {{"err", "Command start_watch not found"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The call is sent in the overlay's name, so that a shell falling back to the client's default
    // window, main, would fail the check on the recorded window below.
    EXPECT_EQ(page.invoke(c.command, {{"lang", "en"}}, "overlay"), c.reply);
  }
  const auto seen = calls();
  // All four calls are expected, the one that threw and the unknown one included.
  ASSERT_EQ(seen.size(), 4u);
  for (const DispatchedCall& call : seen) {
    SCOPED_TRACE(call.command);
    EXPECT_EQ(call.args, (core::Json{{"lang", "en"}}));
    EXPECT_EQ(call.window, "overlay");
    EXPECT_EQ(call.thread, harness.ui_thread());
  }
}

TEST_F(ShellTest, ShellCommandsAreAnsweredByTheShellItself) {
  FakeWebWindows windows;
  ShellHarness harness(&windows);
  wire(harness);
  ASSERT_TRUE(harness.start());
  const auto cookie = windows.cookie();
  const ShellClient page(harness.shell().port(), cookie.name + "=" + cookie.value);

  const struct {
    const char* command;
    core::Json args;
    core::Json reply;
  } cases[] = {
      {"plugin:app|version", {}, {{"ok", "1.0.23"}}},
      {"plugin:app|name", {}, {{"err", "Command plugin:app|name not found"}}},
      {"plugin:updater|check", {}, {{"err", "Command plugin:updater|check not found"}}},
      {"plugin:event|emit", {{"event", "ui-lang"}, {"payload", {{"lang", "tr"}}}}, {{"ok", nullptr}}},
      {"plugin:event|emit", {{"event", "bad name"}}, {{"err", "invalid event name: bad name"}}},
      {"plugin:event|emit", {{"payload", 1}}, {{"err", "plugin:event|emit needs a text \"event\""}}},
      {"plugin:window|minimize", {{"label", "main"}}, {{"ok", nullptr}}},
      {"plugin:window|hide", {{"label", "widget"}}, {{"err", "window widget not found"}}},
      {"plugin:window|show", {}, {{"err", "plugin:window|show needs a text \"label\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Rows without arguments hold null; they are sent as an empty object, the same as invoke()
    // sends by default.
    EXPECT_EQ(page.invoke(c.command, c.args.is_null() ? core::Json::object() : c.args), c.reply);
  }
  EXPECT_TRUE(calls().empty()) << "plugin calls never reach the dispatcher";
  const auto ops = windows.ops();
  // Of the three window commands only minimize gets through to the windows. The unknown label and
  // the missing label are answered with an error before any window operation is made.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].name, "minimise");
  EXPECT_EQ(ops[0].thread, harness.ui_thread());
}

TEST_F(ShellTest, WithoutADisplayThereAreNoWindows) {
  ShellHarness harness;
  ASSERT_TRUE(harness.start());
  EXPECT_TRUE(harness.shell().is_headless());
  // C++ callers see the error's code, while the page's call below gets its message as text.
  EXPECT_EQ(harness.shell().show("main").error().code, "headless");
  EXPECT_EQ(headless_client(harness).invoke("plugin:window|show", {{"label", "main"}}),
            (core::Json{{"err", "Orvek runs without windows (no display)"}}));
}

TEST_F(ShellTest, AnEventFromAPageReachesEveryWindow) {
  ShellHarness harness;
  ASSERT_TRUE(harness.start());
  const ShellClient page = headless_client(harness);
  std::atomic<int> open{0};
  // Opens one window's event stream on its own thread. The `window` parameter is captured by value
  // because it is gone once listen() returns; `text` refers to the caller's string, which outlives
  // the thread.
  auto listen = [&](const char* window, std::string& text) {
    return std::jthread([&, window] {
      page.client().Get(std::string("/ipc/events?window=") + window, page.headers(), [&](const char* d, std::size_t n) {
        // Counts a stream once, at its first bytes: later chunks find the text no longer empty.
        if (text.empty()) open.fetch_add(1);
        text.append(d, n);
        // Returning false makes the client end the request, so the thread finishes once the event
        // has arrived.
        return text.find("ui-lang") == std::string::npos;
      });
    });
  };
  std::string main_text, overlay_text;
  auto main = listen("main", main_text);
  auto overlay = listen("overlay", overlay_text);
  // An event sent before both streams are open could miss one of them, so the emit waits for the
  // count of 2.
  ASSERT_TRUE(test::wait_until([&] { return open.load() == 2; }));
  EXPECT_EQ(page.invoke("plugin:event|emit", {{"event", "ui-lang"}, {"payload", {{"lang", "en"}}}}),
            (core::Json{{"ok", nullptr}}));
  // Both texts are written by their threads without a lock and may be read only after the joins.
  main.join();
  overlay.join();
  for (const std::string* text : {&main_text, &overlay_text}) {
    EXPECT_NE(text->find(R"(data: {"event":"ui-lang","payload":{"lang":"en"}})"), std::string::npos) << *text;
  }
}

TEST_F(ShellTest, SetupRunsOnceWithTheWindowsBuiltBeforeAnyCall) {
  FakeWebWindows windows;
  ShellHarness harness(&windows);
  std::vector<std::string> order;
  std::size_t windows_at_setup = 0;
  // Reads the number of created windows from inside the setup: 2 there proves that create() ran
  // first, which a check after start() could not show.
  harness.shell().set_setup([&](Shell&) {
    order.push_back("setup");
    windows_at_setup = windows.created().size();
  });
  harness.shell().set_dispatcher([&](Invocation& call) {
    order.push_back(call.command);
    call.resolver.resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(harness.start());
  const auto cookie = windows.cookie();
  const ShellClient page(harness.shell().port(), cookie.name + "=" + cookie.value);
  page.invoke("first");
  page.invoke("second");
  harness.shell().exit(0);
  // Joins the UI thread before `order` is read, since the handlers fill it without a lock. A setup
  // run twice would show up as a second "setup" entry.
  harness.finish();
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "first", "second"}));
  EXPECT_EQ(windows_at_setup, 2u);
}

TEST_F(ShellTest, WindowsAreBuiltFromTheConfigurationWithTheSessionCookie) {
  FakeWebWindows windows;
  ShellHarness harness(&windows);
  ASSERT_TRUE(harness.start());
  const std::string origin = "http://127.0.0.1:" + std::to_string(harness.shell().port());
  const auto specs = windows.created();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].label, "main");
  EXPECT_EQ(specs[0].url, origin + "/");
  EXPECT_EQ(specs[0].title, "Orvek — AI Valorant Coach");
  EXPECT_EQ(specs[0].min_width, 960);
  EXPECT_TRUE(specs[0].centred);
  EXPECT_EQ(specs[1].label, "overlay");
  EXPECT_EQ(specs[1].url, origin + "/overlay.html");
  EXPECT_EQ(specs[1].y, 40);
  // The overlay fixes only its distance from the top; x stays unset.
  EXPECT_FALSE(specs[1].x.has_value());
  EXPECT_FALSE(specs[1].visible);
  EXPECT_FALSE(specs[1].focusable);
  EXPECT_TRUE(specs[1].transparent);

  const auto cookie = windows.cookie();
  EXPECT_EQ(cookie.host, "127.0.0.1");
  // regex_match() covers the whole value, so it must be exactly 64 lowercase hex digits, room for
  // 32 bytes.
  EXPECT_TRUE(std::regex_match(cookie.value, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(harness.shell().sign_in_url(), "") << "windows need no sign-in link";
  const ShellClient page(harness.shell().port(), cookie.name + "=" + cookie.value);
  // Loading the page with this cookie shows that the one given to the windows is the one the
  // transport accepts.
  auto res = page.client().Get("/", page.headers());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ShellTest, ExitRunsBothRunEventsOnce) {
  ShellHarness harness;
  std::vector<std::pair<RunEventKind, int>> events;
  harness.shell().set_run_event_handler([&](Shell&, const RunEvent& e) { events.emplace_back(e.kind, e.exit_code); });
  ASSERT_TRUE(harness.start());
  const std::uint16_t port = harness.shell().port();
  // Two exits race, and either may win. The loser must add no events and change no code, so the
  // two events and the outcome carry 3 throughout or 4 throughout, never a mix.
  std::jthread a([&] { harness.shell().exit(3); });
  std::jthread b([&] { harness.shell().exit(4); });
  a.join();
  b.join();
  const RunOutcome outcome = harness.finish();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, RunEventKind::exit_requested);
  EXPECT_EQ(events[1].first, RunEventKind::exit);
  EXPECT_EQ(events[0].second, outcome.exit_code);
  EXPECT_EQ(events[1].second, outcome.exit_code);
  EXPECT_TRUE(outcome.exit_code == 3 || outcome.exit_code == 4);
  EXPECT_FALSE(outcome.restart);

  // Once run() is over, nothing answers any more.
  EXPECT_EQ(harness.shell().show("main").error().code, "headless");
  // The port was noted while the shell ran; a request to it now has to fail outright, not merely
  // get an error status.
  httplib::Client gone("127.0.0.1", port);
  EXPECT_FALSE(gone.Get("/"));
}

TEST_F(ShellTest, TheProcessPluginAsksForARestart) {
  ShellHarness harness;
  ASSERT_TRUE(harness.start());
  // The page still gets its answer although the command ends the run. No exit() is called in this
  // test, so finish() returns only because the restart stopped the loop.
  EXPECT_EQ(headless_client(harness).invoke("plugin:process|restart"), (core::Json{{"ok", nullptr}}));
  const RunOutcome outcome = harness.finish();
  EXPECT_TRUE(outcome.restart);
  EXPECT_EQ(outcome.exit_code, 0);
}

TEST_F(ShellTest, ACloseNobodyKeepsEndsTheProgram) {
  const struct {
    const char* name;
    bool keep;
  } cases[] = {{"kept", true}, {"not kept", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebWindows windows;
    ShellHarness harness(&windows);
    std::vector<std::string> asked;
    harness.shell().set_close_handler([&](Shell&, CloseRequest& request) {
      asked.push_back(request.label());
      if (c.keep) request.prevent_close();
    });
    ASSERT_TRUE(harness.start());
    // Raised from a task on the UI loop, since that is the thread on which window events arrive.
    harness.loop().dispatch([&] { windows.request_close("main"); });
    // Only a prevented close leaves a loop to go on with. The second request shows that the
    // handler is asked again for another window, and exit code 5 that the run ended by exit() and
    // not by a close.
    if (c.keep) {
      harness.loop().dispatch([&] { windows.request_close("overlay"); });
      EXPECT_TRUE(harness.shell().window_state("main"));  // the loop still runs
      harness.shell().exit(5);
    }
    // When the close is not kept, nothing else asks for an exit: the close itself must end run(),
    // with code 0, or this would wait forever.
    const RunOutcome outcome = harness.finish();
    EXPECT_EQ(outcome.exit_code, c.keep ? 5 : 0);
    const std::vector<std::string> expected = c.keep ? std::vector<std::string>{"main", "overlay"}
                                                     : std::vector<std::string>{"main"};
    EXPECT_EQ(asked, expected);
  }
}

// The fake windows saw exactly `expected`, each on the overlay and on the UI thread.
void expect_overlay_ops(const FakeWebWindows& windows, const std::vector<std::string>& expected, std::thread::id ui) {
  const auto ops = windows.ops();
  // The loop below reads both lists with one index, so differing lengths leave the helper here.
  // ASSERT returns from the helper only; the calling test goes on.
  ASSERT_EQ(ops.size(), expected.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(ops[i].name, expected[i]);
    EXPECT_EQ(ops[i].label, "overlay");
    EXPECT_EQ(ops[i].thread, ui);
  }
}

TEST_F(ShellTest, WindowOperationsFromAnyThreadRunOnTheUiThread) {
  FakeWebWindows windows;
  ShellHarness harness(&windows);
  ASSERT_TRUE(harness.start());
  Shell& shell = harness.shell();
  // A thread that is neither the test's nor the UI thread. Its operations are checked right after
  // the join, so each call must have been carried out by the time it returned.
  std::jthread worker([&] {
    EXPECT_TRUE(shell.show("overlay"));
    EXPECT_TRUE(shell.set_position("overlay", 1420, 0));
    EXPECT_TRUE(shell.set_size("overlay", 480, 760));
    EXPECT_TRUE(shell.set_click_through("overlay", true));
    EXPECT_TRUE(shell.hide("overlay"));
    EXPECT_EQ(shell.native_handle("overlay").value(), 0x202u);
    EXPECT_EQ(shell.show("widget").error().code, "unknown_window");
  });
  worker.join();
  // Five entries for seven calls: the fake does not record native_handle(), and the unknown
  // "widget" is turned down before it reaches the windows.
  expect_overlay_ops(windows, {"show", "position 1420,0", "size 480x760", "click_through", "hide"}, harness.ui_thread());
  shell.exit(0);
  harness.finish();
  EXPECT_EQ(shell.show("overlay").error().code, "shell_stopped");
}

TEST_F(ShellTest, OverlayStackingOperations) {
  FakeWebWindows windows;
  ShellHarness harness(&windows);
  ASSERT_TRUE(harness.start());
  Shell& shell = harness.shell();
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_TRUE(shell.has_window("overlay"));
  EXPECT_FALSE(shell.has_window("widget"));

  std::jthread worker([&] {
    EXPECT_EQ(shell.primary_screen_width().value(), 1920);
    EXPECT_TRUE(shell.set_no_activate("overlay"));
    // Although the raise is only posted, an unknown label is reported to the caller at once.
    EXPECT_EQ(shell.post_raise_on_top("widget", platform::StackStep::top).error().code, "unknown_window");
  });
  worker.join();

  // The UI thread joins a thread that restacks the overlay, as the exit path
  // joins the topmost keeper: a raise that waited for the UI thread would hang here.
  std::promise<bool> joined;
  // Waiting on a promise with a time limit lets the test report a deadlock here as a failed check.
  ASSERT_TRUE(harness.loop().dispatch([&] {
    std::jthread keeper([&] {
      EXPECT_TRUE(shell.post_raise_on_top("overlay", platform::StackStep::topmost));
      EXPECT_TRUE(shell.post_raise_on_top("overlay", platform::StackStep::top));
    });
    keeper.join();
    joined.set_value(true);
  }));
  ASSERT_EQ(joined.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The raises can run only after the task above has released the UI thread, so their count has to
  // be waited for: one no_activate and two raises make 3. The failed "widget" raise adds nothing.
  ASSERT_TRUE(test::wait_until([&] { return windows.ops().size() == 3; }));

  // The order matters too: posted raises must run in the order they were posted, topmost before
  // top.
  expect_overlay_ops(windows, {"no_activate", "raise topmost", "raise top"}, harness.ui_thread());
  shell.exit(0);
  harness.finish();
  EXPECT_EQ(shell.post_raise_on_top("overlay", platform::StackStep::top).error().code, "shell_stopped");
}

TEST_F(ShellTest, WindowlessShellAnswersWindowOperationsWithHeadless) {
  ShellHarness harness;
  ASSERT_TRUE(harness.start());
  Shell& shell = harness.shell();
  // The configuration still names both windows, but has_window() tells whether the shell can act
  // on one, and without a display it cannot.
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_FALSE(shell.has_window("overlay"));
  EXPECT_EQ(shell.native_handle("overlay").error().code, "headless");
  EXPECT_EQ(shell.set_no_activate("overlay").error().code, "headless");
  EXPECT_EQ(shell.primary_screen_width().error().code, "headless");
  EXPECT_EQ(shell.post_raise_on_top("overlay", platform::StackStep::topmost).error().code, "headless");
}

TEST_F(ShellTest, EmittingToAnUnknownWindowIsAnError) {
  ShellHarness harness;
  ASSERT_TRUE(harness.start());
  EXPECT_EQ(harness.shell().emit_to("widget", "x", nullptr).error().code, "unknown_window");
  // Events go by the configured labels, not by existing windows: a headless shell accepts
  // "overlay" too, even with no page listening.
  EXPECT_TRUE(harness.shell().emit_to("overlay", "hide-overlay-feedback", core::Json::object()));
  EXPECT_TRUE(harness.shell().emit_all("status-update", {{"status", "waiting"}}));
}

TEST_F(ShellTest, AForeignPageAPageAskedForGoesOnlyThroughTheExternalOpener) {
  FakeWebWindows windows;
  ShellHarness harness(&windows);
  std::vector<std::string> offered;
  bool allow = false;
  ASSERT_TRUE(harness.start());
  // Without an opener the address stays refused.
  harness.loop().dispatch([&] { windows.refuse_foreign_page("main", "https://evil.test/"); });
  // Queued behind the first refusal, so that one is handled while no opener is set and must not
  // appear in `offered`.
  harness.loop().dispatch([&] {
    harness.shell().set_external_opener([&](std::string_view url) -> Status {
      offered.emplace_back(url);
      if (!allow) return fail("url_not_allowed", "URL not allowed");
      return {};
    });
    // `allow` is still false, so the opener turns this one down. It is recorded all the same, and
    // with its backslash intact: the shell passes the text on as the page gave it and leaves the
    // decision to the opener.
    windows.refuse_foreign_page("main", "https://evil.test\\.orvek.example/");
    allow = true;
    windows.refuse_foreign_page("main", "https://orvek.example/register");
  });
  harness.shell().exit(0);
  (void)harness.finish();
  // Read only after finish(), as the opener fills the list on the UI thread.
  EXPECT_EQ(offered, (std::vector<std::string>{"https://evil.test\\.orvek.example/", "https://orvek.example/register"}));
  EXPECT_TRUE(windows.created().size() == 2u) << "no window beyond the configured ones";
}

}  // namespace
}  // namespace orvek::shell
