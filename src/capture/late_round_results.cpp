/*
 * Moves queued late round results into a guarded list, then offers them to the waiting card and to
 * the match's rows. The card only reads the list; what happens at the rows decides whether an
 * entry leaves it, by being settled there or by reaching the age limit. Log text is gathered in a
 * local vector during the pass and written at its end.
 */
#include "capture/late_round_results.h"

#include <algorithm>

#include "core/log.h"

namespace orvek::capture {

namespace {

struct LogLine {
  std::string tag;
  std::string text;
};

bool is_open(const std::string& result_text) { return result_text.empty() || result_text == "unknown"; }
const char* result_text_of(bool won) { return won ? "win" : "loss"; }

void update_waiting_card(WaitingCardView* card, const std::vector<LateRoundResult>& results,
                         std::vector<LogLine>& lines) {
  if (card == nullptr) return;
  const auto entry =
      std::find_if(results.begin(), results.end(), [card](const LateRoundResult& r) { return r.round == card->round; });
  // The oldest entry for the round is used, and a card that already shows "win" or "loss" is left
  // alone, so repeated passes change nothing more.
  if (entry == results.end() || !is_open(card->result_text)) return;
  const char* next = result_text_of(entry->won);
  // Built before the fields below are overwritten, because the text shows the old values beside
  // the new ones.
  lines.push_back({"prefetch", fmt::format("round {}, bekleyen kart başlığı SCORE-RETRO ile '{}' → '{}' (skor '{}' → "
                                           "'{}'; AI dönünce bu başlıkla çizilir — DT2)",
                                           card->round, card->result_text, next, card->score_text, entry->score_text)});
  card->won = entry->won;
  card->result_text = next;
  card->score_text = entry->score_text;
}

// True when the entry is done with: applied, or its round already decided.
bool settle_on_rows(const LateRoundResult& entry, std::span<RoundRowView> rows, std::vector<LogLine>& lines) {
  // A round can have two rows (a card drawn again); the later one counts.
  const auto row =
      std::find_if(rows.rbegin(), rows.rend(), [&entry](const RoundRowView& r) { return r.round == entry.round; });
  // The entry stays listed and is tried again on the next pass.
  if (row == rows.rend()) return false;
  if (is_open(row->result_text)) {
    const char* next = result_text_of(entry.won);
    lines.push_back({"report", fmt::format("round {} satırı SCORE-RETRO sonucu: '{}' → '{}' (DT2; kart 'sonuç "
                                           "bilinmiyor' çizilmişti)",
                                           entry.round, row->result_text, next)});
    row->result_text = next;
  }
  return true;
}

}  // namespace

void LateRoundResults::apply_score_retro_results(std::uint64_t now_ms) {
  if (results_.is_damaged()) return;
  std::vector<LogLine> lines;
  results_.write([&](std::vector<LateRoundResult>& results) {
    for (PendingRoundResult& pending : peers_.take_pending_rows()) {
      results.push_back(LateRoundResult{std::move(pending.score_text), pending.round, pending.won, now_ms});
    }
    if (results.empty()) return;
    // The card must come before the rows: the row step erases settled entries, and the card would
    // then never see them.
    peers_.edit_held_card([&](WaitingCardView* card) { update_waiting_card(card, results, lines); });
    peers_.edit_round_rows([&](std::span<RoundRowView> rows) {
      std::erase_if(results, [&](const LateRoundResult& entry) {
        if (settle_on_rows(entry, rows, lines)) return true;
        // A clock reading earlier than the stamp counts as age 0; the unsigned subtraction would
        // otherwise wrap to a huge age and drop the entry. Queued at 1,000, an entry without a row
        // survives a pass at 180,999 and goes at 181,000.
        const std::uint64_t age = now_ms >= entry.queued_at_ms ? now_ms - entry.queued_at_ms : 0;
        return age >= kMaxAgeMs;
      });
    });
  });
  // Logged after every lock is released.
  for (const LogLine& line : lines) log::info(line.tag, "{}", line.text);
}

}  // namespace orvek::capture
