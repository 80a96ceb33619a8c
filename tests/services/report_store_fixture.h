/*
 * Gives the report-store tests two ways to see what a store did: its database file, read and
 * changed through a separate SQLite connection, and the lines it logged. Queries pass through one
 * prepare-and-bind helper and one step helper. A database error is recorded as a non-fatal test
 * failure and the caller gets an empty result, so a test that dereferences a result must be sure
 * that the row exists. The captured lines sit in mutex-guarded state shared between the collector
 * and the sinks it hands out.
 */
#pragma once
// Helpers of the report-store tests: a second, raw connection to look at
// and to shape the file behind the store's back, and a sink that keeps the
// store's plain lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/report_store.h"
#include "services/sqlite_db.h"

namespace orvek::services::store_test {

class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    // The file may be created here, which lets a migration test lay down an old schema before a
    // store opens the path.
    auto db = SqliteDb::open(path, SqliteDb::OpenOptions{.create = true, .uri_names = false, .own_mutex = true});
    if (!db) ADD_FAILURE() << "raw open: " << db.error().detail;
    if (db) db_ = std::move(*db);
  }

  void exec(const char* sql) {
    if (auto ok = db_.exec(sql); !ok) ADD_FAILURE() << sql << ": " << ok.error().detail;
  }

  // Binding and running both finish inside this call, while the string views in `values` still
  // point at the caller's text.
  void run(std::string_view sql, std::initializer_list<SqlValue> values) {
    auto statement = prepared(sql, values);
    if (!statement) return;
    if (auto ok = statement->run(); !ok) ADD_FAILURE() << sql << ": " << ok.error().detail;
  }

  /// The first column of the first row; nullopt for no row or SQL NULL.
  std::optional<std::int64_t> integer(std::string_view sql, std::initializer_list<SqlValue> values = {}) {
    auto statement = prepared(sql, values);
    if (!statement || !has_row(*statement)) return std::nullopt;
    // A column that cannot be read as an integer gives nullopt too, so the caller's comparison
    // with a number fails.
    return statement->optional_integer(0).value_or(std::nullopt);
  }

  std::optional<std::string> text(std::string_view sql, std::initializer_list<SqlValue> values = {}) {
    auto statement = prepared(sql, values);
    if (!statement || !has_row(*statement)) return std::nullopt;
    return statement->optional_text(0).value_or(std::nullopt);
  }

  /// The first column of every row, as text.
  std::vector<std::string> texts(std::string_view sql) {
    std::vector<std::string> out;
    // A value that cannot be read as text becomes "?", which keeps the list's length and order for
    // the comparison.
    auto statement = prepared(sql, {});
    while (statement && has_row(*statement)) out.push_back(statement->text(0).value_or("?"));
    return out;
  }

 private:
  std::optional<SqliteStatement> prepared(std::string_view sql, std::initializer_list<SqlValue> values) {
    auto statement = db_.prepare(sql);
    if (!statement) {
      ADD_FAILURE() << sql << ": " << statement.error().detail;
      return std::nullopt;
    }
    if (auto ok = statement->bind_all(values); !ok) {
      ADD_FAILURE() << sql << ": " << ok.error().detail;
      return std::nullopt;
    }
    return std::move(*statement);
  }

  static bool has_row(SqliteStatement& statement) {
    auto row = statement.step();
    if (!row) ADD_FAILURE() << "step: " << row.error().detail;
    // An error and the end of the rows both stop the caller; the error has been recorded above.
    return row && *row;
  }

  SqliteDb db_;
};

/// Collects plain lines from any thread.
class CapturedLines {
 public:
  LineSink sink() {
    // The sink holds its own reference to the state, so a store may still log after the
    // CapturedLines object is gone.
    return [state = state_](std::string_view line) {
      std::lock_guard lock(state->mutex);
      state->lines.emplace_back(line);
    };
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
  }
  [[nodiscard]] std::size_t count(std::string_view fragment) const {
    std::size_t n = 0;
    // Works on a copy taken under the lock, and counts a line once even if the fragment occurs in
    // it twice.
    for (const auto& line : lines()) n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  [[nodiscard]] bool contains(std::string_view fragment) const { return count(fragment) > 0; }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvek::services::store_test
