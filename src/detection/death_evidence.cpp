/*
 * Judges from the spectator strip and the health number whether the player is dead, watching a
 * team mate or alive again. Both inputs pass through per-tick cells, so several tests can ask for
 * them while the frame is read once. The state that outlives a tick (frame counter, proven health
 * crop, weak mark) sits in death_signal_state, and the latched death itself in detection_statics.
 * suppress_revive_death joins the two signals: it counts frames without a spectator sign, waits
 * for enough ticks, and only then asks for health.
 */
#include "detection/death_evidence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "detection/death_signal_state.h"
#include "detection/game_state.h"
#include "detection/record_helpers.h"
#include "ocr/hp_armor_reader.h"
#include "ocr/text_match.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

constexpr double kAspectTolerance = 0.03;
constexpr double kUltrawideFrom = 2.2;
constexpr std::uint8_t kVerifyingHp = 100;

// A revive needs this many evaluated frames without a spectator sign, this
// many ticks after the latch, and without a health reading this many frames.
constexpr std::uint32_t kReviveFrames = 30;
constexpr std::uint32_t kReviveTicks = 16;
constexpr std::uint32_t kReviveFallbackFrames = 90;

// Packs both sides into one number, so a single exchange stores the new size and compares it with
// the old one; 1920x1080 and 1080x1920 stay different.
std::uint64_t pack_size(std::uint32_t width, std::uint32_t height) {
  return (std::uint64_t{width} << 32) | height;
}

// Flag, tick, time and frame counter are reset together, so a later death in the round starts its
// revive wait from zero. build_death_record takes a death_tick of 0 as "no tick known" and falls
// back to the live tick counter.
void clear_latched_death() {
  auto& statics = detection_statics();
  statics.died_this_round.store(false);
  statics.death_tick.store(0);
  statics.death_time_ms.store(0);
  death_signal_state().spec_gone_frames.store(0);
}

// Off 16:9 the crop may miss the health number, so readings are held back until one is exactly
// 100. At 1920x1200 a first reading of 87 comes back as not ok, a later 100 opens the gate, and a
// 60 after that passes.
HpReading gate_hp_reading(bool ok, std::uint8_t hp, std::uint32_t width, std::uint32_t height) {
  auto& state = death_signal_state();
  const std::uint64_t size = pack_size(width, height);
  // This must come before the verified test below: a crop proven at one frame size proves nothing
  // about another.
  if (state.hp_frame_size.exchange(size) != size) state.hp_crop_verified.store(false);
  const AspectProfile profile = classify_aspect(width, height);
  if (profile == AspectProfile::W16x9 || state.hp_crop_verified.load()) return {ok, hp};
  if (!ok) return {false, hp};
  if (hp == kVerifyingHp) {
    state.hp_crop_verified.store(true);
    log::info("ASPECT", "HP kırpımı doğrulandı ({}x{} profil={}, '100' okundu) — HP sinyali açıldı", width, height,
              aspect_profile_name(profile));
    return {true, kVerifyingHp};
  }
  // Warns once for a size and again only after a different size has been warned about, so a
  // held-back reading does not fill the log every tick.
  if (state.hp_warned_size.exchange(size) != size) {
    log::warn("ASPECT",
              "{}x{} profil={} — HP okuması {} bastırıldı: kırpım 16:9 dışı ve henüz '100' ile doğrulanmadı "
              "(ORVEK_GEOM_GATE=0 kapatır)",
              width, height, aspect_profile_name(profile), hp_reading_text({true, hp}));
  }
  // The number is kept beside ok = false, so callers have to test ok before they use hp.
  return {false, hp};
}

}  // namespace

std::optional<StripText> StripCell::get(const capture::CaptureFrame& frame) {
  if (!read_) {
    // Set before the reader runs, so a failed read is remembered as well and not tried again in
    // this tick.
    read_ = true;
    ocr::SpectatorStripReading reading = reader_(frame);
    if (reading.text) value_ = StripText{std::move(*reading.text), std::move(reading.status)};
  }
  return value_;
}

HpCell::HpCell(HpReader reader) : reader_(std::move(reader)) {}
HpCell::HpCell() : reader_(ocr::read_hp_armor) {}

AspectProfile classify_aspect(std::uint32_t width, std::uint32_t height) noexcept {
  if (width == 0 || height == 0) return AspectProfile::Other;
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  // The tolerance is on the ratio itself: 1366x768 gives 1.7786 and passes as 16:9, while
  // 1280x1024 gives 1.25, too far from 4:3 (1.333), and ends as Other. 2560x1080 gives 2.37 and
  // falls in the ultrawide class.
  if (std::abs(ratio - 16.0 / 9.0) <= kAspectTolerance) return AspectProfile::W16x9;
  if (std::abs(ratio - 1.6) <= kAspectTolerance) return AspectProfile::W16x10;
  if (std::abs(ratio - 4.0 / 3.0) <= kAspectTolerance) return AspectProfile::S4x3;
  if (ratio >= kUltrawideFrom) return AspectProfile::U21x9;
  return AspectProfile::Other;
}

std::string_view aspect_profile_name(AspectProfile profile) noexcept {
  switch (profile) {
    case AspectProfile::W16x9: return "W16x9";
    case AspectProfile::W16x10: return "W16x10";
    case AspectProfile::S4x3: return "S4x3";
    case AspectProfile::U21x9: return "U21x9";
    case AspectProfile::Other: break;
  }
  return "Other";
}

std::optional<StripText> cached_strip_text(StripCell& cell, const capture::CaptureFrame& frame) {
  return cell.get(frame);
}

bool is_spectating_now(StripCell& cell, const capture::CaptureFrame& frame) {
  const auto strip = cell.get(frame);
  // False also covers a strip that could not be read, so it is no proof that the player is alive.
  if (!strip) return false;
  return ocr::match_spectate_words(strip->text) || is_ally_agent_name(strip->text);
}

bool strip_shows_spectate(StripCell& cell, const capture::CaptureFrame& frame) {
  const auto strip = cell.get(frame);
  return strip && ocr::match_switch_player_words(strip->text);
}

bool strip_text_shows_spectator(std::string_view text) {
  return ocr::match_spectate_words(text) || ocr::match_switch_player_words(text) || is_ally_agent_name(text);
}

AliveVerdict read_strip_spectate_words(bool hp_ok, std::uint8_t hp, StripCell& cell,
                                       const capture::CaptureFrame& frame) {
  // Zero health is the death signal itself; taking it as an alive sample
  // would hand the clutch and carried-death rules a "fresh" 0.
  if (!hp_ok || hp == 0) return {false, hp};
  const auto strip = cell.get(frame);
  // Without strip text nothing speaks against the reading, so nonzero health alone decides.
  if (!strip) return {true, hp};
  return {!ocr::match_switch_player_words(strip->text), hp};
}

bool is_ally_agent_name(std::string_view text) {
  auto& names = death_signal_state().ally_agent_names;
  if (names.is_damaged()) return false;
  // Copied so the match runs without the lock.
  const std::vector<std::string> copy = names.read();
  return ocr::text_contains_any_of(text, copy, {});
}

HpReading read_hp_with_aspect_check(HpCell& cell, const capture::CaptureFrame& frame) {
  if (cell.stored()) return *cell.stored();
  const std::optional<std::uint8_t> raw = cell.read_raw(frame);
  const bool ok = raw.has_value();
  const std::uint8_t hp = raw.value_or(0);
  // Every outcome is kept, the suppressed and failed ones too: a second ask
  // in the same tick must not read the frame again.
  const HpReading reading =
      services::sw::geom_gate() ? gate_hp_reading(ok, hp, frame.width, frame.height) : HpReading{ok, hp};
  cell.store(reading);
  return reading;
}

void suppress_revive_death(const std::optional<StripText>& strip, HpCell& cell, const capture::CaptureFrame& frame) {
  auto& state = death_signal_state();
  // An unreadable strip counts towards the frames without a spectator sign
  // but never decides a revive: a dead player's strip that cannot be read
  // says nothing about the spectator view, and the health then read is most
  // likely the spectated team mate's.
  if (!strip) {
    state.spec_gone_frames.fetch_add(1);
    return;
  }
  // A single frame with a spectator sign restarts the whole count; the frames without one have to
  // come in a row.
  if (strip_text_shows_spectator(strip->text)) {
    state.spec_gone_frames.store(0);
    return;
  }
  const std::uint32_t frames = state.spec_gone_frames.load() + 1;
  state.spec_gone_frames.store(frames);
  const auto& statics = detection_statics();
  const std::uint32_t now_tick = statics.live_round_ticks.load();
  const std::uint32_t death_tick = statics.death_tick.load();
  // A tick counter at or behind the death tick gives 0 instead of wrapping to a huge age, which
  // would pass the wait at once.
  const std::uint32_t ticks = now_tick > death_tick ? now_tick - death_tick : 0;
  if (frames < kReviveFrames) return;
  if (ticks < kReviveTicks) {
    log::debug("REVIVE", "holding — spec-gone {} frames but only {} since death (need {})", frames, ticks,
               kReviveTicks);
    // Holds the count at the threshold while the ticks catch up. The next frame without a sign
    // passes the frame test again, but frames seen during the hold do not add up towards the 90 of
    // the fallback.
    state.spec_gone_frames.store(kReviveFrames);
    return;
  }
  // Asked for only after both waits, which spares a health read on the earlier frames; the cell
  // may already hold this tick's value.
  const HpReading reading = read_hp_with_aspect_check(cell, frame);
  if (reading.ok && reading.hp > 0) {
    log::info("REVIVE", "★ Spectator UI gone {} frames + {} since death AND live HP={} — clearing death flag", frames,
              ticks, reading.hp);
    clear_latched_death();
  } else if (frames >= kReviveFallbackFrames) {
    log::warn("REVIVE-FALLBACK",
              "★ spec-UI {} karedir yok + {} since death, HP hiç okunamadı (rig HP-körü) — ölüm mandalı süre-kanıtıyla "
              "temizlendi (canlı-test #14 F0)",
              frames, ticks);
    clear_latched_death();
  } else {
    // The count is not reset here, so the rule runs again on the next frame without a sign and can
    // still reach the fallback.
    log::info("REVIVE",
              "suppressed — spec-gone {} frames + {} since death but NO live-HUD HP (read_hp={}); last-alive clutch / "
              "round-end, NOT a revive",
              frames, ticks, hp_reading_text(reading));
  }
}

bool weak_spectator_mark(const std::optional<StripText>& strip, bool strict_hit) {
  if (strict_hit || !strip) return false;
  if (!ocr::match_switch_player_words(strip->text)) return false;
  // The exchange returns the old value, so only the call that first sets the flag writes the log
  // line; later calls still answer true.
  if (!death_signal_state().weak_spectator_seen.exchange(true)) {
    log::info("OCR-DEATH",
              "zayif izleyici isareti (kati liste kacirdi): '{}' — bu round CLUTCH vetosu kapali, HP canlilik sayilmaz",
              ocr_excerpt(strip->text));
  }
  return true;
}

std::string hp_reading_text(const HpReading& reading) {
  return reading.ok ? fmt::format("Some({})", reading.hp) : std::string("None");
}

}  // namespace orvek::detection
