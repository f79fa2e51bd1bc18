// Reading downloads back with independent tools: the response split into its
// header block and body, the archive listed and extracted by Info-ZIP's
// zipinfo and unzip, and digests by md5sum.
#pragma once

#include <string>
#include <vector>

namespace qptest {

// A download response: the header block up to and including the empty line
// that ends it, and the body after it.
struct DownloadResponse {
    std::string headers;
    std::string body;
};
// Splits at the first "\r\n\r\n" (or "\n\r\n", as the Content-Length line
// ends in "\n" before sendHeaderLine's "\r\n"); an empty body when neither is found.
DownloadResponse splitDownload(const std::string& response);

// One entry as zipinfo lists it.
struct ZipEntry {
    std::string name;
    std::string time;  // "YYYYMMDD.HHMMSS", as zipinfo -T shows the stored date
    long long size = 0;
    std::string method;  // "defN", "stor", ...
};

// An archive written to a scratch file for the tools; removed when it goes.
class ZipArchive {
  public:
    explicit ZipArchive(const std::string& bytes);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // `unzip -tq` accepts the archive (every CRC checks out).
    bool intact() const;
    // The entries in archive order (zipinfo -T).
    std::vector<ZipEntry> entries() const;
    // The entry names in archive order.
    std::vector<std::string> names() const;
    // The bytes of an entry (unzip -p).
    std::string entry(const std::string& name) const;

    std::string path;
};

// The lower-case hexadecimal MD5 digest of the bytes (md5sum).
std::string md5Hex(const std::string& bytes);

// "YYYYMMDD.HHMMSS" of a clock reading in UTC, as zipinfo shows an entry
// time written from it.
std::string zipTimeOf(long long clock);

}  // namespace qptest
