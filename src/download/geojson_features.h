// GeoJSON (RFC 7946) from a request's rows: the check that a view can be
// shown in WGS 84, and the writer of one FeatureCollection that both the
// GeoJSON download and the map's data use. Coordinates are WGS 84
// longitude/latitude (SpatiaLite's Transform, through PROJ, for any other
// CRS); every other column is a property with its JSON type.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/request_context.h"
#include "support/sqlite_handles.h"

namespace qp {

// The geometry a GeoJSON answer is made from.
struct GeoJsonSource {
    std::string column;  // the view's geometry column
    int srid = 0;        // the view's SRID; 4326 needs no transformation
    // The SRID of the coordinates written: WGS 84 longitude/latitude unless
    // an answer asks for the view's own CRS.
    int outputSrid = 4326;
    // A column whose value becomes each feature's "id" (and stays among the
    // properties); empty: features without an id.
    std::string idColumn;
};

// The source of a GeoJSON answer for the request, or none (after an
// administrator message naming `what` and the reason): the request must be
// in filter mode over a view with one registered geometry whose SRID is
// above 0 and that PROJ can transform to WGS 84 (tried on the view's first
// geometry).
std::optional<GeoJsonSource> lookupGeoJsonSource(const RequestContext& request, const char* what);

// Writes one FeatureCollection, a row at a time: begin(), feature() for
// each row the query has stepped to, end(). Texts go into a caller's buffer,
// so memory stays constant however many rows pass.
class GeoJsonWriter {
  public:
    // `name` is the collection's name (the view's), also used in messages.
    GeoJsonWriter(sqlite3* db, sqlite3_stmt* query, const GeoJsonSource& source,
                  const std::string& name);
    GeoJsonWriter(const GeoJsonWriter&) = delete;
    GeoJsonWriter& operator=(const GeoJsonWriter&) = delete;

    // False (after an administrator message) when the conversion statement
    // cannot be prepared.
    bool ready() const { return ready_; }
    // {"type":"FeatureCollection","name":<name>,"features":[
    void begin(std::string& out) const;
    // The same with `members` (",\"key\":value" pairs) after the name.
    void begin(std::string& out, std::string_view members) const;
    // One feature of the query's current row; false (after an administrator
    // message) when a geometry cannot be converted.
    bool feature(std::string& out);
    // ]}
    void end(std::string& out) const;
    // ] and `members` (",\"key\":value" pairs) before the closing brace.
    void end(std::string& out, std::string_view members) const;
    // The columns whose integers are written as true and false (see
    // booleanColumns).
    void setBooleanColumns(std::vector<bool> columns) { booleans_ = std::move(columns); }

  private:
    sqlite3_stmt* query_;
    Statement convert_;   // the row's geometry as GeoJSON in WGS 84
    int geometryColumn_;  // index in the result, -1 when the select list left it out
    int idColumn_ = -1;   // the column of the features' ids, -1 for none
    std::string view_;
    std::vector<std::string> keys_;  // every column's name as a JSON string, with ':'
    std::vector<bool> booleans_;     // per column: 0 and 1 as false and true
    bool first_ = true;
    bool ready_ = false;
};

// The columns a FeatureCollection writes as JSON booleans: with
// DeclaredColumnTypes, those the view declares BOOLEAN (or BOOL) whose every
// value of the rows written is 0, 1 or NULL (checked in a pass over the rows,
// the statement reset after). False when that pass failed (told why).
bool booleanColumns(const RequestContext& request, sqlite3_stmt* query, std::vector<bool>* columns);

// Appends a REAL as the shortest JSON number that reads back to the same
// double ("1.0" keeps a whole number a real); NaN and infinities as null.
void appendJsonReal(std::string& out, double value);

}  // namespace qp
