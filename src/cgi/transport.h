// How the CGI layer reaches the web server for one request: the request's
// variables, its body, the response stream and the error stream. As a CGI
// program these are the process environment and the standard streams; the
// FastCGI server gives every request its own transport over the connection.
// A request's exchange (cgi/exchange.h) holds its transport.
#pragma once

#include <cstddef>
#include <string_view>

namespace qp {

class Transport {
  public:
    virtual ~Transport() = default;
    // The value of a request variable; nullptr when the request has none.
    virtual const char* variable(const char* name) = 0;
    // Reads up to `length` bytes of the request body; 0 at its end or on error.
    virtual size_t readBody(char* data, size_t length) = 0;
    // Writes response bytes; false when they cannot be delivered.
    virtual bool write(const char* data, size_t length) = 0;
    // Pushes buffered response bytes out; false when that fails.
    virtual bool flush() = 0;
    // Writes an administrator message to the request's error stream.
    virtual void writeError(std::string_view text) = 0;
    // True when the web server is known to have closed the request's
    // connection (the client went away) before the response was written;
    // false when it cannot be told.
    virtual bool peerClosed() { return false; }
    // Ends the request's exchange with the web server (the response's last
    // bytes pushed out, the rest of the body read and dropped); called last,
    // while the request's guard still bounds it.
    virtual void finish() {}
};

// The CGI program's transport: getenv, standard input, output and error.
class StdioTransport final : public Transport {
  public:
    // Responses can be large downloads: standard output is written in
    // 64 KiB blocks.
    StdioTransport();
    const char* variable(const char* name) override;
    size_t readBody(char* data, size_t length) override;
    bool write(const char* data, size_t length) override;
    bool flush() override;
    void writeError(std::string_view text) override;
    // Pushes standard output out; after a write that failed, drops what it
    // still buffers instead, so the exit does not wait on a reader that is
    // gone.
    void finish() override;

  private:
    bool failed_ = false;
};

}  // namespace qp
