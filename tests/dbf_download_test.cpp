// The DBF download end to end, its table read back with GDAL's ogrinfo:
// fields by the values they hold, records and their values, the row limit,
// the guards in front of SpatiaLite's DBF writer, and every failure path with
// its message, zip_error.inc and an empty TempDir.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/download_check.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/readers.h"

using namespace qptest;

namespace {

// Columns c1, c2, ... of `count` texts of `length` bytes each.
std::string wideView(const std::string& name, int count, int length, int lastLength) {
    std::string columns, values;
    for (int i = 1; i <= count; ++i) {
        // Only the last column takes lastLength, which lets a caller set the record length to the
        // exact byte.
        int n = i == count ? lastLength : length;
        columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " TEXT";
        // The hex form of 200 zero bytes is 400 digits, turned into 400 w, so a length of up to
        // 400 can be cut from it.
        values += (i > 1 ? ", " : "") +
                  std::string("substr(replace(hex(zeroblob(200)), '0', 'w'), 1, ") +
                  std::to_string(n) + ")";
    }
    // The downloads ask for a view, so the table gets the suffix _t and the view the plain name.
    return "CREATE TABLE " + name + "_t (" + columns + ");\nINSERT INTO " + name + "_t VALUES (" +
           values + ");\nCREATE VIEW " + name + " AS SELECT * FROM " + name + "_t;\n";
}

// `count` columns whose names of `length` bytes share their first 9 bytes.
std::string longNamesView(const std::string& name, int count, size_t length) {
    std::string columns, select;
    for (int i = 0; i < count; ++i) {
        // Nine bytes of prefix and two of suffix leave length - 11 for the filler, 2037 for a
        // length of 2048. The length must be at least 11, or the unsigned subtraction wraps.
        std::string column = "shared_pr" + std::string(length - 11, 'x');
        // Two letters count in base 26 and keep the full names distinct: column 0 ends in aa,
        // column 35 in bj. They stand at the very end, where shortening cuts them off.
        column += static_cast<char>('a' + i / 26);
        column += static_cast<char>('a' + i % 26);
        columns += (i ? ", \"" : "\"") + column + "\" INTEGER";
        // Each column holds its own index, so a value that landed in the wrong field can be
        // recognised.
        select += (i ? ", " : "") + std::to_string(i);
    }
    return "CREATE TABLE " + name + "_t (" + columns + ");\nINSERT INTO " + name + "_t VALUES (" +
           select + ");\nCREATE VIEW " + name + " AS SELECT * FROM " + name + "_t;\n";
}

// Views built for the field derivation and the writer's guards.
const std::string& dbfDatabase() {
    return cachedDatabase("dbf", [] {
        // Columns without a declared type keep the storage class of each value, which the mixed
        // cases depend on. In long_t, the hex of 127 zero bytes gives 254 letters and b makes 255,
        // so the two-byte character starts just past a 255-byte field. With 255 zero bytes it
        // starts at byte 512. The cast of x'61ff62' puts a byte into a text that is not valid
        // UTF-8.
        std::string sql = R"SQL(
CREATE TABLE mixed_t (id INTEGER, numbers, texts, text_num, empties TEXT, nulls, blobs BLOB);
INSERT INTO mixed_t VALUES (1, 1, 'ab', 'ab', '', NULL, x'00');
INSERT INTO mixed_t VALUES (2, 2.5, 'abcd', 7, '', NULL, x'0102');
INSERT INTO mixed_t VALUES (3, NULL, NULL, 'x', '', NULL, NULL);
CREATE VIEW mixed AS SELECT * FROM mixed_t;

CREATE TABLE long_t (id INTEGER, long_text TEXT, after_long INTEGER, tail TEXT);
INSERT INTO long_t VALUES (1, replace(hex(zeroblob(150)), '0', 'a'), 42, 'end');
INSERT INTO long_t VALUES (2, replace(hex(zeroblob(127)), '0', 'a') || 'b' || char(233), 43, 'x');
INSERT INTO long_t VALUES (3, replace(hex(zeroblob(255)), '0', 'a') || 'b' || char(233), 44, 'y');
INSERT INTO long_t VALUES (4, CAST(x'61ff62' AS TEXT), 45, 'z');
CREATE VIEW long_texts AS SELECT * FROM long_t;

CREATE TABLE numbers_t (id INTEGER, grp TEXT, real_value REAL, int_value INTEGER, text_int);
INSERT INTO numbers_t VALUES (1, 'a', 1e300, 9223372036854775807, 'x');
INSERT INTO numbers_t VALUES (2, 'a', 1.5, 42, -9223372036854775808);
INSERT INTO numbers_t VALUES (3, 'b', -123456789012.5, -99999999999999999, 12);
INSERT INTO numbers_t VALUES (4, 'b', 123456789012.5, 1000000000000000000, NULL);
INSERT INTO numbers_t VALUES (5, 'c', 1e120, 7, 'y');
CREATE VIEW numbers AS SELECT * FROM numbers_t;

CREATE TABLE names_t (population_notes, population_2010 INTEGER, population_2020 INTEGER,
    pop INTEGER, "Area_Total_km2" REAL);
INSERT INTO names_t VALUES (NULL, 2010, 2020, 5, 1.25);
CREATE VIEW names AS SELECT * FROM names_t;
)SQL";
        // 128 fields of 255 bytes and one of 126: record length 32767, the most
        // the writer holds; one of 127 more is too long, as are 130 of 255.
        sql += wideView("widest", 129, 255, 126);
        // 128 times 255 plus 127 is 32767 bytes of values; the deletion flag in front of every DBF
        // record makes it 32768, one over the limit.
        sql += wideView("too_wide", 129, 255, 127);
        sql += wideView("very_wide", 130, 255, 255);
        // 36 columns use up the digits 0 to 9 and the letters A to Z as a tenth character after
        // the shared nine bytes.
        sql += longNamesView("long_names", 36, 2048);
        // The 37th column has no such character left to tell it apart.
        sql += longNamesView("too_long_names", 37, 2048);
        return sql;
    });
}

InstallationOptions dbfOptions(bool ownDatabase, std::map<std::string, std::string> settings = {}) {
    // The views people and roads are not in the database built above, so tests that use them pass
    // false.
    return downloadOptions(std::move(settings), ownDatabase ? dbfDatabase() : "");
}

// The DBF table of a download, after the packaging checks, read by ogrinfo.
struct DbfDownload {
    // Its folder name is also the base name of the entries in the archive.
    ZipDownloadResult result;
    std::vector<std::string> names;
    std::string metainfo;
    // Filled even when the table could not be read, so a test has to check the number of features
    // before it indexes them.
    OgrLayer layer;
};

DbfDownload fetchDbf(const Installation& install, const std::string& view,
                     const std::string& extra = "", const std::string& mode = "filter") {
    DbfDownload d;
    // Performs the request and the packaging checks first; everything below works on the archive
    // in the response body.
    d.result = fetchZipDownload(install, downloadQuery(view, "dbf", extra, mode), view);
    ZipArchive archive(d.result.response.body);
    d.names = archive.names();
    d.metainfo = archive.entry(d.result.folder + "/download_metainfo.txt");
    ScratchDir dir;
    // The table is extracted and read while dir is in scope, and the returned layer no longer
    // needs the file.
    d.layer = readOgrLayer(extractLayer(archive, dir.path, {".dbf"}));
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller still gets d.
    EXPECT_TRUE(d.layer.opened) << d.layer.output.substr(0, 800);
    return d;
}

std::vector<std::string> fieldList(const OgrLayer& layer) {
    std::vector<std::string> out;
    // One string per field, such as "km Real 19.6" for name, type, width and decimals, so a single
    // comparison covers the order and the sizes as well.
    for (const OgrField& f : layer.fields)
        out.push_back(f.name + " " + f.type + " " + std::to_string(f.width) + "." +
                      std::to_string(f.precision));
    return out;
}

// Expects the generation failure: its one message line, the zip error page,
// and no file left behind.
void expectGenerationError(const Installation& install, const CgiResult& r) {
    // The failure is reported through the page and the message; the exit status stays 0.
    EXPECT_EQ(r.status, 0);
    // Compared whole, so any additional message on the error stream fails the test.
    EXPECT_EQ(r.err, "queryPump: DBF file generation error\n");
    EXPECT_EQ(r.out, zipErrorPage());
    EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    // A download that succeeds adds a log line, as the first test below checks; a failed one must
    // not.
    EXPECT_TRUE(logLines(install).empty());
}

TEST(DbfDownload, FixtureViewAsATableWithFieldsSizedByItsValues) {
    Installation install(dbfOptions(false));
    DbfDownload d = fetchDbf(install, "people");
    const std::string& f = d.result.folder;
    // The .cpg entry beside the table names its text encoding.
    EXPECT_EQ(d.names, (std::vector<std::string>{f + "/" + f + ".dbf", f + "/" + f + ".cpg",
                                                 f + "/download_metainfo.txt"}));
    EXPECT_EQ(d.layer.geometryType, "None");
    // Text fields are as wide as their longest value: O'Brien has 7 bytes and the quoted note 15.
    // Integer fields start at 18 digits.
    EXPECT_EQ(fieldList(d.layer),
              (std::vector<std::string>{"id Integer64 18.0", "name String 7.0",
                                        "age Integer64 18.0", "note String 15.0"}));
    ASSERT_EQ(d.layer.featureCount, 5);
    ASSERT_EQ(d.layer.features.size(), 5u);
    EXPECT_EQ(d.layer.features[1]["name"], "O'Brien");
    EXPECT_EQ(d.layer.features[1]["note"], "<i>quiet</i>");
    // NULL comes back as a null both from a number field and from the text field checked next.
    EXPECT_EQ(d.layer.features[2]["age"], "(null)");
    EXPECT_EQ(d.layer.features[3]["name"], "(null)");
    EXPECT_EQ(d.layer.features[4]["note"], "a \"quoted\" note");
    EXPECT_EQ(d.metainfo.find("Result truncated"), std::string::npos);
    EXPECT_EQ(logLines(install).size(), 1u);
}

TEST(DbfDownload, RowLimitWritesOneRecordMoreAndLeavesTheGeometryOut) {
    Installation install(dbfOptions(false, {{"MaxResultSetRows", "10"}}));
    DbfDownload d = fetchDbf(install, "roads");
    // The geometry column of roads has no counterpart here. The widths 7 and 3 fit values such as
    // Road 10 and R10.
    EXPECT_EQ(fieldList(d.layer),
              (std::vector<std::string>{"id Integer64 18.0", "name String 7.0",
                                        "lanes Integer64 18.0", "km Real 19.6", "ref String 3.0"}));
    // A limit of 10 delivers 11 rows, and since the view has more than that, the note about
    // truncation is expected below.
    EXPECT_EQ(d.layer.featureCount, 11);
    ASSERT_EQ(d.layer.features.size(), 11u);
    EXPECT_EQ(d.layer.features[10]["id"], "11");
    EXPECT_EQ(d.layer.features[4]["ref"], "(null)");
    EXPECT_EQ(d.layer.features[1]["km"], "3.000000");
    EXPECT_NE(d.metainfo.find("\r\n\r\nResult truncated\r\n"), std::string::npos);
}

TEST(DbfDownload, ColumnKindsDecideTheFields) {
    Installation install(dbfOptions(true));
    DbfDownload d = fetchDbf(install, "mixed");
    // nulls (NULL only) and blobs (BLOBs only) have no field.
    EXPECT_EQ(fieldList(d.layer), (std::vector<std::string>{
                                      "id Integer64 18.0", "numbers Real 19.6", "texts String 4.0",
                                      "text_num String 18.0", "empties String 0.0"}));
    ASSERT_EQ(d.layer.features.size(), 3u);
    EXPECT_EQ(d.layer.features[0]["numbers"], "1.000000");
    EXPECT_EQ(d.layer.features[1]["numbers"], "2.500000");
    EXPECT_EQ(d.layer.features[2]["numbers"], "(null)");
    EXPECT_EQ(d.layer.features[1]["text_num"], "7");
    EXPECT_EQ(d.layer.features[1]["texts"], "abcd");
}

TEST(DbfDownload, LongNamesFindTheirShortenedFields) {
    Installation install(dbfOptions(true));
    // population_notes (NULL only) has no field; it shares its first 9 bytes
    // with the shortened fields after it and must not take the first of them.
    DbfDownload d = fetchDbf(install, "names");
    // DBF names hold ten bytes, so a longer name keeps nine and gets a distinguishing character:
    // population_2010 becomes populatio0 and population_2020 populatio1. The name pop fits and
    // stays unchanged.
    EXPECT_EQ(fieldList(d.layer),
              (std::vector<std::string>{"populatio0 Integer64 18.0", "populatio1 Integer64 18.0",
                                        "pop Integer64 18.0", "Area_Tota0 Real 19.6"}));
    ASSERT_EQ(d.layer.features.size(), 1u);
    // The values repeat the years in the column names, so swapped fields would show at once.
    EXPECT_EQ(d.layer.features[0]["populatio0"], "2010");
    EXPECT_EQ(d.layer.features[0]["populatio1"], "2020");
    EXPECT_EQ(d.layer.features[0]["pop"], "5");
    EXPECT_EQ(d.layer.features[0]["Area_Tota0"], "1.250000");

    // 36 names sharing their first 9 bytes are all shortened, each value in its own field.
    d = fetchDbf(install, "long_names");
    // Checked before the fixed indexes 0 and 35 are used.
    ASSERT_EQ(d.layer.fields.size(), 36u);
    EXPECT_EQ(d.layer.fields[0].name, "shared_pr0");
    EXPECT_EQ(d.layer.fields[35].name, "shared_prZ");
    ASSERT_EQ(d.layer.features.size(), 1u);
    EXPECT_EQ(d.layer.features[0]["shared_pr9"], "9");
    // The characters run through ten digits and then the letters, so index 35 is the 26th letter,
    // Z.
    EXPECT_EQ(d.layer.features[0]["shared_prZ"], "35");
}

TEST(DbfDownload, LongTextsAreCutToTheirFieldAtCharacterBoundaries) {
    // Text fields longer than 255 bytes get 255; the fields after them follow
    // at the lengths really given, and no record is lost to the writer.
    Installation install(dbfOptions(true));
    DbfDownload d = fetchDbf(install, "long_texts");
    // The width is capped at 255 although the texts reach 513 bytes; tail keeps the 3 of 'end'.
    EXPECT_EQ(fieldList(d.layer),
              (std::vector<std::string>{"id Integer64 18.0", "long_text String 255.0",
                                        "after_long Integer64 18.0", "tail String 3.0"}));
    ASSERT_EQ(d.layer.featureCount, 4);
    ASSERT_EQ(d.layer.features.size(), 4u);
    // The long_text and tail expected for each row, in id order. The first row has 300 letters and
    // is simply cut at 255.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {std::string(255, 'a'), "end"},
        {std::string(254, 'a') + "b", "x"},  // the two-byte character would end at 256
        {std::string(255, 'a'), "y"},        // the writer would cut inside it at 512
        {"a?b", "z"},                        // an invalid byte would fail the record
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.layer.features[i]["long_text"], expected[i].first);
        // The number behind the long text reads correctly only if the text took exactly its 255
        // bytes; it runs from 42 to 45 with the rows.
        EXPECT_EQ(d.layer.features[i]["after_long"], std::to_string(42 + i));
        EXPECT_EQ(d.layer.features[i]["tail"], expected[i].second);
    }
}

TEST(DbfDownload, NumbersWidenTheirFieldAndOnlyWhatNoFieldHoldsIsLostWithAMessage) {
    Installation install(dbfOptions(true));
    // 1e300 needs 301 integer digits: more than the widest field (127) holds.
    const std::string lost =
        "queryPump: DBF table of numbers: 1 value(s) of column real_value too large or too "
        "small for a DBF number field (written as null or rounded)\n";
    // The last argument is the message expected on the error stream: the download succeeds
    // although one value is lost.
    ZipDownloadResult r =
        fetchZipDownload(install, downloadQuery("numbers", "dbf"), "numbers", lost);
    ZipArchive archive(r.response.body);
    ScratchDir dir;
    // The same extracted file goes to two readers, ogrinfo for the field sizes and dbfread for the
    // values.
    const std::string path = extractLayer(archive, dir.path, {".dbf"});
    // The widths grow only where a value needs it: 1e120 widens the reals'
    // integer part, the 19-digit integers their field; GDAL reads an N 19.0
    // field as Real.
    EXPECT_EQ(
        fieldList(readOgrLayer(path)),
        (std::vector<std::string>{"id Integer64 18.0", "grp String 1.0", "real_value Real 127.6",
                                  "int_value Real 19.0", "text_int String 20.0"}));
    // The second reader is needed for the 19-digit integers: read as a real, 9223372036854775807
    // would lose its last digits, because a double holds integers exactly only up to 2 to the
    // 53rd.
    DbfReadTable table = readDbfWithDbfread(path);
    ASSERT_TRUE(table.ok) << table.error;
    ASSERT_EQ(table.records.size(), 5u);
    // A prefix gives the type that was read: f for a real, i for an integer, s for a text; a lone
    // dash is a null. The first entry is the 1e300 that no field can hold.
    const char* const real[] = {"-", "f:1.5", "f:-123456789012.5", "f:123456789012.5", "f:1e+120"};
    // The largest value has 19 digits and sets the field width. The negative one takes 18 places
    // with its sign.
    const char* const integer[] = {"i:9223372036854775807", "i:42", "i:-99999999999999999",
                                   "i:1000000000000000000", "i:7"};
    // A DBF text has no null: blank.
    const char* const text[] = {"s:x", "s:-9223372036854775808", "s:12", "s:", "s:y"};
    // Every record is checked in full, so a value that is lost or widened must not disturb its
    // neighbours.
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table.value(i, "id"), "i:" + std::to_string(i + 1));
        EXPECT_EQ(table.value(i, "real_value"), real[i]);
        EXPECT_EQ(table.value(i, "int_value"), integer[i]);
        EXPECT_EQ(table.value(i, "text_int"), text[i]);
    }

    // A sum that reaches 1e300 is guarded the same way.
    r = fetchZipDownload(
        install,
        downloadQuery("numbers", "dbf", "&cntg=1&gc0=grp&cnta=1&ac0=real_value&af0=sum",
                      "aggregate"),
        "numbers",
        "queryPump: DBF table of numbers: 1 value(s) of column sum(real_value) "
        "too large or too small for a DBF number field (written as null or "
        "rounded)\n");
    // A fresh archive from the aggregate request; its table replaces the one read before.
    ZipArchive sums(r.response.body);
    table = readDbfWithDbfread(extractLayer(sums, dir.path, {".dbf"}));
    ASSERT_TRUE(table.ok) << table.error;
    // One record for each of the groups a, b and c.
    ASSERT_EQ(table.records.size(), 3u);
    ASSERT_EQ(table.fields.size(), 2u);
    // Adding 1.5 to 1e300 leaves it unchanged in a double, so the sum of group a is still too
    // large and is written as null.
    EXPECT_EQ(table.records[0], (std::vector<std::string>{"s:a", "-"}));
    // The two values of group b are exact opposites, which makes a true zero that has to stay
    // distinct from a null.
    EXPECT_EQ(table.records[1], (std::vector<std::string>{"s:b", "f:0.0"}));
    EXPECT_EQ(table.records[2], (std::vector<std::string>{"s:c", "f:1e+120"}));
}

TEST(DbfDownload, RecordLengthUpToTheWritersLimitIsWritten) {
    Installation install(dbfOptions(true));
    DbfDownload d = fetchDbf(install, "widest");
    // All 129 fields are present: nothing was dropped to make the record fit.
    EXPECT_EQ(d.layer.fields.size(), 129u);
    EXPECT_EQ(d.layer.featureCount, 1);
    ASSERT_EQ(d.layer.features.size(), 1u);
    // The last field ends at the last byte of the longest record, so reading it whole shows that
    // the offsets hold up to the limit.
    EXPECT_EQ(d.layer.features[0]["c129"], std::string(126, 'w'));
}

TEST(DbfDownload, TablesTheWriterCannotHoldFailWithTheGenerationError) {
    Installation install(dbfOptions(true));
    // These exceed a limit in different ways: too_wide by a single byte of record length,
    // very_wide with 130 times 255 or 33150 bytes, and too_long_names with one name more than can
    // be shortened.
    for (const char* view : {"too_wide", "very_wide", "too_long_names"}) {
        SCOPED_TRACE(view);
        // One installation serves all rounds, so the checks for an empty log and no temporary
        // files also cover the rounds before.
        expectGenerationError(install, install.get(downloadQuery(view, "dbf")));
    }
}

TEST(DbfDownload, NoRowsFailsWithTheGenerationError) {
    Installation install(dbfOptions(false));
    // No person has the id 99. Fields are derived from the values found, and without a row there
    // are none, so the table fails where the CSV download still delivers its header.
    expectGenerationError(install,
                          install.get(downloadQuery("people", "dbf", "&cnt=1&c0=id&x0=eq&v0=99")));
}

TEST(DbfDownload, RefusedRequestsWriteNothing) {
    Installation install(dbfOptions(false));
    // The second query names a column the view does not have, so the request is turned down before
    // any table is built.
    for (const char* query : {"vw=plain_table&q=filter&fmt=dbf&go=go",
                              "vw=people&q=filter&fmt=dbf&go=go&cnt=1&c0=nosuch&x0=eq&v0=1"}) {
        SCOPED_TRACE(query);
        CgiResult r = install.get(query);
        // A refusal is silent on the error stream, which sets it apart from a generation error,
        // although both answer with the same page.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, zipErrorPage());
        EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    }
}

TEST(DbfDownload, AFileOrSymlinkAtTheTemporaryNameIsNeverWrittenThrough) {
    for (bool symlinks : {false, true}) {
        SCOPED_TRACE(symlinks ? "symlinks" : "files");
        // A new installation for each round keeps the names laid in the first out of the count in
        // the second.
        Installation install(dbfOptions(false));
        // Lies outside the temporary directory, so writing through a laid link would change a file
        // that the listing below does not show.
        const std::string target = install.dir + "/outside.txt";
        writeFile(target, "keep me\n");
        // The callback receives the process id, which the names to be laid are made from; they
        // therefore cannot be prepared before the run has started.
        CgiResult r = install.run(
            {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", downloadQuery("people", "dbf")}}, "",
            [&](int pid) { layTemporaryNames(install.tempDir, pid, ".dbf", target, symlinks); });
        // The download has to give up when its name is taken, rather than reuse or replace what is
        // there.
        EXPECT_EQ(r.err, "queryPump: DBF file generation error\n");
        EXPECT_EQ(r.out, zipErrorPage());
        // Only the names laid remain, as they were.
        std::vector<std::string> left = install.tempFiles();
        // Four names were laid. A fifth would be a leftover of the download, and fewer would mean
        // it had removed one that was not its own.
        EXPECT_EQ(left.size(), 4u);
        for (const std::string& name : left) {
            EXPECT_EQ(name.substr(name.size() - 4), ".dbf");
            // Reading a link would return the content of the target, which is checked separately
            // after the loop.
            if (!symlinks) {
                EXPECT_EQ(readFile(install.tempDir + "/" + name), "laid by the test\n");
            }
        }
        // Decisive in the round with links: the text is unchanged only if nothing was written or
        // truncated through them.
        EXPECT_EQ(readFile(target), "keep me\n");
    }
}

}  // namespace
