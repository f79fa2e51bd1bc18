// The xmlzip download: the XML result document as the main entry of a zip
// archive, every line formatted by sqlite3_mprintf's formatter.
#include <sqlite3.h>

#include <cstring>

#include "download/kit/packaging.h"
#include "download/producers.h"
#include "download/xml_document.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// Lines formatted by SQLite's printf into the entry's stream.
class SqliteEntrySink : public XmlLineSink {
  public:
    explicit SqliteEntrySink(EntryStream& stream) : stream_(stream) {}

    void formatLine(const char* format, va_list args) override {
        if (!ok_) return;
        // Most lines fit the buffer; a longer one is formatted again whole.
        char line[1024];
        va_list copy;
        va_copy(copy, args);
        sqlite3_vsnprintf(sizeof line, line, format, copy);
        va_end(copy);
        const size_t length = std::strlen(line);
        if (length + 1 < sizeof line) {
            stream_.text.append(line, length);
        } else {
            SqliteText whole(sqlite3_vmprintf(format, args));
            if (!whole) {
                ok_ = false;  // out of memory: the document would lose a line
                return;
            }
            stream_.text += whole.get();
        }
        ok_ = stream_.flushIfFull();
    }
    FixedFormatter realFormatter() const override { return FixedFormatter::Sqlite; }
    // False once a line could not be made or written.
    bool ok() const { return ok_; }

  private:
    EntryStream& stream_;
    bool ok_ = true;
};

}  // namespace

int writeXmlZipDownload(RequestContext& request, int* truncated) {
    return runStreamedDownload(request, truncated, ".xml", [](EntryStream& stream) {
        ZipDownload& download = stream.download;
        SqliteEntrySink sink(stream);
        download.rowsWritten = writeXmlResultDocument(sink, download.request, download.query.get(),
                                                      download.timestamp, download.truncated);
        return download.rowsWritten >= 0 && sink.ok();
    });
}

}  // namespace qp
