/*
 * Counts, for each result column, how many values of each storage class turn up, in one pass over
 * the rows. The columns are set up from the statement first, then forEachRow drives the stepping
 * and its lambda updates the counters, so the column order of the scan is the statement's own.
 */
#include "query/column_profile.h"

namespace qp {

ColumnScan scanColumnProfiles(const RequestContext& request, sqlite3_stmt* statement,
                              const std::string& what,
                              const std::function<void(sqlite3_stmt*)>& eachRow) {
    ColumnScan scan;
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        scan.columns.push_back(ColumnProfile{name ? name : ""});
    }
    scan.end = forEachRow(statement, resultRowLimit(request), what, [&](long long) {
        for (int i = 0; i < count; ++i) {
            ColumnProfile& column = scan.columns[static_cast<size_t>(i)];
            switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER:
                    ++column.integers;
                    break;
                case SQLITE_FLOAT:
                    ++column.reals;
                    break;
                case SQLITE_TEXT: {
                    ++column.texts;
                    // For a text value SQLite gives its length in bytes, not characters; starting
                    // from -1, a single empty text already raises longestText to 0.
                    const int bytes = sqlite3_column_bytes(statement, i);
                    if (bytes > column.longestText) column.longestText = bytes;
                    break;
                }
                case SQLITE_BLOB:
                    ++column.blobs;
                    break;
                default:
                    ++column.nulls;
                    break;
            }
        }
        if (eachRow) eachRow(statement);
        ++scan.rows;
        return true;
    });
    // Runs after a failed step too; scan.end keeps the outcome.
    sqlite3_reset(statement);
    return scan;
}

}  // namespace qp
