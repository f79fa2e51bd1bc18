// The query form of the request's mode.
#pragma once

#include "request/request_context.h"

namespace qp {

// Reads the form's view once (readFormView), then writes the filter form or,
// in aggregate mode, the aggregate form.
void writeQueryForm(const RequestContext& request);

}  // namespace qp
