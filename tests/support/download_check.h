// What the download tests share: their installations (UTC stamps), the
// failure page, databases built once per test process, and the checks of a
// zipped download's header block, length, digest, stamp and entry times,
// read back with independent tools.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/zip_reader.h"

namespace qptest {

// The whole answer of a download that failed: the CGI header and the
// installation's zip_error.inc.
const std::string& zipErrorPage();

// The options of a download test's installation: `settings` with
// TimestampsLocalTime 0 (the stamps fetchZipDownload checks are UTC), on the
// database at `dbPath` (the shared fixture when empty).
InstallationOptions downloadOptions(std::map<std::string, std::string> settings = {},
                                    const std::string& dbPath = "");

// The path of a SpatiaLite database "/tmp/qp-<name>-<pid>.sqlite" built from
// the SQL that `sql` gives, the first time a test of the process asks for
// it; every such database is removed when the process ends (kept with
// QP_KEEP_INSTALL set).
const std::string& cachedDatabase(const std::string& name, const std::function<std::string()>& sql);

// A zipped download answered by the CGI, taken apart.
struct ZipDownloadResult {
    CgiResult cgi;
    DownloadResponse response;
    std::string stamp;   // the 14 digits of the entries' folder
    std::string folder;  // "<view>_<stamp>"
    std::vector<ZipEntry> entries;
    time_t before = 0;  // clock readings around the run
    time_t after = 0;
};

// Runs a GET and takes the zipped download apart. Checks, as non-fatal
// failures: exit status 0, nothing on standard error, the header block byte
// for byte (type, the name "<view>_<stamp>_<md5 of the body>.zip" and a
// Content-Length equal to the body's size), an archive unzip accepts, every
// entry inside "<view>_<stamp>/", the stamp within the run's clock readings
// (the installation must set TimestampsLocalTime 0), and an empty TempDir.
// A view name beyond letters, digits and "_" gets the header of
// contentDispositionFor.
// `expectedErr` is what standard error must hold (nothing by default).
ZipDownloadResult fetchZipDownload(const Installation& install, const std::string& query,
                                   const std::string& view, const std::string& expectedErr = "");

// The Content-Disposition parameters of a file name that is not all
// letters, digits, "_" and ".": the quoted ASCII fallback (a "_" for each
// other character) and the RFC 6266 UTF-8 name percent-encoded.
std::string contentDispositionFor(const std::string& fileName);

// True when a zip entry time (zipinfo's "YYYYMMDD.HHMMSS") is the UTC time
// of a clock reading between `before` and `after`.
bool entryTimeWithin(const std::string& time, time_t before, time_t after);

// The log lines of every log file, in file order.
std::vector<std::string> logLines(const Installation& install);

}  // namespace qptest
