#pragma once
// The store of finished-match reports that the web service has not yet
// confirmed as saved: one SQLite table, pending_matches, in orvek.db in the
// data folder. A row leaves the table only when the report was saved (or the
// service says it already was), so no match is lost when the service, the
// network or the login fails, or when the program closes mid-send.
//
// Each row carries a lease (claim_until_ms): whoever sends a row leases it
// first, so the live report POST, this process's retry pass and another
// running copy of the program never post the same report at once. A crashed
// holder's lease is taken over by the next claim once its holder, named in the
// row (claim_holder), is known to have ended; a lease of an unnamed or live
// holder runs out. The leases this process holds are also kept in memory so
// the exit path can give them back.
//
// Locks: the connection lock (CONN) is taken before the held-lease list,
// never the reverse. Every operation on the table holds CONN from start to
// end, so the report thread, the retry thread and the exit path never
// interleave on the one connection.
//
// Errors are values whose detail is the text callers log ("claim_row:
// database is locked", "persistence not initialised", "CONN poisoned").
// The store itself logs nothing apart from the migration lines and the
// take-over of a dead holder's lease.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "services/lease_owner.h"
#include "services/sqlite_db.h"

namespace orvek::services {

/// One plain line (no line feed) for standard error, which the runtime log
/// captures. The report queue's own lines go there, not through the log facade.
using LineSink = std::function<void(std::string_view line)>;

/// Writes the line and a line feed to the process's standard error.
[[nodiscard]] LineSink stderr_lines();

/// The store's file in the data folder.
inline constexpr std::string_view kReportStoreFileName = "orvek.db";

// Error codes of the store; the detail holds the text to log.
inline constexpr std::string_view kStoreNotOpen = "persistence_not_initialised";
inline constexpr std::string_view kStorePoisoned = "conn_poisoned";
inline constexpr std::string_view kStoreOpenFailed = "persistence_open_failed";
inline constexpr std::string_view kStoreOperationFailed = "store_operation_failed";

struct PendingMatchRow {
  std::int64_t id = 0;
  std::string user_id;
  std::string match_id;
  std::string payload_json;
  std::int64_t created_at_ms = 0;
  std::optional<std::int64_t> last_attempt_ms;
  std::int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::string sync_status;

  friend bool operator==(const PendingMatchRow&, const PendingMatchRow&) = default;
};

/// A row id (0: the match was already queued) and the lease taken (0: none).
struct EnqueuedRow {
  std::int64_t row_id = 0;
  std::int64_t lease = 0;
};

struct ClaimResult {
  bool claimed = false;
  std::int64_t lease = 0;  // the new lease end when claimed
};

struct HeldLease {
  std::string match_id;
  std::int64_t lease = 0;

  friend bool operator==(const HeldLease&, const HeldLease&) = default;
};

/// Fewer rows than this make no report worth queueing.
inline constexpr std::size_t kMinQueuedReportRounds = 3;

/// What became of a match that a session which ended without reporting it
/// (a crash, a kill) left in progress.
struct RecoveredMatch {
  enum class Fate { queued, already_queued, dropped };
  std::string match_id;
  std::int64_t round_count = 0;
  Fate fate = Fate::dropped;
  std::int64_t row_id = 0;  // the queued row; 0 otherwise
};

class PendingMatchStore {
 public:
  explicit PendingMatchStore(LineSink write_line = stderr_lines());
  ~PendingMatchStore();
  PendingMatchStore(const PendingMatchStore&) = delete;
  PendingMatchStore& operator=(const PendingMatchStore&) = delete;

  /// Opens `db_path` (creating it and its folder), sets WAL and synchronous
  /// NORMAL, creates and migrates the table. Once open, later calls succeed
  /// at once and change nothing. Any thread.
  [[nodiscard]] Status open_persistence(const std::filesystem::path& db_path);
  [[nodiscard]] bool is_open() const;
  /// Names this instance in the leases it takes and decides whether another
  /// holder has ended. Without it leases are unnamed. Any thread.
  void set_lease_owner(LeaseOwner owner);
  /// False when the lease columns could not be added: leases are then skipped.
  [[nodiscard]] bool leases_supported() const noexcept { return leases_supported_.load(); }

  /// New row id, or 0 when `match_id` is already queued (its row is kept as it is).
  [[nodiscard]] Result<std::int64_t> enqueue_pending_match(std::string_view user_id, std::string_view match_id,
                                                           std::string_view payload_json);
  /// Queues and leases in one go; for a match already queued, leases its row
  /// when the row is open and free. The lease taken is remembered as held.
  [[nodiscard]] Result<EnqueuedRow> enqueue_pending_match_claimed(std::string_view user_id, std::string_view match_id,
                                                                  std::string_view payload_json, std::int64_t lease_ms);
  /// Gives the row of `match_id` a new body while `lease` (this instance's) is
  /// still its lease; rows changed (0 when the lease is no longer the row's).
  [[nodiscard]] Result<std::int64_t> replace_payload_under_lease(std::string_view match_id, std::int64_t lease,
                                                                 std::string_view payload_json);
  /// Leases row `row_id` for `lease_ms` from now when it is open and free,
  /// or leased by a holder that has ended.
  [[nodiscard]] Result<ClaimResult> claim_row(std::int64_t row_id, std::int64_t lease_ms);

  // Releases give a lease back only when it is still the one named; they
  // never fail (an unopened or poisoned store, a statement error: nothing).
  void release_claim_by_id(std::int64_t row_id, std::int64_t lease);
  void release_claim_by_match_id(std::string_view match_id, std::int64_t lease);
  /// Releases every lease this process holds; the number of entries released.
  std::size_t release_all_leases();

  /// The open rows of `user_id`, oldest first, looking at the `limit` oldest
  /// only, without those still in their back-off.
  [[nodiscard]] Result<std::vector<PendingMatchRow>> fetch_due(std::size_t limit, std::string_view user_id);
  /// Records a failed attempt; true when the row is now "failed_permanent".
  [[nodiscard]] Result<bool> mark_attempt_failed(std::int64_t row_id, std::string_view code);
  /// Makes row `row_id` permanent at once with the full attempt count. A row
  /// revived before keeps its "revived:" mark, so it is not revived twice.
  [[nodiscard]] Result<std::int64_t> mark_permanent_by_id(std::int64_t row_id, std::string_view code);
  /// Rows changed; 0 for an empty `match_id` without touching the store.
  [[nodiscard]] Result<std::int64_t> mark_permanent_by_match_id(std::string_view match_id, std::string_view code);
  /// Rows deleted; 0 for an empty `match_id` without touching the store.
  [[nodiscard]] Result<std::int64_t> delete_by_match_id(std::string_view match_id);
  [[nodiscard]] Status mark_synced(std::int64_t row_id);
  /// Brings back the permanent rows whose failure may have passed; the total revived.
  [[nodiscard]] Result<std::int64_t> revive_permanent_failures();

  // The match this instance is following, kept as the report body it would
  // queue, so that a crash loses at most the round in play. One row per
  // instance (named by the lease owner), in its own table.

  /// Replaces this instance's match in progress, in one transaction.
  [[nodiscard]] Status save_match_progress(std::string_view user_id, std::string_view match_id,
                                           std::int64_t round_count, std::string_view payload_json);
  /// Forgets this instance's match in progress (reported, or reset).
  [[nodiscard]] Status clear_match_progress();
  /// Once per process: queues the matches in progress of instances that
  /// have ended, or drops those with fewer than kMinQueuedReportRounds rows
  /// or no known owner; a live instance's match is left alone. One
  /// transaction. Later calls return nothing.
  [[nodiscard]] Result<std::vector<RecoveredMatch>> recover_match_progress();

  // The in-memory list of leases this process holds. Duplicates are kept;
  // removal takes the first equal entry.
  void add_held_lease(std::string_view match_id, std::int64_t lease);
  void remove_held_lease(std::string_view match_id, std::int64_t lease);
  [[nodiscard]] std::vector<HeldLease> held_leases() const;

  /// Leaves CONN as a writer that failed midway would: every operation then fails.
  void poison_for_test();
  /// Closes the connection and forgets the leases and the poisoned mark.
  void reset_for_test();

 private:
  struct Conn;

  template <typename Fn>
  auto with_conn(Fn&& fn);
  [[nodiscard]] Result<ClaimResult> claim_row_locked(SqliteDb& db, std::int64_t row_id, std::int64_t now,
                                                     std::int64_t lease_ms);
  [[nodiscard]] Result<std::int64_t> enqueue_locked(SqliteDb& db, std::string_view user_id,
                                                    std::string_view match_id, std::string_view payload_json);
  [[nodiscard]] bool migrate_lease_columns(SqliteDb& db);
  [[nodiscard]] Result<ClaimResult> take_over_locked(SqliteDb& db, std::int64_t row_id, std::int64_t now,
                                                     std::int64_t lease_ms);
  [[nodiscard]] Result<SqliteDb> open_and_prepare(const std::filesystem::path& db_path);
  [[nodiscard]] bool create_progress_table(SqliteDb& db);

  LineSink write_line_;
  std::unique_ptr<Conn> conn_;  // CONN: lock before held_mutex_, never after
  std::atomic<bool> leases_supported_{false};
  std::atomic<bool> progress_supported_{false};
  std::atomic<bool> progress_recovered_{false};
  mutable std::mutex held_mutex_;
  std::vector<HeldLease> held_;
};

/// The process's store, opened by the persistence start-up.
[[nodiscard]] PendingMatchStore& pending_match_store();

}  // namespace orvek::services
