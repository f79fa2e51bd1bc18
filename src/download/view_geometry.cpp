#include "download/view_geometry.h"

#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

std::optional<RegisteredGeometry> lookupRegisteredGeometry(const RequestContext& request) {
    TableResult table(request.db,
                      sqlFormat("SELECT g.geometry_type, v.view_geometry, g.srid "
                                "FROM views_geometry_columns AS v JOIN geometry_columns AS g ON "
                                "(g.f_table_name = v.f_table_name AND "
                                "g.f_geometry_column = v.f_geometry_column) "
                                "WHERE Lower(v.view_name) = Lower(%Q)",
                                cstr(request.vw)));
    if (!table.ok() || table.rows() != 1 || table.columns() < 3) return std::nullopt;
    const char* type = table.cell(0, 0);
    const char* column = table.cell(0, 1);
    const char* srid = table.cell(0, 2);
    if (!column) return std::nullopt;
    RegisteredGeometry geometry;
    geometry.typeCode = parseInt(type ? type : "");
    geometry.column = column;
    geometry.srid = parseInt(srid ? srid : "");
    return geometry;
}

}  // namespace qp
