/*
 * Turns SQLite's C results into owned C++ values: formatted texts become strings, compiled
 * statements become owners, step codes become three outcomes. Failure comes back as an empty
 * value, Step::Error or ok() false, and sqliteReason reads the message from the connection, so it
 * has to be asked before another call there replaces it.
 */
#include "support/sqlite_handles.h"

#include <cstdarg>

namespace qp {

std::string sqlFormatV(const char* format, va_list args) {
    SqliteText text(sqlite3_vmprintf(format, args));
    return text ? std::string(text.get()) : std::string();
}

std::string sqlFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = sqlFormatV(format, args);
    va_end(args);
    return text;
}

Statement prepareStatement(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return Statement();
    }
    return Statement(stmt);
}

Step stepRow(sqlite3_stmt* statement) {
    switch (sqlite3_step(statement)) {
        case SQLITE_ROW:
            return Step::Row;
        case SQLITE_DONE:
            return Step::Done;
        default:
            return Step::Error;
    }
}

std::string sqliteReason(sqlite3* db) {
    if (!db) return "no database connection";
    const char* message = sqlite3_errmsg(db);
    return message ? message : sqlite3_errstr(sqlite3_errcode(db));
}

TableResult::TableResult(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    // A null connection short-circuits the call, so table_ stays null and the destructor frees
    // nothing.
    ok_ = db && sqlite3_get_table(db, sql.c_str(), &table_, &rows_, &columns_, &error) == SQLITE_OK;
    sqlite3_free(error);
    // Zeroed counts let a loop over rows() end at once after a failure.
    if (!ok_) {
        rows_ = 0;
        columns_ = 0;
    }
}

TableResult::~TableResult() {
    if (table_) sqlite3_free_table(table_);
}

}  // namespace qp
