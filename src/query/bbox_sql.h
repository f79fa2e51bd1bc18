// The bounding-box condition: the rows of a spatial view whose geometry
// intersects a box. The candidates come from the spatial index of the table
// behind the view (views_geometry_columns names the table, its geometry
// column and the view's column holding the table's rowid) when the table
// has one, otherwise from a scan comparing each geometry's MBR; an exact
// intersection test follows either way.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "request/request_context.h"

namespace qp {

// A box as minimum and maximum x (longitude) and y (latitude).
struct BoundingBox {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// What the condition needs of a view, read once.
struct SpatialAccess {
    std::string geometryColumn;  // the view's geometry column
    std::string rowidColumn;     // the view's column holding the table's rowid
    std::string indexTable;      // the R*Tree of the table's geometry; empty: none
    int srid = -1;               // the geometry's SRID
};

// The access of a view with exactly one registration in
// views_geometry_columns backed by geometry_columns; none otherwise.
std::optional<SpatialAccess> lookupSpatialAccess(sqlite3* db, const std::string& view);

// Parses "minx,miny,maxx,maxy" (blanks allowed around the numbers; six
// numbers give minx,miny,minz,maxx,maxy,maxz and the heights are left
// aside). With `lonLat` the values are longitudes and latitudes: latitudes
// within [-90, 90], longitudes within [-180, 180]. A box whose minx exceeds
// its maxx (across the antimeridian in longitudes) is refused, and so is a
// miny above maxy. On failure the message says what is wrong.
std::optional<BoundingBox> parseBoundingBox(std::string_view text, bool lonLat, std::string* error);

// The box as the view's CRS sees it: its envelope, for the index, and the
// area itself as a SpatiaLite geometry, for the exact test. A box in
// another CRS (`boxSrid`) is transformed by SpatiaLite's Transform; none,
// with a message, when that fails.
struct SearchArea {
    BoundingBox envelope;
    std::string geometry;    // SpatiaLite blob in the view's SRID
    bool rectangle = false;  // the area is its envelope (the box was in the view's CRS)
};
std::optional<SearchArea> resolveSearchArea(sqlite3* db, const BoundingBox& box, int boxSrid,
                                            const SpatialAccess& access, std::string* error);

// The condition as SQL text without parameters (its values are numbers and
// a geometry the program made, written as literals), to AND into a WHERE:
//   "rowid" IN (SELECT pkid FROM "idx_t_g" WHERE <envelope overlap>)
//       AND ST_Intersects("geom", X'...') = 1
// or, without an index, the geometry's MBR against the envelope on the scan
// before the exact test. When the area is its envelope, a geometry whose
// MBR lies inside it intersects it: only those across its edges go to
// ST_Intersects.
std::string buildBboxCondition(const SpatialAccess& access, const SearchArea& area);

// Makes the request's bbox (and bbox-crs) into its bboxCondition over the
// request's view; false, with the message for the user, when the view is
// not spatial, the box is malformed or its CRS is neither CRS84 (EPSG:4326,
// the default) nor the view's own. True and nothing set without a box.
bool resolveRequestBbox(RequestContext& request, std::string* error);

// A double as the shortest text that reads back to the same value.
std::string shortestDouble(double value);

}  // namespace qp
