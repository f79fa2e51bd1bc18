#include "support/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace qp {

void reportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

}  // namespace qp
