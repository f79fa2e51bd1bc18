// The query form of the request's mode.
#pragma once

#include "request/request_context.h"

namespace qp {

// Reads the form's view once (readFormView; needs the request's database
// open), then writes the filter form or, in aggregate mode, the aggregate
// form through the current transport, after the driver's HTML header.
void writeQueryForm(const RequestContext& request);

}  // namespace qp
