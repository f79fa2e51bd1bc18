#include "cgi/transport.h"

#include <cstdio>
#include <cstdlib>

#include "support/diagnostics.h"

namespace qp {
namespace {

StdioTransport gStdio;
Transport* gTransport = &gStdio;

void toTransport(std::string_view text) {
    gTransport->writeError(text);
}

}  // namespace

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

void setTransport(Transport* transport) {
    gTransport = transport ? transport : &gStdio;
    setErrorSink(transport ? toTransport : nullptr);
}

Transport& currentTransport() {
    return *gTransport;
}

}  // namespace qp
