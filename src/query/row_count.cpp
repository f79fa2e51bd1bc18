/*
 * Counts by stepping: each row adds one until the rows end, a step fails or a row past the limit
 * turns up.
 */
#include "query/row_count.h"

#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {

std::optional<RowCount> countResultRows(sqlite3_stmt* statement, long long limit) {
    RowCount count;
    Step step;
    while ((step = stepRow(statement)) == Step::Row) {
        // With limit 2, a third row sets more while rows stays 2.
        if (limit > 0 && count.rows == limit) {
            count.more = true;
            break;
        }
        ++count.rows;
    }
    if (step == Step::Error) {
        reportStatementFailure(sqlite3_db_handle(statement), "counting the rows of a result");
        sqlite3_reset(statement);
        return std::nullopt;
    }
    sqlite3_reset(statement);
    return count;
}

}  // namespace qp
