// The WHERE clause of the condition rows, shared by both query modes (the
// filter rows of the filter statement, the group rows of the aggregate one).
#pragma once

#include <string>
#include <vector>

#include "request/request_context.h"

namespace qp {

// Appends " WHERE <condition>" and " AND <condition>" for the rows to `sql`:
// rows without a column, with operator any, or lacking a value their
// operator needs add nothing. Columns are quoted names, values SQL literals.
// Returns whether it wrote a WHERE.
bool appendConditions(std::string& sql, const std::vector<FilterCondition>& rows);

// Appends the request's bounding-box condition (query/bbox_sql.h,
// resolveRequestBbox) with WHERE, or AND when `haveWhere`; nothing without
// a box.
void appendBboxCondition(std::string& sql, const RequestContext& request, bool haveWhere);

}  // namespace qp
