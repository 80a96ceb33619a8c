#pragma once
// Pre-match buy-banner evidence: a round banner read before any round was
// counted shows that a match is running. Readings from two different ticks
// confirm the match (the detection step reads the list). Readings while the
// agent-select latch, the presentation-screen lock or fresh client-menu
// words say the player is not in a match yet are logged and not counted.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/guarded.h"

namespace orvek::detection {

struct BuyBannerSighting {
  std::uint32_t frame = 0;  // the detection tick before the one that read it
  std::uint32_t round = 0;  // 0 for a banner without a round number
  friend bool operator==(const BuyBannerSighting&, const BuyBannerSighting&) = default;
};

inline constexpr std::size_t kMaxBuyBannerSightings = 8;
/// Different frames the detection step needs to confirm a match.
inline constexpr std::size_t kBuyBannerFramesToConfirm = 2;

/// Looks for buy-banner evidence in a text the loading-screen reader could
/// not place, and records it when it counts. Watch thread.
void note_buy_banner_evidence(std::string_view text);

/// The sightings, oldest first (empty while the list is damaged).
[[nodiscard]] std::vector<BuyBannerSighting> buy_banner_sightings();

class BuyBannerEvidence {
 public:
  static BuyBannerEvidence& instance();

  core::Guarded<std::vector<BuyBannerSighting>> sightings;

  /// Empties the list (the full match reset and the score-count clear).
  void clear() { sightings.assign({}); }
  void reset_for_test() { sightings.reset_for_test(); }

 private:
  BuyBannerEvidence() = default;
};

}  // namespace orvek::detection
