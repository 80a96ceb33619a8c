#pragma once
// Who killed the player, as an agent: the killer card ("KILLED BY JETT" on
// the current card; before 2024 the header stood alone and the agent was
// printed on the name bar under the portrait; in Turkish the agent after
// "öldüren"), the combat report panel beside it and the killer's weapon,
// folded into one short killer context such as
// "killed by jett with vandal (full-buy silah)" for the death record. The
// killer's player name is never read as the killer: it would reach the
// match record and the service.
//
// The retro killer candidate remembers an agent named after "killed by" or
// "öldüren" outside the death path (in the agent or match-end regions); once
// the same agent has been read twice in a row the round ledger may use it for
// a round that closed without a recorded death.
//
// Everything here runs on the watch thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/capture_frame.h"
#include "core/guarded.h"
#include "platform/ocr_backend.h"
#include "screens/combat_labels.h"

namespace orvek::screens {

/// The slice after an anchor: the text after the anchor's first occurrence,
/// cut at its first line break, at most 30 characters, trimmed. Nothing when
/// the anchor does not occur.
[[nodiscard]] std::optional<std::string> slice_after_anchor(std::string_view text, std::string_view anchor);

/// The agent named after the Turkish anchor "olduren" in lower-case, folded
/// text: by name in the slice, else by a one-edit match of the slice's first
/// word (4 letters or more, exactly one agent within one edit). A slice that
/// holds a Turkish scoreboard header gives nothing.
[[nodiscard]] std::optional<std::string_view> read_turkish_killer_anchor(std::string_view folded);

/// The agent the current card prints after its header on the same row
/// ("KILLED BY ISO"), when the engine reads the two as separate lines: the
/// words to the right of the header on its row, joined, as after the anchor.
/// Words are in pixels of one bitmap.
[[nodiscard]] std::optional<std::string_view> agent_beside_killed_by(std::span<const platform::OcrWord> words);

/// The agent a card before 2024 prints on its name bar, the band under the
/// killer's portrait: the rightmost word that is an agent's name, whole
/// (the bar may also hold the killer's player name and title, free texts).
/// Words are in pixels of one bitmap.
[[nodiscard]] std::optional<std::string_view> agent_on_name_bar(std::span<const platform::OcrWord> words);

/// "full-buy silah", "orta-buy silah", "eco/pistol silah", or empty for a
/// melee weapon or an unknown word.
[[nodiscard]] std::string_view weapon_buy_class(std::string_view weapon);

/// "killed by K with W", "killed by K" or "killed with W", followed by the
/// weapon's buy class in parentheses when it has one; empty without either.
[[nodiscard]] std::string killer_context_text(std::string_view killer, std::string_view weapon);

/// Takes the damage block of the combat report at the moment it is parsed.
using CombatLabelsHandoff = std::function<void(const CombatLabels& labels)>;

/// The killer card's second reads, made where the first read gave no
/// killer (the card's rows enlarged, the whole region binarised), paid once
/// a death: whether they may run in this call, and whether one ran.
struct CardRetry {
  bool allowed = true;
  bool made = false;
};

/// Reads the kill banner, the combat report and, when no weapon was found,
/// the weapon fallback region; the killer context when it is not empty
/// (the caller keeps it as the match's killer text). Nothing when the engine
/// is not ready or nothing was found.
[[nodiscard]] std::optional<std::string> read_killed_by(const capture::CaptureFrame& frame,
                                                        const CombatLabelsHandoff& combat_labels, CardRetry& retry);
/// The same with the card's second read allowed.
[[nodiscard]] std::optional<std::string> read_killed_by(const capture::CaptureFrame& frame,
                                                        const CombatLabelsHandoff& combat_labels);

/// Feeds any recognised text to the retro killer candidate.
void mark_retro_killer(std::string_view text);
/// The candidate agent once it was read at least twice in a row; the record
/// is left as it is.
[[nodiscard]] std::optional<std::string> take_retro_killer();
/// Empties the candidate (full match reset and the detection step).
void clear_retro_killer();

struct RetroKillerCandidate {
  std::string agent;
  std::uint32_t count = 0;  // consecutive candidate reads naming `agent`
  friend bool operator==(const RetroKillerCandidate&, const RetroKillerCandidate&) = default;
};

/// The process-wide candidate behind its own lock.
class RetroKiller {
 public:
  static RetroKiller& instance();
  core::Guarded<RetroKillerCandidate> candidate;
  void reset_for_test() { candidate.reset_for_test(); }

 private:
  RetroKiller() = default;
};

}  // namespace orvek::screens
