#include "support/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qp {
namespace {

ErrorSink gSink = nullptr;

}  // namespace

void reportError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (!gSink) {
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fflush(stderr);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
        gSink(text);
    }
    va_end(args);
}

void setErrorSink(ErrorSink sink) {
    gSink = sink;
}

}  // namespace qp
