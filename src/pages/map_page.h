// The map of the results (fmt=map): the features of the current query
// drawn with Leaflet in the results frame, their data fetched from the
// program itself (fmt=mapdata).
#pragma once

#include "request/request_context.h"

namespace qp {

// Whether the instance offers the map: LabelOutputMap and LeafletUrl set.
bool mapConfigured(const InstanceSettings& settings);

// The most features the map shows: MaxMapFeatures (5000 when not set),
// and at most MaxResultSetRows when that is set.
long long mapFeatureCap(const InstanceSettings& settings);

// Writes the map page (after the driver's HTML header). The request's view
// must have been accepted for a WGS 84 answer already. A request whose
// statement cannot be prepared gets the page without a map.
void writeMapPage(RequestContext& request);

}  // namespace qp
