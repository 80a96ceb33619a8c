// The report store's table of matches in progress: the report body of the
// match each running instance follows, rewritten as its rounds close, so the
// next start can queue what a crashed or killed session left behind.

#include <fmt/format.h>

#include <utility>

#include "services/report_store.h"
#include "services/report_store_conn.h"

namespace orvek::services {
namespace {

constexpr const char* kCreateProgressTable =
    "CREATE TABLE IF NOT EXISTS match_progress (match_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, holder TEXT, "
    "round_count INTEGER NOT NULL, payload_json TEXT NOT NULL, updated_at_ms INTEGER NOT NULL)";
// IS treats two NULLs as equal; with = a NULL holder would match no row.
constexpr std::string_view kDropOtherProgress = "DELETE FROM match_progress WHERE holder IS ?1 AND match_id <> ?2";
// A conflict on match_id also overwrites the holder, so the last instance to save a match owns its
// row.
constexpr std::string_view kUpsertProgress =
    "INSERT INTO match_progress (match_id, user_id, holder, round_count, payload_json, updated_at_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (match_id) DO UPDATE SET user_id = excluded.user_id, "
    "holder = excluded.holder, round_count = excluded.round_count, payload_json = excluded.payload_json, "
    "updated_at_ms = excluded.updated_at_ms";
constexpr std::string_view kClearProgress = "DELETE FROM match_progress WHERE holder IS ?1";
constexpr std::string_view kSelectProgress =
    "SELECT match_id, user_id, holder, round_count, payload_json FROM match_progress ORDER BY updated_at_ms";
constexpr std::string_view kDeleteProgress = "DELETE FROM match_progress WHERE match_id = ?1";
// OR IGNORE turns a row that a uniqueness constraint refuses into no insert instead of an error;
// recover_match_progress tells the two apart by the change count.
constexpr std::string_view kQueueRecovered =
    "INSERT OR IGNORE INTO pending_matches (user_id, match_id, payload_json, created_at_ms, sync_status) "
    "VALUES (?, ?, ?, ?, 'pending')";

constexpr std::string_view kProgressOff = "match_progress_unavailable";

struct ProgressRow {
  std::string match_id;
  std::string user_id;
  std::optional<std::string> holder;
  std::int64_t round_count = 0;
  std::string payload_json;
};

Result<std::vector<ProgressRow>> read_progress(SqliteDb& db) {
  auto select = db.prepare(kSelectProgress);
  if (!select) return fail(select.error());
  std::vector<ProgressRow> rows;
  while (true) {
    auto has_row = select->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return rows;
    auto match_id = select->text(0);
    auto user_id = select->text(1);
    auto holder = select->optional_text(2);
    auto round_count = select->integer(3);
    auto payload = select->text(4);
    // holder tests false here only when the column could not be read; a NULL arrives as an empty
    // optional inside it. One bad row fails the whole read, so recovery rolls back and queues
    // nothing.
    if (!match_id || !user_id || !holder || !round_count || !payload) {
      return fail(std::string(kSqliteErrorCode), "unreadable match_progress row");
    }
    rows.push_back(ProgressRow{std::move(*match_id), std::move(*user_id), std::move(*holder), *round_count,
                               std::move(*payload)});
  }
}

// Runs `body` inside one write transaction; rolled back when it fails.
template <typename Fn>
auto in_transaction(SqliteDb& db, std::string_view step, Fn&& body) -> decltype(body()) {
  // IMMEDIATE takes the write lock up front, so a competing writer is met here and not halfway
  // through body, after its reads.
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return fail(with_step(step, begun.error()));
  auto result = body();
  if (!result) {
    (void)db.exec("ROLLBACK");
    return fail(with_step(step, result.error()));
  }
  // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail. The
  // ROLLBACK's own result is dropped so that the first error is the one reported.
  if (auto committed = db.exec("COMMIT"); !committed) {
    (void)db.exec("ROLLBACK");
    return fail(with_step(step, committed.error()));
  }
  return result;
}

bool is_known_owner(std::string_view user) { return !user.empty() && user != "anon"; }

}  // namespace

// A file whose table cannot be made still queues finished reports; only the
// keeping of a match in progress is off.
bool PendingMatchStore::create_progress_table(SqliteDb& db) {
  if (auto created = db.exec(kCreateProgressTable); !created) {
    write_line_(fmt::format("[A2] süren maç tablosu açılamadı ({}) — çökmede süren maç korunamaz",
                            created.error().detail));
    return false;
  }
  return true;
}

Status PendingMatchStore::save_match_progress(std::string_view user_id, std::string_view match_id,
                                              std::int64_t round_count, std::string_view payload_json) {
  if (!progress_supported_.load()) return fail(std::string(kProgressOff), "match_progress unavailable");
  return with_conn([&](SqliteDb& db) -> Status {
    const SqlValue holder = holder_value(conn_->owner);
    return in_transaction(db, "save match_progress", [&]() -> Status {
      // Leaves this holder at most one row: after m1 is saved, saving m2 deletes m1 and inserts
      // m2. If the insert fails, the rollback brings m1 back.
      if (auto ok = run_raw(db, kDropOtherProgress, {holder, match_id}); !ok) return ok;
      return run_raw(db, kUpsertProgress, {match_id, user_id, holder, round_count, payload_json, store_now_ms()});
    });
  });
}

Status PendingMatchStore::clear_match_progress() {
  // With the table off there is nothing to clear, so this is a success, while save_match_progress
  // reports an error.
  if (!progress_supported_.load()) return {};
  return with_conn([&](SqliteDb& db) {
    return run_statement(db, "clear match_progress", kClearProgress, {holder_value(conn_->owner)});
  });
}

Result<std::vector<RecoveredMatch>> PendingMatchStore::recover_match_progress() {
  // exchange lets one caller through even when several arrive together, and it is not reached
  // while the table is off. The flag is set before the work and this method leaves it set on
  // failure; the rollback keeps the rows.
  if (!progress_supported_.load() || progress_recovered_.exchange(true)) return std::vector<RecoveredMatch>{};
  return with_conn([&](SqliteDb& db) -> Result<std::vector<RecoveredMatch>> {
    const LeaseOwner& owner = conn_->owner;
    return in_transaction(db, "recover match_progress", [&]() -> Result<std::vector<RecoveredMatch>> {
      auto rows = read_progress(db);
      if (!rows) return fail(rows.error());
      std::vector<RecoveredMatch> recovered;
      for (ProgressRow& row : *rows) {
        // Another copy of the program that still runs is following this match.
        const bool holder_runs =
            row.holder && (*row.holder == owner.self || !owner.is_gone || !owner.is_gone(*row.holder));
        // A row without a holder is taken over. A named one is skipped when it is this instance's
        // own, or when is_gone is unset or does not report the holder as ended.
        if (holder_runs) continue;
        RecoveredMatch match{row.match_id, row.round_count, RecoveredMatch::Fate::dropped, 0};
        const bool worth_queueing = row.round_count >= static_cast<std::int64_t>(kMinQueuedReportRounds) &&
                                    !row.match_id.empty() && is_known_owner(row.user_id);
        if (worth_queueing) {
          if (auto ok = run_raw(db, kQueueRecovered, {std::string_view(row.user_id), std::string_view(row.match_id),
                                                      std::string_view(row.payload_json), store_now_ms()});
              !ok) {
            return fail(ok.error());
          }
          // changes() is 0 when the insert was ignored, and last_insert_rowid() would then still
          // hold the id of an earlier insert. So a new row 7 gives queued with row_id 7, and a
          // duplicate gives already_queued with 0.
          match.row_id = db.changes() == 1 ? db.last_insert_rowid() : 0;
          match.fate = match.row_id != 0 ? RecoveredMatch::Fate::queued : RecoveredMatch::Fate::already_queued;
        }
        // Shares the transaction with the insert: a crash between the two undoes both, so the
        // match is neither lost nor left in both tables. Dropped matches are deleted here too.
        if (auto ok = run_raw(db, kDeleteProgress, {std::string_view(row.match_id)}); !ok) return fail(ok.error());
        recovered.push_back(std::move(match));
      }
      return recovered;
    });
  });
}

}  // namespace orvek::services
