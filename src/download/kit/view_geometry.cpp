/*
 * Reads a view's single geometry registration from the catalog, splits type codes into two table
 * indexes, and fetches projection text by SRID. The lookup keeps the code raw, so an unknown one
 * surfaces only when geometryTypeOf decodes it. That range check keeps both name tables in bounds.
 */
#include "download/kit/view_geometry.h"

#include "query/catalog.h"
#include "support/sqlite_handles.h"

namespace qp {

const char* GeometryType::name() const {
    static const char* const kNames[] = {
        "GEOMETRY",   "POINT",           "LINESTRING",   "POLYGON",
        "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
    return kNames[base];
}

const char* GeometryType::dimensionName() const {
    static const char* const kNames[] = {"XY", "XYZ", "XYM", "XYZM"};
    return kNames[dimensions];
}

std::optional<GeometryType> geometryTypeOf(long long code) {
    // The remainder of a negative code is zero or negative, so -1 would pass the upper bounds
    // below and index before the tables.
    if (code < 0) return std::nullopt;
    // 3006 gives base 6 and dimensions 3, a MULTIPOLYGON in XYZM; 1008 gives base 8 and is
    // refused.
    const GeometryType type{static_cast<int>(code % 1000), static_cast<int>(code / 1000)};
    if (type.base > 7 || type.dimensions > 3) return std::nullopt;
    return type;
}

std::string prjText(const RequestContext& request, int srid) {
    TableResult table(
        request.db,
        sqlFormat("SELECT srtext FROM spatial_ref_sys WHERE srid = %d AND srtext IS NOT NULL",
                  srid));
    if (!table.ok() || table.rows() < 1) return std::string();
    const char* srtext = table.cell(table.rows() - 1, 0);
    return std::string(srtext ? srtext : "") + "\r\n";
}

std::optional<RegisteredGeometry> lookupRegisteredGeometry(const RequestContext& request) {
    if (!request.vw) return std::nullopt;
    const std::optional<std::vector<ViewGeometry>> geometries =
        listViewGeometries(schemaOf(request), *request.vw);
    if (!geometries) return std::nullopt;
    std::optional<RegisteredGeometry> found;
    int registrations = 0;
    for (const ViewGeometry& geometry : *geometries) {
        if (!geometry.registered) continue;
        // Counted before the column check, so a registration without a column still makes a second
        // one ambiguous.
        ++registrations;
        if (!geometry.column) continue;
        found = RegisteredGeometry{geometry.typeCode, *geometry.column, geometry.srid};
    }
    if (registrations != 1) return std::nullopt;
    return found;
}

}  // namespace qp
