// The SpatiaLite download end to end, its database read back with the
// sqlite3 shell and mod_spatialite: the table's columns, types and NOT NULL
// rules, the primary key and its row numbers, geometry_columns and the
// spatial index, the row limit, and the failure paths with their messages,
// zip_error.inc and an empty TempDir.
#include "download/spatialite_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "support/download_check.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/query_context.h"
#include "support/sqlite_handles.h"

using namespace qptest;

namespace {

// Each view serves a test: one_key and two_keys hold the names a primary key would like to take,
// mpz a geometry with Z beside a BLOB, many enough rows for several batches, and badgeom lines
// although the table it is registered with holds points.
const std::string& spatialiteDatabase() {
    return cachedDatabase("splite", [] {
        // In many_t the point of row i is (i % 17, i % 13). As 17 and 13 have no common factor,
        // points would repeat only after 221 rows, so all 150 are distinct, within x 0 to 16 and y
        // 0 to 12. The windows of the packed index test are chosen for that range.
        return std::string(R"SQL(
CREATE TABLE keys_t (UID INTEGER, rowid_1 TEXT, note TEXT);
INSERT INTO keys_t VALUES (7, 'a', NULL);
INSERT INTO keys_t VALUES (8, 'b', 'n');
CREATE VIEW one_key AS SELECT UID, note FROM keys_t;
CREATE VIEW two_keys AS SELECT * FROM keys_t;

CREATE TABLE mpz_t (id INTEGER PRIMARY KEY, shape BLOB);
SELECT AddGeometryColumn('mpz_t', 'geom', 4326, 'MULTIPOLYGON', 'XYZ');
INSERT INTO mpz_t VALUES (1, x'01',
    GeomFromText('MULTIPOLYGONZ(((0 0 1, 1 0 1, 1 1 1, 0 0 1)))', 4326));
CREATE VIEW mpz AS SELECT id, shape, geom FROM mpz_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('mpz', 'geom', 'id', 'mpz_t', 'geom', 1);

CREATE TABLE many_t (id INTEGER PRIMARY KEY, label TEXT, amount REAL);
SELECT AddGeometryColumn('many_t', 'geom', 4326, 'POINT', 'XY');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
INSERT INTO many_t SELECT i, 'label ' || i, i * 0.5, MakePoint(i % 17, i % 13, 4326) FROM n;
CREATE VIEW many AS SELECT * FROM many_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('many', 'geom', 'id', 'many_t', 'geom', 1);

CREATE TABLE bad_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('bad_t', 'geom', 4326, 'POINT', 'XY');
INSERT INTO bad_t VALUES (1, GeomFromText('POINT(1 1)', 4326));
CREATE VIEW badgeom AS SELECT id, CASE id WHEN 1 THEN
    GeomFromText('LINESTRING(0 0, 1 1)', 4326) END AS geom FROM bad_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('badgeom', 'geom', 'id', 'bad_t', 'geom', 1);
)SQL");
    });
}

// With ownDatabase true the views above are there; tests that pass false use the views roads and
// people instead.
InstallationOptions spliteOptions(bool ownDatabase,
                                  std::map<std::string, std::string> settings = {}) {
    return downloadOptions(std::move(settings), ownDatabase ? spatialiteDatabase() : "");
}

// A downloaded database, kept in a scratch directory for the sqlite3 shell.
struct SpatialiteDownload {
    ZipDownloadResult result;
    // In the order of the archive, which the tests compare as well.
    std::vector<std::string> names;
    std::string metainfo;
    // Holds the extracted file, so the object has to live as long as rows is called. This is also
    // why fetchDatabase fills an object of the caller.
    ScratchDir dir;
    std::string db;
    // Gives one string a row, its columns joined with a bar. NULL and empty text look the same in
    // it, so a query that has to tell them apart uses quote or IS NULL.
    std::vector<std::string> rows(const std::string& sql) const { return spatialiteRows(db, sql); }
};

void fetchDatabase(SpatialiteDownload& d, const Installation& install, const std::string& view,
                   const std::string& extra = "", const std::string& mode = "filter") {
    // extra is added to the query as it stands and has to begin with its own ampersand; mode is
    // filter or aggregate.
    d.result = fetchZipDownload(install, downloadQuery(view, "sqlite", extra, mode), view);
    // The archive object is gone when the function returns, so everything the tests need is copied
    // out of it: the names, the metainfo text and the database file.
    ZipArchive archive(d.result.response.body);
    d.names = archive.names();
    d.metainfo = archive.entry(d.result.folder + "/download_metainfo.txt");
    d.db = extractLayer(archive, d.dir.path, {".sqlite"});
}

// The columns as "name type notnull pk" from PRAGMA table_info.
std::vector<std::string> columnsOf(const SpatialiteDownload& d, const std::string& table) {
    std::vector<std::string> out;
    // A row of table_info is number, name, type, notnull, default and pk, so "0|uid|INTEGER|0||1"
    // becomes "uid INTEGER PK".
    for (const std::string& row : d.rows("PRAGMA table_info(\"" + table + "\")")) {
        std::smatch m;
        // The default value is matched but not captured. Static, so that the expression is
        // compiled once and not for each row.
        static const std::regex fields(R"(^\d+\|([^|]*)\|([^|]*)\|(\d)\|[^|]*\|(\d)$)");
        // A row that does not fit is kept with a question mark in front. The comparison then fails
        // and shows it, where dropping it would only make the list shorter.
        if (std::regex_match(row, m, fields))
            out.push_back(m[1].str() + " " + m[2].str() + (m[3] == "1" ? " NOT NULL" : "") +
                          (m[4] == "1" ? " PK" : ""));
        else
            out.push_back("?" + row);
    }
    return out;
}

// A failed build is one line of ours naming the new database, with the
// library's reason; SpatiaLite's own complaints do not reach the log.
void expectNothingSent(const Installation& install, const CgiResult& r, const std::string& reason) {
    EXPECT_EQ(r.status, 0);
    // The rest of the file name differs from run to run, so only the start and the end of the
    // message are compared.
    const std::string prefix =
        "queryPump: cannot build the SpatiaLite database '" + install.tempDir + "/tmp_";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    // The reason has to bring its own newline, since the message must end exactly with this text.
    const std::string tail = ".sqlite': " + reason;
    // Guards the subtraction below: with a message shorter than the tail it would wrap round and
    // substr would throw. The ASSERT leaves only this function, not the test that called it.
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    // As the tail ends in a newline, a count of one means that no other line was written before or
    // after.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, zipErrorPage());
    // The half-built database must have been removed from TempDir, and the log gets no line, while
    // a download that succeeds leaves one.
    EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    EXPECT_TRUE(logLines(install).empty());
}

TEST(SpatialiteDownload, SpatialViewGetsARegisteredIndexedGeometryColumn) {
    Installation install(spliteOptions(false));
    SpatialiteDownload d;
    fetchDatabase(d, install, "roads");
    const std::string& f = d.result.folder;
    // The folder's name is also the database's name, and the database comes before the metainfo.
    EXPECT_EQ(d.names,
              (std::vector<std::string>{f + "/" + f + ".sqlite", f + "/download_metainfo.txt"}));
    // ref holds NULLs in the scanned rows; the others do not.
    EXPECT_EQ(columnsOf(d, "roads"),
              (std::vector<std::string>{"uid INTEGER PK", "id INTEGER NOT NULL",
                                        "name TEXT NOT NULL", "lanes INTEGER NOT NULL",
                                        "km DOUBLE NOT NULL", "ref TEXT", "geom LINESTRING"}));
    // Geometry type 2 is LINESTRING, with two dimensions, SRID 4326 and the spatial index switched
    // on.
    EXPECT_EQ(d.rows("SELECT f_table_name, f_geometry_column, geometry_type, coord_dimension, "
                     "srid, spatial_index_enabled FROM geometry_columns"),
              (std::vector<std::string>{"roads|geom|2|2|4326|1"}));
    // CheckSpatialIndex gives 1 when index and table agree; the second number shows one index
    // entry for each of the 25 rows.
    EXPECT_EQ(d.rows("SELECT CheckSpatialIndex('roads', 'geom'), count(*) FROM idx_roads_geom"),
              (std::vector<std::string>{"1|25"}));
    // The primary key is the row number from 0, while the view's id starts at 1. The last sum
    // counts the rows where uid + 1 equals id, so 25 means that it holds for all of them.
    EXPECT_EQ(d.rows("SELECT min(uid), max(uid), count(*), sum(uid + 1 = id) FROM roads"),
              (std::vector<std::string>{"0|24|25|25"}));
    // uid 2 is id 3 and uid 4 is id 5, so name and geometry must come from the same source row.
    // The pair also covers a ref that is set and one that is NULL.
    EXPECT_EQ(d.rows("SELECT name, AsText(geom), ref IS NULL FROM roads WHERE uid IN (2, 4)"),
              (std::vector<std::string>{"Via 3|LINESTRING(3 0, 3 1)|0",
                                        "Road 5|LINESTRING(5 0, 5 1)|1"}));
    // The spatial metadata InitSpatialMetadata makes is there.
    EXPECT_EQ(d.rows("SELECT count(*) > 1000 FROM spatial_ref_sys"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(logLines(install).size(), 1u);
}

// The rows are copied before the spatial index is built; the file a reader
// opens is the one copying the rows one by one into an indexed table gives:
// same schema in the same order, rows, index entries and nodes, registrations,
// history, sequence, and the time of the last insert set. With
// PackedSpatialIndex the index's nodes differ (a packed tree): everything
// else is the same, the index passes CheckSpatialIndex and answers every
// window query as the row-by-row index does.
TEST(SpatialiteDownload, FileIsWhatRowByRowCopyingIntoAnIndexedTableGives) {
    struct Case {
        const char* view;
        // Stands at the end of the table's CREATE statement and is also the type given to
        // AddGeometryColumn for the reference.
        const char* type;
        bool ownDatabase;
        const char* limit;  // MaxResultSetRows: rows copied in full and short batches
        bool packed;
    };
    // A limit copies one row more than it says, so 10, 63, 127 and 1 give 11, 64, 128 and 2 rows.
    // Without a limit it is all 25 roads or all 150 points.
    for (const Case& c :
         {Case{"roads", "LINESTRING", false, "", false},
          Case{"roads", "LINESTRING", false, "10", false}, Case{"many", "POINT", true, "", false},
          Case{"many", "POINT", true, "63", false}, Case{"many", "POINT", true, "127", false},
          Case{"roads", "LINESTRING", false, "", true}, Case{"many", "POINT", true, "", true},
          Case{"many", "POINT", true, "1", true}}) {
        const std::string view = c.view;
        SCOPED_TRACE(view + " MaxResultSetRows " + c.limit + (c.packed ? " packed" : ""));
        Installation install(spliteOptions(
            c.ownDatabase,
            {{"MaxResultSetRows", c.limit}, {"PackedSpatialIndex", c.packed ? "1" : ""}}));
        SpatialiteDownload d;
        fetchDatabase(d, install, view);
        // The reference table is made from the download's own CREATE statement, so column names
        // and types need not be repeated here. What they should be is checked in the other tests.
        const std::vector<std::string> create =
            d.rows("SELECT sql FROM sqlite_master WHERE name = '" + view + "'");
        ASSERT_EQ(create.size(), 1u);
        const std::string column = std::string(", \"geom\" ") + c.type + ")";
        // The geometry column must be the last one and end the statement, as the next step cuts
        // exactly this text off and lets AddGeometryColumn put the column back.
        ASSERT_EQ(create[0].substr(create[0].size() - column.size()), column);
        const std::string reference = d.dir.path + "/reference.sqlite";
        // Column and index are created before the rows are inserted, so SpatiaLite's triggers
        // enter each row into the index as it comes. ORDER BY uid gives the order in which the
        // download numbered its rows; another order could split the R-tree's nodes differently and
        // the byte comparison below would fail.
        spatialiteRows(reference,
                       "PRAGMA journal_mode=MEMORY; SELECT InitSpatialMetadata(1); " +
                           create[0].substr(0, create[0].size() - column.size()) +
                           "); SELECT AddGeometryColumn('" + view + "', 'geom', 4326, '" + c.type +
                           "', 'XY'); SELECT CreateSpatialIndex('" + view + "', 'geom'); ATTACH '" +
                           d.db + "' AS got; BEGIN; INSERT INTO " + view + " SELECT * FROM got." +
                           view + " ORDER BY uid; COMMIT;");
        const std::string index = "idx_" + view + "_geom";
        // Without packing even the bytes of the nodes must agree. A tree of a single node has no
        // parent rows, but the count and sums still give one row, so the check against empty
        // results holds for small tables too.
        std::vector<std::string> nodes = {
            "SELECT * FROM " + index,
            "SELECT nodeno, hex(data) FROM " + index + "_node",
            "SELECT count(*), sum(nodeno), sum(parentnode) FROM " + index + "_parent",
            "SELECT * FROM " + index + "_rowid",
        };
        if (c.packed) {
            // A packed tree returns its entries in another order, so they are sorted before
            // comparing, and the node contents are left out.
            nodes = {"SELECT * FROM " + index + " ORDER BY pkid",
                     "SELECT rowid FROM " + index + "_rowid ORDER BY rowid"};
            // Windows (x1, y1, x2, y2) over the points (0..16 x 0..12) and
            // the roads, asked of the R-tree and through SpatiaLite's
            // SpatialIndex table.
            for (const char* window : {"0, 0, 16, 12", "2, 1, 5, 7", "3.5, 0.5, 3.5, 0.5",
                                       "-9, -9, -1, -1", "10, 0, 30, 0.2", "4, 0, 4, 12"}) {
                const std::string frame = std::string("BuildMbr(") + window + ")";
                // Two boxes overlap when each begins no later than the other ends, in x and in y;
                // touching edges count. The window 2, 1, 5, 7 takes the points with x 2 to 5 and y
                // 1 to 7. group_concat gives one row even when nothing is hit, as with -9 to -1,
                // so the result is never without a row.
                nodes.push_back("SELECT group_concat(pkid) FROM (SELECT pkid FROM " + index +
                                " WHERE xmin <= MbrMaxX(" + frame + ") AND xmax >= MbrMinX(" +
                                frame + ") AND ymin <= MbrMaxY(" + frame +
                                ") AND ymax >= MbrMinY(" + frame + ") ORDER BY pkid)");
                // The same window through SpatiaLite's own lookup, which returns row ids. They can
                // be compared with uid because an INTEGER PRIMARY KEY is the table's rowid.
                nodes.push_back("SELECT group_concat(uid) FROM (SELECT uid FROM " + view +
                                " WHERE ROWID IN (SELECT ROWID FROM SpatialIndex WHERE "
                                "f_table_name = '" +
                                view + "' AND f_geometry_column = 'geom' AND search_frame = " +
                                frame + ") ORDER BY uid)");
            }
        }
        // The uids 62 to 64, 127 and 128 lie around the ends of the copies of 64 and 128 rows;
        // those a table does not have are missing on both sides, and 0 is in every table. Times
        // differ between the two files, so last_insert is only tested for being set, and the
        // history is compared without its time.
        for (const std::string& sql : {
                 std::string("SELECT type, name, tbl_name, sql FROM sqlite_master"),
                 "SELECT count(*), sum(uid), sum(uid * uid) FROM " + view,
                 "SELECT * FROM " + view + " WHERE uid IN (0, 62, 63, 64, 127, 128, 149)",
                 "SELECT hex(geom) FROM " + view,
                 std::string("SELECT * FROM geometry_columns"),
                 std::string("SELECT * FROM geometry_columns_auth"),
                 std::string("SELECT * FROM geometry_columns_statistics"),
                 std::string("SELECT count(*) FROM geometry_columns_field_infos"),
                 std::string("SELECT f_table_name, f_geometry_column, last_insert > '2000', "
                             "last_update, last_delete FROM geometry_columns_time"),
                 std::string("SELECT * FROM sqlite_sequence"),
                 std::string("SELECT event_id, table_name, geometry_column, event FROM "
                             "spatialite_history"),
                 "SELECT CheckSpatialIndex('" + view + "', 'geom')",
             }) {
            const std::vector<std::string> expected = spatialiteRows(reference, sql);
            // Two empty results would be equal and prove nothing, so each query must return
            // something from the reference.
            EXPECT_FALSE(expected.empty()) << sql;
            EXPECT_EQ(d.rows(sql), expected) << sql;
        }
        for (const std::string& sql : nodes) {
            const std::vector<std::string> expected = spatialiteRows(reference, sql);
            EXPECT_FALSE(expected.empty()) << sql;
            EXPECT_EQ(d.rows(sql), expected) << sql;
        }
    }
}

TEST(SpatialiteDownload, PlainViewGivesAPlainTable) {
    Installation install(spliteOptions(false));
    SpatialiteDownload d;
    fetchDatabase(d, install, "people");
    // A column is NOT NULL only when the copied rows hold no NULL in it: id is, while name, age
    // and note each have one.
    EXPECT_EQ(columnsOf(d, "people"),
              (std::vector<std::string>{"uid INTEGER PK", "id INTEGER NOT NULL", "name TEXT",
                                        "age INTEGER", "note TEXT"}));
    // The spatial tables are made for a plain view too, since the query answers 0 and not an
    // error; just no geometry is registered.
    EXPECT_EQ(d.rows("SELECT count(*) FROM geometry_columns"), (std::vector<std::string>{"0"}));
    // quote sets the missing name and age apart from empty text, and doubles the quote in O'Brien.
    EXPECT_EQ(d.rows("SELECT uid, id, quote(name), quote(age) FROM people ORDER BY uid"),
              (std::vector<std::string>{"0|1|'Ann'|34", "1|2|'O''Brien'|51", "2|3|'Bob'|NULL",
                                        "3|4|NULL|22", "4|5|'Cleo'|34"}));
}

TEST(SpatialiteDownload, PrimaryKeyNameAvoidsTheResultsColumns) {
    Installation install(spliteOptions(true));
    SpatialiteDownload one;
    fetchDatabase(one, install, "one_key");
    // Column names in SQLite ignore case, so UID already takes uid and the key moves on to
    // rowid_1.
    EXPECT_EQ(
        columnsOf(one, "one_key"),
        (std::vector<std::string>{"rowid_1 INTEGER PK", "UID INTEGER NOT NULL", "note TEXT"}));
    SpatialiteDownload two;
    fetchDatabase(two, install, "two_keys");
    // Here rowid_1 is taken as well, which leads to rowid_2.
    EXPECT_EQ(columnsOf(two, "two_keys"),
              (std::vector<std::string>{"rowid_2 INTEGER PK", "UID INTEGER NOT NULL",
                                        "rowid_1 TEXT NOT NULL", "note TEXT"}));
    // The values of the key are still row numbers from 0, and the view's own rowid_1 keeps its
    // text.
    EXPECT_EQ(two.rows("SELECT rowid_2, UID, rowid_1 FROM two_keys"),
              (std::vector<std::string>{"0|7|a", "1|8|b"}));
}

TEST(SpatialiteDownload, TypeCodeGivesTypeAndDimensionWords) {
    // The thousands of the code give the dimension and the rest the type: 2006 is 2 for XYM and 6
    // for MULTIPOLYGON. A rest of 0 is the general GEOMETRY.
    struct Case {
        int code;
        const char* type;
        const char* dimension;
    } cases[] = {{1, "POINT", "XY"},
                 {6, "MULTIPOLYGON", "XY"},
                 {7, "GEOMETRYCOLLECTION", "XY"},
                 {1006, "MULTIPOLYGON", "XYZ"},
                 {2006, "MULTIPOLYGON", "XYM"},
                 {3006, "MULTIPOLYGON", "XYZM"},
                 {3001, "POINT", "XYZM"},
                 {2007, "GEOMETRYCOLLECTION", "XYM"},
                 {0, "GEOMETRY", "XY"},
                 {1000, "GEOMETRY", "XYZ"},
                 {3000, "GEOMETRY", "XYZM"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::optional<qp::SpatialiteGeometry> words = qp::spatialiteGeometryWords(c.code);
        // The optional is read in the next lines, which is undefined when it is empty, so the test
        // has to stop here.
        ASSERT_TRUE(words);
        EXPECT_EQ(words->type, c.type);
        EXPECT_EQ(words->dimension, c.dimension);
    }
    // Refused are a rest above 7, as in 8, 1008 and 999, a thousands digit above 3, as in 4000 and
    // 4001, and a negative code.
    for (int code : {-1, 8, 1008, 4001, 4000, 999, 10})
        EXPECT_FALSE(qp::spatialiteGeometryWords(code)) << code;

    // Through the download: a MULTIPOLYGON Z view, its BLOB column kept as BLOB.
    Installation install(spliteOptions(true));
    SpatialiteDownload d;
    fetchDatabase(d, install, "mpz");
    // The registration carries the Z: code 1006 and three dimensions. The declared column type
    // below is plain MULTIPOLYGON.
    EXPECT_EQ(d.rows("SELECT geometry_type, coord_dimension FROM geometry_columns "
                     "WHERE f_table_name = 'mpz'"),
              (std::vector<std::string>{"1006|3"}));
    EXPECT_EQ(columnsOf(d, "mpz"),
              (std::vector<std::string>{"uid INTEGER PK", "id INTEGER NOT NULL",
                                        "shape BLOB NOT NULL", "geom MULTIPOLYGON"}));
    // The Z of 1 at every point and the single byte of the BLOB must come through the copy
    // unchanged.
    EXPECT_EQ(d.rows("SELECT AsText(geom), hex(shape) FROM mpz"),
              (std::vector<std::string>{"MULTIPOLYGON Z(((0 0 1, 1 0 1, 1 1 1, 0 0 1)))|01"}));
}

TEST(SpatialiteDownload, PrimaryKeyNameOfAStatement) {
    // An in-memory database is enough, because the statements are only prepared: the names of the
    // result columns are known before any row is fetched.
    QueryContext ctx(":memory:");
    // The key takes the lowest number that is free. With uid and rowid_2 in use it is rowid_1, not
    // rowid_3.
    struct Case {
        const char* select;
        const char* key;
    } cases[] = {{"SELECT 1 AS a", "uid"},
                 {"SELECT 1 AS UID", "rowid_1"},
                 {"SELECT 1 AS uid, 2 AS ROWID_1", "rowid_2"},
                 {"SELECT 1 AS uid, 2 AS rowid_2", "rowid_1"}};
    for (const Case& c : cases) {
        qp::Statement st = qp::prepareStatement(ctx.request.db, c.select);
        EXPECT_EQ(qp::primaryKeyName(st.get()), c.key) << c.select;
    }
}

TEST(SpatialiteDownload, DeclaredColumnInfosGiveTheViewsTypes) {
    // With FullXmlColumnInfos at 0 the types are those the view declares and not those found by
    // scanning the rows: km is REAL instead of DOUBLE, and no column is NOT NULL.
    Installation install(spliteOptions(false, {{"FullXmlColumnInfos", "0"}}));
    SpatialiteDownload d;
    fetchDatabase(d, install, "roads");
    EXPECT_EQ(
        columnsOf(d, "roads"),
        (std::vector<std::string>{"uid INTEGER PK", "id INTEGER", "name TEXT", "lanes INTEGER",
                                  "km REAL", "ref TEXT", "geom LINESTRING"}));
}

TEST(SpatialiteDownload, QueryWithoutRowsGivesAnEmptyTableOfUnknownColumns) {
    Installation install(spliteOptions(false));
    SpatialiteDownload d;
    // The roads have ids 1 to 25, so 99 matches none. With no value to look at, the types stay
    // UNKNOWN, but the geometry's type comes from its registration and is still LINESTRING.
    fetchDatabase(d, install, "roads", "&cnt=1&c0=id&x0=eq&v0=99");
    EXPECT_EQ(
        columnsOf(d, "roads"),
        (std::vector<std::string>{"uid INTEGER PK", "id UNKNOWN", "name UNKNOWN", "lanes UNKNOWN",
                                  "km UNKNOWN", "ref UNKNOWN", "geom LINESTRING"}));
    EXPECT_EQ(d.rows("SELECT count(*) FROM roads"), (std::vector<std::string>{"0"}));
}

TEST(SpatialiteDownload, AggregateWithoutTheGeometryStillGetsTheSpatialColumn) {
    Installation install(spliteOptions(false));
    SpatialiteDownload d;
    // Groups by lanes and sums km, so the geometry is not among the result's columns.
    fetchDatabase(d, install, "roads", "&cntg=1&gc0=lanes&cnta=1&ac0=km&af0=sum", "aggregate");
    EXPECT_EQ(columnsOf(d, "roads"),
              (std::vector<std::string>{"uid INTEGER PK", "lanes INTEGER NOT NULL",
                                        "sum(km) DOUBLE NOT NULL", "geom LINESTRING"}));
    // The four groups are numbered 0 to 3 like any other rows, and their geometry is NULL. The
    // column is really called sum(km), so it needs quotes to be read as a name and not as a
    // function call.
    EXPECT_EQ(
        d.rows("SELECT uid, lanes, \"sum(km)\", geom IS NULL FROM roads"),
        (std::vector<std::string>{"0|1|126.0|1", "1|2|136.5|1", "2|3|108.0|1", "3|4|117.0|1"}));
}

TEST(SpatialiteDownload, RowLimitCopiesOneRowMore) {
    Installation install(spliteOptions(false, {{"MaxResultSetRows", "10"}}));
    SpatialiteDownload d;
    fetchDatabase(d, install, "roads");
    // A limit of 10 gives 11 rows with uid 0 to 10; the metainfo tells that the result was cut.
    EXPECT_EQ(d.rows("SELECT count(*), max(uid) FROM roads"), (std::vector<std::string>{"11|10"}));
    EXPECT_NE(d.metainfo.find("\r\n\r\nResult truncated\r\n"), std::string::npos);
}

TEST(SpatialiteDownload, FailuresWriteTheirMessageAndNothingElse) {
    // Both requests use one installation, and TempDir and log are checked after each, so the first
    // failure may leave nothing for the second. The first fails at CREATE TABLE, as grouping by
    // note and showing note again gives two columns of one name. The second gets as far as INSERT,
    // where a line meets a column registered for points.
    Installation install(spliteOptions(true));
    // Two result columns of one name cannot both be columns of the table.
    expectNothingSent(
        install,
        install.get(downloadQuery("two_keys", "sqlite", "&cntg=1&gc0=note&cnta=1&ac0=note&af0=none",
                                  "aggregate")),
        "CREATE TABLE: duplicate column name: note\n");
    // A geometry the registered type refuses.
    expectNothingSent(install, install.get(downloadQuery("badgeom", "sqlite")),
                      "INSERT: badgeom.geom violates Geometry constraint "
                      "[geom-type or SRID not allowed]\n");
}

TEST(SpatialiteDownload, AFileOrSymlinkAtTheDatabaseNameIsNeverOpened) {
    for (bool symlinks : {false, true}) {
        SCOPED_TRACE(symlinks ? "symlinks" : "files");
        Installation install(spliteOptions(false));
        // Lies outside TempDir, so it is not counted among the files found there afterwards.
        const std::string target = install.dir + "/outside.sqlite";
        writeFile(target, "keep me\n");
        // The temporary names contain the process id, so they can only be laid once the process
        // has been started; the callback gets the id for that.
        CgiResult r = install.run(
            {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", downloadQuery("people", "sqlite")}}, "",
            [&](int pid) { layTemporaryNames(install.tempDir, pid, ".sqlite", target, symlinks); });
        // Creating a file exclusively fails on a symlink just as on a file, so both rounds expect
        // the same message.
        static const std::regex message(
            "quryPump: cannot open '.*/tmp/tmp_[0-9]+_[0-9]+\\.sqlite': File exists\n");
        EXPECT_TRUE(std::regex_match(r.err, message)) << r.err;
        EXPECT_EQ(r.out, zipErrorPage());
        // The four names laid by the test must still be there: a download may remove only what it
        // made itself.
        std::vector<std::string> left = install.tempFiles();
        EXPECT_EQ(left.size(), 4u);
        for (const std::string& name : left) {
            // A link would be followed to the target, which has another text and is checked after
            // the loop.
            if (!symlinks) {
                EXPECT_EQ(readFile(install.tempDir + "/" + name), "laid by the test\n");
            }
        }
        // Nothing may have been written through a link into the file it leads to.
        EXPECT_EQ(readFile(target), "keep me\n");
    }
}

}  // namespace
