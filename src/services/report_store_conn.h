#pragma once
// Internal to the report store: the connection slot and the one door to it.

#include <exception>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/clock.h"
#include "services/report_store.h"

namespace orvek::services {

inline constexpr const char* kPoisonedText = "CONN poisoned";
inline constexpr const char* kNotOpenText = "persistence not initialised";

struct PendingMatchStore::Conn {
  std::mutex mutex;
  SqliteDb db;  // not open until the first successful open_persistence
  LeaseOwner owner;
  bool poisoned = false;  // only poison_for_test sets it
};

/// Runs `fn(SqliteDb&)`, which returns a Result, with CONN held. An
/// exception inside (out of memory, a lease-owner check that threw) fails
/// this operation alone: its open transaction is rolled back, so the
/// connection is as sound as before it began and the next operation works.
template <typename Fn>
auto PendingMatchStore::with_conn(Fn&& fn) {
  using R = std::invoke_result_t<Fn, SqliteDb&>;
  std::lock_guard lock(conn_->mutex);
  if (conn_->poisoned) return R(fail(std::string(kStorePoisoned), kPoisonedText));
  if (!conn_->db.is_open()) return R(fail(std::string(kStoreNotOpen), kNotOpenText));
  std::string what;
  try {
    return std::forward<Fn>(fn)(conn_->db);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown exception";
  }
  conn_->db.rollback_open_transaction();
  return R(fail(std::string(kStoreOperationFailed), "store operation failed: " + what));
}

/// Prepares, binds and runs a statement that returns no rows.
[[nodiscard]] Status run_raw(SqliteDb& db, std::string_view sql, std::initializer_list<SqlValue> values);
/// The same with the failing step named in the error ("claim_row: ...").
[[nodiscard]] Status run_statement(SqliteDb& db, std::string_view step, std::string_view sql,
                                   std::initializer_list<SqlValue> values);

/// The name a lease of this instance carries: NULL while it has none.
[[nodiscard]] inline SqlValue holder_value(const LeaseOwner& owner) {
  if (owner.self.empty()) return nullptr;
  return std::string_view(owner.self);
}

/// Wall-clock milliseconds since the Unix epoch (0 before it).
[[nodiscard]] inline std::int64_t store_now_ms() noexcept { return core::wall_clock_ms(); }

}  // namespace orvek::services
