// The paged HTML result page: one page of the query's rows as a table, with
// paging bars and, in aggregate mode, drill-down links per group.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "request/request_context.h"

namespace qp {

// Writes the whole result page through the current transport, after the
// driver's HTML header; needs the request's database open. A request whose
// statement cannot be prepared, or that the view and column checks refuse,
// gets the page head and heading and the closing tags only.
void writeHtmlResultPage(RequestContext& request);

// The value, in the statement's current row, of the result column named
// `name` ignoring ASCII case: an INTEGER as "%lld", a FLOAT as "%1.5f", a TEXT
// unchanged; none when no column has that name or its value is NULL or a
// BLOB. Of several matching columns the last with such a value decides.
Text groupValueText(const std::string& name, sqlite3_stmt* statement);

// The filter-mode query URL that selects the rows behind the statement's
// current aggregate row (one eq / in condition per group column, ordered by
// the group and aggregate columns), without its fmt and go parameters.
std::string buildDrillDownUrl(const RequestContext& request, sqlite3_stmt* statement);

}  // namespace qp
