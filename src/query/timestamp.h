// The current date and time as the database writes it.
#pragma once

#include <string>

#include "request/request_context.h"

namespace qp {

// "YYYY-MM-DD HH:MM:SS" from datetime('now'[, 'localtime']); the zero
// timestamp "0000-00-00 00:00:00" when the query fails.
std::string currentTimestamp(const RequestContext& request);

}  // namespace qp
