// The CSV download end to end, its entry read back with unzip: header line,
// value forms by storage class, text quoting, row limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/download_check.h"
#include "support/fixture.h"
#include "support/harness.h"

using namespace qptest;

namespace {

// A database of small views built for the value forms.
const std::string& csvDatabase() {
    // Column v has no declared type, so SQLite keeps each value in the storage class it was
    // written with: 3 stays an integer, 3.0 a real and '3' a text. Declaring a type would convert
    // some of them and blur the cases. The condition k = 1 gives the NULL views exactly one row.
    return cachedDatabase("csv", [] {
        return std::string(R"SQL(
CREATE TABLE m (k INTEGER PRIMARY KEY, v, t TEXT, "say ""hi""" TEXT);
INSERT INTO m VALUES (1, 3, 'a"b  ', NULL);
INSERT INTO m VALUES (2, 3.0, '   ', 'x');
INSERT INTO m VALUES (3, '3', 'line' || char(13, 10) || 'break, "comma"', '');
INSERT INTO m VALUES (4, X'0102', NULL, ' lead');
INSERT INTO m VALUES (5, NULL, 'Zürich', NULL);
INSERT INTO m VALUES (6, -2.25e20, '', NULL);
INSERT INTO m VALUES (7, 1.0 / 3, NULL, NULL);
CREATE VIEW mixed AS SELECT k, v, t, "say ""hi""" FROM m;
CREATE VIEW one_null AS SELECT NULL AS a FROM m WHERE k = 1;
CREATE VIEW two_nulls AS SELECT NULL AS a, NULL AS b FROM m WHERE k = 1;
CREATE VIEW no_rows AS SELECT k, t FROM m WHERE 0;
)SQL");
    });
}

InstallationOptions csvOptions(std::map<std::string, std::string> settings = {}) {
    return downloadOptions(std::move(settings));
}

// The CSV entry of a download of the view, after the packaging checks.
std::string csvOf(const Installation& install, const std::string& view,
                  const std::string& extra = "", std::string* metainfo = nullptr) {
    // The text in extra is appended as it stands, so it has to begin with an ampersand.
    ZipDownloadResult r =
        fetchZipDownload(install, "in=main&vw=" + view + "&go=1&fmt=csv" + extra, view);
    ZipArchive archive(r.response.body);
    // The list is compared whole and in order, so an additional entry in the archive fails too.
    EXPECT_EQ(archive.names(), (std::vector<std::string>{r.folder + "/" + r.folder + ".csv",
                                                         r.folder + "/download_metainfo.txt"}));
    if (metainfo) *metainfo = archive.entry(r.folder + "/download_metainfo.txt");
    return archive.entry(r.folder + "/" + r.folder + ".csv");
}

TEST(CsvDownload, ValuesByStorageClassOfEachRow) {
    InstallationOptions options = csvOptions();
    options.dbPath = csvDatabase();
    Installation install(options);
    // NULL leaves a field empty while an empty text gives a quoted pair. Trailing blanks go, so
    // three blanks become "", but the leading blank of ' lead' stays. Reals carry 18 decimals, of
    // which one third fills 16 and ends in two zeros.
    EXPECT_EQ(csvOf(install, "mixed"),
              "\"k\",\"v\",\"t\",\"say \"hi\"\"\r\n"
              "1,3,\"a\"\"b\",\r\n"
              "2,3.000000000000000000,\"\",\"x\"\r\n"
              "3,\"3\",\"line\r\nbreak, \"\"comma\"\"\",\"\"\r\n"
              "4,BLOB,,\" lead\"\r\n"
              "5,,\"Zürich\",\r\n"
              "6,-225000000000000000000.000000000000000000,\"\",\r\n"
              "7,0.333333333333333300,,\r\n");
}

TEST(CsvDownload, NullRowsAndEmptyResults) {
    InstallationOptions options = csvOptions();
    options.dbPath = csvDatabase();
    Installation install(options);
    // A single NULL leaves its record as a bare line break; with two columns the comma still
    // shows.
    EXPECT_EQ(csvOf(install, "one_null"), "\"a\"\r\n\r\n");
    EXPECT_EQ(csvOf(install, "two_nulls"), "\"a\",\"b\"\r\n,\r\n");
    EXPECT_EQ(csvOf(install, "no_rows"), "\"k\",\"t\"\r\n");
}

TEST(CsvDownload, FixtureViewWithGeometryAndFilter) {
    Installation install(csvOptions());
    // lanes = 1 holds the rows 4, 8, ..., 24 (i % 4 + 1); row 20 has no ref.
    std::string csv = csvOf(install, "roads", "&cnt=1&c0=lanes&x0=eq&v0=1");
    // The header's line break is at offset 37, so a search from 50 passes it and finds the end of
    // the first record; adding 2 takes in that break.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n", 50) + 2),
              "\"id\",\"name\",\"lanes\",\"km\",\"ref\",\"geom\"\r\n"
              "4,\"Road 4\",1,6.000000000000000000,\"R4\",BLOB\r\n");
    EXPECT_NE(csv.find("\r\n20,\"Road 20\",1,30.000000000000000000,,BLOB\r\n"), std::string::npos);
    // Six matching rows and the header.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 7);
}

TEST(CsvDownload, RowLimitDeliversOneRowMoreAndFlagsOnlyARowBeyond) {
    struct Case {
        const char* maxRows;
        // The view has 25 rows. A limit of 23 delivers 24 and loses one, so it is flagged; 24
        // delivers all 25 and is not. Zero and negative limits deliver everything.
        int rows;
        bool truncated;
    } cases[] = {{"10", 11, true},  {"23", 24, true}, {"24", 25, false},
                 {"25", 25, false}, {"0", 25, false}, {"-1", 25, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxRows);
        Installation install(csvOptions({{"MaxResultSetRows", c.maxRows}}));
        std::string metainfo;
        std::string csv = csvOf(install, "roads", "", &metainfo);
        // One line more than the rows, for the header.
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), c.rows + 1);
        const std::string label = "\r\n\r\nResult truncated\r\n";
        // The label has to be the very end of the text. The size test comes first because the
        // unsigned subtraction would wrap on a shorter text.
        bool flagged = metainfo.size() > label.size() &&
                       metainfo.compare(metainfo.size() - label.size(), label.size(), label) == 0;
        EXPECT_EQ(flagged, c.truncated) << metainfo;
    }
}

}  // namespace
