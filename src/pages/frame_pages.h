// The pages that need no database: the frame page, the empty page and the
// configuration-error page.
#pragma once

#include "request/request_context.h"

namespace qp {

void writeFramePage(const RequestContext& request);
void writeVoidPage();
// misconfigured.inc when HtmlIncludeDir is known, else the built-in page.
void writeConfigErrorPage(const RequestContext& request);

}  // namespace qp
