/*
 * Decides which views are served as collections and describes them in JSON and HTML.
 * openCollection is the gate: it checks a view and gathers its spatial access, GeoJSON source,
 * columns and temporal column into a Collection, which the other functions read without changing.
 * listCollectionIds runs that same gate over the visible views, so a listed id is one that could
 * be opened. Extents are not kept in the Collection but queried each time collectionJson runs.
 */
#include "ogcapi/collections.h"

#include <algorithm>

#include "cgi/output.h"
#include "config/offers.h"
#include "download/kit/view_geometry.h"
#include "query/catalog.h"
#include "query/value_check.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {
namespace {

// Only the type is lowered, so the word has to be given in lower case.
bool containsWord(const std::string& type, const char* word) {
    return lowerCaseAscii(type).find(word) != std::string::npos;
}

// DATETIME is covered by "date"; a column declared plain TIME does not count as temporal.
bool isTemporalType(const std::string& type) {
    return containsWord(type, "date") || containsWord(type, "timestamp");
}

std::vector<CollectionColumn> readColumns(sqlite3* db, const std::string& view) {
    std::vector<CollectionColumn> columns;
    // The names and types are moved out of the temporary list, and the order of the view's columns
    // is kept. Queryables, and the choice of the temporal column, follow that order.
    for (DeclaredColumn& column : declaredColumns(db, view))
        columns.push_back({std::move(column.name), std::move(column.type)});
    return columns;
}

// The JSON Schema type of a declared column type, empty when it says none.
const char* schemaType(const std::string& type) {
    const std::string lower = lowerCaseAscii(type);
    if (lower.empty()) return "";
    // The first match wins, so the order of the tests matters, and "int" comes first as in
    // SQLite's own affinity rules. BIGINT gives integer, DECIMAL(10,2) gives number and
    // VARCHAR(20) gives string.
    if (lower.find("int") != std::string::npos) return "integer";
    if (lower.find("real") != std::string::npos || lower.find("floa") != std::string::npos ||
        lower.find("doub") != std::string::npos || lower.find("num") != std::string::npos ||
        lower.find("dec") != std::string::npos)
        return "number";
    if (lower.find("bool") != std::string::npos) return "boolean";
    if (lower.find("char") != std::string::npos || lower.find("clob") != std::string::npos ||
        lower.find("text") != std::string::npos || isTemporalType(lower))
        return "string";
    return "";
}

// The geometry type of a registration's code, as the queryables' format
// names it.
const char* geometryFormat(int typeCode) {
    static const char* const kFormats[] = {"geometry-any",         "geometry-point",
                                           "geometry-linestring",  "geometry-polygon",
                                           "geometry-multipoint",  "geometry-multilinestring",
                                           "geometry-multipolygon"};
    // The base type is the index into the table, for instance 3 for geometry-polygon. A code that
    // cannot be resolved, or whose base lies outside the seven entries, falls back to geometry-any
    // instead of reading past the array.
    const std::optional<GeometryType> type = geometryTypeOf(typeCode);
    if (!type || type->base < 0 || type->base >= static_cast<int>(std::size(kFormats)))
        return "geometry-any";
    return kFormats[type->base];
}

// The extent of the collection in longitude and latitude: the table's
// spatial index when it has one (its boxes are rounded outward), else the
// view's geometries; none for an empty view.
std::optional<BoundingBox> extentOf(sqlite3* db, const Collection& collection) {
    const SpatialAccess& access = collection.access;
    // With an index the box comes from the stored boxes and no geometry has to be read; without
    // one, Extent goes through the geometries of the whole view. Both queries return the same four
    // columns in the order minX, minY, maxX, maxY, so the code below need not know which one ran.
    std::string envelope =
        access.indexTable.empty()
            ? "SELECT MbrMinX(e), MbrMinY(e), MbrMaxX(e), MbrMaxY(e) FROM (SELECT Extent(\"" +
                  quotedName(access.geometryColumn) + "\") AS e FROM \"" +
                  quotedName(collection.id) + "\")"
            : "SELECT min(xmin), min(ymin), max(xmax), max(ymax) FROM \"" +
                  quotedName(access.indexTable) + "\"";
    // An aggregate without GROUP BY returns a row even for an empty view. The NULL in its first
    // column is therefore what tells "no extent" apart from a box at 0, 0, since
    // sqlite3_column_double would read NULL as 0.
    Statement statement = prepareStatement(db, envelope);
    if (!statement || stepRow(statement.get()) != Step::Row ||
        sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    BoundingBox box{
        sqlite3_column_double(statement.get(), 0), sqlite3_column_double(statement.get(), 1),
        sqlite3_column_double(statement.get(), 2), sqlite3_column_double(statement.get(), 3)};
    // A box in 4326 is already in longitude and latitude, so the second query is skipped.
    if (access.srid == 4326) return box;
    // The box is transformed as a rectangle and then boxed again, because its sides need not stay
    // parallel to the axes in the other CRS. The SRID is an int printed into the SQL, while the
    // coordinates are bound and so keep their full precision.
    Statement transform = prepareStatement(
        db, sqlFormat("SELECT MbrMinX(a), MbrMinY(a), MbrMaxX(a), MbrMaxY(a) FROM (SELECT "
                      "Transform(BuildMbr(?1, ?2, ?3, ?4, %d), 4326) AS a)",
                      access.srid));
    if (!transform) return std::nullopt;
    sqlite3_bind_double(transform.get(), 1, box.minX);
    sqlite3_bind_double(transform.get(), 2, box.minY);
    sqlite3_bind_double(transform.get(), 3, box.maxX);
    sqlite3_bind_double(transform.get(), 4, box.maxY);
    // Transform gives NULL when it cannot convert the box; the description then goes out without a
    // spatial extent.
    if (stepRow(transform.get()) != Step::Row ||
        sqlite3_column_type(transform.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return BoundingBox{
        sqlite3_column_double(transform.get(), 0), sqlite3_column_double(transform.get(), 1),
        sqlite3_column_double(transform.get(), 2), sqlite3_column_double(transform.get(), 3)};
}

// The first and last value of the temporal column, as texts.
std::optional<std::pair<std::string, std::string>> temporalExtentOf(sqlite3* db,
                                                                    const Collection& c) {
    if (c.temporalColumn.empty()) return std::nullopt;
    const std::string column = "\"" + quotedName(c.temporalColumn) + "\"";
    // min and max skip NULLs, so both are NULL exactly when the column holds no value at all.
    // Testing the first one is enough before both texts are read.
    Statement statement = prepareStatement(
        db, "SELECT min(" + column + "), max(" + column + ") FROM \"" + quotedName(c.id) + "\"");
    if (!statement || stepRow(statement.get()) != Step::Row ||
        sqlite3_column_type(statement.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return std::pair{
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0))),
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1)))};
}

// Takes the first registered geometry of the view. A failed listing and a view without a
// registration both give 0, so the caller has no error to handle.
int registeredTypeCode(sqlite3* db, const std::string& view) {
    const std::optional<std::vector<ViewGeometry>> geometries = listViewGeometries(db, view);
    if (!geometries) return 0;
    for (const ViewGeometry& geometry : *geometries)
        if (geometry.registered) return geometry.typeCode;
    return 0;
}

}  // namespace

std::optional<std::vector<std::string>> listCollectionIds(RequestContext& request) {
    const VisibleViews views = listVisibleViews(request);
    // A failed listing gives nullopt, which callers can tell from an empty list, the answer when
    // no visible view qualifies.
    if (!views.ok) return std::nullopt;
    std::vector<std::string> ids;
    // Each view is opened in full and the result dropped, which costs several queries per view but
    // keeps this list in step with openCollection. A condition added there applies here as well.
    for (const std::string& view : views.names)
        if (openCollection(request, view)) ids.push_back(view);
    return ids;
}

std::optional<Collection> openCollection(RequestContext& request, const std::string& id) {
    // Hidden views are refused just like unknown ones, so a caller cannot tell from the result
    // that such a view exists.
    if (id.empty() || isHiddenView(request.settings, id)) return std::nullopt;
    const std::optional<std::vector<std::string>> views = listViews(request.db);
    // The id has to equal a listed name byte for byte. SQLite itself ignores ASCII case in names,
    // so without this test one view would answer under several ids.
    if (!views || std::find(views->begin(), views->end(), id) == views->end()) return std::nullopt;
    std::optional<SpatialAccess> access = lookupSpatialAccess(request.db, id);
    // Without a positive SRID the coordinates belong to no known CRS and could not be transformed
    // to WGS 84.
    if (!access || access->srid <= 0) return std::nullopt;
    Collection collection;
    collection.id = id;
    collection.access = *access;
    // The GeoJSON check reads the request's view: the collection's, for it.
    const Text view = request.vw;
    // Both members are saved here and put back right after the lookup, before its result is
    // tested, so the early return leaves the request unchanged too. A return added between the
    // change and the restoring would leave the request on the wrong view, which matters when
    // listCollectionIds goes on to the next one.
    const Text mode = request.q;
    request.vw = id;
    request.q.reset();
    std::optional<GeoJsonSource> source = lookupGeoJsonSource(request, "OGC API collection");
    request.vw = view;
    request.q = mode;
    if (!source) return std::nullopt;
    collection.source = *source;
    // Features take their id from the same rowid column that the items pages sort by and look
    // features up by.
    collection.source.idColumn = access->rowidColumn;
    collection.columns = readColumns(request.db, id);
    for (const CollectionColumn& column : collection.columns) {
        // The first temporal column in view order is chosen and the loop stops there, so the order
        // of columns in the view decides which one datetime filters use. If none is found the name
        // stays empty, and the temporal extent and filter are left out.
        if (!equalsIgnoreCase(column.name, access->geometryColumn) &&
            isTemporalType(column.declaredType)) {
            collection.temporalColumn = column.name;
            break;
        }
    }
    return collection;
}

std::vector<std::string> collectionCrs(const Collection& collection) {
    // CRS84 comes first for every collection. A view stored in 4326 gets no second entry, since
    // here 4326 is offered under the CRS84 URI.
    std::vector<std::string> crs{kCrs84Uri};
    if (collection.access.srid != 4326) crs.push_back(epsgUri(collection.access.srid));
    return crs;
}

std::string storageCrs(const Collection& collection) {
    // Follows the same rule as collectionCrs, so the storage CRS is one of the URIs listed there.
    return collection.access.srid == 4326 ? kCrs84Uri : epsgUri(collection.access.srid);
}

std::optional<int> sridOfCrs(const Collection& collection, const std::string& uri) {
    // Accepts exactly the URIs that collectionCrs lists. For a view stored in 4326 the EPSG URI of
    // 4326 is therefore refused, and only the CRS84 one works.
    if (uri == kCrs84Uri) return 4326;
    if (collection.access.srid != 4326 && uri == epsgUri(collection.access.srid))
        return collection.access.srid;
    return std::nullopt;
}

bool isQueryable(const Collection& collection, const std::string& name) {
    // The geometry is excluded without regard to case, while the other names have to match
    // exactly: a column "Name" is not queryable as "name".
    if (equalsIgnoreCase(name, collection.access.geometryColumn)) return false;
    for (const CollectionColumn& column : collection.columns)
        if (column.name == name) return true;
    return false;
}

std::string collectionJson(ServiceRequest& service, const Collection& collection) {
    // The id is escaped as a path segment here, while in the members below it is written as a JSON
    // string; the two escapings are not interchangeable.
    const std::string href = service.base + "/collections/" + pathEscape(collection.id);
    std::string out = "{\"id\":";
    appendJsonString(out, collection.id);
    out += ",\"title\":";
    appendJsonString(out, collection.id);
    out += ",\"itemType\":\"feature\"";
    // Both extents are optional. A query that fails or finds nothing leaves out its part of the
    // description instead of failing the whole answer.
    const std::optional<BoundingBox> extent = extentOf(service.request.db, collection);
    const auto temporal = temporalExtentOf(service.request.db, collection);
    if (extent || temporal) {
        out += ",\"extent\":{";
        if (extent) {
            // The bbox is an array of boxes and the interval below an array of intervals, hence
            // the double brackets around a single entry.
            out += "\"spatial\":{\"bbox\":[[" + shortestDouble(extent->minX) + "," +
                   shortestDouble(extent->minY) + "," + shortestDouble(extent->maxX) + "," +
                   shortestDouble(extent->maxY) + "]],\"crs\":";
            appendJsonString(out, kCrs84Uri);
            out += "}";
        }
        if (temporal) {
            // The comma is needed only when the spatial part came first; a collection with just a
            // temporal extent has to start its object without one.
            if (extent) out += ",";
            out += "\"temporal\":{\"interval\":[[";
            appendJsonString(out, temporal->first);
            out += ",";
            appendJsonString(out, temporal->second);
            out += "]]}";
        }
        out += "}";
    }
    out += ",\"crs\":[";
    bool first = true;
    for (const std::string& crs : collectionCrs(collection)) {
        if (!first) out += ",";
        first = false;
        appendJsonString(out, crs);
    }
    out += "],\"storageCrs\":";
    appendJsonString(out, storageCrs(collection));
    out += ",\"links\":[";
    // Each link but the last is followed by a comma, so a link added at the end needs one put
    // before it.
    out += jsonLink(href + "?f=json", "self", "application/json", "This collection") + ",";
    out += jsonLink(href + "?f=html", "alternate", "text/html", "This collection as HTML") + ",";
    out += jsonLink(href + "/items?f=json", "items", "application/geo+json", "Features") + ",";
    out += jsonLink(href + "/items?f=html", "items", "text/html", "Features as HTML") + ",";
    out +=
        jsonLink(href + "/queryables?f=json", "http://www.opengis.net/def/rel/ogc/1.0/queryables",
                 "application/schema+json", "Queryables");
    out += "]}";
    return out;
}

std::string collectionHtml(ServiceRequest& service, const Collection& collection) {
    const std::string href = service.base + "/collections/" + pathEscape(collection.id);
    // The URL is put together first and then escaped as a whole for the attribute, so its query
    // part is covered along with the id.
    std::string out = "<h2><a href=\"" + htmlEscape(href + "?f=html") + "\">" +
                      htmlEscape(collection.id) + "</a></h2>\n<ul>\n";
    out += "<li><a href=\"" + htmlEscape(href + "/items?f=html") + "\">Features</a></li>\n";
    out += "<li><a href=\"" + htmlEscape(href + "/queryables?f=html") + "\">Queryables</a></li>\n";
    out += "<li>Storage CRS: " + htmlEscape(storageCrs(collection)) + "</li>\n";
    if (!collection.temporalColumn.empty())
        out += "<li>Temporal column: " + htmlEscape(collection.temporalColumn) + "</li>\n";
    out += "</ul>\n";
    return out;
}

// Describes every column in view order. The geometry is listed too, with its format and role,
// although isQueryable refuses it as a plain name=value parameter.
std::string queryablesJson(ServiceRequest& service, const Collection& collection) {
    std::string out = "{\"$schema\":\"https://json-schema.org/draft/2020-12/schema\",\"$id\":";
    appendJsonString(out,
                     service.base + "/collections/" + pathEscape(collection.id) + "/queryables");
    out += ",\"type\":\"object\",\"title\":";
    appendJsonString(out, collection.id);
    out += ",\"properties\":{";
    bool first = true;
    for (const CollectionColumn& column : collection.columns) {
        if (!first) out += ",";
        first = false;
        appendJsonString(out, column.name);
        out += ":{\"title\":";
        appendJsonString(out, column.name);
        if (equalsIgnoreCase(column.name, collection.access.geometryColumn)) {
            out += ",\"format\":";
            // The type code is looked up only when the geometry column is reached, so the database
            // is asked for it nowhere else in the loop.
            appendJsonString(out,
                             geometryFormat(registeredTypeCode(service.request.db, collection.id)));
            out += ",\"x-ogc-role\":\"primary-geometry\"";
        } else {
            const char* type = schemaType(column.declaredType);
            // An expression column has no declared type; leaving out "type" lets the schema accept
            // any value instead of claiming a wrong one.
            if (*type) {
                out += ",\"type\":";
                appendJsonString(out, type);
            }
            // Temporal columns get a format on top of the type "string". DATETIME and TIMESTAMP
            // contain "time" and give date-time, while a plain DATE gives date.
            if (isTemporalType(column.declaredType)) {
                out += ",\"format\":";
                appendJsonString(out,
                                 containsWord(column.declaredType, "time") ? "date-time" : "date");
            }
            // Marks the column whose value serves as the feature's id. A view that names its rowid
            // column in another case gets no mark, as this comparison is exact.
            if (column.name == collection.access.rowidColumn) out += ",\"x-ogc-role\":\"id\"";
        }
        out += "}";
    }
    out += "},\"additionalProperties\":false}\n";
    return out;
}

}  // namespace qp
