// The Shapefile download end to end, read back with GDAL's ogrinfo: the
// entries in order, shape type, records with their attributes, null shapes,
// the SRS from the .prj, the views that cannot be downloaded, the writer's
// guards, and every failure path with zip_error.inc and an empty TempDir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/download_check.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"

using namespace qptest;

namespace {

// Registers a view's geometry column over its table's.
std::string registerView(const std::string& view, const std::string& table,
                         const std::string& column = "geom") {
    // The names go into the SQL unescaped, so neither argument may hold a quote. `column` is the
    // geometry's name in the view, while the table side is fixed as 'geom': other_geom of twice
    // and geometry_wgs84 of long_geom both point back to pts_t.geom.
    return "INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, "
           "f_table_name, "
           "f_geometry_column, read_only) VALUES ('" +
           view + "', '" + column + "', 'id', '" + table + "', 'geom', 1);\n";
}

// Builds the SQL for the views that need data of their own, roughly one view per case. Order
// matters inside it: AddGeometryColumn comes before the rows and views that use the column, and
// the spatial_ref_sys row of SRID 3003 is deleted only after pz_t has its column and point, which
// leaves pz with an SRID that has no srtext. The BLOB x'0102' comes from the view pts, because the
// triggers on a registered geometry column refuse a value that is not a geometry.
const std::string& shapefileDatabase() {
    return cachedDatabase("shp", [] {
        std::string sql = R"SQL(
CREATE TABLE pts_t (id INTEGER PRIMARY KEY, label TEXT, value REAL);
SELECT AddGeometryColumn('pts_t', 'geom', 4326, 'POINT', 'XY');
INSERT INTO pts_t VALUES (1, 'good', 1.5, GeomFromText('POINT(1 2)', 4326));
INSERT INTO pts_t VALUES (2, 'null geometry', 1e15, NULL);
INSERT INTO pts_t VALUES (3, 'not a geometry', -2.5, NULL);
INSERT INTO pts_t VALUES (4, 'long ' || replace(hex(zeroblob(125)), '0', 'a') || char(233), 0, NULL);
CREATE VIEW pts AS SELECT id, label, value, CASE id WHEN 3 THEN x'0102' ELSE geom END AS geom
    FROM pts_t;
CREATE VIEW twice AS SELECT id, label, geom, geom AS other_geom FROM pts_t;
CREATE VIEW geoms_only AS SELECT geom FROM pts_t;
CREATE VIEW long_geom AS SELECT id, geom AS geometry_wgs84, id * 10 AS geometry_rank,
    label AS geometry_label FROM pts_t;

CREATE TABLE pz_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('pz_t', 'geom', 3003, 'POINT', 'XYZ');
INSERT INTO pz_t VALUES (1, GeomFromText('POINT Z(1 2 3)', 3003));
CREATE VIEW pz AS SELECT * FROM pz_t;
DELETE FROM spatial_ref_sys WHERE srid = 3003;

CREATE TABLE lz_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('lz_t', 'geom', 4326, 'MULTILINESTRING', 'XYZ');
INSERT INTO lz_t VALUES (1, GeomFromText('MULTILINESTRING Z((1 2 3, 4 5 6), (7 8 9, 1 1 -2))', 4326));
INSERT INTO lz_t VALUES (2, NULL);
INSERT INTO lz_t VALUES (3, GeomFromText('MULTILINESTRING Z((0 0 10, 1 1 11))', 4326));
CREATE VIEW lz AS SELECT * FROM lz_t;
CREATE TABLE az_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('az_t', 'geom', 4326, 'MULTIPOLYGON', 'XYZ');
INSERT INTO az_t VALUES (1, GeomFromText('MULTIPOLYGON Z(((0 0 1, 4 0 1, 4 4 2, 0 4 2, 0 0 1),
    (1 1 5, 1 2 5, 2 2 5, 2 1 5, 1 1 5)))', 4326));
CREATE VIEW az AS SELECT * FROM az_t;
CREATE TABLE pm_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('pm_t', 'geom', 4326, 'POINT', 'XYZM');
INSERT INTO pm_t VALUES (1, GeomFromText('POINT ZM(1 2 3 4)', 4326));
CREATE VIEW pm AS SELECT * FROM pm_t;

CREATE TABLE coll_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('coll_t', 'geom', 4326, 'GEOMETRYCOLLECTION', 'XY');
CREATE VIEW coll AS SELECT * FROM coll_t;
INSERT INTO coll_t VALUES (1, GeomFromText('GEOMETRYCOLLECTION(POINT(1 1))', 4326));

CREATE TABLE wide_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('wide_t', 'geom', 4326, 'POINT', 'XY');
INSERT INTO wide_t VALUES (1, GeomFromText('POINT(1 2)', 4326));
)SQL";
        // 130 text fields of 255 bytes: more than the writer's record can hold.
        std::string columns;
        // hex(zeroblob(200)) is 400 zeros, which become 400 letters cut to 255. With 130 such
        // columns the text alone takes 130 * 255 = 33,150 bytes per record.
        for (int i = 1; i <= 130; ++i)
            columns +=
                ", substr(replace(hex(zeroblob(200)), '0', 'w'), 1, 255) AS c" + std::to_string(i);
        sql += "CREATE VIEW wide AS SELECT id" + columns + ", geom FROM wide_t;\n";
        // twice is registered once for each of its geometry columns, which makes its geometry
        // ambiguous. The other views get one registration each, so wide and coll are refused or
        // fail for their content and not for a missing registration.
        sql += registerView("pts", "pts_t") + registerView("twice", "pts_t") +
               registerView("twice", "pts_t", "other_geom") + registerView("geoms_only", "pts_t") +
               registerView("long_geom", "pts_t", "geometry_wgs84") + registerView("pz", "pz_t") +
               registerView("coll", "coll_t") + registerView("wide", "wide_t") +
               registerView("lz", "lz_t") + registerView("az", "az_t") + registerView("pm", "pm_t");
        return sql;
    });
}

// With ownDatabase the installation gets the views made above; the tests that pass false work on
// the roads view instead. `settings` holds configuration values by name, such as MaxResultSetRows.
InstallationOptions shpOptions(bool ownDatabase, std::map<std::string, std::string> settings = {}) {
    return downloadOptions(std::move(settings), ownDatabase ? shapefileDatabase() : "");
}

// One download taken apart: the entry names in archive order, the raw text of two entries, and the
// layer as ogrinfo reports it.
struct ShapefileDownload {
    ZipDownloadResult result;
    std::vector<std::string> names;
    std::string prj;
    std::string metainfo;
    OgrLayer layer;
};

// Downloads the view, unpacks the parts of the layer into a scratch directory and has ogrinfo read
// them there, while `dir` is still in scope. `extra` is appended to the query, for conditions or
// aggregate columns. A layer that does not open is reported with EXPECT, since gtest's ASSERT
// macros cannot be used in a function that returns a value; callers therefore go on and must check
// sizes before they index.
ShapefileDownload fetchShapefile(const Installation& install, const std::string& view,
                                 const std::string& extra = "",
                                 const std::string& mode = "filter") {
    ShapefileDownload d;
    d.result = fetchZipDownload(install, downloadQuery(view, "shp", extra, mode), view);
    ZipArchive archive(d.result.response.body);
    d.names = archive.names();
    // Folder and files share one name, so for a folder F the projection is F/F.prj, while the
    // metainfo entry keeps its fixed name inside F.
    const std::string base = d.result.folder + "/" + d.result.folder;
    d.prj = archive.entry(base + ".prj");
    d.metainfo = archive.entry(d.result.folder + "/download_metainfo.txt");
    ScratchDir dir;
    d.layer = readOgrLayer(extractLayer(archive, dir.path, {".shp", ".shx", ".dbf", ".prj"}));
    EXPECT_TRUE(d.layer.opened) << d.layer.output.substr(0, 800);
    return d;
}

// The expected entries in their order in the archive; callers compare whole vectors, so a moved or
// additional entry fails too. For a folder F this gives F/F.shp, F/F.shx, F/F.dbf, F/F.prj if
// asked for, F/F.cpg and F/download_metainfo.txt.
std::vector<std::string> entriesOf(const std::string& folder, bool withPrj) {
    const std::string base = folder + "/" + folder;
    std::vector<std::string> names = {base + ".shp", base + ".shx", base + ".dbf"};
    if (withPrj) names.push_back(base + ".prj");
    names.push_back(base + ".cpg");
    names.push_back(folder + "/download_metainfo.txt");
    return names;
}

// The srtext of an SRID in the fixture, as the sqlite3 shell reads it.
std::string srtextOf(const std::string& dbPath, int srid) {
    std::vector<std::string> rows = spatialiteRows(
        dbPath, "SELECT srtext FROM spatial_ref_sys WHERE srid = " + std::to_string(srid));
    // An SRID without a row gives an empty string instead of an access past the end.
    return rows.empty() ? "" : rows[0];
}

// Checks a refused or failed download: exit status 0 and the error page on the output, `err` as
// the exact text on stderr, no file left in the temporary directory and no log line. The log check
// covers the whole installation, so no successful download may come before it on the same
// `install`.
void expectNothingSent(const Installation& install, const CgiResult& r, const std::string& err) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, zipErrorPage());
    EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    EXPECT_TRUE(logLines(install).empty());
}

TEST(ShapefileDownload, SpatialViewWithItsShapesAttributesAndProjection) {
    Installation install(shpOptions(false));
    ShapefileDownload d = fetchShapefile(install, "roads");
    EXPECT_EQ(d.names, entriesOf(d.result.folder, true));
    EXPECT_EQ(d.layer.geometryType, "Line String");
    EXPECT_EQ(d.layer.featureCount, 25);
    std::vector<std::string> fields;
    for (const OgrField& f : d.layer.fields) fields.push_back(f.name + " " + f.type);
    EXPECT_EQ(fields, (std::vector<std::string>{"id Integer64", "name String", "lanes Integer64",
                                                "km Real", "ref String"}));
    // ASSERT ends the test here if rows are missing, because the lines below index the vector.
    // Indexes start at 0: features[2] is the road "Via 3".
    ASSERT_EQ(d.layer.features.size(), 25u);
    EXPECT_EQ(d.layer.features[2]["name"], "Via 3");
    EXPECT_EQ(d.layer.features[2].geometry, "LINESTRING (3 0,3 1)");
    EXPECT_EQ(d.layer.features[4]["ref"], "(null)");
    // The .prj is the SRID's srtext and "\r\n"; GDAL reads WGS 84 from it.
    EXPECT_EQ(d.prj, srtextOf(install.dbPath, 4326) + "\r\n");
    EXPECT_NE(d.layer.srs.find("WGS 84"), std::string::npos) << d.layer.srs;
    // A completed download leaves one log line, where expectNothingSent demands none.
    EXPECT_EQ(logLines(install).size(), 1u);
}

TEST(ShapefileDownload, RowsWithoutAGeometryAreNullShapesWithTheirAttributes) {
    Installation install(shpOptions(true));
    ShapefileDownload d = fetchShapefile(install, "pts");
    EXPECT_EQ(d.layer.geometryType, "Point");
    ASSERT_EQ(d.layer.featureCount, 4);
    ASSERT_EQ(d.layer.features.size(), 4u);
    EXPECT_EQ(d.layer.features[0].geometry, "POINT (1 2)");
    EXPECT_EQ(d.layer.features[0]["value"], "1.500000");
    // A NULL geometry and a BLOB that is not a geometry: null shapes.
    EXPECT_EQ(d.layer.features[1].geometry, "");
    EXPECT_EQ(d.layer.features[1]["label"], "null geometry");
    // 1e15 does not fit 19.6: the field grows to 23.6.
    EXPECT_EQ(d.layer.features[1]["value"], "1000000000000000.000000");
    EXPECT_EQ(d.layer.features[2].geometry, "");
    EXPECT_EQ(d.layer.features[2]["label"], "not a geometry");
    EXPECT_EQ(d.layer.features[2]["value"], "-2.500000");
    // A 257-byte text ending in a two-byte character: cut before it, at 255.
    EXPECT_EQ(d.layer.fields[1].width, 255);
    // "long " is 5 bytes and the letters are 250, which fills the 255 exactly; both bytes of
    // char(233) are dropped, so no half character remains.
    EXPECT_EQ(d.layer.features[3]["label"], "long " + std::string(250, 'a'));
}

// Grouping by lanes with a sum of km selects no geometry column. All four shapes are null, yet the
// layer is still typed as lines, so the type cannot come from the rows.
TEST(ShapefileDownload, AggregateResultWithoutTheGeometryGivesNullShapes) {
    Installation install(shpOptions(false));
    ShapefileDownload d =
        fetchShapefile(install, "roads", "&cntg=1&gc0=lanes&cnta=1&ac0=km&af0=sum", "aggregate");
    EXPECT_EQ(d.layer.geometryType, "Line String");
    ASSERT_EQ(d.layer.features.size(), 4u);
    for (const OgrFeature& f : d.layer.features) EXPECT_EQ(f.geometry, "");
    EXPECT_EQ(d.layer.features[0]["lanes"], "1");
}

// pz uses SRID 3003, whose spatial_ref_sys row the fixture deletes. The .prj is then left out of
// the archive altogether, and ogrinfo reports the SRS as unknown.
TEST(ShapefileDownload, SridWithoutSrtextHasNoPrjAndZShapesKeepTheirZ) {
    Installation install(shpOptions(true));
    ShapefileDownload d = fetchShapefile(install, "pz");
    EXPECT_EQ(d.names, entriesOf(d.result.folder, false));
    // A PointZ shape without M: none is invented.
    EXPECT_EQ(d.layer.geometryType, "3D Point");
    ASSERT_EQ(d.layer.features.size(), 1u);
    EXPECT_EQ(d.layer.features[0].geometry, "POINT Z (1 2 3)");
    EXPECT_EQ(d.layer.srs, "(unknown)");
}

TEST(ShapefileDownload, ZLinesAndPolygonsLoseOnlyTheInventedMeasures) {
    Installation install(shpOptions(true));
    // The expected texts differ from the inserted ones where the format itself does. A shapefile
    // does not tell a multi-part type with one part from the simple type, so the third row of lz
    // comes back as a LINESTRING. Outer rings are stored clockwise and holes counterclockwise, so
    // the az rings come back reversed, with each Z still at its own corner: 0 4 keeps 2.
    struct Case {
        const char* view;
        const char* type;
        std::vector<std::string> geometries;
    } cases[] = {
        {"lz",
         "3D Line String",
         {"MULTILINESTRING Z ((1 2 3,4 5 6),(7 8 9,1 1 -2))", "", "LINESTRING Z (0 0 10,1 1 11)"}},
        {"az",
         "3D Polygon",
         {"POLYGON Z ((0 0 1,0 4 2,4 4 2,4 0 1,0 0 1),(1 1 5,2 1 5,2 2 5,1 2 "
          "5,1 1 5))"}},
        // Measures the data has stay.
        {"pm", "3D Measured Point", {"POINT ZM (1 2 3 4)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        ShapefileDownload d = fetchShapefile(install, c.view);
        EXPECT_EQ(d.layer.geometryType, c.type);
        ASSERT_EQ(d.layer.features.size(), c.geometries.size());
        for (size_t i = 0; i < c.geometries.size(); ++i)
            EXPECT_EQ(d.layer.features[i].geometry, c.geometries[i]);
    }
}

// Rows still count when there is nothing to put in the attribute table: all four rows of pts_t are
// there, though only the first has a point.
TEST(ShapefileDownload, ATableOfGeometryOnlyHasNoAttributeFields) {
    Installation install(shpOptions(true));
    ShapefileDownload d = fetchShapefile(install, "geoms_only");
    EXPECT_TRUE(d.layer.fields.empty());
    EXPECT_EQ(d.layer.featureCount, 4);
}

TEST(ShapefileDownload, ALongGeometryNameLeavesTheShortenedAttributeFieldsToTheirColumns) {
    // geometry_wgs84 has no field but shares its first 9 bytes with the two
    // shortened attribute fields; each value still lands in its own field.
    Installation install(shpOptions(true));
    ShapefileDownload d = fetchShapefile(install, "long_geom");
    ASSERT_EQ(d.layer.fields.size(), 3u);
    // A dBASE field name holds ten bytes, so geometry_rank and geometry_label are both cut to
    // "geometry_" and told apart by a digit in column order. The rank is id * 10, so the rows with
    // id 1 and 2 must show 10 and 20 under geometry_0; a value shifted by the skipped geometry
    // column would show up here.
    EXPECT_EQ(d.layer.fields[1].name, "geometry_0");
    EXPECT_EQ(d.layer.fields[2].name, "geometry_1");
    ASSERT_EQ(d.layer.features.size(), 4u);
    EXPECT_EQ(d.layer.features[0]["geometry_0"], "10");
    EXPECT_EQ(d.layer.features[0]["geometry_1"], "good");
    EXPECT_EQ(d.layer.features[1]["geometry_0"], "20");
}

// roads has 25 rows, so a limit of 10 gives 11 shapes, and the metainfo carries the truncation
// notice.
TEST(ShapefileDownload, RowLimitWritesOneShapeMore) {
    Installation install(shpOptions(false, {{"MaxResultSetRows", "10"}}));
    ShapefileDownload d = fetchShapefile(install, "roads");
    EXPECT_EQ(d.layer.featureCount, 11);
    EXPECT_NE(d.metainfo.find("\r\n\r\nResult truncated\r\n"), std::string::npos);
}

TEST(ShapefileDownload, ViewsWithoutOneUsableGeometryAreRefusedSilently) {
    Installation install(shpOptions(true));
    // Not registered, registered twice (two geometry columns), a collection.
    for (const char* view : {"people", "twice", "coll"}) {
        SCOPED_TRACE(view);
        // Silent refers to stderr, which must stay empty; the error page is still sent. Failures
        // during generation, by contrast, write a message there.
        expectNothingSent(install, install.get(downloadQuery(view, "shp")), "");
    }
}

TEST(ShapefileDownload, GenerationFailures) {
    Installation install(shpOptions(true));
    const std::string message = "queryPump: Shapefile generation error\n";
    // A record the writer cannot hold, and a query without rows.
    expectNothingSent(install, install.get(downloadQuery("wide", "shp")), message);
    // The condition asks for id = 99, while pts has the ids 1 to 4.
    expectNothingSent(install, install.get(downloadQuery("pts", "shp", "&cnt=1&c0=id&x0=eq&v0=99")),
                      message);
}

// Blocks one suffix at a time, with plain files and then with symlinks to a file outside the
// temporary directory. Each round has its own installation, so the files counted at the end belong
// to that round alone.
TEST(ShapefileDownload, AFileOrSymlinkAtAnyTemporaryNameIsNeverWrittenThrough) {
    for (const char* suffix : {".shp", ".shx", ".dbf", ".prj"}) {
        for (bool symlinks : {false, true}) {
            SCOPED_TRACE(std::string(suffix) + (symlinks ? " symlinks" : " files"));
            Installation install(shpOptions(false));
            const std::string target = install.dir + "/outside.txt";
            writeFile(target, "keep me\n");
            // The callback receives the process id of the started program, which layTemporaryNames
            // needs to lay the names for this very run.
            CgiResult r = install.run(
                {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", downloadQuery("roads", "shp")}}, "",
                [&](int pid) {
                    layTemporaryNames(install.tempDir, pid, suffix, target, symlinks);
                });
            EXPECT_EQ(r.err, "queryPump: Shapefile generation error\n");
            EXPECT_EQ(r.out, zipErrorPage());
            std::vector<std::string> left = install.tempFiles();
            // Just the four laid names may remain, all with the blocked suffix; a part written
            // under another suffix before the failure must have been removed.
            EXPECT_EQ(left.size(), 4u);
            for (const std::string& name : left) {
                EXPECT_EQ(name.substr(name.size() - 4), suffix);
                // Plain files must keep their own content. Reading through a symlink would give
                // the target's text, which is checked separately below.
                if (!symlinks) {
                    EXPECT_EQ(readFile(install.tempDir + "/" + name), "laid by the test\n");
                }
            }
            EXPECT_EQ(readFile(target), "keep me\n");
        }
    }
}

}  // namespace
