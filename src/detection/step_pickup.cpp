// Stages 6 and 7 of the detection step: the match identity before the first
// round. Readers that come back empty leave the stored value alone, and a
// damaged record counts as empty so these stages keep trying.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "detection/banner_bookkeeping.h"
#include "detection/death_signal_state.h"
#include "detection/match_confirmation.h"
#include "detection/match_context.h"
#include "detection/mode_table.h"
#include "detection/step_stages.h"
#include "ocr/log_safe_text.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// Fills in the match record's agent, map, side and mode from screen readings. pick_up_identity
// runs the agent, calibration and loading-screen steps and lock_mode settles the mode; both do
// nothing while OCR is not ready. Readings reach the record through write_match_context callbacks,
// whose log lines wait in HeldLines until the write has returned. Atomic flags in
// detection_statics link the steps: a confirmed pick or a presentation lock silences the hover
// reader, and the start of a live round stops the agent readers. Tick-number remainders spread the
// costly reads over different ticks.
constexpr std::uint32_t kModeRecheckEvery = 30;
// Inclusive bound: the presentation screen is still tried at 89 confirmed ticks and no longer at
// 90.
constexpr std::uint32_t kPresentationMaxConfirmedTicks = 89;

// Once a live round has begun, the pre-match agent readers stay off until the next wipe.
bool pre_match_agents_stopped() { return detection_statics().agent_frozen_by_match.load(); }

// Works on even ticks before the first round, and only until one confirmation has been seen. The
// row's card then replaces whatever agent the hover reader had stored.
void read_lock_in_row(const capture::CaptureFrame& frame, const TickContext& tick, DetectionReaders& readers) {
  auto& statics = detection_statics();
  if (tick.tick_id % 2 != 0 || tick.round_count != 0) return;
  if (statics.agent_pick_confirmed.load() || pre_match_agents_stopped()) return;
  if (!readers.confirm_lock_in(frame)) return;
  // Set before the card is read, so an unreadable card still freezes the hover value. Setting it
  // after the early return below would let later hover readings replace the agent.
  statics.agent_pick_confirmed.store(true);
  const std::optional<std::string> card = readers.read_lock_in_card(frame);
  if (!card) {
    log::info("ocr-agent", "★ pick CONFIRMED — hover value frozen (lock-in row unreadable)");
    return;
  }
  HeldLines lines;
  (void)write_match_context([&](MatchContext& context) {
    if (context.agent == *card) {
      lines.info("ocr-agent", "★ pick CONFIRMED — '{}' frozen", ocr::clean_ocr_text(*card));
      return;
    }
    // Logged ahead of the assignment because the message shows the old agent as well as the new
    // one.
    lines.info("ocr-agent", "★ pick CONFIRMED — '{}' → '{}' (lock-in row)", ocr::clean_ocr_text(context.agent),
               ocr::clean_ocr_text(*card));
    context.agent = *card;
  });
  lines.flush();
}

// Stores nothing itself: the hovered agent, the role flag and the tick number go to
// confirm_agent_pick, which decides. It runs every third tick until the lock-in row, the
// presentation screen or a live round turns it off.
void read_hover(const capture::CaptureFrame& frame, const TickContext& tick, DetectionReaders& readers,
                DetectionRules& rules) {
  auto& statics = detection_statics();
  if (tick.tick_id % 3 != 0) return;
  if (statics.agent_locked_by_presentation.load() || pre_match_agents_stopped()) return;
  if (statics.agent_pick_confirmed.load()) return;
  if (const auto hover = readers.read_agent_hover(frame))
    rules.confirm_agent_pick(hover->agent, hover->role_seen, tick.tick_id);
}

// The before-match prefix gets its own cap: without one, a dump switch left
// on in the menus writes a frame every ten ticks for as long as the program runs.
void dump_calibration(const capture::CaptureFrame& frame, const TickContext& tick, DetectionReaders& readers) {
  // The remainder is tested first, so the switch is consulted on every tenth tick only.
  if (tick.tick_id % 10 != 0 || !services::sw::dump_calibration()) return;
  auto& state = StepStageState::instance();
  const bool live = pre_match_agents_stopped();
  std::atomic<std::uint32_t>& count = live ? state.livediag_dumps : state.vsdiag_dumps;
  if (count.load() >= kMaxCalibrationDumps) return;
  // Counted before the dump is asked for, so the attempt uses up the cap whatever the reader does
  // with it. The two prefixes count separately, and menu dumps cannot use up the live ones.
  count.fetch_add(1);
  // Tick 120 before a live round gives "vsdiag_full_n0120"; numbers above 9999 simply grow wider.
  readers.dump_calibration_frame(frame, fmt::format("{}_full_n{:04}", live ? "livediag" : "vsdiag", tick.tick_id));
}

// A damaged record reads as empty, so the loading screen keeps being tried.
bool identity_incomplete() {
  // One empty field of the three is enough. The agent is not asked about, so a missing agent alone
  // does not keep the loading screen being read.
  return match_context().inspect(
      [](const MatchContext& c) { return c.side.empty() || c.map.empty() || c.mode.empty(); });
}

// Everything known: look again only while a new match may be loading.
bool new_match_may_be_loading(const TickContext& tick, DetectionReaders& readers) {
  auto& statics = detection_statics();
  // Needs an unconfirmed match and an agent select already seen; without the second condition a
  // complete record would be read again from any menu.
  if (statics.match_confirmed.load() || !StepStageState::instance().agent_select_seen.load()) return false;
  if (statics.agent_locked_by_presentation.load()) return false;
  if (agent_select_latch_holds(tick.tick_id)) return false;
  return !readers.menu_seen_recently();
}

// Cheap tests come first, because round_hud_on_frame may itself have to read the health from the
// frame. That reading stays in the tick, which is why the tick is passed as mutable.
bool loading_screen_due(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers) {
  if (tick.round_count != 0 || tick.tick_id % 3 != 0) return false;
  if (!identity_incomplete() && !new_match_may_be_loading(tick, readers)) return false;
  // The screen's two large reads cost about a third of a first-round tick
  // and would find nothing on a round's frame.
  return !round_hud_on_frame(frame, tick, readers);
}

std::string join_names(const std::vector<std::string>& names) {
  std::vector<std::string> cleaned;
  cleaned.reserve(names.size());
  for (const std::string& name : names) cleaned.push_back(ocr::clean_ocr_text(name));
  return fmt::format("[{}]", fmt::join(cleaned, ", "));
}

// Only the username-anchored self agent may change the record. Without it the ally column serves
// as a check for the log: a hover agent missing from the column is still kept, since the column
// does not say which ally is the player.
void note_self_agent(MatchContext& context, const std::vector<std::string>& allies,
                     const std::optional<std::string>& self_agent, HeldLines& lines) {
  if (self_agent) {
    if (*self_agent != context.agent) {
      lines.info("ocr-loading", "✅ self-agent '{}' via username-anchor → OVERRIDE (was '{}')",
                 ocr::clean_ocr_text(*self_agent), ocr::clean_ocr_text(context.agent));
      context.agent = *self_agent;
    } else {
      lines.info("ocr-loading", "✓ self-agent '{}' confirmed via username-anchor", ocr::clean_ocr_text(*self_agent));
    }
    return;
  }
  if (context.agent.empty()) {
    lines.info("ocr-loading", "ally agents seen (hover empty, no username anchor): {}", join_names(allies));
  } else if (std::find(allies.begin(), allies.end(), context.agent) != allies.end()) {
    lines.info("ocr-loading", "✓ agent '{}' confirmed in ally column", ocr::clean_ocr_text(context.agent));
  } else {
    lines.info("ocr-loading", "agent '{}' NOT in ally column {} (kept hover)", ocr::clean_ocr_text(context.agent),
               join_names(allies));
  }
}

void read_loading(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers,
                  DetectionRules& rules) {
  if (!loading_screen_due(frame, tick, readers)) return;
  std::optional<ocr::LoadingScreenReading> reading = readers.read_loading_screen(frame);
  if (!reading) return;
  // Copied out because the list is needed twice, inside the record's write and again after it.
  const std::vector<std::string> allies(reading->allies.begin(), reading->allies.end());
  bool mode_stored = false;
  HeldLines lines;
  (void)write_match_context([&](MatchContext& context) {
    if (reading->map) {
      apply_loading_title_map(context, *reading->map);
    } else {
      // The stored map is passed but not cleared, so an unreadable title leaves an earlier map in
      // place here.
      count_unreadable_loading_title(context.map);
    }
    // The first side wins, and so does the first mode below: a later loading-screen reading never
    // replaces them here. The agent differs, as note_self_agent may override it.
    if (reading->side && context.side.empty()) {
      lines.info("ocr-loading", "✅ side locked '{}' (pre-match)", *reading->side);
      context.side = *reading->side;
    }
    if (reading->mode && context.mode.empty()) {
      lines.info("ocr-loading", "✅ mode locked '{}' (pre-match)", *reading->mode);
      context.mode = *reading->mode;
      // Remembered so that the side is reconciled after the write has returned, and only when this
      // reading really filled an empty mode.
      mode_stored = true;
    }
    if (!allies.empty()) note_self_agent(context, allies, reading->self_agent, lines);
  });
  lines.flush();
  // The ally list has its own lock, taken after the record's is released.
  if (!allies.empty()) DeathSignalState::instance().ally_agent_names.assign(allies);
  if (mode_stored) rules.reconcile_side_late_mode();
}

// Overrides the agent from any earlier reader and then locks it. The frame is read again until a
// side is known too, so the agent may be written more than once.
void read_presentation(const capture::CaptureFrame& frame, DetectionReaders& readers) {
  auto& statics = detection_statics();
  if (statics.confirmed_ticks.load() > kPresentationMaxConfirmedTicks || pre_match_agents_stopped()) return;
  // The agent lock alone does not end the reading; with the side still empty the next even tick
  // tries again.
  if (statics.agent_locked_by_presentation.load() && !get_match_side().empty()) return;
  const std::optional<std::string> agent = readers.read_presentation_screen(frame);
  if (!agent) return;
  HeldLines lines;
  (void)write_match_context([&](MatchContext& context) {
    if (context.agent != *agent) {
      lines.info("ocr-agent", "★ presentation-screen OVERRIDE '{}' → '{}'", ocr::clean_ocr_text(context.agent),
                 ocr::clean_ocr_text(*agent));
    } else {
      lines.info("ocr-agent", "★ presentation-screen confirmed agent='{}'", ocr::clean_ocr_text(*agent));
    }
    context.agent = *agent;
  });
  lines.flush();
  stamp_agent_select_seen();
  // Turns off the hover reader and the second look in new_match_may_be_loading. An incomplete
  // identity still lets the loading screen be read.
  statics.agent_locked_by_presentation.store(true);
}

}  // namespace

// Any differing reading replaces the stored mode, except "gauntlet", which may only fill an empty
// one. Must run inside a write_match_context callback, since it changes the record in place; the
// caller flushes the lines.
ModeWrite write_detected_mode(MatchContext& context, const std::string& reading, HeldLines& lines) {
  if (reading == "gauntlet" && !context.mode.empty() && context.mode != "gauntlet") {
    lines.warn("mode", "'{}' okuması kilitli '{}' modunu EZMEDİ (Galeyan yalnız boş moda kilitlenir — DK5/DP8)",
               reading, context.mode);
    return ModeWrite::Refused;
  }
  if (reading == context.mode) return ModeWrite::Same;
  context.mode = reading;
  return ModeWrite::Stored;
}

void lock_mode(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers,
               DetectionRules& rules) {
  if (tick.tick_id % 2 != 0 || !readers.ocr_ready()) return;
  if (!get_match_mode().empty()) {
    // A known mode is read again only in a confirmed match and on every 30th tick: ticks 30 and 60
    // qualify, 32 does not. The interval has to stay even, or the parity test above would drop
    // half of the rechecks.
    const bool recheck = detection_statics().confirmed_ticks.load() > 0 && tick.tick_id % kModeRecheckEvery == 0;
    if (!recheck) return;
    // A round's frame prints no mode, and the line's fallback places are the
    // busiest of such a frame: the re-read cost about half a second there
    // and could only find nothing, or a misread to replace the known mode.
    if (round_hud_on_frame(frame, tick, readers)) return;
  }
  const std::optional<std::string> reading = readers.read_top_left_hud(frame);
  if (!reading) return;
  bool changed = false;
  HeldLines lines;
  (void)write_match_context([&](MatchContext& context) {
    // Copied, not referenced: write_detected_mode overwrites the field, and the old value is
    // needed for the messages below.
    const std::string was = context.mode;
    if (write_detected_mode(context, *reading, lines) != ModeWrite::Stored) return;
    changed = true;
    lines.info("mode", "★ locked detected_mode='{}' (was '{}')", *reading, was);
    // A first lock crosses nothing: an empty mode is neither kind.
    if (!was.empty() && is_roundless_transition(was, *reading)) {
      // Only a warning: the new mode is already in the record and stays there.
      lines.warn("mode",
                 "round'lu↔round'suz geçiş '{}' → '{}' (round={}) — maç içinde beklenmez, yanlış mod okuması "
                 "şüphesi",
                 was, *reading, detection_statics().round_count.load());
    }
  });
  lines.flush();
  if (changed) rules.reconcile_side_late_mode();
}

// Answers from the cheapest evidence first: a score already read this tick, then the match state,
// then health. An unconfirmed match gives false without reading the frame.
bool round_hud_on_frame(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers) {
  if (tick.round_score_read) return true;
  if (!tick.match_confirmed) return false;
  if (!tick.health) {
    HpCell cell([&readers](const capture::CaptureFrame& f) { return readers.read_hp_armor(f); });
    // Kept in the tick, so a second call does not read the frame again and RoundTick's constructor
    // can take the value over.
    tick.health = read_hp_with_aspect_check(cell, frame);
  }
  // A failed reading or zero health gives false, so the frame of a dead player does not count as a
  // round's HUD by this test.
  return tick.health->ok && tick.health->hp > 0;
}

// The order matters: a pick confirmed by the lock-in row already silences the hover reader on the
// same tick, and the presentation screen comes last so that its agent replaces the one the loading
// screen may just have stored.
void pick_up_identity(const capture::CaptureFrame& frame, TickContext& tick, DetectionReaders& readers,
                      DetectionRules& rules) {
  const bool ready = readers.ocr_ready();
  if (ready) {
    read_lock_in_row(frame, tick, readers);
    read_hover(frame, tick, readers, rules);
    dump_calibration(frame, tick, readers);
    read_loading(frame, tick, readers, rules);
  }
  if (ready && tick.tick_id % 2 == 0) read_presentation(frame, readers);
}

}  // namespace orvek::detection
