// One request's exchange with the web server: its transport, its decoded
// form fields, what of the response was written, and its request guard
// (what may stop it, what its statements met). Made when the request comes
// in, gone when it is answered; while it lives it is the active exchange
// that the CGI layer's functions (cgi/cgi.h) and the request guard's act on.
// Nothing of a request outlives it, so a server's next request starts clean
// without a reset of any flag.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "cgi/transport.h"
#include "support/request_guard.h"

namespace qp {

class Exchange {
  public:
    // Becomes the active exchange (the one before it comes back when this
    // one goes) and sends administrator messages to the transport's error
    // stream. The transport outlives the exchange.
    explicit Exchange(Transport& transport);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    struct Field {
        std::string name;
        std::string value;
    };

    Transport& transport;
    RequestGuard guard;  // holds the one "client gone" fact
    // The decoded fields, in the order they were sent, and the index of the
    // first field of each name by the name in lower case: a request of many
    // fields is looked up thousands of times while it is decoded.
    std::vector<Field> fields;
    std::unordered_map<std::string, size_t> firstField;
    bool htmlHeaderSent = false;
    bool securityHeaders = false;  // SecurityHeaders: the answer carries them
    bool responseStarted = false;  // a byte of the response was written

  private:
    Exchange* previous_;
};

// The exchange of the request in progress; nullptr outside a request.
Exchange* activeExchange();

}  // namespace qp
