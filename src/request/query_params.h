// The query parameters that join the canonical query string only when a
// request carries them, so that a request without them keeps its canonical
// string (the one its access-log line, metainfo and Get-URL link carry, and
// that saved links and log readers match): the order-by rows with their descending flags, the shown
// columns, and whatever parameter the query gains next.
//
// One table entry per parameter: its decoding from the form fields into the
// RequestContext and its writer, which appends it after "go=go" (nothing
// when the request lacks it). decodeRequest runs every decoder, every query
// URL (buildQueryUrl, buildQueryUrlInFormat) every writer, in table order.
// The SQL builders (query/query_sql.cpp) and the producers read the decoded
// fields; requestNamesOnlyViewColumns (query/catalog.cpp) checks the column
// names a parameter puts into SQL.
#pragma once

#include <span>
#include <string>

#include "request/request_context.h"

namespace qp {

struct QueryParameter {
    const char* name;  // the fields it reads, for messages and readers
    // Sets the request's fields from the form fields; called after the
    // condition rows were decoded.
    void (*decode)(RequestContext& request);
    // Appends sep and the parameter's fields to `url`, when the request has
    // them; `sep` is "&" or "&amp;".
    void (*write)(const RequestContext& request, const char* sep, std::string& url);
};

// Every such parameter, in the order its fields stand in the query string.
std::span<const QueryParameter> queryParameters();

void decodeQueryParameters(RequestContext& request);
void appendQueryParameters(const RequestContext& request, const char* sep, std::string& url);

}  // namespace qp
