#include "app/server.h"

#include <fcgiapp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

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
#include "support/spatialite_api.h"

namespace qp {
namespace {

struct Options {
    bool cgi = false;
    std::optional<std::string> listenAddress;  // --fastcgi=ADDRESS
    std::optional<std::string> configPath;     // --config
    long long maxRequests = 0;                 // 0: no limit
};

const char kUsage[] =
    "usage: queryPump [--cgi | --fastcgi=ADDRESS] [--config=FILE] [--max-requests=N]\n"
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
            char* end = nullptr;
            errno = 0;
            long long n = std::strtoll(count->c_str(), &end, 10);
            if (count->empty() || *end || errno || n < 0) {
                reportError("queryPump: --max-requests wants a whole number, not '%s'\n",
                            count->c_str());
                return false;
            }
            options.maxRequests = n;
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

volatile sig_atomic_t gStopRequested = 0;

void onStopSignal(int) {
    gStopRequested = 1;
    // Makes libfcgi's accept loop give up instead of waiting on.
    FCGX_ShutdownPending();
}

// SIGTERM, SIGINT and SIGHUP stop the server once the request in progress is
// answered: they stay blocked while a request runs and are taken only while
// the server waits for the next connection. SIGPIPE is ignored, so a client
// that went away shows as a failed write.
bool installSignals(sigset_t& waiting) {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGTERM, &stop, nullptr) || sigaction(SIGINT, &stop, nullptr) ||
        sigaction(SIGHUP, &stop, nullptr) || sigaction(SIGPIPE, &ignore, nullptr))
        return false;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &blocked, &waiting) != 0) return false;
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGHUP);
    return true;
}

// Waits until a connection is ready or a stop signal came; false on a stop.
bool waitForConnection(int listenFd, const sigset_t& waiting) {
    while (!gStopRequested) {
        pollfd ready = {listenFd, POLLIN, 0};
        int n = ppoll(&ready, 1, nullptr, &waiting);
        if (n > 0) return !gStopRequested;
        if (n < 0 && errno != EINTR) {
            reportError("queryPump: waiting for connections failed: %s\n", std::strerror(errno));
            return false;
        }
    }
    return false;
}

int serveFastCgi(int listenFd, const std::string& configPath, long long maxRequests) {
    sigset_t waiting;
    if (!installSignals(waiting)) {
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
        ProcessCache cache;
        long long served = 0;
        while ((maxRequests == 0 || served < maxRequests) && waitForConnection(listenFd, waiting)) {
            int accepted = FCGX_Accept_r(&fcgx);
            if (accepted < 0) {
                int error = -accepted;
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR ||
                    error == ECONNABORTED)
                    continue;
                if (gStopRequested) break;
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
            transport.drainBody();
            FCGX_Finish_r(&fcgx);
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
    return serveFastCgi(listenFd, configPath, options.maxRequests);
}

}  // namespace qp
