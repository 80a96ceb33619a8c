/*
 * Settles where a death took place and which way the damage came from, using values the match
 * record gathered earlier. build_death_record takes a snapshot, chooses a location outside the
 * write callback, then fills only the fields that are still empty. locate_death_by_ring_walk is
 * for the case where no location was gathered: it goes back through buffered frames and stores the
 * first callout it can read. Both pass the callout to fill_map_from_callout inside their write, so
 * a place name can also supply an unknown map.
 */
#include "detection/death_record.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "detection/death_signal_state.h"
#include "detection/pixel_stats.h"
#include "ocr/callout_lookup.h"
#include "ocr/log_safe_text.h"
#include "ocr/ocr_engine.h"
#include "screens/location_callout.h"
#include "screens/map_inference.h"
#include "services/switches.h"

namespace orvek::detection {
namespace {

// A direction read more ticks than this before the death belongs to an
// earlier fight.
constexpr std::uint32_t kDirectionMaxAgeTicks = 10;
// Counts location reads, not frames: frames skipped beforehand do not use up the budget.
constexpr std::uint32_t kRingWalkMaxReads = 3;
// Ticks whose location read the step records in its 64-bit mask (bit tick + 1).
constexpr std::uint32_t kMaskedTickLimit = 63;

struct DeathInputs {
  std::string moment_callout;
  bool moment_certain = false;
  std::string alive_location;
  std::uint64_t alive_location_ms = 0;
  std::string last_seen;
  std::uint64_t last_seen_ms = 0;
  std::string damage_direction;
  std::uint32_t damage_direction_tick = 0;
};

struct ChosenLocation {
  std::string text;
  DeathLocationSource source = DeathLocationSource::None;
  std::uint64_t time_ms = 0;
};

// A callout from the death moment wins over the samples taken while alive. Its certainty flag
// picks the source: certain means the death frame, otherwise the ring walk, which stores its
// callout with the flag off.
ChosenLocation choose_location(const DeathInputs& in, std::string_view cause) {
  if (!in.moment_callout.empty()) {
    return {in.moment_callout, in.moment_certain ? DeathLocationSource::DeathFrame : DeathLocationSource::RingWalk,
            in.last_seen_ms};
  }
  const auto wall = core::wall_clock_ms();
  const std::uint64_t now = wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
  FresherSample sample = pick_fresher_sample(in.alive_location, in.alive_location_ms, in.last_seen, in.last_seen_ms,
                                             now, services::sw::loc_fresh_seen());
  log::info("DEATH", "Location seçimi ({}): {} → '{}'", cause, sample.label,
            sample.text.empty() ? std::string("<unknown>") : ocr::clean_ocr_text(sample.text));
  // A sample with text but no time keeps its text and is stored with source None.
  const DeathLocationSource source =
      !sample.text.empty() && sample.time_ms != 0 ? DeathLocationSource::AliveSample : DeathLocationSource::None;
  return {std::move(sample.text), source, sample.time_ms};
}

// Tick 0 maps to bit 1 and tick 62 to bit 63, the last one in the mask. From tick 63 on the answer
// is false without looking, since a shift by 64 would be undefined.
bool tick_already_read(std::uint32_t tick, std::uint64_t mask) {
  return tick < kMaskedTickLimit && (mask & (std::uint64_t{1} << (tick + 1))) != 0;
}

// Marks frames that look alive or unknown but come after a death or spectator frame. Alive,
// DeathScreen, Alive, Unknown gives false, false, true, true. The marks only lead to an extra log
// line in the ring walk; they exclude no frame.
std::vector<bool> post_death_candidates(std::span<const RingFrame> ring) {
  std::vector<bool> flags(ring.size(), false);
  bool death_seen = false;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const FrameDeathState state = ring[i].state;
    if (state == FrameDeathState::DeathScreen || state == FrameDeathState::Spectating) {
      death_seen = true;
    } else if (death_seen) {
      flags[i] = true;
    }
  }
  return flags;
}

// An alive or last-seen location counts as well, because build_death_record can use it without the
// ring walk.
bool has_any_location() {
  return match_context().inspect([](const MatchContext& c) {
    return !c.death_moment_callout.empty() || !c.alive_location.empty() || !c.last_seen_location.empty();
  });
}

}  // namespace

void build_death_record(std::string_view cause) {
  if (match_context().is_damaged()) return;
  // Copied in one go, so the choice and its logging work on one consistent set of values without
  // holding the record.
  const DeathInputs in = match_context().inspect([](const MatchContext& c) {
    return DeathInputs{c.death_moment_callout, c.death_callout_certain, c.alive_location, c.alive_location_ms,
                       c.last_seen_location,   c.last_seen_ms,          c.damage_direction, c.damage_direction_tick};
  });
  const ChosenLocation chosen = choose_location(in, cause);

  const auto& statics = detection_statics();
  const std::uint32_t death_tick = statics.death_tick.load();
  // Without a latched death tick the age is measured from the current live tick.
  const std::uint32_t reference = death_tick != 0 ? death_tick : statics.live_round_ticks.load();
  // A direction read at or after the reference tick has age 0. With a death at tick 50, a
  // direction from tick 42 is 8 old and is stored; one from tick 39 is 11 old and is reported as
  // stale.
  const std::uint32_t direction_age =
      reference > in.damage_direction_tick ? reference - in.damage_direction_tick : 0;

  enum class LocationOutcome { Kept, Unknown, Stored };
  enum class DirectionOutcome { Kept, Stored, Stale };
  LocationOutcome location = LocationOutcome::Kept;
  DirectionOutcome direction = DirectionOutcome::Kept;
  const bool written = write_match_context([&](MatchContext& c) {
    // The first stored location stays, so later calls with another cause cannot replace it. The
    // outcome then remains Kept and nothing is logged for it.
    if (c.death_location.empty()) {
      if (chosen.text.empty()) {
        location = LocationOutcome::Unknown;
      } else {
        location = LocationOutcome::Stored;
        fill_map_from_callout(c, chosen.text, "death");
        c.death_location = chosen.text;
        c.death_location_source = chosen.source;
        c.death_location_ms = chosen.time_ms;
      }
    }
    if (c.death_direction.empty() && !c.damage_direction.empty()) {
      if (direction_age <= kDirectionMaxAgeTicks) {
        direction = DirectionOutcome::Stored;
        c.death_direction = c.damage_direction;
      } else {
        direction = DirectionOutcome::Stale;
      }
    }
  });
  if (!written) return;

  if (location == LocationOutcome::Unknown) {
    log::warn("DEATH",
              "Location UNKNOWN ({}) — no provably-alive read this round; deathLocation stays empty (never a "
              "spectator-frame read)",
              cause);
  } else if (location == LocationOutcome::Stored) {
    log::info("DEATH", "Location ({}, alive-tracker): '{}'", cause, ocr::clean_ocr_text(chosen.text));
  }
  if (direction == DirectionOutcome::Stored) {
    // The direction is a sector name of the pixel reader, not recognised text.
    log::info("DEATH", "Angle ({}, alive-sampled {}f before death): '{}'", cause, direction_age, in.damage_direction);
  } else if (direction == DirectionOutcome::Stale) {
    log::info("DEATH", "Angle stale ({}f old) — dropped, no direction reported ({})", direction_age, cause);
  }
}

void log_death_detail(std::uint8_t allies_alive_raw, std::uint8_t enemies_alive_raw, std::string_view cause) {
  log::info("DEATH",
            "Alive counts ham ({}): allies={} enemies={} — sayim OLCULMEMIS (F09: pencere portreyi degil serit "
            "zeminini okuyor) → 0/0 (okunamadi) saklandi; son-round mandali clutch penceresini korur",
            cause, allies_alive_raw, enemies_alive_raw);
  death_signal_state().alive_counts_unmeasured.store(true);
}

void fill_map_from_callout(MatchContext& context, const std::optional<std::string>& callout,
                           std::string_view source_label) {
  // A known map is never replaced, so a misread callout cannot change it.
  if (!callout || callout->empty() || !context.map.empty()) return;
  const std::string normalized = ocr::normalize_callout_words(*callout);
  std::optional<std::string> map = screens::infer_map_from_callouts(normalized);
  // When the callout points to no map the field stays empty, and a later callout can still fill
  // it.
  if (!map) return;
  log::info("MAP-INFER", "detected_map '' → '{}' ({}: '{}' → '{}')", *map, source_label,
            ocr::clean_ocr_text(*callout), ocr::clean_ocr_text(normalized));
  context.map = std::move(*map);
}

RingWalkReaders RingWalkReaders::standard() {
  return RingWalkReaders{
      ocr::read_spectator_strip,
      [](const capture::CaptureFrame& frame) { return screens::read_location_callout(frame, get_match_map()); },
      ocr::ocr_engine_ready,
  };
}

// Takes the reader directly instead of a StripCell, because a buffered frame belongs to another
// tick than the one a cell caches.
bool frame_shows_spectator(const capture::CaptureFrame& frame, const StripReader& reader) {
  const ocr::SpectatorStripReading reading = reader(frame);
  return reading.text && strip_text_shows_spectator(*reading.text);
}

std::string format_count_text(std::uint64_t value) { return fmt::format("{}", value); }

std::optional<std::string> locate_death_by_ring_walk(std::span<const RingFrame> ring, const RingWalkReaders& readers) {
  if (ring.empty() || !readers.engine_ready()) return std::nullopt;
  if (match_context().is_damaged() || has_any_location()) return std::nullopt;

  const std::uint64_t mask = detection_statics().location_read_mask.load();
  const std::vector<bool> post_death = post_death_candidates(ring);
  std::vector<std::uint32_t> visited_ticks;
  std::uint32_t reads = 0;
  // Counts down from the newest frame to index 0. Testing i before the decrement keeps the
  // unsigned index from wrapping, also on the last step.
  for (std::size_t i = ring.size(); i-- > 0 && reads < kRingWalkMaxReads;) {
    const RingFrame& entry = ring[i];
    // A tick in the mask had its location read when it was live, so reading its frame again would
    // only spend budget.
    if (entry.frame == nullptr || tick_already_read(entry.tick, mask)) continue;
    // One tick's frame can sit in the ring twice; it is read once.
    if (std::find(visited_ticks.begin(), visited_ticks.end(), entry.tick) != visited_ticks.end()) continue;
    // Noted before the tests below, so a second copy of a rejected frame is passed over too.
    visited_ticks.push_back(entry.tick);
    // The stored state is tested first because it costs no read; the panel score comes next, and
    // the strip reader runs only if both let the frame through.
    if (entry.state == FrameDeathState::Spectating) {
      log::info("LOC-DEATH",
                "ring lr={} atlandı: izleyici şeridi (K17; tür etiketi — şerit kendi tick'inde okundu, OCR'sız, "
                "DK6/S26)",
                entry.tick);
      continue;
    }
    const CombatPanelScore panel = combat_report_panel_score(*entry.frame);
    if (panel.score > 0) {
      log::info("LOC-DEATH", "ring lr={} atlandı: COMBAT-RPT score={} (ölüm ekranı) (K17)", entry.tick, panel.score);
      continue;
    }
    // A strip already found clear, or a frame recorded as alive, needs no second strip read.
    if (!entry.strip_clear && entry.state != FrameDeathState::Alive &&
        frame_shows_spectator(*entry.frame, readers.strip)) {
      log::info("LOC-DEATH", "ring lr={} atlandı: izleyici şeridi (K17)", entry.tick);
      continue;
    }
    // Counted before the result is known, so an empty answer uses up one of the three reads as
    // well.
    ++reads;
    std::optional<std::string> callout = readers.location(*entry.frame);
    if (!callout || callout->empty()) continue;

    const bool written = write_match_context([&](MatchContext& c) {
      // Tested again inside the write: the check at the top ran before the reads, and a value
      // stored since then must stay.
      if (c.death_moment_callout.empty()) {
        c.death_moment_callout = *callout;
        // Off, so that build_death_record labels this callout as a ring walk result and not as a
        // death frame reading.
        c.death_callout_certain = false;
      }
      if (c.death_location.empty()) {
        fill_map_from_callout(c, callout, "death-ring");
        c.death_location = *callout;
        c.death_location_source = DeathLocationSource::RingWalk;
      }
    });
    if (!written) return std::nullopt;
    log::info("LOC-DEATH", "★ ring-walk konum '{}' (lr={} karesi, {} okuma, kare yaşı {} ms) — konumsuz ölüm kurtarıldı (K17)",
              ocr::clean_ocr_text(*callout), entry.tick, reads,
              entry.age_ms ? format_count_text(*entry.age_ms) : std::string("?"));
    if (post_death[i]) {
      log::info("LOC-DEATH",
                "(gözlem) ring-walk konumu ölüm-sonrası ADAY kareden okudu (lr={}; ilk ölüm-ekranı/izleyici karesinden "
                "SONRA gelen canlı/bilinmiyor kare — izlenen takım arkadaşının konumu olabilir) — veto YOK, varsayılan "
                "davranış aynı (DT4)",
                entry.tick);
    }
    return callout;
  }
  log::info("LOC-DEATH", "ring-walk konum bulamadı ({} kare, {} okuma) — deathLocation boş kalır, uydurma yok (K17)",
            ring.size(), reads);
  return std::nullopt;
}

}  // namespace orvek::detection
