// The pages that need no database: the frame page, the empty page and the
// configuration-error page. Each writes through the current transport, after
// the driver's HTML header.
#pragma once

#include "request/request_context.h"

namespace qp {

// frame.inc of the instance.
void writeFramePage(const RequestContext& request);
// The empty page of the results frame.
void writeVoidPage();
// misconfigured.inc when HtmlIncludeDir is known, else the built-in page.
void writeConfigErrorPage(const RequestContext& request);

}  // namespace qp
