// The canonical query string of a request: "?in=..." with the parameters in
// the fixed order that decodeRequest reads back.
#pragma once

#include <string>

#include "request/request_context.h"

namespace qp {

// With htmlSeparator non-zero the parameters are separated by "&amp;",
// otherwise by "&".
std::string buildQueryUrl(const RequestContext& request, int htmlSeparator);

}  // namespace qp
