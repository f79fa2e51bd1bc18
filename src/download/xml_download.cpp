// The xml download: the XML result document sent as the response itself
// (text/xml), numbers formatted by the platform's printf. The document is
// written to a temporary file first, so its length is known for the header.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "download/kit/delivery.h"
#include "download/kit/temporary_files.h"
#include "download/producers.h"
#include "download/xml_document.h"
#include "query/query_sql.h"
#include "query/timestamp.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// Lines formatted by the platform's printf into a stream.
class PlatformFileSink : public XmlLineSink {
  public:
    explicit PlatformFileSink(FILE* file) : file_(file) {}
    void formatLine(const char* format, va_list args) override {
        // The formats are the document's own literals, checked at line().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::vfprintf(file_, format, args);
#pragma GCC diagnostic pop
    }
    FixedFormatter realFormatter() const override {
        return FixedFormatter::Platform;
    }

  private:
    FILE* file_;
};

}  // namespace

int writeXmlDocument(RequestContext& request, int* truncated) {
    *truncated = 0;
    removeLeftoverFiles(request);
    Statement query = prepareRequestQuery(request);
    if (!query) return 0;
    const time_t clock = std::time(nullptr);
    const std::string timestamp = currentTimestamp(request);
    const std::string path = temporaryPath(request, clock, ".xml");

    TemporaryFiles files;
    File file(files.createStream(path));
    if (!file) {
        reportError("Unable to create a ZipFile \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return 0;
    }
    PlatformFileSink sink(file.get());
    const bool written =
        writeXmlResultDocument(sink, request, query.get(), timestamp, truncated) >= 0;
    query.reset();
    if (!written) return 0;
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        reportError("queryPump: unable to write \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return 0;
    }
    const long long size = static_cast<long long>(ftello(file.get()));
    if (size < 0 || mustStop()) return 0;
    // Sent from the open stream, its name already gone.
    files.remove(path);

    return sendFileResponse(request, file.get(), size, {"Content-Type: text/xml"}) ? 1 : 0;
}

}  // namespace qp
