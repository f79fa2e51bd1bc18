// What each column of a result holds, by storage class, over the rows a
// download writes: the one scan behind the scanned column infos, the DBF
// table's fields and the GeoPackage's column types.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "query/row_loop.h"
#include "request/request_context.h"

namespace qp {

struct ColumnProfile {
    std::string name;  // the result column's name
    long long integers = 0, reals = 0, texts = 0, blobs = 0, nulls = 0;
    int longestText = -1;  // bytes of the longest text; -1 without texts
};

struct ColumnScan {
    RowsEnd end = RowsEnd::Done;
    long long rows = 0;                  // rows profiled
    std::vector<ColumnProfile> columns;  // one per result column, in order
};

// Steps the statement through its rows within resultRowLimit and profiles
// every column; `eachRow`, when given, sees the statement at every profiled
// row (for what a caller counts beyond the storage classes). A failed step
// is told as a failure while doing `what`. The statement is reset after.
ColumnScan scanColumnProfiles(const RequestContext& request, sqlite3_stmt* statement,
                              const std::string& what,
                              const std::function<void(sqlite3_stmt*)>& eachRow = {});

}  // namespace qp
