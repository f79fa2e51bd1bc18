// Messages for the administrator: written to standard error, printf-style.
#pragma once

namespace qp {

void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qp
