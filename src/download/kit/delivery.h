// Sending a finished download: the archive named by its digest, or any open
// file as the whole response, with the access-log line written once every
// byte went out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "request/request_context.h"

namespace qp {

// Sends the body of a download from the open file (of `size` bytes) after
// the header block the caller wrote, and delivers it: true when every byte
// was written without error and before any termination request; the access
// log line is then written before a termination signal is acted on. False,
// with no line logged, when the request had to stop or a write failed.
// Writes through the current transport.
bool deliverBody(RequestContext& request, FILE* file, int64_t size);

// Sends the closed archive read from `file` as "<view>_<stamp>_<md5>.zip"
// with its header block and delivers it (sendFileResponse); 1 when
// delivered, 0 otherwise (nothing written when it fails before the headers).
int sendArchive(RequestContext& request, FILE* file, const std::string& stamp);
// Sends an open file of `size` bytes as the whole response: the header
// lines, the Content-Length line that ends the header block, then the file
// from its start, and delivers it (deliverBody, which sets bytesSent and
// writes the access log); false when it was not delivered. The caller closes
// the file (its name is removed before it is sent).
bool sendFileResponse(RequestContext& request, FILE* file, long long size,
                      std::initializer_list<std::string> headerLines);

}  // namespace qp
