// The schema answers of one long-lived connection, kept from request to
// request: the view list, the columns of a view and its geometry
// registrations. The owner of the connection keeps its memo beside it (the
// persistent server does; a CGI request asks the database every time) and
// drops it before the connection closes; a request reaches it through
// RequestContext::schemaMemo.
// Only facts of the database file are kept, never anything an instance
// decides (hidden views, labels): two instances may share one database.
//
// Every request calls refreshSchemaMemo inside its read transaction: when
// PRAGMA data_version says another connection committed since (a new view,
// a view registered by an INSERT into views_geometry_columns, any change),
// every answer is dropped and asked again.
#pragma once

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/view_geometry_row.h"
#include "support/sqlite_handles.h"
#include "support/text.h"

namespace qp {

// Whether a query's rows provably follow a key, and the keys of rows its
// pages listed (query/keyset.h).
struct KeyTrail {
    bool usable = false;
    int keyColumn = -1;       // the key's result column
    bool descending = false;  // the rows follow the key downwards
    // The query's rows after the key ?3, "LIMIT ?1 OFFSET ?2".
    Statement continuation;
    // Keys of rows a page listed, by the row's index; at most kKeys.
    std::map<long long, long long> keys;
    static constexpr size_t kKeys = 64;
};

struct SchemaMemo {
    long long dataVersion = -1;
    bool viewsKnown = false;
    bool viewsOk = false;
    std::vector<std::string> views;
    struct Columns {
        bool ok = false;
        std::vector<std::string> names;
    };
    std::map<std::string, Columns> columns;  // by the name as asked
    struct Geometries {
        bool ok = false;
        std::vector<ViewGeometry> rows;
    };
    std::map<std::string, Geometries> geometries;  // by the name as asked
    // Row counts of result statements, by the counting statement's text; at
    // most kCountTextBytes of texts are kept (then all are dropped).
    std::map<std::string, long long, std::less<>> counts;
    size_t countTextBytes = 0;
    static constexpr size_t kCountTextBytes = 256 * 1024;
    // The fixed lookups, prepared once for the connection.
    Statement viewQuery;
    Statement columnQuery;
    Statement geometryQuery;
    Statement versionQuery;  // PRAGMA data_version
    // Fixed statements every request runs (BEGIN, COMMIT, the timestamp),
    // by their text, prepared once; forget() keeps them.
    std::map<std::string, Statement, std::less<>> kept;
    // The statements of result pages, by their text, prepared once: at most
    // kPageStatements of them with kPageTextBytes of texts (past that all are
    // dropped, before a request takes any); forget() drops them, so a
    // statement never outlives the database state it was prepared against.
    std::map<std::string, Statement, std::less<>> pageStatements;
    size_t pageTextBytes = 0;
    static constexpr size_t kPageStatements = 64;
    static constexpr size_t kPageTextBytes = 256 * 1024;
    // What the deep pages of a query know of its key (query/keyset.h), by
    // the text of its rows statement: at most kKeyTrails of them with
    // kKeyTrailBytes of texts (then all are dropped); forget() drops them.
    std::map<std::string, KeyTrail, std::less<>> keyTrails;
    size_t keyTrailBytes = 0;
    static constexpr size_t kKeyTrails = 64;
    static constexpr size_t kKeyTrailBytes = 256 * 1024;
    // checkDatabase found the file a readable database (and whether it
    // lacks SpatiaLite's metadata) since the database last changed.
    bool databaseReady = false;
    bool metadataMissing = false;

    void forget();
};

// Drops every answer when the database changed since the last call.
void refreshSchemaMemo(sqlite3* db, SchemaMemo& memo);

// The statement `sql` (a fixed text), reset, prepared once for the memo's
// connection `db`; nullptr without a memo or when it cannot be prepared (the
// caller then runs it as it would without one).
sqlite3_stmt* keptStatement(SchemaMemo* memo, sqlite3* db, std::string_view sql);

// Makes room for `count` more page statements of `textBytes` in all, dropping
// every kept one when the bounds would be passed. Called before a request
// takes any, so none it holds is dropped under it.
void reservePageStatements(SchemaMemo& memo, size_t count, size_t textBytes);

// The page statement `sql`, reset with its bindings cleared, prepared once
// for the memo's connection `db` and kept there; nullptr when it cannot be
// prepared (the connection's error then tells why, as after a prepare).
sqlite3_stmt* keptPageStatement(SchemaMemo& memo, sqlite3* db, std::string_view sql);

// The count a counting statement gave on the memo's connection since the
// database last changed, if the memo holds one; and keeping one. Both do
// nothing without a memo.
std::optional<long long> rememberedCount(SchemaMemo* memo, std::string_view countSql);
void rememberCount(SchemaMemo* memo, std::string_view countSql, long long count);

}  // namespace qp
