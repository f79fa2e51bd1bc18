// Reads one instance's configuration file into InstanceSettings.
#pragma once

#include <climits>
#include <string>

#include "config/settings.h"

namespace qp {

// Fills `settings` from the file at `path`; 1 when every required setting is
// present, 0 after writing every cause to standard error. `maxText` bounds an
// element's text in bytes.
int readInstanceConfig(const std::string& path, InstanceSettings& settings,
                       long long maxText = INT_MAX);

}  // namespace qp
