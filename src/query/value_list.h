// The query of the help pop-up: the distinct values of one column of a view
// with their counts, under the request's other filter conditions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "request/request_context.h"
#include "support/request_guard.h"

namespace qp {

// The filter rows that restrict the listed values, in request order: those
// with a column other than the help column (ignoring ASCII case), an
// operator, and a value when their operator takes one.
std::vector<const FilterCondition*> valueListConditions(const RequestContext& request);

// SELECT Count(*), <column> FROM <view> [WHERE <conditions>] GROUP BY and
// ORDER BY the column, over the request's view and help column. No SQL when
// the request has no help column, or names anything but a view of the
// database and columns of it (the guard of catalog.h): no other name ever
// reaches the SQL. Without it, `failure` tells why when the database was
// locked or the request must stop.
struct ValueListSql {
    std::optional<std::string> sql = {};
    std::optional<Failure> failure = {};
};
ValueListSql buildValueListSql(const RequestContext& request,
                               const std::vector<const FilterCondition*>& conditions);

}  // namespace qp
