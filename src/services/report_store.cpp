/*
 * Keeps the queue of unsent match reports in a SQLite file, one row per match. Opening moves a
 * damaged file aside, prepares the schema and the lease columns, and only then hands the
 * connection to the other operations, which reach it through with_conn. A sender claims a row by
 * writing a deadline into it, and that deadline is also the key for replacing the payload or
 * giving the lease back. Leases held by this process are listed in memory too, so they can be
 * released together at exit. The list has its own lock, which must not be held when the connection
 * is entered.
 */
#include "services/report_store.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <system_error>
#include <utility>

#include "services/report_codes.h"
#include "services/report_store_conn.h"

namespace orvek::services {
namespace {

// The UNIQUE match_id is what turns a second enqueue of a match into a no-op. The lease columns
// are missing here on purpose: migrate_lease_columns adds them to new and old files alike.
constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS pending_matches (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, "
    "match_id TEXT NOT NULL UNIQUE, payload_json TEXT NOT NULL, created_at_ms INTEGER NOT NULL, "
    "last_attempt_ms INTEGER, attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT, "
    "sync_status TEXT NOT NULL CHECK (sync_status IN ('pending', 'failed_retryable', 'failed_permanent')));"
    "CREATE INDEX IF NOT EXISTS idx_pending_status ON pending_matches (sync_status, last_attempt_ms);"
    "CREATE INDEX IF NOT EXISTS idx_pending_user ON pending_matches (user_id, created_at_ms DESC);";

constexpr std::string_view kInsertPlain =
    "INSERT OR IGNORE INTO pending_matches (user_id, match_id, payload_json, created_at_ms, sync_status) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view kInsertClaimed =
    "INSERT OR IGNORE INTO pending_matches (user_id, match_id, payload_json, created_at_ms, sync_status, "
    "claim_until_ms, claim_holder) VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kSelectIdByMatch = "SELECT id FROM pending_matches WHERE match_id = ?";
// Test and write are one statement, so two processes cannot both win the row. Claimed at 1,000,000
// for 300,000 ms, it is held until 1,300,000: this statement changes nothing at 1,299,999 and
// takes the row at 1,300,000.
constexpr std::string_view kClaimRow =
    "UPDATE pending_matches SET claim_until_ms = ?1, claim_holder = ?4 WHERE id = ?2 AND sync_status IN "
    "('pending', 'failed_retryable') AND (claim_until_ms IS NULL OR claim_until_ms <= ?3)";
// The lease of an open row that is still running, with its holder's name.
constexpr std::string_view kSelectLiveLease =
    "SELECT claim_until_ms, claim_holder FROM pending_matches WHERE id = ?1 AND sync_status IN ('pending', "
    "'failed_retryable') AND claim_until_ms > ?2 AND claim_holder IS NOT NULL";
// Only the lease that was read is replaced: a holder that gave it back or a
// third instance that took it meanwhile keeps the row.
constexpr std::string_view kTakeOverRow =
    "UPDATE pending_matches SET claim_until_ms = ?1, claim_holder = ?2 WHERE id = ?3 AND claim_until_ms = ?4 AND "
    "claim_holder = ?5 AND sync_status IN ('pending', 'failed_retryable')";
// The deadline must match exactly, so a late release by an old holder leaves the lease of a new
// one with another deadline alone.
constexpr std::string_view kReleaseById =
    "UPDATE pending_matches SET claim_until_ms = NULL, claim_holder = NULL WHERE id = ?1 AND claim_until_ms = ?2";
constexpr std::string_view kReleaseByMatch =
    "UPDATE pending_matches SET claim_until_ms = NULL, claim_holder = NULL WHERE match_id = ?1 AND "
    "claim_until_ms = ?2";
// Compares the deadline with the caller's lease and not with the clock: a lease that has run out
// still allows the change as long as nobody has replaced it.
constexpr std::string_view kReplacePayload =
    "UPDATE pending_matches SET payload_json = ?1 WHERE match_id = ?2 AND claim_until_ms = ?3";
// Same order as kAddLeaseColumn below, because migrate_lease_columns uses one index for both.
constexpr const char* kLeaseColumns[] = {"claim_until_ms", "claim_holder"};
constexpr const char* kAddLeaseColumn[] = {"ALTER TABLE pending_matches ADD COLUMN claim_until_ms INTEGER",
                                           "ALTER TABLE pending_matches ADD COLUMN claim_holder TEXT"};

tl::unexpected<Error> open_failure(std::string detail) {
  return fail(std::string(kStoreOpenFailed), std::move(detail));
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  // Appends to the file name without a separator, so "orvek.db" becomes "orvek.db-wal"; the /
  // operator would make a folder of it.
  out += suffix;
  return out;
}

// SQLite's word on an existing file, from a connection that cannot write;
// nullopt when the file is sound, new, or could not be checked (locked,
// unreadable: the open below then meets the same).
std::optional<std::string> damaged_file_text(const std::filesystem::path& db_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(db_path, ec)) return std::nullopt;
  // Without create = false the probe itself could leave an empty file behind.
  auto probe = SqliteDb::open(db_path, SqliteDb::OpenOptions{.create = false, .read_only = true});
  if (!probe) return std::nullopt;
  auto readable = probe->check_readable();
  // Other errors, such as a lock held by another process, must not get a sound file moved away.
  if (readable || readable.error().code != kSqliteDamagedCode) return std::nullopt;
  return readable.error().detail;
}

// The damaged file keeps its bytes under a name of its own, its journal
// beside it; SQLite's shared-memory index is rebuilt from nothing anyway.
Result<std::filesystem::path> move_damaged_aside(const std::filesystem::path& db_path) {
  // The time in the name keeps an earlier damaged file from being overwritten.
  const std::filesystem::path aside = with_suffix(db_path, fmt::format(".damaged-{}", store_now_ms()));
  std::error_code ec;
  std::filesystem::rename(db_path, aside, ec);
  // Nothing else has been touched yet, so the open can fail here and find the same files at the
  // next try.
  if (ec) return open_failure(fmt::format("move aside {}: {}", db_path.string(), ec.message()));
  std::error_code ignored;
  // SQLite finds a journal by the database's name, so one left behind would be taken for the new
  // file's. Often there is none, hence the ignored error.
  std::filesystem::rename(with_suffix(db_path, "-wal"), with_suffix(aside, "-wal"), ignored);
  std::filesystem::remove(with_suffix(db_path, "-shm"), ignored);
  return aside;
}

}  // namespace

// Returns the bare SQLite error, so that callers such as claim_row can put their own step name in
// front of it.
Status run_raw(SqliteDb& db, std::string_view sql, std::initializer_list<SqlValue> values) {
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_all(values); !bound) return fail(bound.error());
  return statement->run();
}

Status run_statement(SqliteDb& db, std::string_view step, std::string_view sql,
                     std::initializer_list<SqlValue> values) {
  if (auto ok = run_raw(db, sql, values); !ok) return fail(with_step(step, ok.error()));
  return {};
}

LineSink stderr_lines() {
  return [](std::string_view line) {
    // Text and newline go out in one write, so that a line of another thread cannot land between
    // them.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
}

PendingMatchStore::PendingMatchStore(LineSink write_line)
    : write_line_(std::move(write_line)), conn_(std::make_unique<Conn>()) {}

PendingMatchStore::~PendingMatchStore() = default;

bool PendingMatchStore::is_open() const {
  std::lock_guard lock(conn_->mutex);
  return conn_->db.is_open();
}

void PendingMatchStore::set_lease_owner(LeaseOwner owner) {
  // Claims read the owner while they work on the connection, so it is replaced under the same
  // lock.
  std::lock_guard lock(conn_->mutex);
  conn_->owner = std::move(owner);
}

Status PendingMatchStore::open_persistence(const std::filesystem::path& db_path) {
  {
    std::lock_guard lock(conn_->mutex);
    if (conn_->poisoned) return fail(std::string(kStorePoisoned), kPoisonedText);
    // An open store is left as it is, which makes repeated calls at each watch start cheap.
    if (conn_->db.is_open()) return {};
  }
  // Opening and migrating can wait on another process's lock for seconds;
  // the other operations fail fast with "not initialised" meanwhile.
  auto db = open_and_prepare(db_path);
  if (!db) return fail(db.error());
  // Both flags are set before the connection is handed over, so an operation that finds the store
  // open also finds them decided.
  leases_supported_.store(migrate_lease_columns(*db));
  progress_supported_.store(create_progress_table(*db));

  std::lock_guard lock(conn_->mutex);
  // Asked again because the lock was free while the file was being prepared.
  if (conn_->poisoned) return fail(std::string(kStorePoisoned), kPoisonedText);
  conn_->db = std::move(*db);  // a connection another opener put there meanwhile is closed
  return {};
}

Result<SqliteDb> PendingMatchStore::open_and_prepare(const std::filesystem::path& db_path) {
  const auto folder = db_path.parent_path();
  // A bare file name has no parent folder, and creating an empty path would report an error.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return open_failure(fmt::format("create dir {}: {}", folder.string(), ec.message()));
  }
  // Checked first, read-only: a file that is no database (or a damaged one)
  // would fail this open at every start, and a writing connection would
  // already change it (the journal pragma rewrites its header, closing drops
  // its journal).
  if (auto damaged = damaged_file_text(db_path)) {
    auto aside = move_damaged_aside(db_path);
    if (!aside) return fail(aside.error());
    write_line_(fmt::format("[A2] {} bir veritabanı olarak okunamıyor ({}) — dokunulmadan kenara alındı: {}; kuyruk "
                            "yeni bir dosyayla sürüyor",
                            db_path.filename().string(), *damaged, aside->string()));
  }
  auto db = SqliteDb::open(db_path);
  if (!db) return open_failure(fmt::format("open {}: {}", db_path.string(), db.error().detail));
  // In WAL mode readers and a writer do not block each other, which matters when two copies of the
  // program share the file.
  if (auto ok = db->exec("PRAGMA journal_mode = WAL"); !ok) {
    return open_failure(fmt::format("pragma journal_mode: {}", ok.error().detail));
  }
  // With WAL this level skips a disk sync per commit: a power cut may lose the latest commits but
  // does not damage the file.
  if (auto ok = db->exec("PRAGMA synchronous = NORMAL"); !ok) {
    return open_failure(fmt::format("pragma synchronous: {}", ok.error().detail));
  }
  // An unreadable version counts as a new file: the schema batch only
  // creates what is missing, so running it again is harmless.
  std::int64_t version = 0;
  if (auto statement = db->prepare("PRAGMA user_version"); statement) {
    if (auto row = statement->step(); row && *row) version = statement->integer(0).value_or(0);
  }
  if (version == 0) {
    if (auto ok = db->exec(kCreateSchema); !ok) {
      return open_failure(fmt::format("create schema: {}", ok.error().detail));
    }
  }
  // Rewriting the same value would be a write all the same, and on a full
  // disk the one write that made every start fail to open the queue.
  if (version != 1) {
    // Written after the schema, so a start that dies in between finds version 0 again and repeats
    // the batch.
    if (auto ok = db->exec("PRAGMA user_version = 1"); !ok) {
      return open_failure(fmt::format("pragma user_version: {}", ok.error().detail));
    }
  }
  return db;
}

// Files written before leases existed lack claim_until_ms, and files written
// before holders were named lack claim_holder. Without them the queue still
// works, only without leases, so a failure never fails the open.
bool PendingMatchStore::migrate_lease_columns(SqliteDb& db) {
  bool has_column[2] = {false, false};
  // The lambda is called on the spot so that its statement is finished before the ALTER TABLE
  // below changes the same table.
  Status read = [&]() -> Status {
    auto statement = db.prepare("PRAGMA table_info(pending_matches)");
    if (!statement) return fail(statement.error());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(row.error());
      if (!*row) return {};
      // In the rows of table_info, column 1 holds the column's name.
      auto name = statement->text(1);
      if (!name) return fail(name.error());
      for (std::size_t i = 0; i < std::size(kLeaseColumns); ++i) has_column[i] |= *name == kLeaseColumns[i];
    }
  }();
  if (!read) {
    write_line_(fmt::format("[A2] tablo bilgisi okunamadı ({}) — kuyruk kirasız çalışır", read.error().detail));
    return false;
  }
  for (std::size_t i = 0; i < std::size(kLeaseColumns); ++i) {
    // Adding a column that exists is an error in SQLite, so only the missing ones are added. If
    // the first is added and the second fails, the next open continues with the second.
    if (has_column[i]) continue;
    if (auto added = db.exec(kAddLeaseColumn[i]); !added) {
      write_line_(fmt::format("[A2] kira kolonu eklenemedi ({}) — kuyruk kirasız çalışır", added.error().detail));
      return false;
    }
  }
  return true;
}

Result<std::int64_t> PendingMatchStore::enqueue_locked(SqliteDb& db, std::string_view user_id,
                                                       std::string_view match_id, std::string_view payload_json) {
  const std::int64_t now = store_now_ms();
  if (auto ok = run_statement(db, "insert pending_matches", kInsertPlain,
                              {user_id, match_id, payload_json, now, std::string_view("pending")});
      !ok) {
    return fail(ok.error());
  }
  // An ignored duplicate changes no row and leaves last_insert_rowid at an older insert, so the
  // count is checked first. Row ids start at 1, which leaves 0 free to mean "nothing inserted".
  return db.changes() == 1 ? db.last_insert_rowid() : 0;
}

Result<std::int64_t> PendingMatchStore::enqueue_pending_match(std::string_view user_id, std::string_view match_id,
                                                              std::string_view payload_json) {
  return with_conn([&](SqliteDb& db) { return enqueue_locked(db, user_id, match_id, payload_json); });
}

Result<EnqueuedRow> PendingMatchStore::enqueue_pending_match_claimed(std::string_view user_id,
                                                                     std::string_view match_id,
                                                                     std::string_view payload_json,
                                                                     std::int64_t lease_ms) {
  // Row and lease would not fit a table without the lease columns; the plain insert keeps the
  // report, and lease 0 tells the caller that it holds none.
  if (!leases_supported()) {
    auto row_id = enqueue_pending_match(user_id, match_id, payload_json);
    if (!row_id) return fail(row_id.error());
    return EnqueuedRow{*row_id, 0};
  }
  return with_conn([&](SqliteDb& db) -> Result<EnqueuedRow> {
    const std::int64_t now = store_now_ms();
    const std::int64_t lease = saturating_add(now, lease_ms);
    // The row is born with its lease, so there is no moment in which a retry pass could claim it
    // before the caller posts it.
    if (auto ok = run_statement(db, "insert pending_matches (claimed)", kInsertClaimed,
                                {user_id, match_id, payload_json, now, std::string_view("pending"), lease,
                                 holder_value(conn_->owner)});
        !ok) {
      return fail(ok.error());
    }
    if (db.changes() == 1) {
      const std::int64_t row_id = db.last_insert_rowid();
      // Takes the list lock while the connection is in use. This order is the allowed one; the
      // reverse could deadlock.
      add_held_lease(match_id, lease);
      return EnqueuedRow{row_id, lease};
    }
    // The match was already queued. Its row keeps the old payload, and the caller only tries to
    // get the lease on it.
    auto select = db.prepare(kSelectIdByMatch);
    if (!select) return fail(with_step("select id", select.error()));
    if (auto bound = select->bind_all({match_id}); !bound) return fail(with_step("select id", bound.error()));
    auto found = select->step();
    if (!found) return fail(with_step("select id", found.error()));
    // No row of this match either, so there is nothing to claim and the result stays empty.
    if (!*found) return EnqueuedRow{};
    auto existing_id = select->integer(0);
    if (!existing_id) return fail(with_step("select id", existing_id.error()));
    auto claim = claim_row_locked(db, *existing_id, now, lease_ms);
    if (!claim) return fail(with_step("claim existing", claim.error()));
    const std::int64_t taken = claim->claimed ? claim->lease : 0;
    add_held_lease(match_id, taken);
    // Row id 0 says that nothing was inserted; the lease is non-zero only if the existing row
    // could be claimed.
    return EnqueuedRow{0, taken};
  });
}

Result<ClaimResult> PendingMatchStore::claim_row_locked(SqliteDb& db, std::int64_t row_id, std::int64_t now,
                                                        std::int64_t lease_ms) {
  // Saturates, so a huge lease time gives the latest possible deadline and not one in the past.
  const std::int64_t lease = saturating_add(now, lease_ms);
  if (auto ok = run_raw(db, kClaimRow, {lease, row_id, now, holder_value(conn_->owner)}); !ok) {
    return fail(ok.error());
  }
  // One changed row means the lease is ours. Zero can mean a running lease, a permanent row or no
  // such row, and take_over_locked sorts these out.
  if (db.changes() == 1) return ClaimResult{true, lease};
  return take_over_locked(db, row_id, now, lease_ms);
}

// A holder that was killed mid-send never gives its lease back; once it is
// known to have ended, waiting for the lease to run out only delays the report.
Result<ClaimResult> PendingMatchStore::take_over_locked(SqliteDb& db, std::int64_t row_id, std::int64_t now,
                                                        std::int64_t lease_ms) {
  const LeaseOwner& owner = conn_->owner;
  // Without a way to ask whether a holder has ended, a running lease is respected until its
  // deadline.
  if (!owner.is_gone) return ClaimResult{};
  std::int64_t old_lease = 0;
  std::string old_holder;
  {
    // The inner block ends this statement before the update below writes to the same row.
    auto select = db.prepare(kSelectLiveLease);
    if (!select) return fail(select.error());
    if (auto bound = select->bind_all({row_id, now}); !bound) return fail(bound.error());
    auto found = select->step();
    if (!found) return fail(found.error());
    // The row is closed, gone, free or leased without a holder name, so there is no one to ask
    // about.
    if (!*found) return ClaimResult{};
    auto lease_read = select->integer(0);
    if (!lease_read) return fail(lease_read.error());
    auto holder_read = select->text(1);
    if (!holder_read) return fail(holder_read.error());
    old_lease = *lease_read;
    old_holder = std::move(*holder_read);
  }
  // Our own name is ruled out first: another thread of this process may hold the lease, and it
  // must not be taken from it.
  if (old_holder == owner.self || !owner.is_gone(old_holder)) return ClaimResult{};

  const std::int64_t lease = saturating_add(now, lease_ms);
  // Writes only if deadline and holder are still the ones just read, because another process can
  // change the row between the two statements.
  if (auto ok = run_raw(db, kTakeOverRow,
                        {lease, holder_value(owner), row_id, old_lease, std::string_view(old_holder)});
      !ok) {
    return fail(ok.error());
  }
  // Someone else was faster; that is a normal "not claimed", not an error.
  if (db.changes() != 1) return ClaimResult{};
  write_line_(fmt::format("[A2] kira devralındı — sahibi artık çalışmıyor (holder={}, id={})", old_holder, row_id));
  return ClaimResult{true, lease};
}

Result<ClaimResult> PendingMatchStore::claim_row(std::int64_t row_id, std::int64_t lease_ms) {
  return with_conn([&](SqliteDb& db) -> Result<ClaimResult> {
    // A row held by someone else comes back as a success with claimed false; an error stands for a
    // failed statement.
    auto claim = claim_row_locked(db, row_id, store_now_ms(), lease_ms);
    if (!claim) return fail(with_step("claim_row", claim.error()));
    return claim;
  });
}

Result<std::int64_t> PendingMatchStore::replace_payload_under_lease(std::string_view match_id, std::int64_t lease,
                                                                    std::string_view payload_json) {
  // A lease of 0 means the caller holds nothing, so it may not change the payload.
  if (match_id.empty() || lease == 0) return 0;
  return with_conn([&](SqliteDb& db) -> Result<std::int64_t> {
    if (auto ok = run_statement(db, "replace payload", kReplacePayload, {payload_json, match_id, lease}); !ok) {
      return fail(ok.error());
    }
    // Since match_id is unique this is 0 or 1, and 0 tells the caller that the lease is no longer
    // its own.
    return db.changes();
  });
}

void PendingMatchStore::release_claim_by_id(std::int64_t row_id, std::int64_t lease) {
  (void)with_conn([&](SqliteDb& db) { return run_raw(db, kReleaseById, {row_id, lease}); });
}

void PendingMatchStore::release_claim_by_match_id(std::string_view match_id, std::int64_t lease) {
  if (match_id.empty() || lease == 0) return;
  remove_held_lease(match_id, lease);  // before CONN: the list lock is never taken the other way round
  (void)with_conn([&](SqliteDb& db) { return run_raw(db, kReleaseByMatch, {match_id, lease}); });
}

std::size_t PendingMatchStore::release_all_leases() {
  std::vector<HeldLease> taken;
  {
    std::lock_guard lock(held_mutex_);
    // The list is emptied first and its lock let go, because release_claim_by_match_id takes that
    // lock itself and then enters the connection.
    taken.swap(held_);
  }
  for (const HeldLease& entry : taken) release_claim_by_match_id(entry.match_id, entry.lease);
  // Counts the leases taken from the list, whether or not the database accepted their release.
  return taken.size();
}

void PendingMatchStore::add_held_lease(std::string_view match_id, std::int64_t lease) {
  // Callers pass the result of a claim straight in, and 0 stands for a claim that gave no lease.
  if (match_id.empty() || lease == 0) return;
  std::lock_guard lock(held_mutex_);
  held_.push_back(HeldLease{std::string(match_id), lease});
}

void PendingMatchStore::remove_held_lease(std::string_view match_id, std::int64_t lease) {
  std::lock_guard lock(held_mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    // Both parts must match, so an old lease of a match does not remove a newer one from the list.
    if (it->match_id == match_id && it->lease == lease) {
      // Fills the gap with the last entry, so the order is not kept. The check avoids moving an
      // element onto itself.
      if (std::next(it) != held_.end()) *it = std::move(held_.back());
      held_.pop_back();
      return;
    }
  }
}

std::vector<HeldLease> PendingMatchStore::held_leases() const {
  std::lock_guard lock(held_mutex_);
  return held_;
}

void PendingMatchStore::poison_for_test() {
  std::lock_guard lock(conn_->mutex);
  conn_->poisoned = true;
}

void PendingMatchStore::reset_for_test() {
  {
    std::lock_guard lock(conn_->mutex);
    // Replacing the connection with an empty one closes the file, and the store can then be opened
    // again.
    conn_->db = SqliteDb();
    conn_->poisoned = false;
  }
  leases_supported_.store(false);
  progress_supported_.store(false);
  progress_recovered_.store(false);
  // Taken after the connection's lock has been let go, so the two are not nested here.
  std::lock_guard lock(held_mutex_);
  held_.clear();
}

PendingMatchStore& pending_match_store() {
  // Built at the first call, and C++ makes sure that concurrent first calls build it once. It
  // starts closed, so open_persistence has to run before the queue can be used.
  static PendingMatchStore store;
  return store;
}

}  // namespace orvek::services
