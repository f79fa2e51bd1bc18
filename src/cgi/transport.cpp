/*
 * Carries one request over the process environment and the standard streams; failed_ keeps the
 * first write or flush failure, so later calls still report false even when their own output goes
 * through.
 */
#include "cgi/transport.h"

#include <stdio_ext.h>

#include <cstdio>
#include <cstdlib>

namespace qp {

StdioTransport::StdioTransport() {
    // The buffer can be set only before the first output, so once per process.
    static const bool buffered = std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16) == 0;
    (void)buffered;
}

const char* StdioTransport::variable(const char* name) {
    return std::getenv(name);
}

size_t StdioTransport::readBody(char* data, size_t length) {
    return std::fread(data, 1, length, stdin);
}

bool StdioTransport::write(const char* data, size_t length) {
    if (std::fwrite(data, 1, length, stdout) != length) failed_ = true;
    return !failed_;
}

bool StdioTransport::flush() {
    if (std::fflush(stdout) != 0) failed_ = true;
    return !failed_;
}

void StdioTransport::finish() {
    if (!failed_) flush();
    // Not an else: the flush above may itself have set failed_, and the exit would try the
    // leftover bytes again.
    if (failed_) __fpurge(stdout);
}

void StdioTransport::writeError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qp
