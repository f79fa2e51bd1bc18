// Entries of a download's zip archive: their names and times, how every
// entry is opened (UTF-8 names flagged, zip64 for large ones), writing into
// an open entry, and whole files added as entries.
#pragma once

#include <minizip/zip.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace qp {

// The sizes a zip header holds without zip64.
inline constexpr uint64_t kZip64Limit = 0xFFFFFFFFu;
// Files are read and copied in blocks of this size.
inline constexpr size_t kFileBlockSize = 8192;

// "YYYYMMDDHHMMSS" from a 19-byte timestamp; fourteen "0" otherwise.
std::string compactTimestamp(const std::string& timestamp);
// The view's name as the archive's folder, its entries and the download's
// file name carry it: every "/" and "\\" as "_", so no name in the archive
// holds a component that climbs out of its folder or starts at the root
// ("../x" gives ".._x"). Every other byte is kept.
std::string archiveViewName(std::string_view view);
// The part after the last "/" or "\\".
std::string baseFileName(const std::string& path);

// The entry time of a clock reading, broken down in UTC.
zip_fileinfo entryTimeFromClock(time_t clock);
// 1 and the entry time set from the file's modification time when the path
// names a regular file; 0 (entry time unchanged) otherwise.
int entryTimeFromFile(const std::string& path, zip_fileinfo* entryTime);

// The reason of a zip writer's error code: the system's when the writer
// failed on a file operation (`savedErrno`), else the code.
std::string zipReason(int rc, int savedErrno);

// Opens an entry as every entry of a download is opened: no extra fields, no
// comment, deflated at `level` (zlib's default unless a producer chooses). A
// name holding a non-ASCII byte carries the UTF-8 flag (made on Unix, mode
// rw-r--r--); `large` puts the zip64 extended information into the local
// header. Gives minizip's code.
int openZipEntry(zipFile zip, const std::string& name, const zip_fileinfo& entryTime,
                 bool large = false, int level = Z_DEFAULT_COMPRESSION);
// Writes bytes into the open entry in pieces minizip's length type can
// hold; gives minizip's code.
int writeZipEntryBytes(zipFile zip, const void* data, size_t length);

// Whether a file of this size is a large entry: 4 GiB, less the most that
// deflating may add to data that does not compress.
bool isLargeFile(int64_t size);
// The size of an open file; -1 when unknown.
int64_t fileSize(FILE* file);

// Adds a file as the entry "<view>_<stamp>/<base name>"; a file that cannot
// be read or an entry that cannot be opened is reported and skipped. False
// when writing into the archive failed (the archive is then broken).
bool addFileToArchive(zipFile zip, const std::string& view, const std::string& stamp,
                      const std::string& path, const zip_fileinfo& entryTime);

}  // namespace qp
