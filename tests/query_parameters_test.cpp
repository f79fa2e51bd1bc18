// The order-by rows with descending order and the shown columns, over every
// format: each answer read back with the tools users have (GDAL's ogrinfo,
// Python's csv, the sqlite3 shell) holds the chosen columns, in the chosen
// order, with the rows in the chosen order; spatial formats keep the
// geometry. Also the canonical string those answers carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/download_check.h"
#include "support/geo_reader.h"
#include "support/gis_fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/readers.h"
#include "support/zip_reader.h"

using namespace qptest;

namespace {

// The tests below build their installation from these options. downloadOptions takes option name
// and value pairs as its first argument and the fixture database as its second.
InstallationOptions gisOptions() {
    return downloadOptions({{"LabelOutputGeoJson", "GeoJSON"},
                            {"LabelOutputGeoPackage", "GeoPackage"},
                            {"LabelOutputCsvExcel", "CSV (Excel)"},
                            {"LabelOutputMap", "Map"},
                            {"LeafletUrl", "/javascript/leaflet"}},
                           gisFixtureDatabase());
}

// The view name as it travels in a query string: %C3%A0 is the percent-encoded UTF-8 of à. The
// archive checks pass the decoded "città_punti" instead, while the log check expects this encoded
// form unchanged.
const std::string kView = "citt%C3%A0_punti";
// nome and id only, ordered by id descending.
const std::string kChoice = "&cnts=2&s0=nome&s1=id&cnto=1&o0=id&od0=1";

// The ids of the fixture from the largest down.
std::vector<std::string> idsDescending() {
    // The ids stay integers until they are sorted. Sorted as text, "9" would come before "10" in
    // descending order.
    std::vector<int> ids;
    for (const GisPlace& place : gisPlaces()) ids.push_back(place.id);
    // An ascending sort over reverse iterators leaves the largest id at the front.
    std::sort(ids.rbegin(), ids.rend());
    std::vector<std::string> texts;
    for (int id : ids) texts.push_back(std::to_string(id));
    return texts;
}

// One layer format. fmt is both the value sent in the query and the name of the generated test, so
// it must be unique in the list and hold only characters GoogleTest accepts in a name.
struct OgrCase {
    std::string fmt;
    std::string suffix;  // of the archive entry ogrinfo opens
    bool geometry;       // the layer keeps its geometry
};

class ShownColumnsOgr : public ::testing::TestWithParam<OgrCase> {};

TEST_P(ShownColumnsOgr, LayerHasTheChosenFieldsInTheChosenOrder) {
    const OgrCase& c = GetParam();
    Installation install(gisOptions());
    ZipDownloadResult r =
        fetchZipDownload(install, downloadQuery(kView, c.fmt, kChoice), "città_punti");
    ZipArchive archive(r.response.body);
    ScratchDir dir;
    std::vector<std::string> suffixes = {c.suffix};
    // A shapefile is a set of sibling files. The attributes, and so the field names and ids
    // checked below, are in the .dbf, so extracting the .shp alone would not be enough.
    if (c.suffix == ".shp") suffixes = {".shp", ".shx", ".dbf", ".prj", ".cpg"};
    const std::string path = extractLayer(archive, dir.path, suffixes);
    OgrLayer layer = readOgrLayer(path);
    // Stops here when ogrinfo cannot open the layer, since the later comparisons would only fail
    // as a consequence. The output is cut to 2000 characters to keep the message readable.
    ASSERT_TRUE(layer.opened) << layer.output.substr(0, 2000);
    std::vector<std::string> fields;
    for (const OgrField& field : layer.fields) fields.push_back(field.name);
    // Comparing whole vectors checks names, order and number together, so one extra field such as
    // valore fails as well.
    EXPECT_EQ(fields, (std::vector<std::string>{"nome", "id"})) << layer.output.substr(0, 2000);
    std::vector<std::string> ids;
    for (const OgrFeature& feature : layer.features) {
        ids.push_back(feature["id"]);
        // The geometry must be empty exactly when the case says there is none: for dbf, c.geometry
        // is false and empty() must be true.
        EXPECT_EQ(feature.geometry.empty(), !c.geometry) << feature.geometry;
    }
    // The loop above passes without a check on a layer with no features. This comparison is what
    // catches missing, repeated or misplaced rows.
    EXPECT_EQ(ids, idsDescending());
}

INSTANTIATE_TEST_SUITE_P(
    EveryLayerFormat, ShownColumnsOgr,
    ::testing::Values(OgrCase{"dbf", ".dbf", false}, OgrCase{"shp", ".shp", true},
                      OgrCase{"geojson", ".geojson", true}, OgrCase{"gpkg", ".gpkg", true}),
    [](const ::testing::TestParamInfo<OgrCase>& info) { return info.param.fmt; });

// The table's own key and its registered geometry beside the chosen columns.
TEST(ShownColumns, SpatialiteTableHoldsTheChosenColumnsAndTheGeometry) {
    Installation install(gisOptions());
    ZipDownloadResult r =
        fetchZipDownload(install, downloadQuery(kView, "sqlite", kChoice), "città_punti");
    ZipArchive archive(r.response.body);
    ScratchDir dir;
    const std::string path = extractLayer(archive, dir.path, {".sqlite"});
    // group_concat folds the column names into a single row, so the expected result is a vector of
    // one string.
    EXPECT_EQ(spatialiteRows(path,
                             "SELECT group_concat(name, ',') FROM pragma_table_info("
                             "'città_punti')"),
              std::vector<std::string>{"uid,nome,id,geom"});
    // The query has no ORDER BY, so the ids are compared in the order the table itself gives them.
    // The filter turns a lost geometry into a missing id.
    std::vector<std::string> ids =
        spatialiteRows(path, "SELECT id FROM \"città_punti\" WHERE geom IS NOT NULL");
    EXPECT_EQ(ids, idsDescending());
}

// One CSV flavour. Both cases share the .csv suffix and differ in separator and encoding. Python's
// utf-8-sig drops a leading byte order mark, which under plain utf-8 would stay attached to the
// first header name.
struct CsvCase {
    std::string fmt;
    std::string entrySuffix;
    std::string encoding;
    char separator;
};

class ShownColumnsCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(ShownColumnsCsv, HeaderAndRowsFollowTheChoice) {
    const CsvCase& c = GetParam();
    Installation install(gisOptions());
    ZipDownloadResult r =
        fetchZipDownload(install, downloadQuery(kView, c.fmt, kChoice), "città_punti");
    ZipArchive archive(r.response.body);
    ScratchDir dir;
    const std::string path = extractLayer(archive, dir.path, {c.entrySuffix});
    const std::vector<std::vector<std::string>> rows =
        readCsvWithPython(path, c.encoding, c.separator);
    // rows[0] is read next, so an empty result has to end the test here.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"nome", "id"}));
    std::vector<std::string> ids;
    // Row 0 is the header, and id is the second chosen column, hence index 1. at() throws on a row
    // that is too short instead of reading past its end.
    for (size_t i = 1; i < rows.size(); ++i) ids.push_back(rows[i].at(1));
    EXPECT_EQ(ids, idsDescending());
}

INSTANTIATE_TEST_SUITE_P(BothCsvFormats, ShownColumnsCsv,
                         ::testing::Values(CsvCase{"csv", ".csv", "utf-8", ','},
                                           CsvCase{"csvx", ".csv", "utf-8-sig", ';'}),
                         [](const ::testing::TestParamInfo<CsvCase>& info) {
                             return info.param.fmt;
                         });

// The positions of the element names in an XML text, in order of appearance
// of their first occurrence in each record.
std::vector<std::string> xmlIds(const std::string& xml) {
    // Collects the text between each opening tag that starts with "<id" and the next "</id>", in
    // document order.
    std::vector<std::string> ids;
    size_t at = 0;
    while ((at = xml.find("<id", at)) != std::string::npos) {
        // Looking for the closing bracket separately allows attributes in the tag: <id
        // a="b">7</id> still gives 7.
        const size_t start = xml.find('>', at) + 1;
        const size_t end = xml.find("</id>", start);
        ids.push_back(xml.substr(start, end - start));
        // Resuming at the closing tag cannot match it again, because "</id>" does not contain
        // "<id". If no closing tag was found, at becomes npos and the next search ends the loop.
        at = end;
    }
    return ids;
}

TEST(ShownColumns, XmlDocumentsHoldOnlyTheChosenElements) {
    Installation install(gisOptions());
    CgiResult plain = install.get(downloadQuery(kView, "xml", kChoice));
    const std::string xml = splitDownload(plain.out).body;
    ZipDownloadResult zipped =
        fetchZipDownload(install, downloadQuery(kView, "xmlzip", kChoice), "città_punti");
    ZipArchive archive(zipped.response.body);
    ScratchDir dir;
    const std::string zippedXml = readFile(extractLayer(archive, dir.path, {".xml"}));
    for (const std::string& document : {xml, zippedXml}) {
        EXPECT_NE(document.find("<nome"), std::string::npos);
        EXPECT_EQ(document.find("<valore"), std::string::npos);
        EXPECT_EQ(document.find("<geom"), std::string::npos);
        // Compares first occurrences only. If "<id" were absent, npos would still satisfy this,
        // and the comparison of ids below would fail instead.
        EXPECT_LT(document.find("<nome"), document.find("<id"));
        EXPECT_EQ(xmlIds(document.substr(document.find("<nome"))), idsDescending());
        // The document's request URL is the canonical one, choice included.
        EXPECT_NE(document.find("&amp;go=go&amp;cnto=1&amp;o0=id&amp;od0=1&amp;cnts=2&amp;s0="
                                "nome&amp;s1=id"),
                  std::string::npos);
    }
}

TEST(ShownColumns, MapDataKeepsTheGeometryAndTheChosenProperties) {
    Installation install(gisOptions());
    CgiResult r = install.get(downloadQuery(kView, "mapdata", kChoice));
    const std::string body = splitDownload(r.out).body;
    ScratchDir dir;
    // This answer is not an archive, so the body is written to a file for ogrinfo to open.
    writeFile(dir.path + "/map.geojson", body);
    OgrLayer layer = readOgrLayer(dir.path + "/map.geojson");
    ASSERT_TRUE(layer.opened) << body.substr(0, 500);
    std::vector<std::string> fields;
    for (const OgrField& field : layer.fields) fields.push_back(field.name);
    EXPECT_EQ(fields, (std::vector<std::string>{"nome", "id"}));
    // front() on an empty vector is undefined, so the features must be known to exist first.
    ASSERT_FALSE(layer.features.empty());
    EXPECT_FALSE(layer.features.front().geometry.empty());
    // Only the first feature is compared. With the descending order it must carry the largest id.
    EXPECT_EQ(layer.features.front()["id"], idsDescending().front());
}

TEST(ShownColumns, ResultPageShowsTheChosenColumnsAndKeepsThemInItsLinks) {
    Installation install(gisOptions());
    const std::string page = install.get(downloadQuery(kView, "html", kChoice)).out;
    // The </tr> straight after the id cell shows that no further column follows it.
    EXPECT_NE(page.find("<td class=\"results_title\">nome</td>\n"
                        "<td class=\"results_title\">id</td>\n</tr>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find(">valore<"), std::string::npos);
    // Skips the first "</tr>", 5 characters long, which closes the header row, and takes the next
    // 300 characters as the start of the data.
    const std::string firstRow = page.substr(page.find("</tr>") + 5, 300);
    // The bracket and the closing tag enclose the whole cell value, so an id of 5 would not match
    // inside 15.
    EXPECT_NE(firstRow.find(">" + idsDescending().front() + "</td>"), std::string::npos)
        << firstRow;
    // The map link carries the same choice.
    EXPECT_NE(page.find("fmt=map&amp;go=go&amp;cnto=1&amp;o0=id&amp;od0=1&amp;cnts=2"),
              std::string::npos);
}

TEST(ShownColumns, DownloadsLogTheChoiceAndPlainRequestsTheirOldLine) {
    Installation install(gisOptions());
    fetchZipDownload(install, downloadQuery(kView, "csv", kChoice), "città_punti");
    fetchZipDownload(install, downloadQuery(kView, "csv"), "città_punti");
    const std::vector<std::string> lines = logLines(install);
    // Each download logs one line, in request order, and the indexing below depends on there being
    // two.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("?in=main&vw=" + kView +
                            "&q=filter&cnt=0&fmt=csv&go=go&cnto=1&o0=id&od0=1&cnts=2&s0=nome"
                            "&s1=id\","),
              std::string::npos)
        << lines[0];
    // The quote directly after go=go shows that a request without a choice logs no ordering or
    // column parameters.
    EXPECT_NE(lines[1].find("&q=filter&cnt=0&fmt=csv&go=go\","), std::string::npos) << lines[1];
}

// A column that is not one of the view's is refused like any unknown name.
TEST(ShownColumns, UnknownColumnIsRefused) {
    Installation install(gisOptions());
    CgiResult r = install.get(downloadQuery(kView, "csv", "&cnts=1&s0=nosuch"));
    EXPECT_EQ(r.out.find("application/zip"), std::string::npos);
    // A refused request must also leave no temporary file behind.
    EXPECT_TRUE(install.tempFiles().empty());
}

}  // namespace
