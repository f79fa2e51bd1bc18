// Every download of the GIS fixture opened with the readers users have
// (Python's zipfile, csv, dbfread and pyshp, GDAL's ogrinfo, xmllint, the
// sqlite3 shell with mod_spatialite, LibreOffice) and compared with what
// the database holds: names, values, encoding and CRS.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/download_check.h"
#include "support/fixture.h"
#include "support/gis_fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/readers.h"
#include "support/zip_reader.h"

namespace qptest {
namespace {

// Downloads views of the GIS fixture in the offered formats and hands the files to independent
// readers. gisOptions points an Installation at the fixture database, download fetches and unpacks
// one archive, and main picks the data file to open. The unpacked files lie side by side under
// their base names, so a reader also finds companions such as the .cpg. Expected values come from
// gisPlaces, from literals, or from the same SpatiaLite query run on the source database.
const std::vector<std::string> kSpatialViews = {"città_punti", "πόλεις", "strade", "misto",
                                                "pozzi"};
// The plain xml format is absent because it is sent without an archive, and csvx because it exists
// only where its label is configured.
const std::vector<std::string> kZippedFormats = {"xmlzip", "csv", "dbf", "shp", "sqlite"};

// The settings are taken by value so that they can be moved on. The result is a plain options
// object: a test may still replace dbPath or add instance XML before it constructs the
// Installation.
InstallationOptions gisOptions(std::map<std::string, std::string> settings = {}) {
    return downloadOptions(std::move(settings), gisFixtureDatabase());
}

// A zipped download taken apart: the checks of fetchZipDownload, and every
// entry written into a scratch directory under its base name.
struct GisDownload {
    ZipDownloadResult result;
    // The paths in zipPath and files point into this directory, so they belong to this object and
    // should not be used without it.
    ScratchDir dir;
    std::string zipPath;                       // the archive as sent
    std::map<std::string, std::string> files;  // base name -> path in dir
    // The path of the entry "<folder>/<folder><suffix>".
    std::string main(const std::string& suffix) const {
        // The folder name serves as the base name too: for a folder F and the suffix .csv the key
        // is F.csv. An entry that is not there gives an empty string, which callers can assert on
        // before they start a reader.
        auto found = files.find(result.folder + suffix);
        return found == files.end() ? std::string() : found->second;
    }
    std::string metainfo() const {
        auto found = files.find("download_metainfo.txt");
        return found == files.end() ? std::string() : readFile(found->second);
    }
};

// The body is stored unchanged for tools that need an archive on disk, and the same bytes are
// opened with ZipArchive to unpack the entries. The query that fetched them is built by
// downloadQuery, with extra passed along for further parameters.
std::unique_ptr<GisDownload> download(const Installation& install, const std::string& view,
                                      const std::string& format, const std::string& extra = "") {
    auto d = std::make_unique<GisDownload>();
    d->result = fetchZipDownload(install, downloadQuery(view, format, extra), view);
    d->zipPath = d->dir.path + "/download.zip";
    writeFile(d->zipPath, d->result.response.body);
    ZipArchive archive(d->result.response.body);
    for (const std::string& name : archive.names()) {
        // Drops the folder part: a/b.csv becomes b.csv. Without a slash rfind gives npos, and npos
        // + 1 wraps to 0, so the whole name stays. Two entries with the same base name would share
        // one file, and the later one would win.
        const std::string base = name.substr(name.rfind('/') + 1);
        d->files[base] = d->dir.path + "/" + base;
        writeFile(d->files[base], archive.entry(name));
    }
    return d;
}

// GDAL's metadata of the SHAPEFILE domain ("SOURCE_ENCODING=..." and more).
std::string shapefileMetadata(const std::string& path) {
    // Joins the error output to the standard output, so messages from ogrinfo are part of the
    // returned text as well.
    return shell("ogrinfo -ro -so -al -mdd SHAPEFILE " + shellQuote(path) + " 2>&1");
}

// --- Archives ----------------------------------------------------------------

TEST(GisDownloads, NonAsciiNamesAreFlaggedUtf8InTheArchiveAndTheHeader) {
    Installation install(gisOptions());
    for (const std::string view : {"città_punti", "πόλεις"}) {
        SCOPED_TRACE(view);
        auto d = download(install, view, "csv");
        const std::string folder = d->result.folder;
        std::vector<PyZipEntry> entries = listZipWithPython(d->zipPath);
        // The count is asserted first because the next checks index both entries. Their order is
        // part of the expectation: the data file, then the metainfo.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, folder + "/" + folder + ".csv");
        EXPECT_EQ(entries[1].name, folder + "/download_metainfo.txt");
        // Bit 11 of the ZIP flags, 0x800, declares the entry name to be UTF-8. The metainfo entry
        // needs it too, since its path contains the non-ASCII folder.
        for (const PyZipEntry& entry : entries) EXPECT_EQ(entry.flagBits & 0x800, 0x800);
        // Info-ZIP's listing shows the UTF-8 names as they are.
        std::string listing = shell("LC_ALL=C.UTF-8 unzip -l " + shellQuote(d->zipPath));
        EXPECT_NE(listing.find(folder + "/" + folder + ".csv"), std::string::npos) << listing;
    }
    // ASCII names keep their bytes: no flag.
    auto d = download(install, "strade", "csv");
    for (const PyZipEntry& entry : listZipWithPython(d->zipPath))
        EXPECT_EQ(entry.flagBits & 0x800, 0) << entry.name;
}

// --- DBF and Shapefile ---------------------------------------------------------

// "YYYY-MM-DD" of a download stamp.
std::string stampDate(const std::string& stamp) {
    // Characters 0 to 3 are the year, 4 and 5 the month, 6 and 7 the day; whatever follows is
    // ignored. A stamp shorter than that would make substr throw or give an incomplete date.
    return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2);
}

// The double a reader's "f:<repr>" stands for, compared with the database's.
double readerReal(const std::string& value) {
    // For f:0.5 the result is 0.5. Other kinds of value, such as the - of a NULL, give -1.0, so a
    // wrong type shows up as a failed comparison instead of an exception from stod.
    return value.size() > 2 && value[0] == 'f' ? std::stod(value.substr(2)) : -1.0;
}

// The field names of città_punti's table, shortened to 10 bytes by the writer.
const std::vector<std::string> kPlaceFields = {
    "id",         "nome",       "descrizio0", "valore",   "conteggio",
    "popolazio0", "popolazio1", "Populatio0", "1st code", "a&b"};

// Checks the records of città_punti's table (dbfread or pyshp values in
// field order) against the database.
void expectPlaceRecords(const std::vector<std::vector<std::string>>& records) {
    const std::vector<GisPlace>& places = gisPlaces();
    // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
    // here. Within the helper it keeps records[i] in range.
    ASSERT_EQ(records.size(), places.size());
    for (size_t i = 0; i < places.size(); ++i) {
        const GisPlace& p = places[i];
        const std::vector<std::string>& r = records[i];
        SCOPED_TRACE(p.nome);
        ASSERT_EQ(r.size(), kPlaceFields.size());
        EXPECT_EQ(r[0], "i:" + std::to_string(p.id));
        EXPECT_EQ(r[1], "s:" + p.nome);
        // Cut to 255 bytes between two characters: 127 two-byte ones of the long text.
        EXPECT_EQ(r[2], "s:" + (p.descrizione.size() > 255 ? p.descrizione.substr(0, 254)
                                                           : p.descrizione));
        if (p.valore)
            EXPECT_EQ(readerReal(r[3]), *p.valore) << r[3];
        else
            EXPECT_EQ(r[3], "-");
        // The fixture holds both ends of the 64-bit range here. Comparing decimal texts shows the
        // loss of a single digit, which a comparison through double would hide.
        EXPECT_EQ(r[4], p.conteggio ? "i:" + std::to_string(*p.conteggio) : std::string("-"));
        EXPECT_EQ(r[5], "i:" + std::to_string(p.popolazione2020));
        EXPECT_EQ(r[6], "i:" + std::to_string(p.popolazione2021));
        EXPECT_EQ(r[7], "i:" + std::to_string(p.population));
        EXPECT_EQ(r[8], "s:" + p.code);
        EXPECT_EQ(r[9], "s:" + p.ab);
    }
}

TEST(GisDownloads, DbfTableReadsBackWithEveryReader) {
    Installation install(gisOptions());
    auto d = download(install, "città_punti", "dbf");
    const std::string dbf = d->main(".dbf");
    ASSERT_FALSE(dbf.empty());
    // The comparison covers the whole file, so even a line break after the encoding name would
    // fail.
    EXPECT_EQ(readFile(d->main(".cpg")), "UTF-8");

    DbfReadTable table = readDbfWithDbfread(dbf);
    ASSERT_TRUE(table.ok) << table.error;
    std::vector<std::string> names;
    for (const DbfReadField& field : table.fields) names.push_back(field.name);
    EXPECT_EQ(names, kPlaceFields);
    // The table header has its own date of last update, which must agree with the stamp of the
    // same download.
    EXPECT_EQ(table.date, stampDate(d->result.stamp));
    expectPlaceRecords(table.records);

    // GDAL takes the encoding from the .cpg beside the table.
    OgrLayer layer = readOgrLayer(dbf);
    EXPECT_NE(shapefileMetadata(dbf).find("SOURCE_ENCODING=UTF-8"), std::string::npos);
    EXPECT_NE(layer.output.find("DBF_DATE_LAST_UPDATE=" + stampDate(d->result.stamp)),
              std::string::npos);
    ASSERT_EQ(layer.features.size(), gisPlaces().size());
    for (size_t i = 0; i < gisPlaces().size(); ++i)
        EXPECT_EQ(layer.features[i]["nome"], gisPlaces()[i].nome);
}

TEST(GisDownloads, LibreOfficeOpensTheDbfTablesWithTheirNames) {
    Installation install(gisOptions());
    auto dbf = download(install, "città_punti", "dbf");
    std::string csv = libreOfficeDbfToCsv(dbf->main(".dbf"));
    ASSERT_FALSE(csv.empty());
    for (const GisPlace& p : gisPlaces()) {
        std::string quoted;
        // CSV doubles a quote inside a quoted field, so a"b has to be searched for as "a""b". The
        // outer quotes added below make the search match a complete field rather than part of a
        // longer text.
        for (char c : p.nome) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        EXPECT_NE(csv.find("\"" + quoted + "\""), std::string::npos) << p.nome << "\n" << csv;
    }
    // Calc reads the widened numbers as numbers, with the field's decimals.
    EXPECT_NE(csv.find(",1000000000000000.0000000000,"), std::string::npos) << csv;
    // This is the fixture's 1.0e-10, which needs ten decimals. They apply to the whole column,
    // which is why the large number above ends in ten zeros.
    EXPECT_NE(csv.find(",0.0000000001,"), std::string::npos) << csv;
    auto shp = download(install, "πόλεις", "shp");
    csv = libreOfficeDbfToCsv(shp->main(".dbf"));
    EXPECT_NE(csv.find("\"Κέντρο\""), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"Δύο μέρη\""), std::string::npos) << csv;
    EXPECT_NE(csv.find("όνομα"), std::string::npos) << csv;
}

TEST(GisDownloads, ShapefilesReadBackWithTheirShapesCrsAndEncoding) {
    Installation install(gisOptions());
    // The same type is given twice, as the number pyshp reports and as the name GDAL prints. The
    // view misto is left out: it mixes geometry types, and a shapefile holds a single shape type.
    struct Case {
        const char* view;
        int shapeType;
        const char* gdalType;
        const char* crsName;
    } cases[] = {
        {"città_punti", 1, "Point", "\"WGS 84\""},
        {"πόλεις", 5, "Polygon", "\"WGS 84 / UTM zone 32N\""},
        {"strade", 3, "Line String", "\"WGS 84 / UTM zone 32N\""},
        {"pozzi", 11, "3D Point", "\"WGS 84 / UTM zone 32N\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        auto d = download(install, c.view, "shp");
        // The pyshp helper gets the path without its extension, so the four characters of .shp are
        // cut off.
        const std::string base = d->main(".shp").substr(0, d->main(".shp").size() - 4);
        EXPECT_EQ(readFile(d->main(".cpg")), "UTF-8");
        OgrLayer layer = readOgrLayer(d->main(".shp"));
        EXPECT_EQ(layer.geometryType, c.gdalType);
        EXPECT_NE(shapefileMetadata(d->main(".shp")).find("SOURCE_ENCODING=UTF-8"),
                  std::string::npos);
        EXPECT_NE(layer.srs.find(c.crsName), std::string::npos) << layer.srs;
        PyshpLayer shapes = readShapefileWithPyshp(base);
        ASSERT_TRUE(shapes.ok) << shapes.error;
        EXPECT_EQ(shapes.shapeType, c.shapeType);
        if (std::string(c.view) == "città_punti") {
            expectPlaceRecords(shapes.records);
            ASSERT_EQ(shapes.shapes.size(), gisPlaces().size());
            for (size_t i = 0; i < gisPlaces().size(); ++i) {
                char point[64];
                std::snprintf(point, sizeof point, "%.17g %.17g", gisPlaces()[i].x,
                              gisPlaces()[i].y);
                ASSERT_EQ(shapes.shapes[i].points.size(), 1u);
                EXPECT_EQ(std::stod(shapes.shapes[i].points[0]), gisPlaces()[i].x);
            }
        }
        if (std::string(c.view) == "πόλεις") {
            // The Greek name has five letters of two bytes each, exactly the 10 bytes a field name
            // may have, so it must come through unshortened.
            EXPECT_EQ(shapes.fields, (std::vector<std::string>{"id", "όνομα", "area_km2"}));
            ASSERT_EQ(shapes.shapes.size(), 2u);
            // The polygon with its hole and the multipolygon of two parts.
            EXPECT_EQ(shapes.shapes[0].parts, (std::vector<int>{0, 5}));
            EXPECT_EQ(shapes.shapes[1].parts, (std::vector<int>{0, 5}));
            EXPECT_EQ(shapes.records[1][1], "s:Δύο μέρη");
        }
        if (std::string(c.view) == "pozzi") {
            // Z from the data, no M invented.
            ASSERT_EQ(layer.features.size(), 2u);
            EXPECT_EQ(layer.features[0].geometry, "POINT Z (500100 5000100 -120.5)");
            ASSERT_EQ(shapes.shapes.size(), 2u);
            EXPECT_EQ(shapes.shapes[0].z, (std::vector<std::string>{"-120.5"}));
            // pyshp reports a measure without data as None. A shape with no list of measures
            // passes as well, since the loop then has nothing to check.
            for (const std::string& m : shapes.shapes[0].m) EXPECT_EQ(m, "None");
        }
    }
}

// --- SpatiaLite -----------------------------------------------------------------

TEST(GisDownloads, SpatialiteTablesRegisterEveryGeometryWithCrsAndIndex) {
    Installation install(gisOptions());
    // The registered types and CRS numbers are those the fixture registers for these views, so the
    // download must carry them over unchanged; misto keeps its general type 0.
    struct Case {
        const char* view;
        const char* registration;  // geometry_columns: type, dimension, srid, index
        const char* gdalType;
    } cases[] = {
        {"misto", "0|2|4326|1", "Unknown (any)"},
        {"città_punti", "1|2|4326|1", "Point"},
        {"πόλεις", "6|2|32632|1", "Multi Polygon"},
        {"pozzi", "1001|3|32632|1", "3D Point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        auto d = download(install, c.view, "sqlite");
        const std::string db = d->main(".sqlite");
        ASSERT_FALSE(db.empty());
        // The expected vector has one element, so a second registered geometry column would fail
        // just like a wrong one.
        EXPECT_EQ(spatialiteRows(db,
                                 "SELECT geometry_type, coord_dimension, srid, "
                                 "spatial_index_enabled FROM geometry_columns"),
                  std::vector<std::string>{c.registration});
        // Called without arguments, the function checks all spatial indexes of the database and
        // gives 1 when they match their tables.
        EXPECT_EQ(spatialiteRows(db, "SELECT CheckSpatialIndex()"), std::vector<std::string>{"1"});
        // The geometries as the database holds them.
        const std::string table = "\"" + std::string(c.view) + "\"";
        // Joining the geometries into one text compares their number, sequence and coordinates at
        // once.
        EXPECT_EQ(spatialiteRows(db, "SELECT group_concat(AsText(geom), ';') FROM " + table),
                  spatialiteRows(gisFixtureDatabase(),
                                 "SELECT group_concat(AsText(geom), ';') FROM " + table));
        std::string info =
            shell("ogrinfo -ro -so " + shellQuote(db) + " " + shellQuote(c.view) + " 2>&1");
        // The label before the type and the line break after it make the match exact: 3D Point
        // cannot pass for Point.
        EXPECT_NE(info.find("Geometry: " + std::string(c.gdalType) + "\n"), std::string::npos)
            << info;
        EXPECT_NE(info.find("Geometry Column = geom\n"), std::string::npos) << info;
    }
}

// --- XML -----------------------------------------------------------------------

TEST(GisDownloads, EveryXmlDocumentIsWellFormed) {
    // Both settings are tried because they change what is written for the geometry column, and
    // either form must leave the document well-formed.
    for (const char* fullBlob : {"0", "1"}) {
        Installation install(gisOptions({{"FullBlobXml", fullBlob}}));
        for (const std::string& view : kSpatialViews) {
            SCOPED_TRACE(view + " FullBlobXml " + fullBlob);
            CgiResult r = install.get(downloadQuery(view, "xml"));
            // The plain format arrives as a CGI response, so its headers must be split off before
            // xmllint sees the document.
            ScratchFile xml(splitDownload(r.out).body);
            std::string messages;
            EXPECT_TRUE(xmllintAccepts(xml.path, &messages)) << messages;
            auto d = download(install, view, "xmlzip");
            EXPECT_TRUE(xmllintAccepts(d->main(".xml"), &messages)) << messages;
        }
    }
}

TEST(GisDownloads, XmlCarriesRealNamesAndReplacesWhatXmlCannotCarry) {
    Installation install(gisOptions());
    auto d = download(install, "città_punti", "xmlzip");
    const std::string xml = readFile(d->main(".xml"));
    // Ordinary names keep their bytes; the others carry their real name.
    EXPECT_NE(xml.find("<nome isNull=\"0\">Città di Forlì</nome>\n"), std::string::npos);
    // An XML name cannot contain a blank, so an underscore takes its place and the name attribute
    // keeps the column's own spelling.
    EXPECT_NE(xml.find("<Population_2020 name=\"Population 2020\" isNull=\"0\">117000"
                       "</Population_2020>\n"),
              std::string::npos);
    // A digit may not begin an XML name; here an underscore is put in front in addition to the one
    // that replaces the blank.
    EXPECT_NE(xml.find("<_1st_code name=\"1st code\" isNull=\"0\">FC</_1st_code>\n"),
              std::string::npos);
    EXPECT_NE(xml.find("<a_b name=\"a&amp;b\" isNull=\"0\">x&lt;y &amp; &quot;z&quot;</a_b>\n"),
              std::string::npos);
    // U+0001 and U+001B become U+FFFD.
    EXPECT_NE(xml.find(">ctl\uFFFD-\uFFFD-end</a_b>"), std::string::npos);
    // An element whose name needed no change must not carry the attribute.
    EXPECT_EQ(xml.find("<nome name="), std::string::npos);
    EXPECT_NE(xml.find("<dataset>città_punti</dataset>"), std::string::npos);
}

// --- CSV -----------------------------------------------------------------------

TEST(GisDownloads, CsvDefaultKeepsItsBytesAndFullBlobCsvWritesWkt) {
    Installation plain(gisOptions());
    auto d = download(plain, "città_punti", "csv");
    std::vector<std::vector<std::string>> rows = readCsvWithPython(d->main(".csv"), "utf-8", ',');
    // One row more than the data, for the header; record i is therefore found at rows[i + 1].
    ASSERT_EQ(rows.size(), gisPlaces().size() + 1);
    EXPECT_EQ(rows[0], gisPlaceColumns());
    for (size_t i = 0; i < gisPlaces().size(); ++i) {
        EXPECT_EQ(rows[i + 1][1], gisPlaces()[i].nome);
        EXPECT_EQ(rows[i + 1].back(), "BLOB");
    }

    Installation full(gisOptions({{"FullBlobCsv", "1"}}));
    for (const std::string& view : kSpatialViews) {
        SCOPED_TRACE(view);
        auto f = download(full, view, "csv");
        rows = readCsvWithPython(f->main(".csv"), "utf-8", ',');
        // The rows are paired by position, so the query sorts by id, the order in which the
        // download is expected to list them. The geometry is the last column of these views.
        std::vector<std::string> wkt = spatialiteRows(
            gisFixtureDatabase(), "SELECT AsText(geom) FROM \"" + view + "\" ORDER BY id");
        ASSERT_EQ(rows.size(), wkt.size() + 1);
        for (size_t i = 0; i < wkt.size(); ++i) EXPECT_EQ(rows[i + 1].back(), wkt[i]);
    }
}

TEST(GisDownloads, FullBlobCsvWritesOtherBlobsAsHex) {
    ScratchDir dir;
    const std::string db = dir.path + "/blobs.sqlite";
    createSpatialDatabase(db,
                          "CREATE TABLE b (id INTEGER, data BLOB);"
                          "INSERT INTO b VALUES (1, X'00AB1F'), (2, NULL);"
                          "CREATE VIEW blobs AS SELECT * FROM b;");
    InstallationOptions options = gisOptions({{"FullBlobCsv", "1"}});
    options.dbPath = db;
    Installation install(options);
    auto d = download(install, "blobs", "csv");
    // The blob begins with a zero byte, which must not end it early. NULL becomes an empty field
    // without quotes, so it stays distinct from an empty quoted text, and lines end in CR LF.
    EXPECT_EQ(readFile(d->main(".csv")), "\"id\",\"data\"\r\n1,\"00AB1F\"\r\n2,\r\n");
}

TEST(GisDownloads, SpreadsheetCsvHasAByteOrderMarkAndItsSeparator) {
    // Not offered, and no such format, without its label.
    Installation without(gisOptions());
    CgiResult r = without.get(downloadQuery("strade", "csvx"));
    // rfind with position 0 can match only at the start, so this tests a prefix: the answer is an
    // HTML page, not a download.
    EXPECT_EQ(r.out.rfind("Content-type: text/html", 0), 0u);
    EXPECT_EQ(without.get("vw=strade").out.find("value=\"csvx\""), std::string::npos);

    Installation install(gisOptions({{"LabelOutputCsvExcel", "CSV (Excel)"}}));
    EXPECT_NE(install.get("vw=strade").out.find("<option value=\"csvx\">CSV (Excel)</option>"),
              std::string::npos);
    auto plain = download(install, "città_punti", "csv");
    auto excel = download(install, "città_punti", "csvx");
    const std::string bytes = readFile(excel->main(".csv"));
    // The 14 bytes are the three of the byte order mark and the eleven of "id";"nome".
    EXPECT_EQ(bytes.substr(0, 14), "\xEF\xBB\xBF\"id\";\"nome\"");
    // The utf-8-sig codec removes the mark, which would otherwise stick to the first column name.
    // After that the two files must differ in nothing but the separator.
    EXPECT_EQ(readCsvWithPython(excel->main(".csv"), "utf-8-sig", ';'),
              readCsvWithPython(plain->main(".csv"), "utf-8", ','));

    InstallationOptions tabbedOptions = gisOptions({{"LabelOutputCsvExcel", "CSV (Excel)"}});
    // The tab is written as a character reference, so it reaches the setting through the XML
    // parser.
    tabbedOptions.extraInstanceXml = "<CsvExcelSeparator>&#9;</CsvExcelSeparator>";
    Installation tabs(tabbedOptions);
    auto tabbed = download(tabs, "città_punti", "csvx");
    EXPECT_EQ(readCsvWithPython(tabbed->main(".csv"), "utf-8-sig", '\t'),
              readCsvWithPython(plain->main(".csv"), "utf-8", ','));
}

// --- Metainfo ------------------------------------------------------------------

TEST(GisDownloads, MetainfoUrlWorksWhenPastedAndFullMetainfoSaysMore) {
    Installation install(gisOptions({{"FullMetainfo", "1"}, {"MaxResultSetRows", "2"}}));
    auto d = download(install, "città_punti", "dbf");
    const std::string metainfo = d->metainfo();
    // The address, pasted into a browser, answers with the same download.
    const std::string prefix = "RequestURL: /cgi-bin/queryPump?";
    size_t at = metainfo.find(prefix);
    ASSERT_NE(at, std::string::npos) << metainfo;
    // The length is the distance from the start of the line to its CR LF, less the prefix, which
    // leaves the bare query string.
    const std::string query =
        metainfo.substr(at + prefix.size(), metainfo.find("\r\n", at) - at - prefix.size());
    // The metainfo is plain text, so the separators must be bare ampersands; an HTML-escaped
    // address would not work when pasted.
    EXPECT_EQ(query.find("&amp;"), std::string::npos);
    CgiResult again = install.get(query);
    EXPECT_EQ(again.out.rfind("Content-Type: application/zip\r\n", 0), 0u) << query;

    const std::string timestamp = "Timestamp: ";
    const std::string tail = metainfo.substr(metainfo.find(timestamp));
    // The comparison starts at the end of the timestamp line, because its value changes with each
    // run. A limit of 2 lets three rows through. Long names keep nine bytes and get a digit:
    // popolazione_2020 and popolazione_2021 collide and receive 0 and 1, while Populatio0 differs
    // in case. The one changed text is the 285-byte description.
    EXPECT_EQ(tail.substr(tail.find("\r\n")),
              "\r\n"
              "\r\nResult truncated\r\n"
              "\r\n"
              "Rows written: 3, truncated\r\n"
              "CRS: EPSG:4326 WGS 84\r\n"
              "\r\n"
              "Fields renamed (column -> field):\r\n"
              "  descrizione -> descrizio0\r\n"
              "  popolazione_2020 -> popolazio0\r\n"
              "  popolazione_2021 -> popolazio1\r\n"
              "  Population 2020 -> Populatio0\r\n"
              "\r\n"
              "Columns left out (only NULL or BLOB values): geom\r\n"
              "\r\n"
              "Values changed (texts cut to 255 bytes, numbers no DBF field holds):\r\n"
              "  descrizione: 1\r\n");

    // Every zipped format gives the rows and the CRS; a plain table no CRS.
    for (const std::string& format : kZippedFormats) {
        SCOPED_TRACE(format);
        auto z = download(install, "pozzi", format);
        // This view has exactly two rows, as many as the limit, so the result must not be called
        // truncated.
        EXPECT_NE(z->metainfo().find("\r\nRows written: 2, not truncated\r\n"
                                     "CRS: EPSG:32632 WGS 84 / UTM zone 32N\r\n"),
                  std::string::npos)
            << z->metainfo();
    }
}

}  // namespace
}  // namespace qptest
