/*
 * Wraps a SQLite connection and its prepared statements in move-only owners that release their
 * handles on destruction. A caller opens a connection, prepares a statement, binds values, steps,
 * and reads columns while a row is current. SQLite return codes become error results with the
 * message copied into the detail. Statements keep a plain pointer to their connection, used to
 * fetch those messages.
 */
#include "services/sqlite_db.h"

#include <climits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace orvek::services {
namespace {

tl::unexpected<Error> sqlite_fail(std::string detail) { return fail(std::string(kSqliteErrorCode), std::move(detail)); }

std::string message_of(sqlite3* db, int rc) {
  // The connection's message is more specific but is overwritten by later calls on it, so it is
  // copied into a string at once. Without a connection only the code's general text is available.
  if (db != nullptr) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

SqliteStatement::~SqliteStatement() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be finalised before its pointer is replaced, or it would
    // leak. The self-assignment test above keeps this from destroying the statement being moved.
    if (statement_ != nullptr) sqlite3_finalize(statement_);
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

// Call this before the first step: nothing here resets a statement, and SQLite refuses to bind to
// one that has been stepped. Too many values fail with a range error; parameters left without a
// value read as NULL.
Status SqliteStatement::bind_all(std::initializer_list<SqlValue> values) {
  int index = 1;
  for (const SqlValue& value : values) {
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(statement_, index, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      // The bind call takes the length as an int, so a larger size would be cut by the cast below.
      if (text->size() > static_cast<std::size_t>(INT_MAX)) return sqlite_fail("string or blob too big");
      // A view of "" may carry a null pointer, which SQLite would bind as NULL.
      rc = sqlite3_bind_text(statement_, index, text->empty() ? "" : text->data(), static_cast<int>(text->size()),
                             SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(statement_, index);
    }
    if (rc != SQLITE_OK) return sqlite_fail(message_of(db_, rc));
    ++index;
  }
  return {};
}

Result<bool> SqliteStatement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_fail(message_of(db_, rc));
}

// Rows that do turn up are stepped over and dropped, so a statement that yields rows still runs to
// its end.
Status SqliteStatement::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

// Checking the stored type first keeps SQLite from silently converting: an INTEGER 5 read as text
// is an error, not "5". The getters rely on this check and need a current row, so step must have
// returned true.
Status SqliteStatement::check_column(int column, int wanted_type, bool null_allowed) const {
  if (column < 0 || column >= sqlite3_column_count(statement_)) {
    return sqlite_fail(fmt::format("Invalid column index: {}", column));
  }
  const int type = sqlite3_column_type(statement_, column);
  if (type == wanted_type || (null_allowed && type == SQLITE_NULL)) return {};
  return sqlite_fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), column,
                                 sqlite3_column_name(statement_, column)));
}

Result<std::int64_t> SqliteStatement::integer(int column) const {
  if (auto ok = check_column(column, SQLITE_INTEGER, false); !ok) return fail(ok.error());
  return static_cast<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::optional<std::int64_t>> SqliteStatement::optional_integer(int column) const {
  if (auto ok = check_column(column, SQLITE_INTEGER, true); !ok) return fail(ok.error());
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(sqlite3_column_int64(statement_, column));
}

Result<std::string> SqliteStatement::text(int column) const {
  if (auto ok = check_column(column, SQLITE_TEXT, false); !ok) return fail(ok.error());
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The byte count is asked for after the text, so it matches the UTF-8 form just fetched, and
  // text with embedded zero bytes keeps its full length.
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> SqliteStatement::optional_text(int column) const {
  if (auto ok = check_column(column, SQLITE_TEXT, true); !ok) return fail(ok.error());
  // NULL has to be caught here, because text() treats it as a type error.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::optional<std::string>{};
  auto value = text(column);
  if (!value) return fail(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<SqliteDb> SqliteDb::open(const std::filesystem::path& path, const OpenOptions& options) {
  int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.uri_names) flags |= SQLITE_OPEN_URI;
  flags |= options.own_mutex ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  SqliteDb db(raw);  // owns the handle even when the open failed
  // The message is copied into the result before `db` goes out of scope and closes the handle. If
  // SQLite could not allocate a handle, raw is null and the code's general text is used.
  if (rc != SQLITE_OK) return sqlite_fail(message_of(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, options.busy_timeout_ms);
  return db;
}

SqliteDb::~SqliteDb() {
  // The v2 close postpones freeing the connection until its last statement is finalised, so a
  // statement may be destroyed after its connection's owner.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqliteDb::SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteDb& SqliteDb::operator=(SqliteDb&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Execution stops at the first statement that fails. Earlier ones keep their effect unless the SQL
// opened a transaction that is then rolled back.
Status SqliteDb::exec(const char* fixed_sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, fixed_sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string detail = message != nullptr ? message : message_of(db_, rc);
  // SQLite allocated the message, so its own free must release it, and only after the copy above.
  // Freeing null does nothing.
  sqlite3_free(message);
  return sqlite_fail(std::move(detail));
}

Result<SqliteStatement> SqliteDb::prepare(std::string_view fixed_sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed along, so the view needs no terminating zero. Only the first statement in
  // the text is compiled; the null last argument discards where the rest begins.
  const int rc = sqlite3_prepare_v2(db_, fixed_sql.data(), static_cast<int>(fixed_sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return sqlite_fail(message_of(db_, rc));
  }
  return SqliteStatement(db_, statement);
}

Status SqliteDb::check_readable() {
  const auto failure = [this](std::string detail) {
    // Extended codes are on, so the low byte holds the primary code: 267 (SQLITE_CORRUPT_VTAB)
    // masks to 11, SQLITE_CORRUPT. The code belongs to the latest call on the connection, so this
    // must run right after the failure.
    const int primary = sqlite3_errcode(db_) & 0xff;
    const bool damaged = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
    return fail(std::string(damaged ? kSqliteDamagedCode : kSqliteErrorCode), std::move(detail));
  };
  // The argument limits the report to one problem; a sound file gives the single row "ok". Any
  // other text is the first problem found and becomes the error detail.
  auto statement = prepare("PRAGMA quick_check(1)");
  if (!statement) return failure(statement.error().detail);
  auto row = statement->step();
  if (!row) return failure(row.error().detail);
  if (!*row) return {};
  auto verdict = statement->text(0);
  if (verdict && *verdict == "ok") return {};
  return fail(std::string(kSqliteDamagedCode), verdict ? *verdict : verdict.error().detail);
}

void SqliteDb::rollback_open_transaction() noexcept {
  // Autocommit is off only between BEGIN and its COMMIT or ROLLBACK, so a nonzero answer means
  // there is nothing to roll back.
  if (db_ == nullptr || sqlite3_get_autocommit(db_) != 0) return;
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Read this straight after the statement concerned, since the next write on the connection
// replaces the count. Rows changed by triggers are not included.
std::int64_t SqliteDb::changes() const noexcept { return sqlite3_changes64(db_); }

std::int64_t SqliteDb::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

std::string SqliteDb::last_error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "no connection"; }

// The code passes through unchanged, so callers can still tell a damaged file from other failures.
Error with_step(std::string_view step, const Error& error) {
  return Error{error.code, fmt::format("{}: {}", step, error.detail)};
}

}  // namespace orvek::services
