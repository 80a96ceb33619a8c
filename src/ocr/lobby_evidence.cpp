/*
 * Turns readings of client-menu text into two separate signals. One is a short list of timed
 * sightings: record_lobby_sighting appends to it, and the two queries measure count and spread
 * over it through window_of. The other is a single time stamp, set by detect_menu_screen_words and
 * read by menu_seen_recently, which the list does not touch. A caller filters text with
 * is_post_match_lobby_text before recording it, since recording does not test the words again.
 */
#include "ocr/lobby_evidence.h"

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "ocr/banner_words.h"
#include "ocr/client_menu_sighting.h"
#include "ocr/log_safe_text.h"
#include "ocr/mode_line.h"
#include "ocr/round_timer.h"
#include "ocr/text_filters.h"
#include "ocr/unicode_text.h"
#include "ocr/word_scan.h"

namespace orvek::ocr {

namespace {

constexpr std::size_t kSightingTextChars = 60;
constexpr std::size_t kMaxSightings = 16;
// Old entries are dropped only when a new one is recorded, so the queries apply their own window.
// A query window longer than this may find its oldest sightings already gone.
constexpr std::uint64_t kSightingKeepMs = 30000;
constexpr std::uint64_t kSummaryWindowMs = 20000;
constexpr std::uint64_t kSummaryFreshMs = 5000;
constexpr std::uint64_t kMinSpreadMs = 3000;
// A round timer this recent on the score strip means a match is on screen.
constexpr std::uint64_t kLiveTimerMs = 20000;
constexpr std::uint64_t kLogThrottleMs = 5000;
constexpr std::int64_t kMenuHoldMs = 15000;
// Printed in the log line; keep it equal to kMenuHoldMs (15000 ms is 15 s).
constexpr int kMenuHoldSeconds = 15;

// Clamped to at least 1 because a throttle stamp of 0 means unset.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(std::max<std::int64_t>(core::monotonic_ms(), 1)); }

// A stamp later than now counts as age 0; the unsigned subtraction would otherwise wrap to a huge
// age.
std::uint64_t age_of(std::uint64_t stamp, std::uint64_t now) { return stamp > now ? 0 : now - stamp; }

// Claims the throttle when it is unset or old enough; true when the caller may log.
bool take_throttle(std::atomic<std::uint64_t>& logged_at, std::uint64_t now) {
  const std::uint64_t last = logged_at.load();
  if (last != 0 && age_of(last, now) < kLogThrottleMs) return false;
  logged_at.store(now);
  return true;
}

// A single mode name is not enough, because the HUD of a running match shows one too;
// match_mode_keys needs two different ones.
bool names_client_menu(std::string_view folded) {
  return contains_any_substring(folded, CLIENT_MENU_WORDS) || match_mode_keys(folded);
}

// The sightings not later than now and at most `window_ms` old (`inclusive`)
// or under it.
struct Window {
  std::uint32_t count = 0;
  std::uint64_t oldest = 0;
  std::uint64_t newest = 0;
  std::string newest_text;
};

Window window_of(const std::vector<LobbySighting>& list, std::uint64_t now, std::uint64_t window_ms, bool inclusive) {
  Window w;
  for (const auto& s : list) {
    // Skipping later stamps also keeps the unsigned subtraction below from wrapping.
    if (s.time_ms > now) continue;
    const std::uint64_t age = now - s.time_ms;
    // The two forms differ only at the edge: with a 20000 ms window, an age of exactly 20000 stays
    // when inclusive and drops out otherwise.
    if (inclusive ? age > window_ms : age >= window_ms) continue;
    if (w.count == 0 || s.time_ms < w.oldest) w.oldest = s.time_ms;
    // On equal times the later entry wins, so the text is that of the last one appended.
    if (w.count == 0 || s.time_ms >= w.newest) {
      w.newest = s.time_ms;
      w.newest_text = s.text;
    }
    ++w.count;
  }
  return w;
}

}  // namespace

LobbyEvidenceState& LobbyEvidenceState::instance() {
  static LobbyEvidenceState state;
  return state;
}

// Also resets ClientMenuSighting, a separate singleton that detect_menu_screen_words writes to.
void LobbyEvidenceState::reset_for_test() {
  sightings.reset_for_test();
  menu_seen_at.store(kMenuUnset);
  ClientMenuSighting::instance().reset_for_test();
  not_counted_logged_at.store(0);
  gate_logged_at.store(0);
}

bool is_post_match_lobby_text(std::string_view text) {
  if (trim_white_space(text).empty()) return false;
  if (is_overlay_text(text) || is_dev_noise_text(text)) return false;
  return names_client_menu(folded_lower(text));
}

void record_lobby_sighting(std::string_view text) {
  auto& state = LobbyEvidenceState::instance();
  const std::uint64_t now = now_ms();
  if (const auto timer = round_timer_snapshot(); timer && timer->age_ms < kLiveTimerMs) {
    if (take_throttle(state.not_counted_logged_at, now)) {
      log::info("match-end-lobby",
                "lobi işaretli okuma isabet SAYILMADI — şeritte {} ms önce canlı sayaç okundu (maç içi menü/panel; "
                "F59) text='{}'",
                timer->age_ms, redact_ocr_text_for_log(first_chars(text, kSightingTextChars)));
    }
    return;
  }
  // With a damaged list the sighting is dropped and the list stays as it is.
  if (state.sightings.is_damaged()) return;
  state.sightings.write([&](std::vector<LobbySighting>& list) {
    std::erase_if(list, [&](const LobbySighting& s) { return age_of(s.time_ms, now) > kSightingKeepMs; });
    list.push_back({now, std::string(first_chars(text, kSightingTextChars))});
    // Entries are appended in time order, so cutting from the front removes the oldest: a 17th
    // entry pushes out the first.
    if (list.size() > kMaxSightings) list.erase(list.begin(), list.end() - kMaxSightings);
  });
}

std::optional<LobbyEvidence> lobby_evidence_summary() {
  const auto& state = LobbyEvidenceState::instance();
  const std::uint64_t now = now_ms();
  if (state.sightings.is_damaged()) return std::nullopt;
  const Window w = state.sightings.inspect(
      [&](const std::vector<LobbySighting>& list) { return window_of(list, now, kSummaryWindowMs, false); });
  // The count test comes first, so the zeros of an empty window are never compared. Sightings aged
  // 12000, 7000 and 4000 ms pass: three of them, the newest under 5000, spread over 8000.
  if (w.count < 2 || now - w.newest >= kSummaryFreshMs || w.newest - w.oldest < kMinSpreadMs) return std::nullopt;
  return LobbyEvidence{w.count, w.newest - w.oldest, w.newest_text};
}

bool lobby_sightings_since(std::uint64_t window_ms) {
  const auto& state = LobbyEvidenceState::instance();
  const std::uint64_t now = now_ms();
  const Window w = state.sightings.inspect(
      [&](const std::vector<LobbySighting>& list) { return window_of(list, now, window_ms, true); });
  return w.count >= 2 && w.newest - w.oldest >= kMinSpreadMs;
}

// Leaves menu_seen_at alone, so a running menu hold outlasts the clearing.
void clear_lobby_sightings() {
  auto& sightings = LobbyEvidenceState::instance().sightings;
  if (sightings.is_damaged()) return;
  sightings.assign({});
}

bool detect_menu_screen_words(std::string_view text) {
  if (!names_client_menu(folded_lower(text))) return false;
  auto& state = LobbyEvidenceState::instance();
  const std::uint64_t now = now_ms();
  state.menu_seen_at.store(static_cast<std::int64_t>(now));
  // The watch loop's idle verdict asks whether the player sits in the menus.
  ClientMenuSighting::instance().seen_ms.store(now);
  // Both stamps are already set here; the throttle limits only the log line.
  if (take_throttle(state.gate_logged_at, now)) {
    log::info("lobby-gate", "lobi işareti görüldü — maç onayı {} sn engelli (text='{}')", kMenuHoldSeconds,
              redact_ocr_text_for_log(first_chars(text, kSightingTextChars)));
  }
  return true;
}

bool menu_seen_recently() {
  const std::int64_t seen = LobbyEvidenceState::instance().menu_seen_at.load();
  // Must come before the subtraction: kMenuUnset is the smallest 64-bit value, and subtracting it
  // would overflow.
  if (seen == LobbyEvidenceState::kMenuUnset) return false;
  return core::monotonic_ms() - seen < kMenuHoldMs;
}

}  // namespace orvek::ocr
