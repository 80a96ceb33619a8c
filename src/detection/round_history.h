#pragma once
// The texts an AI request carries about the match so far: the round-history
// text (what keeps going wrong across the rounds of the ledger), the enemy
// agents and the economy label of the round. All texts are Turkish whatever
// the feedback language.
//
// The history text is built from copies of the record, so a damaged
// MatchContext lock gives the empty text. Lines of one step come out in the
// order their keys first appear in the ledger, so the same ledger always
// gives the same text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "detection/round_ledger.h"

namespace orvek::detection {

/// The killer's name in a killer text: the run of ASCII letters right after
/// the first "by " of the lower-cased text; empty when there is none.
[[nodiscard]] std::string killer_name_of(std::string_view killer_text);

/// The history text of a ledger for a player on `agent`; empty when there is
/// nothing to say (fewer than 2 records, or no pattern found).
[[nodiscard]] std::string render_round_history_text(const std::vector<RoundRecord>& ledger, std::string_view agent);

/// The same for the match in progress: the ledger and agent of the record.
[[nodiscard]] std::string render_round_history_text();

/// At most 5 enemy agent names: the enemy roster first, then the killers of
/// the ledger; never the player's own agent, never a name twice.
[[nodiscard]] std::vector<std::string> summarize_history_for_ai();

/// The round dispatch's economyType: the economy text when it says
/// something, otherwise "pistol" on a ranked pistol round whose score fits
/// (round 1 at 0-0, round 13 at 12 in total) with a recent committed score
/// and no recent counterless mode title; otherwise empty.
[[nodiscard]] std::string economy_label_for_round(std::string_view economy, std::string_view mode, std::uint32_t round,
                                                  bool score_parsed, std::uint32_t score_total, bool score_recent,
                                                  bool mode_title_recent);

}  // namespace orvek::detection
