// The paged HTML result page.
#pragma once

#include "request/request_context.h"

namespace qp {

void writeHtmlResultPage(RequestContext& request);

}  // namespace qp
