// The data of the map page (fmt=mapdata): the request's features as plain
// GeoJSON, not zipped and not logged.
#pragma once

#include "request/request_context.h"

namespace qp {

// Sends the first `cap` features of the request as application/geo+json
// with X-Content-Type-Options: nosniff and returns 1; returns 0 with
// nothing written (after an administrator message) when the view cannot be
// shown in WGS 84, the query cannot be prepared or a geometry cannot be
// converted.
int writeMapData(RequestContext& request, long long cap);

}  // namespace qp
