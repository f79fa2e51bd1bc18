// The GeoJSON download end to end, read back with Python's json and GDAL's
// ogrinfo: WGS 84 coordinates (a UTM view transformed), Z kept, mixed
// types, NULL geometries, properties with their JSON types, non-ASCII names
// and texts, truncation, and the refusals with zip_error.inc.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cgi/output.h"
#include "download/geojson_features.h"
#include "support/download_check.h"
#include "support/geo_fixture.h"
#include "support/geo_reader.h"
#include "support/harness.h"
#include "support/layer_reader.h"

using namespace qptest;

namespace {

// Fetches views of the geo fixture as GeoJSON and compares the text that geoJsonFeatureLines makes
// of each file, a collection line followed by one line per feature, with literal or database-made
// lines. fetchGeoJson fills a GeoJsonDownload, whose path the readers then open, so it has to run
// before lines() or readOgrLayer. Refused requests skip that helper and go through install.get,
// since they yield an error page and no archive. The last test calls the JSON value writers
// directly, without an installation.
const std::string kPoints = "punti";

// The label is what switches the format on. It is written after the caller's settings arrive, so
// it replaces a label passed in; a test that wants none has to erase it afterwards.
InstallationOptions geoOptions(std::map<std::string, std::string> settings = {}) {
    settings["LabelOutputGeoJson"] = "GeoJSON (zip)";
    return downloadOptions(std::move(settings), geoFixtureDatabase());
}

// A GeoJSON download, its entry kept in a scratch directory for the readers.
struct GeoJsonDownload {
    ZipDownloadResult result;
    std::vector<std::string> names;
    std::string metainfo;
    // Holds the extracted file that path points to, which is why both live in the same struct.
    ScratchDir dir;
    std::string path;
    std::vector<std::string> lines() const { return geoJsonFeatureLines(path); }
};

// The view name is encoded for the query but handed over unencoded as the expected name. The text
// in extra goes into the query as it is, so it starts with its own '&' and must already be
// encoded.
void fetchGeoJson(GeoJsonDownload& d, const Installation& install, const std::string& view,
                  const std::string& extra = "") {
    d.result = fetchZipDownload(install, downloadQuery(urlEncoded(view), "geojson", extra), view);
    ZipArchive archive(d.result.response.body);
    d.names = archive.names();
    // The folder inside the zip is taken from the result, because both entries lie under it.
    d.metainfo = archive.entry(d.result.folder + "/download_metainfo.txt");
    d.path = extractLayer(archive, d.dir.path, {".geojson"});
}

TEST(GeoJsonDownload, PointsWithEveryKindOfValueAndANullGeometry) {
    Installation install(geoOptions());
    GeoJsonDownload d;
    fetchGeoJson(d, install, kPoints);
    const std::string& f = d.result.folder;
    EXPECT_EQ(d.names,
              (std::vector<std::string>{f + "/" + f + ".geojson", f + "/download_metainfo.txt"}));
    // Whole lines are compared, so property order and number form count too. The blob appears as
    // upper-case hex text, 2.0 keeps its decimal part, 4611686018427387904 stays an integer, and
    // the row without a geometry remains a feature with null in its place.
    EXPECT_EQ(
        d.lines(),
        (std::vector<std::string>{
            "collection punti 6",
            "Feature Point [12.0406, 44.2227] {\"id\": 1, \"località\": \"Città di Forlì\", "
            "\"名前\": \"東京\", \"misura\": 1.5, \"grande\": 4611686018427387904, \"dati\": "
            "\"00FF10\", \"nota\": \"plain\"}",
            "Feature Point [23.7275, 37.9838] {\"id\": 2, \"località\": \"Αθήνα\", \"名前\": "
            "\"北京\", \"misura\": 1e+300, \"grande\": -7, \"dati\": null, \"nota\": "
            "\"tab\\tand\\u0001ctl\\u001b\"}",
            "Feature Point [-0.1276, 51.5072] {\"id\": 3, \"località\": \"Smile 😀\", \"名前\": "
            "\"emoji\", \"misura\": -0.5, \"grande\": 0, \"dati\": null, \"nota\": \"<img src=x "
            "onerror=\\\"alert(1)\\\">&amp;\"}",
            "Feature Point [2.3522, 48.8566] {\"id\": 4, \"località\": \"Quote \\\"q\\\" \\\\ "
            "back\", \"名前\": null, \"misura\": 2.0, \"grande\": null, \"dati\": null, \"nota\": "
            "\"line\\nbreak\"}",
            "Feature None null {\"id\": 5, \"località\": \"Nowhere\", \"名前\": \"none\", "
            "\"misura\": null, \"grande\": 5, \"dati\": null, \"nota\": null}",
            "Feature Point [10.7522, 59.9139] {\"id\": 6, \"località\": \"Oslo\", \"名前\": \"ø\", "
            "\"misura\": 0.25, \"grande\": 6, \"dati\": null, \"nota\": \"last\"}",
        }));
    // One successful download leaves exactly one log line; the refusals further down leave none.
    EXPECT_EQ(logLines(install).size(), 1u);

    // GDAL reads the same file with the columns' types.
    OgrLayer layer = readOgrLayer(d.path);
    ASSERT_TRUE(layer.opened) << layer.output;
    EXPECT_EQ(layer.featureCount, 6);
    EXPECT_EQ(layer.geometryType, "Point");
    // Name and type are joined so that one comparison covers both, along with the column order.
    // The large value in grande does not fit 32 bits, hence Integer64 there and plain Integer for
    // id; the blob column reads as String because it was written as hex.
    std::vector<std::string> fields;
    for (const OgrField& field : layer.fields) fields.push_back(field.name + " " + field.type);
    EXPECT_EQ(fields, (std::vector<std::string>{"id Integer", "località String", "名前 String",
                                                "misura Real", "grande Integer64", "dati String",
                                                "nota String"}));
    // Guards the indexed reads below. Index 4 is the row with id 5, whose null geometry the reader
    // reports as an empty string.
    ASSERT_EQ(layer.features.size(), 6u);
    EXPECT_EQ(layer.features[0]["località"], "Città di Forlì");
    EXPECT_EQ(layer.features[4].geometry, "");
    EXPECT_NE(layer.srs.find("WGS 84"), std::string::npos) << layer.srs;
}

TEST(GeoJsonDownload, ProjectedZViewIsTransformedToWgs84AndKeepsItsZ) {
    Installation install(geoOptions());
    GeoJsonDownload d;
    fetchGeoJson(d, install, "boreholes_z");
    // The database's own transformation gives the expected coordinates.
    std::vector<std::string> expected = {"collection boreholes_z 3"};
    // The SQL prints rows in the very form the reader uses, so both sides can be compared as text.
    // X and Y are rounded to six decimals and Z is left alone, as the transformation is to change
    // only the horizontal position.
    const std::vector<std::string> rows =
        spatialiteRows(geoFixtureDatabase(),
                       "SELECT printf('Feature Point [%s, %s, %s] {\"id\": %d, \"depth\": %s}', "
                       "round(X(t), 6), round(Y(t), 6), Z(t), id, depth) FROM (SELECT id, depth, "
                       "Transform(geom, 4326) AS t FROM boreholes_z) ORDER BY id");
    expected.insert(expected.end(), rows.begin(), rows.end());
    EXPECT_EQ(d.lines(), expected);
    // The collection line plus three boreholes; it also guards the index below.
    ASSERT_EQ(expected.size(), 4u);
    // One row is also pinned as a literal, so that the comparison does not rest on the database's
    // transformation alone.
    EXPECT_EQ(expected[1], "Feature Point [9.0, 41.999998, 35.5] {\"id\": 1, \"depth\": 120.5}");
    OgrLayer layer = readOgrLayer(d.path);
    EXPECT_EQ(layer.geometryType, "3D Point") << layer.output;
}

TEST(GeoJsonDownload, MixedGeometryTypesEachKeepTheirType) {
    Installation install(geoOptions());
    GeoJsonDownload d;
    fetchGeoJson(d, install, "mixed_shapes");
    // The second ring of the polygon is its hole and must stay inside the same feature, while the
    // two parts of the multipolygon must not become two features.
    EXPECT_EQ(d.lines(),
              (std::vector<std::string>{
                  "collection mixed_shapes 4",
                  "Feature Point [1.0, 2.0] {\"id\": 1, \"kind\": \"point\"}",
                  "Feature LineString [[0.0, 0.0], [3.0, 4.0], [6.0, 0.0]] {\"id\": 2, \"kind\": "
                  "\"line\"}",
                  "Feature Polygon [[[0.0, 0.0], [10.0, 0.0], [10.0, 10.0], [0.0, 10.0], [0.0, "
                  "0.0]], [[2.0, 2.0], [2.0, 4.0], [4.0, 4.0], [4.0, 2.0], [2.0, 2.0]]] {\"id\": "
                  "3, \"kind\": \"holed\"}",
                  "Feature MultiPolygon [[[[20.0, 20.0], [21.0, 20.0], [21.0, 21.0], [20.0, "
                  "20.0]]], [[[30.0, 30.0], [31.0, 30.0], [31.0, 31.0], [30.0, 30.0]]]] {\"id\": "
                  "4, \"kind\": \"multi\"}",
              }));
    OgrLayer layer = readOgrLayer(d.path);
    EXPECT_EQ(layer.featureCount, 4) << layer.output;
}

TEST(GeoJsonDownload, FiltersOrderSelectListAndTruncation) {
    {
        Installation install(geoOptions());
        GeoJsonDownload d;
        // The filter id > 2 keeps ids 3 to 6. Ordering by misura then gives null, -0.5, 0.25 and
        // 2.0, which is ids 5, 3, 6 and 4. The geometry column is named in the select list along
        // with the two properties.
        fetchGeoJson(d, install, kPoints,
                     "&cnt=1&c0=id&x0=gt&v0=2&cnto=1&o0=misura&select=id,misura,geom");
        // NULL sorts first; the select list without the other columns.
        EXPECT_EQ(d.lines(), (std::vector<std::string>{
                                 "collection punti 4",
                                 "Feature None null {\"id\": 5, \"misura\": null}",
                                 "Feature Point [-0.1276, 51.5072] {\"id\": 3, \"misura\": -0.5}",
                                 "Feature Point [10.7522, 59.9139] {\"id\": 6, \"misura\": 0.25}",
                                 "Feature Point [2.3522, 48.8566] {\"id\": 4, \"misura\": 2.0}",
                             }));
    }
    {
        // As every download: MaxResultSetRows and one row more, declared in the metainfo.
        Installation install(geoOptions({{"MaxResultSetRows", "2"}}));
        GeoJsonDownload d;
        fetchGeoJson(d, install, "mixed_shapes");
        // With a limit of 2 the file holds three of the view's four features, and the collection
        // line makes four lines.
        EXPECT_EQ(d.lines().size(), 4u);
        EXPECT_NE(d.metainfo.find("Result truncated"), std::string::npos) << d.metainfo;
    }
}

TEST(GeoJsonDownload, ViewsThatCannotBeShownInWgs84AreRefusedWithAMessage) {
    Installation install(geoOptions());
    // Each query fails for a different reason: no coordinate system, one that PROJ does not know,
    // no geometry column, and an aggregate instead of plain rows. The message is a fragment, so
    // the wording around it may change.
    const struct {
        std::string query;
        std::string message;
    } cases[] = {
        {downloadQuery("srid_zero", "geojson"), "SRID 0"},
        {downloadQuery("srid_unknown", "geojson"), "PROJ cannot transform SRID 990001"},
        {downloadQuery("plain_notes", "geojson"), "'plain_notes' has none"},
        {downloadQuery("mixed_shapes", "geojson", "&cntg=1&gc0=kind&gx0=any", "aggregate"),
         "filter mode only"},
    };
    for (const auto& c : cases) {
        // A refusal is still a completed CGI request, so the exit status is 0. The page is
        // compared whole with the general error page, and the particular reason is looked for in
        // the error stream.
        CgiResult r = install.get(c.query);
        EXPECT_EQ(r.status, 0) << c.query;
        EXPECT_EQ(r.out, zipErrorPage()) << c.query;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.query << "\n" << r.err;
        // Checked inside the loop, so a temporary file left behind is reported for the query that
        // caused it.
        EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    }
    EXPECT_TRUE(logLines(install).empty());
}

// Compares the answer with that for a made-up format name rather than with a fixed page.
// Timestamps are removed because the two pages come from separate requests.
TEST(GeoJsonDownload, WithoutItsLabelTheFormatIsUnknownAsBefore) {
    InstallationOptions options = geoOptions();
    options.settings.erase("LabelOutputGeoJson");
    Installation install(options);
    EXPECT_EQ(withoutTimestamps(install.get(downloadQuery("mixed_shapes", "geojson")).out),
              withoutTimestamps(install.get(downloadQuery("mixed_shapes", "nosuchformat")).out));
}

}  // namespace

namespace {

TEST(GeoJsonValues, StringsAndRealsAreAlwaysValidJson) {
    // The characters <, > and & are written as escapes, so a text such as </script> cannot end a
    // script element if the JSON is placed in a page. Byte 7F passes unchanged, as JSON only
    // requires escapes below 20. Invalid bytes become U+FFFD: the overlong pair C0 AF gives two of
    // them, one for each byte, while a lone C3 gives one.
    const struct {
        std::string in;
        std::string out;
    } strings[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("a\x01\x1f\x7f", 4), "\"a\\u0001\\u001f\\u007f\""},
        {"</script>&", "\"\\u003c/script\\u003e\\u0026\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"Forl\xc3\xac \xf0\x9f\x98\x80", "\"Forl\xc3\xac \xf0\x9f\x98\x80\""},
        // Invalid UTF-8: a lone continuation byte, a cut sequence, an overlong form.
        {"a\x80z", "\"a\\ufffdz\""},
        {"\xc3", "\"\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
    };
    for (const auto& c : strings) {
        // The writers append to their argument, so each case needs a fresh string.
        std::string out;
        qp::appendJsonString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
    // A whole number keeps its .0, so 2.0 reads back as a real and not as an integer, and negative
    // zero keeps its sign. JSON has no notation for NaN or the infinities, so all three become
    // null.
    const struct {
        double in;
        std::string out;
    } reals[] = {
        {1.5, "1.5"},
        {2.0, "2.0"},
        {-0.0, "-0.0"},
        {1e300, "1e+300"},
        {0.1, "0.1"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : reals) {
        std::string out;
        qp::appendJsonReal(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

}  // namespace
