// The map's data: the request's features as one plain GeoJSON answer in
// WGS 84, up to the map's feature cap. It is a page's data, not a download:
// no archive, no access-log line.
#include "download/map_data.h"

#include <string>

#include "cgi/cgi.h"
#include "download/geojson_features.h"
#include "query/query_sql.h"
#include "query/row_loop.h"
#include "support/request_guard.h"
#include "support/sqlite_handles.h"

namespace qp {

int writeMapData(RequestContext& request, long long cap) {
    const std::optional<GeoJsonSource> source = lookupGeoJsonSource(request, "The map");
    if (!source) return 0;
    Statement query = prepareRequestQuery(request);
    if (!query) return 0;
    std::vector<bool> booleans;
    if (!booleanColumns(request, query.get(), &booleans)) return 0;
    GeoJsonWriter writer(request.db, query.get(), *source, request.vw.value_or(""));
    if (!writer.ready()) return 0;
    writer.setBooleanColumns(std::move(booleans));
    // The answer is bounded by the cap; it is assembled first so that a
    // failure sends nothing but the failure page.
    std::string body;
    writer.begin(body);
    // The cap is the map's own: no row beyond it is stepped to.
    if (forEachRow(query.get(), RowLimit{cap > 0 ? cap : 0, false},
                   rowsOfView(request.vw.value_or("")),
                   [&](long long) { return writer.feature(body); }) == RowsEnd::Failed)
        return 0;
    writer.end(body);
    query.reset();

    sendHeaderLine("Content-Type: application/geo+json");
    sendHeaderLine("X-Content-Type-Options: nosniff");
    sendHeaderLine(sqlFormat("Content-Length: %lld", static_cast<long long>(body.size())));
    sendHeaderLine("");
    cgiWrite(body);
    cgiFlush();
    return 1;
}

}  // namespace qp
