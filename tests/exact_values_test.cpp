// Every value a text format writes reads back as the one stored: reals in
// csv, csvx, xml and xmlzip (the 1000 two-decimal readings, -0.0, values
// below 1e-2 and beyond 1e17), carriage returns in XML, the winding of the
// GeoJSON and map rings, the map's big integers, the spreadsheet CSV's
// formula guard and decimal mark (read by LibreOffice Calc as de-DE), and
// the CSV's GIS files (read by GDAL). Each read back by the programs users
// open the files with, and compared with the stored values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "download/xml_document.h"
#include "support/download_check.h"
#include "support/geo_reader.h"
#include "support/gis_fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/number_text.h"
#include "support/readers.h"
#include "support/zip_reader.h"

namespace qptest {
namespace {

// The caller's settings arrive first and emplace leaves an existing key alone, so a test can
// override one of these defaults by passing its own value. The map is taken by value because it is
// completed here and then moved on.
InstallationOptions exactOptions(std::map<std::string, std::string> settings = {}) {
    settings.emplace("LabelOutputCsvExcel", "CSV (Excel)");
    settings.emplace("LabelOutputGeoJson", "GeoJSON");
    settings.emplace("LabelOutputMap", "Map");
    settings.emplace("LeafletUrl", "/javascript/leaflet");
    return downloadOptions(std::move(settings), gisFixtureDatabase());
}

// The double a text names (correctly rounded), compared bit for bit.
bool sameDouble(const std::string& text, double stored) {
    // strtod moves end to the first character it did not use, so the text counts as a number only
    // if end reaches its terminator. "1,5" stops at the comma and fails.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An empty text would also leave end at a terminator, with the value 0, hence the separate
    // check. memcmp is used instead of == because 0.0 == -0.0 holds, and a lost sign would go
    // unnoticed.
    return end && *end == '\0' && !text.empty() && std::memcmp(&value, &stored, sizeof value) == 0;
}

// The stored reals of a column, in id order, exactly (Python's sqlite3).
std::vector<double> storedReals(const std::string& view, const std::string& column) {
    std::vector<double> values;
    // The tests compare by position, stored[i] against the i-th text read from a download, so the
    // order by id has to match the order of the downloaded rows.
    for (const auto& row : readSqliteWithPython(
             gisFixtureDatabase(), "SELECT \"" + column + "\" FROM \"" + view + "\" ORDER BY id")) {
        // The reader puts a type mark before each value, and "f:" stands before a real. A column
        // that came back as another type fails here, before its text is converted from the third
        // character on.
        EXPECT_EQ(row.at(0).substr(0, 2), "f:") << row.at(0);
        values.push_back(std::strtod(row.at(0).substr(2).c_str(), nullptr));
    }
    return values;
}

// The one main entry of a zipped download, written into `dir`.
std::string mainEntry(const Installation& install, const std::string& view,
                      const std::string& format, const std::string& suffix, ScratchDir& dir,
                      const std::string& extra = "") {
    // The query needs the view name URL-encoded, since names such as "πόλεις" are not plain ASCII,
    // while the fetch is also given the name as it stands.
    ZipDownloadResult r =
        fetchZipDownload(install, downloadQuery(urlEncoded(view), format, extra), view);
    ZipArchive archive(r.response.body);
    // The returned path lies inside `dir`, so the caller has to keep that ScratchDir alive for as
    // long as it reads the file.
    return extractLayer(archive, dir.path, {suffix});
}

// The texts of a CSV column (after the header line).
std::vector<std::string> csvColumn(const std::string& path, const std::string& encoding,
                                   char delimiter, size_t column) {
    std::vector<std::string> values;
    const auto rows = readCsvWithPython(path, encoding, delimiter);
    // Row 0 is the header, so values[0] belongs to the first data row. at() throws on a row with
    // too few cells, which fails the test instead of reading past the row.
    for (size_t r = 1; r < rows.size(); ++r) values.push_back(rows[r].at(column));
    return values;
}

// The plain xml document written into `dir`.
std::string xmlDocument(const Installation& install, const std::string& view, ScratchDir& dir) {
    // Unlike the formats read through mainEntry, this response is not an archive: once the headers
    // are split off, the body is the document itself.
    CgiResult r = install.get(downloadQuery(urlEncoded(view), "xml"));
    DownloadResponse response = splitDownload(r.out);
    // The name is fixed because the carriage return test opens the same file again for xmllint. A
    // second call with the same `dir` would overwrite the first document.
    const std::string path = dir.path + "/document.xml";
    writeFile(path, response.body);
    return path;
}

// --- Reals --------------------------------------------------------------------

TEST(ExactReals, FormatterKeepsTodaysTextWhereItReadsBackAndMendsTheRest) {
    // Each value has two expected texts because the two formatters differ in the digits after the
    // significant ones. For 254.1 the Sqlite text pads with zeros, 254.100000000000000000, and the
    // Platform text goes on with the double's binary expansion, 254.099999999999994316; both read
    // back as the same double. 1e-20 needs 20 decimals, since 18 would leave nothing but zeros.
    struct Case {
        double value;
        const char* sqlite;    // SQLite's "%1.18f" basis (csv, csvx, xmlzip)
        const char* platform;  // the C library's (xml)
    } cases[] = {
        {1234.5, "1234.500000000000000000", "1234.500000000000000000"},
        {0.25, "0.250000000000000000", "0.250000000000000000"},
        {1.0 / 3, "0.333333333333333300", "0.333333333333333315"},
        {120.25, "120.250000000000000000", "120.250000000000000000"},
        {9200.0, "9200.000000000000000000", "9200.000000000000000000"},
        {0.03, "0.030000000000000000", "0.029999999999999999"},
        {254.1, "254.100000000000000000", "254.099999999999994316"},
        {0.30000000000000004, "0.300000000000000040", "0.300000000000000044"},
        {-0.0, "-0.000000000000000000", "-0.000000000000000000"},
        {0.0, "0.000000000000000000", "0.000000000000000000"},
        {1e-10, "0.000000000100000000", "0.000000000100000000"},
        {1e-20, "0.00000000000000000001", "0.00000000000000000001"},
        {-1.5e-7, "-0.000000150000000000", "-0.000000150000000000"},
        {1e17, "100000000000000000.000000000000000000", "100000000000000000.000000000000000000"},
        {123456789012345678.0, "123456789012345680.000000000000000000",
         "123456789012345680.000000000000000000"},
        {-9.223372036854775808e18, "-9223372036854776000.000000000000000000",
         "-9223372036854775808.000000000000000000"},
        {INFINITY, "Inf", "inf"},
        {-INFINITY, "-Inf", "-inf"},
    };
    // Both texts are checked twice: against the expected characters, and by reading them back. The
    // second check also guards the table itself, as an expected text that names another double
    // would fail it. The infinities are compared as text alone.
    for (const Case& c : cases) {
        std::string sqlite, platform;
        qp::appendExactFixed(sqlite, c.value, qp::FixedFormatter::Sqlite);
        qp::appendExactFixed(platform, c.value, qp::FixedFormatter::Platform);
        EXPECT_EQ(sqlite, c.sqlite) << c.value;
        EXPECT_EQ(platform, c.platform) << c.value;
        if (std::isfinite(c.value)) {
            EXPECT_TRUE(sameDouble(sqlite, c.value)) << sqlite;
            EXPECT_TRUE(sameDouble(platform, c.value)) << platform;
        }
    }
    // The largest doubles: their shortest digits, then zeros to the point.
    std::string largest;
    // The 17 shortest digits and 292 zeros make the 309 digits before the point that a value of
    // about 1.8e308 has. The 18 decimals follow as for ordinary values.
    qp::appendExactFixed(largest, 1.7976931348623157e308, qp::FixedFormatter::Sqlite);
    EXPECT_EQ(largest, "17976931348623157" + std::string(292, '0') + "." + std::string(18, '0'));
    EXPECT_TRUE(sameDouble(largest, 1.7976931348623157e308));
    std::string smallest;
    // The smallest positive double has its first nonzero digit at the 324th decimal: 323 zeros,
    // then 5. Stopping at 18 decimals would write a zero.
    qp::appendExactFixed(smallest, 5e-324, qp::FixedFormatter::Sqlite);
    EXPECT_EQ(smallest, "0." + std::string(323, '0') + "5");
}

// The mark takes the place of the decimal point and appears nowhere else: 10.0 has no fraction and
// stays "10", and 1e-20 keeps its exponent form without a mark. Negative zero keeps its sign as
// "-0", and 0.30000000000000004 keeps all 17 digits it needs.
TEST(ExactReals, ShortestDigitsWithADecimalMark) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1.5, "1,5"},     {-0.0, "-0"},     {10.0, "10"},
                 {0.1, "0,1"},     {1e-20, "1e-20"}, {1e300, "1e+300"},
                 {-2.5, "-2,5"},   {254.1, "254,1"}, {0.30000000000000004, "0,30000000000000004"},
                 {INFINITY, "Inf"}};
    for (const Case& c : cases) {
        std::string text;
        qp::appendShortestWithMark(text, c.value, ",");
        EXPECT_EQ(text, c.text) << c.value;
    }
}

// The 1000 readings and the awkward reals of casi in every text format.
TEST(ExactReals, EveryTextFormatReadsBackTheStoredDouble) {
    Installation install(exactOptions());
    // A column is found in two ways: by its position in the CSV formats, counted from 0, and by
    // its name in the XML formats. Both have to point to the same column.
    struct Source {
        const char* view;
        const char* column;
        size_t index;  // in the CSV
    } sources[] = {{"letture", "lettura", 1}, {"casi", "reale", 2}};
    for (const Source& source : sources) {
        SCOPED_TRACE(source.view);
        const std::vector<double> stored = storedReals(source.view, source.column);
        ASSERT_FALSE(stored.empty());
        // csv and csvx both unpack a file ending in .csv, so every format gets a directory of its
        // own and none can be read in place of another.
        ScratchDir csvDir, csvxDir, xmlDir, zipDir;
        // The two CSV formats are read differently: csv as plain UTF-8 with commas, csvx with
        // semicolons and an encoding that drops a leading byte order mark, which would otherwise
        // stick to the first header cell.
        std::map<std::string, std::vector<std::string>> read = {
            {"csv", csvColumn(mainEntry(install, source.view, "csv", ".csv", csvDir), "utf-8", ',',
                              source.index)},
            {"csvx", csvColumn(mainEntry(install, source.view, "csvx", ".csv", csvxDir),
                               "utf-8-sig", ';', source.index)},
            {"xml",
             readXmlColumnWithPython(xmlDocument(install, source.view, xmlDir), source.column)},
            {"xmlzip",
             readXmlColumnWithPython(mainEntry(install, source.view, "xmlzip", ".xml", zipDir),
                                     source.column)},
        };
        for (const auto& [format, texts] : read) {
            SCOPED_TRACE(format);
            // This has to stop the test when it fails, because the loop below indexes both vectors
            // by the same i.
            ASSERT_EQ(texts.size(), stored.size());
            // The count rises for every mismatch, but only the first five are printed. If all 1000
            // readings were wrong, the output would hold five examples, and the check after the
            // loop would report the total.
            int wrong = 0;
            for (size_t i = 0; i < texts.size(); ++i)
                if (!sameDouble(texts[i], stored[i]) && ++wrong <= 5)
                    ADD_FAILURE() << texts[i] << " is not " << stored[i];
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(ExactReals, NegativeZeroKeepsItsSignAndOrdinaryRealsTheirBytes) {
    Installation install(exactOptions());
    ScratchDir dir;
    const std::vector<std::string> csv =
        csvColumn(mainEntry(install, "casi", "csv", ".csv", dir), "utf-8", ',', 2);
    ASSERT_EQ(csv.size(), gisCases().size());
    // These compare characters, not values: reading back would also accept "120.25", whereas here
    // the padding to 18 decimals must stay. Index i is the row of gisCases()[i], so csv[10] is the
    // eleventh row.
    EXPECT_EQ(csv[0], "-0.000000000000000000");
    EXPECT_EQ(csv[1], "0.300000000000000040");
    EXPECT_EQ(csv[2], "120.250000000000000000");
    EXPECT_EQ(csv[4], "0.00000000000000000001");
    EXPECT_EQ(csv[10], "-2.500000000000000000");
}

// --- XML line ends -------------------------------------------------------------

TEST(ExactXml, CarriageReturnsReachTheReaderAsStored) {
    Installation install(exactOptions());
    ScratchDir xmlDir, zipDir;
    // An XML parser turns a literal carriage return, alone or before a line feed, into a line
    // feed. Stored as "a\r\nb", a text written raw would come back as "a\nb", so the writer has to
    // use a character reference. The plain and the zipped document are both checked.
    const std::vector<std::string> documents[] = {
        readXmlColumnWithPython(xmlDocument(install, "casi", xmlDir), "testo"),
        readXmlColumnWithPython(mainEntry(install, "casi", "xmlzip", ".xml", zipDir), "testo")};
    for (const std::vector<std::string>& texts : documents) {
        ASSERT_EQ(texts.size(), gisCases().size());
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], gisCases()[i].testo) << i;
    }
    // The Python reader has already parsed this document; xmllint is a second, independent parser
    // that must accept it as well.
    EXPECT_TRUE(xmllintAccepts(xmlDir.path + "/document.xml"));
}

// --- GeoJSON and map rings -------------------------------------------------------

// The signed area of every ring of every polygon in a GeoJSON text, one
// feature a line: "+" for counter-clockwise, "-" for clockwise, exterior first.
std::vector<std::string> ringWindings(const std::string& geojson) {
    // The script gets the text as a file, which has to exist until runPython returns.
    ScratchFile file(geojson, ".geojson");
    // The sum is twice the signed area, and only its sign is used. The ring (0,0), (1,0), (1,1),
    // (0,0) gives 0 + 1 + 0 = 1, so "+". Pairing each point with the next covers the whole ring
    // because GeoJSON repeats the first point at the end. Further coordinates such as Z are
    // ignored, and a ring of zero area counts as "-".
    const std::string script = R"PY(
import json, sys
def area(ring):
    return sum(x0 * y1 - x1 * y0 for (x0, y0, *_), (x1, y1, *_) in zip(ring, ring[1:]))
def polygons(g):
    if g is None: return []
    if g['type'] == 'Polygon': return [g['coordinates']]
    if g['type'] == 'MultiPolygon': return g['coordinates']
    if g['type'] == 'GeometryCollection': return [p for c in g['geometries'] for p in polygons(c)]
    return []
for f in json.load(open(sys.argv[1]))['features']:
    print(' '.join(''.join('+' if area(r) > 0 else '-' for r in p) for p in polygons(f['geometry'])))
)PY";
    std::vector<std::string> out;
    std::stringstream lines(runPython(script, {file.path}).out);
    // A feature without polygons prints an empty line, which is kept as "", so the result has one
    // entry for each feature. If the script fails and prints nothing, the result is empty and the
    // comparison in the test fails.
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

TEST(ExactRings, ExteriorRingsCounterClockwiseAndHolesClockwise) {
    Installation install(exactOptions());
    // Signs within a word are the rings of one polygon, and a space separates polygons. "+- +" is
    // therefore one feature with two polygons, the first with a hole and the second without.
    struct Case {
        const char* view;
        std::vector<std::string> windings;  // per feature, per polygon
    } cases[] = {
        {"anelli", {"+-", "+-"}},   // stored clockwise, and counter-clockwise
        {"anelli_utm", {"+- +"}},   // transformed from UTM
        {"misto", {"", "", "+-"}},  // a polygon among other types
        {"πόλεις", {"+-", "+ +"}},  // already right: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        ScratchDir dir;
        const std::string path = mainEntry(install, c.view, "geojson", ".geojson", dir);
        EXPECT_EQ(ringWindings(readFile(path)), c.windings);
        // The map's data comes from a separate output, fmt=mapdata, sent without an archive. It
        // must give the same windings as the download, so both are held against one expectation.
        CgiResult map = install.get("vw=" + urlEncoded(c.view) + "&q=filter&fmt=mapdata&go=go");
        EXPECT_EQ(ringWindings(splitDownload(map.out).body), c.windings);
    }
}

// --- The spreadsheet CSV ----------------------------------------------------------

TEST(ExactSpreadsheet, FormulaLikeTextsStayTextsAndPlainCsvKeepsItsBytes) {
    Installation install(exactOptions());
    ScratchDir csvDir, csvxDir;
    const std::vector<std::string> csvx =
        csvColumn(mainEntry(install, "casi", "csvx", ".csv", csvxDir), "utf-8-sig", ';', 1);
    const std::vector<std::string> csv =
        csvColumn(mainEntry(install, "casi", "csv", ".csv", csvDir), "utf-8", ',', 1);
    // The apostrophe goes before a text that starts with =, +, -, @, a tab or a carriage return,
    // unless the whole text is a plain number. "-5" and "+41" therefore stay as they are, while
    // "+41 44 668 18 00", with its spaces, and a lone "-" are guarded. In "a\r\nb" the carriage
    // return is not at the start, so nothing is added.
    const std::string guarded[] = {
        "a\r\nb",
        "'=HYPERLINK(\"http://example.com\",\"x\")",
        "'=cmd|' /c calc'!A1",
        "'+41 44 668 18 00",
        "-5",
        "'@SUM(A1:A2)",
        "'\ttab first",
        "'\rcr first",
        "'-",
        "line one\nline two, \"quoted\"",
        "+41",
    };
    ASSERT_EQ(csvx.size(), std::size(guarded));
    ASSERT_EQ(csv.size(), std::size(guarded));
    // The plain CSV is held against the stored text, so a guard that slipped into that format
    // would fail here.
    for (size_t i = 0; i < csvx.size(); ++i) {
        EXPECT_EQ(csvx[i], guarded[i]) << i;
        EXPECT_EQ(csv[i], gisCases()[i].testo) << i;
    }
}

TEST(ExactSpreadsheet, DecimalMarkGivesShortestExactDigits) {
    // The second case uses the comma both as separator and as decimal mark. A real then has to be
    // quoted: an unquoted 120,25 would split into two cells and move the columns after it.
    struct Case {
        const char* separator;
        std::vector<std::string> cells;  // of casi.reale, rows 1, 2, 3 and 11
    } cases[] = {{";", {"-0", "0,30000000000000004", "120,25", "-2,5"}},
                 {",", {"-0", "0,30000000000000004", "120,25", "-2,5"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separator);
        Installation install(
            exactOptions({{"CsvExcelDecimal", ","}, {"CsvExcelSeparator", c.separator}}));
        ScratchDir dir;
        const std::vector<std::string> reals = csvColumn(
            mainEntry(install, "casi", "csvx", ".csv", dir), "utf-8-sig", c.separator[0], 2);
        ASSERT_EQ(reals.size(), gisCases().size());
        EXPECT_EQ((std::vector<std::string>{reals[0], reals[1], reals[2], reals[10]}), c.cells);
        // strtod expects a point in the default C locale, so the mark is turned back before
        // comparing. This covers all rows, whereas the texts above pin just four of them.
        for (size_t i = 0; i < reals.size(); ++i) {
            std::string dotted = reals[i];
            for (char& ch : dotted)
                if (ch == ',') ch = '.';
            EXPECT_TRUE(sameDouble(dotted, gisCases()[i].reale)) << reals[i];
        }
    }
}

// Calc imports the csvx download as a German user does (";", UTF-8, de-DE,
// formulas evaluated): reals and integers are numbers, guarded texts texts.
TEST(ExactSpreadsheet, CalcOfAGermanLocaleReadsNumbersAndNoFormulas) {
    Installation install(exactOptions({{"CsvExcelDecimal", ","}}));
    ScratchDir dir;
    const std::string path = mainEntry(install, "casi", "csvx", ".csv", dir);
    const auto rows =
        libreOfficeCsvCells(path, "59,34,76,1,,1031,false,true,false,false,false,-1,true");
    ASSERT_EQ(rows.size(), gisCases().size() + 1) << readFile(path);
    for (size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_GE(rows[r].size(), 4u);
        for (const std::string& cell : rows[r]) EXPECT_NE(cell.substr(0, 8), "formula:") << cell;
        // The header is row 0 and the ids count from 1, so the row number is also the expected id.
        // The same offset makes gisCases()[r - 1] the source of row r.
        EXPECT_EQ(rows[r][0], "float:" + std::to_string(r));  // id
        // The texts: strings, but the plain numbers "-5" and "+41", which
        // Calc reads as numbers.
        const std::string& text = gisCases()[r - 1].testo;
        // "float:" and "string" are both six characters long, so one prefix comparison serves
        // either outcome.
        EXPECT_EQ(rows[r][1].substr(0, 6), text == "-5" || text == "+41" ? "float:" : "string")
            << rows[r][1];
        EXPECT_EQ(rows[r][2].substr(0, 6), "float:") << rows[r][2];  // reale
        EXPECT_EQ(rows[r][3].substr(0, 6), "float:") << rows[r][3];  // intero
    }
    // Without the guard, Calc would have run the texts as formulas: the
    // plain CSV's "=HYPERLINK(...)" is one.
    ScratchDir plainDir;
    // This is the counter-check: it shows that the import does evaluate formulas. If it did not,
    // the loop above would find no formula even without the guard.
    const auto plain = libreOfficeCsvCells(mainEntry(install, "casi", "csv", ".csv", plainDir),
                                           "44,34,76,1,,1031,false,true,false,false,false,-1,true");
    // plain[2] is the second data row, the one holding "=HYPERLINK(...)", so at least three rows
    // are needed before it is read.
    ASSERT_GE(plain.size(), 3u);
    EXPECT_EQ(plain[2][1].substr(0, 8), "formula:") << plain[2][1];
}

// --- CSV for GIS ------------------------------------------------------------------

TEST(ExactCsvGis, GdalFindsTheGeometryAndTheCrsBesideTheCsv) {
    // Both settings are needed for the extra files; the next test shows that either one alone adds
    // nothing.
    Installation install(exactOptions({{"FullBlobCsv", "1"}, {"CsvGisFiles", "1"}}));
    struct Case {
        const char* view;
        const char* wkt;  // the first feature's geometry as ogrinfo prints it
        const char* crs;  // in the layer's SRS
    } cases[] = {{"città_punti", "POINT (12.0406 44.2227)", "WGS 84"},
                 {"strade", "LINESTRING (500000 5000000,501000 5001000)", "UTM zone 32N"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        ZipDownloadResult r =
            fetchZipDownload(install, downloadQuery(urlEncoded(c.view), "csv"), c.view);
        ZipArchive archive(r.response.body);
        const std::string& f = r.folder;
        // The vectors are compared element by element, so this pins the order of the entries as
        // well as their names.
        EXPECT_EQ(archive.names(),
                  (std::vector<std::string>{f + "/" + f + ".csv", f + "/" + f + ".csvt",
                                            f + "/" + f + ".prj", f + "/download_metainfo.txt"}));
        ScratchDir dir;
        // The three files are unpacked together because GDAL looks for the .csvt and .prj beside
        // the .csv, under the same base name.
        const std::string path = extractLayer(archive, dir.path, {".csv", ".csvt", ".prj"});
        OgrLayer layer = readOgrLayer(path);
        ASSERT_TRUE(layer.opened) << layer.output;
        EXPECT_NE(layer.srs.find(c.crs), std::string::npos) << layer.srs;
        EXPECT_NE(layer.output.find(c.wkt), std::string::npos) << layer.output;
    }
    // The types: the geometry as WKT, integers (64 bits where needed), reals, texts.
    ZipDownloadResult r = fetchZipDownload(install, downloadQuery("casi", "csv"), "casi");
    ZipArchive archive(r.response.body);
    // The list follows casi's columns from id on, one quoted type for each, and ends in CRLF. The
    // fourth, intero, has to be Integer64, as an Integer would be read as 32 bits.
    EXPECT_EQ(
        archive.entry(r.folder + "/" + r.folder + ".csvt"),
        "\"Integer\",\"String\",\"Real\",\"Integer64\",\"String\",\"String\",\"Integer\"\r\n");
}

TEST(ExactCsvGis, OffByDefaultAndWithoutFullBlobCsv) {
    // The three cases are neither setting, then each of the two alone. The archive must hold just
    // the CSV and the metadata file in all of them.
    for (const auto& settings : std::vector<std::map<std::string, std::string>>{
             {}, {{"CsvGisFiles", "1"}}, {{"FullBlobCsv", "1"}}}) {
        Installation install(exactOptions(settings));
        ZipDownloadResult r = fetchZipDownload(install, downloadQuery("strade", "csv"), "strade");
        const std::string& f = r.folder;
        EXPECT_EQ(ZipArchive(r.response.body).names(),
                  (std::vector<std::string>{f + "/" + f + ".csv", f + "/download_metainfo.txt"}));
    }
}

// --- The map's integers -------------------------------------------------------------

// The map page's own parser (run by node) on the map data of casi's
// integers: every one shown as stored.
TEST(ExactMap, PopUpsShowBigIntegersAsStored) {
    Installation install(exactOptions());
    CgiResult page = install.get("vw=anelli&q=filter&fmt=map&go=go");
    // The function is cut out of the page's text, so this test depends on how the page is laid
    // out: the name must stay, and the first line holding just a brace indented by two spaces must
    // be the function's end. Blocks inside it have to be indented further.
    const size_t from = page.out.find("function parseKeepingIntegers");
    ASSERT_NE(from, std::string::npos);
    const size_t to = page.out.find("\n  }\n", from);
    ASSERT_NE(to, std::string::npos);
    // The four characters added are the line feed, two spaces and the brace, so the cut ends right
    // after the closing brace.
    const std::string parser = page.out.substr(from, to + 4 - from);
    // 9007199254740993 is 2^53 + 1, which a JavaScript number cannot hold; plain JSON.parse would
    // give 9007199254740992. b and c are the limits of 64-bit integers. f has the same digits
    // inside a string with escaped quotes, which must stay untouched, and g is the most negative
    // integer that a number still holds safely.
    const std::string data = "{\"type\":\"FeatureCollection\",\"features\":[" +
                             std::string(
                                 "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\","
                                 "\"coordinates\":[12.5,-44.25]},\"properties\":{") +
                             "\"a\":9007199254740993,\"b\":9223372036854775807,\"c\":"
                             "-9223372036854775808,\"d\":42,\"e\":1.5e300,\"f\":\"9007199254740993 "
                             "\\\"x\\\"\",\"g\":-9007199254740991}}]}";
    // The properties are printed through String() because JSON.stringify throws on a BigInt, and
    // String() gives the digits of either kind of number.
    ScratchFile script(parser +
                           "\nconst fs = require('fs');\n"
                           "const v = parseKeepingIntegers(fs.readFileSync(process.argv[2], "
                           "'utf8')).features[0];\n"
                           "console.log(JSON.stringify(v.geometry.coordinates));\n"
                           "for (const k in v.properties) console.log(k + '=' + "
                           "String(v.properties[k]));\n",
                       ".js");
    ScratchFile input(data, ".json");
    // Starting from -1 means that a status left unset cannot pass for success.
    int status = -1;
    const std::string out = shell("node " + script.path + " " + input.path, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              "[12.5,-44.25]\na=9007199254740993\nb=9223372036854775807\nc=-9223372036854775808\n"
              "d=42\ne=1.5e+300\nf=9007199254740993 \"x\"\ng=-9007199254740991\n");
}

// --- Declared dates and booleans ----------------------------------------------------

// GDAL reads casi's declared DATE, DATETIME and BOOLEAN columns as Date,
// DateTime and Boolean fields in the GeoPackage and SpatiaLite downloads,
// with the stored values; unset, the columns keep their types by value.
TEST(ExactDeclaredTypes, DatesAndBooleansKeepTheirTypeForGdal) {
    struct Case {
        const char* format;
        const char* suffix;
        const char* view;
    } cases[] = {{"gpkg", ".gpkg", "anelli_casi"}, {"sqlite", ".sqlite", "anelli_casi"}};
    for (const Case& c : cases) {
        // Both values of the setting run on the same view, so what differs between the two outputs
        // comes from the setting.
        for (const bool on : {true, false}) {
            SCOPED_TRACE(std::string(c.format) + (on ? " on" : " off"));
            Installation install(exactOptions({{"LabelOutputGeoPackage", "GeoPackage"},
                                               {"DeclaredColumnTypes", on ? "1" : "0"}}));
            ScratchDir dir;
            const std::string path = mainEntry(install, c.view, c.format, c.suffix, dir);
            // The error output is merged in so that a failing check prints GDAL's own messages
            // along with the listing.
            const std::string info = shell("ogrinfo -ro -al " + shellQuote(path) + " 2>&1");
            if (on) {
                EXPECT_NE(info.find("giorno: Date"), std::string::npos) << info;
                EXPECT_NE(info.find("momento: DateTime"), std::string::npos) << info;
                EXPECT_NE(info.find("attivo: Integer(Boolean)"), std::string::npos) << info;
                // The value line is needed besides the field line: "giorno: Date" would also match
                // a field listed as "giorno: DateTime", whereas "(Date) =" matches the plain date
                // type alone.
                EXPECT_NE(info.find("giorno (Date) = 2024/02/29"), std::string::npos) << info;
                EXPECT_NE(info.find("momento (DateTime) = 2000/01/01 00:00:00.500"),
                          std::string::npos)
                    << info;
                EXPECT_NE(info.find("attivo (Integer(Boolean)) = 1"), std::string::npos) << info;
            } else {
                // With the setting off, no value may be listed as Date or with the Boolean
                // subtype. The second search covers "Integer(Boolean)" too, since it contains
                // "(Boolean)".
                EXPECT_EQ(info.find("(Date)"), std::string::npos) << info;
                EXPECT_EQ(info.find("(Boolean)"), std::string::npos) << info;
            }
            // A column whose values do not all fit keeps its type by value.
            EXPECT_NE(info.find("storta (String) = circa 2000"), std::string::npos) << info;
        }
    }
}

TEST(ExactDeclaredTypes, GeoJsonWritesDeclaredBooleansAsJsonBooleans) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        Installation install(exactOptions({{"DeclaredColumnTypes", on ? "1" : "0"}}));
        ScratchDir dir;
        const std::string json =
            readFile(mainEntry(install, "anelli_casi", "geojson", ".geojson", dir));
        // Both true and false are looked for, so the view needs a row of each. With the setting
        // off, the same rows must show the numbers 1 and 0.
        EXPECT_NE(json.find(on ? "\"attivo\":true" : "\"attivo\":1"), std::string::npos) << json;
        EXPECT_NE(json.find(on ? "\"attivo\":false" : "\"attivo\":0"), std::string::npos) << json;
        // Not every value of "dubbio" is 0 or 1: it stays a number.
        EXPECT_NE(json.find("\"dubbio\":2"), std::string::npos) << json;
    }
}

}  // namespace
}  // namespace qptest
