// The page that shows the URL reproducing the current query.
#pragma once

#include "request/request_context.h"

namespace qp {

// Writes, through the current transport after the driver's HTML header,
// geturl_header.inc, CgiUrl with the canonical query string ("&amp;"
// separators), and geturl_footer.inc.
void writeGetUrlPage(const RequestContext& request);

}  // namespace qp
