// The shared skeleton of every zipped download: the temporary archive in
// TempDir, the archive folder named by view and stamp, the producer's own
// entries, the metainfo and extra data entries (metainfo.h), the MD5-named
// download with its headers and the access-log line (delivery.h), and the
// removal of every temporary file on every path (temporary_files.h).
#pragma once

#include <minizip/zip.h>
#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "download/kit/temporary_files.h"
#include "query/row_loop.h"
#include "request/request_context.h"
#include "support/sqlite_handles.h"

namespace qp {

// One zipped download in progress. It owns the prepared query, the open
// archive and every temporary file the request created; whatever is still
// held when it goes is finalized, closed and removed.
class ZipDownload {
  public:
    ZipDownload(RequestContext& request, int* truncated);
    ~ZipDownload();
    ZipDownload(const ZipDownload&) = delete;
    ZipDownload& operator=(const ZipDownload&) = delete;

    RequestContext& request;
    int* truncated;
    Statement query;        // the request's prepared statement
    time_t clock = 0;       // read once, right after the query was prepared
    std::string timestamp;  // the currentTimestamp behind the stamp, once taken
    std::string stamp;      // the download stamp, once taken
    std::string zipPath;    // the temporary archive
    zipFile zip = nullptr;
    TemporaryFiles files;  // every temporary file of the request, the archive included
    // For the metainfo of FullMetainfo: the rows written (writeRows counts
    // them) and the producer's own lines (for DBF and Shapefile: shortened
    // field names, columns left out, values changed).
    long long rowsWritten = 0;
    std::vector<std::string> metainfoLines;

    // Creates a temporary file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, 0600)
    // and records it for removal; false when anything stands at the path.
    // Call it for every temporary file before handing its path to a library.
    bool createTemporaryFile(const std::string& path);
    // Removes a temporary file this request created (no-op otherwise).
    void removeTemporaryFile(const std::string& path);

    // Takes currentTimestamp (kept in `timestamp`) and sets the stamp from it.
    void takeStamp();
    // "<view>_<stamp>/<view>_<stamp><suffix>", the name of a main entry.
    std::string mainEntryName(const char* suffix) const;
    // The view name (vw), empty when none.
    const std::string& view() const;

    // Opens a main entry deflated at `level` (zlib's default unless given)
    // with the clock's entry time; on failure writes "Unable to create a file
    // within ZipFile: error %d\n" and returns false.
    // `large` opens it with zip64 in the local header (a file copied in of
    // 4 GiB or about); with `zip64` set every main entry is opened so.
    bool openMainEntry(const std::string& name, bool large = false,
                       int level = Z_DEFAULT_COMPRESSION);
    // Writes bytes into the open entry; false (with "queryPump: unable to
    // write into ZipFile: error %d\n") on a write error. The producer then
    // fails: a broken archive is never sent.
    bool writeEntry(const void* data, size_t length);
    bool writeEntry(const std::string& text) { return writeEntry(text.data(), text.size()); }
    // Closes the open entry; false (with the write message) on an error.
    bool closeEntry();
    // Adds a main entry holding the text; false on failure (with the
    // messages of openMainEntry and writeEntry).
    bool addTextEntry(const std::string& entryName, const std::string& text);
    // Copies a temporary file into a new main entry (deflated at `level`) in
    // 8192-byte blocks and removes the file; false on failure (message only
    // for the entry).
    bool addTemporaryFileAsEntry(const std::string& path, const std::string& entryName,
                                 int level = Z_DEFAULT_COMPRESSION);

    // The row loop of every download: forEachResultRow over `query` (at most
    // MaxResultSetRows + 1 rows go out, and the truncated flag is set only
    // when a row beyond them exists), counting the rows written.
    template <typename Row>
    RowsEnd writeRows(Row&& row) {
        return forEachResultRow(request, query.get(), truncated, [&](long long index) {
            rowsWritten = index + 1;
            return row(index);
        });
    }

    // Set by the skeleton for its second run: every main entry gets zip64.
    bool zip64 = false;
    // Set when a streamed entry reached 4 GiB without zip64 (writeEntry then
    // fails without a message, and the skeleton runs the producer again).
    bool needsZip64 = false;

  private:
    bool entryLarge_ = false;
    uint64_t entryBytes_ = 0;
};

// Runs the producer skeleton: truncated flag 0, the guarded prepare of the
// request's query (failure: 0, no message), the clock, the temporary archive
// (failure: "Unable to create a ZipFile "PATH": REASON\n", 0), then `produce`
// for the producer's own entries, then metainfo, extra data, close and send
// (the archive opened and its name removed first). Leftovers of killed
// requests are removed before anything else (removeLeftoverFiles). Returns
// 1 when the download was sent; 0, with every temporary file removed and
// nothing written to the output, otherwise. `produce` returns false on
// failure (it writes its own message). `produce` takes the stamp itself
// (takeStamp) at the point its format wants it; when it did not, the
// skeleton takes it before the metainfo. `produce` may finalize `query`
// early (query.reset()); the skeleton finalizes it otherwise.
int runZipDownload(RequestContext& request, int* truncated,
                   const std::function<bool(ZipDownload&)>& produce);

// A main entry written as it is made: text gathered in one buffer and
// written into the entry in pieces of about kFlushSize bytes, so the zip
// writer sees few large writes and memory stays bounded.
class EntryStream {
  public:
    static constexpr size_t kFlushSize = 65536;

    explicit EntryStream(ZipDownload& download) : download(download) {
        text.reserve(kFlushSize + 4096);
    }
    ZipDownload& download;
    std::string text;  // appended to by the producer

    // Writes the text once it has grown to kFlushSize; false on a write error.
    bool flushIfFull() { return text.size() < kFlushSize || flush(); }
    // Writes what is gathered; false on a write error.
    bool flush();
};

// Runs the skeleton with one streamed main entry "<...><suffix>": takes the
// stamp, opens the entry, lets `write` fill it, writes the rest, finalizes
// the query and closes the entry; then `after`, when given, adds what else
// the producer's entries are.
int runStreamedDownload(RequestContext& request, int* truncated, const char* suffix,
                        const std::function<bool(EntryStream&)>& write,
                        const std::function<bool(ZipDownload&)>& after = {});

}  // namespace qp
