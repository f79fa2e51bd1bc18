/*
 * Carries the program's input and output over the streams of one libfcgi request. Variables come
 * from the request's parameters, the body from its input stream, and answer bytes and error text
 * go to two separate streams. The methods share the finished_ flag: finish() must be the last call
 * that does any work, since afterwards the others report nothing, zero or false instead of
 * touching released streams.
 */
#include "app/fcgx_transport.h"

#include <poll.h>

#include <algorithm>
#include <climits>

namespace qp {
namespace {

constexpr size_t kChunk = 1 << 20;

}  // namespace

const char* FcgxTransport::variable(const char* name) {
    if (finished_) return nullptr;
    return FCGX_GetParam(name, request_.envp);
}

size_t FcgxTransport::readBody(char* data, size_t length) {
    if (finished_) return 0;
    // One call gives at most kChunk bytes even when more are asked for; 0 means the end of the
    // body or an error.
    int n = FCGX_GetStr(data, static_cast<int>(std::min(length, kChunk)), request_.in);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool FcgxTransport::write(const char* data, size_t length) {
    if (finished_) return false;
    while (length > 0) {
        int part = static_cast<int>(std::min(length, kChunk));
        if (FCGX_PutStr(data, part, request_.out) != part) return false;
        data += part;
        length -= static_cast<size_t>(part);
    }
    return true;
}

bool FcgxTransport::flush() {
    if (finished_) return false;
    return FCGX_FFlush(request_.out) == 0 && FCGX_GetError(request_.out) == 0;
}

void FcgxTransport::writeError(std::string_view text) {
    if (finished_) return;
    std::string_view rest = text;
    while (!rest.empty()) {
        int part = static_cast<int>(std::min(rest.size(), kChunk));
        if (FCGX_PutStr(rest.data(), part, request_.err) != part) return;
        rest.remove_prefix(static_cast<size_t>(part));
    }
    FCGX_FFlush(request_.err);
}

bool FcgxTransport::peerClosed() {
    if (finished_ || request_.ipcFd < 0) return false;
    pollfd connection = {request_.ipcFd, POLLRDHUP, 0};
    // The zero timeout makes poll return at once; a result of 0 means the connection has nothing
    // to report.
    if (poll(&connection, 1, 0) != 1) return false;
    return (connection.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void FcgxTransport::finish() {
    char block[65536];
    // Must come before FCGX_Finish_r, which frees the input stream.
    while (FCGX_GetStr(block, sizeof block, request_.in) > 0) {
    }
    FCGX_Finish_r(&request_);
    finished_ = true;
}

}  // namespace qp
