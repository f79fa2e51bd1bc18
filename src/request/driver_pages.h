// The answers the driver writes itself: the frame page, the empty page, the
// configuration-error page and the include-file answers.
#pragma once

#include "request/request_context.h"

namespace qp {

// The three-line HTML prologue shared by the program's own pages.
void writeHtmlPrologue();

// Copies "<HtmlIncludeDir>/<name>" through the CGI layer.
void writeIncludePage(const RequestContext& request, const char* name);

void writeFramePage(const RequestContext& request);
void writeVoidPage();
// misconfigured.inc when HtmlIncludeDir is known, else the built-in page.
void writeConfigErrorPage(const RequestContext& request);

}  // namespace qp
