/*
 * Runs a zipped download as one skeleton: prepare the query, create a temporary archive, let the
 * producer write its entries, add metainfo and extra files, close the archive, remove its name and
 * send it. ZipDownload holds the state of one attempt, and its destructor cleans up after an early
 * return. Main entries go through openMainEntry, writeEntry and closeEntry in that order, one at a
 * time. When an entry outgrows a plain local header, writeEntry sets needsZip64 and fails, and
 * runZipDownload calls the producer a second time.
 */
#include "download/kit/packaging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "download/kit/delivery.h"
#include "download/kit/metainfo.h"
#include "download/kit/zip_entries.h"
#include "query/query_sql.h"
#include "query/timestamp.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/request_guard.h"

namespace qp {

ZipDownload::ZipDownload(RequestContext& request, int* truncated)
    : request(request), truncated(truncated) {}

ZipDownload::~ZipDownload() {
    query.reset();
    // Still set only when an attempt ended early; a regular close has nulled it. The archive is
    // closed here before `files` removes it, because members are destroyed after this body.
    if (zip) zipClose(zip, nullptr);
    zip = nullptr;
    // `files` removes whatever is still held.
}

bool ZipDownload::createTemporaryFile(const std::string& path) {
    return files.create(path);
}

void ZipDownload::removeTemporaryFile(const std::string& path) {
    files.remove(path);
}

void ZipDownload::takeStamp() {
    timestamp = currentTimestamp(request);
    // Derived from the timestamp just taken instead of a second clock reading, so both name the
    // same moment. mainEntryName reads the stamp, so this has to run first.
    stamp = compactTimestamp(timestamp);
}

const std::string& ZipDownload::view() const {
    // Gives the returned reference something that outlives the call when the request has no view.
    static const std::string none;
    return request.vw ? *request.vw : none;
}

std::string ZipDownload::mainEntryName(const char* suffix) const {
    const std::string name = archiveViewName(view()) + "_" + stamp;
    // Folder and file share one name: with "roads_S" as the name and ".csv" as the suffix the
    // entry is "roads_S/roads_S.csv".
    return name + "/" + name + suffix;
}

bool ZipDownload::openMainEntry(const std::string& name, bool large, int level) {
    errno = 0;
    // Decided before the entry is opened, because the local header precedes the data. It is true
    // when the caller knows the size to be large or when this is the second attempt.
    entryLarge_ = large || zip64;
    entryBytes_ = 0;
    int rc = openZipEntry(zip, name, entryTimeFromClock(clock), entryLarge_, level);
    if (rc != ZIP_OK) {
        reportError("Unable to create a file within ZipFile \"%s\": %s\n", zipPath.c_str(),
                    zipReason(rc, errno).c_str());
        return false;
    }
    return true;
}

bool ZipDownload::writeEntry(const void* data, size_t length) {
    // Checked at each write, so a long-running producer stops at its next piece of output.
    if (mustStop()) return false;
    // A streamed entry that grows to 4 GiB needed zip64 in its local header,
    // written long ago: the download starts again with every main entry
    // opened so (runZipDownload).
    if (!entryLarge_ && entryBytes_ + length >= kZip64Limit) {
        // No error is reported, as this failure asks for another run. With the limit called L, an
        // entry at L - 10 bytes still takes 9 more but not 10.
        needsZip64 = true;
        return false;
    }
    entryBytes_ += length;
    errno = 0;
    int rc = writeZipEntryBytes(zip, data, length);
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to write into ZipFile \"%s\": %s\n", zipPath.c_str(),
                    zipReason(rc, errno).c_str());
        return false;
    }
    return true;
}

// Compressed data still buffered is written at this point, so a full disk may show up only here,
// after each writeEntry succeeded.
bool ZipDownload::closeEntry() {
    errno = 0;
    int rc = zipCloseFileInZip(zip);
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to write into ZipFile \"%s\": %s\n", zipPath.c_str(),
                    zipReason(rc, errno).c_str());
        return false;
    }
    return true;
}

bool ZipDownload::addTextEntry(const std::string& entryName, const std::string& text) {
    if (!openMainEntry(entryName)) return false;
    bool ok = writeEntry(text);
    // closeEntry stands first so that it also runs after a failed write; with the operands swapped
    // the entry would stay open.
    return closeEntry() && ok;
}

bool ZipDownload::addTemporaryFileAsEntry(const std::string& path, const std::string& entryName,
                                          int level) {
    File file = openRegularFileForReading(path);
    if (!file) {
        reportError("queryPump: unable to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // The size is known here, so a large file gets zip64 at once and does not cost a second
    // attempt.
    if (!openMainEntry(entryName, isLargeFile(fileSize(file.get())), level)) return false;
    char block[kFileBlockSize];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(block, 1, sizeof block, file.get())) > 0)
        ok = writeEntry(block, n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells a complete
    // copy from a cut one.
    if (ok && std::ferror(file.get())) {
        reportError("queryPump: unable to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
        ok = false;
    }
    ok = closeEntry() && ok;
    file.reset();
    removeTemporaryFile(path);
    return ok;
}

bool EntryStream::flush() {
    const bool ok = download.writeEntry(text);
    // Emptied even after a failed write, so a later flush cannot send the same text again.
    text.clear();
    return ok;
}

namespace {

// One run of the skeleton; *again is set when a streamed entry outgrew the
// sizes of a plain local header.
int attemptZipDownload(RequestContext& request, int* truncated,
                       const std::function<bool(ZipDownload&)>& produce, bool zip64, bool* again) {
    *truncated = 0;
    // Everything belonging to an attempt lives in this object, so a second run begins with a new
    // archive and fresh counts, and each return below cleans up through the destructor.
    ZipDownload download(request, truncated);
    download.zip64 = zip64;
    download.query = prepareRequestQuery(request);
    if (!download.query) return 0;
    // Read once and set before the producer runs: it goes into the temporary name and is the time
    // given to the main entries.
    download.clock = std::time(nullptr);
    download.zipPath = temporaryPath(request, download.clock, ".zip");
    if (download.createTemporaryFile(download.zipPath))
        download.zip = zipOpen(download.zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!download.zip) {
        reportError("Unable to create a ZipFile \"%s\": %s\n", download.zipPath.c_str(),
                    std::strerror(errno));
        return 0;
    }
    if (!produce(download)) {
        *again = download.needsZip64;
        return 0;
    }
    download.query.reset();
    // A producer that built entry names has taken the stamp already; a new one could put the
    // metainfo in a different folder from the data.
    if (download.stamp.empty()) download.takeStamp();

    zip_fileinfo entryTime = entryTimeFromClock(download.clock);
    if (!addMetainfoToArchive(download.zip, request, *truncated, download.stamp, entryTime,
                              request.settings.FullMetainfo
                                  ? fullMetainfoLines(request, download.rowsWritten, *truncated,
                                                      download.metainfoLines)
                                  : std::vector<std::string>()) ||
        !addExtraDataToArchive(download.zip, request, download.stamp, &entryTime))
        return 0;
    errno = 0;
    int closed = zipClose(download.zip, nullptr);
    // Nulled whatever the result, because zipClose releases the handle even when it fails and the
    // destructor would close it again.
    download.zip = nullptr;
    if (closed != ZIP_OK) {
        reportError("queryPump: unable to write into ZipFile \"%s\": %s\n",
                    download.zipPath.c_str(), zipReason(closed, errno).c_str());
        return 0;
    }
    if (mustStop()) return 0;
    // The archive is sent from its open descriptor, its name already gone:
    // whatever ends the process from here on leaves nothing in TempDir.
    File archive = openRegularFileForReading(download.zipPath);
    // Saved at once, since removing the file may change errno before the message is built.
    const int openErrno = errno;
    download.removeTemporaryFile(download.zipPath);
    if (!archive) {
        reportError("queryPump: unable to read \"%s\": %s\n", download.zipPath.c_str(),
                    std::strerror(openErrno));
        return 0;
    }
    return sendArchive(request, archive.get(), download.stamp);
}

}  // namespace

// produce may be called twice, so it must start afresh from the ZipDownload it is given and not
// rely on anything kept from the first call.
int runZipDownload(RequestContext& request, int* truncated,
                   const std::function<bool(ZipDownload&)>& produce) {
    removeLeftoverFiles(request);
    bool again = false;
    int sent = attemptZipDownload(request, truncated, produce, false, &again);
    // Rarely: an entry of 4 GiB or more, known only once written. The second
    // run opens every main entry with zip64, so it cannot need a third.
    if (!sent && again && !mustStop())
        sent = attemptZipDownload(request, truncated, produce, true, &again);
    return sent;
}

int runStreamedDownload(RequestContext& request, int* truncated, const char* suffix,
                        const std::function<bool(EntryStream&)>& write,
                        const std::function<bool(ZipDownload&)>& after) {
    return runZipDownload(request, truncated, [&](ZipDownload& download) {
        // Taken before mainEntryName, which builds the name from the stamp.
        download.takeStamp();
        if (!download.openMainEntry(download.mainEntryName(suffix))) return false;
        EntryStream stream(download);
        // The flush writes what is still buffered in the stream; without it the end of the entry
        // would be missing.
        const bool written = write(stream) && stream.flush();
        download.query.reset();
        // The entry is closed before `after` runs, so that step can open entries of its own; the
        // query is already gone by then. An empty `after` counts as success.
        return written && download.closeEntry() && (!after || after(download));
    });
}

}  // namespace qp
