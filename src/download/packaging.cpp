#include "download/packaging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "download/view_geometry.h"
#include "log/access_log.h"
#include "query/query_sql.h"
#include "query/timestamp.h"
#include "request/query_url.h"
#include "support/diagnostics.h"
#include "support/files.h"
#include "support/spatialite_api.h"
#include "support/text.h"

namespace qp {
namespace {

constexpr size_t kBlockSize = 8192;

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
int openEntry(zipFile zip, const std::string& name, const zip_fileinfo& entryTime) {
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (ascii)
        return zipOpenNewFileInZip(zip, name.c_str(), &entryTime, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    zip_fileinfo info = entryTime;
    info.external_fa = kRegularFileMode << 16;
    return zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, kUtf8NameFlag);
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
void addListedFiles(zipFile zip, const std::string& view, const std::string& stamp,
                    const std::string& directory, zip_fileinfo* entryTime, Filter take) {
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    while (dirent* entry = readdir(listing)) {
        if (!take(entry->d_name)) continue;
        std::string path = directory + "/" + entry->d_name;
        if (entryTimeFromFile(path, entryTime))
            addFileToArchive(zip, view, stamp, path, *entryTime);
    }
    closedir(listing);
}

}  // namespace

std::string compactTimestamp(const std::string& timestamp) {
    if (timestamp.size() != 19) return std::string(14, '0');
    std::string stamp;
    for (size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        stamp.push_back(timestamp[at]);
    return stamp;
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
    return view() + "_" + stamp + "/" + view() + "_" + stamp + suffix;
}

bool ZipDownload::openMainEntry(const std::string& name) {
    int rc = openEntry(zip, name, entryTimeFromClock(clock));
    if (rc != ZIP_OK) {
        reportError("Unable to create a file within ZipFile: error %d\n", rc);
        return false;
    }
    return true;
}

bool ZipDownload::writeEntry(const void* data, size_t length) {
    int rc = writeToEntry(zip, data, length);
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to write into ZipFile: error %d\n", rc);
        return false;
    }
    return true;
}

bool ZipDownload::closeEntry() {
    int rc = zipCloseFileInZip(zip);
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to write into ZipFile: error %d\n", rc);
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
    if (!file) return false;
    if (!openMainEntry(entryName)) return false;
    char block[kBlockSize];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(block, 1, sizeof block, file.get())) > 0)
        ok = writeEntry(block, n);
    if (ok && std::ferror(file.get())) ok = false;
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

void addFileToArchive(zipFile zip, const std::string& view, const std::string& stamp,
                      const std::string& path, const zip_fileinfo& entryTime) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reportError("queryPump: unable to read \"%s\"\n", path.c_str());
        return;
    }
    std::string name = view + "_" + stamp + "/" + baseFileName(path);
    int rc = openEntry(zip, name, entryTime);
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to create a file within ZipFile: error %d\n", rc);
        return;
    }
    char block[kBlockSize];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0)
        if (writeToEntry(zip, block, n) != ZIP_OK) break;
    zipCloseFileInZip(zip);
}

void addMetainfoToArchive(zipFile zip, const RequestContext& request, int truncated,
                          const std::string& stamp, const zip_fileinfo& entryTime,
                          const std::vector<std::string>& fullLines) {
    const std::string view = request.vw.value_or("");
    if (openEntry(zip, view + "_" + stamp + "/download_metainfo.txt", entryTime) != ZIP_OK) return;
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
    writeToEntry(zip, text.data(), text.size());
    zipCloseFileInZip(zip);
}

void addExtraDataToArchive(zipFile zip, const RequestContext& request, const std::string& stamp,
                           zip_fileinfo* entryTime) {
    const InstanceSettings& settings = request.settings;
    const std::string view = request.vw.value_or("");
    if (settings.ExtraDataDir) {
        if (settings.ExtraDataSubdirs) {
            std::string directory = *settings.ExtraDataDir + "/" + lowerCaseAscii(view);
            addListedFiles(zip, view, stamp, directory, entryTime,
                           [](const char*) { return true; });
        } else {
            addListedFiles(zip, view, stamp, *settings.ExtraDataDir, entryTime,
                           [&view](const char* name) {
                               return std::strncmp(name, view.c_str(), view.size()) == 0;
                           });
        }
    }
    for (const std::string& path : settings.ExtraDataFile)
        if (entryTimeFromFile(path, entryTime))
            addFileToArchive(zip, view, stamp, path, *entryTime);
}

int sendArchive(RequestContext& request, const std::string& path, const std::string& stamp) {
    File file = openRegularFileForReading(path);
    if (!file) return 0;
    Md5 md5;
    if (!md5.ok()) return 0;
    unsigned char block[kBlockSize];
    int64_t size = 0;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        size += static_cast<int64_t>(n);
        md5.update(block, n);
    }
    if (std::ferror(file.get())) return 0;
    const std::string digest = md5.finish();
    const std::string view = request.vw.value_or("");

    sendFileResponse(request, file.get(), size,
                     {"Content-Type: application/zip",
                      "Content-Disposition: attachment; " +
                          fileNameParameters(view + "_" + stamp + "_" + digest + ".zip")});
    return 1;
}

void sendFileResponse(RequestContext& request, FILE* file, long long size,
                      std::initializer_list<std::string> headerLines) {
    for (const std::string& line : headerLines) sendHeaderLine(line);
    endHeaderBlock(sqlFormat("Content-Length: %lld", size));
    request.bytesSent = size;
    std::rewind(file);
    cgiWriteFile(file);
    cgiFlush();
    writeAccessLog(request);
}

// --- The skeleton -----------------------------------------------------------

int runZipDownload(RequestContext& request, int* truncated,
                   const std::function<bool(ZipDownload&)>& produce) {
    *truncated = 0;
    ZipDownload download(request, truncated);
    download.query = prepareRequestQuery(request);
    if (!download.query) return 0;
    download.clock = std::time(nullptr);
    download.zipPath = temporaryPath(request, download.clock, ".zip");
    if (download.createTemporaryFile(download.zipPath))
        download.zip = zipOpen(download.zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!download.zip) {
        reportError("Unable to create a ZipFile\n");
        return 0;
    }
    if (!produce(download)) return 0;
    download.query.reset();
    if (download.stamp.empty()) download.takeStamp();

    zip_fileinfo entryTime = entryTimeFromClock(download.clock);
    addMetainfoToArchive(
        download.zip, request, *truncated, download.stamp, entryTime,
        request.settings.FullMetainfo ? fullMetainfoLines(download) : std::vector<std::string>());
    addExtraDataToArchive(download.zip, request, download.stamp, &entryTime);
    int closed = zipClose(download.zip, nullptr);
    download.zip = nullptr;
    if (closed != ZIP_OK) {
        reportError("queryPump: unable to write into ZipFile: error %d\n", closed);
        return 0;
    }
    int sent = sendArchive(request, download.zipPath, download.stamp);
    download.removeTemporaryFile(download.zipPath);
    return sent;
}

}  // namespace qp
