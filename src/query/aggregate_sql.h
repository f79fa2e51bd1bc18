// The SQL of an aggregate-mode request: group columns and aggregate
// functions, WHERE on the group rows, GROUP BY and HAVING.
#pragma once

#include <string>

#include "request/request_context.h"

namespace qp {

// The select list of the group and aggregate rows; stores every aggregate
// row's alias ("sum(population)", or the plain column). None when no row
// contributes.
Text buildAggregateSelectList(RequestContext& request);

// The whole aggregate statement.
std::string buildAggregateSql(RequestContext& request);

// True when the text, without leading and trailing spaces and tabs, is a
// decimal number SQLite reads as a numeric literal:
// [+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?
bool isNumericLiteral(const std::string& text);

}  // namespace qp
