/*
 * Sends queued match reports again from a background thread. After a first delay the thread runs
 * one tick at a time: it makes sure the store is open and a token is there, reads the due rows of
 * that account and takes them one by one through lease, attempt, record and release. An attempt
 * ends in a RetryOutcome, and record alone turns that into a change of the row. Live reports share
 * the in-flight list, the notice claims and the leases with this pass, which keeps the two from
 * sending or announcing the same match twice.
 */
#include "services/report_retry.h"

#include "services/data_folder_writes.h"

#include <fmt/format.h>

#include <utility>

#include "core/clock.h"
#include "core/log.h"
#include "core/thread.h"
#include "services/report_codes.h"
#include "services/token_claims.h"

namespace orvek::services {
namespace {

constexpr std::string_view kTag = "A2-RETRY";
// Compared with the payload's round count in classify: a rejected report with 2 rounds stays
// silent, one with 3 is announced.
constexpr std::size_t kNoticeMinRounds = 3;

std::string_view trim_blank(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // The first search found a non-blank character, so the second one cannot fail.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::string text_member(const core::Json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> text_list_member(const core::Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& element : *it) {
    // One element that is not text empties the whole list, so a partly read team is not sent as if
    // it were complete.
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

RetryOutcome note_persist_unconfirmed(const ReportAnswer& answer, std::string_view match_id) {
  // Both proofs are needed, and an id made only of blanks counts as missing. Dropping the row on
  // less could lose the report, while keeping it costs one more post.
  if (answer.persisted && !trim_blank(answer.saved_analysis_id).empty()) return {RetryOutcomeKind::Synced, {}};
  log::warn(kTag,
            "200 ama kalıcılık KANITSIZ (savedAnalysisId boş / persisted:false) — satır kuyrukta kalıyor "
            "(match_id={})",
            match_id);
  return {RetryOutcomeKind::Retryable, "persist_unconfirmed"};
}

std::optional<ReportMatchContext> read_report_context(const core::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  ReportMatchContext context{text_member(payload, "map"),  text_member(payload, "agent"),
                             text_member(payload, "rank"), text_member(payload, "mode"),
                             text_member(payload, "side"), text_list_member(payload, "enemyComp")};
  // Rank, mode, side or enemies alone do not make a context; without map and agent they are
  // dropped.
  if (context.map.empty() && context.agent.empty()) return std::nullopt;
  return context;
}

ReportRetry::ReportRetry(PendingMatchStore& store, MatchReportSender& sender, ReportsInFlight& in_flight,
                         FailureNotices& notices, RetryServices services)
    : store_(store), sender_(sender), in_flight_(in_flight), notices_(notices), services_(std::move(services)) {}

ReportRetry::~ReportRetry() { stop(); }

void ReportRetry::stop() {
  // Not joinable means not started or already stopped, so the destructor can call this again after
  // an explicit stop.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

bool ReportRetry::spawn_persistence_thread() {
  // The exchange lets exactly one of several concurrent callers start the thread. The flag is not
  // cleared by stop(), so a stopped retry does not start again.
  if (spawned_.exchange(true)) return false;
  thread_ = core::start_thread("orvek-a2-retry", [this](std::stop_token stop) { run_pending_retry(stop); });
  return true;
}

void ReportRetry::run_pending_retry(std::stop_token stop) {
  // sleep_for returns false when the stop cuts the wait short, so a program closed within the
  // first 30 seconds runs no tick.
  if (!core::sleep_for(kRetryFirstPassDelay, stop)) return;
  // Lives as long as the thread, because the count of postponed ticks must carry over between
  // ticks.
  RetryTickState state;
  do {
    run_tick(state, stop);
  } while (core::sleep_for(kRetryTickInterval, stop));
}

void ReportRetry::run_tick(RetryTickState& state, std::stop_token stop) {
  // A store that could not open (a full disk) is opened again here, so the
  // queue goes out once there is space, without waiting for a watch start.
  if (!store_.is_open() && (!services_.reopen || !services_.reopen())) return;
  const std::string token = services_.access_token ? services_.access_token() : std::string();
  if (token.empty()) return;
  // With an expired token five ticks are held back and the sixth tries the rows anyway. That tick
  // sets the count to 0 again, so a token that stays expired gives one pass in six ticks.
  if (state.postponed < kRetryMaxPostponedTicks && token_expired(token, core::wall_clock_ms())) {
    // Logged only for the first tick of a series, to keep the others quiet.
    if (state.postponed == 0) {
      services_.write_line(fmt::format(
          "[A2-RETRY] token dolmuş — flush ertelendi (en fazla {} tik, sonra yine denenir)", kRetryMaxPostponedTicks));
    }
    ++state.postponed;
    return;
  }
  // A failed read is tried again next tick; there is nothing to tell the user.
  if (auto rows = store_.fetch_due(kRetryRowsPerTick, user_hash_from_token(token)); rows) {
    for (const PendingMatchRow& row : *rows) {
      // Checked between rows, so a stop leaves the remaining rows unleased and unchanged.
      if (stop.stop_requested()) break;
      flush_pending_reports(row, stop);
    }
  }
  state.postponed = 0;
}

void ReportRetry::flush_pending_reports(const PendingMatchRow& row, std::stop_token stop) {
  std::int64_t lease = 0;
  // Without lease support the lease stays 0 and the row is sent all the same; the in-flight check
  // in attempt still keeps it off a live post of this process.
  if (store_.leases_supported()) {
    auto claim = store_.claim_row(row.id, kReportLeaseMs);
    // An error of the claim itself is not a sign of another holder, so the row goes on without a
    // lease. Only a claim that was answered with "not claimed" skips it.
    if (!claim) {
      services_.write_line(fmt::format("[A2-RETRY] kira alınamadı ({}) — kirasız deneniyor", claim.error().detail));
    } else if (!claim->claimed) {
      services_.write_line(fmt::format(
          "[A2-RETRY] skip — satır kiralı (başka ORVEK süreci ya da canlı rapor POST'u gönderiyor), match_id={} — "
          "deneme yakılmadı (Y18)",
          row.match_id));
      return;
    } else {
      lease = claim->lease;
    }
  }
  // Listed before the post starts, so the lease is known to release_all_leases while the request
  // is out. A lease of 0 is ignored there.
  store_.add_held_lease(row.match_id, lease);

  // The outcome is written while the lease is still held; releasing first would let another
  // process claim and post a row whose result is not stored yet.
  record(row, attempt(row, stop));

  if (lease != 0) {
    store_.release_claim_by_id(row.id, lease);
    store_.remove_held_lease(row.match_id, lease);
  }
}

RetryOutcome ReportRetry::attempt(const PendingMatchRow& row, std::stop_token stop) {
  // Checked after the lease was taken, since a live post may run without one.
  if (in_flight_.is_report_in_flight(row.match_id)) {
    services_.write_line(fmt::format(
        "[A2-RETRY] skip — canlı rapor POST'u sürüyor (match_id={}), deneme yakılmadı", row.match_id));
    return {RetryOutcomeKind::Skipped, {}};
  }
  auto payload = core::parse_json(row.payload_json);
  if (!payload) {
    log::error(kTag, "payload JSON parse failed for match_id={}: {}", row.match_id, payload.error().detail);
    // Bytes that do not parse now will not parse later, so a retry would be pointless.
    return {RetryOutcomeKind::Permanent, "payload_corrupt"};
  }
  std::optional<std::size_t> rounds;
  if (payload->is_object()) {
    if (const auto it = payload->find("rounds"); it != payload->end()) rounds = sender_.count_rounds(*it);
  }
  // A payload that is no object, has no "rounds" or holds an unreadable or empty list ends here,
  // before a token is asked for.
  if (!rounds || *rounds == 0) return {RetryOutcomeKind::Permanent, "no_rounds_in_payload"};

  // Read again for this row, because earlier posts of the same pass may have taken long enough for
  // a sign-out or a change of account.
  std::string token = services_.access_token ? services_.access_token() : std::string();
  if (token.empty()) return {RetryOutcomeKind::Retryable, "no_auth_token"};
  const std::string current = user_hash_from_token(token);
  // The report must not be saved under another account. "user_changed" is a login code, so waiting
  // for the owner costs no attempt while the row is younger than 14 days.
  if (current != row.user_id) {
    log::warn(kTag, "user mismatch: row owner={} current={} — deferring flush", row.user_id, current);
    return {RetryOutcomeKind::Retryable, "user_changed"};
  }

  ReportRequest request;
  // Must come before the next line, which moves the payload out.
  request.context = read_report_context(*payload);
  request.payload = std::move(*payload);
  request.token = std::move(token);
  request.match_id = row.match_id;
  request.persist_on_server = true;
  request.stop = stop;
  const ReportSendOutcome sent = sender_.send_match_report(request);
  // The program is closing: whatever the abandoned post came back with, the
  // row waits as it was for the next start, its attempt not counted.
  if (stop.stop_requested() && std::holds_alternative<ReportError>(sent)) {
    services_.write_line(fmt::format(
        "[A2-RETRY] program kapanıyor — gönderim kesildi, satır kuyrukta kalıyor (match_id={})", row.match_id));
    return {RetryOutcomeKind::Skipped, {}};
  }
  // A success that arrives in spite of a stop still gets here, so a saved report does not stay
  // queued.
  return classify(sent, row, *rounds);
}

RetryOutcome ReportRetry::classify(const ReportSendOutcome& sent, const PendingMatchRow& row,
                                   std::size_t round_count) {
  if (const auto* answer = std::get_if<ReportAnswer>(&sent)) return note_persist_unconfirmed(*answer, row.match_id);
  // HTTP 409 means the service already holds the report, which is as good as saving it now.
  if (std::holds_alternative<ReportAlreadySaved>(sent)) return {RetryOutcomeKind::Synced, {}};

  const auto& error = std::get<ReportError>(sent);
  // A rejection without an HTTP status is treated like a passing failure and stays retryable.
  const bool rejected = error.kind == ReportErrorKind::Rejected && error.http_status > 0;
  if (rejected && services_.record_error_code) {
    services_.record_error_code(fmt::format("report_rejected_{}", error.http_status));
  }
  if (!rejected && error.kind != ReportErrorKind::InvalidResponse) return {RetryOutcomeKind::Retryable, error.code};
  // A short report that the service turns down is no loss worth a notice.
  const bool too_short = rejected && round_count < kNoticeMinRounds;
  // The claim comes last in the condition, so a short report does not use up the one notice of its
  // match.
  if (!too_short && notices_.claim_failure_notice(row.match_id)) {
    notify(row.match_id, error.code, NoticeText{error.title, error.message});
  }
  return {RetryOutcomeKind::Permanent, error.code};
}

void ReportRetry::record(const PendingMatchRow& row, const RetryOutcome& outcome) {
  switch (outcome.kind) {
    // Nothing is written: attempt count, last error and waiting time stay as they were.
    case RetryOutcomeKind::Skipped: return;
    case RetryOutcomeKind::Synced: {
      if (auto done = store_.mark_synced(row.id); done) {
        data_folder_writes().succeeded(kReportStoreFileName);
        services_.write_line(fmt::format("[A2-RETRY] flushed match_id={} (id={})", row.match_id, row.id));
      } else {
        // The report is saved but its row remains, so a later pass may post it again; a 409 then
        // leads back to Synced.
        data_folder_writes().failed(kReportStoreFileName, done.error().detail);
        services_.write_line(fmt::format("[A2-RETRY] mark_synced failed for id={}: {}", row.id, done.error().detail));
      }
      return;
    }
    case RetryOutcomeKind::Permanent: {
      // One direct write: counting attempts up to the budget would leave a
      // row retryable when its code is one that does not count.
      (void)store_.mark_permanent_by_id(row.id, outcome.code);
      services_.write_line(
          fmt::format("[A2-RETRY] permanent failure code={} match_id={}", outcome.code, row.match_id));
      return;
    }
    case RetryOutcomeKind::Retryable: break;
  }

  const auto marked = store_.mark_attempt_failed(row.id, outcome.code);
  if (!marked) data_folder_writes().failed(kReportStoreFileName, marked.error().detail);
  // If the write failed, the row is taken as not permanent and no notice goes out.
  const bool now_permanent = marked.value_or(false);
  services_.write_line(fmt::format("[A2-RETRY] retryable failure code={} match_id={} (attempt {} → backoff)",
                                   outcome.code, row.match_id, saturating_add(row.attempt_count, 1)));
  if (!now_permanent) return;
  services_.write_line(fmt::format(
      "[A2-RETRY] deneme bütçesi tükendi — satır kalıcı işaretlendi, kullanıcı bilgilendiriliyor (code={} "
      "match_id={})",
      outcome.code, row.match_id));
  // Uses the last error from before this attempt, where the mark of an earlier revival still
  // shows. With "network" now and "revived:network" before, the answer is false and the notice
  // points to support.
  const bool revivable =
      will_be_revived(outcome.code, row.created_at_ms, row.last_error.value_or(""), core::wall_clock_ms());
  log::warn(kTag, "terfi bildirimi: code={} match_id={} kurtarılabilir={}", outcome.code, row.match_id, revivable);
  if (notices_.claim_failure_notice(row.match_id)) {
    notify(row.match_id, outcome.code, budget_exhausted_notice(ui_is_english(), revivable, services_.support_email));
  }
}

void ReportRetry::notify(std::string_view match_id, std::string_view code, const NoticeText& text) {
  if (!services_.emit_to) return;
  services_.emit_to(kMainWindow, kPersistenceFailedEvent, persistence_failed_payload(match_id, code, text));
}

bool ReportRetry::ui_is_english() const { return services_.ui_language && services_.ui_language() == "en"; }

}  // namespace orvek::services
