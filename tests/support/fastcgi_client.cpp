/*
 * Plays the client side of FastCGI over a loopback TCP connection and runs a server process to
 * answer it. A request is encoded whole in memory, then exchange() sends it from a second thread
 * while the calling thread reads records until the end record, a chosen cut-off or the
 * connection's end. FastCgiServer forks a shell command and tracks it by pid: a positive pid is a
 * child not yet reaped. Both running() and stop() set it back to -1 once they have collected the
 * exit status, so each child is reaped once.
 */
#include "support/fastcgi_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace qptest {
namespace {

enum : unsigned char {
    kBeginRequest = 1,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
};

// The header gives the content length in 16 bits, high byte first: 300 becomes 1 and 44. A caller
// must keep length at 65535 or less, as appendStream() does by splitting.
void appendRecord(std::string& out, unsigned char type, const char* data, size_t length) {
    unsigned char header[8] = {1,
                               type,
                               0,
                               1,  // request id 1
                               static_cast<unsigned char>(length >> 8),
                               static_cast<unsigned char>(length & 0xff),
                               0,
                               0};
    out.append(reinterpret_cast<const char*>(header), 8);
    out.append(data, length);
}

// An empty record ends a FastCGI stream, so one is added even when there is no data. 70000 bytes
// go out as records of 65535, 4465 and 0 bytes.
void appendStream(std::string& out, unsigned char type, const std::string& data) {
    for (size_t at = 0; at < data.size(); at += 65535)
        appendRecord(out, type, data.data() + at, std::min<size_t>(65535, data.size() - at));
    appendRecord(out, type, "", 0);
}

// Lengths below 128 take one byte; larger ones take four, high byte first, with the top bit set to
// mark the long form. 300 becomes 0x80, 0, 1, 0x2c.
void appendLength(std::string& out, size_t length) {
    if (length < 128) {
        out.push_back(static_cast<char>(length));
    } else {
        out.push_back(static_cast<char>(0x80 | ((length >> 24) & 0x7f)));
        out.push_back(static_cast<char>((length >> 16) & 0xff));
        out.push_back(static_cast<char>((length >> 8) & 0xff));
        out.push_back(static_cast<char>(length & 0xff));
    }
}

// A stream socket may deliver a record in pieces, so this reads on until length bytes have
// arrived. End of stream or an error gives false, even after some bytes; a length of 0 gives true
// without reading, which suits records that have no content.
bool readFully(int fd, char* data, size_t length) {
    while (length > 0) {
        ssize_t n = read(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int connectLoopback(int port) {
    // Close-on-exec keeps this socket out of server programs started later; a copy held there
    // would keep the connection open after the client closes its own.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string encodeRequest(const std::map<std::string, std::string>& params,
                          const std::string& body) {
    std::string request;
    const char begin[8] = {0, 1, 0, 0, 0, 0, 0, 0};  // responder, do not keep the connection
    appendRecord(request, kBeginRequest, begin, 8);
    std::string pairs;
    // Both lengths come before both strings: A=bc is encoded as 1, 2, then Abc.
    for (auto& [name, value] : params) {
        appendLength(pairs, name.size());
        appendLength(pairs, value.size());
        pairs += name + value;
    }
    appendStream(request, kParams, pairs);
    appendStream(request, kStdin, body);
    return request;
}

}  // namespace

void fastCgiRequestAndHangUp(int port, const std::map<std::string, std::string>& params,
                             int milliseconds) {
    int fd = connectLoopback(port);
    if (fd < 0) return;
    const std::string request = encodeRequest(params, "");
    if (write(fd, request.data(), request.size()) < 0) {
        close(fd);
        return;
    }
    // The wait leaves the server time to take the request and work on it before the connection
    // goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    close(fd);
}

namespace {

// Zero turns closeAfter or pauseAt off. If the connection fails, the caller gets the default
// response, with ended false and applicationStatus -1.
FastCgiResponse exchange(int port, const std::map<std::string, std::string>& params,
                         const std::string& body, size_t closeAfter, size_t pauseAt,
                         const std::function<void()>& duringPause) {
    FastCgiResponse response;
    int fd = connectLoopback(port);
    if (fd < 0) return response;
    const std::string request = encodeRequest(params, body);
    // Without this, a write after the server has closed would kill the test process; now write()
    // fails and the writer loop ends. The setting covers the whole process and stays after the
    // return.
    signal(SIGPIPE, SIG_IGN);
    // The writer runs beside the reader: a large body must not block while
    // the server is already answering.
    std::thread writer([fd, &request] {
        size_t written = 0;
        while (written < request.size()) {
            ssize_t n = write(fd, request.data() + written, request.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
    });
    for (;;) {
        unsigned char header[8];
        if (!readFully(fd, reinterpret_cast<char*>(header), 8)) break;
        size_t length = (static_cast<size_t>(header[4]) << 8) | header[5];
        // Padding is read together with the content and then cut off, so that the next read starts
        // exactly at a record header.
        std::string content(length + header[6], '\0');
        if (!readFully(fd, content.data(), content.size())) break;
        content.resize(length);
        if (header[1] == kStdout) {
            response.out += content;
            // The limit is checked after whole records, so out can be longer than closeAfter: a
            // first record of 8000 bytes with a limit of 100 returns all 8000.
            if (closeAfter > 0 && response.out.size() >= closeAfter) break;
            if (pauseAt > 0 && duringPause && response.out.size() >= pauseAt) {
                duringPause();
                // Clearing the threshold makes the callback run once, though every later record
                // also passes it.
                pauseAt = 0;
            }
        } else if (header[1] == kStderr) {
            response.err += content;
        } else if (header[1] == kEndRequest && length >= 4) {
            // The status is the first four bytes, high byte first: 0, 0, 1, 0 is 256. Reading them
            // as unsigned keeps bytes above 127 from being sign-extended.
            const unsigned char* s = reinterpret_cast<const unsigned char*>(content.data());
            response.applicationStatus = (s[0] << 24) | (s[1] << 16) | (s[2] << 8) | s[3];
            response.ended = true;
            break;
        }
    }
    // The shutdown wakes a writer still blocked in write(), which join() would otherwise wait for.
    // Closing comes last so that the descriptor number cannot be reused while the writer holds it.
    shutdown(fd, SHUT_RDWR);
    writer.join();
    close(fd);
    return response;
}

}  // namespace

FastCgiResponse fastCgiRequest(int port, const std::map<std::string, std::string>& params,
                               const std::string& body, size_t closeAfter) {
    return exchange(port, params, body, closeAfter, 0, {});
}

FastCgiResponse fastCgiRequestPausing(int port, const std::map<std::string, std::string>& params,
                                      size_t pauseAt, const std::function<void()>& duringPause) {
    return exchange(port, params, "", 0, pauseAt, duringPause);
}

// The parent binds and listens before forking, so the port is known and clients can already queue
// while the child starts. If the socket setup fails, port stays 0 and pid stays -1.
FastCgiServer::FastCgiServer(const std::string& dir, const std::string& arguments) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (listener >= 0) close(listener);
        return;
    }
    port = ntohs(address.sin_port);
    standardError = dir + "/fastcgi-server.err";
    pid = fork();
    if (pid == 0) {
        dup2(listener, 0);
        close(listener);
        // The log is opened before chdir() because its path includes dir, which may be relative to
        // the current directory. Appending keeps messages from an earlier server in the same
        // directory.
        int err = open(standardError.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) {
            dup2(err, 2);
            dup2(err, 1);
            close(err);
        }
        if (chdir(dir.c_str()) != 0) _exit(126);
        unsetenv("GATEWAY_INTERFACE");
        // With exec the server replaces the shell, so pid, the signals sent to it and the exit
        // status are the server's own. The shell splits and expands the arguments, so special
        // characters need quoting.
        std::string command = "exec " + std::string(QP_BINARY) + " " + arguments;
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Only the child should hold the listening socket; with a copy here, clients could still
    // connect after the server has exited and would wait for an answer.
    close(listener);
}

// Returns right after the fork, so the port may not accept connections yet. Signals reach the
// shell unless the command itself uses exec.
FastCgiServer::FastCgiServer(const OwnListener& own) : port(own.port) {
    pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", own.command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

FastCgiServer::~FastCgiServer() {
    if (pid > 0) stop();
}

// Finding the child gone also reaps it and drops its exit status, so a later stop() returns -1.
// Call stop() alone when the status matters.
bool FastCgiServer::running() {
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
    }
    return true;
}

int FastCgiServer::stop(double seconds) {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends and
            // leaves no zombie.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
    // A process ended by the signal itself gives -1; a status comes back only if it exits on its
    // own, for instance from a SIGTERM handler.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qptest
