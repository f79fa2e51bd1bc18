/*
 * Streams a finished file to the client in blocks and logs the access only after the final flush
 * succeeded. sendArchive first reads the archive through to hash and measure it, because its name
 * and Content-Length go out ahead of the body. It then passes the file to sendFileResponse, which
 * writes the headers and calls deliverBody. deliverBody rewinds the file, so the position left by
 * the hashing does not matter.
 */
#include "download/kit/delivery.h"

#include <cstdlib>
#include <optional>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "download/kit/zip_entries.h"
#include "log/access_log.h"
#include "support/request_guard.h"
#include "support/spatialite_api.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// An MD5 digest being computed by SpatiaLite, released when the owner goes.
class Md5 {
  public:
    Md5() : md5_(gaiaCreateMD5Checksum()) {}
    ~Md5() {
        if (md5_) gaiaFreeMD5Checksum(md5_);
    }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // Must hold before update or finish is called, since both pass the handle on unchecked.
    bool ok() const { return md5_ != nullptr; }
    void update(const unsigned char* data, size_t length) {
        gaiaUpdateMD5Checksum(md5_, data, static_cast<int>(length));
    }
    // The 32 lower-case hexadecimal digits of the bytes fed so far.
    std::string finish() {
        char* digest = gaiaFinalizeMD5Checksum(md5_);
        std::string out = digest ? digest : "";
        // The digest string belongs to the caller and comes from malloc, hence free; a null
        // pointer is harmless here.
        free(digest);
        return out;
    }

  private:
    void* md5_;
};

}  // namespace

bool deliverBody(RequestContext& request, FILE* file, int64_t size) {
    // Set to the announced size before a block is sent, so after a false return it is not the
    // count of bytes that went out.
    request.bytesSent = size;
    std::rewind(file);
    char block[kFileBlockSize];
    int64_t sent = 0;
    size_t n;
    // Entered before the last block: from there on a termination signal
    // waits until the line is logged.
    std::optional<FinalSection> final;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        // With a size of 10 and blocks of 4, sent reaches 8; the third block of 2 then meets 8 + 2
        // >= 10 and the section is entered before that block is written.
        if (!final && sent + static_cast<int64_t>(n) >= size) final.emplace();
        if (mustStop()) return false;
        cgiWrite(block, n);
        if (cgiClientGone()) return false;
        sent += static_cast<int64_t>(n);
    }
    // An empty file never enters the loop, so the section is entered here.
    if (!final) final.emplace();
    // A file whose length differs from the announced size counts as undelivered, even though its
    // bytes went out.
    if (std::ferror(file) || sent != size || mustStop()) return false;
    cgiFlush();
    if (cgiClientGone()) return false;
    writeAccessLog(request);
    return true;
}

int sendArchive(RequestContext& request, FILE* file, const std::string& stamp) {
    Md5 md5;
    if (!md5.ok()) return 0;
    unsigned char block[kFileBlockSize];
    int64_t size = 0;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        if (mustStop()) return 0;
        size += static_cast<int64_t>(n);
        md5.update(block, n);
    }
    if (std::ferror(file)) return 0;
    const std::string digest = md5.finish();
    const std::string view = request.vw.value_or("");

    return sendFileResponse(request, file, size,
                            {"Content-Type: application/zip",
                             "Content-Disposition: attachment; " +
                                 fileNameParameters(archiveViewName(view) + "_" + stamp + "_" +
                                                    digest + ".zip")})
               ? 1
               : 0;
}

bool sendFileResponse(RequestContext& request, FILE* file, long long size,
                      std::initializer_list<std::string> headerLines) {
    for (const std::string& line : headerLines) sendHeaderLine(line);
    sendSecurityHeaders(AnswerKind::Download);
    endHeaderBlock(sqlFormat("Content-Length: %lld", size));
    return deliverBody(request, file, size);
}

}  // namespace qp
