// GeoJSON and GeoPackage over every spatial view of the shared GIS fixture
// (non-ASCII view and column names, two CRSs, mixed and Z geometries), read
// back with Python's json, GDAL's validator and the sqlite3 shell, and
// compared with what the database holds.
#include <gtest/gtest.h>

#include "support/download_check.h"
#include "support/geo_reader.h"
#include "support/gis_fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"

using namespace qptest;

namespace {

// Downloads each view in kViews as a zip, unpacks the layer file into a scratch directory and
// checks it against a query on the fixture database. Both tests share one installation across the
// loop, with SCOPED_TRACE naming the view in a failure. The GeoJSON test compares row counts and
// the coordinate system, while the GeoPackage test compares the geometries themselves.
InstallationOptions gisOptions() {
    return downloadOptions(
        {{"LabelOutputGeoJson", "GeoJSON"}, {"LabelOutputGeoPackage", "GeoPackage"}},
        gisFixtureDatabase());
}

// Only the GeoPackage test reads srid, because GeoJSON output is in WGS 84 whatever the view's own
// system.
struct GisView {
    std::string name;
    int srid;
};
const GisView kViews[] = {
    {"città_punti", 4326}, {"πόλεις", 32632}, {"strade", 32632}, {"misto", 4326}, {"pozzi", 32632}};

// Double quotes inside a name are not doubled, so the names in kViews must hold none.
std::string quotedView(const std::string& view) {
    return "\"" + view + "\"";
}

TEST(GeoFormatsOverGisFixture, GeoJsonHasEveryRowInWgs84) {
    Installation install(gisOptions());
    for (const GisView& view : kViews) {
        SCOPED_TRACE(view.name);
        ZipDownloadResult r =
            fetchZipDownload(install, downloadQuery(urlEncoded(view.name), "geojson"), view.name);
        ZipArchive archive(r.response.body);
        ScratchDir dir;
        const std::string path = extractLayer(archive, dir.path, {".geojson"});
        const std::vector<std::string> lines = geoJsonFeatureLines(path);
        const std::vector<std::string> count =
            spatialiteRows(gisFixtureDatabase(), "SELECT count(*) FROM " + quotedView(view.name));
        // These two stop the test before lines[0] and count[0] are read from an empty result.
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(count.size(), 1u);
        EXPECT_EQ(lines[0], "collection " + view.name + " " + count[0]);
        OgrLayer layer = readOgrLayer(path);
        EXPECT_TRUE(layer.opened) << layer.output.substr(0, 2000);
        EXPECT_EQ(std::to_string(layer.featureCount), count[0]);
        EXPECT_NE(layer.srs.find("WGS 84"), std::string::npos);
    }
}

TEST(GeoFormatsOverGisFixture, GeoPackageKeepsEveryRowGeometryAndCrs) {
    Installation install(gisOptions());
    for (const GisView& view : kViews) {
        SCOPED_TRACE(view.name);
        ZipDownloadResult r =
            fetchZipDownload(install, downloadQuery(urlEncoded(view.name), "gpkg"), view.name);
        ZipArchive archive(r.response.body);
        ScratchDir dir;
        const std::string path = extractLayer(archive, dir.path, {".gpkg"});
        // Starts at a failing value, so a status that was never set cannot pass.
        int status = -1;
        const std::string report = validateGeoPackage(path, &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, "");
        EXPECT_EQ(spatialiteRows(path, "SELECT srs_id FROM gpkg_geometry_columns"),
                  (std::vector<std::string>{std::to_string(view.srid)}));
        // Pairs fid order with rowid order, so a row written out of sequence fails even if its
        // geometry is right.
        EXPECT_EQ(
            spatialiteRows(path, "SELECT AsText(GeomFromGPB(geom)) FROM " + quotedView(view.name) +
                                     " ORDER BY fid"),
            spatialiteRows(gisFixtureDatabase(), "SELECT AsText(geom) FROM " +
                                                     quotedView(view.name) + " ORDER BY rowid"));
        EXPECT_EQ(spatialiteRows(path, "SELECT rtreecheck('rtree_" + view.name + "_geom')"),
                  (std::vector<std::string>{"ok"}));
    }
}

}  // namespace
