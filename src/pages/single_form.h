// The form of the single page: every control with its label, sent by GET to
// CgiUrl, so the address of its answer is the query.
#pragma once

#include "pages/single_page.h"

namespace qp {

void writeSingleForm(const RequestContext& request, const SinglePage& page);

}  // namespace qp
