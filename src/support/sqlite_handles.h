// RAII owners for the SQLite and SpatiaLite objects the program holds, and
// the sqlite3_mprintf formatter returning a std::string.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

namespace qp {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
// A prepared statement, finalized when the owner goes.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
// A database connection, closed when the owner goes.
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct SqliteFree {
    void operator()(void* p) const { sqlite3_free(p); }
};
// A text made by sqlite3_mprintf, released with sqlite3_free.
using SqliteText = std::unique_ptr<char, SqliteFree>;

// Formats like sqlite3_mprintf (%Q, %q, %w, %lld, its own %f rounding) and
// returns the text as a std::string. An absent %s argument prints nothing.
std::string sqlFormat(const char* format, ...);
std::string sqlFormatV(const char* format, va_list args);

// Prepares the whole text on the connection; an empty owner when it fails.
Statement prepareStatement(sqlite3* db, const std::string& sql);

// One step through a result: a row, the end of the rows, or an error (a
// damaged page, a lock, an interruption). Every loop over rows steps with it,
// so an error is never taken for the end; SQLite's code and message stay on
// the connection for the caller to report.
enum class Step { Row, Done, Error };
Step stepRow(sqlite3_stmt* statement);

// SQLite's message for the connection's last error, for the administrator.
std::string sqliteReason(sqlite3* db);

// The result of sqlite3_get_table, freed when the owner goes. `ok` tells
// whether the query ran; cell(r, c) counts rows from 0 without the header.
class TableResult {
  public:
    TableResult(sqlite3* db, const std::string& sql);
    ~TableResult();
    TableResult(const TableResult&) = delete;
    TableResult& operator=(const TableResult&) = delete;

    bool ok() const { return ok_; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // The value of a cell, nullptr for SQL NULL.
    const char* cell(int row, int column) const { return table_[(row + 1) * columns_ + column]; }

  private:
    char** table_ = nullptr;
    int rows_ = 0;
    int columns_ = 0;
    bool ok_ = false;
};

// A text or none, as SQL text arguments want it: nullptr for none.
inline const char* cstr(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace qp
