/*
 * Turns query rows into GeoJSON text in a caller's string and decides beforehand whether the view
 * can be shown in WGS 84. The source lookup runs first and yields the column and SRID that the
 * writer's constructor uses to find the geometry and prepare one conversion statement. That
 * statement is then reused for each row. The writer never steps the query: the caller does, and
 * each feature is read from whatever row is current. A failed feature leaves its unfinished text
 * in the buffer, so the caller has to give up the whole output.
 */
#include "download/geojson_features.h"

#include <cmath>
#include <cstring>

#include "cgi/output.h"
#include "download/kit/blob_text.h"
#include "download/kit/declared_types.h"
#include "download/kit/view_geometry.h"
#include "request/decode.h"
#include "support/diagnostics.h"
#include "support/number_text.h"
#include "support/text.h"

namespace qp {
namespace {

// Decimals of the coordinates written: 1e-9 degrees is well below a
// millimetre.
constexpr int kCoordinateDecimals = 9;

// Whether PROJ transforms the view's first geometry to WGS 84; a view
// without any geometry passes (there is nothing to transform).
bool projTransforms(const RequestContext& request, const RegisteredGeometry& geometry) {
    const std::string column = quotedName(geometry.column);
    // The names stand inside double quotes in the SQL, so they pass through quotedName first. A
    // statement that cannot be prepared, for instance because Transform is not available, counts
    // as a refusal.
    Statement probe = prepareStatement(
        request.db,
        sqlFormat("SELECT Transform(\"%s\", 4326) IS NOT NULL FROM \"%s\" WHERE "
                  "\"%s\" IS NOT NULL LIMIT 1",
                  column.c_str(), quotedName(request.vw.value_or("")).c_str(), column.c_str()));
    if (!probe) return false;
    const int rc = sqlite3_step(probe.get());
    // No row means no non-NULL geometry. A row holding 0 means that Transform returned NULL, and a
    // step error also ends as false.
    if (rc == SQLITE_DONE) return true;
    return rc == SQLITE_ROW && sqlite3_column_int(probe.get(), 0) == 1;
}

}  // namespace

void appendJsonReal(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The buffer already holds earlier JSON, so the search below must start at this number's first
    // character; a dot in older text would otherwise hide a missing one here.
    const size_t start = out.size();
    appendShortest(out, value);
    // A value printed as 5 becomes 5.0, while 0.5 or 1e+20 already reads as a real and stays as it
    // is.
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

std::optional<GeoJsonSource> lookupGeoJsonSource(const RequestContext& request, const char* what) {
    const char* view = cstr(request.vw) ? cstr(request.vw) : "";
    if (!isFilterMode(request)) {
        reportError("queryPump: %s is offered in filter mode only [vw=%s]\n", what, view);
        return std::nullopt;
    }
    std::optional<RegisteredGeometry> geometry = lookupRegisteredGeometry(request);
    if (!geometry) {
        reportError("queryPump: %s needs a view with one registered geometry; '%s' has none\n",
                    what, view);
        return std::nullopt;
    }
    if (geometry->srid <= 0) {
        reportError(
            "queryPump: %s refused: the geometry of view '%s' has SRID %d, which cannot be "
            "transformed to WGS 84; register the view with its real SRID\n",
            what, view, geometry->srid);
        return std::nullopt;
    }
    // The SRID test comes first, so a view already in 4326 never runs the probe query.
    if (geometry->srid != 4326 && !projTransforms(request, *geometry)) {
        reportError(
            "queryPump: %s refused: PROJ cannot transform SRID %d of view '%s' to WGS 84 "
            "(is the SRID in spatial_ref_sys and known to PROJ?)\n",
            what, geometry->srid, view);
        return std::nullopt;
    }
    // outputSrid and idColumn keep their defaults; a caller wanting others sets them before
    // constructing the writer, which reads them only in its constructor.
    GeoJsonSource source;
    source.column = geometry->column;
    source.srid = geometry->srid;
    return source;
}

bool booleanColumns(const RequestContext& request, sqlite3_stmt* query,
                    std::vector<bool>* columns) {
    std::vector<DeclaredKind> kinds = declaredKinds(request, query);
    // Other declared kinds are cleared first so that the pass over the rows tests booleans alone.
    for (DeclaredKind& kind : kinds)
        if (kind != DeclaredKind::Boolean) kind = DeclaredKind::None;
    if (!checkDeclaredKinds(request, query, kinds)) return false;
    // The caller's vector is touched only after the check has succeeded. It gets one entry per
    // kind, in column order, because the writer looks it up by column index.
    columns->clear();
    for (DeclaredKind kind : kinds) columns->push_back(kind == DeclaredKind::Boolean);
    return true;
}

GeoJsonWriter::GeoJsonWriter(sqlite3* db, sqlite3_stmt* query, const GeoJsonSource& source,
                             const std::string& name)
    : query_(query), geometryColumn_(-1), view_(name) {
    const int count = sqlite3_column_count(query);
    // Keys are escaped once here instead of per row. Each column gets one, the geometry included,
    // so that an index into keys_ is also the result's column index.
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(query, i);
        std::string key;
        appendJsonString(key, name ? name : "");
        key.push_back(':');
        keys_.push_back(std::move(key));
        // The first match wins: a later column with the same name is written as an ordinary
        // property.
        if (geometryColumn_ < 0 && name && equalsIgnoreCase(name, source.column))
            geometryColumn_ = i;
        if (idColumn_ < 0 && name && !source.idColumn.empty() &&
            equalsIgnoreCase(name, source.idColumn))
            idColumn_ = i;
    }
    // RFC 7946's right-hand rule: exterior rings counter-clockwise, holes
    // clockwise, whatever the stored winding (and after the transformation,
    // which may mirror the plane); the vertices stay as they are.
    const std::string sql =
        source.srid == source.outputSrid
            ? sqlFormat("SELECT AsGeoJSON(ST_ForcePolygonCCW(?1), %d)", kCoordinateDecimals)
            : sqlFormat("SELECT AsGeoJSON(ST_ForcePolygonCCW(Transform(?1, %d)), %d)",
                        source.outputSrid, kCoordinateDecimals);
    // With srid and outputSrid both 4326 the SQL has no Transform; with srid 3857 it wraps the
    // parameter in Transform(?1, 4326). On failure ready_ stays false, and feature() must not be
    // called.
    convert_ = prepareStatement(db, sql);
    if (!convert_) {
        reportError("queryPump: cannot prepare the GeoJSON conversion: %s\n", sqlite3_errmsg(db));
        return;
    }
    ready_ = true;
}

void GeoJsonWriter::begin(std::string& out) const {
    begin(out, {});
}

void GeoJsonWriter::begin(std::string& out, std::string_view members) const {
    out += "{\"type\":\"FeatureCollection\",\"name\":";
    appendJsonString(out, view_);
    out += members;
    out += ",\"features\":[\n";
}

bool GeoJsonWriter::feature(std::string& out) {
    // The separator goes before each feature but the first, so no comma trails the last one and
    // the number of rows need not be known.
    out += first_ ? "{\"type\":\"Feature\"," : ",\n{\"type\":\"Feature\",";
    first_ = false;
    if (idColumn_ >= 0) {
        out += "\"id\":";
        // An integer id is written as a bare number, such as 7; other values become a JSON string,
        // and NULL an empty one.
        if (sqlite3_column_type(query_, idColumn_) == SQLITE_INTEGER) {
            out += std::to_string(sqlite3_column_int64(query_, idColumn_));
        } else {
            const unsigned char* id = sqlite3_column_text(query_, idColumn_);
            appendJsonString(out, id ? reinterpret_cast<const char*>(id) : "");
        }
        out.push_back(',');
    }
    out += "\"geometry\":";
    // A NULL geometry, or a select list without the column, gives "geometry":null, which GeoJSON
    // allows for a feature without a location.
    if (geometryColumn_ >= 0 && sqlite3_column_type(query_, geometryColumn_) == SQLITE_BLOB) {
        sqlite3_stmt* convert = convert_.get();
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        sqlite3_reset(convert);
        // SQLITE_STATIC avoids copying the blob. This holds because the query stays on its row
        // until the conversion below has been read.
        sqlite3_bind_blob(convert, 1, sqlite3_column_blob(query_, geometryColumn_),
                          sqlite3_column_bytes(query_, geometryColumn_), SQLITE_STATIC);
        const int rc = sqlite3_step(convert);
        const unsigned char* json = rc == SQLITE_ROW ? sqlite3_column_text(convert, 0) : nullptr;
        // A row with a NULL result means the functions rejected the blob; no row at all means that
        // SQLite reported an error.
        if (!json) {
            reportError("queryPump: cannot write a geometry of view '%s' as GeoJSON: %s\n",
                        view_.c_str(),
                        rc == SQLITE_ROW ? "not a valid geometry"
                                         : sqlite3_errmsg(sqlite3_db_handle(convert)));
            sqlite3_reset(convert);
            return false;
        }
        // The text belongs to the conversion statement and is gone after the reset, so it is
        // copied out first.
        out.append(reinterpret_cast<const char*>(json),
                   static_cast<size_t>(sqlite3_column_bytes(convert, 0)));
        sqlite3_reset(convert);
    } else {
        out += "null";
    }
    out += ",\"properties\":{";
    bool firstProperty = true;
    const int count = static_cast<int>(keys_.size());
    for (int i = 0; i < count; ++i) {
        if (i == geometryColumn_) continue;
        // The comma depends on a flag and not on i, since the skipped geometry may be column 0.
        if (!firstProperty) out.push_back(',');
        firstProperty = false;
        out += keys_[static_cast<size_t>(i)];
        switch (sqlite3_column_type(query_, i)) {
            case SQLITE_INTEGER:
                // The size test covers a writer that was never given boolean columns: booleans_ is
                // then empty and integers stay numbers.
                if (static_cast<size_t>(i) < booleans_.size() && booleans_[static_cast<size_t>(i)])
                    out += sqlite3_column_int64(query_, i) ? "true" : "false";
                else
                    appendInteger(out, sqlite3_column_int64(query_, i));
                break;
            case SQLITE_FLOAT:
                appendJsonReal(out, sqlite3_column_double(query_, i));
                break;
            case SQLITE_TEXT: {
                const unsigned char* text = sqlite3_column_text(query_, i);
                // The byte count is taken after sqlite3_column_text, so it measures the UTF-8
                // form, and text with an embedded NUL keeps its full length.
                appendJsonString(
                    out, std::string_view(text ? reinterpret_cast<const char*>(text) : "",
                                          static_cast<size_t>(sqlite3_column_bytes(query_, i))));
                break;
            }
            case SQLITE_BLOB:
                // JSON has no binary type, so the bytes 0x01 0xFF become a string of four hex
                // digits.
                out.push_back('"');
                out += hexEncode(static_cast<const unsigned char*>(sqlite3_column_blob(query_, i)),
                                 static_cast<size_t>(sqlite3_column_bytes(query_, i)));
                out.push_back('"');
                break;
            default:
                out += "null";
        }
    }
    out += "}}";
    return true;
}

void GeoJsonWriter::end(std::string& out) const {
    // Without any feature the array holds only line breaks, which is still valid JSON.
    out += "\n]}\n";
}

void GeoJsonWriter::end(std::string& out, std::string_view members) const {
    out += "\n]";
    // The members are copied without escaping or an added comma, so they must be valid JSON text
    // that starts with one.
    out += members;
    out += "}\n";
}

}  // namespace qp
