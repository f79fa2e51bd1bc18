// Hostile or unusual requests at the edges: view names that would climb out
// of the archive's folder, a column selected twice, a value longer than
// SQLite's LIKE compares.
#include <gtest/gtest.h>

#include <string>

#include "download/kit/zip_entries.h"
#include "support/download_check.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/zip_reader.h"

using namespace qptest;

namespace {

TEST(ArchiveNames, SeparatorsInAViewNameBecomeUnderscores) {
    const std::pair<const char*, const char*> cases[] = {
        {"roads", "roads"},
        {"Stra\xc3\x9f"
         "en 2024",
         "Stra\xc3\x9f"
         "en 2024"},
        {"..", ".."},
        {"../../etc/x", ".._.._etc_x"},
        {"/abs", "_abs"},
        {"a\\..\\b", "a_.._b"},
    };
    for (auto [view, name] : cases) EXPECT_EQ(qp::archiveViewName(view), name) << view;
}

// Views whose names hold separators and "..".
const std::string& climbingDatabase() {
    return cachedDatabase("climb", [] {
        return R"SQL(
CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);
INSERT INTO t VALUES (1, 'one');
CREATE VIEW "../up" AS SELECT id, name FROM t;
CREATE VIEW "../../../tmp/x" AS SELECT id, name FROM t;
CREATE VIEW "/abs" AS SELECT id, name FROM t;
CREATE VIEW "a\..\..\b" AS SELECT id, name FROM t;
)SQL";
    });
}

// Unpacked by Info-ZIP's unzip and by Python's zipfile, every file of the
// download lies inside the one folder the archive names, and the names in
// the archive hold no component that climbs.
TEST(ArchiveNames, AViewNamedToClimbUnpacksInsideItsFolder) {
    Installation install(downloadOptions({}, climbingDatabase()));
    const std::pair<const char*, const char*> views[] = {
        {"../up", "..%2Fup"},
        {"../../../tmp/x", "..%2F..%2F..%2Ftmp%2Fx"},
        {"/abs", "%2Fabs"},
        {"a\\..\\..\\b", "a%5C..%5C..%5Cb"},
    };
    for (auto [view, escaped] : views) {
        for (const char* format : {"csv", "xmlzip", "sqlite"}) {
            const std::string folder = qp::archiveViewName(view);
            const CgiResult result =
                install.get(std::string("in=main&vw=") + escaped + "&fmt=" + format + "&go=go");
            const DownloadResponse response = splitDownload(result.out);
            ASSERT_NE(response.headers.find("Content-Type: application/zip"), std::string::npos)
                << view << " " << format << "\n"
                << result.out.substr(0, 400) << result.err;
            // The offered file name carries the same safe name.
            EXPECT_NE(response.headers.find(folder + "_"), std::string::npos) << response.headers;
            ZipArchive archive(response.body);
            ASSERT_TRUE(archive.intact()) << view;
            for (const std::string& name : archive.names()) {
                EXPECT_EQ(name.rfind(folder + "_", 0), 0u) << name;
                EXPECT_EQ(name.find('\\'), std::string::npos) << name;
                EXPECT_EQ(("/" + name + "/").find("/../"), std::string::npos) << name;
            }
            const std::string scratch = install.dir + "/unpack";
            for (const std::string& unpack :
                 {"unzip -qo " + shellQuote(archive.path) + " -d " + shellQuote(scratch + "/in"),
                  "cd " + shellQuote(scratch) +
                      "/in && python3 -c 'import sys,zipfile; "
                      "zipfile.ZipFile(sys.argv[1]).extractall(\".\")' " +
                      shellQuote(archive.path)}) {
                shell("rm -rf " + shellQuote(scratch) + " && mkdir -p " + shellQuote(scratch) +
                      "/in");
                int status = -1;
                shell(unpack + " 2>&1", &status);
                EXPECT_EQ(status, 0) << unpack;
                // Nothing beside "in" in the scratch directory, and one
                // folder inside it.
                EXPECT_EQ(shell("ls -A " + shellQuote(scratch)), "in\n") << view;
                const std::string top = shell("ls -A " + shellQuote(scratch + "/in"));
                EXPECT_EQ(top.rfind(folder + "_", 0), 0u) << top;
                EXPECT_EQ(std::count(top.begin(), top.end(), '\n'), 1) << top;
            }
            shell("rm -rf " + shellQuote(scratch));
        }
    }
    EXPECT_EQ(shell("ls -A /tmp/x_* 2>/dev/null"), "");
}

// A column named twice in the select list is listed again as "<name>_1" in
// every format, read back by GDAL (and the XML by its element names).
TEST(DuplicateSelect, EveryFormatHoldsTheColumnAgainUnderANameOfItsOwn) {
    InstallationOptions options;
    options.settings["LabelOutputGeoPackage"] = "GeoPackage";
    options.settings["LabelOutputGeoJson"] = "GeoJSON";
    Installation install(options);
    const std::string select = "&select=id,name,NAME,geom";
    const std::pair<const char*, const char*> formats[] = {
        {"csv", ".csv"},   {"dbf", ".dbf"},    {"shp", ".shp"},         {"sqlite", ".sqlite"},
        {"gpkg", ".gpkg"}, {"xmlzip", ".xml"}, {"geojson", ".geojson"},
    };
    for (auto [format, suffix] : formats) {
        const CgiResult result = install.get(downloadQuery("roads", format, select));
        const DownloadResponse response = splitDownload(result.out);
        ASSERT_NE(response.headers.find("application/zip"), std::string::npos)
            << format << "\n"
            << result.out.substr(0, 300) << result.err;
        ZipArchive archive(response.body);
        ScratchDir dir;
        std::vector<std::string> suffixes = {suffix};
        if (std::string(format) == "shp") suffixes = {".shp", ".shx", ".dbf", ".prj"};
        const std::string path = extractLayer(archive, dir.path, suffixes);
        std::vector<std::string> names;
        if (std::string(format) == "xmlzip") {
            const std::string xml = readFile(path);
            for (const char* element : {"<id", "<name", "<NAME_1", "<geom"})
                if (xml.find(element) != std::string::npos) names.push_back(element + 1);
        } else if (std::string(format) == "sqlite") {
            for (const std::string& name :
                 spatialiteRows(path, "SELECT name FROM pragma_table_info('roads')"))
                if (name != "geom" && name != "uid") names.push_back(name);  // its key aside
        } else {
            const OgrLayer layer = readOgrLayer(path);
            ASSERT_TRUE(layer.opened) << format << "\n" << layer.output;
            for (const OgrField& field : layer.fields)
                if (field.name != "geom") names.push_back(field.name);
            if (std::string(format) == "csv" || std::string(format) == "xmlzip")
                names.push_back("geom");
        }
        const std::vector<std::string> expected =
            std::string(format) == "csv" || std::string(format) == "xmlzip"
                ? std::vector<std::string>{"id", "name", "NAME_1", "geom"}
                : std::vector<std::string>{"id", "name", "NAME_1"};
        EXPECT_EQ(names, expected) << format;
    }
    // The result page shows the same titles.
    const CgiResult page = install.get(downloadQuery("roads", "html", select));
    EXPECT_NE(page.out.find("<td class=\"results_title\">name</td>\n<td "
                            "class=\"results_title\">NAME_1</td>"),
              std::string::npos)
        << page.out.substr(0, 2000);
}

// A "contains" value longer than SQLite's LIKE takes is answered as too
// long, in the page and the download, and told to the administrator so;
// never as data that could not be read.
TEST(OverLongValue, IsToldAsTooLongInEveryAnswer) {
    InstallationOptions options;
    options.settings["LabelQueryFailed"] = "unreadable";
    Installation install(options);
    const std::string value(60000, 'a');
    for (const char* op : {"lk", "nlk", "sw", "new"}) {
        for (const char* format : {"html", "csv", "xml"}) {
            const CgiResult result =
                install.get(std::string("in=main&vw=roads&q=filter&cnt=1&c0=name&x0=") + op +
                            "&v0=" + value + "&fmt=" + format + "&go=go");
            EXPECT_NE(result.out.find("A value of the conditions is too long: \"contains\", "
                                      "\"starts with\" and \"ends with\" compare at most 50,000 "
                                      "bytes."),
                      std::string::npos)
                << op << " " << format << "\n"
                << result.out.substr(0, 600);
            EXPECT_EQ(result.out.find("unreadable"), std::string::npos) << op << " " << format;
            EXPECT_NE(result.err.find("a condition's value is longer than the 50000 bytes SQLite "
                                      "compares with LIKE"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(install.tempFiles(), std::vector<std::string>{}) << op << " " << format;
        }
    }
    // The help pop-up counts the values under the same conditions.
    const CgiResult help =
        install.get("in=main&vw=roads&f=v1&c=ref&cnt=1&c0=name&x0=lk&v0=" + value);
    EXPECT_NE(help.out.find("A value of the conditions is too long"), std::string::npos)
        << help.out.substr(0, 600);
    EXPECT_EQ(help.out.find("unreadable"), std::string::npos);
    // A long value within the limit is compared as any other.
    const CgiResult fits =
        install.get("in=main&vw=roads&q=filter&cnt=1&c0=name&x0=lk&v0=" + std::string(49000, 'a') +
                    "&fmt=html&go=go");
    EXPECT_EQ(fits.out.find("too long"), std::string::npos) << fits.out.substr(0, 600);
    EXPECT_EQ(fits.err, "");
}

}  // namespace
