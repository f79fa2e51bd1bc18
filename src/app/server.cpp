#include "app/server.h"

#include <fcgiapp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/driver.h"
#include "app/fcgx_transport.h"
#include "app/process_cache.h"
#include "cgi/cgi.h"
#include "cgi/transport.h"
#include "support/diagnostics.h"
#include "support/request_guard.h"
#include "support/signals.h"
#include "support/spatialite_api.h"

namespace qp {
namespace {

struct Options {
    bool cgi = false;
    std::optional<std::string> listenAddress;  // --fastcgi=ADDRESS
    std::optional<std::string> configPath;     // --config
    long long maxRequests = 0;                 // 0: no limit
    long long drainSeconds = 5;                // --drain-seconds
};

const char kUsage[] =
    "usage: queryPump [--cgi | --fastcgi=ADDRESS] [--config=FILE] [--max-requests=N]\n"
    "                 [--drain-seconds=N]\n"
    "  ADDRESS is host:port, :port or the path of a Unix socket.\n";

// The value of "--name=value" or "--name value"; none when arg is another option.
std::optional<std::string> optionValue(const char* name, int argc, char** argv, int& i) {
    size_t length = std::strlen(name);
    const char* arg = argv[i];
    if (std::strncmp(arg, name, length) != 0) return std::nullopt;
    if (arg[length] == '=') return std::string(arg + length + 1);
    if (arg[length] == '\0' && i + 1 < argc) return std::string(argv[++i]);
    return std::nullopt;
}

// A non-negative whole number, or a message naming the option.
bool wholeNumber(const char* option, const std::string& text, long long& value) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || n < 0) {
        reportError("queryPump: %s wants a whole number, not '%s'\n", option, text.c_str());
        return false;
    }
    value = n;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--cgi") == 0) {
            options.cgi = true;
        } else if (auto address = optionValue("--fastcgi", argc, argv, i)) {
            options.listenAddress = *address;
        } else if (auto path = optionValue("--config", argc, argv, i)) {
            options.configPath = *path;
        } else if (auto count = optionValue("--max-requests", argc, argv, i)) {
            if (!wholeNumber("--max-requests", *count, options.maxRequests)) return false;
        } else if (auto seconds = optionValue("--drain-seconds", argc, argv, i)) {
            if (!wholeNumber("--drain-seconds", *seconds, options.drainSeconds)) return false;
        } else {
            reportError("queryPump: unknown option '%s'\n", arg);
            // The usage spans lines, which administrator messages escape.
            std::fputs(kUsage, stderr);
            return false;
        }
    }
    if (options.cgi && options.listenAddress) {
        reportError("queryPump: --cgi and --fastcgi exclude each other\n");
        return false;
    }
    return true;
}

// The path made absolute against the working directory, symlinks kept: a
// configuration reached through a symlink is read through it on every
// request, and its directory is the symlink's, as for the CGI program.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* cwd = getcwd(nullptr, 0);
    std::string text = cwd ? std::string(cwd) : std::string(".");
    std::free(cwd);
    std::string_view rest = path;
    while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
    return text + (text == "/" ? "" : "/") + std::string(rest);
}

// Changes to the directory of the main configuration, where relative paths
// in the configuration resolve as they do for the CGI program.
bool enterConfigDirectory(const std::string& configPath) {
    std::string directory = configPath.substr(0, configPath.rfind('/'));
    if (directory.empty()) directory = "/";
    if (chdir(directory.c_str()) != 0) {
        reportError("queryPump: cannot change to '%s': %s\n", directory.c_str(),
                    std::strerror(errno));
        return false;
    }
    return true;
}

// Waits until a connection is ready or a termination signal came (the
// signals are let through only inside the wait); false when waiting failed.
bool waitForConnection(int listenFd) {
    const sigset_t waiting = waitingMask();
    while (!terminationRequested()) {
        pollfd ready = {listenFd, POLLIN, 0};
        int n = ppoll(&ready, 1, nullptr, &waiting);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) {
            reportError("queryPump: waiting for connections failed: %s\n", std::strerror(errno));
            return false;
        }
    }
    return true;
}

// Whether a connection is queued on the listening socket, waiting at most
// `milliseconds` for one: a web server that queues requests itself connects
// the next one just after the last answer ended.
bool connectionQueued(int listenFd, int milliseconds) {
    pollfd ready = {listenFd, POLLIN, 0};
    return poll(&ready, 1, milliseconds) > 0;
}

// The longest wait for the next queued connection while draining.
constexpr long long kDrainPollMs = 100;

constexpr long long kLongestDrain = 1LL << 30;  // seconds

long long monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int serveFastCgi(int listenFd, const std::string& configPath, const Options& options) {
    // SIGTERM, SIGINT and SIGHUP stop the server gracefully: the request in
    // progress is answered, then what is queued on the socket, for at most
    // the drain bound; then it exits.
    if (!installTerminationHandling(TerminationPolicy::HoldWhileRequestRuns)) {
        reportError("queryPump: cannot set up signal handling: %s\n", std::strerror(errno));
        return 1;
    }
    // Several processes may share the socket: one that finds the connection
    // already taken goes back to waiting instead of blocking in accept().
    int flags = fcntl(listenFd, F_GETFL);
    if (flags < 0 || fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        reportError("queryPump: the FastCGI socket is unusable: %s\n", std::strerror(errno));
        return 1;
    }
    FCGX_Request fcgx;
    if (FCGX_InitRequest(&fcgx, listenFd, FCGI_FAIL_ACCEPT_ON_INTR) != 0) {
        reportError("queryPump: cannot set up the FastCGI request\n");
        return 1;
    }
    int status = 0;
    {
        ProcessCache cache(ProcessCache::Life::Process);
        long long served = 0;
        long long drainEndMs = -1;  // set when a termination signal was taken
        while (options.maxRequests == 0 || served < options.maxRequests) {
            takeTerminationSignals();
            if (drainEndMs < 0 && !terminationRequested() && !waitForConnection(listenFd)) break;
            if (drainEndMs < 0 && terminationRequested())
                drainEndMs = monotonicMs() + std::min(options.drainSeconds, kLongestDrain) * 1000;
            // Draining: what is queued now, until the bound.
            if (drainEndMs >= 0) {
                const long long left = drainEndMs - monotonicMs();
                if (left <= 0 ||
                    !connectionQueued(listenFd, static_cast<int>(std::min(left, kDrainPollMs))))
                    break;
            }
            int accepted = FCGX_Accept_r(&fcgx);
            if (accepted < 0) {
                int error = -accepted;
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR ||
                    error == ECONNABORTED)
                    continue;
                if (terminationRequested()) break;
                reportError("queryPump: accepting a FastCGI connection failed: %s\n",
                            error > 0 ? std::strerror(error) : "protocol error");
                status = 1;
                break;
            }
            ++served;
            // A client that goes away while its download is built stops
            // the build: the exchange asks the transport.
            FcgxTransport transport(fcgx);
            answerRequest(RequestSetup{configPath, &cache, served}, transport);
        }
        FCGX_Free(&fcgx, 1);
    }
    spatialite_shutdown();
    return status;
}

}  // namespace

int runProgram(int argc, char** argv) {
    if (std::getenv("GATEWAY_INTERFACE")) return runCgiRequest();

    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    if (FCGX_Init() != 0) {
        reportError("queryPump: cannot initialise libfcgi\n");
        return 1;
    }
    int listenFd = -1;
    if (options.listenAddress) {
        listenFd = FCGX_OpenSocket(options.listenAddress->c_str(), 128);
        if (listenFd < 0) {
            reportError("queryPump: cannot listen on '%s': %s\n", options.listenAddress->c_str(),
                        std::strerror(errno));
            return 1;
        }
    } else if (!options.cgi && !FCGX_IsCGI()) {
        listenFd = 0;
    }

    if (listenFd < 0) {
        // One CGI request. Without --config it reads queryPumpMain.conf in
        // the working directory, named as always.
        if (!options.configPath) return runCgiRequest();
        std::string configPath = absolutePath(*options.configPath);
        if (!enterConfigDirectory(configPath)) return 1;
        return runCgiRequest(configPath);
    }
    std::string configPath = absolutePath(options.configPath.value_or("queryPumpMain.conf"));
    if (!enterConfigDirectory(configPath)) return 1;
    return serveFastCgi(listenFd, configPath, options);
}

}  // namespace qp
