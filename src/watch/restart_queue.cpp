#include "watch/restart_queue.h"

#include "app/app_state.h"
#include "core/log.h"
#include "services/telemetry_queue.h"
#include "watch/report_payload.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"

namespace orvek::watch {

namespace {

constexpr std::size_t kMinQueuedRounds = 3;

std::string_view yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

void queue_match_on_restart(WatchPorts& ports, const std::optional<MatchSummary>& suspended) {
  const MatchSummary summary = suspended ? *suspended : summarize_match_state();
  const std::string_view end_reason = suspended ? "valorant_exit" : "restart";
  UiMatchContext context = ports.clone_ui_match_context();
  std::vector<coach::RoundFeedback> rows = report_round_list().copy();
  const std::string match_id = MatchReportState::instance().match_id();
  const std::string owner = ports.queue_owner_hash();
  const bool latch = session_state().report_latch.load();

  const bool owner_usable = !owner.empty() && owner != "anon";
  if (!owner_usable || latch || match_id.empty() || rows.size() < kMinQueuedRounds) {
    if (!rows.empty()) {
      log::info("restart-queue", "restart'ta kuyruğa yazılmadı ({} round, match_id={}, mandal={}, sahip={})",
                rows.size(), yes_no(!match_id.empty()), yes_no(latch), yes_no(owner_usable));
    }
    return;
  }

  context = fill_report_context(std::move(context), summary);
  vote_report_side(context, rows, "RESTART-QUEUE");
  const FinalScoreRepair repair = fill_final_round_score(rows, std::nullopt, false);
  if (repair.new_score) {
    log::info("restart-queue", "son round skoru okunamamıştı → son geçerli skor '{}' (uydurma yok)",
              *repair.new_score);
  }
  const core::Json payload = build_report_payload(rows, context, MatchCompletion{false, std::string(end_reason)},
                                                  ReportHealth{app::app_version(), summary.round_end_causes});
  const auto inserted = ports.enqueue_pending_match(owner, match_id, core::dump_json(payload));
  if (!inserted) {
    log::error("restart-queue",
               "queue_match başarısız: {} (match_id={}, {} round) — rapor KURTARILAMADI, round'lar restart'ta silinecek",
               inserted.error().detail, match_id, rows.size());
    services::record_error_code("restart_queue_failed");
    return;
  }
  const bool already = *inserted == 0;
  if (suspended) {
    log::warn("f19",
              "askıdaki maç restart'ta kuyruklandı (match_id={}, {} round, endReason={}, zaten_kuyrukta={}) — rapor arka "
              "planda gönderilecek, yeni oturum temiz başlıyor",
              match_id, rows.size(), end_reason, yes_no(already));
    return;
  }
  log::warn("restart-queue",
            "izleme yeniden başlatılıyor — raporlanmamış maç kuyruklandı (match_id={}, {} round, endReason={}, "
            "zaten_kuyrukta={})",
            match_id, rows.size(), end_reason, yes_no(already));
}

}  // namespace orvek::watch
