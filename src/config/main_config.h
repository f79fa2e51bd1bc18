// Reads the main configuration: the instance list and the access-log settings.
#pragma once

#include <climits>
#include <string>

#include "config/settings.h"

namespace qp {

// The main configuration's name in the program's working directory.
inline constexpr const char* kMainConfigPath = "./queryPumpMain.conf";

// Fills `config` from the file at `path`. 1 when it is usable (it names a log
// directory and lists at least one enabled instance); 0 after writing the
// cause to standard error, or with no message when no instance is listed.
// `maxText` bounds an element's text in bytes.
int readMainConfig(const std::string& path, MainConfig& config, long long maxText = INT_MAX);

}  // namespace qp
