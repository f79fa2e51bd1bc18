/*
 * Creates SQLite files with SpatiaLite metadata and fills them with test data. All SQL passes
 * through runOnDatabase(), which opens and closes its own connection on each call, so no
 * connection stays open between steps. Creating a database replaces the file at that path, while
 * execSql() works on an existing one. The list of system views is read from a temporary empty
 * database once per process and then kept.
 */
#include "support/fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "support/harness.h"
#include "support/spatialite_api.h"

namespace qptest {
namespace {

// Opens a database with SpatiaLite initialised, runs the SQL, closes it.
void runOnDatabase(const std::string& dbPath, const std::string& sql, bool create) {
    sqlite3* db = nullptr;
    // Without the create flag a missing file makes the open fail, so a wrong path given to
    // execSql() fails the test instead of leaving a new empty database.
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // A failed assertion returns from this function only; the callers carry on after it.
    ASSERT_EQ(sqlite3_open_v2(dbPath.c_str(), &db, flags, nullptr), SQLITE_OK) << dbPath;
    void* cache = spatialite_alloc_connection();
    spatialite_init_ex(db, cache, 0);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    // The error text has been copied by now, and the result is checked only after everything is
    // released, so failing SQL leaks neither the connection nor the cache. The cache belongs to
    // the connection and must outlast it.
    sqlite3_free(error);
    sqlite3_close(db);
    spatialite_cleanup_ex(cache);
    ASSERT_EQ(rc, SQLITE_OK) << message << "\nin SQL:\n" << sql;
}

std::string roadsSql() {
    std::string sql;
    // Row 15 meets both special cases: name "Via 15", lanes 15 % 4 + 1 = 4, km 22.5, ref NULL, and
    // a line from (15 0) to (15 1).
    for (int i = 1; i <= 25; ++i) {
        char row[512];
        std::snprintf(row, sizeof row,
                      "INSERT INTO roads_t (id, name, lanes, km, ref, geom) VALUES (%d, '%s %d', "
                      "%d, %g, %s, GeomFromText('LINESTRING(%d 0, %d 1)', 4326));\n",
                      i, i % 3 == 0 ? "Via" : "Road", i, i % 4 + 1, i * 1.5,
                      i % 5 == 0 ? "NULL" : ("'R" + std::to_string(i) + "'").c_str(), i, i);
        sql += row;
    }
    return sql;
}

}  // namespace

void execSql(const std::string& dbPath, const std::string& sql) {
    runOnDatabase(dbPath, sql, false);
}

void createSpatialDatabase(const std::string& dbPath, const std::string& sql) {
    // An old file would already hold the tables, and creating them again would fail. A missing
    // file is no error here.
    std::remove(dbPath.c_str());
    // The 0 tells InitSpatialMetadata not to open its own transaction, since SQLite cannot nest
    // BEGIN. The given SQL must therefore have no BEGIN either and must end its last statement
    // with a semicolon. If a statement fails, COMMIT is not reached and closing the connection
    // rolls everything back.
    runOnDatabase(dbPath, "BEGIN; SELECT InitSpatialMetadata(0); " + sql + " COMMIT;", true);
}

const std::vector<std::string>& fixtureSystemViews() {
    static const std::vector<std::string> views = [] {
        // The process id keeps test programs running in parallel from sharing the file.
        std::string path = "/tmp/qp-sysviews-" + std::to_string(getpid()) + ".sqlite";
        createSpatialDatabase(path, "");
        std::vector<std::string> names;
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name",
                           -1, &stmt, nullptr);
        // If the query could not be prepared, stmt is null and the list stays empty.
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        std::remove(path.c_str());
        return names;
    }();
    return views;
}

void buildFixtureDatabase(const std::string& path) {
    // AddGeometryColumn appends geom as the last column, so it must run before the inserts that
    // list values by position: the sixth value of each town is its geometry. The rows in
    // views_geometry_columns are what make roads and towns spatial views; people and secret have
    // none.
    std::string sql = R"SQL(
CREATE TABLE roads_t (id INTEGER PRIMARY KEY, name TEXT, lanes INTEGER, km REAL, ref TEXT);
SELECT AddGeometryColumn('roads_t', 'geom', 4326, 'LINESTRING', 'XY');
CREATE VIEW roads AS SELECT id, name, lanes, km, ref, geom FROM roads_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('roads', 'geom', 'id', 'roads_t', 'geom', 1);

CREATE TABLE towns_t (id INTEGER PRIMARY KEY, name TEXT, population INTEGER, region TEXT,
    hl_url TEXT);
SELECT AddGeometryColumn('towns_t', 'geom', 4326, 'POINT', 'XY');
INSERT INTO towns_t VALUES (1, 'Northam', 12000, 'North', 'http://example.org/northam',
    GeomFromText('POINT(1 50)', 4326));
INSERT INTO towns_t VALUES (2, 'Southby', 8000, 'South', 'http://example.org/southby',
    GeomFromText('POINT(2 40)', 4326));
INSERT INTO towns_t VALUES (3, 'O''Brien Town', 3000, 'North', '<b>no link</b>',
    GeomFromText('POINT(3 51)', 4326));
INSERT INTO towns_t VALUES (4, 'Eastwick', NULL, 'East', NULL, GeomFromText('POINT(4 45)', 4326));
INSERT INTO towns_t VALUES (5, 'Westfield', 15000, 'West', 'http://example.org/westfield', NULL);
INSERT INTO towns_t VALUES (6, 'Nether', 500, NULL, 'http://example.org/nether',
    GeomFromText('POINT(6 52)', 4326));
CREATE VIEW towns AS SELECT id, name, population, region, hl_url, geom FROM towns_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('towns', 'geom', 'id', 'towns_t', 'geom', 1);

CREATE TABLE people_t (id INTEGER PRIMARY KEY, name TEXT, age INTEGER, note TEXT);
INSERT INTO people_t VALUES (1, 'Ann', 34, 'likes maps');
INSERT INTO people_t VALUES (2, 'O''Brien', 51, '<i>quiet</i>');
INSERT INTO people_t VALUES (3, 'Bob', NULL, NULL);
INSERT INTO people_t VALUES (4, NULL, 22, 'no name');
INSERT INTO people_t VALUES (5, 'Cleo', 34, 'a "quoted" note');
CREATE VIEW people AS SELECT id, name, age, note FROM people_t;

CREATE VIEW secret AS SELECT 'classified' AS word;
CREATE TABLE plain_table (id INTEGER, word TEXT);
INSERT INTO plain_table VALUES (1, 'table row');
)SQL";
    // The road rows come last because they need roads_t with its geometry column.
    createSpatialDatabase(path, sql + roadsSql());
}

}  // namespace qptest
