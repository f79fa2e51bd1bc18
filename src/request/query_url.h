// The canonical query string of a request: "?in=..." with the parameters in
// the fixed order that decodeRequest reads back.
#pragma once

#include <string>

#include "request/request_context.h"

namespace qp {

// With htmlSeparator the parameters are separated by "&amp;",
// otherwise by "&". After "go=go" come the parameters of
// request/query_params.h that the request carries.
std::string buildQueryUrl(const RequestContext& request, bool htmlSeparator);

// The same query in another format, as the links between the result table
// and the map use it: the canonical query string with `fmt` in place of the
// request's, then the select list when the request has one and the
// parameters of request/query_params.h, so both show the same rows in the
// same order.
std::string buildQueryUrlInFormat(const RequestContext& request, bool htmlSeparator,
                                  const Text& fmt);

}  // namespace qp
