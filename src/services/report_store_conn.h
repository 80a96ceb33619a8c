#pragma once
// Internal to the report store: the connection slot and the one door to it.

#include <mutex>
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
  // Set while an operation runs; an operation that never returns normally
  // (it threw) leaves it set, and the connection is then not trusted again.
  bool poisoned = false;
};

/// Runs `fn(SqliteDb&)`, which returns a Result, with CONN held.
template <typename Fn>
auto PendingMatchStore::with_conn(Fn&& fn) {
  using R = std::invoke_result_t<Fn, SqliteDb&>;
  std::lock_guard lock(conn_->mutex);
  if (conn_->poisoned) return R(fail(std::string(kStorePoisoned), kPoisonedText));
  if (!conn_->db.is_open()) return R(fail(std::string(kStoreNotOpen), kNotOpenText));
  conn_->poisoned = true;
  R result = std::forward<Fn>(fn)(conn_->db);
  conn_->poisoned = false;
  return result;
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
