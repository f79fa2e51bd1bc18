// The page that shows the URL reproducing the current query.
#pragma once

#include "request/request_context.h"

namespace qp {

void writeGetUrlPage(RequestContext& request);

}  // namespace qp
