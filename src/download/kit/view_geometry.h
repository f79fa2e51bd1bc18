// The registered geometry of a spatial view as the downloads need it: the
// view's one registration (read by the catalog's listViewGeometries) with the
// geometry_columns row behind it, and the geometry type code decoded once.
#pragma once

#include <optional>
#include <string>

#include "request/request_context.h"

namespace qp {

// A geometry type code as geometry_columns and ISO WKB write it: the base
// type 0-7 plus 1000 for Z, 2000 for M, 3000 for Z and M.
struct GeometryType {
    int base = 0;        // 0 GEOMETRY (a column of mixed types), 1 POINT ... 7 GEOMETRYCOLLECTION
    int dimensions = 0;  // 0 XY, 1 XYZ, 2 XYM, 3 XYZM

    bool hasZ() const { return dimensions == 1 || dimensions == 3; }
    bool hasM() const { return dimensions == 2 || dimensions == 3; }
    // "GEOMETRY", "POINT" ... "GEOMETRYCOLLECTION".
    const char* name() const;
    // "XY", "XYZ", "XYM" or "XYZM".
    const char* dimensionName() const;
    // Whether the Shapefile has a shape type for it: POINT to MULTIPOLYGON,
    // any dimensions (collections and mixed columns have none).
    bool hasShapeType() const { return base >= 1 && base <= 6; }
};

// The type of a code (0-7, 1000-1007, 2000-2007, 3000-3007); nothing for any
// other code.
std::optional<GeometryType> geometryTypeOf(long long code);

struct RegisteredGeometry {
    int typeCode = 0;    // geometry_columns.geometry_type
    std::string column;  // the view's geometry column
    int srid = -1;
    // The decoded type code; nothing for a code geometryTypeOf does not know.
    std::optional<GeometryType> type() const { return geometryTypeOf(typeCode); }
};

// The projection text of an SRID as a .prj file holds it: its srtext and
// "\r\n"; empty when spatial_ref_sys has no srtext for it.
std::string prjText(const RequestContext& request, int srid);

// The one registration of the request's view (names compared ignoring
// case); nothing when the query fails, finds none or finds several.
std::optional<RegisteredGeometry> lookupRegisteredGeometry(const RequestContext& request);

}  // namespace qp
