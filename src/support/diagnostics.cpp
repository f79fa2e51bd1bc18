#include "support/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "support/files.h"

namespace qp {
namespace {

ErrorSink gSink = nullptr;

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void reportError(const char* format, ...) {
    const int savedErrno = errno;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    // A message is one line: whatever its texts hold (a request's values, a
    // library's reason), no control character reaches the log, so no line
    // can be forged. Only the final line break stays.
    bool lineEnd = !text.empty() && text.back() == '\n';
    if (lineEnd) text.pop_back();
    std::string line = escapeControlCharacters(text);
    if (lineEnd) line.push_back('\n');
    if (gSink) {
        gSink(line);
    } else {
        std::fflush(stderr);
        writeAll(STDERR_FILENO, line.data(), line.size());
    }
    errno = savedErrno;
}

void setErrorSink(ErrorSink sink) {
    gSink = sink;
}

}  // namespace qp
