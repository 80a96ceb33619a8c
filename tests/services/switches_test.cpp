/*
 * Checks how environment variables become behaviour switches: the rules for their text, the table
 * that lists them, and the moment at which a variable is read. Tests put variables into a
 * ScopedTestEnv and then ask the switch functions. Lazy switches keep their first answer in a
 * shared cell, which is why tests that ask one again with another value call reset_cells() in
 * between. Two tests swap in ScriptedEnvReader to watch a cell being filled while callers race or
 * the read throws.
 */
#include "services/switches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/test_env.h"

namespace orvek::services {
namespace {

using namespace std::chrono_literals;

// One value of a variable as a test sets it; nullopt leaves it unset.
struct RuleCase {
  const char* name;
  std::optional<std::string> value;
  bool default_on;   // what a default-on switch reads
  bool default_off;  // what a default-off switch reads
  bool present;      // what a presence switch reads
};

// A value is trimmed of white space, Unicode spaces included, and then compared as a whole: "0"
// turns a default-on switch off and "1" turns a default-off one on. So " 0 " counts as zero while
// "00" keeps both defaults. Text that is not valid UTF-8 behaves like an unset variable, even for
// a presence switch, whereas an empty value counts as present.
const RuleCase kRuleCases[] = {
    {"unset", std::nullopt, true, false, false},
    {"empty", "", true, false, true},
    {"zero", "0", false, false, true},
    {"one", "1", true, true, true},
    {"zero with spaces", " 0 ", false, false, true},
    {"one with spaces", " 1 ", true, true, true},
    {"one and line break", "1\n", true, true, true},
    {"zero in unicode spaces", "\u00a0\u30000\u2028", false, false, true},
    {"two zeros", "00", true, false, true},
    {"zero then one", "01", true, false, true},
    {"false", "false", true, false, true},
    {"off", "off", true, false, true},
    {"true", "true", true, false, true},
    {"yes", "yes", true, false, true},
    {"zero-width space is not white space", "\u200b0", true, false, true},
    {"invalid utf-8 byte", "\xff", true, false, false},
    {"zero and a stray continuation byte", "0\x80", true, false, false},
    {"one and an encoded surrogate", "1\xed\xa0\x80", true, false, false},
    {"overlong zero", "\xc0\xb0", true, false, false},
};

TEST(SwitchesTest, EveryReadingRuleOnLazyAndDirectSwitches) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    // A new environment for each row, since the lazy cells would otherwise go on giving the first
    // row's answer.
    ScopedTestEnv env;
    for (const char* name : {"ORVEK_SUSPECT_PEAK", "ORVEK_COMBAT_FACTS", "ORVEK_DUMP_CALIBRATION", "ORVEK_EAGER_DXGI",
                             "ORVEK_WIDGET_RETRY_GAMECHECK", "ORVEK_NO_DCOMP"}) {
      if (c.value) env->set(name, *c.value);
    }
    EXPECT_EQ(sw::suspect_peak(), c.default_on);
    EXPECT_EQ(sw::combat_facts(), c.default_off);
    EXPECT_EQ(sw::dump_calibration(), c.present);
    EXPECT_EQ(eager_dxgi_enabled(), c.default_on);
    EXPECT_EQ(widget_retry_gamecheck_enabled(), c.default_off);
    EXPECT_EQ(read_switch_now(SwitchId::NoDcomp), c.present);
  }
}

TEST(SwitchesTest, PerfProbeModeParsing) {
  struct Case {
    const char* name;
    std::optional<std::string_view> text;
    PerfProbeMode expected;
  };
  const Case cases[] = {
      {"absent", std::nullopt, PerfProbeMode::Off},
      {"empty", "", PerfProbeMode::Off},
      {"only spaces", " \t ", PerfProbeMode::Off},
      {"capture-only", "capture-only", PerfProbeMode::CaptureOnly},
      {"capitals", "Score-Off", PerfProbeMode::ScoreOff},
      {"padded", "\tidle \n", PerfProbeMode::Idle},
      {"upper case", "IDLE", PerfProbeMode::Idle},
      {"underscore", "score_off", PerfProbeMode::Off},
      {"longer", "idle2", PerfProbeMode::Off},
      {"prefix only", "capture", PerfProbeMode::Off},
      {"non-ascii capital stays", "\xc4\xb0" "dle", PerfProbeMode::Off},
      {"off itself", "off", PerfProbeMode::Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_perf_probe_mode(c.text), c.expected);
  }
  EXPECT_EQ(perf_probe_mode_name(PerfProbeMode::Off), "off");
  EXPECT_EQ(perf_probe_mode_name(PerfProbeMode::CaptureOnly), "capture-only");
  EXPECT_EQ(perf_probe_mode_name(PerfProbeMode::ScoreOff), "score-off");
  EXPECT_EQ(perf_probe_mode_name(PerfProbeMode::Idle), "idle");
}

TEST(SwitchesTest, PerfProbeCellAndRawText) {
  ScopedTestEnv env;
  env->set("ORVEK_PERF_PROBE", " score_off ");
  EXPECT_EQ(perf_probe_mode(), PerfProbeMode::Off);
  EXPECT_EQ(raw_switch_text(SwitchId::PerfProbe), " score_off ");

  // The mode is held after its first reading; without the reset the next value would not be looked
  // at.
  env.reset_cells();
  env->set("ORVEK_PERF_PROBE", "SCORE-OFF");
  EXPECT_EQ(perf_probe_mode(), PerfProbeMode::ScoreOff);

  env.reset_cells();
  env->set("ORVEK_PERF_PROBE", "idle\xff");
  EXPECT_EQ(perf_probe_mode(), PerfProbeMode::Off);
  // One bad byte makes the whole value unreadable, so there is no raw text, not even the "idle"
  // before it.
  EXPECT_EQ(raw_switch_text(SwitchId::PerfProbe), std::nullopt);
}

// Independent of the table's macro: the switches that read as on with an empty environment.
TEST(SwitchesTest, DefaultsWithNoVariableSet) {
  const std::set<std::string_view> expected_on = {
      "ORVEK_BACKSTOP_WALL", "ORVEK_CALLOUT_DEQUOTE", "ORVEK_CALLOUT_EDGE_PUNCT", "ORVEK_CALLOUT_GLUED_SITE",
      "ORVEK_CALLOUT_LETTERLESS_GATE", "ORVEK_CALLOUT_MIDONLY_GATE", "ORVEK_CALLOUT_ORTA_HEAD",
      "ORVEK_CALLOUT_SPAWN_REJECT", "ORVEK_CALLOUT_SPAWN_STRICT", "ORVEK_CALLOUT_SPAWN_WORDS",
      "ORVEK_CALLOUT_TR_ANCHOR", "ORVEK_CALLOUT_TR_RECOVER_FULL", "ORVEK_CALLOUT_TR_STRICT",
      "ORVEK_D04_COUNTER_EVIDENCE", "ORVEK_DEATH_EVIDENCE", "ORVEK_FIRST_CONFIRM_DEFER", "ORVEK_FLAWLESS_DEATH_LOSS",
      "ORVEK_FRAME_KIND_ORDER", "ORVEK_GEOM_GATE", "ORVEK_HALF_SCORE", "ORVEK_K03_NUMBERLESS", "ORVEK_K18_CLOSE_LABEL",
      "ORVEK_LATE_RESULT_CLOSED_ONLY", "ORVEK_LATE_RESULT_TARGET", "ORVEK_LOC_FRESH_SEEN", "ORVEK_MATCH_POINT_M2",
      "ORVEK_MATCH_SIDE_MAJORITY", "ORVEK_RETRO_LIVE_KEEP", "ORVEK_SCALE_NORMALIZE", "ORVEK_SCORE_RECOVERY_M1",
      "ORVEK_SCORE_UNVERIFIED", "ORVEK_STRIP_SHAPE_FIRST", "ORVEK_SUSPECT_CLOSE", "ORVEK_SUSPECT_PEAK",
      "ORVEK_SYS_SENSOR", "ORVEK_TR_GAMEDATA", "ORVEK_WEAK_PAIR", "ORVEK_WEAK_PAIR_ORDER",
      // read directly
      "ORVEK_EAGER_DXGI", "ORVEK_WIDGET_DEFER"};
  // A set swallows a name typed twice, so the size check shows that the list really has 40 names:
  // 38 lazy ones and the two read directly.
  ASSERT_EQ(expected_on.size(), 40u);
  ScopedTestEnv env;
  for (const SwitchSpec& spec : all_switches()) {
    SCOPED_TRACE(std::string(spec.name));
    const bool on = spec.reading == SwitchReading::Lazy ? switch_on(spec.id) : read_switch_now(spec.id);
    EXPECT_EQ(on, expected_on.contains(spec.name));
  }
  EXPECT_EQ(perf_probe_mode(), PerfProbeMode::Off);
  EXPECT_FALSE(no_force_compose());
  EXPECT_TRUE(widget_defer_enabled());
}

// Pins the table's totals, so adding or removing a switch means changing these numbers: 71
// entries, 59 of them lazy and therefore 12 read directly.
TEST(SwitchesTest, TableHoldsSeventyOneDistinctSwitches) {
  const auto switches = all_switches();
  ASSERT_EQ(switches.size(), 71u);
  std::set<std::string_view> names;
  int lazy = 0;
  int lazy_by_rule[4] = {};
  for (const SwitchSpec& spec : switches) {
    SCOPED_TRACE(std::string(spec.name));
    EXPECT_TRUE(spec.name.starts_with("ORVEK_"));
    EXPECT_FALSE(spec.meaning.empty());
    EXPECT_TRUE(names.insert(spec.name).second) << "duplicate";
    EXPECT_EQ(find_switch(spec.name), &spec);
    if (spec.reading == SwitchReading::Lazy) {
      ++lazy;
      ++lazy_by_rule[static_cast<int>(spec.rule)];
    }
  }
  EXPECT_EQ(lazy, 59);
  // 38 default-on and 19 default-off switches make 57 of the 59 lazy ones, which leaves two under
  // the remaining rules.
  EXPECT_EQ(lazy_by_rule[static_cast<int>(ReadingRule::DefaultOn)], 38);
  EXPECT_EQ(lazy_by_rule[static_cast<int>(ReadingRule::DefaultOff)], 19);
  EXPECT_EQ(switch_spec(SwitchId::DumpCalibration).rule, ReadingRule::Present);
  EXPECT_EQ(switch_spec(SwitchId::PerfProbe).rule, ReadingRule::PerfProbe);
  // The program's own settings are not behaviour switches.
  EXPECT_EQ(find_switch("ORVEK_SERVICE_URL"), nullptr);
  EXPECT_EQ(find_switch("ORVEK_suspect_peak"), nullptr);
}

TEST(SwitchesTest, HeldCellsIgnoreLaterChangesWhileDirectReadsFollowThem) {
  ScopedTestEnv env;
  env->set("ORVEK_SUSPECT_PEAK", "0");
  env->set("ORVEK_NO_FORCE_COMPOSE", "");
  env->set("ORVEK_EAGER_DXGI", "0");
  env->set("ORVEK_WIDGET_DEFER", "0");
  EXPECT_FALSE(sw::suspect_peak());
  EXPECT_TRUE(no_force_compose());
  EXPECT_FALSE(eager_dxgi_enabled());
  EXPECT_FALSE(widget_defer_enabled());

  env->unset("ORVEK_SUSPECT_PEAK");
  env->unset("ORVEK_NO_FORCE_COMPOSE");
  env->unset("ORVEK_EAGER_DXGI");
  env->unset("ORVEK_WIDGET_DEFER");
  // The variables are gone, yet the two held switches still give the old answers while the two
  // direct ones are back at their defaults.
  EXPECT_FALSE(sw::suspect_peak());
  EXPECT_TRUE(no_force_compose());
  EXPECT_TRUE(eager_dxgi_enabled());
  EXPECT_TRUE(widget_defer_enabled());

  env.reset_cells();
  EXPECT_TRUE(sw::suspect_peak());
  EXPECT_FALSE(no_force_compose());
}

// Counts reads per variable; the first read of a variable can be held open
// (to show that concurrent first callers wait) or made to throw.
class ScriptedEnvReader final : public EnvReader {
 public:
  // Counts the read before anything can fail, so a read that throws is counted too. Only the first
  // read of a name is held or fails; later ones get "1".
  std::optional<std::string> get(std::string_view name) const override {
    std::unique_lock lock(mutex_);
    const int count = ++reads_[std::string(name)];
    if (count == 1 && throw_first_) throw std::runtime_error("reader failed");
    if (count == 1 && hold_first_) {
      entered_ = true;
      changed_.notify_all();
      // The wait gives up the mutex, so reads() and release() can run, and a second read of the
      // same variable would pass and show up in the count.
      changed_.wait(lock, [this] { return !hold_first_; });
    }
    return std::string("1");
  }
  int reads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return reads_[name];
  }
  // Call it before the reader is installed and shared: the flag is written without the mutex.
  void hold_first() { hold_first_ = true; }
  void throw_first() { throw_first_ = true; }
  // Returns once a held first read is under way; without hold_first() it would wait for ever.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_first_ = false;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::map<std::string, int> reads_;
  mutable bool entered_ = false;
  bool hold_first_ = false;
  bool throw_first_ = false;
};

TEST(SwitchesTest, ConcurrentFirstCallersWaitForOneRead) {
  ScopedTestEnv env;
  ScriptedEnvReader reader;
  reader.hold_first();
  install_env_reader(&reader);
  std::atomic<int> on{0};
  std::vector<std::thread> threads;
  // The first caller starts alone so that its read is the one held open before the others arrive.
  threads.emplace_back([&] { on += sw::combat_facts() ? 1 : 0; });
  reader.wait_entered();
  for (int i = 0; i < 7; ++i) threads.emplace_back([&] { on += sw::combat_facts() ? 1 : 0; });
  // Give the late callers time to reach the cell while the first read is still open.
  std::this_thread::sleep_for(20ms);
  // Must come before the joins, as the first thread sits in the held read until then.
  reader.release();
  for (auto& thread : threads) thread.join();
  // The scripted reader is a local that is destroyed before env, so the environment's reader goes
  // back in first.
  install_env_reader(&*env);
  EXPECT_EQ(on.load(), 8);
  EXPECT_EQ(reader.reads("ORVEK_COMBAT_FACTS"), 1);
}

TEST(SwitchesTest, FillingThatFailsIsRetriedByTheNextCaller) {
  ScopedTestEnv env;
  ScriptedEnvReader reader;
  reader.throw_first();
  install_env_reader(&reader);
  EXPECT_THROW((void)sw::combat_facts(), std::runtime_error);
  EXPECT_TRUE(sw::combat_facts());
  EXPECT_TRUE(sw::combat_facts());
  install_env_reader(&*env);
  // The failed read and the one that filled the cell; the third call was answered from the cell.
  EXPECT_EQ(reader.reads("ORVEK_COMBAT_FACTS"), 2);
}

}  // namespace
}  // namespace orvek::services
