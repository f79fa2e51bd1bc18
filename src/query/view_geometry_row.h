// One geometry registration of a view, the record the catalog reads and the
// schema memo keeps.
#pragma once

#include "support/text.h"

namespace qp {

// One views_geometry_columns row of a view, with the geometry_columns row
// of the table column behind it when there is one.
struct ViewGeometry {
    Text column;              // the view's geometry column (view_geometry)
    bool registered = false;  // a geometry_columns row stands behind it
    int typeCode = 0;         // geometry_columns.geometry_type, when registered
    int srid = -1;            // geometry_columns.srid, when registered
};

}  // namespace qp
