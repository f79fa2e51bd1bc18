// The query form in aggregate mode: group-by conditions, aggregate functions
// with their HAVING conditions and the output format.
#pragma once

#include "pages/form_frame.h"
#include "request/request_context.h"

namespace qp {

// Writes the whole aggregate-mode form page between params_header.inc and
// params_footer.inc, from what the page read of the database before
// drawing; failures inside only shorten lists.
void writeAggregateForm(const RequestContext& request, const FormView& form);

}  // namespace qp
