// A database of spatial views for the GeoJSON, GeoPackage and map tests:
//   punti         POINT, SRID 4326, 6 rows (id 1..6): non-ASCII column
//                 names (località, 名前), Greek/Chinese/emoji texts, a text
//                 with control characters, a hostile markup text, reals
//                 (1e300, -0.5, 2.0), a large integer, a BLOB, one row
//                 (id 5) with a NULL geometry
//   boreholes_z   POINT XYZ, SRID 32632 (UTM 32N), 3 rows: id, depth
//   mixed_shapes  GEOMETRY, SRID 4326, 4 rows: point, line, polygon with a
//                 hole, multipolygon
//   srid_zero     POINT, SRID 0, 1 row
//   srid_unknown  POINT, SRID 990001 (in spatial_ref_sys, unknown to PROJ)
//   plain_notes   a view without geometry
#pragma once

#include <string>

namespace qptest {

// The path of the database, built once per test process and removed at exit.
const std::string& geoFixtureDatabase();

}  // namespace qptest
