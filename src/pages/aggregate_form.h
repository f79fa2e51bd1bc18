// The query form in aggregate mode: group-by conditions, aggregate functions
// with their HAVING conditions and the output format.
#pragma once

#include "request/request_context.h"

namespace qp {

// Writes the whole aggregate-mode form page between params_header.inc and
// params_footer.inc; failures inside only shorten lists.
void writeAggregateForm(RequestContext& request);

}  // namespace qp
