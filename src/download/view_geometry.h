// The registered geometry of a spatial view as the Shapefile and SpatiaLite
// downloads need it: the view's one registration (read by the catalog's
// listViewGeometries) with the geometry_columns row behind it.
#pragma once

#include <optional>
#include <string>

#include "request/request_context.h"

namespace qp {

struct RegisteredGeometry {
    int typeCode = 0;    // geometry_columns.geometry_type
    std::string column;  // the view's geometry column
    int srid = -1;
};

// The one registration of the request's view (names compared ignoring
// case); nothing when the query fails, finds none or finds several.
std::optional<RegisteredGeometry> lookupRegisteredGeometry(const RequestContext& request);

}  // namespace qp
