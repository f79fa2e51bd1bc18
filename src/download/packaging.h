// The shared skeleton of every zipped download: the temporary archive in
// TempDir, the archive folder named by view and stamp, the metainfo and extra
// data entries, the MD5-named download with its headers, the access-log line,
// and the removal of every temporary file on every path.
//
// Temporary files. Every temporary file of a request is created by
// ZipDownload::createTemporaryFile (or TemporaryFiles::create) before any
// library opens it: exclusively, without following a symlink, mode 0600. A
// name that is already taken (by a file, a symlink, anything) makes the
// creation fail, and the producer then fails with its own message for that
// file; nothing is ever written through a name the request did not create.
// Libraries (minizip, SpatiaLite's writers, SQLite) then open the file we
// made by its name. Only files the request created are removed, and every
// one of them is removed by the time the ZipDownload goes.
#pragma once

#include <minizip/zip.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "request/request_context.h"
#include "support/sqlite_handles.h"

namespace qp {

// "YYYYMMDDHHMMSS" from a 19-byte timestamp; fourteen "0" otherwise.
std::string compactTimestamp(const std::string& timestamp);
// The view's name as the archive's folder, its entries and the download's
// file name carry it: every "/" and "\\" as "_", so no name in the archive
// holds a component that climbs out of its folder or starts at the root
// ("../x" gives ".._x"). Every other byte is kept.
std::string archiveViewName(std::string_view view);
// The part after the last "/" or "\\".
std::string baseFileName(const std::string& path);
// "<TempDir>/tmp_<clock>_<pid><suffix>", or "<TempDir>/tmp_<clock>_<pid>_<serial><suffix>"
// in a persistent process, which answers many requests within one second.
std::string temporaryPath(const RequestContext& request, time_t clock, const char* suffix);
// The entry time of a clock reading, broken down in UTC.
zip_fileinfo entryTimeFromClock(time_t clock);
// 1 and the entry time set from the file's modification time when the path
// names a regular file; 0 (entry time unchanged) otherwise.
int entryTimeFromFile(const std::string& path, zip_fileinfo* entryTime);
// The row limit of every download, for producers without a ZipDownload:
// true when `rowsWritten` rows are out and a further fetched row may be
// written; sets *truncated to 1 and returns false once MaxResultSetRows (when
// above 0) rows and one more are out.
bool rowWithinLimit(const RequestContext& request, long long rowsWritten, int* truncated);

// The temporary files one request created, removed when the owner goes.
class TemporaryFiles {
  public:
    TemporaryFiles() = default;
    ~TemporaryFiles();
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;

    // Creates the file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, 0600), closes
    // it and records it; false when anything stands at the path or the
    // directory refuses it.
    bool create(const std::string& path);
    // Like create, but keeps the file open for reading and writing and
    // returns the stream (the caller closes it); nullptr on failure.
    FILE* createStream(const std::string& path);
    // Removes a recorded file and forgets it; a path this request did not
    // create is left alone.
    void remove(const std::string& path);

  private:
    std::vector<std::string> paths_;
};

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
    // For the metainfo of FullMetainfo: the rows written (mayWriteRow counts
    // them; a producer that applies the limit itself sets it) and the
    // producer's own lines (for DBF and Shapefile: shortened field names,
    // columns left out, values changed).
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

    // Opens a main entry deflated at the default level with the clock's entry
    // time; on failure writes "Unable to create a file within ZipFile: error
    // %d\n" and returns false.
    // `large` opens it with zip64 in the local header (a file copied in of
    // 4 GiB or about); with `zip64` set every main entry is opened so.
    bool openMainEntry(const std::string& name, bool large = false);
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
    // Copies a temporary file into a new main entry in 8192-byte blocks and
    // removes the file; false on failure (message only for the entry).
    bool addTemporaryFileAsEntry(const std::string& path, const std::string& entryName);

    // The row limit of every download: true when `rowsWritten` rows are out
    // and a further row may still be written; sets the truncated flag and
    // returns false when MaxResultSetRows is reached. Call it for each row
    // fetched, before writing it: at most MaxResultSetRows + 1 rows go out,
    // and the flag is set only when a row beyond them exists.
    bool mayWriteRow(long long rows);

    // Set by the skeleton for its second run: every main entry gets zip64.
    bool zip64 = false;
    // Set when a streamed entry reached 4 GiB without zip64 (writeEntry then
    // fails without a message, and the skeleton runs the producer again).
    bool needsZip64 = false;

  private:
    bool entryLarge_ = false;
    uint64_t entryBytes_ = 0;
};

// Removes the temporary files of TempDir that bear temporaryPath's naming,
// are regular files, are older than an hour and whose process is gone: what
// a request killed while building its download (the writers reopen their
// files by name, so they cannot be unlinked early) left behind.
void removeLeftoverFiles(const RequestContext& request);

// Adds a file as the entry "<view>_<stamp>/<base name>"; a file that cannot
// be read or an entry that cannot be opened is reported and skipped. False
// when writing into the archive failed (the archive is then broken).
bool addFileToArchive(zipFile zip, const std::string& view, const std::string& stamp,
                      const std::string& path, const zip_fileinfo& entryTime);
// Adds "<view>_<stamp>/download_metainfo.txt": request URL, dataset, a fresh
// timestamp and, when truncated, the truncation label; then, when
// FullMetainfo is set, `fullLines` (each followed by CR LF). Silently left
// out when the entry cannot be opened; false when writing it failed.
bool addMetainfoToArchive(zipFile zip, const RequestContext& request, int truncated,
                          const std::string& stamp, const zip_fileinfo& entryTime,
                          const std::vector<std::string>& fullLines = {});
// The lines FullMetainfo adds: a blank line, the rows written and whether
// the result was truncated, the CRS of the view's geometry (EPSG code and
// name from spatial_ref_sys), then the producer's own lines.
std::vector<std::string> fullMetainfoLines(const ZipDownload& download);
// Adds the view's extra data files: those of ExtraDataDir (its subdirectory
// named by the lowered view with ExtraDataSubdirs, else the files whose name
// begins with the view name), then every ExtraDataFile that is a regular
// file. `entryTime` is scratch. False when writing into the archive failed.
bool addExtraDataToArchive(zipFile zip, const RequestContext& request, const std::string& stamp,
                           zip_fileinfo* entryTime);
// Sends the body of a download from the open file (of `size` bytes) after
// the header block the caller wrote, and delivers it: true when every byte
// was written without error and before any termination request; the access
// log line is then written before a termination signal is acted on. False,
// with no line logged, when the request had to stop or a write failed.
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

}  // namespace qp
