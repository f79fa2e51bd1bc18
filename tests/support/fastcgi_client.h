// A small FastCGI client and a queryPump FastCGI server to talk to: the
// server is started the way spawn-fcgi and lighttpd start it, with a
// listening socket on 127.0.0.1 (a free port) as its standard input.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace qptest {

struct FastCgiResponse {
    std::string out;     // the FCGI_STDOUT stream, the HTTP response
    std::string err;     // the FCGI_STDERR stream
    bool ended = false;  // an FCGI_END_REQUEST record arrived
    int applicationStatus = -1;
};

// One request on a new connection to 127.0.0.1:port: the parameters, then
// the body as FCGI_STDIN records. `closeAfter` > 0 closes the connection
// after that many response bytes (a client that goes away).
FastCgiResponse fastCgiRequest(int port, const std::map<std::string, std::string>& params,
                               const std::string& body = "", size_t closeAfter = 0);

// A request (no body) whose client stops reading once `pauseAt` response
// bytes arrived, runs `duringPause` (the server is then blocked writing, in
// the middle of its answer), and reads the rest.
FastCgiResponse fastCgiRequestPausing(int port, const std::map<std::string, std::string>& params,
                                      size_t pauseAt, const std::function<void()>& duringPause);

// Sends a request (no body), waits, and closes the connection without
// reading anything: a client that went away while its answer was built.
void fastCgiRequestAndHangUp(int port, const std::map<std::string, std::string>& params,
                             int milliseconds);

class FastCgiServer {
  public:
    // Starts the program in `dir` as a FastCGI server on a free loopback
    // port; `arguments` are added to its command line.
    explicit FastCgiServer(const std::string& dir, const std::string& arguments = "");
    // A server that opens its listening socket itself: the shell command
    // `command` runs it, listening on 127.0.0.1:`port`.
    struct OwnListener {
        std::string command;
        int port = 0;
    };
    explicit FastCgiServer(const OwnListener& own);
    // Stops it with SIGTERM (and waits).
    ~FastCgiServer();
    FastCgiServer(const FastCgiServer&) = delete;
    FastCgiServer& operator=(const FastCgiServer&) = delete;

    FastCgiResponse request(const std::map<std::string, std::string>& params,
                            const std::string& body = "", size_t closeAfter = 0) const {
        return fastCgiRequest(port, params, body, closeAfter);
    }
    // Sends SIGTERM and waits for the exit: the exit status, -1 when the
    // process did not exit normally or within `seconds`.
    int stop(double seconds = 10);
    // Whether the process is still running.
    bool running();

    int port = 0;
    int pid = -1;
    std::string standardError;  // where the server's own messages go
};

}  // namespace qptest
