// An in-process request's exchange over a transport that keeps everything in
// memory: request variables and body given by the test, the response bytes
// and administrator messages recorded. While it lives it is the active
// exchange, so the CGI layer, the page writers and the producers can be
// called directly and their output read back.
#pragma once

#include <map>
#include <string>

#include "cgi/exchange.h"
#include "cgi/transport.h"

namespace qptest {

class TestTransport final : public qp::Transport {
  public:
    std::map<std::string, std::string> variables;
    std::string body;
    std::string out;          // the response bytes written
    std::string errors;       // the administrator messages written
    bool failWrites = false;  // every write fails, as to a departed client

    const char* variable(const char* name) override;
    size_t readBody(char* data, size_t length) override;
    bool write(const char* data, size_t length) override;
    bool flush() override { return !failWrites; }
    void writeError(std::string_view text) override { errors.append(text); }

  private:
    size_t read_ = 0;
};

class TestExchange {
  public:
    TestExchange() : exchange(transport) {}
    TestExchange(const TestExchange&) = delete;
    TestExchange& operator=(const TestExchange&) = delete;

    // The response written so far, taken: the next call gives what follows.
    std::string takeOutput();
    // The administrator messages written so far, taken.
    std::string takeErrors();

    TestTransport transport;
    qp::Exchange exchange;
};

}  // namespace qptest
