// The report store's reads and its row-state changes: due rows, failed
// attempts, permanent marks, deletions and the revive at start-up.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "services/report_codes.h"
#include "services/report_store.h"
#include "services/report_store_conn.h"

namespace orvek::services {
namespace {

// Reads the open rows that are due for another send and moves rows between states as sends end. A
// failed attempt turns a row into failed_retryable, where a back-off applies, and into
// failed_permanent once its attempt count reaches the budget; a confirmed save deletes it. The
// revive turns chosen permanent rows back into failed_retryable, picking them by the code kept in
// last_error, so the text written there by the failure paths decides what can return. Each
// operation runs inside with_conn, which holds CONN until it returns.
constexpr std::string_view kFetchDue =
    "SELECT id, user_id, match_id, payload_json, created_at_ms, last_attempt_ms, attempt_count, last_error, "
    "sync_status FROM pending_matches WHERE sync_status IN ('pending', 'failed_retryable') AND user_id = ? "
    "ORDER BY created_at_ms ASC LIMIT ?";
constexpr std::string_view kSelectAttempt =
    "SELECT attempt_count, created_at_ms, last_error FROM pending_matches WHERE id = ?";
// Rewrites all four attempt columns together, so the caller must first read the old count and
// error text through kSelectAttempt.
constexpr std::string_view kUpdateAttempt =
    "UPDATE pending_matches SET attempt_count = ?, last_attempt_ms = ?, last_error = ?, sync_status = ? WHERE id = ?";
// A revived row keeps its mark, as every later failure of it does, so the
// one-time revive of infrastructure failures stays one-time.
constexpr std::string_view kPermanentById =
    "UPDATE pending_matches SET sync_status = 'failed_permanent', attempt_count = ?1, last_attempt_ms = ?2, "
    "last_error = CASE WHEN last_error LIKE 'revived:%' THEN 'revived:' || ?3 ELSE ?3 END WHERE id = ?4";
constexpr std::string_view kPermanentByMatch =
    "UPDATE pending_matches SET sync_status = 'failed_permanent', attempt_count = ?, last_attempt_ms = ?, "
    "last_error = ? WHERE match_id = ?";
constexpr std::string_view kDeleteByMatch = "DELETE FROM pending_matches WHERE match_id = ?";
constexpr std::string_view kDeleteById = "DELETE FROM pending_matches WHERE id = ?";

// There is no age limit here, unlike the two revives below. The count goes back to 0, which gives
// the row its full attempt budget again. last_error is left alone, so the same row can match again
// after a later rate-limit failure.
constexpr std::string_view kReviveRateLimit =
    "UPDATE pending_matches SET sync_status = 'failed_retryable', attempt_count = 0, last_attempt_ms = 0 "
    "WHERE sync_status = 'failed_permanent' AND (last_error LIKE 'ai_rate_limit%' OR last_error = 'rate_limit' "
    "OR last_error = '429' OR last_error LIKE 'revived:ai_rate_limit%' OR last_error = 'revived:rate_limit' "
    "OR last_error = 'revived:429')";
// SQLite's substr counts from 1 and the mark "revived:" has 8 characters, so position 9 is where
// the code behind the mark starts. Rows with created_at_ms of 0 or less have no usable age and
// pass the cutoff.
constexpr std::string_view kReviveAuth =
    "UPDATE pending_matches SET sync_status = 'failed_retryable', attempt_count = 0, last_attempt_ms = 0 "
    "WHERE sync_status = 'failed_permanent' AND (last_error IN (?, ?, ?, ?, ?, ?) OR (last_error LIKE 'revived:%' "
    "AND substr(last_error, 9) IN (?, ?, ?, ?, ?, ?))) AND (created_at_ms <= 0 OR created_at_ms >= ?)";
// In LIKE a bare underscore matches any character, so it is escaped: http_503 matches, httpx503
// does not. The SET adds the mark to the old text, giving revived:http_503, which neither the code
// list nor the pattern is meant to match again; that makes this revive one-time.
constexpr std::string_view kReviveInfra =
    "UPDATE pending_matches SET sync_status = 'failed_retryable', attempt_count = 0, last_attempt_ms = 0, "
    "last_error = 'revived:' || last_error WHERE sync_status = 'failed_permanent' AND (last_error IN "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?) OR last_error LIKE 'http\\_5%' ESCAPE '\\') AND (created_at_ms <= 0 OR "
    "created_at_ms >= ?)";

// Moves a read value into `out` unless an earlier read of the row failed.
template <typename T>
void take(Result<T> value, T& out, std::optional<Error>& error) {
  if (error) return;
  if (!value) {
    error = value.error();
    return;
  }
  out = std::move(*value);
}

// The indexes follow the column order of kFetchDue, so a change to that SELECT list must be made
// here too. The first column that fails to read decides the error, and no partly filled row is
// returned.
Result<PendingMatchRow> read_row(const SqliteStatement& s) {
  PendingMatchRow row;
  std::optional<Error> error;
  take(s.integer(0), row.id, error);
  take(s.text(1), row.user_id, error);
  take(s.text(2), row.match_id, error);
  take(s.text(3), row.payload_json, error);
  take(s.integer(4), row.created_at_ms, error);
  take(s.optional_integer(5), row.last_attempt_ms, error);
  take(s.integer(6), row.attempt_count, error);
  take(s.optional_text(7), row.last_error, error);
  take(s.text(8), row.sync_status, error);
  if (error) return fail(*error);
  return row;
}

// A pending row, or one with no recorded attempt, is due whatever its count. Otherwise the time
// since the last attempt must reach the back-off for that count; a last attempt at 1000 with now
// at 4000 gives 3000 ms to compare.
bool is_due(const PendingMatchRow& row, std::int64_t now) {
  if (row.sync_status == "pending" || !row.last_attempt_ms) return true;
  return saturating_sub(now, *row.last_attempt_ms) >= backoff_ms(row.attempt_count);
}

// Runs a statement and reports how many rows it changed.
Result<std::int64_t> changed_rows(SqliteDb& db, std::string_view step, std::string_view sql,
                                  std::initializer_list<SqlValue> values) {
  // changes() tells of the latest statement on the connection, so it must be read before anything
  // else runs there; callers hold CONN, which keeps other threads out in between.
  if (auto ok = run_statement(db, step, sql, values); !ok) return fail(ok.error());
  return db.changes();
}

}  // namespace

Result<std::vector<PendingMatchRow>> PendingMatchStore::fetch_due(std::size_t limit, std::string_view user_id) {
  return with_conn([&](SqliteDb& db) -> Result<std::vector<PendingMatchRow>> {
    const std::int64_t now = store_now_ms();
    auto statement = db.prepare(kFetchDue);
    if (!statement) return fail(with_step("prepare fetch_due", statement.error()));
    // SQLite treats a negative LIMIT as no limit, so a huge size_t is capped before the cast
    // instead of wrapping to a negative number.
    const auto bound_limit = static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX));
    if (auto ok = statement->bind_all({user_id, bound_limit}); !ok) {
      return fail(with_step("query_map fetch_due", ok.error()));
    }
    std::vector<PendingMatchRow> due;
    while (true) {
      auto has_row = statement->step();
      if (!has_row) return fail(with_step("query_map fetch_due", has_row.error()));
      if (!*has_row) break;
      auto row = read_row(*statement);
      if (!row) return fail(with_step("row fetch_due", row.error()));
      // The back-off is checked after LIMIT has been applied, so waiting rows use up places: with
      // a limit of 5 and 2 of those rows waiting, 3 are returned even if more due rows follow.
      if (is_due(*row, now)) due.push_back(std::move(*row));
    }
    return due;
  });
}

Result<bool> PendingMatchStore::mark_attempt_failed(std::int64_t row_id, std::string_view code) {
  return with_conn([&](SqliteDb& db) -> Result<bool> {
    const std::int64_t now = store_now_ms();
    std::int64_t attempts = 0;
    std::int64_t created_at = 0;
    std::optional<std::string> last_error;
    // The count is read and written back under one hold of CONN, so two threads of this process
    // cannot both start from the same value and lose an attempt.
    auto select = db.prepare(kSelectAttempt);
    if (!select) return fail(with_step("query attempt_count", select.error()));
    if (auto ok = select->bind_all({row_id}); !ok) return fail(with_step("query attempt_count", ok.error()));
    auto found = select->step();
    if (!found) return fail(with_step("query attempt_count", found.error()));
    if (*found) {  // a missing row reads as a fresh one
      std::optional<Error> error;
      take(select->integer(0), attempts, error);
      take(select->integer(1), created_at, error);
      take(select->optional_text(2), last_error, error);
      if (error) return fail(with_step("query attempt_count", *error));
    }

    const bool was_revived = last_error && last_error->starts_with(kRevivedPrefix);
    // The old text is replaced, not extended, so the mark appears once: revived:http_503 followed
    // by code X becomes revived:X.
    const std::string new_error = was_revived ? std::string(kRevivedPrefix) + std::string(code) : std::string(code);
    // A failure that does not count leaves the number as it was, yet the update below still stores
    // now as the last attempt, so the back-off starts afresh.
    if (attempt_counts(code, created_at, now)) attempts = saturating_add(attempts, 1);
    const bool permanent = attempts >= kReportAttemptBudget;
    const std::string_view status = permanent ? "failed_permanent" : "failed_retryable";
    if (auto ok = run_statement(db, "update mark_attempt_failed", kUpdateAttempt,
                                {attempts, now, std::string_view(new_error), status, row_id});
        !ok) {
      return fail(ok.error());
    }
    return permanent;
  });
}

Result<std::int64_t> PendingMatchStore::mark_permanent_by_id(std::int64_t row_id, std::string_view code) {
  return with_conn([&](SqliteDb& db) {
    // The values bind to ?1 to ?4 in this order; the SQL uses ?3 twice, so the code is passed
    // once.
    return changed_rows(db, "update mark_permanent_by_id", kPermanentById,
                        {kReportAttemptBudget, store_now_ms(), code, row_id});
  });
}

Result<std::int64_t> PendingMatchStore::mark_permanent_by_match_id(std::string_view match_id, std::string_view code) {
  if (match_id.empty()) return 0;
  return with_conn([&](SqliteDb& db) {
    return changed_rows(db, "update mark_permanent_by_match_id", kPermanentByMatch,
                        {kReportAttemptBudget, store_now_ms(), code, match_id});
  });
}

Result<std::int64_t> PendingMatchStore::delete_by_match_id(std::string_view match_id) {
  if (match_id.empty()) return 0;
  return with_conn([&](SqliteDb& db) { return changed_rows(db, "delete by match_id", kDeleteByMatch, {match_id}); });
}

Status PendingMatchStore::mark_synced(std::int64_t row_id) {
  // Deleting an id that is no longer there changes no rows and still counts as success.
  return with_conn([&](SqliteDb& db) { return run_statement(db, "delete pending_matches", kDeleteById, {row_id}); });
}

// Rate limits and login failures pass by themselves, and an outage usually
// does too, so such rows get another chance at each start instead of being
// given up on. Each statement commits on its own.
Result<std::int64_t> PendingMatchStore::revive_permanent_failures() {
  return with_conn([&](SqliteDb& db) -> Result<std::int64_t> {
    const std::int64_t cutoff = saturating_sub(store_now_ms(), kReviveWindowMs);
    auto rate = changed_rows(db, "update reset_rate_limit_permanents", kReviveRateLimit, {});
    if (!rate) return rate;
    const auto& l = kLoginClassCodes;
    // The six codes are bound twice, first for the plain last_error and then for the text behind
    // the mark, with the cutoff last: 13 values for 13 placeholders.
    auto auth = changed_rows(db, "update reset_auth_permanents", kReviveAuth,
                             {l[0], l[1], l[2], l[3], l[4], l[5], l[0], l[1], l[2], l[3], l[4], l[5], cutoff});
    // An error here or below loses only the total; rows revived by the earlier statements stay
    // revived.
    if (!auth) return auth;
    const auto& i = kInfraClassCodes;
    auto infra = changed_rows(db, "update reset_infra_permanents", kReviveInfra,
                              {i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], cutoff});
    if (!infra) return infra;
    return *rate + *auth + *infra;
  });
}

}  // namespace orvek::services
