// The query form in aggregate mode: group-by conditions, aggregate functions
// with their HAVING conditions and the output format.
#pragma once

#include "pages/form_frame.h"
#include "request/request_context.h"

namespace qp {

// Writes the whole aggregate-mode form page between params_header.inc and
// params_footer.inc, through the current transport after the driver's HTML
// header. Reads nothing more of the database than `form` holds; failures
// there only shorten lists.
void writeAggregateForm(const RequestContext& request, const FormView& form);

}  // namespace qp
