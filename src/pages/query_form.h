// The query form of the request's mode.
#pragma once

#include "request/request_context.h"

namespace qp {

// Writes the filter form or, in aggregate mode, the aggregate form.
void writeQueryForm(RequestContext& request);

}  // namespace qp
