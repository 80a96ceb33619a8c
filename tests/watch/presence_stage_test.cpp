/*
 * Runs whole watch-loop ticks and checks what the game's coming and going produces: log lines,
 * status texts, the ready payload and the display warnings. Tests change the game-running flag or
 * the match-confirmed flag between ticks, so the order of those changes and ticks is what is being
 * tested. The fixture's helpers filter the events and slot writes recorded so far, which makes
 * their results running totals rather than values for one tick. start_up comes before the first
 * tick in each test.
 */
#include "watch/presence_stage.h"

#include <gtest/gtest.h>

#include "watch/watch_loop.h"
#include "watch_rig.h"

namespace orvek::watch {
namespace {

class PresenceStageTest : public testing::WatchRigTest {
 protected:
  PresenceStageTest() {
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
  }

  // Keeps the order sent and any repeats, so comparing the whole list proves both the sequence and
  // that nothing was sent twice. Events without a status or message fall back to empty text
  // instead of throwing.
  std::vector<std::string> detected_texts() const {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("status-update")) {
      if (e.payload.value("status", "") == "detected") out.push_back(e.payload.value("message", ""));
    }
    return out;
  }
  std::vector<std::string> status_slot_writes() const {
    std::vector<std::string> out;
    for (const auto& [slot, text] : display.slot_writes()) {
      if (slot == app::BridgeSlot::status) out.push_back(text);
    }
    return out;
  }
  // Adds each comparison as 0 or 1; an event with no code reads as empty text and so does not
  // match a real code.
  std::size_t warnings_of(std::string_view code) const {
    std::size_t n = 0;
    for (const auto& e : app.events_named("status-update")) n += e.payload.value("code", "") == code;
    return n;
  }

  // Built before the constructor body runs, hence before the generation and the watching flag are
  // stored; start_up has to wait for the test body.
  WatchLoop loop{WatchLoopContext{&app, 1}, display, ports};
};

// Three ticks with the game present must act like one: one detection line, one mode line, one
// warning, one reopened call. A single tick without the game is enough to make the next sighting
// count as new, which brings the total to 2.
TEST_F(PresenceStageTest, FirstSightLogsReadsTheDisplayModeAndWarnsOnceForExclusiveFullScreen) {
  // Mode 0 is the value that is logged as "exclusive" and raises the warning.
  ports.display_mode = 0;
  loop.start_up();
  for (int i = 0; i < 3; ++i) (void)loop.tick();
  EXPECT_EQ(logs.count("[ORVEK-STATE] Valorant detected"), 1u);
  EXPECT_EQ(logs.count("[DISPLAY-MODE] Valorant ekran modu (aktif hesap ini): exclusive"), 1u);
  EXPECT_EQ(warnings_of("fse_exclusive"), 1u);
  EXPECT_EQ(ports.count("game_reopened"), 1u);

  ports.game_running = false;
  (void)loop.tick();
  ports.game_running = true;
  (void)loop.tick();
  EXPECT_EQ(logs.count("[ORVEK-STATE] Valorant detected"), 2u) << "a game restart is a new first sight";
}

// The display mode is left as the rig sets it up, and that reads as unknown; an unknown mode is
// logged but raises no warning.
TEST_F(PresenceStageTest, MissingSettingsFileReadsUnknownWithoutAWarning) {
  loop.start_up();
  (void)loop.tick();
  EXPECT_TRUE(logs.contains("Valorant ekran modu (aktif hesap ini): unknown"));
  EXPECT_EQ(warnings_of("fse_exclusive"), 0u);
}

// Five ticks give three texts: the second repeats the first and is dropped, the third changes to
// the match text, the fourth finds no game and sends none, and the fifth sends the waiting text
// again.
TEST_F(PresenceStageTest, StatusTextIsSentOncePerChangeAndAgainAfterTheGameWasAway) {
  loop.start_up();
  (void)loop.tick();
  (void)loop.tick();
  detection::detection_statics().match_confirmed.store(true);
  (void)loop.tick();
  // Cleared along with the game's absence, so the text after the return is the waiting one again.
  detection::detection_statics().match_confirmed.store(false);
  ports.game_running = false;
  (void)loop.tick();
  ports.game_running = true;
  (void)loop.tick();
  EXPECT_EQ(detected_texts(), (std::vector<std::string>{"Valorant bulundu! Maç başlaması bekleniyor...",
                                                        "Maç izleniyor...",
                                                        "Valorant bulundu! Maç başlaması bekleniyor..."}));
}

TEST_F(PresenceStageTest, ReadyStatusOnlyWhileNoMatchIsConfirmed) {
  // Drives both the "lang" field of the payload and the language of the status text checked below.
  app::app_state().ui_english.store(true);
  loop.start_up();
  (void)loop.tick();
  const auto slots = status_slot_writes();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0], R"({"active":true,"lang":"en","state":"ready"})");
  const auto pills = app.events_named("overlay-status");
  ASSERT_EQ(pills.size(), 1u);
  EXPECT_EQ(pills[0].window, "overlay");
  EXPECT_EQ(detected_texts(), std::vector<std::string>{"Valorant found! Waiting for a match to start..."});
  EXPECT_EQ(ports.count("find_widget"), 1u) << "each ready write runs the widget click-through pass";

  // From here the ready state must stop, so the totals below stay at the 1 reached by the first
  // tick.
  detection::detection_statics().match_confirmed.store(true);
  (void)loop.tick();
  EXPECT_EQ(status_slot_writes().size(), 1u) << "the slot keeps its last payload";
  EXPECT_EQ(ports.count("find_widget"), 1u) << "no ready write, no pass (the in-match status runs its own)";
}

// All three cases have the bridge marked unavailable. With the overlay host running neither
// message appears, even though the notice is pending; without it the bridge warning always shows
// and the fallback notice only if it was pending.
TEST_F(PresenceStageTest, DisplayWarningsOnlyWithoutTheOverlayHostAndTheFallbackNoticeOnlyAfterTheSwitch) {
  struct Case {
    const char* name;
    bool host_running;
    bool notice_pending;  // the display was switched to the web-view window
    std::size_t bridge_warnings;
    std::size_t fallback_notices;
  };
  const std::array<Case, 3> cases{{
      {"switched to the web-view window", false, true, 1, 1},
      {"the web-view window from the start", false, false, 1, 0},
      {"overlay host", true, true, 0, 0},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_watch_world();
    session_state().watch_gen.store(1);
    session_state().watching.store(true);
    app::app_state().bridge_unavailable.store(true);
    app::app_state().dcomp_notice_pending.store(c.notice_pending);
    ports.in_game = {c.host_running, true};
    // Events pile up in the shared app across cases, so each case is judged by the difference. The
    // second case ends with two bridge warnings in total, of which one is its own.
    const std::size_t bridge_before = warnings_of("bridge_unavailable");
    const std::size_t fallback_before = warnings_of("dcomp_unavailable");
    // A new loop for each case, so a warning already given by an earlier loop cannot hold this one
    // back.
    WatchLoop fresh{WatchLoopContext{&app, 1}, display, ports};
    fresh.start_up();
    (void)fresh.tick();
    EXPECT_EQ(warnings_of("bridge_unavailable") - bridge_before, c.bridge_warnings);
    EXPECT_EQ(warnings_of("dcomp_unavailable") - fallback_before, c.fallback_notices);
  }
}

}  // namespace
}  // namespace orvek::watch
