#pragma once
// A thin owner of one SQLite connection and its prepared statements.
//
// Values only ever reach SQL as bound parameters: a statement's text is a
// fixed literal of the caller, never text assembled from data. Errors carry
// SQLite's own message in the detail, so callers can prefix the step that
// failed ("claim_row: database is locked").

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvek::services {

/// The code of every error raised here; the detail is SQLite's message.
inline constexpr std::string_view kSqliteErrorCode = "sqlite_error";
/// The file is no database, or a damaged one (SQLITE_NOTADB, SQLITE_CORRUPT).
inline constexpr std::string_view kSqliteDamagedCode = "sqlite_damaged";

/// One bound parameter: an integer, a text or SQL NULL.
using SqlValue = std::variant<std::int64_t, std::string_view, std::nullptr_t>;

class SqliteStatement {
 public:
  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  /// Binds `values` to the parameters 1, 2, ... in order. Texts are copied.
  [[nodiscard]] Status bind_all(std::initializer_list<SqlValue> values);

  /// Runs one step: true when a row is ready to read, false when done.
  [[nodiscard]] Result<bool> step();
  /// Steps until done, for statements that return no rows.
  [[nodiscard]] Status run();

  // Typed reads of the current row; a value of another SQLite type (NULL
  // included, for the non-optional forms) is an error, as is a missing column.
  [[nodiscard]] Result<std::int64_t> integer(int column) const;
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(int column) const;
  [[nodiscard]] Result<std::string> text(int column) const;
  [[nodiscard]] Result<std::optional<std::string>> optional_text(int column) const;

 private:
  friend class SqliteDb;
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  [[nodiscard]] Status check_column(int column, int wanted_type, bool null_allowed) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDb {
 public:
  /// SQLite's open flags that the store uses, spelled without its header.
  struct OpenOptions {
    bool create = true;
    bool uri_names = true;
    bool own_mutex = false;  // false: the caller serialises every use
    int busy_timeout_ms = 5'000;
    bool read_only = false;  // never writes the file; `create` is then ignored
  };

  /// Opens read-write with extended result codes on. The error detail is
  /// SQLite's message for the failed open.
  [[nodiscard]] static Result<SqliteDb> open(const std::filesystem::path& path, const OpenOptions& options);
  [[nodiscard]] static Result<SqliteDb> open(const std::filesystem::path& path) { return open(path, OpenOptions{}); }

  SqliteDb() = default;
  ~SqliteDb();
  SqliteDb(SqliteDb&& other) noexcept;
  SqliteDb& operator=(SqliteDb&& other) noexcept;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  [[nodiscard]] bool is_open() const noexcept { return db_ != nullptr; }

  /// Runs fixed SQL (one or more statements separated by ";"), rows ignored.
  [[nodiscard]] Status exec(const char* fixed_sql);
  [[nodiscard]] Result<SqliteStatement> prepare(std::string_view fixed_sql);

  /// Reads the whole file without writing to it: "sqlite_damaged" when it is
  /// no database or a damaged one, "sqlite_error" when it could not be read
  /// (locked, an I/O error). A new, empty file passes.
  [[nodiscard]] Status check_readable();

  /// Rolls back a transaction left open (by an operation that threw); no-op
  /// outside one.
  void rollback_open_transaction() noexcept;

  /// Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  [[nodiscard]] std::int64_t changes() const noexcept;
  [[nodiscard]] std::int64_t last_insert_rowid() const noexcept;
  [[nodiscard]] std::string last_error() const;

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

/// `error` with "step: " put before its detail, as the store reports failures.
[[nodiscard]] Error with_step(std::string_view step, const Error& error);

}  // namespace orvek::services
