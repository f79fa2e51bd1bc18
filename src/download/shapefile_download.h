// The Shapefile download's own lookups: the view's geometry with the shape
// types the writer accepts, and the projection file of an SRID.
#pragma once

#include <optional>
#include <string>

#include "download/kit/view_geometry.h"
#include "request/request_context.h"

namespace qp {

// Whether a geometry type code has a Shapefile shape type: 1 to 6 with or
// without Z and M (1001-1006, 2001-2006, 3001-3006); collections and every
// other code do not.
bool shapefileTypeAccepted(int typeCode);

// The view's registered geometry (column, type code, SRID) when it is
// registered once and of an accepted type; nothing otherwise.
std::optional<RegisteredGeometry> lookupShapefileGeometry(const RequestContext& request);

// Writes the SRID's srtext and "\r\n" into "<basePath>.prj". The file must
// already exist as a regular file (the request created it); it is rewritten,
// never created, and a symlink at the name is not followed. 1 when written;
// 0 when the SRID has no srtext or the file cannot be written.
int writePrjFile(const RequestContext& request, const std::string& basePath, int srid);

}  // namespace qp
