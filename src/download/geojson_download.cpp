// The GeoJSON download: one FeatureCollection in WGS 84 written straight
// into the archive as the rows are stepped, in pieces of a fixed size.
#include <string>

#include "download/geojson_features.h"
#include "download/kit/packaging.h"
#include "download/producers.h"

namespace qp {
namespace {

bool writeGeoJsonEntry(EntryStream& stream, const GeoJsonSource& source) {
    ZipDownload& download = stream.download;
    std::vector<bool> booleans;
    if (!booleanColumns(download.request, download.query.get(), &booleans)) return false;
    GeoJsonWriter writer(download.request.db, download.query.get(), source, download.view());
    if (!writer.ready()) return false;
    writer.setBooleanColumns(std::move(booleans));
    writer.begin(stream.text);
    if (download.writeRows([&](long long) {
            return writer.feature(stream.text) && stream.flushIfFull();
        }) == RowsEnd::Failed)
        return false;
    writer.end(stream.text);
    return true;
}

}  // namespace

int writeGeoJsonDownload(RequestContext& request, int* truncated) {
    *truncated = 0;
    const std::optional<GeoJsonSource> source = lookupGeoJsonSource(request, "GeoJSON");
    if (!source) return 0;
    return runStreamedDownload(request, truncated, ".geojson", [&source](EntryStream& stream) {
        return writeGeoJsonEntry(stream, *source);
    });
}

}  // namespace qp
