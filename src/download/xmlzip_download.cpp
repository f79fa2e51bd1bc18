// The xmlzip download: the XML result document as the main entry of a zip
// archive, every line formatted by sqlite3_mprintf's formatter.
#include <sqlite3.h>

#include "download/packaging.h"
#include "download/producers.h"
#include "download/xml_document.h"

namespace qp {
namespace {

// Lines formatted by SQLite's printf, gathered and written into the entry in
// blocks of about 64 KiB.
class SqliteEntrySink : public XmlLineSink {
  public:
    explicit SqliteEntrySink(ZipDownload& download)
        : download_(download), text_(sqlite3_str_new(nullptr)) {}
    ~SqliteEntrySink() override { sqlite3_free(sqlite3_str_finish(text_)); }
    SqliteEntrySink(const SqliteEntrySink&) = delete;
    SqliteEntrySink& operator=(const SqliteEntrySink&) = delete;

    void formatLine(const char* format, va_list args) override {
        if (!ok_) return;
        sqlite3_str_vappendf(text_, format, args);
        if (sqlite3_str_length(text_) >= kFlushSize) flush();
    }
    // Writes what is gathered; false once a formatting or write error occurred.
    bool flush() {
        if (!ok_) return false;
        if (sqlite3_str_errcode(text_) != SQLITE_OK) {
            ok_ = false;
            return false;
        }
        int length = sqlite3_str_length(text_);
        if (length > 0)
            ok_ = download_.writeEntry(sqlite3_str_value(text_), static_cast<size_t>(length));
        sqlite3_str_reset(text_);
        return ok_;
    }

  private:
    static constexpr int kFlushSize = 65536;
    ZipDownload& download_;
    sqlite3_str* text_;
    bool ok_ = true;
};

}  // namespace

int writeXmlZipDownload(RequestContext& request, int* truncated) {
    return runZipDownload(request, truncated, [](ZipDownload& download) {
        download.takeStamp();
        if (!download.openMainEntry(download.mainEntryName(".xml"))) return false;
        SqliteEntrySink sink(download);
        download.rowsWritten = writeXmlResultDocument(sink, download.request, download.query.get(),
                                                      download.timestamp, download.truncated);
        const bool written = download.rowsWritten >= 0;
        download.query.reset();
        return written && sink.flush() && download.closeEntry();
    });
}

}  // namespace qp
