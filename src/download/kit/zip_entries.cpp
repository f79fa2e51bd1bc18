#include "download/kit/zip_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "support/diagnostics.h"
#include "support/files.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// The general purpose flag that marks an entry name as UTF-8 (bit 11), and
// the "version made by" of such an entry: Unix (3), zip 2.0. Info-ZIP's
// unzip reads the name of an entry made on MS-DOS (minizip's default) as
// CP437 whatever the flag says; on Unix it honours the flag, and takes the
// file mode from the upper half of the external attributes.
constexpr uLong kUtf8NameFlag = 1 << 11;
constexpr uLong kMadeByUnix = (3 << 8) | 20;
constexpr uLong kRegularFileMode = 0100644;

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

std::string zipReason(int rc, int savedErrno) {
    if (rc == ZIP_ERRNO && savedErrno != 0) return std::strerror(savedErrno);
    return sqlFormat("error %d", rc);
}

// An ASCII name is stored without the flag, so readers that predate it read
// it as they always could; a large entry (4 GiB or more, or close enough
// that its deflated form may be) carries the zip64 extended information in
// its local header too, where readers look for the sizes.
int openZipEntry(zipFile zip, const std::string& name, const zip_fileinfo& entryTime, bool large,
                 int level) {
    bool ascii = true;
    for (unsigned char c : name) ascii = ascii && c < 0x80;
    if (ascii && !large)
        return zipOpenNewFileInZip(zip, name.c_str(), &entryTime, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, level);
    zip_fileinfo info = entryTime;
    if (!ascii) info.external_fa = kRegularFileMode << 16;
    return zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, ascii ? 0 : kMadeByUnix,
                                   ascii ? 0 : kUtf8NameFlag, large ? 1 : 0);
}

int writeZipEntryBytes(zipFile zip, const void* data, size_t length) {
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

bool isLargeFile(int64_t size) {
    return size >= static_cast<int64_t>(kZip64Limit - kZip64Limit / 1000 - (1 << 20));
}

int64_t fileSize(FILE* file) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return -1;
    return static_cast<int64_t>(status.st_size);
}

bool addFileToArchive(zipFile zip, const std::string& view, const std::string& stamp,
                      const std::string& path, const zip_fileinfo& entryTime) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        reportError("queryPump: unable to read \"%s\": %s\n", path.c_str(), std::strerror(errno));
        return true;
    }
    std::string name = archiveViewName(view) + "_" + stamp + "/" + baseFileName(path);
    errno = 0;
    int rc = openZipEntry(zip, name, entryTime, isLargeFile(fileSize(file.get())));
    if (rc != ZIP_OK) {
        reportError("queryPump: unable to create a file within ZipFile: %s\n",
                    zipReason(rc, errno).c_str());
        return rc != ZIP_ERRNO;
    }
    char block[kFileBlockSize];
    size_t n;
    rc = ZIP_OK;
    while (rc == ZIP_OK && (n = std::fread(block, 1, sizeof block, file.get())) > 0) {
        if (mustStop()) return false;
        errno = 0;
        rc = writeZipEntryBytes(zip, block, n);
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

}  // namespace qp
