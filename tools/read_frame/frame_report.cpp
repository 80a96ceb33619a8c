#include "tools/read_frame/frame_report.h"

#include <chrono>
#include <optional>
#include <string>

#include "core/clock.h"
#include "detection/banner_record_link.h"
#include "detection/death_evidence.h"
#include "detection/death_signal_state.h"
#include "detection/mode_table.h"
#include "detection/round_stages.h"
#include "detection/round_timer_rules.h"
#include "detection/detection_seams.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "detection/score_record_link.h"
#include "ocr/hud_state.h"
#include "ocr/mode_line.h"
#include "ocr/ocr_budget.h"
#include "ocr/score_pair_reader.h"
#include "ocr/score_strip_reader.h"
#include "ocr/side_readers.h"
#include "screens/agent_hover.h"
#include "screens/agent_readers.h"
#include "screens/kill_banner.h"
#include "screens/location_callout.h"
#include "screens/match_end.h"
#include "screens/round_banner.h"
#include "screens/screen_text.h"

namespace orvek::tools {
namespace {

using core::OrderedJson;
using Clock = std::chrono::steady_clock;

// The prefix the kill-banner reader puts before the killer in its context text.
constexpr std::string_view kKilledByPrefix = "killed by ";

// A still frame is read at one moment. The program takes the timer at a
// death from the strip's record extrapolated by the time passed since the
// strip was read; here that time would only be how long the readers took.
class StillClock final : public core::ClockSource {
 public:
  StillClock() : monotonic_(core::monotonic_ms()), wall_(core::wall_clock_ms()), boot_(core::boot_time_ms()) {
    core::install_clock_source(this);
  }
  ~StillClock() override { core::install_clock_source(nullptr); }
  StillClock(const StillClock&) = delete;
  StillClock& operator=(const StillClock&) = delete;

  std::int64_t monotonic_ms() noexcept override { return monotonic_; }
  std::int64_t wall_clock_ms() noexcept override { return wall_; }
  std::int64_t boot_time_ms() noexcept override { return boot_; }
  bool sleep_for(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }

 private:
  std::int64_t monotonic_;
  std::int64_t wall_;
  std::int64_t boot_;
};

template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// The timer as the program takes it at a death: the strip's record of this
// frame first, else the timer region, bounded by the mode's clock. A still
// frame has no mode locked before it, so only the strip's lone clock lets a
// clock longer than a round through.
std::optional<std::uint32_t> timer_seconds(const capture::CaptureFrame& frame, detection::DetectionReaders& readers) {
  const detection::ClockMode mode = detection::match_clock_mode(detection::is_roundless_mode());
  return detection::read_timer_at_death(frame, readers, false, mode).seconds;
}

// Health through the detection step's aspect gate, with the crop taken as
// proven at this size: off 16:9 the gate opens on the first reading of 100,
// which every round starts with, so a still frame stands for a frame of a
// match under way.
std::optional<std::uint8_t> health(const capture::CaptureFrame& frame) {
  auto& signals = detection::death_signal_state();
  signals.hp_frame_size.store((std::uint64_t{frame.width} << 32) | frame.height);
  signals.hp_crop_verified.store(true);
  detection::HpCell cell;
  const detection::HpReading reading = detection::read_hp_with_aspect_check(cell, frame);
  if (!reading.ok) return std::nullopt;
  return reading.hp;
}

// The death step's spectator verdict: spectate words or a team mate's agent
// on the strip. The switch-player prompt alone is only its weak mark.
bool is_spectating(const capture::CaptureFrame& frame) {
  detection::StripCell strip;
  return detection::is_spectating_now(strip, frame);
}

std::optional<std::string> killed_by(const capture::CaptureFrame& frame) {
  (void)detection::RealDetectionReaders{}.read_killed_by(frame, true);
  const std::string context = detection::get_killer_text();
  if (!context.starts_with(kKilledByPrefix)) return std::nullopt;
  return context.substr(kKilledByPrefix.size());
}

// The text is the one the classifier judges, read once as banner words:
// read plain, the scene behind an absent banner cost a few hundred ms on
// every frame.
OrderedJson banner(const capture::CaptureFrame& frame) {
  const std::optional<std::string> text = screens::read_round_banner_area(frame);
  const auto reading = screens::classify_round_banner(text, detection::banner_record_link());
  OrderedJson out = OrderedJson::object();
  out["outcome"] = !reading ? "none" : reading->won ? "won" : "lost";
  out["text"] = or_null(text);
  return out;
}

// The player's agent: the in-match HUD first, else the agent-select card.
// The step reads the HUD's agent in a round only, and never while the player
// spectates: the HUD is then the spectated player's. On a round's screen the card's corner
// holds the kill feed, whose player names can be agent names, so the card
// is read only before the round. A still frame has no phase: a frame
// without the round's score or timer counts as a screen before the round.
// The open buy menu covers the health number, so a frame that shows one is
// not read for the menu's right panel, the largest place of the agent read.
std::optional<std::string> agent_of(const capture::CaptureFrame& frame, const ocr::HudState& hud,
                                    bool round_hud_seen, bool round_shown, bool health_shown, bool spectating) {
  if (!spectating && round_shown) {
    if (auto agent = screens::read_agent(frame, detection::get_match_agent(), !health_shown)) return agent;
  }
  const bool before_round = hud.type == ocr::HudScreenType::agent_select || !round_hud_seen;
  if (!before_round) return std::nullopt;
  const auto card = screens::read_agent_hover(frame);
  if (!card) return std::nullopt;
  return card->agent;
}

std::string_view match_end_text(screens::MatchEndResult result) {
  const auto win = screens::match_end_is_win(result);
  if (!win) return "none";
  return *win ? "victory" : "defeat";
}

}  // namespace

OrderedJson read_frame_report(std::string_view file, const capture::CaptureFrame& frame) {
  const Clock::time_point started = Clock::now();
  const StillClock still;
  // Nothing seen on an earlier frame may decide this one: the strip's timer
  // record outlives a match reset, and an earlier frame's timer would be
  // extrapolated onto this one.
  detection::reset_detection();
  ocr::ScoreStripState::instance().strip_timer.assign(ocr::StripTimerRecord{});
  ocr::begin_ocr_tick();

  OrderedJson out = OrderedJson::object();
  out["file"] = std::string(file);
  out["w"] = frame.width;
  out["h"] = frame.height;

  detection::RealDetectionReaders readers;
  const ocr::ScorePairReading score = ocr::read_score_pair(frame, detection::score_record_link());
  out["score"] = score.raw ? OrderedJson::array({score.raw->first, score.raw->second}) : OrderedJson(nullptr);
  out["timer_s"] = or_null(timer_seconds(frame, readers));
  const bool round_hud_seen = score.raw.has_value() || !out["timer_s"].is_null();
  // The state classifier tells the screens before and after the rounds
  // apart (agent select, loading, menus) by the map, mode and side they
  // print; a round's screen is none of them, and the classifier's four plain
  // reads of its busiest places cost about a fifth of a frame's reading.
  const ocr::HudState hud = round_hud_seen ? ocr::HudState{} : ocr::classify_hud_state(frame);
  const std::optional<std::uint8_t> hp = health(frame);
  out["hp"] = or_null(hp);
  const bool spectating = is_spectating(frame);
  out["spectating"] = spectating;
  // The step reads the killer card only in a round, once it has latched the
  // death. A frame that shows nothing of a round (its score, its timer, the
  // player's health or a team mate watched) is none of a round's screens,
  // and the card's reads cost a results page about 0.2 s for nothing.
  const bool round_shown = round_hud_seen || hp.has_value() || spectating;
  out["killed_by"] = round_shown ? or_null(killed_by(frame)) : OrderedJson(nullptr);
  out["banner"] = banner(frame);

  // The banner reader fills an empty map of the match record.
  std::optional<std::string> map = hud.map;
  if (!map) {
    if (std::string known = detection::get_match_map(); !known.empty()) map = std::move(known);
  }
  out["callout"] = or_null(screens::read_location_callout(frame, map ? *map : detection::get_match_map()));
  out["agent"] = or_null(agent_of(frame, hud, round_hud_seen, round_shown, hp.value_or(0) > 0, spectating));
  out["map"] = or_null(map);

  // A round's screen prints no mode, and the mode line's fallback places
  // (the buy menu's right panel, the top centre, enlarged) are the busiest
  // of such a frame: about a second of reading for nothing. The mode is
  // read on the screens before and after the rounds.
  std::optional<std::string> mode = round_hud_seen ? std::nullopt : ocr::read_top_left_hud(frame);
  if (!mode) mode = hud.mode;
  out["mode"] = or_null(mode);
  // The side label stands on the location line while the player is in
  // spawn; the sweep of fifteen places is for nothing on a frame whose line
  // names a place.
  const bool place_read = out["callout"].is_string() && screens::names_a_place(out["callout"].get<std::string>());
  std::optional<std::string> side = place_read ? std::nullopt : ocr::read_spawn_side(frame);
  if (!side) side = hud.side;
  out["side"] = or_null(side);
  out["match_end"] = match_end_text(screens::detect_match_end(frame));

  out["ms"] = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  return out;
}

}  // namespace orvek::tools
