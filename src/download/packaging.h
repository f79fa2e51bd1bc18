// The shared skeleton of every zipped download: the temporary archive in
// TempDir, the archive folder named by view and stamp, the metainfo and extra
// data entries, the MD5-named download with its headers, the access-log line,
// and the removal of every temporary file on every path.
#pragma once

#include <minizip/zip.h>
#include <sqlite3.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "request/request_context.h"
#include "support/sqlite_handles.h"

namespace qp {

// "YYYYMMDDHHMMSS" from a 19-byte timestamp; fourteen "0" otherwise.
std::string compactTimestamp(const std::string& timestamp);
// The part after the last "/" or "\\".
std::string baseFileName(const std::string& path);
// "<TempDir>/tmp_<clock>_<pid><suffix>".
std::string temporaryPath(const RequestContext& request, time_t clock, const char* suffix);
// The entry time of a clock reading, broken down in UTC.
zip_fileinfo entryTimeFromClock(time_t clock);
// 1 and the entry time set from the file's modification time when the path
// names a regular file; 0 (entry time unchanged) otherwise.
int entryTimeFromFile(const std::string& path, zip_fileinfo* entryTime);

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
    Statement query;       // the request's prepared statement
    time_t clock = 0;      // read once, right after the query was prepared
    std::string stamp;     // the download stamp, once taken
    std::string zipPath;   // the temporary archive
    zipFile zip = nullptr;

    // Creates a temporary file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, 0600)
    // and records it for removal; false when anything stands at the path.
    bool createTemporaryFile(const std::string& path);
    // Removes a temporary file this request created (no-op otherwise).
    void removeTemporaryFile(const std::string& path);

    // Takes currentTimestamp and sets the stamp from it.
    void takeStamp();
    // "<view>_<stamp>/<view>_<stamp><suffix>", the name of a main entry.
    std::string mainEntryName(const char* suffix) const;

    // Opens a main entry deflated at the default level with the clock's entry
    // time; on failure writes "Unable to create a file within ZipFile: error
    // %d\n" and returns false.
    bool openMainEntry(const std::string& name);
    // Writes bytes into the open entry; false on a write error.
    bool writeEntry(const void* data, size_t length);
    bool closeEntry();
    // Copies a temporary file into a new main entry in 8192-byte blocks and
    // removes the file; false on failure (message only for the entry).
    bool addTemporaryFileAsEntry(const std::string& path, const std::string& entryName);

    // The row limit of every download: true when `rowsWritten` rows are out
    // and a further row may still be written; sets the truncated flag and
    // returns false when MaxResultSetRows is reached.
    bool mayWriteRow(long long rowsWritten);
};

// Runs the producer skeleton: truncated flag 0, the guarded prepare of the
// request's query (failure: 0, no message), the clock, the temporary archive
// (failure: "Unable to create a ZipFile\n", 0), then `produce` for the
// producer's own entries, then metainfo, extra data, close and send. Returns
// 1 when the download was sent; 0, with every temporary file removed and
// nothing written to the output, otherwise. `produce` returns false on
// failure (it writes its own message).
int runZipDownload(RequestContext& request, int* truncated,
                   const std::function<bool(ZipDownload&)>& produce);

}  // namespace qp
