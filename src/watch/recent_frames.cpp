/*
 * Holds the last few frames of a round in a small queue and, when a death has to be sent, scores
 * them all and returns a copy of one. The pick runs in two stages: a pass from oldest to newest
 * gives each frame a score and marks the alive-looking ones that follow a death, then up to three
 * winners are worked out under ever stricter filters. Two service switches decide which winner is
 * returned; the others only feed the log line. Nothing here locks, so pushing and picking on the
 * same queue must not overlap.
 */
#include "watch/recent_frames.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>

#include "capture/frame_quality.h"
#include "core/log.h"
#include "services/switches.h"

namespace orvek::watch {

namespace {

using detection::FrameDeathState;

// Stands for "no entry was admitted". As the largest size_t it cannot collide with a real index,
// but it must be replaced before it is used as a subscript.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

std::string_view turkish_label(FrameDeathState state, bool candidate) {
  if (candidate) return "ölüm-sonrası-aday";
  switch (state) {
    case FrameDeathState::Alive: return "canlı";
    case FrameDeathState::DeathScreen: return "ölüm-ekranı";
    case FrameDeathState::Spectating: return "izleyici";
    case FrameDeathState::Unknown: break;
  }
  return "bilinmiyor";
}

// The candidate mark changes only Alive here: an Unknown frame after a death still goes out as
// "unknown", although turkish_label logs it as a post-death candidate.
std::string_view frame_kind(FrameDeathState state, bool candidate) {
  switch (state) {
    case FrameDeathState::Alive: return candidate ? "post-death-candidate" : "alive";
    case FrameDeathState::DeathScreen: return "death-screen";
    case FrameDeathState::Spectating: return "spectating";
    case FrameDeathState::Unknown: break;
  }
  return "unknown";
}

std::string_view code_letter(FrameDeathState state) {
  switch (state) {
    case FrameDeathState::Alive: return "c";
    case FrameDeathState::DeathScreen: return "ö";
    case FrameDeathState::Spectating: return "i";
    case FrameDeathState::Unknown: break;
  }
  return "?";
}

/// Index of the highest score among the entries `allowed` admits; the first
/// of equal scores wins.
template <typename Allowed>
std::size_t best_index(const std::vector<double>& scores, Allowed allowed) {
  std::size_t best = kNone;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (!allowed(i)) continue;
    if (best == kNone || scores[i] > scores[best]) best = i;
  }
  return best;
}

}  // namespace

// Makes room before appending, so the queue never holds more than kCapacity entries, and the
// oldest frame goes first.
void RecentFrames::push(RecentFrame entry) {
  while (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

// Bytes 0 to 3 are cast straight to the enum, so renumbering its values would change what a
// published byte means.
FrameDeathState frame_death_state_from_byte(std::uint8_t value) noexcept {
  return value <= 3 ? static_cast<FrameDeathState>(value) : FrameDeathState::Unknown;
}

BestFrame pick_best_frame(const RecentFrames& frames) {
  const auto& entries = frames.entries();
  const std::size_t n = entries.size();
  std::vector<double> scores(n);
  std::vector<bool> candidate(n, false);
  bool death_seen = false;
  // Each entry must hold a non-null frame, since it is dereferenced here. The bonus of 2 points
  // per position gives the newest of five frames 8.0 and the oldest 0, so the oldest beats it only
  // with a quality at least 8 higher; on an exact tie the lower index wins.
  for (std::size_t i = 0; i < n; ++i) {
    // Later frames win at equal image quality.
    scores[i] = capture::frame_quality_score(*entries[i].frame) + 2.0 * static_cast<double>(i);
    const auto state = entries[i].state;
    const bool looks_alive = state == FrameDeathState::Unknown || state == FrameDeathState::Alive;
    // An alive look after a death screen or spectator view is doubtful, so it is marked rather
    // than dropped. Alive, DeathScreen, Unknown, Alive gives marks on the last two.
    candidate[i] = looks_alive && death_seen;
    if (state == FrameDeathState::DeathScreen || state == FrameDeathState::Spectating) death_seen = true;
  }
  auto spectating = [&](std::size_t i) { return entries[i].state == FrameDeathState::Spectating; };

  std::size_t plain = best_index(scores, [](std::size_t) { return true; });
  if (plain == kNone) plain = n - 1;
  std::size_t chosen = plain;
  // Starts as the plain winner so that the log below has a valid index to print while
  // FrameKindOrder is off.
  std::size_t strict = plain;
  const bool kind_order = services::switch_on(services::SwitchId::FrameKindOrder);
  // Each filter falls back to the looser winner when it admits nothing, so an all-spectating queue
  // still yields a frame. With total scores Alive 50, DeathScreen 60, Alive 70, Spectating 90,
  // plain is 3, own_view is 2 (no spectating) and strict is 1 (no post-death candidate either).
  // Both switches on sends 1, FramePostdeathOrder off sends 2, and FrameKindOrder off sends 3.
  if (kind_order) {
    std::size_t own_view = best_index(scores, [&](std::size_t i) { return !spectating(i); });
    if (own_view == kNone) own_view = plain;
    strict = best_index(scores, [&](std::size_t i) { return !spectating(i) && !candidate[i]; });
    if (strict == kNone) strict = own_view;
    chosen = services::switch_on(services::SwitchId::FramePostdeathOrder) ? strict : own_view;
  }

  std::vector<std::string> letters;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    letters.push_back(fmt::format("{}{}", code_letter(entries[i].state), candidate[i] ? "+" : ""));
    if (candidate[i]) candidates.push_back(i);
  }
  std::string swap;
  if (plain != chosen) {
    swap = fmt::format(" ({} → {}: izleyici karesi sona)", turkish_label(entries[plain].state, candidate[plain]),
                       turkish_label(entries[chosen].state, candidate[chosen]));
  }
  std::string dt3;
  if (!candidates.empty()) {
    dt3 = services::switch_on(services::SwitchId::FramePostdeathOrder)
              ? fmt::format(" | DT3 ölüm-sonrası-aday=[{}] sıra=AÇIK", fmt::join(candidates, ","))
              : fmt::format(" | DT3 ölüm-sonrası-aday=[{}] sıra=KAPALI (açık olsa index {})",
                            fmt::join(candidates, ","), strict);
  }
  log::info("frame-score", "Best frame: index {} of {} (score={:.1f}) | O10d tür={} kareler=[{}] eski-seçim={}{}{}",
            chosen, n, scores[chosen], turkish_label(entries[chosen].state, candidate[chosen]),
            fmt::join(letters, ","), plain, swap, dt3);
  return {*entries[chosen].frame, std::string(frame_kind(entries[chosen].state, candidate[chosen])), chosen};
}

}  // namespace orvek::watch
