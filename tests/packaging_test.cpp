// The packaging shared by every zipped download: temporary files, stamp,
// entry names and times, metainfo, extra data, headers, digest, log line and
// cleanup. End to end through the CSV download, plus the skeleton in process
// where a test must know the temporary names in advance.
#include "download/kit/packaging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <regex>

#include "cgi/cgi.h"
#include "download/kit/temporary_files.h"
#include "download/kit/zip_entries.h"
#include "download/producers.h"
#include "support/download_check.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/spatialite_api.h"
#include "support/test_exchange.h"

using namespace qptest;

namespace {

// go=1 is what asks for the result; the same address without go and fmt gives the form.
const std::string kCsvQuery = "in=main&vw=roads&go=1&fmt=csv";

InstallationOptions utcOptions(std::map<std::string, std::string> settings = {}) {
    return downloadOptions(std::move(settings));
}

// --- Pure helpers -------------------------------------------------------------

TEST(PackagingNames, CompactTimestampTakesTheDigitsOfA19ByteTimestamp) {
    // The 19 bytes lose their separators and leave 14 digits. The other inputs below have 16, 21
    // and 0 bytes, and each gives fourteen zeros, so a bad timestamp still yields a stamp of the
    // usual length.
    EXPECT_EQ(qp::compactTimestamp("2014-03-05 07:08:09"), "20140305070809");
    EXPECT_EQ(qp::compactTimestamp("0000-00-00 00:00:00"), "00000000000000");
    EXPECT_EQ(qp::compactTimestamp("2014-03-05 07:08"), "00000000000000");
    EXPECT_EQ(qp::compactTimestamp("2014-03-05 07:08:09.5"), "00000000000000");
    EXPECT_EQ(qp::compactTimestamp(""), "00000000000000");
}

TEST(PackagingNames, BaseFileNameIsThePartAfterTheLastSlashOrBackslash) {
    EXPECT_EQ(qp::baseFileName("/data/extra/roads.pdf"), "roads.pdf");
    EXPECT_EQ(qp::baseFileName("C:\\data\\roads.pdf"), "roads.pdf");
    // Both separators count in one path, and the later one wins whichever kind it is.
    EXPECT_EQ(qp::baseFileName("a\\b/c"), "c");
    EXPECT_EQ(qp::baseFileName("roads.pdf"), "roads.pdf");
    // A path that ends in a slash has no file name, and the result is empty rather than the
    // directory's name.
    EXPECT_EQ(qp::baseFileName("/data/"), "");
}

// The name depends on nothing but the directory, the clock value, the process id and the suffix.
// The skeleton tests rely on this to work out a producer's file names before it runs.
TEST(PackagingNames, TemporaryPathHoldsTempDirClockPidAndSuffix) {
    qp::RequestContext request;
    request.settings.TempDir = "/srv/tmp";
    const std::string pid = std::to_string(getpid());
    EXPECT_EQ(qp::temporaryPath(request, 1394000000, ".zip"),
              "/srv/tmp/tmp_1394000000_" + pid + ".zip");
    EXPECT_EQ(qp::temporaryPath(request, 1394000000, ""), "/srv/tmp/tmp_1394000000_" + pid);
}

TEST(PackagingNames, EntryTimeFromClockIsUtcCountedFrom1980) {
    // 2014-03-05 07:08:09 UTC
    zip_fileinfo info = qp::entryTimeFromClock(1394003289);
    // 2014 - 1980 = 34. The month counts from 0, so March is 2, while the day counts from 1.
    EXPECT_EQ(info.tmz_date.tm_year, 34u);
    EXPECT_EQ(info.tmz_date.tm_mon, 2u);
    EXPECT_EQ(info.tmz_date.tm_mday, 5u);
    EXPECT_EQ(info.tmz_date.tm_hour, 7u);
    EXPECT_EQ(info.tmz_date.tm_min, 8u);
    EXPECT_EQ(info.tmz_date.tm_sec, 9u);
    // minizip takes the time from tmz_date only while dosDate is 0; any other value would override
    // the fields checked above.
    EXPECT_EQ(info.dosDate, 0u);
    EXPECT_EQ(info.internal_fa, 0u);
    EXPECT_EQ(info.external_fa, 0u);
}

TEST(PackagingNames, EntryTimeFromFileAcceptsOnlyRegularFiles) {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qp-entrytime-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string file = dir + "/f.txt";
    writeFile(file, "x");
    // Access and modification time, both set to the moment used in the clock test, so the same
    // fields are expected whenever the test runs.
    struct utimbuf times = {1394003289, 1394003289};
    utime(file.c_str(), &times);

    zip_fileinfo info = qp::entryTimeFromClock(0);
    ASSERT_EQ(qp::entryTimeFromFile(file, &info), 1);
    EXPECT_EQ(info.tmz_date.tm_year, 34u);
    EXPECT_EQ(info.tmz_date.tm_hour, 7u);
    EXPECT_EQ(info.tmz_date.tm_sec, 9u);

    // On a directory or a missing path the function returns 0 and leaves the caller's value as it
    // was, so a caller can fill in a fallback time first. Both values compared here start from
    // clock 0.
    zip_fileinfo untouched = qp::entryTimeFromClock(0);
    EXPECT_EQ(qp::entryTimeFromFile(dir, &untouched), 0);
    EXPECT_EQ(qp::entryTimeFromFile(dir + "/missing", &untouched), 0);
    EXPECT_EQ(untouched.tmz_date.tm_year, qp::entryTimeFromClock(0).tmz_date.tm_year);
    shell("rm -rf '" + dir + "'");
}

// --- Temporary files ----------------------------------------------------------

class TemporaryFileTest : public ::testing::Test {
  protected:
    // Each test gets an empty directory of its own, which lets listing() be compared with an exact
    // set of names.
    void SetUp() override {
        char pattern[] = "/tmp/qp-tempfiles-XXXXXX";
        dir = mkdtemp(pattern);
        request.settings.TempDir = dir;
    }
    void TearDown() override { shell("rm -rf '" + dir + "'"); }
    // The names left in the directory. ls -A shows dot files too, so a hidden leftover would also
    // be noticed.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        std::stringstream in(shell("ls -A '" + dir + "'"));
        for (std::string line; std::getline(in, line);) names.push_back(line);
        return names;
    }
    std::string dir;
    qp::RequestContext request;
    // Each ZipDownload is given a pointer to this, so it has to outlive the downloads made in the
    // tests.
    int truncated = 0;
};

// The removal is the work of the ZipDownload destructor. That is why the download lives in an
// inner block and the directory is listed only after it.
TEST_F(TemporaryFileTest, CreatesAnEmptyPrivateFileAndRemovesItWhenTheDownloadGoes) {
    const std::string path = dir + "/tmp_1_2.zip";
    {
        qp::ZipDownload download(request, &truncated);
        ASSERT_TRUE(download.createTemporaryFile(path));
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // Read and write for the owner and nothing for anyone else, since the file will hold the
        // data of the download.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(status.st_size, 0);
        // A second creation under the same name is refused: the name is taken.
        EXPECT_FALSE(download.createTemporaryFile(path));
    }
    EXPECT_EQ(listing(), std::vector<std::string>());
}

// Four things that may already stand at a temporary name. Each must make the creation fail, and
// must then outlive both the explicit removal and the destructor, because the download never
// created it.
TEST_F(TemporaryFileTest, NeverWritesThroughOrRemovesWhatAlreadyStandsAtTheName) {
    const std::string target = dir + "/precious.txt";
    writeFile(target, "keep me");
    struct Planted {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"regular file", [&](const std::string& p) { writeFile(p, "someone else's"); }},
        {"symlink to a file",
         [&](const std::string& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }},
        {"dangling symlink",
         [&](const std::string& p) {
             // Opening with O_CREAT alone would follow this link and create the file nowhere. The
             // check after the loop makes sure that no such file came into being.
             ASSERT_EQ(symlink((dir + "/nowhere").c_str(), p.c_str()), 0);
         }},
        {"directory", [&](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
    };
    int n = 0;
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.what);
        const std::string path = dir + "/tmp_" + std::to_string(++n) + "_1.zip";
        planted.plant(path);
        {
            qp::ZipDownload download(request, &truncated);
            EXPECT_FALSE(download.createTemporaryFile(path));
            download.removeTemporaryFile(path);  // not ours: left alone
        }
        struct stat status;
        // lstat looks at the entry itself; stat would follow the dangling link and fail although
        // the link is still there.
        EXPECT_EQ(lstat(path.c_str(), &status), 0) << "the planted entry was removed";
    }
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_EQ(access((dir + "/nowhere").c_str(), F_OK), -1) << "created through a dangling symlink";
    // The counter starts at 1, so this is the name of the first case, the regular file. Its
    // content must be untouched, not just its name.
    EXPECT_EQ(readFile(dir + "/tmp_1_1.zip"), "someone else's");
}

// Both names have the form of a temporary file, but only one was created through this download.
// Removal goes by what the download created, not by how a name looks.
TEST_F(TemporaryFileTest, RemoveTemporaryFileRemovesOnlyFilesOfThisRequest) {
    const std::string mine = dir + "/tmp_1_1.dbf";
    const std::string other = dir + "/tmp_1_1.shp";
    writeFile(other, "other");
    qp::ZipDownload download(request, &truncated);
    ASSERT_TRUE(download.createTemporaryFile(mine));
    download.removeTemporaryFile(other);
    download.removeTemporaryFile(mine);
    EXPECT_EQ(listing(), std::vector<std::string>{"tmp_1_1.shp"});
}

// The block is left with an entry half written and the archive open. The destructor alone has to
// finish both and remove the file.
TEST_F(TemporaryFileTest, AnArchiveStillOpenIsClosedAndRemoved) {
    {
        qp::ZipDownload download(request, &truncated);
        download.zipPath = dir + "/tmp_5_5.zip";
        ASSERT_TRUE(download.createTemporaryFile(download.zipPath));
        // The file must be created first and opened by minizip second. APPEND_STATUS_CREATE starts
        // the archive over the empty file, whereas createTemporaryFile would refuse a name that
        // zipOpen had already taken.
        download.zip = zipOpen(download.zipPath.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(download.zip, nullptr);
        // takeStamp is not called in this test, so the stamp is set by hand before the entry name
        // is built.
        download.stamp = "20140305070809";
        ASSERT_TRUE(download.openMainEntry(download.mainEntryName(".csv")));
        ASSERT_TRUE(download.writeEntry(std::string("a,b\r\n")));
    }
    EXPECT_EQ(listing(), std::vector<std::string>());
}

// The row loop of every download over a table of `rows` rows: the rows
// handed over, how it ended, the truncated flag and the rows counted for the
// metainfo.
TEST_F(TemporaryFileTest, RowLoopLetsOneRowPastMaxResultSetRowsThrough) {
    // A limit of N lets N + 1 rows through and ends with Limited only if there is one more. With
    // limit 10, 11 rows all pass and the end is Done; with 12 rows, 11 pass and the end is
    // Limited. The limits 0 and -1 both mean no limit.
    struct Case {
        int limit;
        int rows;
        long long given;
        qp::RowsEnd end;
    } cases[] = {{-1, 30, 30, qp::RowsEnd::Done}, {0, 30, 30, qp::RowsEnd::Done},
                 {10, 11, 11, qp::RowsEnd::Done}, {10, 12, 11, qp::RowsEnd::Limited},
                 {1, 2, 2, qp::RowsEnd::Done},    {1, 3, 2, qp::RowsEnd::Limited},
                 {5, 0, 0, qp::RowsEnd::Done}};
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.rows));
        request.settings.MaxResultSetRows = c.limit;
        // A fresh flag and download for each case, since the count of rows and the flag belong to
        // one download.
        int flag = 0;
        qp::ZipDownload download(request, &flag);
        // The recursive part always yields 1, even for a table of no rows. The outer WHERE removes
        // it, and that is what makes the case with 0 rows empty.
        download.query = qp::prepareStatement(
            db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(c.rows) +
                    ") SELECT i FROM n WHERE i <= " + std::to_string(c.rows));
        ASSERT_TRUE(download.query);
        long long given = 0;
        // The index passed to the work starts at 0 and rises by one for each row, so it equals the
        // number of rows handed over before.
        EXPECT_EQ(download.writeRows([&](long long index) {
            EXPECT_EQ(index, given);
            ++given;
            return true;
        }),
                  c.end);
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(download.rowsWritten, c.given);
        EXPECT_EQ(flag, c.end == qp::RowsEnd::Limited ? 1 : 0);
    }
    // A row whose work fails ends the loop there.
    request.settings.MaxResultSetRows = 0;
    int flag = 0;
    qp::ZipDownload download(request, &flag);
    download.query = qp::prepareStatement(db, "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3");
    long long given = 0;
    // The work succeeds for the first row and fails on the second, so given stops at 2 and the
    // third row is never handed over. The flag stays 0: a failure is not a truncated result.
    EXPECT_EQ(download.writeRows([&](long long) { return ++given < 2; }), qp::RowsEnd::Failed);
    EXPECT_EQ(given, 2);
    EXPECT_EQ(flag, 0);
    // This download lives until the end of the test, so its statement has to be finalized by hand.
    // With a statement still open, sqlite3_close returns SQLITE_BUSY and leaves the connection
    // open.
    download.query.reset();
    sqlite3_close(db);
}

// --- The skeleton in process: temporary names known in advance ----------------

class SkeletonTest : public ::testing::Test {
  protected:
    // The temporary files get a subdirectory of their own, so the log and the files a test puts
    // beside it do not show up in tempListing().
    void SetUp() override {
        char pattern[] = "/tmp/qp-skeleton-XXXXXX";
        dir = mkdtemp(pattern);
        mkdir((dir + "/tmp").c_str(), 0700);
        request.settings.TempDir = dir + "/tmp";
        request.settings.CgiUrl = "/cgi-bin/queryPump";
        request.logFilePath = dir + "/access.log";
        request.instanceName = "main";
        request.vw = "roads";
        request.q = "filter";
        // The SpatiaLite cache is allocated before it is tied to the connection by
        // spatialite_init_ex. The connection has to be open by then; the ASSERT leaves SetUp
        // before the call if it is not.
        cache = spatialite_alloc_connection();
        ASSERT_EQ(
            sqlite3_open_v2(fixtureDatabase().c_str(), &request.db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        spatialite_init_ex(request.db, cache, 0);
    }
    void TearDown() override {
        // The connection is closed before its cache is freed, because the SpatiaLite functions
        // registered on it use the cache until then.
        sqlite3_close(request.db);
        spatialite_cleanup_ex(cache);
        shell("rm -rf '" + dir + "'");
    }
    std::vector<std::string> tempListing() const {
        std::vector<std::string> names;
        std::stringstream in(shell("ls -A '" + dir + "/tmp'"));
        for (std::string line; std::getline(in, line);) names.push_back(line);
        return names;
    }
    // Plants `plant` at the temporary name of every clock reading of the next
    // few seconds, so whichever second the producer reads finds it taken.
    std::vector<std::string> plantAtTemporaryNames(
        const char* suffix, const std::function<void(const std::string&)>& plant) {
        std::vector<std::string> paths;
        time_t now = std::time(nullptr);
        // Both ends are included, so four seconds are covered. A producer that read the clock
        // later than that would find its name free, and the test would fail.
        for (time_t t = now; t <= now + 3; ++t) {
            // The name also holds the process id, so planting works only because the producer runs
            // in this same process.
            paths.push_back(qp::temporaryPath(request, t, suffix));
            plant(paths.back());
        }
        return paths;
    }
    // Runs a producer with standard output and standard error captured.
    int runCaptured(int (*producer)(qp::RequestContext&, int*), std::string& out,
                    std::string& err) {
        // Whatever an earlier run left in the exchange is thrown away, so out and err hold the
        // text of this producer alone.
        exchange.takeOutput();
        exchange.takeErrors();
        int truncated = -1;
        int result = producer(request, &truncated);
        out = exchange.takeOutput();
        err = exchange.takeErrors();
        return result;
    }

    std::string dir;
    void* cache = nullptr;
    TestExchange exchange;
    qp::RequestContext request;
};

// The archive downloads and the XML document, which writes to a temporary file ending in .xml, are
// held to the same rule: a taken name ends the request with one line on standard error, nothing on
// standard output and no line in the log.
TEST_F(SkeletonTest, AFileOrSymlinkAtTheArchiveNameFailsTheDownloadAndIsLeftAlone) {
    const std::string target = dir + "/precious.txt";
    writeFile(target, "keep me");
    struct Case {
        const char* what;
        int (*producer)(qp::RequestContext&, int*);
        const char* suffix;
        bool symlinked;
    } cases[] = {
        {"csv, symlink", qp::writeCsvDownload, ".zip", true},
        {"csv, file", qp::writeCsvDownload, ".zip", false},
        {"xmlzip, symlink", qp::writeXmlZipDownload, ".zip", true},
        {"xml, symlink", qp::writeXmlDocument, ".xml", true},
        {"xml, file", qp::writeXmlDocument, ".xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto planted = plantAtTemporaryNames(c.suffix, [&](const std::string& path) {
            // An ASSERT inside this lambda leaves only the lambda. The test itself would go on,
            // with the failure recorded.
            if (c.symlinked)
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            else
                writeFile(path, "someone else's");
        });
        std::string out, err;
        EXPECT_EQ(runCaptured(c.producer, out, err), 0);
        EXPECT_EQ(out, "");
        // The backslash that ends the first literal joins the dot of the suffix, so the pattern
        // matches a real dot. The reason at the end is the system's text for EEXIST.
        EXPECT_TRUE(
            std::regex_match(err, std::regex("Unable to create a ZipFile \".*/tmp_[0-9]+_[0-9]+\\" +
                                             std::string(c.suffix) + "\": File exists\n")))
            << err;
        EXPECT_EQ(readFile(target), "keep me");
        for (const std::string& path : planted) {
            struct stat status;
            EXPECT_EQ(lstat(path.c_str(), &status), 0) << path << " was removed";
            // Checks the kind of entry as well, as a link replaced by a regular file would still
            // pass the lstat above.
            EXPECT_EQ(S_ISLNK(status.st_mode), c.symlinked);
            if (!c.symlinked) {
                EXPECT_EQ(readFile(path), "someone else's");
            }
            // The next case plants at overlapping seconds and often with the same suffix. If a
            // symlink stayed behind, writeFile would go through it and overwrite precious.txt.
            unlink(path.c_str());
        }
        EXPECT_EQ(tempListing(), std::vector<std::string>());
        // The log file is created by the first line written to it, so its absence shows that
        // nothing was logged.
        EXPECT_EQ(access(request.logFilePath->c_str(), F_OK), -1) << "a failed download was logged";
    }
}

// The producer does real work, with a second temporary file and an entry partly written, and then
// returns false. The skeleton must remove both files and stay silent; it adds no message of its
// own to a plain failure.
TEST_F(SkeletonTest, AFailingProducerLeavesNoTemporaryFileAndNoOutput) {
    std::string extra;
    int truncated = -1;
    int result = qp::runZipDownload(request, &truncated, [&](qp::ZipDownload& download) {
        download.takeStamp();
        // The clock is read only after takeStamp, so the second file's name is built from the same
        // reading as the rest of the download.
        extra = qp::temporaryPath(request, download.clock, ".dbf");
        EXPECT_TRUE(download.createTemporaryFile(extra));
        EXPECT_TRUE(download.openMainEntry(download.mainEntryName(".csv")));
        EXPECT_TRUE(download.writeEntry(std::string("\"id\"\r\n")));
        // The archive and the .dbf file both exist at this point, so the empty listing at the end
        // proves a removal and not that nothing was created.
        EXPECT_EQ(tempListing().size(), 2u);
        return false;
    });
    std::string out = exchange.takeOutput();
    std::string err = exchange.takeErrors();
    EXPECT_EQ(result, 0);
    // The flag went in as -1, so the skeleton sets it to 0 even when the download fails.
    EXPECT_EQ(truncated, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(tempListing(), std::vector<std::string>());
    EXPECT_EQ(access(request.logFilePath->c_str(), F_OK), -1);
}

TEST_F(SkeletonTest, AnEntryThatCannotBeOpenedFailsWithTheZipWritersCode) {
    int truncated = 0;
    std::string zipPath;
    int result = qp::runZipDownload(request, &truncated, [&](qp::ZipDownload& download) {
        download.takeStamp();
        // Copied out because the download is gone by the time the message is compared.
        zipPath = download.zipPath;
        EXPECT_TRUE(download.openMainEntry(download.mainEntryName(".csv")));
        // minizip refuses a new entry on an archive that it was told to close.
        zipClose(download.zip, nullptr);
        // zipClose has freed the handle, so it must not be used or closed again. With a null
        // handle minizip answers ZIP_PARAMERROR, which is the -102 in the message.
        download.zip = nullptr;
        return download.openMainEntry(download.mainEntryName(".xml"));
    });
    std::string out = exchange.takeOutput();
    std::string err = exchange.takeErrors();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Unable to create a file within ZipFile \"" + zipPath + "\": error -102\n");
    EXPECT_EQ(tempListing(), std::vector<std::string>());
}

// One view name belongs to a plain table and the other to nothing. Both are turned down without a
// message, unlike a temporary file that cannot be created, which is reported on standard error.
TEST_F(SkeletonTest, ARefusedRequestWritesNothingAnywhere) {
    for (const char* view : {"plain_table", "no_such_view"}) {
        request.vw = view;
        for (auto producer :
             {qp::writeCsvDownload, qp::writeXmlZipDownload, qp::writeXmlDocument}) {
            std::string out, err;
            EXPECT_EQ(runCaptured(producer, out, err), 0) << view;
            EXPECT_EQ(out, "");
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_EQ(tempListing(), std::vector<std::string>());
}

// --- End to end ---------------------------------------------------------------

TEST(PackagingDownload, HeadersDigestEntriesAndTimesAreRight) {
    Installation install(utcOptions());
    ZipDownloadResult r = fetchZipDownload(install, kCsvQuery, "roads");
    // Without extra data the archive holds just two entries, the data first and the metainfo
    // second. The tests of extra data count on this order and start at index 2.
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].name, r.folder + "/" + r.folder + ".csv");
    EXPECT_EQ(r.entries[1].name, r.folder + "/download_metainfo.txt");
    for (const ZipEntry& entry : r.entries) {
        // The time of an entry can be any moment of the request, so it is checked against the
        // clock before and after the fetch and not against a fixed value.
        EXPECT_TRUE(entryTimeWithin(entry.time, r.before, r.after))
            << entry.name << " " << entry.time;
        // This is how zipinfo marks an entry deflated at the normal level; a stored entry would
        // show stor.
        EXPECT_EQ(entry.method, "defN");
    }
}

TEST(PackagingDownload, MetainfoWithAndWithoutTruncation) {
    struct Case {
        // The limits fit a view of 25 rows, since one row more than the limit passes. Limit 24
        // lets 25 rows through and nothing is cut, while 23 lets only 24 through and the result is
        // marked as truncated.
        const char* maxRows;
        bool truncated;
    } cases[] = {{"-1", false}, {"25", false}, {"24", false}, {"23", true}, {"10", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxRows);
        Installation install(utcOptions({{"MaxResultSetRows", c.maxRows}}));
        ZipDownloadResult r = fetchZipDownload(install, kCsvQuery, "roads");
        ZipArchive archive(r.response.body);
        std::string metainfo = archive.entry(r.folder + "/download_metainfo.txt");
        // The request URL is the canonical query with plain "&" separators: the
        // file is plain text and the address must work when pasted.
        std::regex shape(
            "Download Metainfo\r\n===========================\r\n\r\n"
            "RequestURL: "
            "/cgi-bin/queryPump\\?in=main&vw=roads&q=&cnt=0&fmt=csv&"
            "go=go\r\n\r\n"
            "Dataset: roads\r\n\r\n"
            "Timestamp: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n" +
            std::string(c.truncated ? "\r\nResult truncated\r\n" : ""));
        // The whole file has to match, so an untruncated result may not carry the extra line. The
        // address is rebuilt and not echoed: go=1 comes back as go=go at the end, and q and cnt
        // are added with their defaults.
        EXPECT_TRUE(std::regex_match(metainfo, shape)) << metainfo;
    }
}

// A directory of extra data outside the installation, removed at the end.
struct ExtraDir {
    ExtraDir() {
        char pattern[] = "/tmp/qp-extra-XXXXXX";
        path = mkdtemp(pattern);
    }
    // Runs on every way out of a test, including the early return of a failed ASSERT.
    ~ExtraDir() { shell("rm -rf '" + path + "'"); }
    std::string path;
};

// In subdirectory mode the files directly inside the directory named like the view are taken,
// whatever they are called. Deeper directories and files beside that directory are not.
TEST(PackagingDownload, ExtraDataFromViewSubdirectory) {
    ExtraDir extra;
    writeFile(extra.path + "/roads/legend.txt", "legend");
    writeFile(extra.path + "/roads/Map.PDF", "pdf bytes");
    writeFile(extra.path + "/roads/inner/deep.txt", "not descended into");
    writeFile(extra.path + "/roads.txt", "not taken in subdirectory mode");
    struct utimbuf times = {1394003289, 1394003289};  // 2014-03-05 07:08:09 UTC
    // Set before the request, because the entry time is read from the file when the archive is
    // packed.
    utime((extra.path + "/roads/legend.txt").c_str(), &times);
    Installation install(utcOptions({{"ExtraDataDir", extra.path}, {"ExtraDataSubdirs", "1"}}));

    ZipDownloadResult r = fetchZipDownload(install, kCsvQuery, "roads");
    std::vector<std::string> names;
    // Skips the data and the metainfo. The rest is sorted because a directory is read in no fixed
    // order, and Map.PDF then comes first, as capitals sort before small letters.
    for (size_t i = 2; i < r.entries.size(); ++i) names.push_back(r.entries[i].name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{r.folder + "/Map.PDF", r.folder + "/legend.txt"}));
    ZipArchive archive(r.response.body);
    EXPECT_EQ(archive.entry(r.folder + "/legend.txt"), "legend");
    EXPECT_EQ(archive.entry(r.folder + "/Map.PDF"), "pdf bytes");
    // An extra file keeps its own modification time (zip dates count in 2 s).
    for (const ZipEntry& entry : r.entries)
        if (entry.name == r.folder + "/legend.txt") {
            // The file was stamped at second 09. A zip date stores 9 / 2 = 4 units of two seconds,
            // which reads back as 08.
            EXPECT_EQ(entry.time, "20140305.070808");
        }
}

TEST(PackagingDownload, ExtraDataByViewPrefixAndExtraDataFiles) {
    ExtraDir extraDir;
    const std::string& extra = extraDir.path;
    InstallationOptions options = utcOptions();
    writeFile(extra + "/dir/roads.pdf", "pdf");
    writeFile(extra + "/dir/roads_legend.txt", "legend");
    writeFile(extra + "/dir/Roads.pdf", "capital R: not taken");
    writeFile(extra + "/dir/other.txt", "other view");
    writeFile(extra + "/dir/roads_sub/file.txt", "a directory named like the view");
    writeFile(extra + "/a/notes.txt", "first notes");
    writeFile(extra + "/b/notes.txt", "second notes");
    // A directory that really exists, named below as if it were a file. It is skipped like the
    // missing path, and neither keeps the file configured after them from being packed.
    mkdir((extra + "/adir").c_str(), 0755);
    options.settings["ExtraDataDir"] = extra + "/dir";
    options.extraInstanceXml = "<ExtraDataFile>" + extra + "/a/notes.txt</ExtraDataFile>\n" +
                               "<ExtraDataFile>" + extra + "/missing.txt</ExtraDataFile>\n" +
                               "<ExtraDataFile>" + extra + "/adir</ExtraDataFile>\n" +
                               "<ExtraDataFile>" + extra + "/b/notes.txt</ExtraDataFile>\n";
    Installation install(options);
    ZipDownloadResult r = fetchZipDownload(install, kCsvQuery, "roads");
    // The data, the metainfo, two files whose names begin with roads, and two of the four
    // configured files. Roads.pdf does not count, so the prefix is compared with its case, and
    // neither does the directory roads_sub.
    ASSERT_EQ(r.entries.size(), 6u);
    // These two come from reading a directory, so only the set of names is certain and not which
    // comes first.
    std::vector<std::string> listed = {r.entries[2].name, r.entries[3].name};
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{r.folder + "/roads.pdf", r.folder + "/roads_legend.txt"}));
    // The configured files come last, in configuration order, even with one name.
    EXPECT_EQ(r.entries[4].name, r.folder + "/notes.txt");
    EXPECT_EQ(r.entries[5].name, r.folder + "/notes.txt");
    // The names are equal, so the sizes tell the files apart: "first notes" has 11 bytes and
    // "second notes" has 12.
    EXPECT_EQ(r.entries[4].size, 11);
    EXPECT_EQ(r.entries[5].size, 12);
}

// Pages and refused downloads are requested first, so the single line found later can only come
// from the successful download.
TEST(PackagingDownload, ExactlyOneLogLinePerDownloadAndNoneForPages) {
    Installation install(utcOptions());
    install.get("in=main&vw=roads");                     // the form
    install.get("in=main&vw=roads&go=1&fmt=html");       // the result page
    install.get("in=main&vw=plain_table&go=1&fmt=csv");  // refused download
    EXPECT_EQ(logLines(install), std::vector<std::string>());
    ZipDownloadResult r = fetchZipDownload(install, kCsvQuery, "roads");
    std::vector<std::string> lines = logLines(install);
    ASSERT_EQ(lines.size(), 1u);
    // The line ends with the bytes sent, the Content-Length of the download.
    const std::string tail = ",200," + std::to_string(r.response.body.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
    fetchZipDownload(install, kCsvQuery, "roads");
    // The second download appends its line and keeps the first.
    EXPECT_EQ(logLines(install).size(), 2u);
}

TEST(PackagingDownload, UnusableTempDirGivesTheZipErrorPage) {
    // Two different failures of the system: the first path does not exist, while the second exists
    // but is not a directory. The reason on standard error has to tell them apart.
    for (const char* tempDir : {"/nonexistent/qp-temp", "/dev/null"}) {
        SCOPED_TRACE(tempDir);
        Installation install(utcOptions({{"TempDir", tempDir}}));
        for (const char* fmt : {"csv", "xmlzip", "xml"}) {
            CgiResult r = install.get(std::string("in=main&vw=roads&go=1&fmt=") + fmt);
            // The program still ends with status 0. The visitor sees the error page, and only
            // standard error carries the path and the reason.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, zipErrorPage()) << fmt;
            const std::string reason = std::string(tempDir) == "/dev/null"
                                           ? "Not a directory"
                                           : "No such file or directory";
            EXPECT_TRUE(std::regex_match(
                r.err,
                std::regex("Unable to create a ZipFile \"" + std::string(tempDir) +
                           "/tmp_[0-9]+_[0-9]+\\." + (std::string(fmt) == "xml" ? "xml" : "zip") +
                           "\": " + reason + "\n")))
                << r.err;
        }
        EXPECT_EQ(logLines(install), std::vector<std::string>());
    }
}

TEST(PackagingDownload, RefusedRequestGivesTheZipErrorPageSilently) {
    Installation install(utcOptions());
    // The first query names a table that is not a view, and the second orders by a column the view
    // does not have. Both give the same page as an unusable TempDir, but with nothing on standard
    // error.
    for (const char* query : {"in=main&vw=plain_table&go=1&fmt=csv",
                              "in=main&vw=roads&go=1&fmt=csv&cnto=1&o0=no_such_column"}) {
        CgiResult r = install.get(query);
        EXPECT_EQ(r.out, zipErrorPage()) << query;
        EXPECT_EQ(r.err, "") << query;
    }
    // TempDir is usable here, so the empty listing shows that a refused request leaves no archive
    // behind.
    EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    EXPECT_EQ(logLines(install), std::vector<std::string>());
}

}  // namespace
