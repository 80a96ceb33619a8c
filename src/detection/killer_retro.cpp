/*
 * Fills in the killer of the current round's ledger record from a name read after the fight. The
 * candidate passes cheap checks on the round counter, then one write callback finds the record,
 * looks up the latest earlier death and decides whether the name may be attributed. The callback
 * reports through an Attribution value, and logging and queueing the report row follow once the
 * write has returned. retro_last_round limits this to one decision per round.
 */
#include "detection/killer_retro.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/log.h"
#include "detection/death_signal_state.h"
#include "detection/game_state.h"
#include "detection/handover_queues.h"
#include "detection/match_context.h"
#include "ocr/log_safe_text.h"
#include "screens/kill_banner.h"

namespace orvek::detection {
namespace {

constexpr std::size_t kMinKillerLetters = 3;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The latest died round before `round`; the later record wins a tie.
const RoundRecord* previous_death(const std::vector<RoundRecord>& ledger, std::uint32_t round) {
  const RoundRecord* best = nullptr;
  for (const RoundRecord& record : ledger) {
    // Skipping `round` itself keeps the record being filled from serving as its own earlier death.
    // The whole ledger is scanned, so its order matters only for ties.
    if (!record.died || record.round_index >= round) continue;
    if (best == nullptr || record.round_index >= best->round_index) best = &record;
  }
  return best;
}

// Carries the decision out of the write callback. With `found` still false, the ledger had no
// record for the round and nothing was marked as handled.
struct Attribution {
  bool found = false;
  bool settled = false;  // the round already has its death and killer
  bool attributed = false;
  bool died_before = false;
  PreviousKiller previous;
};

}  // namespace

std::string describe_previous_killer(const PreviousKiller& previous) {
  if (std::holds_alternative<NoPreviousDeath>(previous)) return "önceki ölüm yok";
  if (std::holds_alternative<PreviousKillerUnread>(previous)) return "önceki ölümün katili OKUNAMADI";
  return fmt::format("önceki ölümün katili '{}'", ocr::clean_ocr_text(std::get<PreviousKillerKnown>(previous).text));
}

// For "Killed by Jett 2" the match is at 7, copying starts at 10 and stops at the space, giving
// "jett". A name cut to two letters counts as unread, not as a different killer, so a poor read
// can't pass for proof.
PreviousKiller previous_killer_from_text(std::string_view killer_text) {
  std::string lower(killer_text);
  for (char& c : lower) c = ascii_lower(c);
  const std::size_t at = lower.find("by ");
  if (at == std::string::npos) return PreviousKillerUnread{};
  std::string name;
  for (std::size_t i = at + 3; i < lower.size() && is_ascii_letter(lower[i]); ++i) name.push_back(lower[i]);
  if (name.size() < kMinKillerLetters) return PreviousKillerUnread{};
  return PreviousKillerKnown{std::move(name)};
}

void reattribute_killed_by() {
  const std::optional<std::string> candidate = screens::take_retro_killer();
  if (!candidate || candidate->empty()) return;
  auto& state = death_signal_state();
  const std::uint32_t round = detection_statics().round_count.load();
  if (round == 0 || round == state.retro_last_round.load()) return;
  const bool same_round = state.suspect_death_round.load() == round;
  // Keeps the "by " that previous_killer_from_text searches for, so this record can be parsed when
  // it becomes the earlier death of a later round.
  const std::string killer = fmt::format("killed by {}", *candidate);

  Attribution outcome;
  const bool written = write_match_context([&](MatchContext& c) {
    auto record = std::find_if(c.round_ledger.begin(), c.round_ledger.end(),
                               [&](const RoundRecord& r) { return r.round_index == round; });
    if (record == c.round_ledger.end()) return;
    outcome.found = true;
    // Marked as soon as the record exists, before the decision, so a settled or refused round
    // isn't judged again on later ticks. A missing record leaves the mark alone, and a later
    // candidate can still be tried.
    state.retro_last_round.store(round);
    const RoundRecord* previous = previous_death(c.round_ledger, round);
    outcome.previous = previous == nullptr ? PreviousKiller{NoPreviousDeath{}} : previous_killer_from_text(previous->killer);
    if (record->died && !record->killer.empty()) {
      outcome.settled = true;
      return;
    }
    outcome.died_before = record->died;
    if (!killer_attribution_allowed(record->died, record->killer.empty(), outcome.previous, *candidate, same_round)) {
      return;
    }
    outcome.attributed = true;
    record->died = true;
    record->killer = killer;
    // A source already recorded with the death is kept; only an empty one is labelled as
    // retroactive.
    if (record->death_source.empty()) record->death_source = "combat-report-retro";
  });
  if (!written || !outcome.found || outcome.settled) return;

  const std::string shown = ocr::clean_ocr_text(*candidate);
  if (outcome.attributed) {
    log::warn("ROUND-HISTORY",
              "round {} RETRO: died={}→true killer='killed by {}' (combat-report-retro: PostRound/BuyPhase'te 'öldüren "
              "{}' ≥2 okuma; {}; kart/dispatch YOK) (K06-A)",
              round, outcome.died_before, shown, shown, describe_previous_killer(outcome.previous));
    queue_retro_report_row(round, killer);
    return;
  }
  // Reached only after a refusal. std::get throws on NoPreviousDeath, so this relies on
  // killer_attribution_allowed refusing only when an earlier death exists.
  const std::string reason =
      std::holds_alternative<PreviousKillerUnread>(outcome.previous)
          ? std::string("önceki ölümün katili OKUNAMADI — ekrandaki rapor ona ait olabilir")
          : fmt::format("önceki ölümün katili de '{}'",
                        ocr::clean_ocr_text(std::get<PreviousKillerKnown>(outcome.previous).text));
  log::info("ROUND-HISTORY", "retro katil '{}' round {} için BELİRSİZ ({}, şüphe bayrağı yok) — defter DEĞİŞMEDİ (K06-A)",
            shown, round, reason);
}

}  // namespace orvek::detection
