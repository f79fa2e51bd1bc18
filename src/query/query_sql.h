// The SQL of a request: the filter-mode SELECT over the view, the mode switch
// that every result producer goes through, and the guarded prepare.
#pragma once

#include <string>

#include "request/request_context.h"
#include "support/sqlite_handles.h"

namespace qp {

// The statement for the request's mode: buildAggregateSql when q is exactly
// "aggregate", else buildFilterSql.
std::string buildQuerySql(RequestContext& request);

// SELECT * (or the select list) FROM the view, WHERE/AND for every usable
// filter row, ORDER BY the order-by columns.
std::string buildFilterSql(const RequestContext& request);

// Appends the WHERE/AND conditions of the rows to `sql` (shared by both
// modes): rows without a column, with operator any, or lacking a value their
// operator needs add nothing.
void appendConditions(std::string& sql, const std::vector<FilterCondition>& rows);

// The request's statement, prepared on the instance database, or an empty
// owner when it cannot be prepared. A request that names anything but a
// view of the database, or a column that is not a column of that view, is
// refused the same way, so no crafted request reads tables or reflects text.
Statement prepareRequestQuery(RequestContext& request);

}  // namespace qp
