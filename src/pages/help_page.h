// The field-value help pop-up: the distinct values of one column.
#pragma once

#include "request/request_context.h"

namespace qp {

// Writes the pop-up listing the distinct values of the help column of vw
// with their counts under the applicable filter conditions; each value is a
// link that fills the opener's helpTarget element.
void writeFieldHelpPage(RequestContext& request);

}  // namespace qp
