/*
 * Notices that a new match has begun while the old one's rounds are still unreported. A change in
 * the agent-select wipe counter freezes the old page context and score total; the new match's
 * first readable score then confirms or refutes the boundary. Once confirmed, the old match is
 * finalised from the frozen context and the shared records are cleared for the new one.
 */
#include "watch/match_boundary.h"

#include "core/log.h"
#include "detection/game_state.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

// Unreadable scores are skipped on the way back from the newest row; a row at "7-5" gives 12.
std::optional<std::uint64_t> last_report_score_total() {
  const auto rows = report_round_list().copy();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (auto total = parse_score_dash_pair(row->score)) return total;
  }
  return std::nullopt;
}

void MatchBoundary::start_session() {
  last_wipe_count_ = detection::detection_statics().agent_select_wipes.load();
  frozen_.reset();
}

void MatchBoundary::every_tick(std::string_view committed_score) {
  first_evidence();
  second_evidence(committed_score);
}

void MatchBoundary::first_evidence() {
  const std::uint32_t wipes = detection::detection_statics().agent_select_wipes.load();
  if (wipes == last_wipe_count_) return;
  // Stored before the checks below, so each change is judged once even if they turn it down.
  last_wipe_count_ = wipes;
  // A suspended match has its own way back; its rounds are not a finished match.
  if (ports_.suspended_match()) return;
  const auto total = last_report_score_total();
  if (!total) return;
  log::info("f21",
            "AgentSelect ilk silmesi (kanıt 1/2) — önceki maçın defteri dolu (son toplam {}), bağlam donduruldu; yeni "
            "onaylı maçın ilk skor okuması bekleniyor",
            *total);
  // Copied now, before the new match can overwrite the page's context.
  frozen_ = Frozen{ports_.clone_ui_match_context(), *total};
}

void MatchBoundary::second_evidence(std::string_view score) {
  if (!frozen_ || !detection::detection_statics().match_confirmed.load()) return;
  const auto sum = parse_score_dash_pair(score);
  if (!sum) return;  // nothing read yet ("?-?"): wait for a later tick
  const Frozen frozen = std::move(*frozen_);
  // Consumed before the verdict: one readable score settles the matter either way.
  frozen_.reset();
  // A first score of 1-0 against an old total of 4 is a boundary; against 3 it is not. A sum of 2
  // or more never is, however high the old total.
  if (*sum < 2 && frozen.ledger_total >= *sum + 3) {
    declare(frozen, score);
    return;
  }
  log::info("f21", "ilk skor '{}' defterin (toplam {}) belirgin gerisinde değil — AYNI maç, sınır ilan edilmedi (kanıt 2/2 yok)",
            score, frozen.ledger_total);
}

void MatchBoundary::declare(const Frozen& frozen, std::string_view first_score) {
  auto& session = session_state();
  const std::size_t rows = report_round_list().size();
  const bool latch = session.report_latch.load();
  if (latch || rows < 3) {
    log::warn("f21",
              "MAÇ SINIRI — yeni maçın ilk skoru '{}', defter toplamı {}: önceki maçın {} round'u raporsuz düşürülüyor "
              "(rapor mandalı={})",
              first_score, frozen.ledger_total, rows, latch);
  } else {
    log::warn("f21",
              "MAÇ SINIRI — yeni maçın ilk skoru '{}', defter toplamı {} (iki kanıt): önceki maç {} round ile "
              "raporlanıyor (endReason=new_match, dondurulmuş bağlam map='{}' agent='{}')",
              first_score, frozen.ledger_total, rows, frozen.context.map, frozen.context.agent);
    FinalizeRequest request;
    // Passing a summary keeps finalisation off the live state, which already describes the new
    // match.
    request.summary = MatchSummary{};
    request.summary->mode = frozen.context.mode;
    request.context = frozen.context;
    request.end_reason = "new_match";
    request.allow_unconfirmed = true;
    request.detached = true;
    request.loop_gen = watch_gen_;
    const FinalizeOutcome outcome = ports_.finalize_match(app_, std::move(request));
    log::info("f21", "önceki maçın raporu: {}", finalize_outcome_name(outcome));
  }
  // The report waits for an AI call in flight; a session started meanwhile
  // owns every record below.
  if (watch_gen_ != 0 && watch_gen_ != session.watch_gen.load()) {
    log::info("f21", "maç sınırı beklemesi sırasında yeni izleme oturumu başladı (gen={} → {}) — sıfırlama atlandı",
              watch_gen_, session.watch_gen.load());
    return;
  }
  ports_.reset_between_matches("new-match-boundary");
  MatchReportState::instance().clear_match_id();
  // A latch left set would bar the new match from being reported.
  session.report_latch.store(false);
  ports_.clear_victory_screen_claim();
  session.report_phase.store(static_cast<std::uint8_t>(ReportPhase::none));
}

}  // namespace orvek::watch
