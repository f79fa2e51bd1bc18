/*
 * Turns the area asked for in a request into an SQL condition on the view's geometry column.
 * resolveRequestBbox runs the steps in order: find the view's registration, settle the reference
 * system of the box, parse its numbers, have the database build and if need be transform the area,
 * and write the condition. A step that fails leaves a reason in `error` where the request is
 * refused, and the condition then stays unset. The finished condition first narrows the rows by
 * bounds and then tests the geometry itself.
 */
#include "query/bbox_sql.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so the decimal sign is a point, as SQL requires.
std::string shortestDouble(double value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return "0";
    return std::string(text, end);
}

std::optional<SpatialAccess> lookupSpatialAccess(sqlite3* db, const std::string& view) {
    // One row per registration; the index table is SpatiaLite's
    // idx_<table>_<column>, used only when geometry_columns says it is
    // enabled and the table is there.
    static const char* const kSql =
        "SELECT v.view_geometry, v.view_rowid, g.srid, "
        "CASE WHEN g.spatial_index_enabled = 1 AND EXISTS (SELECT 1 FROM sqlite_master "
        "WHERE type = 'table' AND name = 'idx_' || g.f_table_name || '_' || "
        "g.f_geometry_column COLLATE NOCASE) "
        "THEN 'idx_' || g.f_table_name || '_' || g.f_geometry_column ELSE '' END "
        "FROM views_geometry_columns AS v JOIN geometry_columns AS g "
        "ON lower(g.f_table_name) = lower(v.f_table_name) "
        "AND lower(g.f_geometry_column) = lower(v.f_geometry_column) "
        "WHERE lower(v.view_name) = lower(?1)";
    Statement statement = prepareStatement(db, kSql);
    // Preparing fails, for one, in a database without the geometry tables, and the view then
    // counts as not spatial.
    if (!statement) return std::nullopt;
    sqlite3_bind_text(statement.get(), 1, view.data(), static_cast<int>(view.size()),
                      SQLITE_TRANSIENT);
    std::optional<SpatialAccess> found;
    int rows = 0;
    // Reads on past the first row on purpose: a view registered with two geometry columns gives
    // two rows, and neither is picked.
    while (stepRow(statement.get()) == Step::Row) {
        ++rows;
        auto text = [&statement](int column) {
            const unsigned char* value = sqlite3_column_text(statement.get(), column);
            return std::string(value ? reinterpret_cast<const char*>(value) : "");
        };
        // The index table is the query's fourth column but the third member here; the SRID comes
        // last.
        found = SpatialAccess{text(0), text(1), text(3), sqlite3_column_int(statement.get(), 2)};
    }
    // The row count is tested first, so `found` is read only when it holds a value.
    if (rows != 1 || found->geometryColumn.empty() || found->rowidColumn.empty())
        return std::nullopt;
    return found;
}

std::optional<BoundingBox> parseBoundingBox(std::string_view text, bool lonLat,
                                            std::string* error) {
    std::vector<double> numbers;
    size_t start = 0;
    // Each part runs to the next comma. An empty part, as in "1,2,,4" or after a trailing comma,
    // is an error.
    while (true) {
        size_t comma = text.find(',', start);
        std::string_view part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        // std::from_chars does not take a leading plus sign, so it is removed beforehand.
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        double value = 0;
        auto [end, failure] = std::from_chars(part.data(), part.data() + part.size(), value);
        // The number must use up the whole part, so "1.5x" is refused. The finite test is needed
        // because from_chars also reads "inf" and "nan".
        if (part.empty() || failure != std::errc() || end != part.data() + part.size() ||
            !std::isfinite(value)) {
            *error = "bbox must be four comma-separated numbers: minx,miny,maxx,maxy";
            return std::nullopt;
        }
        numbers.push_back(value);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (numbers.size() != 4 && numbers.size() != 6) {
        *error = "bbox must be four comma-separated numbers: minx,miny,maxx,maxy";
        return std::nullopt;
    }
    BoundingBox box;
    // Six numbers carry heights, which are dropped: "1,2,0,3,4,9" gives minimum 1,2 and maximum
    // 3,4, taken from positions 3 and 4.
    const bool six = numbers.size() == 6;
    box.minX = numbers[0];
    box.minY = numbers[1];
    box.maxX = numbers[six ? 3 : 2];
    box.maxY = numbers[six ? 4 : 3];
    // Testing the lower bounds below and the upper bounds above is enough, since the order checks
    // that follow refuse a minimum greater than its maximum.
    if (lonLat && (box.minY < -90 || box.maxY > 90 || box.minX < -180 || box.maxX > 180)) {
        *error = "bbox in longitude and latitude must lie within -180,-90,180,90";
        return std::nullopt;
    }
    // Equal values pass, so a box may shrink to a line or a point.
    if (box.minY > box.maxY) {
        *error = "bbox: miny is greater than maxy";
        return std::nullopt;
    }
    if (box.minX > box.maxX) {
        *error = lonLat ? "bbox crossing the antimeridian (minx greater than maxx) is not "
                          "supported: ask for the two boxes on either side of it"
                        : "bbox: minx is greater than maxx";
        return std::nullopt;
    }
    return box;
}

std::optional<SearchArea> resolveSearchArea(sqlite3* db, const BoundingBox& box, int boxSrid,
                                            const SpatialAccess& access, std::string* error) {
    // The four numbers are bound as parameters; the SRIDs are integers and are written into the
    // text.
    const std::string mbr = sqlFormat("BuildMbr(?1, ?2, ?3, ?4, %d)", boxSrid);
    const std::string area =
        boxSrid == access.srid ? mbr : sqlFormat("Transform(%s, %d)", mbr.c_str(), access.srid);
    Statement statement = prepareStatement(
        db,
        "SELECT MbrMinX(a), MbrMinY(a), MbrMaxX(a), MbrMaxY(a), a FROM (SELECT " + area + " AS a)");
    if (!statement) {
        *error = "cannot prepare the bounding box: " + sqliteReason(db);
        return std::nullopt;
    }
    sqlite3_bind_double(statement.get(), 1, box.minX);
    sqlite3_bind_double(statement.get(), 2, box.minY);
    sqlite3_bind_double(statement.get(), 3, box.maxX);
    sqlite3_bind_double(statement.get(), 4, box.maxY);
    // Spatial functions can answer NULL instead of failing, so a row alone is no proof and the
    // area itself must be a blob.
    if (stepRow(statement.get()) != Step::Row ||
        sqlite3_column_type(statement.get(), 4) != SQLITE_BLOB) {
        *error = sqlFormat("the bounding box cannot be transformed from SRID %d to SRID %d",
                           boxSrid, access.srid);
        return std::nullopt;
    }
    SearchArea result;
    // A transformed box is in general no longer an upright rectangle, so its envelope covers more
    // than the area. buildBboxCondition may use the envelope as a full answer only when this is
    // true.
    result.rectangle = boxSrid == access.srid;
    result.envelope = BoundingBox{
        sqlite3_column_double(statement.get(), 0), sqlite3_column_double(statement.get(), 1),
        sqlite3_column_double(statement.get(), 2), sqlite3_column_double(statement.get(), 3)};
    // The bytes belong to the statement and are copied before it is finalized.
    result.geometry.assign(static_cast<const char*>(sqlite3_column_blob(statement.get(), 4)),
                           static_cast<size_t>(sqlite3_column_bytes(statement.get(), 4)));
    return result;
}

// Joins a cheap test on bounds with an exact one. For an untransformed box, qp_mbr_within on the
// bounds is offered as an alternative to ST_Intersects.
std::string buildBboxCondition(const SpatialAccess& access, const SearchArea& area) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string blob = "X'";
    // Writes each byte as two hex digits, high half first: 0x7C becomes "7C" in the blob literal.
    for (unsigned char byte : area.geometry) {
        blob.push_back(kHex[byte >> 4]);
        blob.push_back(kHex[byte & 15]);
    }
    blob.push_back('\'');
    const std::string geometry = "\"" + quotedName(access.geometryColumn) + "\"";
    const std::string minX = shortestDouble(area.envelope.minX);
    const std::string minY = shortestDouble(area.envelope.minY);
    const std::string maxX = shortestDouble(area.envelope.maxX);
    const std::string maxY = shortestDouble(area.envelope.maxY);
    std::string exact = "ST_Intersects(" + geometry + ", " + blob + ") = 1";
    if (area.rectangle)
        exact = "(qp_mbr_within(" + geometry + ", " + minX + ", " + minY + ", " + maxX + ", " +
                maxY + ") OR " + exact + ")";
    std::string candidates;
    // With an index, the rows come from its table by rowid; otherwise the bounds are worked out
    // for each geometry. Both use the same overlap test, edges included: for an area from x 10 to
    // 20, a geometry from 5 to 10 stays a candidate.
    if (!access.indexTable.empty()) {
        candidates = "\"" + quotedName(access.rowidColumn) + "\" IN (SELECT pkid FROM \"" +
                     quotedName(access.indexTable) +
                     "\" WHERE xmin <= " + shortestDouble(area.envelope.maxX) +
                     " AND xmax >= " + shortestDouble(area.envelope.minX) +
                     " AND ymin <= " + shortestDouble(area.envelope.maxY) +
                     " AND ymax >= " + shortestDouble(area.envelope.minY) + ")";
    } else {
        candidates = "MbrMaxX(" + geometry + ") >= " + minX + " AND MbrMinX(" + geometry +
                     ") <= " + maxX + " AND MbrMaxY(" + geometry + ") >= " + minY +
                     " AND MbrMinY(" + geometry + ") <= " + maxY;
    }
    // The outer brackets let the condition be joined to others as one unit.
    return "(" + candidates + " AND " + exact + ")";
}

namespace {

// The SRID a bbox-crs names: "EPSG:n", the OGC URI of EPSG n, or CRS84.
std::optional<int> sridOfBboxCrs(const std::string& text) {
    static const std::string kEpsgUri = "http://www.opengis.net/def/crs/EPSG/0/";
    if (text == "http://www.opengis.net/def/crs/OGC/1.3/CRS84" || text == "CRS84") return 4326;
    std::string digits;
    if (text.rfind(kEpsgUri, 0) == 0)
        digits = text.substr(kEpsgUri.size());
    else if (text.size() > 5 && equalsIgnoreCase(text.substr(0, 5), "EPSG:"))
        digits = text.substr(5);
    // At most nine digits are taken, so the largest value, 999999999, fits an int and std::stoi
    // cannot overflow.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(digits);
}

}  // namespace

bool resolveRequestBbox(RequestContext& request, std::string* error) {
    // Cleared before anything can fail, so a condition from an earlier call does not outlive a
    // refused box. A request without a box succeeds with no condition.
    request.bboxCondition.reset();
    if (!request.bbox) return true;
    const std::string view = request.vw.value_or("");
    std::optional<SpatialAccess> access = lookupSpatialAccess(request.db, view);
    if (!access) {
        *error = "bbox: only a spatial dataset can be queried by area; '" + view +
                 "' has no registered geometry";
        return false;
    }
    // Without a named reference system the box is read as longitude and latitude, whatever the
    // dataset uses.
    int boxSrid = 4326;
    if (request.bboxCrs) {
        std::optional<int> srid = sridOfBboxCrs(*request.bboxCrs);
        // Besides 4326, only the dataset's own system is accepted, and that one needs no
        // transformation.
        if (!srid || (*srid != 4326 && *srid != access->srid)) {
            *error = sqlFormat("bbox-crs: '%s' is neither EPSG:4326 nor the dataset's EPSG:%d",
                               request.bboxCrs->c_str(), access->srid);
            return false;
        }
        boxSrid = *srid;
    }
    // The degree limits follow the system of the box, not that of the dataset.
    std::optional<BoundingBox> box = parseBoundingBox(*request.bbox, boxSrid == 4326, error);
    if (!box) return false;
    std::optional<SearchArea> area = resolveSearchArea(request.db, *box, boxSrid, *access, error);
    if (!area) return false;
    request.bboxCondition = buildBboxCondition(*access, *area);
    return true;
}

}  // namespace qp
