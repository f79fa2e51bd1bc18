// Reads one instance's configuration file into InstanceSettings.
#pragma once

#include "request/request_context.h"

namespace qp {

// Reads the file named by instanceConfigPath; 1 when every required setting
// is present, 0 after writing every cause to standard error.
int readInstanceConfig(RequestContext& request);

}  // namespace qp
