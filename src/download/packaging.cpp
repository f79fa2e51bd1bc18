#include "download/packaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "download/view_geometry.h"
#include "log/access_log.h"
#include "query/query_sql.h"
#include "query/timestamp.h"
#include "request/query_url.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/request_guard.h"
#include "support/spatialite_api.h"
#include "support/text.h"

namespace qp {
namespace {

constexpr size_t kBlockSize = 8192;
// The sizes a zip header holds without zip64.
constexpr uint64_t kZip64Limit = 0xFFFFFFFFu;

// An MD5 digest being computed by SpatiaLite, released when the owner goes.
class Md5 {
  public:
    Md5() : md5_(gaiaCreateMD5Checksum()) {}
    ~Md5() {
        if (md5_) gaiaFreeMD5Checksum(md5_);
    }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    bool ok() const { return md5_ != nullptr; }
    void update(const unsigned char* data, size_t length) {
        gaiaUpdateMD5Checksum(md5_, data, static_cast<int>(length));
    }
    // The 32 lower-case hexadecimal digits of the bytes fed so far.
    std::string finish() {
        char* digest = gaiaFinalizeMD5Checksum(md5_);
        std::string out = digest ? digest : "";
        free(digest);
        return out;
    }

  private:
    void* md5_;
};

// Opens a regular file for reading without following a symlink at its name.
File openRegularFileForReading(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return File();
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return File();
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return File(file);
}

// Temporary files older than this, of a process that is gone, are leftovers
// of a request that was killed while it built its download.
constexpr time_t kLeftoverSeconds = 3600;

// The reason of a zip writer's error code: the system's when the writer
// failed on a file operation, else the code.
std::string zipReason(int rc, int savedErrno) {
    if (rc == ZIP_ERRNO && savedErrno != 0) return std::strerror(savedErrno);
    return sqlFormat("error %d", rc);
}

// Whether a directory entry bears the name temporaryPath gives:
// "tmp_<clock>_<pid>", in a persistent server "_<serial>" after it, and a
// suffix of letters (".zip", ".sqlite", ...), perhaps with SQLite's
// "-journal". The pid is returned in *pid.
bool isOurTemporaryName(const char* name, long* pid) {
    if (std::strncmp(name, "tmp_", 4) != 0) return false;
    const char* p = name + 4;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p++ != '_') return false;
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    *pid = std::strtol(p, &end, 10);
    p = end;
    if (*p == '_') {
        if (p[1] < '0' || p[1] > '9') return false;
        for (++p; *p >= '0' && *p <= '9';) ++p;
    }
    if (*p == '.') {
        ++p;
        while (*p >= 'a' && *p <= 'z') ++p;
    }
    if (std::strcmp(p, "-journal") == 0) p += 8;
    return *p == '\0';
}

// Writes bytes into the open entry in pieces minizip's length type can hold.
int writeToEntry(zipFile zip, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        unsigned piece = static_cast<unsigned>(std::min<size_t>(length, UINT_MAX / 2));
        int rc = zipWriteInFileInZip(zip, bytes, piece);
        if (rc != ZIP_OK) return rc;
        bytes += piece;
        length -= piece;
    }
    return ZIP_OK;
}

// The general purpose flag that marks an entry name as UTF-8 (bit 11), and
// the "version made by" of such an entry: Unix (3), zip 2.0. Info-ZIP's
// unzip reads the name of an entry made on MS-DOS (minizip's default) as
// CP437 whatever the flag says; on Unix it honours the flag, and takes the
// file mode from the upper half of the external attributes.
constexpr uLong kUtf8NameFlag = 1 << 11;
constexpr uLong kMadeByUnix = (3 << 8) | 20;
constexpr uLong kRegularFileMode = 0100644;

// Opens an entry as every entry of a download is opened: no extra fields, no
// comment, deflated at the default level. A name holding a non-ASCII byte
// carries the UTF-8 flag (made on Unix, mode rw-r--r--), so readers do not
// take it for CP437; an ASCII name is stored as it always was.
//
// A large entry (4 GiB or more, or close enough that its deflated form may
// be) carries the zip64 extended information in its local header too, where
// readers look for the sizes; every other entry is written as it always was.
int openEntry(zipFile zip, const std::string& name, const zip_fileinfo& entryTime,
              bool large = false) {
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (ascii && !large)
        return zipOpenNewFileInZip(zip, name.c_str(), &entryTime, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zip_fileinfo info = entryTime;
    if (!ascii) info.external_fa = kRegularFileMode << 16;
    return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, ascii ? 0 : kMadeByUnix,
                                   ascii ? 0 : kUtf8NameFlag, large ? 1 : 0);
}

// Whether a file of this size is a large entry: 4 GiB, less the most that
// deflating may add to data that does not compress.
bool isLargeFile(int64_t size) {
    return size >= static_cast<int64_t>(kZip64Limit - kZip64Limit / 1000 - (1 << 20));
}

// The size of an open file; -1 when unknown.
int64_t fileSize(FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return -1;
    return static_cast<int64_t>(status.st_size);
}

zip_fileinfo entryTimeFromBrokenDown(const struct tm& broken) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    info.tmz_date.tm_sec = static_cast<uInt>(broken.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(broken.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(broken.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(broken.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(broken.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(broken.tm_year + 1900 - 1980);
    return info;
}

// Adds every accepted file of a listed directory; `take` filters by name.
template <typename Filter>
bool addListedFiles(zipFile zip, const std::string& view, const std::string& stamp,
                    const std::string& directory, zip_fileinfo* entryTime, Filter take) {
    DIR* listing = opendir(directory.c_str());
    if (!listing) return true;
    bool ok = true;
    while (dirent* entry = ok ? readdir(listing) : nullptr) {
        if (!take(entry->d_name)) continue;
        std::string path = directory + "/" + entry->d_name;
        if (entryTimeFromFile(path, entryTime))
            ok = addFileToArchive(zip, view, stamp, path, *entryTime);
    }
    closedir(listing);
    return ok;
}

}  // namespace

std::string compactTimestamp(const std::string& timestamp) {
    if (timestamp.size() != 19) return std::string(14, '0');
    std::string stamp;
    for (size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        stamp.push_back(timestamp[at]);
    return stamp;
}

std::string archiveViewName(std::string_view view) {
    std::string name(view);
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return name;
}

std::string baseFileName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string temporaryPath(const RequestContext& request, time_t clock, const char* suffix) {
    if (request.serial > 0)
        return sqlFormat("%s/tmp_%lld_%d_%lld%s", request.settings.TempDir.value_or("").c_str(),
                         static_cast<long long>(clock), static_cast<int>(getpid()),
                         static_cast<long long>(request.serial), suffix);
    return sqlFormat("%s/tmp_%lld_%d%s", request.settings.TempDir.value_or("").c_str(),
                     static_cast<long long>(clock), static_cast<int>(getpid()), suffix);
}

zip_fileinfo entryTimeFromClock(time_t clock) {
    struct tm broken;
    gmtime_r(&clock, &broken);
    return entryTimeFromBrokenDown(broken);
}

int entryTimeFromFile(const std::string& path, zip_fileinfo* entryTime) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    struct tm broken;
    time_t modified = status.st_mtime;
    gmtime_r(&modified, &broken);
    *entryTime = entryTimeFromBrokenDown(broken);
    return 1;
}

void removeLeftoverFiles(const RequestContext& request) {
    if (!request.settings.TempDir) return;
    const std::string& directory = *request.settings.TempDir;
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    const time_t now = std::time(nullptr);
    while (dirent* entry = readdir(listing)) {
        long pid = 0;
        if (!isOurTemporaryName(entry->d_name, &pid)) continue;
        const std::string path = directory + "/" + entry->d_name;
        struct stat status;
        // Only regular files: a symlink or anything else at such a name is
        // not ours and stays.
        if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (now - status.st_mtime < kLeftoverSeconds) continue;
        // A process that still runs (this one, in a persistent server, or
        // one that took over the pid) may still be using it.
        if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            reportError("queryPump: cannot remove the leftover \"%s\": %s\n", path.c_str(),
                        std::strerror(errno));
    }
    closedir(listing);
}

bool rowWithinLimit(const RequestContext& request, long long rowsWritten, int* truncated) {
    const int limit = request.settings.MaxResultSetRows;
    if (limit > 0 && rowsWritten > limit) {
        *truncated = 1;
        return false;
    }
    return true;
}

// --- TemporaryFiles ---------------------------------------------------------

TemporaryFiles::~TemporaryFiles() {
    for (const std::string& path : paths_) unlink(path.c_str());
}

bool TemporaryFiles::create(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    paths_.push_back(path);
    close(fd);
    return true;
}

FILE* TemporaryFiles::createStream(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    paths_.push_back(path);
    FILE* file = fdopen(fd, "w+b");
    if (!file) close(fd);
    return file;
}

void TemporaryFiles::remove(const std::string& path) {
    auto found = std::find(paths_.begin(), paths_.end(), path);
    if (found == paths_.end()) return;
    unlink(path.c_str());
    paths_.erase(found);
}

// --- ZipDownload ------------------------------------------------------------

ZipDownload::ZipDownload(RequestContext& request, int* truncated)
    : request(request), truncated(truncated) {}

ZipDownload::~ZipDownload() {
    query.reset();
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
    stamp = compactTimestamp(timestamp);
}

const std::string& ZipDownload::view() const {
    static const std::string none;
    return request.vw ? *request.vw : none;
}

std::string ZipDownload::mainEntryName(const char* suffix) const {
    const std::string name = archiveViewName(view()) + "_" + stamp;
    return name + "/" + name + suffix;
}

bool ZipDownload::openMainEntry(const std::string& name, bool large) {
    errno = 0;
    entryLarge_ = large || zip64;
    entryBytes_ = 0;
    int rc = openEntry(zip, name, entryTimeFromClock(clock), entryLarge_);
    if (rc != ZIP_OK) {
        reportError("Unable to create a file within ZipFile \"%s\": %s\n", zipPath.c_str(),
                    zipReason(rc, errno).c_str());
        return false;
    }
    return true;
}

bool ZipDownload::writeEntry(const void* data, size_t length) {
    if (mustStop()) return false;
    // A streamed entry that grows to 4 GiB needed zip64 in its local header,
    // written long ago: the download starts again with every main entry
    // opened so (runZipDownload).
    if (!entryLarge_ && entryBytes_ + length >= kZip64Limit) {
        needsZip64 = true;
        return false;
    }
    entryBytes_ += length;
    errno = 0;
    int rc = writeToEntry(zip, data, length);
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to write into ZipFile \"%s\": %s\n", zipPath.c_str(),
                    zipReason(rc, errno).c_str());
        return false;
    }
    return true;
}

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
    return closeEntry() && ok;
}

bool ZipDownload::addTemporaryFileAsEntry(const std::string& path, const std::string& entryName) {
    File file = openRegularFileForReading(path);
    if (!file) {
        reportError("queryPump: unable to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (!openMainEntry(entryName, isLargeFile(fileSize(file.get())))) return false;
    char block[kBlockSize];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(block, 1, sizeof block, file.get())) > 0)
        ok = writeEntry(block, n);
    if (ok && std::ferror(file.get())) {
        reportError("queryPump: unable to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
        ok = false;
    }
    ok = closeEntry() && ok;
    file.reset();
    removeTemporaryFile(path);
    return ok;
}

bool ZipDownload::mayWriteRow(long long rows) {
    if (!rowWithinLimit(request, rows, truncated)) return false;
    rowsWritten = std::max(rowsWritten, rows + 1);
    return true;
}

std::vector<std::string> fullMetainfoLines(const ZipDownload& download) {
    std::vector<std::string> lines = {
        "", sqlFormat("Rows written: %lld, %s", download.rowsWritten,
                      *download.truncated ? "truncated" : "not truncated")};
    if (std::optional<RegisteredGeometry> geometry = lookupRegisteredGeometry(download.request)) {
        TableResult crs(
            download.request.db,
            sqlFormat("SELECT Upper(auth_name), auth_srid, ref_sys_name FROM spatial_ref_sys "
                      "WHERE srid = %d",
                      geometry->srid));
        if (crs.ok() && crs.rows() == 1 && crs.columns() == 3)
            lines.push_back(sqlFormat("CRS: %s:%s %s", crs.cell(0, 0) ? crs.cell(0, 0) : "",
                                      crs.cell(0, 1) ? crs.cell(0, 1) : "",
                                      crs.cell(0, 2) ? crs.cell(0, 2) : ""));
        else
            lines.push_back(sqlFormat("CRS: SRID %d", geometry->srid));
    }
    lines.insert(lines.end(), download.metainfoLines.begin(), download.metainfoLines.end());
    return lines;
}

// --- Shared entries ---------------------------------------------------------

bool addFileToArchive(zipFile zip, const std::string& view, const std::string& stamp,
                      const std::string& path, const zip_fileinfo& entryTime) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reportError("queryPump: unable to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return true;
    }
    std::string name = archiveViewName(view) + "_" + stamp + "/" + baseFileName(path);
    errno = 0;
    int rc = openEntry(zip, name, entryTime, isLargeFile(fileSize(file.get())));
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to create a file within ZipFile: %s\n",
                    zipReason(rc, errno).c_str());
        return rc != ZIP_ERRNO;
    }
    char block[kBlockSize];
    size_t n;
    rc = ZIP_OK;
    while (rc == ZIP_OK && (n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        if (mustStop()) return false;
        errno = 0;
        rc = writeToEntry(zip, block, n);
    }
    if (rc == ZIP_OK && std::ferror(file.get()))
        reportError("queryPump: unable to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
    if (rc == ZIP_OK) {
        errno = 0;
        rc = zipCloseFileInZip(zip);
    } else {
        zipCloseFileInZip(zip);
    }
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to write \"%s\" into ZipFile: %s\n", path.c_str(),
                    zipReason(rc, errno).c_str());
        return false;
    }
    return true;
}

bool addMetainfoToArchive(zipFile zip, const RequestContext& request, int truncated,
                          const std::string& stamp, const zip_fileinfo& entryTime,
                          const std::vector<std::string>& fullLines) {
    const std::string view = request.vw.value_or("");
    if (openEntry(zip, archiveViewName(view) + "_" + stamp + "/download_metainfo.txt", entryTime) !=
        ZIP_OK)
        return true;
    std::string text = "Download Metainfo\r\n===========================\r\n\r\n";
    // A plain-text file: the parameters are separated by "&", so the address
    // works when pasted into a browser.
    text += "RequestURL: " + request.settings.CgiUrl.value_or("") + buildQueryUrl(request, 0) +
            "\r\n\r\n";
    text += "Dataset: " + view + "\r\n\r\n";
    text += "Timestamp: " + currentTimestamp(request) + "\r\n";
    if (truncated) text += "\r\n" + request.settings.LabelDataTruncation.value_or("") + "\r\n";
    if (request.settings.FullMetainfo)
        for (const std::string& line : fullLines) text += line + "\r\n";
    errno = 0;
    int rc = writeToEntry(zip, text.data(), text.size());
    if (rc == ZIP_OK) rc = zipCloseFileInZip(zip);
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to write download_metainfo.txt into ZipFile: %s\n",
                    zipReason(rc, errno).c_str());
        return false;
    }
    return true;
}

bool addExtraDataToArchive(zipFile zip, const RequestContext& request, const std::string& stamp,
                           zip_fileinfo* entryTime) {
    const InstanceSettings& settings = request.settings;
    const std::string view = request.vw.value_or("");
    if (settings.ExtraDataDir) {
        bool ok;
        if (settings.ExtraDataSubdirs) {
            std::string directory =
                *settings.ExtraDataDir + "/" + lowerCaseAscii(archiveViewName(view));
            ok = addListedFiles(zip, view, stamp, directory, entryTime,
                                [](const char*) { return true; });
        } else {
            ok = addListedFiles(zip, view, stamp, *settings.ExtraDataDir, entryTime,
                                [&view](const char* name) {
                                    return std::strncmp(name, view.c_str(), view.size()) == 0;
                                });
        }
        if (!ok) return false;
    }
    for (const std::string& path : settings.ExtraDataFile)
        if (entryTimeFromFile(path, entryTime) &&
            !addFileToArchive(zip, view, stamp, path, *entryTime))
            return false;
    return true;
}

bool deliverBody(RequestContext& request, FILE* file, int64_t size) {
    request.bytesSent = size;
    std::rewind(file);
    char block[kBlockSize];
    int64_t sent = 0;
    size_t n;
    // Entered before the last block: from there on a termination signal
    // waits until the line is logged.
    std::optional<FinalSection> final;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        if (!final && sent + static_cast<int64_t>(n) >= size) final.emplace();
        if (mustStop()) return false;
        cgiWrite(block, n);
        if (cgiClientGone()) return false;
        sent += static_cast<int64_t>(n);
    }
    if (!final) final.emplace();
    if (std::ferror(file) || sent != size || mustStop()) return false;
    cgiFlush();
    if (cgiClientGone()) return false;
    writeAccessLog(request);
    return true;
}

int sendArchive(RequestContext& request, FILE* file, const std::string& stamp) {
    Md5 md5;
    if (!md5.ok()) return 0;
    unsigned char block[kBlockSize];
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

// --- The skeleton -----------------------------------------------------------

namespace {

// One run of the skeleton; *again is set when a streamed entry outgrew the
// sizes of a plain local header.
int attemptZipDownload(RequestContext& request, int* truncated,
                       const std::function<bool(ZipDownload&)>& produce, bool zip64, bool* again) {
    *truncated = 0;
    ZipDownload download(request, truncated);
    download.zip64 = zip64;
    download.query = prepareRequestQuery(request);
    if (!download.query) return 0;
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
    if (download.stamp.empty()) download.takeStamp();

    zip_fileinfo entryTime = entryTimeFromClock(download.clock);
    if (!addMetainfoToArchive(download.zip, request, *truncated, download.stamp, entryTime,
                              request.settings.FullMetainfo ? fullMetainfoLines(download)
                                                            : std::vector<std::string>()) ||
        !addExtraDataToArchive(download.zip, request, download.stamp, &entryTime))
        return 0;
    errno = 0;
    int closed = zipClose(download.zip, nullptr);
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

}  // namespace qp
