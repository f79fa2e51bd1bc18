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
void appendConditions(std::string& sql, const std::vector<FilterCondition>& rows);

}  // namespace qp
