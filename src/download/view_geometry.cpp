/*
 * Picks the one registered geometry of the request's view from the catalog's list; a request
 * without a view gives nothing.
 */
#include "download/view_geometry.h"

#include "query/catalog.h"

namespace qp {

std::optional<RegisteredGeometry> lookupRegisteredGeometry(const RequestContext& request) {
    if (!request.vw) return std::nullopt;
    bool ok = false;
    std::optional<RegisteredGeometry> found;
    int registrations = 0;
    for (const ViewGeometry& geometry : listViewGeometries(schemaOf(request), *request.vw, &ok)) {
        if (!geometry.registered) continue;
        // Counted before the column check, so a registration without a column still makes another
        // one ambiguous.
        ++registrations;
        if (!geometry.column) continue;
        found = RegisteredGeometry{geometry.typeCode, *geometry.column, geometry.srid};
    }
    if (!ok || registrations != 1) return std::nullopt;
    return found;
}

}  // namespace qp
