// The query form in filter mode: conditions on columns, three order-by
// columns and the output format.
#pragma once

#include "pages/form_frame.h"
#include "request/request_context.h"

namespace qp {

// Writes the whole filter-mode form page between params_header.inc and
// params_footer.inc, through the current transport after the driver's HTML
// header. Reads nothing more of the database than `form` holds; failures
// there only shorten lists.
void writeFilterForm(const RequestContext& request, const FormView& form);

}  // namespace qp
