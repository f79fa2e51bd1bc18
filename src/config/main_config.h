// Reads "./queryPumpMain.conf": the instance list and the access-log settings.
#pragma once

#include "request/request_context.h"

namespace qp {

// 1 when the main configuration is usable; instanceName is then set (the
// first listed instance when none was asked for) and instanceConfigPath set
// when that instance is listed. 0 after writing the cause to standard error.
int readMainConfig(RequestContext& request);

}  // namespace qp
