// Messages for the administrator, printf-style: written to standard error,
// or to the error stream of the request in progress when a sink is set.
#pragma once

#include <string_view>

namespace qp {

void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where reportError sends its text; nullptr restores standard error.
using ErrorSink = void (*)(std::string_view text);
void setErrorSink(ErrorSink sink);

}  // namespace qp
