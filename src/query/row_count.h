// Counting the rows of a prepared statement by stepping it.
#pragma once

#include <sqlite3.h>

#include <optional>

namespace qp {

struct RowCount {
    long long rows = 0;  // at most the limit
    bool more = false;   // a row beyond the limit exists
};

// Steps the statement from its start and counts its rows, at most `limit`
// when `limit` is above 0. Leaves the statement reset to its start. None
// when stepping failed (the administrator was told why).
std::optional<RowCount> countResultRows(sqlite3_stmt* statement, long long limit);

}  // namespace qp
