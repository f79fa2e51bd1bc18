// The SpatiaLite download's own lookups: the view's geometry as the words
// AddGeometryColumn takes, and the name of the new table's primary key.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include "request/request_context.h"

namespace qp {

struct SpatialiteGeometry {
    std::string column;     // the view's geometry column
    std::string type;       // "GEOMETRY", "POINT" ... "GEOMETRYCOLLECTION"
    std::string dimension;  // "XY", "XYZ", "XYM" or "XYZM"
    int srid = -1;
};

// The type and dimension words of a geometry type code (0-7, 1000-1007,
// 2000-2007, 3000-3007; 0 is GEOMETRY, a column of mixed types); nothing for
// any other code.
std::optional<SpatialiteGeometry> spatialiteGeometryWords(int typeCode);

// The view's registered geometry when it is registered once with a known
// type code; nothing otherwise (the table then has no spatial column).
std::optional<SpatialiteGeometry> lookupSpatialiteGeometry(const RequestContext& request);

// "uid", or the first of "rowid_1", "rowid_2", ... that no result column of
// the statement bears (names compared ignoring ASCII case).
std::string primaryKeyName(sqlite3_stmt* statement);

}  // namespace qp
