// What happens when things go wrong underneath a request: a damaged
// database, a writer holding it locked, a view that runs for ever, an empty
// file, leftovers of killed requests, request text in the administrator's
// messages. Every case: the user is told, the administrator gets SQLite's
// reason, nothing is logged as delivered, nothing is left in TempDir.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "support/download_check.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"
#include "support/zip_reader.h"

using namespace qptest;

namespace {

const char kQueryFailed[] =
    "The query could not be completed because the data could not be read. The administrator "
    "has been told; please try again later.";
const char kTooLong[] =
    "The query took too long and was stopped. Narrow it down with conditions that select fewer "
    "rows, or choose fewer columns, and try again.";
const char kBusy[] = "The data is being updated just now. Please try again in a few moments.";

// A SpatiaLite database with the view "big" over 3,600 rows of about 300
// bytes (some 280 pages of SQLite's default 4 KiB), and the slow view "endless", whose rows
// never come.
std::string buildBigDatabase(const std::string& path) {
    createSpatialDatabase(
        path,
        "CREATE TABLE big_t (id INTEGER PRIMARY KEY, name TEXT, filler TEXT);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3600) "
        "INSERT INTO big_t SELECT i, 'row ' || i, hex(randomblob(140)) FROM c;"
        "CREATE VIEW big AS SELECT id, name, filler FROM big_t;"
        "CREATE VIEW endless AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) "
        "SELECT i FROM c WHERE i < 0;");
    return path;
}

// Overwrites three pages in the second half of the file with garbage, as a
// damaged disk or a copy made over the file in place would.
void damagePages(const std::string& path) {
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const off_t pages = status.st_size / 4096;
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(3 * 4096, '\xA5');
    ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), (pages - 60) * 4096),
              static_cast<ssize_t>(garbage.size()));
    close(fd);
}

InstallationOptions optionsFor(const std::string& db,
                               std::map<std::string, std::string> settings = {}) {
    InstallationOptions options;
    options.dbPath = db;
    options.settings = std::move(settings);
    options.settings["MaxResultSetRows"] = "";
    return options;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DamagedDatabase : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(shell("mktemp -d /tmp/qp-damaged-XXXXXX | tr -d '\\n'"));
        buildBigDatabase(*dir_ + "/big.sqlite");
        damagePages(*dir_ + "/big.sqlite");
    }
    static void TearDownTestSuite() {
        shell("rm -rf " + shellQuote(*dir_));
        delete dir_;
    }
    static std::string* dir_;
};
std::string* DamagedDatabase::dir_ = nullptr;

TEST_F(DamagedDatabase, EveryDownloadFailsWithTheZipErrorPageAndSQLitesReason) {
    Installation install(optionsFor(*dir_ + "/big.sqlite"));
    for (const char* fmt : {"xml", "xmlzip", "csv", "dbf", "sqlite"}) {
        SCOPED_TRACE(fmt);
        CgiResult r = install.get(downloadQuery("big", fmt));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, zipErrorPage());
        EXPECT_TRUE(contains(r.err, "queryPump: ")) << r.err;
        EXPECT_TRUE(contains(r.err, "view \"big\"")) << r.err;
        EXPECT_TRUE(contains(r.err, "'" + *dir_ + "/big.sqlite' failed: ")) << r.err;
        EXPECT_TRUE(contains(r.err, "malformed")) << r.err;
        EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    }
    EXPECT_EQ(logLines(install), std::vector<std::string>());
}

TEST_F(DamagedDatabase, TheResultPageSaysSoInsteadOfAShortTotal) {
    Installation install(optionsFor(*dir_ + "/big.sqlite", {{"MaxRowsPerHtmlPage", "25"}}));
    CgiResult r = install.get(downloadQuery("big", "html"));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "total rows")) << r.out.substr(0, 2000);
    EXPECT_TRUE(contains(r.out, std::string("<h1>") + kQueryFailed + "</h1>"));
    EXPECT_TRUE(contains(r.out, "</body>\n</html>\n"));
    EXPECT_TRUE(contains(r.err, "malformed")) << r.err;
}

TEST_F(DamagedDatabase, TheHelpPageSaysSo) {
    Installation install(optionsFor(*dir_ + "/big.sqlite", {{"LabelQueryFailed", "Guasto."}}));
    CgiResult r = install.get("in=main&vw=big&f=v0&c=filler");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "<h1>Guasto.</h1>")) << r.out;
    EXPECT_TRUE(contains(r.err, "listing the values of column \"filler\"")) << r.err;
}

TEST(Deadline, ASlowViewIsStoppedWithTheMessageAndOneLineForTheAdministrator) {
    const std::string dir = shell("mktemp -d /tmp/qp-slow-XXXXXX | tr -d '\\n'");
    buildBigDatabase(dir + "/slow.sqlite");
    Installation install(optionsFor(dir + "/slow.sqlite", {{"MaxRequestSeconds", "1"}}));
    struct Case {
        const char* fmt;
        std::string page;  // a part of the answer
    };
    const Case cases[] = {
        {"html", std::string("<h1>") + kTooLong + "</h1>"},
        {"csv", std::string("<h1>") + kTooLong + "</h1>"},
        {"sqlite", std::string("<h1>") + kTooLong + "</h1>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        auto start = std::chrono::steady_clock::now();
        CgiResult r = install.get(downloadQuery("endless", c.fmt));
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The view never ends, so any bound shows the stop; a wide one keeps
        // a loaded machine or a sanitizer build from failing it by timing.
        EXPECT_LT(seconds, 15.0);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, c.page)) << r.out;
        EXPECT_EQ(
            r.err.rfind("queryPump: request stopped after MaxRequestSeconds (1 s): ?in=main&", 0),
            0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    }
    EXPECT_EQ(logLines(install), std::vector<std::string>());
    shell("rm -rf " + shellQuote(dir));
}

TEST(BusyDatabase, AnExclusiveWriterGivesTheBusyMessage) {
    const std::string dir = shell("mktemp -d /tmp/qp-busy-XXXXXX | tr -d '\\n'");
    const std::string path = buildBigDatabase(dir + "/busy.sqlite");
    Installation install(optionsFor(path, {{"LabelDatabaseBusy", "Aggiornamento in corso."}}));
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto start = std::chrono::steady_clock::now();
    CgiResult r = install.get(downloadQuery("big", "csv"));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(contains(r.out, "<h1>Aggiornamento in corso.</h1>")) << r.out;
    // A few seconds of waiting (twice when each request is also answered by
    // a FastCGI server for comparison), not the writer's whole transaction.
    EXPECT_LT(seconds, 8.0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(logLines(install), std::vector<std::string>());
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // Once the writer is done, the same request is answered.
    r = install.get(downloadQuery("big", "csv"));
    EXPECT_TRUE(contains(r.out, "Content-Type: application/zip"));
    shell("rm -rf " + shellQuote(dir));
}

TEST(BrokenDatabase, AnEmptyOrForeignFileIsAConfigurationErrorNamingThePath) {
    const std::string dir = shell("mktemp -d /tmp/qp-broken-XXXXXX | tr -d '\\n'");
    struct Case {
        const char* name;
        std::string content;
        std::string reason;
    };
    const Case cases[] = {
        {"empty.sqlite", "", "is empty: no tables, no views"},
        {"text.sqlite", std::string(8192, 'x'), "cannot be read: file is not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        writeFile(path, c.content);
        Installation install(optionsFor(path));
        CgiResult r = install.get("in=main&target=form");
        EXPECT_EQ(r.out, "Content-type: text/html\r\n\r\n" + includeText("misconfigured.inc"));
        EXPECT_EQ(r.err, "queryPump: the database '" + path + "' " + c.reason + "\n");
    }
    shell("rm -rf " + shellQuote(dir));
}

TEST(AdministratorMessages, RequestTextCannotForgeALine) {
    Installation install;
    CgiResult r = install.get("in=x%0Aforged%0D%1B[31m&vw=roads");
    EXPECT_EQ(r.err, "queryPump: Undefined Instance config-file [in=x\\x0aforged\\x0d\\x1b[31m]\n");
}

TEST(Leftovers, OldFilesOfOurNamingWhoseProcessIsGoneAreRemovedByTheNextDownload) {
    Installation install;
    // A pid that no process has: far above the kernel's limit.
    const std::string gone = "4194999";
    const std::string mine = std::to_string(getpid());
    struct Entry {
        std::string name;
        bool old;
        bool removed;
    };
    const std::vector<Entry> entries = {
        {"tmp_1700000000_" + gone + ".zip", true, true},
        {"tmp_1700000000_" + gone + ".sqlite", true, true},
        {"tmp_1700000000_" + gone, true, true},
        {"tmp_1700000000_" + gone + ".sqlite-journal", true, true},
        {"tmp_1700000000_" + gone + "_17.zip", true, true},    // a persistent server's
        {"tmp_1700000000_" + gone + "_.zip", true, false},     // not our naming
        {"tmp_1700000000_" + gone + ".shp", false, false},     // recent
        {"tmp_1700000000_" + mine + ".zip", true, false},      // its process runs
        {"notes_1700000000_" + gone + ".zip", true, false},    // not our naming
        {"tmp_1700000000_" + gone + ".zip.bak", true, false},  // not our naming
    };
    for (const Entry& e : entries) {
        const std::string path = install.tempDir + "/" + e.name;
        writeFile(path, "left behind\n");
        if (e.old) {
            struct utimbuf times = {std::time(nullptr) - 7200, std::time(nullptr) - 7200};
            ASSERT_EQ(utime(path.c_str(), &times), 0);
        }
    }
    const std::string link = install.tempDir + "/tmp_1700000000_" + gone + ".dbf";
    ASSERT_EQ(symlink("/etc/hostname", link.c_str()), 0);
    // A page does not sweep; a download does.
    install.get("in=main&vw=roads&go=1&fmt=html");
    EXPECT_EQ(install.tempFiles().size(), entries.size() + 1);
    CgiResult r = install.get("in=main&vw=roads&go=1&fmt=csv");
    EXPECT_TRUE(contains(r.out, "Content-Type: application/zip"));
    for (const Entry& e : entries) {
        EXPECT_EQ(access((install.tempDir + "/" + e.name).c_str(), F_OK) != 0, e.removed) << e.name;
    }
    struct stat status;
    EXPECT_EQ(lstat(link.c_str(), &status), 0) << "a symlink was removed";
}

// The extra-field length of the first local header, and whether the zip64
// record (header id 1) opens it.
struct FirstLocalHeader {
    unsigned extraLength = 0;
    bool zip64 = false;
};
FirstLocalHeader firstLocalHeader(const std::string& zip) {
    FirstLocalHeader header;
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(zip[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    if (zip.size() < 34 || zip.compare(0, 4, "PK\x03\x04") != 0) return header;
    header.extraLength = u16(28);
    header.zip64 = header.extraLength >= 4 && u16(30 + u16(26)) == 1;
    return header;
}

TEST(Zip64, AnArchiveUnder4GiBKeepsPlainLocalHeaders) {
    Installation install;
    CgiResult r = install.get("in=main&vw=roads&go=1&fmt=csv");
    const std::string zip = splitDownload(r.out).body;
    EXPECT_EQ(firstLocalHeader(zip).extraLength, 0u);
}

// An entry of 4 GiB and more: some 4.4 GB of CSV. Slow (a minute or two,
// the entry is written twice), so it runs only with QP_LARGE_ZIP_TEST=1.
TEST(Zip64, AnEntryOf4GiBOrMoreCarriesZip64InItsLocalHeaderAndIsReadBack) {
    if (std::getenv("QP_LARGE_ZIP_TEST") == nullptr ||
        std::string(std::getenv("QP_LARGE_ZIP_TEST")) != "1")
        GTEST_SKIP() << "set QP_LARGE_ZIP_TEST=1 to make a 4.4 GB entry";
    const std::string dir = shell("mktemp -d /tmp/qp-zip64-XXXXXX | tr -d '\\n'");
    createSpatialDatabase(dir + "/large.sqlite",
                          "CREATE VIEW large AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM c WHERE i < 4400000) "
                          "SELECT i, printf('%.*c', 1000, 'x') AS text FROM c;");
    Installation install(optionsFor(dir + "/large.sqlite"));
    CgiResult r = install.get(downloadQuery("large", "csv"));
    EXPECT_EQ(r.err, "");
    const std::string zip = splitDownload(r.out).body;
    EXPECT_TRUE(firstLocalHeader(zip).zip64);
    writeFile(dir + "/large.zip", zip);
    int status = -1;
    const std::string q = shellQuote(dir + "/large.zip");
    shell("unzip -tqq " + q + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0) << "unzip -t";
    std::string listed = shell(
        "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "print(z.testzip(), max(i.file_size for i in z.infolist()))' " +
            q,
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(listed, "None 4451688908\n");
    // Debian's 7zip package installs 7zz, p7zip-full 7z.
    shell("{ command -v 7zz >/dev/null && 7zz t " + q + " || 7z t " + q + "; } >/dev/null 2>&1",
          &status);
    EXPECT_EQ(status, 0) << "7-Zip";
    EXPECT_EQ(logLines(install).size(), 1u);
    shell("rm -rf " + shellQuote(dir));
}

// A TempDir that takes no more than 256 KiB (a full disk, as far as the
// program can tell): one line of ours with the path and the system's reason,
// the download's failure page, nothing left, nothing logged.
TEST(FullTempDir, AWriteErrorIsOneLineNamingThePathAndTheReason) {
    const std::string dir = shell("mktemp -d /tmp/qp-full-XXXXXX | tr -d '\\n'");
    Installation install(optionsFor(buildBigDatabase(dir + "/big.sqlite")));
    struct Case {
        const char* fmt;
        std::string message;  // a regular expression
    };
    const Case cases[] = {
        {"csv", "queryPump: unable to write into ZipFile \"" + install.tempDir +
                    "/tmp_[0-9]+_[0-9]+\\.zip\": File too large\n"},
        {"sqlite", "queryPump: cannot build the SpatiaLite database '" + install.tempDir +
                       "/tmp_[0-9]+_[0-9]+\\.sqlite': [^\n]*\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        CgiResult r =
            install.run({{"REQUEST_METHOD", "GET"},
                         {"QUERY_STRING", "in=main&vw=big&go=1&fmt=" + std::string(c.fmt)}},
                        "", [](int) {
                            signal(SIGXFSZ, SIG_IGN);
                            struct rlimit limit = {256 * 1024, 256 * 1024};
                            setrlimit(RLIMIT_FSIZE, &limit);
                        });
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.message))) << r.err;
        EXPECT_EQ(r.out, zipErrorPage());
        EXPECT_EQ(install.tempFiles(), std::vector<std::string>());
    }
    EXPECT_EQ(logLines(install), std::vector<std::string>());
    shell("rm -rf " + shellQuote(dir));
}

}  // namespace
