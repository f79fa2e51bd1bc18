// The one loop over a statement's rows that the downloads, the map's data
// and the column scans run: step, stop at the limit, hand the row over, tell
// a failed step. A step error is never taken for the end of the rows.
#pragma once

#include <sqlite3.h>

#include <string>

#include "request/request_context.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {

// How a loop over rows ended: every row given; the limit reached (and, when
// probed, a further row exists); or failed, a step or the row's own work.
enum class RowsEnd { Done, Limited, Failed };

struct RowLimit {
    long long rows = -1;  // rows given at most; below 0 no limit
    // Once `rows` rows were given, step once more, so that Limited means a
    // further row exists (Done otherwise); without, the loop stops there.
    bool probe = true;
};

// The limit of every download and column scan: MaxResultSetRows + 1 rows
// when MaxResultSetRows is above 0 (the row beyond MaxResultSetRows tells
// that the result was cut, and goes out with it), probed; else none.
RowLimit resultRowLimit(const RequestContext& request);

// Steps `statement` and calls `row(index)` (from 0) for each row within the
// limit; `row` returns false when its work failed (it told why). A failed
// step is told here (reportStatementFailure) as a failure while doing `what`
// (rowsOfView gives the usual words). The statement is left where the loop
// stopped.
template <typename Row>
RowsEnd forEachRow(sqlite3_stmt* statement, RowLimit limit, const std::string& what, Row&& row) {
    for (long long index = 0;; ++index) {
        const bool full = limit.rows >= 0 && index >= limit.rows;
        if (full && !limit.probe) return RowsEnd::Limited;
        const Step step = stepRow(statement);
        if (step == Step::Done) return RowsEnd::Done;
        if (step == Step::Error) {
            reportStatementFailure(sqlite3_db_handle(statement), what);
            return RowsEnd::Failed;
        }
        if (full) return RowsEnd::Limited;
        if (!row(index)) return RowsEnd::Failed;
    }
}

// "reading the rows of view \"<view>\"", the words of reportRowsFailure.
std::string rowsOfView(const std::string& view);

// forEachRow over the rows of the request's view within resultRowLimit;
// sets *truncated to 1 when it ended Limited.
template <typename Row>
RowsEnd forEachResultRow(const RequestContext& request, sqlite3_stmt* statement, int* truncated,
                         Row&& row) {
    const RowsEnd end = forEachRow(statement, resultRowLimit(request),
                                   rowsOfView(request.vw.value_or("")), static_cast<Row&&>(row));
    if (end == RowsEnd::Limited) *truncated = 1;
    return end;
}

}  // namespace qp
