// The spectating and health signals: the per-tick strip and health cells,
// the aspect gate, the alive verdict, the ally names, the revive rule and the
// weak spectator mark.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/death_rules_fixture.h"
#include "detection/death_evidence.h"

namespace orvek::detection {
namespace {

// Stands for the strip of a living player: it matches neither the spectate words nor the switch
// prompt.
constexpr const char* kNoSign = "ammo 25 30";
constexpr const char* kSpectating = "observing jett";
constexpr const char* kSwitchPrompt = "F yijnc";  // the prompt as the engine misreads it

class SpectateSignalsTest : public DeathRulesTest {};

// Near ratios share a profile: 2560x1080 (2.37) and 3440x1440 (2.39) are both U21x9, while
// 1280x1024 (1.25) fits none. A zero width or height gives Other, so callers may pass an empty
// frame size.
TEST(AspectProfileTest, ClassifiesTheFrameRatioInOrder) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    AspectProfile expected;
  };
  const Case cases[] = {
      {1920, 1080, AspectProfile::W16x9}, {1680, 1050, AspectProfile::W16x10}, {1024, 768, AspectProfile::S4x3},
      {2560, 1080, AspectProfile::U21x9}, {3440, 1440, AspectProfile::U21x9},  {1280, 1024, AspectProfile::Other},
      {0, 1080, AspectProfile::Other},    {1920, 0, AspectProfile::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(classify_aspect(c.width, c.height), c.expected);
  }
  EXPECT_EQ(aspect_profile_name(AspectProfile::U21x9), "U21x9");
}

// One gate across a sequence of ticks, each with a fresh cell: the
// verification outlives the tick but not a change of frame size.
TEST_F(SpectateSignalsTest, TheAspectGateHoldsOffSixteenNineReadingsUntilAHundredIsSeen) {
  struct Step {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::optional<std::uint8_t> read;
    // The flag says whether the value may be used. A suppressed reading keeps its number with the
    // flag down, {false, 87}, while a failed read gives {false, 0}.
    HpReading expected;
    std::size_t warnings;  // suppression warnings so far
  };
  const Step steps[] = {
      {"21:9 before any 100", 2560, 1080, 87, {false, 87}, 1},
      {"again: warned once per size", 2560, 1080, 87, {false, 87}, 1},
      {"a failed read stays failed", 2560, 1080, std::nullopt, {false, 0}, 1},
      {"100 verifies the crop", 2560, 1080, 100, {true, 100}, 1},
      {"then 87 passes", 2560, 1080, 87, {true, 87}, 1},
      {"a new size clears the verification", 3440, 1440, 87, {false, 87}, 2},
      {"16:9 passes unverified", 1920, 1080, 87, {true, 87}, 2},
      {"back at 21:9 the proof is gone", 2560, 1080, 87, {false, 87}, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ScriptedHp hp{s.read};
    // The cell keeps its first read, so each step needs a new one to stand for a new tick. The
    // verification lives outside the cell and carries over.
    HpCell cell(hp.reader());
    EXPECT_EQ(read_hp_with_aspect_check(cell, sized_frame(s.width, s.height)), s.expected);
    // The warning is tied to the size in force, not to a list of sizes already warned about:
    // coming back to 2560x1080 in the last step warns a third time.
    EXPECT_EQ(logs_.count("bastırıldı"), s.warnings);
  }
  EXPECT_EQ(logs_.count("HP kırpımı doğrulandı (2560x1080 profil=U21x9, '100' okundu)"), 1u);
  EXPECT_TRUE(logs_.contains("[ASPECT] 2560x1080 profil=U21x9 — HP okuması Some(87) bastırıldı"));
}

TEST_F(SpectateSignalsTest, WithTheGateOffEveryReadingPasses) {
  env_->set("ORVEK_GEOM_GATE", "0");
  ScriptedHp hp{87};
  HpCell cell(hp.reader());
  // The same size and value give {false, 87} in the first step of the gate sequence.
  EXPECT_EQ(read_hp_with_aspect_check(cell, sized_frame(2560, 1080)), (HpReading{true, 87}));
  EXPECT_FALSE(logs_.contains("bastırıldı"));
}

// Whatever the outcome, a second ask in the same tick reuses the first read.
TEST_F(SpectateSignalsTest, TheHealthCellReadsTheFrameOncePerTick) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::optional<std::uint8_t> read;
    HpReading expected;
  };
  const Case cases[] = {
      {"passing", 1920, 64, {true, 64}},
      {"suppressed by the gate", 2560, 64, {false, 64}},
      {"failed", 2560, std::nullopt, {false, 0}},
      {"verifying", 2560, 100, {true, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops any verification and warning state, so that the rows do not depend on their order.
    signals().reset_for_test();
    ScriptedHp hp{c.read};
    HpCell cell(hp.reader());
    const auto frame = sized_frame(c.width, 1080);
    EXPECT_EQ(read_hp_with_aspect_check(cell, frame), c.expected);
    EXPECT_EQ(read_hp_with_aspect_check(cell, frame), c.expected);
    // Holds for the failed read too: the failure is kept as the answer and the frame is not tried
    // again within the tick.
    EXPECT_EQ(hp.calls, 1);
  }
}

TEST_F(SpectateSignalsTest, TheStripCellReadsTheFrameOncePerTickEvenWhenUnreadable) {
  for (const std::optional<std::string>& text : {std::optional<std::string>{kSpectating}, std::optional<std::string>{}}) {
    SCOPED_TRACE(text.value_or("<unreadable>"));
    ScriptedStrip strip{text};
    StripCell cell(strip.reader());
    const auto frame = sized_frame(1920, 1080);
    // The first ask fills the cell. The three judgements after it and the final ask must all live
    // on this one read, whichever of them runs first in the detection step.
    const auto first = cached_strip_text(cell, frame);
    (void)is_spectating_now(cell, frame);
    (void)strip_shows_spectate(cell, frame);
    (void)read_strip_spectate_words(true, 80, cell, frame);
    EXPECT_EQ(cached_strip_text(cell, frame), first);
    EXPECT_EQ(strip.calls, 1);
    // An unreadable strip has to stay distinct from an empty text, so the cell hands on the
    // missing value as such.
    EXPECT_EQ(first.has_value(), text.has_value());
  }
}

TEST_F(SpectateSignalsTest, SpectatingTestsJudgeTheStripText) {
  // The short name neo is contained in the text "neon raze" below, so that row would count as
  // spectating if names of three letters were allowed to match.
  signals().ally_agent_names.assign({"sova", "neo"});
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool spectating;
    bool switch_prompt;
  };
  const Case cases[] = {
      {"spectate words", std::string(kSpectating), true, false},
      {"the switch prompt", std::string(kSwitchPrompt), false, true},
      {"an ally's agent", std::string("sova 100"), true, false},
      {"a name of 3 letters never matches", std::string("neon raze"), false, false},
      {"a plain HUD text", std::string(kNoSign), false, false},
      {"nothing readable", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStrip strip{c.text};
    StripCell cell(strip.reader());
    const auto frame = sized_frame(1920, 1080);
    // The two tests do not overlap in these rows: the switch prompt is not spectating for the
    // first, and the spectate words are no prompt for the second. Code that needs either sign has
    // to ask both.
    EXPECT_EQ(is_spectating_now(cell, frame), c.spectating);
    EXPECT_EQ(strip_shows_spectate(cell, frame), c.switch_prompt);
  }
}

TEST_F(SpectateSignalsTest, AllyNamesNeedFourLettersAndASoundList) {
  signals().ally_agent_names.assign({"jett", "neo"});
  // Matching ignores case and accepts further text around the name, here the health number.
  EXPECT_TRUE(is_ally_agent_name("JETT 87"));
  EXPECT_FALSE(is_ally_agent_name("jet"));  // 3 characters never match
  EXPECT_FALSE(is_ally_agent_name("neo player"));
  signals().ally_agent_names.poison_for_test();
  // The same text matched before the poisoning. A damaged list behaves like one without names.
  EXPECT_FALSE(is_ally_agent_name("JETT 87"));
}

// Zero health is death evidence: it must never become the alive sample that
// vetoes a clutch death or a carried-death rollback.
TEST_F(SpectateSignalsTest, OnlyAPositiveHealthReadingCountsAsAlive) {
  struct Case {
    const char* name;
    bool ok;
    std::uint8_t hp;
    std::optional<std::string> strip;
    // Alive needs a successful read, health above zero and no switch prompt. A missing strip text
    // does not stand in the way, so a strip that cannot be read does not hide a living player.
    bool alive;
  };
  const Case cases[] = {
      {"a failed read", false, 80, std::nullopt, false},
      {"zero health", true, 0, std::nullopt, false},
      {"live health, no strip text", true, 80, std::nullopt, true},
      {"live health, plain strip", true, 80, std::string(kNoSign), true},
      {"live health under the switch prompt", true, 80, std::string(kSwitchPrompt), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStrip strip{c.strip};
    StripCell cell(strip.reader());
    // The health value is handed back unchanged whatever the verdict, as in {false, 80} for the
    // failed read.
    EXPECT_EQ(read_strip_spectate_words(c.ok, c.hp, cell, sized_frame(1920, 1080)), (AliveVerdict{c.alive, c.hp}));
  }

  EXPECT_FALSE(store_alive_hp_sample(0, 12, mono_now()));
  // The refused zero leaves the stored sample at -1, the mark for no sample, which
  // alive_hp_reading turns into nullopt. Storing 0 instead would make a dead player look like a
  // measured one.
  EXPECT_EQ(statics().alive_hp_sample.load(), -1);
  EXPECT_EQ(alive_hp_reading(), std::nullopt);  // never read: unknown, not 0
  EXPECT_TRUE(store_alive_hp_sample(80, 12, mono_now()));
  EXPECT_EQ(alive_hp_reading(), std::optional<std::uint8_t>(80));
  EXPECT_EQ(statics().alive_hp_sample_tick.load(), 12u);
}

// Single evaluations of the revive rule from a given count of frames without
// a spectator sign and a given distance to the death.
TEST_F(SpectateSignalsTest, TheReviveRuleNeedsThirtyFramesSixteenTicksAndLiveHealth) {
  struct Case {
    const char* name;
    // The count before the call; the frame being judged is added to it, so 29 here means that the
    // call sees the 30th frame.
    std::uint32_t frames_before;
    // Added to the death tick 100 to give the current live-round tick.
    std::uint32_t ticks_since_death;
    std::optional<std::string> strip;
    std::optional<std::uint8_t> hp;
    bool cleared;
    // The count goes to 0 on a revive or on a spectator sign. While fewer than 16 ticks have
    // passed since the death it is held at 30, so 40 drops to 30; after that it runs on, as from
    // 88 to 89, towards the 90 needed without health.
    std::uint32_t frames_after;
    // Health is read only once the strip is readable and both the frame and the tick limits are
    // met. The 29th frame and the unreadable strip therefore cost no read.
    int hp_reads;
  };
  const Case cases[] = {
      {"30th frame, 20 ticks, live 45", 29, 20, std::string(kNoSign), 45, true, 0, 1},
      {"29th frame", 28, 20, std::string(kNoSign), 45, false, 29, 0},
      {"15 ticks: held and capped", 29, 15, std::string(kNoSign), 45, false, 30, 0},
      {"the cap holds a long count", 40, 15, std::string(kNoSign), 45, false, 30, 0},
      {"16 ticks, health unreadable", 29, 16, std::string(kNoSign), std::nullopt, false, 30, 1},
      {"89th frame without health", 88, 40, std::string(kNoSign), std::nullopt, false, 89, 1},
      {"90th frame without health", 89, 40, std::string(kNoSign), std::nullopt, true, 0, 1},
      {"zero health is not a revive", 40, 40, std::string(kNoSign), 0, false, 41, 1},
      {"spectate words start over", 50, 40, std::string(kSpectating), 45, false, 0, 0},
      {"the switch prompt starts over", 50, 40, std::string(kSwitchPrompt), 45, false, 0, 0},
      {"an unreadable strip only counts", 29, 20, std::nullopt, 45, false, 30, 0},
      {"an unreadable strip past every limit", 95, 40, std::nullopt, 45, false, 96, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    latch_death(100, 5000);
    statics().live_round_ticks.store(100 + c.ticks_since_death);
    signals().spec_gone_frames.store(c.frames_before);
    ScriptedHp hp{c.hp};
    HpCell cell(hp.reader());
    const std::optional<StripText> strip =
        c.strip ? std::optional<StripText>(StripText{*c.strip, "ok"}) : std::nullopt;
    suppress_revive_death(strip, cell, sized_frame(1920, 1080));
    EXPECT_EQ(!statics().died_this_round.load(), c.cleared);
    // A revive clears the flag, the tick and the time together. If it is refused, all three must
    // keep the values latched above, since a half-cleared death would mislead whatever reads the
    // tick or time alone.
    EXPECT_EQ(statics().death_tick.load(), c.cleared ? 0u : 100u);
    EXPECT_EQ(statics().death_time_ms.load(), c.cleared ? 0u : 5000u);
    EXPECT_EQ(signals().spec_gone_frames.load(), c.frames_after);
    EXPECT_EQ(hp.calls, c.hp_reads);
  }
}

// The detection step asks on even live-round ticks only; a death latched at
// tick 100 with live health back goes after 30 such frames (tick 160), and
// with health never readable after 90 (tick 280).
TEST_F(SpectateSignalsTest, TheReviveWatchOverARoundOfTicks) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> hp;
    std::uint32_t cleared_at;
    const char* line;
  };
  const Case cases[] = {
      {"live health back", 45, 160, "[REVIVE] ★ Spectator UI gone 30 frames + 60 since death AND live HP=45"},
      {"health never readable", std::nullopt, 280, "[REVIVE-FALLBACK] ★ spec-UI 90 karedir yok + 180 since death"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signals().reset_for_test();
    logs_.clear();
    latch_death(100, 5000);
    std::uint32_t cleared_at = 0;
    // The bound of 400 ends the loop if the death is not cleared; cleared_at then stays 0 and the
    // comparison below fails.
    for (std::uint32_t tick = 101; tick <= 400 && cleared_at == 0; ++tick) {
      statics().live_round_ticks.store(tick);
      // The first tick judged is 102, so the 30th is 102 + 29 * 2 = 160 and the 90th is 102 + 89 *
      // 2 = 280.
      if (tick % 2 != 0) continue;
      ScriptedHp hp{c.hp};
      HpCell cell(hp.reader());
      suppress_revive_death(StripText{kNoSign, "ok"}, cell, sized_frame(1920, 1080));
      if (!statics().died_this_round.load()) cleared_at = tick;
    }
    EXPECT_EQ(cleared_at, c.cleared_at);
    EXPECT_TRUE(logs_.contains(c.line));
  }
}

TEST_F(SpectateSignalsTest, TheWeakMarkIsTheSwitchPromptTheStrictTestsMissed) {
  const StripText prompt{kSwitchPrompt, "ok"};
  // The second argument tells that the strict tests already found a spectator; the weak mark then
  // has nothing to add, even for a strip that shows the prompt.
  EXPECT_FALSE(weak_spectator_mark(prompt, true));
  EXPECT_FALSE(weak_spectator_mark(std::nullopt, false));
  EXPECT_FALSE(weak_spectator_mark(StripText{kNoSign, "ok"}, false));
  // None of the three refused calls may leave the flag set.
  EXPECT_FALSE(signals().weak_spectator_seen.load());

  EXPECT_TRUE(weak_spectator_mark(prompt, false));
  EXPECT_TRUE(weak_spectator_mark(prompt, false));
  EXPECT_TRUE(signals().weak_spectator_seen.load());
  // Both calls return true, but the line is written once, so a prompt that stays on screen does
  // not fill the log.
  EXPECT_EQ(logs_.count("zayif izleyici isareti (kati liste kacirdi)"), 1u);
}

}  // namespace
}  // namespace orvek::detection
