// The field-value help pop-up: the distinct values of one column.
#pragma once

#include "request/request_context.h"

namespace qp {

void writeFieldHelpPage(RequestContext& request);

}  // namespace qp
