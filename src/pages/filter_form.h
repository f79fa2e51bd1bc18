// The query form in filter mode: conditions on columns, three order-by
// columns and the output format.
#pragma once

#include "request/request_context.h"

namespace qp {

// Writes the whole filter-mode form page between params_header.inc and
// params_footer.inc; failures inside only shorten lists.
void writeFilterForm(RequestContext& request);

}  // namespace qp
