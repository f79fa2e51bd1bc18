// Per-column metadata of a result: type word, nullability, longest text.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "request/request_context.h"

namespace qp {

struct ColumnInfo {
    Text name;  // none for the fallback record
    std::string type = "UNKNOWN";
    int nullable = 1;
    int maxLength = -1;
    int blobCount = 0;
    int textCount = 0;
    int integerCount = 0;
    int doubleCount = 0;
};

struct ColumnInfoList {
    std::vector<ColumnInfo> columns;
    ColumnInfo fallback;  // no name, "UNKNOWN", nullable, maxLength -1
};

// The column infos of a prepared statement. With FullXmlColumnInfos set, the
// statement's first MaxResultSetRows + 1 rows are scanned and the statement
// is reset afterwards; otherwise the view's declared types are read. Nothing
// (and the administrator told why) when stepping through the rows failed.
std::unique_ptr<ColumnInfoList> buildColumnInfos(const RequestContext& request,
                                                 sqlite3_stmt* statement);

// The first record named `name` ignoring ASCII case, else the fallback;
// nullptr when there is no list.
const ColumnInfo* findColumnInfo(const ColumnInfoList* list, const std::string& name);

// A name for a column a download adds beside the result's columns: `first`,
// else the first of `prefix` 1, `prefix` 2, ... that equals no result column
// name of the statement ignoring ASCII case.
std::string unusedColumnName(sqlite3_stmt* statement, const std::string& first,
                             const std::string& prefix);

}  // namespace qp
