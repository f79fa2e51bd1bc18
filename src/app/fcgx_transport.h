// The transport of one FastCGI request: its parameters, its input stream, its
// output stream and its error stream (which the web server writes to its
// error log). Only src/app/ sees libfcgi.
#pragma once

#include <fcgiapp.h>

#include "cgi/transport.h"

namespace qp {

class FcgxTransport final : public Transport {
  public:
    explicit FcgxTransport(FCGX_Request& request) : request_(request) {}
    const char* variable(const char* name) override;
    size_t readBody(char* data, size_t length) override;
    bool write(const char* data, size_t length) override;
    bool flush() override;
    void writeError(std::string_view text) override;
    // A hang-up or error on the connection (poll, without waiting).
    bool peerClosed() override;
    // Reads and drops what is left of the request body (so the connection
    // ends cleanly after a body larger than the program reads), then ends
    // the request with libfcgi.
    void finish() override;

  private:
    FCGX_Request& request_;
    bool finished_ = false;  // libfcgi released the streams
};

}  // namespace qp
