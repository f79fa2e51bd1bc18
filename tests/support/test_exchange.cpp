/*
 * Serves a request's variables and body from memory and hands back the recorded response bytes and
 * messages, emptying each record as it is taken.
 */
#include "support/test_exchange.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qptest {

const char* TestTransport::variable(const char* name) {
    auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
}

size_t TestTransport::readBody(char* data, size_t length) {
    // At the end of the body n is 0: five bytes read three at a time give 3, 2, 0.
    size_t n = std::min(length, body.size() - read_);
    std::memcpy(data, body.data() + read_, n);
    read_ += n;
    return n;
}

bool TestTransport::write(const char* data, size_t length) {
    if (failWrites) return false;
    out.append(data, length);
    return true;
}

std::string TestExchange::takeOutput() {
    return std::exchange(transport.out, std::string());
}

std::string TestExchange::takeErrors() {
    return std::exchange(transport.errors, std::string());
}

}  // namespace qptest
