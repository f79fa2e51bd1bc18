// The field-value help pop-up: the distinct values of one column.
#pragma once

#include "request/request_context.h"

namespace qp {

// Writes, through the current transport after the driver's HTML header, the
// pop-up listing the distinct values of the help column of vw with their
// counts under the applicable filter conditions (query/value_list.h); each
// value is a link that fills the opener's helpTarget element. Needs the
// request's database open.
void writeFieldHelpPage(const RequestContext& request);

}  // namespace qp
