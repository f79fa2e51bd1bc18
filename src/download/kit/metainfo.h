// The entries every zipped download carries beside its own: the metainfo
// text (download_metainfo.txt) and the view's extra data files.
#pragma once

#include <minizip/zip.h>

#include <string>
#include <vector>

#include "request/request_context.h"

namespace qp {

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
std::vector<std::string> fullMetainfoLines(const RequestContext& request, long long rowsWritten,
                                           int truncated,
                                           const std::vector<std::string>& producerLines);
// Adds the view's extra data files: those of ExtraDataDir (its subdirectory
// named by the lowered view with ExtraDataSubdirs, else the files whose name
// begins with the view name), then every ExtraDataFile that is a regular
// file. `entryTime` is scratch. False when writing into the archive failed.
bool addExtraDataToArchive(zipFile zip, const RequestContext& request, const std::string& stamp,
                           zip_fileinfo* entryTime);

}  // namespace qp
