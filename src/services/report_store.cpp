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
    "claim_until_ms) VALUES (?, ?, ?, ?, ?, ?)";
constexpr std::string_view kSelectIdByMatch = "SELECT id FROM pending_matches WHERE match_id = ?";
constexpr std::string_view kClaimRow =
    "UPDATE pending_matches SET claim_until_ms = ?1 WHERE id = ?2 AND sync_status IN ('pending', "
    "'failed_retryable') AND (claim_until_ms IS NULL OR claim_until_ms <= ?3)";
constexpr std::string_view kReleaseById =
    "UPDATE pending_matches SET claim_until_ms = NULL WHERE id = ?1 AND claim_until_ms = ?2";
constexpr std::string_view kReleaseByMatch =
    "UPDATE pending_matches SET claim_until_ms = NULL WHERE match_id = ?1 AND claim_until_ms = ?2";

tl::unexpected<Error> open_failure(std::string detail) {
  return fail(std::string(kStoreOpenFailed), std::move(detail));
}

}  // namespace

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

Status PendingMatchStore::open_persistence(const std::filesystem::path& db_path) {
  {
    std::lock_guard lock(conn_->mutex);
    if (conn_->poisoned) return fail(std::string(kStorePoisoned), kPoisonedText);
    if (conn_->db.is_open()) return {};
  }
  // Opening and migrating can wait on another process's lock for seconds;
  // the other operations fail fast with "not initialised" meanwhile.
  auto db = open_and_prepare(db_path);
  if (!db) return fail(db.error());
  leases_supported_.store(migrate_lease_column(*db));

  std::lock_guard lock(conn_->mutex);
  if (conn_->poisoned) return fail(std::string(kStorePoisoned), kPoisonedText);
  conn_->db = std::move(*db);  // a connection another opener put there meanwhile is closed
  return {};
}

Result<SqliteDb> PendingMatchStore::open_and_prepare(const std::filesystem::path& db_path) {
  const auto folder = db_path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return open_failure(fmt::format("create dir {}: {}", folder.string(), ec.message()));
  }
  auto db = SqliteDb::open(db_path);
  if (!db) return open_failure(fmt::format("open {}: {}", db_path.string(), db.error().detail));
  if (auto ok = db->exec("PRAGMA journal_mode = WAL"); !ok) {
    return open_failure(fmt::format("pragma journal_mode: {}", ok.error().detail));
  }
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
  if (auto ok = db->exec("PRAGMA user_version = 1"); !ok) {
    return open_failure(fmt::format("pragma user_version: {}", ok.error().detail));
  }
  return db;
}

// Files written before leases existed lack claim_until_ms. Without the column
// the queue still works, only without leases, so a failure never fails the open.
bool PendingMatchStore::migrate_lease_column(SqliteDb& db) {
  bool has_column = false;
  Status read = [&]() -> Status {
    auto statement = db.prepare("PRAGMA table_info(pending_matches)");
    if (!statement) return fail(statement.error());
    while (true) {
      auto row = statement->step();
      if (!row) return fail(row.error());
      if (!*row) return {};
      auto name = statement->text(1);
      if (!name) return fail(name.error());
      if (*name == "claim_until_ms") has_column = true;
    }
  }();
  if (!read) {
    write_line_(fmt::format("[A2] tablo bilgisi okunamadı ({}) — kuyruk kirasız çalışır", read.error().detail));
    return false;
  }
  if (has_column) return true;
  if (auto added = db.exec("ALTER TABLE pending_matches ADD COLUMN claim_until_ms INTEGER"); !added) {
    write_line_(fmt::format("[A2] kira kolonu eklenemedi ({}) — kuyruk kirasız çalışır", added.error().detail));
    return false;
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
  if (!leases_supported()) {
    auto row_id = enqueue_pending_match(user_id, match_id, payload_json);
    if (!row_id) return fail(row_id.error());
    return EnqueuedRow{*row_id, 0};
  }
  return with_conn([&](SqliteDb& db) -> Result<EnqueuedRow> {
    const std::int64_t now = store_now_ms();
    const std::int64_t lease = saturating_add(now, lease_ms);
    if (auto ok = run_statement(db, "insert pending_matches (claimed)", kInsertClaimed,
                                {user_id, match_id, payload_json, now, std::string_view("pending"), lease});
        !ok) {
      return fail(ok.error());
    }
    if (db.changes() == 1) {
      const std::int64_t row_id = db.last_insert_rowid();
      add_held_lease(match_id, lease);
      return EnqueuedRow{row_id, lease};
    }
    auto select = db.prepare(kSelectIdByMatch);
    if (!select) return fail(with_step("select id", select.error()));
    if (auto bound = select->bind_all({match_id}); !bound) return fail(with_step("select id", bound.error()));
    auto found = select->step();
    if (!found) return fail(with_step("select id", found.error()));
    if (!*found) return EnqueuedRow{};
    auto existing_id = select->integer(0);
    if (!existing_id) return fail(with_step("select id", existing_id.error()));
    auto claim = claim_row_locked(db, *existing_id, now, lease_ms);
    if (!claim) return fail(with_step("claim existing", claim.error()));
    const std::int64_t taken = claim->claimed ? claim->lease : 0;
    add_held_lease(match_id, taken);
    return EnqueuedRow{0, taken};
  });
}

Result<ClaimResult> PendingMatchStore::claim_row_locked(SqliteDb& db, std::int64_t row_id, std::int64_t now,
                                                        std::int64_t lease_ms) {
  const std::int64_t lease = saturating_add(now, lease_ms);
  if (auto ok = run_raw(db, kClaimRow, {lease, row_id, now}); !ok) return fail(ok.error());
  if (db.changes() != 1) return ClaimResult{};
  return ClaimResult{true, lease};
}

Result<ClaimResult> PendingMatchStore::claim_row(std::int64_t row_id, std::int64_t lease_ms) {
  return with_conn([&](SqliteDb& db) -> Result<ClaimResult> {
    auto claim = claim_row_locked(db, row_id, store_now_ms(), lease_ms);
    if (!claim) return fail(with_step("claim_row", claim.error()));
    return claim;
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
    taken.swap(held_);
  }
  for (const HeldLease& entry : taken) release_claim_by_match_id(entry.match_id, entry.lease);
  return taken.size();
}

void PendingMatchStore::add_held_lease(std::string_view match_id, std::int64_t lease) {
  if (match_id.empty() || lease == 0) return;
  std::lock_guard lock(held_mutex_);
  held_.push_back(HeldLease{std::string(match_id), lease});
}

void PendingMatchStore::remove_held_lease(std::string_view match_id, std::int64_t lease) {
  std::lock_guard lock(held_mutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->match_id == match_id && it->lease == lease) {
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
    conn_->db = SqliteDb();
    conn_->poisoned = false;
  }
  leases_supported_.store(false);
  std::lock_guard lock(held_mutex_);
  held_.clear();
}

PendingMatchStore& pending_match_store() {
  static PendingMatchStore store;
  return store;
}

}  // namespace orvek::services
