// The schema questions several pages and downloads ask of the instance
// database: which views exist and are visible, which are spatial, what their
// columns are, and whether a request names only a view and its columns.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/view_geometry_row.h"
#include "request/request_context.h"

namespace qp {

// Whether the instance database can answer, read once at the start of a
// request: Busy when a writer holds it locked beyond the busy wait, Broken
// (the administrator told why, naming the path) when the file is not a
// database, is damaged in its schema, or holds nothing at all (an empty
// file). A database without SpatiaLite's metadata is Ready, with a message:
// its plain views still answer.
enum class DatabaseState { Ready, Busy, Broken };
// With a memo (a persistent connection) the file is checked once until the
// database changes.
DatabaseState checkDatabase(sqlite3* db, const std::string& path, SchemaMemo* memo = nullptr);

// Where the schema questions below are asked: the connection, and the schema
// memo (query/schema_memo.h) its owner keeps for it, none when every answer
// is asked of the database.
struct SchemaSource {
    SchemaSource(sqlite3* db_, SchemaMemo* memo_ = nullptr) : db(db_), memo(memo_) {}
    sqlite3* db;
    SchemaMemo* memo;
};
// The request's connection and its memo.
SchemaSource schemaOf(const RequestContext& request);

// The views of the database by name (sqlite_master, SQLite's default order);
// none when the query failed.
std::optional<std::vector<std::string>> listViews(SchemaSource source);

// The column names of a view or table (PRAGMA table_info), in column order;
// none when the pragma failed.
std::optional<std::vector<std::string>> listColumns(SchemaSource source, const std::string& view);

// The visible views (listViews without the HiddenView entries, see
// config/offers.h); `ok` false
// when the view query failed.
struct VisibleViews {
    std::vector<std::string> names;
    bool ok = false;
};
VisibleViews listVisibleViews(const RequestContext& request);

// Whether two or more views are visible (the form offers a view select).
bool hasViewChoice(const VisibleViews& views);
// The single visible view, none unless exactly one is visible.
Text onlyVisibleView(const VisibleViews& views);

// The geometry registrations of a view (view names compared ignoring case),
// in views_geometry_columns order: the one lookup of them for pages and
// downloads. None when the query failed (a database without spatial
// metadata has no such tables).
std::optional<std::vector<ViewGeometry>> listViewGeometries(SchemaSource source,
                                                            const std::string& view);

// Whether exactly one views_geometry_columns row registers the view.
bool isSpatialView(SchemaSource source, const Text& name);
bool isRequestViewSpatial(const RequestContext& request);

// What a page knows of one view, read once before it draws and handed to
// the writers as a value.
struct ViewFacts {
    Text name;                         // none: no view chosen
    Text geometryColumn;               // of the last registration; none without one
    bool spatial = false;              // exactly one registration
    std::vector<std::string> columns;  // in column order
    bool columnsRead = false;          // false when the columns could not be read
};
// The facts of `view` (one registration and one column lookup); only the
// name, none, without a view.
ViewFacts readViewFacts(SchemaSource source, const Text& view);

// The name as the quoting of names compares it: trailing blanks dropped, then
// equal ignoring ASCII case.
bool sameName(std::string_view a, std::string_view b);

// The guard in front of every query a request makes: true when `view` names
// a view of the database (never a table, system table or virtual table) and
// every column the request puts into SQL is a column of that view. Requests
// that fail it are answered as if their statement could not be prepared.
bool isQueryableView(SchemaSource source, const Text& view);
// The guard itself: `view` is a view of the database and every name is one
// of its columns (compared as sameName compares them).
bool namesOnlyColumnsOfView(SchemaSource source, const Text& view,
                            const std::vector<std::string>& names);
// The guard for the columns of the request's mode: the select list, shown,
// filter and order-by columns in filter mode; group and aggregate columns else.
bool requestNamesOnlyViewColumns(const RequestContext& request);

// The column names of a `select` list: split at commas, each part without
// leading and trailing blanks, empty parts dropped.
std::vector<std::string> splitSelectList(const std::string& select);

}  // namespace qp
