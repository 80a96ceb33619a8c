/*
 * Turns two sightings of the mode title into a time window that match_end_probe_until reports. The
 * first sighting is only remembered; a second one from another frame, soon enough after it, sets
 * the window's end.
 */
#include "detection/counterless_title.h"

#include "core/clock.h"
#include "core/log.h"

namespace orvek::detection {

namespace {

constexpr std::uint64_t kSecondSightingWithinMs = 30'000;
constexpr std::uint64_t kProbeWindowMs = 25'000;

}  // namespace

CounterlessTitleState& CounterlessTitleState::instance() {
  static CounterlessTitleState state;
  return state;
}

void CounterlessTitleState::clear() {
  sighting.assign(std::nullopt);
  probe_until_ms = 0;
}

std::uint64_t match_end_probe_until() { return CounterlessTitleState::instance().probe_until_ms.load(); }

void note_counterless_mode_title(std::uint64_t frame_id) {
  if (frame_id == 0) return;
  auto& state = CounterlessTitleState::instance();
  const auto now = static_cast<std::uint64_t>(core::monotonic_ms());
  if (state.sighting.is_damaged()) return;
  const bool second = state.sighting.write([&](std::optional<CounterlessTitleState::Sighting>& slot) {
    if (slot && slot->frame_id == frame_id) return false;
    // Sightings at 10,000 and 35,000 ms are 25,000 apart and count as a pair; at 41,000 the gap is
    // 31,000 and the later one becomes the new first sighting.
    const bool recent = slot && (now > slot->seen_ms ? now - slot->seen_ms : 0) <= kSecondSightingWithinMs;
    slot = CounterlessTitleState::Sighting{frame_id, now};
    return recent;
  });
  if (!second) return;
  const std::uint64_t previous = state.probe_until_ms.exchange(now + kProbeWindowMs);
  // A further pair moves the end of an open window without logging it again.
  if (previous <= now) {
    log::info("match-end",
              "skor şeridinde sayaçsız mod başlığı 2 farklı karede — maç-sonu probu {} sn rölanti aralığında "
              "(DK3/M7, ek prob yok)",
              kProbeWindowMs / 1000);
  }
}

}  // namespace orvek::detection
