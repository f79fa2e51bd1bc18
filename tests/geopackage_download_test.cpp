// The GeoPackage download end to end, checked with GDAL's validator and
// ogrinfo and compared with the database through the sqlite3 shell: the
// header values, the metadata tables (CRS rows, extent, geometry type with
// its Z/M flags), every column with its name and values, the GeoPackage
// blobs, the R-tree index, truncation and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "support/download_check.h"
#include "support/fixture.h"
#include "support/geo_fixture.h"
#include "support/geo_reader.h"
#include "support/harness.h"
#include "support/layer_reader.h"

using namespace qptest;

namespace {

// Downloads views as GeoPackage files and queries each file through the sqlite3 shell, mostly
// setting the result beside the same query on the source database. fetchGeoPackage comes first in
// each successful case: it unpacks the zip, runs the validator and leaves the path that rows() and
// readOgrLayer use. Expected values are shell output lines, with columns joined by '|'. Refused
// requests go straight through install.get and are judged by the error page, the error stream, and
// the absence of temporary files and log lines.
InstallationOptions gpkgOptions(std::map<std::string, std::string> settings = {}) {
    settings["LabelOutputGeoPackage"] = "GeoPackage (zip)";
    return downloadOptions(std::move(settings), geoFixtureDatabase());
}

// A GeoPackage download, kept in a scratch directory for the readers; every
// one is run through GDAL's validator.
struct GeoPackageDownload {
    ZipDownloadResult result;
    std::vector<std::string> names;
    std::string metainfo;
    ScratchDir dir;
    std::string path;
    // Gives one element per output line, not per row, so a text with a line break takes two. The
    // method is const, yet the SQL may change the file on disk, as the DELETE on the R-tree does.
    std::vector<std::string> rows(const std::string& sql) const {
        return spatialiteRows(path, sql);
    }
};

// Fills d in place and validates the file before the caller looks at it. The validator has to
// return 0 and also print nothing, so a mere warning fails too. These are EXPECTs, so the caller's
// own checks still run after a failure and can show more of the cause.
void fetchGeoPackage(GeoPackageDownload& d, const Installation& install, const std::string& view,
                     const std::string& extra = "") {
    d.result = fetchZipDownload(install, downloadQuery(urlEncoded(view), "gpkg", extra), view);
    ZipArchive archive(d.result.response.body);
    d.names = archive.names();
    d.metainfo = archive.entry(d.result.folder + "/download_metainfo.txt");
    d.path = extractLayer(archive, d.dir.path, {".gpkg"});
    int status = -1;
    const std::string report = validateGeoPackage(d.path, &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "") << view;
}

// The view's rows and the GeoPackage's features, as the sqlite3 shell
// quotes them, geometries as WKT.
const char* const kPointValues =
    "id, quote(\"località\"), quote(\"名前\"), quote(misura), quote(grande), quote(dati), "
    "quote(nota), AsText(%s)";

// Puts the geometry expression into the single %s, so the same column list serves the source, with
// geom, and the GeoPackage, with GeomFromGPB(geom). Output beyond 511 characters would be cut off,
// so a longer list needs a larger buffer.
std::string pointValues(const char* geometry) {
    char sql[512];
    std::snprintf(sql, sizeof sql, kPointValues, geometry);
    return sql;
}

TEST(GeoPackageDownload, PointsKeepEveryColumnValueAndTheirCrs) {
    Installation install(gpkgOptions());
    GeoPackageDownload d;
    fetchGeoPackage(d, install, "punti");
    const std::string& f = d.result.folder;
    EXPECT_EQ(d.names,
              (std::vector<std::string>{f + "/" + f + ".gpkg", f + "/download_metainfo.txt"}));
    EXPECT_EQ(d.rows("PRAGMA application_id; PRAGMA user_version"),
              (std::vector<std::string>{"1196444487", "10200"}));
    // The last column tells whether a real definition is present: 0 for the two undefined systems,
    // 1 for the view's own.
    EXPECT_EQ(d.rows("SELECT srs_id, organization, organization_coordsys_id, definition <> "
                     "'undefined' FROM gpkg_spatial_ref_sys ORDER BY srs_id"),
              (std::vector<std::string>{"-1|NONE|-1|0", "0|NONE|0|0", "4326|EPSG|4326|1"}));
    // The extent comes from different points: id 3 gives the smallest x, id 2 the smallest y and
    // the largest x, id 6 the largest y. The row with a null geometry adds nothing to it.
    EXPECT_EQ(
        d.rows("SELECT table_name, data_type, identifier, min_x, min_y, max_x, max_y, "
               "srs_id FROM gpkg_contents"),
        (std::vector<std::string>{"punti|features|punti|-0.1276|37.9838|23.7275|59.9139|4326"}));
    EXPECT_EQ(d.rows("SELECT * FROM gpkg_geometry_columns"),
              (std::vector<std::string>{"punti|geom|POINT|4326|0|0"}));
    // The key fid is added in front, and the view's own id stays an ordinary column. The geometry
    // comes last, with its geometry type as the column type.
    EXPECT_EQ(d.rows("SELECT name, type, pk FROM pragma_table_info('punti')"),
              (std::vector<std::string>{"fid|INTEGER|1", "id|INTEGER|0", "località|TEXT|0",
                                        "名前|TEXT|0", "misura|DOUBLE|0", "grande|INTEGER|0",
                                        "dati|BLOB|0", "nota|TEXT|0", "geom|POINT|0"}));
    // Every value as the database holds it, the rows in order from fid 1.
    std::vector<std::string> expected = spatialiteRows(
        geoFixtureDatabase(), "SELECT " + pointValues("geom") + " FROM punti ORDER BY rowid");
    ASSERT_EQ(expected.size(), 7u);  // six rows, one text with a line break
    // Because quote() marks text, numbers, blobs and NULL differently, a value stored with the
    // wrong type fails even when it prints alike.
    EXPECT_EQ(d.rows("SELECT " + pointValues("GeomFromGPB(geom)") + " FROM punti ORDER BY fid"),
              expected);
    // Numbering has no gaps: the row without a geometry takes fid 5 although the index leaves it
    // out.
    EXPECT_EQ(d.rows("SELECT group_concat(fid) FROM punti"),
              (std::vector<std::string>{"1,2,3,4,5,6"}));
    // The R-tree holds the five features that have a geometry, a point's
    // box being the point (whose blob, as GDAL writes points, has no envelope).
    EXPECT_EQ(d.rows("SELECT rtreecheck('rtree_punti_geom'); SELECT group_concat(id) FROM "
                     "(SELECT id FROM rtree_punti_geom ORDER BY id); SELECT extension_name, "
                     "scope FROM gpkg_extensions"),
              (std::vector<std::string>{"ok", "1,2,3,4,6", "gpkg_rtree_index|write-only"}));
    // The window leaves a margin around 12.0406, 44.2227, since an R-tree stores its bounds as
    // 32-bit floats and equality with the original doubles cannot be relied on. The second query
    // pins the start of the blob header.
    EXPECT_EQ(d.rows("SELECT id FROM rtree_punti_geom WHERE minx <= 12.05 AND maxx >= 12.03 AND "
                     "miny <= 44.23 AND maxy >= 44.22; SELECT hex(substr(geom, 1, 4)) FROM punti "
                     "WHERE fid = 1"),
              (std::vector<std::string>{"1", "47500001"}));
    EXPECT_EQ(logLines(install).size(), 1u);

    OgrLayer layer = readOgrLayer(d.path);
    ASSERT_TRUE(layer.opened) << layer.output;
    EXPECT_EQ(layer.geometryType, "Point");
    // Has to hold before the features are indexed; index 4 is fid 5, the one with no geometry.
    ASSERT_EQ(layer.features.size(), 6u);
    EXPECT_EQ(layer.features[1]["località"], "Αθήνα");
    EXPECT_EQ(layer.features[2]["nota"], "<img src=x onerror=\"alert(1)\">&amp;");
    EXPECT_EQ(layer.features[0].geometry, "POINT (12.0406 44.2227)");
    EXPECT_EQ(layer.features[4].geometry, "");
}

TEST(GeoPackageDownload, ProjectedZViewKeepsItsCrsAndZ) {
    Installation install(gpkgOptions());
    GeoPackageDownload d;
    fetchGeoPackage(d, install, "boreholes_z");
    // The view keeps SRID 32632 here, where the GeoJSON download transforms it. Of the last two
    // values, the 1 is for Z and the 0 for M.
    EXPECT_EQ(d.rows("SELECT * FROM gpkg_geometry_columns"),
              (std::vector<std::string>{"boreholes_z|geom|POINT|32632|1|0"}));
    EXPECT_EQ(d.rows("SELECT srs_id, srs_name, organization, organization_coordsys_id FROM "
                     "gpkg_spatial_ref_sys WHERE srs_id = 32632"),
              (std::vector<std::string>{"32632|WGS 84 / UTM zone 32N|EPSG|32632"}));
    // The definition must equal the source database's text exactly, not merely describe the same
    // system.
    EXPECT_EQ(d.rows("SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 32632"),
              spatialiteRows(geoFixtureDatabase(),
                             "SELECT srtext FROM spatial_ref_sys WHERE srid = 32632"));
    EXPECT_EQ(d.rows("SELECT id, depth, AsText(GeomFromGPB(geom)) FROM boreholes_z ORDER BY fid"),
              spatialiteRows(geoFixtureDatabase(),
                             "SELECT id, depth, AsText(geom) FROM boreholes_z ORDER BY id"));
    // The extent is in the projected coordinates and covers x and y only; Z has no place in it.
    EXPECT_EQ(d.rows("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents"),
              (std::vector<std::string>{"450000.0|4649776.0|600000.0|5000000.0"}));
    OgrLayer layer = readOgrLayer(d.path);
    EXPECT_EQ(layer.geometryType, "3D Point") << layer.output;
    EXPECT_NE(layer.srs.find("UTM zone 32N"), std::string::npos) << layer.srs;
}

TEST(GeoPackageDownload, MixedViewIsAGeometryLayerAndSridZeroIsKept) {
    Installation install(gpkgOptions());
    {
        GeoPackageDownload d;
        fetchGeoPackage(d, install, "mixed_shapes");
        // A view of points, lines and polygons has no single type, so the column is declared with
        // the general one.
        EXPECT_EQ(d.rows("SELECT * FROM gpkg_geometry_columns"),
                  (std::vector<std::string>{"mixed_shapes|geom|GEOMETRY|4326|0|0"}));
        EXPECT_EQ(d.rows("SELECT id, kind, AsText(GeomFromGPB(geom)) FROM mixed_shapes"),
                  spatialiteRows(geoFixtureDatabase(),
                                 "SELECT id, kind, AsText(geom) FROM mixed_shapes"));
        // Only the multipolygon reaches x = 30. Its two parts share one box from 20 to 31, so the
        // count is 1; the holed polygon ends at 10.
        EXPECT_EQ(d.rows("SELECT count(*) FROM rtree_mixed_shapes_geom WHERE minx <= 30 AND "
                         "maxx >= 30"),
                  (std::vector<std::string>{"1"}));
        EXPECT_EQ(readOgrLayer(d.path).featureCount, 4);
    }
    {
        GeoPackageDownload d;
        fetchGeoPackage(d, install, "srid_zero");
        // SRID 0 is written to both tables as it stands and needs no fourth reference system row.
        // The GeoJSON download refuses this same view, having nothing to transform from.
        EXPECT_EQ(d.rows("SELECT srs_id FROM gpkg_contents; SELECT srs_id FROM "
                         "gpkg_geometry_columns; SELECT count(*) FROM gpkg_spatial_ref_sys"),
                  (std::vector<std::string>{"0", "0", "3"}));
    }
}

TEST(GeoPackageDownload, ManyFeaturesGiveAPackedIndexOfSeveralLevels) {
    // 3,000 lines: more than one node of leaves, so the index has inner
    // nodes; SQLite's own check and queries read it.
    const std::string db = "/tmp/qp-gpkg-many-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(db, R"SQL(
CREATE TABLE lines_t (id INTEGER PRIMARY KEY);
SELECT AddGeometryColumn('lines_t', 'geom', 32632, 'LINESTRING', 'XY');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO lines_t SELECT i, MakeLine(MakePoint((i * 7919) % 3001, (i * 104729) % 2999, 32632),
    MakePoint((i * 7919) % 3001 + 5, (i * 104729) % 2999 + 3, 32632)) FROM n;
CREATE VIEW many_lines AS SELECT id, geom FROM lines_t;
INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, f_table_name,
    f_geometry_column, read_only) VALUES ('many_lines', 'geom', 'id', 'lines_t', 'geom', 1);
)SQL");
    InstallationOptions options = gpkgOptions();
    // Replaces the geo fixture that gpkgOptions set, so this has to happen before the installation
    // is created.
    options.dbPath = db;
    Installation install(options);
    GeoPackageDownload d;
    fetchGeoPackage(d, install, "many_lines");
    // The parent table has a row for each node below the root, so it is empty when everything fits
    // into one node. More than one row shows that the tree has branched.
    EXPECT_EQ(
        d.rows("SELECT rtreecheck('rtree_many_lines_geom'); SELECT count(*) FROM "
               "rtree_many_lines_geom; SELECT count(*) > 1 FROM rtree_many_lines_geom_parent"),
        (std::vector<std::string>{"ok", "3000", "1"}));
    // A window query finds exactly the lines whose boxes meet it.
    EXPECT_EQ(d.rows("SELECT group_concat(id) FROM (SELECT id FROM rtree_many_lines_geom WHERE "
                     "minx <= 1000 AND maxx >= 900 AND miny <= 1000 AND maxy >= 900 ORDER BY id)"),
              spatialiteRows(db,
                             "SELECT group_concat(id) FROM (SELECT id FROM lines_t WHERE "
                             "MbrMinX(geom) <= 1000 AND MbrMaxX(geom) >= 900 AND "
                             "MbrMinY(geom) <= 1000 AND MbrMaxY(geom) >= 900 ORDER BY id)"));
    // Deleting entries, as SQLite does for edited features, leaves a sound index.
    EXPECT_EQ(d.rows("DELETE FROM rtree_many_lines_geom WHERE id <= 1500; SELECT "
                     "rtreecheck('rtree_many_lines_geom'), count(*) FROM rtree_many_lines_geom"),
              (std::vector<std::string>{"ok|1500"}));
    OgrLayer layer = readOgrLayer(d.path);
    EXPECT_EQ(layer.featureCount, 3000) << layer.output.substr(0, 2000);
    std::remove(db.c_str());
}

TEST(GeoPackageDownload, FiltersSelectListAndTruncation) {
    {
        Installation install(gpkgOptions());
        GeoPackageDownload d;
        // The filter keeps ids 4, 5 and 6, which are numbered afresh as fids 1, 2 and 3. The
        // geometry column exists but is NULL in each row.
        fetchGeoPackage(d, install, "punti", "&cnt=1&c0=id&x0=ge&v0=4&select=nota,id");
        // A select list without the geometry still gives a feature table.
        EXPECT_EQ(
            d.rows("SELECT fid, quote(replace(nota, char(10), '~')), id, geom IS NULL FROM punti"),
            (std::vector<std::string>{"1|'line~break'|4|1", "2|NULL|5|1", "3|'last'|6|1"}));
    }
    {
        Installation install(gpkgOptions({{"MaxResultSetRows", "2"}}));
        GeoPackageDownload d;
        fetchGeoPackage(d, install, "mixed_shapes");
        // The limit of 2 lets one row more through, so three of the view's four rows are stored.
        EXPECT_EQ(d.rows("SELECT count(*) FROM mixed_shapes"), (std::vector<std::string>{"3"}));
        EXPECT_NE(d.metainfo.find("Result truncated"), std::string::npos) << d.metainfo;
    }
}

TEST(GeoPackageDownload, ViewsWithoutAGeometryAndAggregatesAreRefused) {
    Installation install(gpkgOptions());
    // There is no SRID case in this list, because a GeoPackage keeps the view's coordinates and
    // needs no transformation.
    const struct {
        std::string query;
        std::string message;
    } cases[] = {
        {downloadQuery("plain_notes", "gpkg"), "'plain_notes' has none"},
        {downloadQuery("mixed_shapes", "gpkg", "&cntg=1&gc0=kind&gx0=any", "aggregate"),
         "filter mode only"},
    };
    for (const auto& c : cases) {
        CgiResult r = install.get(c.query);
        EXPECT_EQ(r.out, zipErrorPage()) << c.query;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.query << "\n" << r.err;
        // Looked at after each request, so that a leftover file points to its own query.
        EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    }
    EXPECT_TRUE(logLines(install).empty());

    InstallationOptions options = gpkgOptions();
    // Erasing the label switches the format off, and its name is then answered like one that does
    // not exist.
    options.settings.erase("LabelOutputGeoPackage");
    Installation without(options);
    EXPECT_EQ(withoutTimestamps(without.get(downloadQuery("mixed_shapes", "gpkg")).out),
              withoutTimestamps(without.get(downloadQuery("mixed_shapes", "nosuchformat")).out));
}

}  // namespace
