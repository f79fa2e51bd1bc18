// The GeoJSON download: one FeatureCollection in WGS 84 written straight
// into the archive as the rows are stepped, in pieces of a fixed size.
#include <string>

#include "download/geojson_features.h"
#include "download/packaging.h"
#include "download/producers.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {
namespace {

// Features are gathered into a buffer of about this size before they go
// into the entry.
constexpr size_t kFlushSize = 65536;

bool writeGeoJsonEntry(ZipDownload& download, const GeoJsonSource& source) {
    GeoJsonWriter writer(download.request.db, download.query.get(), source, download.view());
    if (!writer.ready()) return false;
    std::string buffer;
    buffer.reserve(kFlushSize + 4096);
    writer.begin(buffer);
    sqlite3_stmt* query = download.query.get();
    Step step;
    for (long long rows = 0; (step = stepRow(query)) == Step::Row; ++rows) {
        if (!download.mayWriteRow(rows)) break;
        if (!writer.feature(buffer)) return false;
        if (buffer.size() >= kFlushSize) {
            if (!download.writeEntry(buffer)) return false;
            buffer.clear();
        }
    }
    if (step == Step::Error) {
        reportRowsFailure(download.request.db, download.view());
        return false;
    }
    writer.end(buffer);
    return download.writeEntry(buffer);
}

}  // namespace

int writeGeoJsonDownload(RequestContext& request, int* truncated) {
    *truncated = 0;
    const std::optional<GeoJsonSource> source = lookupGeoJsonSource(request, "GeoJSON");
    if (!source) return 0;
    return runZipDownload(request, truncated, [&source](ZipDownload& download) {
        download.takeStamp();
        if (!download.openMainEntry(download.mainEntryName(".geojson"))) return false;
        bool written = writeGeoJsonEntry(download, *source);
        download.query.reset();
        return written && download.closeEntry();
    });
}

}  // namespace qp
