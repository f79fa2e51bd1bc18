#include "cgi/transport.h"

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
    return std::fwrite(data, 1, length, stdout) == length;
}

bool StdioTransport::flush() {
    return std::fflush(stdout) == 0;
}

void StdioTransport::writeError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qp
