/*
 * Asks SQLite for the time, through the memo's kept statement when there is one and a one-off
 * query otherwise, falling back to zeros.
 */
#include "query/timestamp.h"

#include "query/schema_memo.h"
#include "support/sqlite_handles.h"

namespace qp {

std::string currentTimestamp(const RequestContext& request) {
    const char* sql = request.settings.TimestampsLocalTime ? "SELECT datetime('now', 'localtime')"
                                                           : "SELECT datetime('now')";
    // A persistent connection keeps the statement prepared.
    if (sqlite3_stmt* kept = keptStatement(request.schemaMemo, request.db, sql)) {
        std::string value = "0000-00-00 00:00:00";
        if (sqlite3_step(kept) == SQLITE_ROW && sqlite3_column_text(kept, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(kept, 0));
        // Reset only after the text was copied, since it ends the column pointer's life; left
        // unreset, the statement could hold its read open.
        sqlite3_reset(kept);
        return value;
    }
    TableResult table(request.db, sql);
    if (table.ok() && table.rows() > 0) {
        const char* value = table.cell(table.rows() - 1, 0);
        if (value) return value;
    }
    return "0000-00-00 00:00:00";
}

}  // namespace qp
