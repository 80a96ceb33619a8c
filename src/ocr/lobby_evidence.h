#pragma once
// The client menus as evidence. After a match the game returns to its menus
// (player cards, collection, battle pass, the play screen's list of modes):
// repeated sightings of them say the match is over. Seen before a match is
// confirmed, they say the player is still in the menus, which holds the match
// confirmation back for a while.
//
// Everything here runs on the watch thread; the sightings list still sits
// behind its own lock, and the single values are atomics.

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.h"

namespace orvek::ocr {

struct LobbySighting {
  std::uint64_t time_ms = 0;  // process clock, never 0
  std::string text;           // the first 60 characters as recognised
};

struct LobbyEvidence {
  std::uint32_t count = 0;    // sightings in the 20 s window
  std::uint64_t span_ms = 0;  // newest minus oldest of them
  std::string text;           // of the newest
  friend bool operator==(const LobbyEvidence&, const LobbyEvidence&) = default;
};

/// Client-menu words, or several game modes at once; never empty, overlay or
/// developer-screen text.
[[nodiscard]] bool is_post_match_lobby_text(std::string_view text);

/// Records a sighting of a text that passed `is_post_match_lobby_text`,
/// unless the score strip read a live round timer in the last 20 s (then it
/// is an in-match menu or panel).
void record_lobby_sighting(std::string_view text);

/// At least two sightings in the last 20 s, spread over 3 s or more, the
/// newest under 5 s old.
[[nodiscard]] std::optional<LobbyEvidence> lobby_evidence_summary();

/// At least two sightings in the last `window_ms`, spread over 3 s or more,
/// however old the newest.
[[nodiscard]] bool lobby_sightings_since(std::uint64_t window_ms);

void clear_lobby_sightings();

/// True for client-menu words (or several modes); stamps the menu time and
/// the idle verdict's sighting (client_menu_sighting.h).
[[nodiscard]] bool detect_menu_screen_words(std::string_view text);

/// Client-menu words were seen less than 15 s ago.
[[nodiscard]] bool menu_seen_recently();

/// The process-wide state behind the functions above.
class LobbyEvidenceState {
 public:
  static LobbyEvidenceState& instance();

  static constexpr std::int64_t kMenuUnset = std::numeric_limits<std::int64_t>::min();

  /// Oldest first, at most 16.
  core::Guarded<std::vector<LobbySighting>> sightings;
  /// Process clock ms of the last client-menu words; kMenuUnset before any.
  std::atomic<std::int64_t> menu_seen_at{kMenuUnset};
  /// Log throttles (process clock ms; 0 unset).
  std::atomic<std::uint64_t> not_counted_logged_at{0};
  std::atomic<std::uint64_t> gate_logged_at{0};

  void reset_for_test();

 private:
  LobbyEvidenceState() = default;
};

}  // namespace orvek::ocr
