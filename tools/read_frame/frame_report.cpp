#include "tools/read_frame/frame_report.h"

#include <chrono>
#include <optional>
#include <string>

#include "detection/banner_record_link.h"
#include "detection/detection_seams.h"
#include "detection/match_context.h"
#include "detection/match_reset.h"
#include "detection/score_record_link.h"
#include "ocr/hp_armor_reader.h"
#include "ocr/hud_state.h"
#include "ocr/hud_words.h"
#include "ocr/mode_line.h"
#include "ocr/ocr_budget.h"
#include "ocr/region_recognizer.h"
#include "ocr/round_timer.h"
#include "ocr/score_pair_reader.h"
#include "ocr/screen_regions.h"
#include "ocr/side_readers.h"
#include "ocr/observer_strip.h"
#include "ocr/text_filters.h"
#include "ocr/text_match.h"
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

// The health reader's line between health and the small armour digits.
constexpr float kArmourHeightShare = 0.25F;

template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// The strip reader records the timer it saw; only a record made while this
// frame was read belongs to it.
std::optional<std::uint32_t> timer_seconds(const capture::CaptureFrame& frame, Clock::time_point started) {
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  if (const auto strip = ocr::round_timer_snapshot(); strip && strip->age_ms <= elapsed_ms &&
                                                      strip->timer_seconds >= ocr::kMinTimerSeconds &&
                                                      strip->timer_seconds <= ocr::kMaxTimerSeconds) {
    return strip->timer_seconds;
  }
  const ocr::RoundTimerReading region = ocr::read_round_timer(frame);
  if (!region.found) return std::nullopt;
  return region.seconds;
}

// The health reader never returns armour: it is the number drawn too small to
// be health, read here from the same word boxes.
std::optional<std::uint8_t> armour_value(const capture::CaptureFrame& frame) {
  const auto reading = ocr::ocr_hp_region_words(frame, false);
  if (!reading) return std::nullopt;
  const float health_height = static_cast<float>(reading->bitmap_height) * kArmourHeightShare;
  for (const ocr::OcrWordBox& word : reading->words) {
    if (word.height >= health_height) continue;
    if (const auto value = ocr::legacy_hp_parse(word.text)) return value;
  }
  return std::nullopt;
}

bool is_spectating(const capture::CaptureFrame& frame) {
  const ocr::SpectatorStripReading strip = ocr::read_spectator_strip(frame);
  if (strip.text && (ocr::match_spectate_words(*strip.text) || ocr::match_switch_player_words(*strip.text))) {
    return true;
  }
  return ocr::read_spectating(frame).has_value();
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
// On a round's screen the card's corner holds the kill feed, whose player
// names can be agent names, so the card is read only before the round. A
// still frame has no phase: a frame without the round's score or timer
// counts as a screen before the round. The open buy menu covers the health
// number, so a frame that shows one is not read for the menu's right panel,
// the largest place of the agent read.
std::optional<std::string> agent_of(const capture::CaptureFrame& frame, const ocr::HudState& hud,
                                    bool round_hud_seen, bool health_shown) {
  if (auto agent = screens::read_agent(frame, detection::get_match_agent(), !health_shown)) return agent;
  const bool before_round = hud.type == ocr::HudScreenType::agent_select || !round_hud_seen;
  if (!before_round) return std::nullopt;
  const auto card = screens::read_agent_hover(frame);
  if (!card) return std::nullopt;
  return card->agent;
}

// The end screen and the play menu print the last match's mode and map in a
// side panel at the top right ("UNRATED", "MAP - ASCENT"), the area the mode
// line reads as its "buy-menu-right" fallback.
constexpr ocr::ScreenRegion kMenuPanel{"menu_panel", 0.7, 0.1, 0.3, 0.2};

std::optional<std::string> menu_panel_map(const capture::CaptureFrame& frame) {
  const ocr::ScopedRegionFamily family(platform::OcrRegionFamily::menu_text);
  const auto text = ocr::ocr_region_text(frame, kMenuPanel.x, kMenuPanel.y, kMenuPanel.w, kMenuPanel.h, 1);
  if (!text || ocr::is_overlay_text(*text) || ocr::is_dev_noise_text(*text)) return std::nullopt;
  const auto map = ocr::first_substring_in(ocr::fold_turkish_letters(*text), ocr::MAP_NAMES);
  if (!map) return std::nullopt;
  return std::string(*map);
}

std::string_view match_end_text(screens::MatchEndResult result) {
  const auto win = screens::match_end_is_win(result);
  if (!win) return "none";
  return *win ? "victory" : "defeat";
}

}  // namespace

OrderedJson read_frame_report(std::string_view file, const capture::CaptureFrame& frame) {
  const Clock::time_point started = Clock::now();
  // Nothing seen on an earlier frame may decide this one.
  detection::reset_detection();
  ocr::begin_ocr_tick();

  OrderedJson out = OrderedJson::object();
  out["file"] = std::string(file);
  out["w"] = frame.width;
  out["h"] = frame.height;

  const ocr::ScorePairReading score = ocr::read_score_pair(frame, detection::score_record_link());
  out["score"] = score.raw ? OrderedJson::array({score.raw->first, score.raw->second}) : OrderedJson(nullptr);
  out["timer_s"] = or_null(timer_seconds(frame, started));
  const bool round_hud_seen = score.raw.has_value() || !out["timer_s"].is_null();
  // The state classifier tells the screens before and after the rounds
  // apart (agent select, loading, menus) by the map, mode and side they
  // print; a round's screen is none of them, and the classifier's four plain
  // reads of its busiest places cost about a fifth of a frame's reading.
  const ocr::HudState hud = round_hud_seen ? ocr::HudState{} : ocr::classify_hud_state(frame);
  const std::optional<std::uint8_t> hp = ocr::read_hp_armor(frame);
  out["hp"] = or_null(hp);
  out["armour"] = or_null(armour_value(frame));
  out["spectating"] = is_spectating(frame);
  out["killed_by"] = or_null(killed_by(frame));
  out["banner"] = banner(frame);

  // The banner reader fills an empty map of the match record.
  std::optional<std::string> map = hud.map;
  if (!map) {
    if (std::string known = detection::get_match_map(); !known.empty()) map = std::move(known);
  }
  out["callout"] = or_null(screens::read_location_callout(frame, map ? *map : detection::get_match_map()));
  out["agent"] = or_null(agent_of(frame, hud, round_hud_seen, hp.value_or(0) > 0));
  if (!map && !round_hud_seen) map = menu_panel_map(frame);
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
