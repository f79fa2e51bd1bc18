/*
 * Fills the side entries of an open archive: a text with CR LF line ends that describes the
 * download, and copies of the configured extra files. fullMetainfoLines only builds strings, which
 * the caller passes to addMetainfoToArchive, so the row count and truncation flag must be final by
 * then. The functions that write share one zip handle and work on one entry at a time, so a
 * producer's entry has to be closed before they run. Sources that cannot be listed are passed
 * over, while a failed write returns false.
 */
#include "download/kit/metainfo.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "download/kit/view_geometry.h"
#include "download/kit/zip_entries.h"
#include "query/timestamp.h"
#include "request/query_url.h"
#include "support/diagnostics.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// Adds every accepted file of a listed directory; `take` filters by name.
template <typename Filter>
bool addListedFiles(zipFile zip, const std::string& view, const std::string& stamp,
                    const std::string& directory, zip_fileinfo* entryTime, Filter take) {
    DIR* listing = opendir(directory.c_str());
    // A directory that cannot be opened counts as holding no files, so a view without its own
    // directory does not fail the download.
    if (!listing) return true;
    bool ok = true;
    // ok is tested before readdir, so the first failed file ends the loop and closedir is still
    // reached.
    while (dirent* entry = ok ? readdir(listing) : nullptr) {
        if (!take(entry->d_name)) continue;
        std::string path = directory + "/" + entry->d_name;
        // The result filters as well: a path for which it is false is skipped without failing the
        // download, and a true result means entryTime now holds that file's time.
        if (entryTimeFromFile(path, entryTime))
            ok = addFileToArchive(zip, view, stamp, path, *entryTime);
    }
    closedir(listing);
    return ok;
}

}  // namespace

std::vector<std::string> fullMetainfoLines(const RequestContext& request, long long rowsWritten,
                                           int truncated,
                                           const std::vector<std::string>& producerLines) {
    // The empty first string becomes a blank line that sets these lines apart from the text above
    // them.
    std::vector<std::string> lines = {"", sqlFormat("Rows written: %lld, %s", rowsWritten,
                                                    truncated ? "truncated" : "not truncated")};
    if (std::optional<RegisteredGeometry> geometry = lookupRegisteredGeometry(request)) {
        TableResult crs(
            request.db,
            sqlFormat("SELECT Upper(auth_name), auth_srid, ref_sys_name FROM spatial_ref_sys "
                      "WHERE srid = %d",
                      geometry->srid));
        // A row holding EPSG, 4326 and WGS 84 gives "CRS: EPSG:4326 WGS 84"; with no matching row
        // the line is "CRS: SRID 4326". Null cells are replaced by empty text, since a null
        // pointer must not reach %s.
        if (crs.ok() && crs.rows() == 1 && crs.columns() == 3)
            lines.push_back(sqlFormat("CRS: %s:%s %s", crs.cell(0, 0) ? crs.cell(0, 0) : "",
                                      crs.cell(0, 1) ? crs.cell(0, 1) : "",
                                      crs.cell(0, 2) ? crs.cell(0, 2) : ""));
        else
            lines.push_back(sqlFormat("CRS: SRID %d", geometry->srid));
    }
    lines.insert(lines.end(), producerLines.begin(), producerLines.end());
    return lines;
}

bool addMetainfoToArchive(zipFile zip, const RequestContext& request, int truncated,
                          const std::string& stamp, const zip_fileinfo& entryTime,
                          const std::vector<std::string>& fullLines) {
    const std::string view = request.vw.value_or("");
    if (openZipEntry(zip, archiveViewName(view) + "_" + stamp + "/download_metainfo.txt",
                     entryTime) != ZIP_OK)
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
    // Cleared so that zipReason is not handed a value left by an earlier call.
    errno = 0;
    int rc = writeZipEntryBytes(zip, text.data(), text.size());
    // Closing is tried only after a good write, so rc keeps the first failure for the message.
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
            // Only the view's part is lower-cased, so on a case-sensitive file system the
            // subdirectory must be named in lower case to be found.
            std::string directory =
                *settings.ExtraDataDir + "/" + lowerCaseAscii(archiveViewName(view));
            ok = addListedFiles(zip, view, stamp, directory, entryTime,
                                [](const char*) { return true; });
        } else {
            ok = addListedFiles(zip, view, stamp, *settings.ExtraDataDir, entryTime,
                                [&view](const char* name) {
                                    // Compares a prefix, with case: for the view "road",
                                    // "road.pdf" and "roads.txt" are taken and "Road.pdf" is not.
                                    return std::strncmp(name, view.c_str(), view.size()) == 0;
                                });
        }
        if (!ok) return false;
    }
    // These files do not depend on the view. The order within the condition matters:
    // entryTimeFromFile sets the time that addFileToArchive then uses.
    for (const std::string& path : settings.ExtraDataFile)
        if (entryTimeFromFile(path, entryTime) &&
            !addFileToArchive(zip, view, stamp, path, *entryTime))
            return false;
    return true;
}

}  // namespace qp
