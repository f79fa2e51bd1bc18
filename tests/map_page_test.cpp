// The map of the results end to end: the formats the form offers, the map
// page (Leaflet from LeafletUrl, the data URL and every request text escaped
// inside the script, the link to the table, the count when the cap cuts),
// its data (plain GeoJSON in WGS 84, not logged), the table's link to the
// map, and the refusals.
#include <gtest/gtest.h>

#include <regex>

#include "support/download_check.h"
#include "support/geo_fixture.h"
#include "support/geo_reader.h"
#include "support/harness.h"
#include "support/layer_reader.h"

using namespace qptest;

namespace {

// Settings for an instance that offers the map and the zipped GeoJSON and GeoPackage formats.
// Entries passed in replace defaults of the same name; a test that needs a setting to be absent
// erases it from the result, as an override can only give it another value.
InstallationOptions mapOptions(std::map<std::string, std::string> settings = {}) {
    std::map<std::string, std::string> all = {{"LabelOutputGeoJson", "GeoJSON (zip)"},
                                              {"LabelOutputGeoPackage", "GeoPackage (zip)"},
                                              {"LabelOutputMap", "Map"},
                                              {"LeafletUrl", "/javascript/leaflet"}};
    for (auto& [name, value] : settings) all[name] = value;
    return downloadOptions(std::move(all), geoFixtureDatabase());
}

// The fmt values the form's format select offers.
std::vector<std::string> offeredFormats(const Installation& install, const std::string& query) {
    const std::string page = install.get(query).out;
    std::vector<std::string> formats;
    // The select is found by its name attribute, and only the text up to its closing tag is
    // searched, so options of later selects on the page stay out. A page without the field gives
    // an empty list.
    const size_t select = page.find("name=\"fmt\"");
    const size_t end = page.find("</select>", select);
    // The backslash before the last quote is needed: a closing parenthesis directly followed by a
    // quote would end the raw string there. To the regex an escaped quote is a plain one.
    static const std::regex option(R"(<option[^>]*value="([^"]*)\")");
    const std::string list = select == std::string::npos ? "" : page.substr(select, end - select);
    for (std::sregex_iterator it(list.begin(), list.end(), option), stop; it != stop; ++it)
        formats.push_back((*it)[1]);
    return formats;
}

TEST(MapPage, FormOffersTheNewFormatsOnlyForSpatialViewsInFilterMode) {
    Installation install(mapOptions());
    // Vectors compare element by element, so the order of the options is checked along with their
    // presence.
    const std::vector<std::string> spatial = {"html", "xml",    "xmlzip",  "csv",  "dbf",
                                              "shp",  "sqlite", "geojson", "gpkg", "map"};
    EXPECT_EQ(offeredFormats(install, "vw=mixed_shapes&q=filter"), spatial);
    std::vector<std::string> plain = {"html", "xml", "xmlzip", "csv", "dbf", "sqlite"};
    EXPECT_EQ(offeredFormats(install, "vw=plain_notes&q=filter"), plain);
    // Without LeafletUrl there is no map to offer.
    InstallationOptions options = mapOptions();
    options.settings.erase("LeafletUrl");
    Installation noLeaflet(options);
    // map is the last entry, so leaving off one element gives the expected list: LeafletUrl has no
    // effect on geojson or gpkg.
    std::vector<std::string> noMap(spatial.begin(), spatial.end() - 1);
    EXPECT_EQ(offeredFormats(noLeaflet, "vw=mixed_shapes&q=filter"), noMap);
}

TEST(MapPage, PageLoadsLeafletAndItsDataAndLinksToTheTable) {
    Installation install(mapOptions({{"MapTileUrl", "https://tiles.example/{z}/{x}/{y}.png"},
                                     {"MapAttribution", "&copy; Example's tiles"}}));
    // The order parameters come before fmt and go here but after them in the links expected below,
    // so a link that merely copied the query string would fail; in=main is added as well.
    CgiResult r =
        install.get("vw=punti&q=filter&cnt=1&c0=id&x0=gt&v0=1&cnto=1&o0=misura&fmt=map&go=go");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string& page = r.out;
    EXPECT_EQ(page.rfind("Content-type: text/html\r\n\r\n<!DOCTYPE", 0), 0u) << page;
    EXPECT_NE(page.find("<link rel=\"stylesheet\" type=\"text/css\" "
                        "href=\"/javascript/leaflet/leaflet.css\">"),
              std::string::npos);
    EXPECT_NE(page.find("<script src=\"/javascript/leaflet/leaflet.js\"></script>"),
              std::string::npos);
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
    // The same query as the table, in both directions.
    EXPECT_NE(page.find("dataUrl: '/cgi-bin/queryPump?in=main\\x26vw=punti\\x26q=filter\\x26cnt=1"
                        "\\x26c0=id\\x26x0=gt\\x26v0=1\\x26fmt=mapdata\\x26go=go\\x26cnto=1"
                        "\\x26o0=misura'"),
              std::string::npos)
        << page;
    // Here the separators are HTML entities because the URL stands in an attribute; inside the
    // script the same character is written \x26. Only fmt differs between the three addresses:
    // mapdata, html and, in the table's link, map.
    EXPECT_NE(
        page.find("<a id=\"qp_table_link\" href=\"/cgi-bin/queryPump?in=main&amp;vw=punti&amp;"
                  "q=filter&amp;cnt=1&amp;c0=id&amp;x0=gt&amp;v0=1&amp;fmt=html&amp;go=go&amp;"
                  "cnto=1&amp;o0=misura\">HTML page</a>"),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("tileUrl: 'https://tiles.example/{z}/{x}/{y}.png'"), std::string::npos);
    // The setting is HTML text put inside a single-quoted script string: the apostrophe has to be
    // escaped or it would end the string, and the script turns \x26copy; back into the entity.
    EXPECT_NE(page.find("attribution: '\\x26copy; Example\\x27s tiles'"), std::string::npos);
    // Five of the six rows match: no count line.
    EXPECT_EQ(page.find("features shown"), std::string::npos);
    EXPECT_TRUE(logLines(install).empty());

    // The table links back to the map of the same query.
    const std::string table =
        install.get("vw=punti&q=filter&cnt=1&c0=id&x0=gt&v0=1&cnto=1&o0=misura&fmt=html&go=go").out;
    EXPECT_NE(
        table.find("<a id=\"qp_map_link\" href=\"/cgi-bin/queryPump?in=main&amp;vw=punti&amp;"
                   "q=filter&amp;cnt=1&amp;c0=id&amp;x0=gt&amp;v0=1&amp;fmt=map&amp;go=go&amp;"
                   "cnto=1&amp;o0=misura\">Map</a>"),
        std::string::npos)
        << table;
}

TEST(MapPage, RequestTextNeverEndsTheScriptAndNoTileUrlMeansNoOutsideRequest) {
    Installation install(mapOptions());
    // Decoded, the value is a closing script tag, a new script element and its end, then an
    // apostrophe, a double quote and a backslash: characters that could end the string or the
    // element it is written into.
    const std::string hostile = "%3C%2Fscript%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E'%22%5C";
    const std::string page =
        install.get("vw=punti&q=filter&cnt=1&c0=nota&x0=eq&v0=" + hostile + "&fmt=map&go=go").out;
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << page;
    // For this to hold, the page's own closing script tags must not be directly followed by
    // another tag either; a line break or other text has to come between.
    EXPECT_EQ(page.find("</script><"), std::string::npos);
    // Every script element is one of the page's own two.
    size_t scripts = 0;
    for (size_t at = page.find("<script"); at != std::string::npos;
         at = page.find("<script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 2u);
    // LeafletUrl is a local path here and no tile address is set, so neither setting can account
    // for a scheme separator in the page.
    EXPECT_EQ(page.find("://"), std::string::npos) << "no address outside the installation";
}

TEST(MapPage, CapCutsTheFeaturesAndThePageSaysHowMany) {
    Installation install(mapOptions({{"MaxMapFeatures", "2"}}));
    const std::string page = install.get("vw=punti&q=filter&fmt=map&go=go").out;
    EXPECT_NE(page.find("<h1>Result truncated</h1>\n<p class=\"map_count\">2 of 6 features "
                        "shown</p>"),
              std::string::npos)
        << page;
    // The cap has to apply to the data request by itself, as it is answered separately from the
    // page. The first line the reader gives holds the collection's name and its number of
    // features.
    CgiResult data = install.get("vw=punti&q=filter&fmt=mapdata&go=go");
    ScratchDir dir;
    writeFile(dir.path + "/data.geojson", responseBody(data.out));
    EXPECT_EQ(geoJsonFeatureLines(dir.path + "/data.geojson").front(), "collection punti 2");

    // MaxResultSetRows caps the map too, when it is the smaller.
    Installation rows(mapOptions({{"MaxResultSetRows", "3"}}));
    // The first number is the cap that took effect; the second still counts all six matching rows.
    EXPECT_NE(rows.get("vw=punti&q=filter&fmt=map&go=go").out.find("3 of 6 features shown"),
              std::string::npos);
}

TEST(MapPage, DataIsPlainGeoJsonInWgs84AndNotLogged) {
    Installation install(mapOptions());
    CgiResult r = install.get("vw=boreholes_z&q=filter&fmt=mapdata&go=go");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string body = responseBody(r.out);
    // What precedes the body is compared whole, so an additional or reordered header fails the
    // test, and Content-Length must be the body's size in bytes.
    EXPECT_EQ(r.out.substr(0, r.out.size() - body.size()),
              "Content-Type: application/geo+json\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
    ScratchDir dir;
    writeFile(dir.path + "/data.geojson", body);
    const std::vector<std::string> lines = geoJsonFeatureLines(dir.path + "/data.geojson");
    // One line for the collection and one for each of three features, so index 1 is the first
    // feature. Its third coordinate shows that the Z value is kept.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Feature Point [9.0, 41.999998, 35.5] {\"id\": 1, \"depth\": 120.5}");
    EXPECT_TRUE(logLines(install).empty());
    EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
}

TEST(MapPage, RefusalsAndUnconfiguredInstances) {
    Installation install(mapOptions());
    for (const char* fmt : {"map", "mapdata"}) {
        const struct {
            std::string view;
            std::string message;
        } cases[] = {{"srid_zero", "SRID 0"},
                     {"srid_unknown", "PROJ cannot transform"},
                     {"plain_notes", "has none"}};
        for (const auto& c : cases) {
            CgiResult r = install.get("vw=" + c.view + "&q=filter&fmt=" + fmt + "&go=go");
            // The client gets only the common error page; the reason goes to standard error, where
            // the message has to name the map and the cause.
            EXPECT_EQ(r.out, zipErrorPage()) << c.view << " " << fmt;
            EXPECT_NE(r.err.find("The map"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    // Without the label (or, for the page, without LeafletUrl) the formats are
    // unknown, as before: the HTML result page.
    InstallationOptions options = mapOptions();
    options.settings.erase("LabelOutputMap");
    Installation noLabel(options);
    // The answer to a made-up format is the reference. Timestamps are removed because the pages
    // are produced at different moments.
    const std::string unknown =
        withoutTimestamps(noLabel.get("vw=punti&q=filter&fmt=nosuchformat&go=go").out);
    EXPECT_EQ(withoutTimestamps(noLabel.get("vw=punti&q=filter&fmt=map&go=go").out), unknown);
    EXPECT_EQ(withoutTimestamps(noLabel.get("vw=punti&q=filter&fmt=mapdata&go=go").out), unknown);
    EXPECT_EQ(unknown.find("qp_map_link"), std::string::npos);
    options = mapOptions();
    options.settings.erase("LeafletUrl");
    Installation noLeaflet(options);
    EXPECT_EQ(withoutTimestamps(noLeaflet.get("vw=punti&q=filter&fmt=map&go=go").out),
              withoutTimestamps(noLeaflet.get("vw=punti&q=filter&fmt=nosuchformat&go=go").out));
}

}  // namespace
