#include "download/kit/view_geometry.h"

#include "query/catalog.h"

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
    if (code < 0) return std::nullopt;
    const GeometryType type{static_cast<int>(code % 1000), static_cast<int>(code / 1000)};
    if (type.base > 7 || type.dimensions > 3) return std::nullopt;
    return type;
}

std::optional<RegisteredGeometry> lookupRegisteredGeometry(const RequestContext& request) {
    if (!request.vw) return std::nullopt;
    bool ok = false;
    std::optional<RegisteredGeometry> found;
    int registrations = 0;
    for (const ViewGeometry& geometry : listViewGeometries(schemaOf(request), *request.vw, &ok)) {
        if (!geometry.registered) continue;
        ++registrations;
        if (!geometry.column) continue;
        found = RegisteredGeometry{geometry.typeCode, *geometry.column, geometry.srid};
    }
    if (!ok || registrations != 1) return std::nullopt;
    return found;
}

}  // namespace qp
