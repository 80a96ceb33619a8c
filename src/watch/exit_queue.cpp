/*
 * Turns the rounds of an unreported match into one stored report body and inserts it into the
 * pending queue while the program exits. Unanswered rounds are settled first, then the rows are
 * copied and checked, and only then is the body built and inserted. The saved match progress is
 * dropped on each path except a failed insert.
 */
#include "watch/exit_queue.h"

#include "app/app_state.h"
#include "core/log.h"
#include "core/text.h"
#include "services/telemetry_queue.h"
#include "services/token_claims.h"
#include "watch/fallback_card.h"
#include "watch/report_rounds.h"
#include "watch/session_state.h"
#include "watch/suspended_match.h"
#include "watch/watch_ports.h"

namespace orvek::watch {

namespace {

// Two rows are dropped at exit, three are queued.
constexpr std::size_t kMinExitQueuedRounds = 3;

}  // namespace

// Works on its own copies of the rows and context, so the live report stays as it was. The side
// vote and the score repair must come before the payload is built, or the body would lack them.
std::string queued_report_body(std::vector<coach::RoundFeedback> rows, UiMatchContext context,
                               const MatchSummary& summary, std::string_view end_reason, std::string_view tag) {
  context = fill_report_context(std::move(context), summary);
  vote_report_side(context, rows, tag);
  const FinalScoreRepair repair = fill_final_round_score(rows, std::nullopt, false);
  if (repair.new_score) {
    log::info(tag, "son round skoru okunamamıştı → son geçerli skor '{}' (uydurma yok)", *repair.new_score);
  }
  const core::Json payload = build_report_payload(rows, context, MatchCompletion{false, std::string(end_reason)},
                                                  ReportHealth{app::app_version(), summary.round_end_causes});
  return core::dump_json(payload);
}

// May return an empty or "anon" hash; the caller treats both as an unknown owner and queues
// nothing.
std::string exit_queue_owner(std::string_view token) {
  if (!token.empty()) return services::user_hash_from_token(token);
  return services::telemetry_user().hash();
}

void queue_match_on_exit(WatchPorts& ports, std::string_view token) {
  // The exit waits for no call and shows no card (its windows are going):
  // a died round still unanswered gets its row before the rows are copied.
  if (!session_state().report_latch.load()) {
    (void)settle_unanswered_rounds_for_queue(nullptr, ports.clone_ui_match_context());
  }
  // Copied after the settling above, so the placeholder rows count towards the minimum of three.
  std::vector<coach::RoundFeedback> rows = report_round_list().copy();
  const std::string match_id = MatchReportState::instance().match_id();
  const bool latch = session_state().report_latch.load();
  const std::string user = exit_queue_owner(token);
  const bool known_user = !user.empty() && user != "anon";

  // The exit decides the match's fate; only a failed insert leaves the kept
  // body for the next start to queue.
  if (!known_user || rows.size() < kMinExitQueuedRounds || match_id.empty() || latch) {
    if (!rows.empty()) {
      log::info("exit-queue", "çıkışta kuyruğa yazılmadı ({} round, match_id={}, mandal={}, kullanıcı={})",
                rows.size(), core::bool_text(!match_id.empty()), core::bool_text(latch), core::bool_text(known_user));
    }
    ports.forget_match_progress();
    return;
  }

  // The slot is only read: the exit handler's later steps see it unchanged.
  std::optional<PendingMatch> suspended = suspended_match_slot().copy();
  // A suspended match brings the summary taken for it; otherwise the summary is made from the
  // match state now. The end reason follows the same choice.
  const MatchSummary summary = suspended ? std::move(suspended->summary) : summarize_match_state();
  const std::string_view end_reason = suspended ? "valorant_exit" : "manual";
  // Taken before the rows are moved into the body, because the last log line still needs the
  // count.
  const std::size_t row_count = rows.size();
  const std::string body =
      queued_report_body(std::move(rows), ports.clone_ui_match_context(), summary, end_reason, "exit-queue");

  const auto inserted = ports.enqueue_pending_match(user, match_id, body);
  if (!inserted) {
    log::error("exit-queue", "queue_match başarısız: {} (match_id={})", inserted.error().detail, match_id);
    return;
  }
  ports.forget_match_progress();
  // Zero means the match id already had a row, so nothing was added; the progress is dropped in
  // this case too.
  if (*inserted == 0) {
    log::info("exit-queue", "match_id={} zaten kuyrukta", match_id);
    return;
  }
  log::warn("exit-queue",
            "ORVEK maç sürerken kapandı — {} round kuyruğa yazıldı (row={}, match_id={}); sonraki açılışta "
            "gönderilecek",
            row_count, *inserted, match_id);
}

}  // namespace orvek::watch
