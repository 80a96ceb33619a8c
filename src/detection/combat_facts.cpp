/*
 * Keeps what a combat report gives in two places: the damage, kill and assist labels go to a facts
 * slot keyed by the death sequence number, and the agent names go to the roster in the match
 * record. In both, the write callback only notes its outcome, and the log line follows once the
 * write has returned.
 */
#include "detection/combat_facts.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "detection/game_state.h"
#include "detection/match_context.h"
#include "ocr/agent_names.h"
#include "ocr/text_match.h"
#include "ocr/unicode_text.h"

namespace orvek::detection {
namespace {

constexpr std::size_t kRosterCap = 5;

}  // namespace

void parse_combat_report(const screens::CombatLabels& labels) {
  const std::uint32_t death_seq = detection_statics().death_seq.load();
  if (death_seq == 0) return;
  auto& slot = MatchContextStore::instance().combat_facts;
  if (slot.is_damaged()) return;
  const bool stored = slot.write([&](std::optional<CombatFacts>& facts) {
    // The same sequence number means this death is already stored, so its first labels stay; a new
    // number replaces the older death's facts.
    if (facts && facts->death_seq == death_seq) return false;
    facts = CombatFacts{death_seq, labels.damage, labels.kill, labels.assist};
    return true;
  });
  if (!stored) return;
  log::info("OCR-DEATH",
            "(O10b) çatışma raporu ayrıştırıldı: verilen hasar={} öldü={} asist={} (ölüm seq={}; gövdeye yalnız "
            "ORVEK_COMBAT_FACTS=1 ile)",
            labels.damage, labels.kill, labels.assist, death_seq);
}

void push_recent_agent_reads(std::span<const std::string> names) {
  if (names.empty()) return;
  const std::string agent = get_match_agent();
  std::optional<std::string> updated;
  (void)write_match_context([&](MatchContext& record) {
    std::vector<std::string>& roster = record.recent_agent_reads;
    const std::size_t before = roster.size();
    // The cap is checked after an append: a full roster still takes one new
    // name per report.
    for (const std::string& name : names) {
      if (name.empty() || name == agent) continue;
      if (std::find(roster.begin(), roster.end(), name) != roster.end()) continue;
      roster.push_back(name);
      // With 4 names stored and two new ones offered, the first brings the size to 5 and the
      // second is left out.
      if (roster.size() >= kRosterCap) break;
    }
    // Names are only appended here, so an equal size means nothing new and no log line.
    if (roster.size() != before) updated = ocr::format_quoted_names(roster);
  });
  if (updated) log::info("ENEMY-ROSTER", "Updated: {}", *updated);
}

}  // namespace orvek::detection
