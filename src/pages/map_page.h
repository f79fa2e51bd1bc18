// The map of the results (fmt=map): the features of the current query
// drawn with Leaflet in the results frame, their data fetched from the
// program itself (fmt=mapdata). Whether an instance offers it and how many
// features it shows are settings questions (config/offers.h).
#pragma once

#include "request/request_context.h"

namespace qp {

// Writes the map page through the current transport, after the driver's
// HTML header. Needs the request's database open and its view accepted for
// a WGS 84 answer already (lookupGeoJsonSource). A request whose statement
// cannot be prepared gets the page without a map.
void writeMapPage(RequestContext& request);

}  // namespace qp
