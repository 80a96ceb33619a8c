#include "watch/restart_queue.h"

#include "core/log.h"
#include "core/text.h"
#include "services/telemetry_queue.h"
#include "watch/exit_queue.h"
#include "watch/fallback_card.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"

namespace orvek::watch {

namespace {

constexpr std::size_t kMinQueuedRounds = 3;

}  // namespace

void queue_match_on_restart(WatchPorts& ports, const std::optional<MatchSummary>& suspended) {
  const MatchSummary summary = suspended ? *suspended : summarize_match_state();
  const std::string_view end_reason = suspended ? "valorant_exit" : "restart";
  UiMatchContext context = ports.clone_ui_match_context();
  // The restart waits for no call: a died round still unanswered gets its
  // placeholder card, and so its row, before the rows are copied.
  if (!session_state().report_latch.load()) {
    RoundPorts* rounds = ports.round_ports();
    (void)settle_unanswered_rounds_for_queue(rounds != nullptr ? &rounds->delivery() : nullptr, context);
  }
  std::vector<coach::RoundFeedback> rows = report_round_list().copy();
  const std::string match_id = MatchReportState::instance().match_id();
  const std::string owner = ports.queue_owner_hash();
  const bool latch = session_state().report_latch.load();

  const bool owner_usable = !owner.empty() && owner != "anon";
  // Queued here, the match is reported: the latch is taken in the same swap
  // a finalisation takes it with, so an old loop still closing this match
  // while the restart pauses reports it only when this queue did not.
  const bool qualifies = owner_usable && !latch && !match_id.empty() && rows.size() >= kMinQueuedRounds;
  const bool claimed = qualifies && !session_state().report_latch.exchange(true);
  if (!claimed) {
    if (!rows.empty()) {
      log::info("restart-queue", "restart'ta kuyruğa yazılmadı ({} round, match_id={}, mandal={}, sahip={})",
                rows.size(), core::bool_text(!match_id.empty()), core::bool_text(latch || qualifies),
                core::bool_text(owner_usable));
    }
    return;
  }

  const std::string body = queued_report_body(rows, std::move(context), summary, end_reason, "restart-queue");
  const auto inserted = ports.enqueue_pending_match(owner, match_id, body);
  if (!inserted) {
    log::error("restart-queue",
               "queue_match başarısız: {} (match_id={}, {} round) — rapor KURTARILAMADI, round'lar restart'ta silinecek",
               inserted.error().detail, match_id, rows.size());
    services::record_error_code("restart_queue_failed");
    session_state().report_latch.store(false);  // not saved: a finalisation may still report it
    return;
  }
  const bool already = *inserted == 0;
  if (suspended) {
    log::warn("f19",
              "askıdaki maç restart'ta kuyruklandı (match_id={}, {} round, endReason={}, zaten_kuyrukta={}) — rapor arka "
              "planda gönderilecek, yeni oturum temiz başlıyor",
              match_id, rows.size(), end_reason, core::bool_text(already));
    return;
  }
  log::warn("restart-queue",
            "izleme yeniden başlatılıyor — raporlanmamış maç kuyruklandı (match_id={}, {} round, endReason={}, "
            "zaten_kuyrukta={})",
            match_id, rows.size(), end_reason, core::bool_text(already));
}

}  // namespace orvek::watch
