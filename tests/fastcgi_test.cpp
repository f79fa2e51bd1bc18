// The program as a FastCGI server: one long-lived process answers a mixed
// sequence of requests exactly as the CGI program answers each of them, sees
// configuration files and databases change between requests, survives
// clients that go away and oversized bodies, and stops cleanly on SIGTERM.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "support/fastcgi_client.h"
#include "support/fixture.h"
#include "support/harness.h"

using namespace qptest;

namespace {

Environment getRequest(const std::string& query) {
    return {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
}

size_t lineCount(const std::map<std::string, std::string>& files) {
    size_t lines = 0;
    for (auto& [name, content] : files) lines += std::count(content.begin(), content.end(), '\n');
    return lines;
}

int openFileCount(int pid) {
    int count = 0;
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* listing = opendir(path.c_str())) {
        while (dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.') ++count;
        closedir(listing);
    }
    return count;
}

// Two instances over the one fixture database; the second hides people.
InstallationOptions twoInstances() {
    InstallationOptions options;
    options.mainConfig =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpMain>\n"
        "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n"
        "<EnableMultiInstances>1</EnableMultiInstances>\n"
        "<InstanceConfig name=\"main\" title=\"Main instance\" configPath=\"@INSTANCE@\"/>\n"
        "<InstanceConfig name=\"second\" title=\"Second\" configPath=\"second.xml\"/>\n"
        "</queryPumpMain>\n";
    return options;
}

void writeSecondInstance(const Installation& site, const std::string& extra) {
    std::string xml = readFile(site.instancePath);
    xml.insert(xml.rfind("</queryPumpInstance>"), extra);
    writeFile(site.dir + "/second.xml", xml);
}

// How a test's FastCGI site is made.
struct SiteSetup {
    // The SQL of the site's own database (FastCgiSite::database()); without
    // it the installation answers from the shared fixture.
    std::string databaseSql = {};
    InstallationOptions options = {};
    // Runs before the server starts: files the installation's first request
    // must already find.
    std::function<void(const Installation&)> beforeStart = {};
    std::string arguments = {};  // added to the server's command line
};

// A test's FastCGI site: a directory of its own for the test's databases,
// an installation and that installation's FastCGI server. However the test
// ends, a failed assertion included, the members go in reverse order: the
// server is stopped (SIGTERM; SIGKILL after 10 s), then the installation
// and the directory are removed. A server still running then must exit
// with status 0 on SIGTERM, as the supervisor that starts it expects.
class FastCgiSite {
  public:
    explicit FastCgiSite(SiteSetup setup = {})
        : site(optionsOf(files, setup)), server(startingIn(site, setup), setup.arguments) {}
    ~FastCgiSite() {
        if (server.pid > 0) {
            EXPECT_EQ(server.stop(), 0) << "the server's exit on SIGTERM";
        }
    }
    FastCgiSite(const FastCgiSite&) = delete;
    FastCgiSite& operator=(const FastCgiSite&) = delete;

    // The site's own database, and a path beside it for files of the test.
    std::string database() const { return path("data.sqlite"); }
    std::string path(const std::string& name) const { return files.path + "/" + name; }

    ScratchDir files;
    Installation site;
    FastCgiServer server;

  private:
    static InstallationOptions optionsOf(const ScratchDir& files, const SiteSetup& setup) {
        InstallationOptions options = setup.options;
        if (!setup.databaseSql.empty()) {
            options.dbPath = files.path + "/data.sqlite";
            createSpatialDatabase(options.dbPath, setup.databaseSql);
        }
        return options;
    }
    static const std::string& startingIn(const Installation& site, const SiteSetup& setup) {
        if (setup.beforeStart) setup.beforeStart(site);
        return site.dir;
    }
};

TEST(FastCgi, MixedRequestsOfTwoInstancesAnswerAsTheCgiProgram) {
    FastCgiSite fcgi({.options = twoInstances(), .beforeStart = [](const Installation& site) {
                          writeSecondInstance(site, "<HiddenView>people</HiddenView>\n");
                      }});
    std::vector<std::string> queries;
    for (std::string in : {"main", "second"}) {
        const std::string p = "in=" + in;
        for (std::string q :
             {"", "&target=form", "&vw=roads&target=form", "&q=aggregate&vw=towns&target=form",
              "&vw=roads&go=1&fmt=html", "&vw=people&go=1", "&vw=people&target=form",
              "&f=v0&vw=roads&c=lanes&cnt=0", "&f=v0&vw=people&c=age",
              "&vw=roads&q=aggregate&cntg=1&gc0=lanes&gx0=none&gv0=&cnta=1"
              "&ac0=km&af0=sum&hc0=none&hv0=&go=1",
              "&vw=people&cnt=1&c0=name&x0=eq&v0=Ann&gu=1",
              "&vw=roads&cnt=1&c0=lanes&x0=ge&v0=2&go=1&fmt=csv", "&vw=people&go=1&fmt=xml",
              "&vw=towns&go=1&fmt=xmlzip", "&vw=people&go=1&fmt=dbf", "&vw=roads&go=1&fmt=shp",
              "&vw=towns&go=1&fmt=sqlite", "&vw=secret&go=1", "&vw=nosuch&go=1"})
            queries.push_back(p + q);
    }
    std::shuffle(queries.begin(), queries.end(), std::mt19937(14));

    std::vector<CgiResult> cgi;
    for (const std::string& q : queries) cgi.push_back(fcgi.site.get(q));
    const size_t cgiLines = lineCount(fcgi.site.logFiles());
    EXPECT_GT(cgiLines, 0u);

    for (size_t i = 0; i < queries.size(); ++i) {
        FastCgiResponse answer = fcgi.server.request(getRequest(queries[i]));
        ASSERT_TRUE(answer.ended) << queries[i];
        EXPECT_EQ(compareResponses(cgi[i].out, answer.out), "") << queries[i];
        EXPECT_EQ(normaliseRun(answer.err), normaliseRun(cgi[i].err)) << queries[i];
    }
    // The view list is the instance's own, over the one database.
    EXPECT_NE(fcgi.server.request(getRequest("in=main&target=form")).out.find(">people<"),
              std::string::npos);
    EXPECT_EQ(fcgi.server.request(getRequest("in=second&target=form")).out.find(">people<"),
              std::string::npos);
    EXPECT_EQ(lineCount(fcgi.site.logFiles()), 2 * cgiLines);
    EXPECT_TRUE(fcgi.site.tempFiles().empty());
}

TEST(FastCgi, AnEditedInstanceFileIsReadAgain) {
    // An edit of the same size, and one that keeps the modification time too
    // (cp -p, rsync --inplace -t): only its status-change time tells.
    for (bool keepTime : {false, true}) {
        SCOPED_TRACE(keepTime ? "same size and mtime" : "same size");
        FastCgiSite fcgi;
        const std::string form = "in=main&vw=roads&target=form";
        EXPECT_NE(fcgi.server.request(getRequest(form)).out.find("Show results"),
                  std::string::npos);
        struct stat before;
        ASSERT_EQ(stat(fcgi.site.instancePath.c_str(), &before), 0);
        std::string xml = readFile(fcgi.site.instancePath);
        xml.replace(xml.find("Show results"), 12, "Show rowsets");
        writeFile(fcgi.site.instancePath, xml);
        if (keepTime) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, fcgi.site.instancePath.c_str(), times, 0), 0);
        }
        std::string after = fcgi.server.request(getRequest(form)).out;
        EXPECT_NE(after.find("Show rowsets"), std::string::npos);
        EXPECT_EQ(compareResponses(fcgi.site.get(form).out, after), "");
    }
}

TEST(FastCgi, ADatabaseReplacedByRenameIsOpenedAgain) {
    FastCgiSite fcgi({.databaseSql = "CREATE TABLE t (word TEXT); INSERT INTO t VALUES ('before');"
                                     "CREATE VIEW words AS SELECT word FROM t;"});
    const std::string page = "in=main&vw=words&go=1";
    EXPECT_NE(fcgi.server.request(getRequest(page)).out.find("before"), std::string::npos);

    createSpatialDatabase(fcgi.path("new.sqlite"),
                          "CREATE TABLE t (word TEXT); INSERT INTO t VALUES ('after');"
                          "CREATE VIEW words AS SELECT word FROM t;");
    ASSERT_EQ(std::rename(fcgi.path("new.sqlite").c_str(), fcgi.database().c_str()), 0);
    std::string after = fcgi.server.request(getRequest(page)).out;
    EXPECT_NE(after.find("after"), std::string::npos);
    EXPECT_EQ(after.find("before"), std::string::npos);
}

// Result pages whose counts and statements the server keeps between requests
// answer as the CGI program (which counts and prepares every time) does:
// first pages shorter than a page, pages at, past and before the rows, cut
// results, aggregate groups; and again after more queries than it keeps,
// after rows were added, and after the file was replaced.
TEST(FastCgi, KeptCountsAnswerAsCountingEveryTime) {
    auto rows = [](int from, int to) {
        return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
               " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(to) +
               ") INSERT INTO t SELECT i, 'c' || (i % 7) FROM n;";
    };
    const std::string schema =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, cat TEXT); CREATE VIEW v AS SELECT id, cat FROM "
        "t;";
    InstallationOptions options = twoInstances();
    options.settings["MaxRowsPerHtmlPage"] = "25";
    options.settings["MaxResultSetRows"] = "70";
    FastCgiSite fcgi({.databaseSql = schema + rows(1, 60),
                      .options = options,
                      .beforeStart = [](const Installation& site) {
                          std::string second = readFile(site.instancePath);
                          second.replace(second.find(">70<"), 4, ">10<");
                          writeFile(site.dir + "/second.xml", second);
                      }});

    std::vector<std::string> queries;
    for (std::string in : {"in=main", "in=second"})
        for (std::string q :
             {"", "&hoff=25", "&hoff=50", "&hoff=-3", "&hoff=900", "&cnt=1&c0=id&x0=le&v0=3",
              "&cnt=1&c0=id&x0=le&v0=25", "&cnt=1&c0=id&x0=le&v0=26", "&cnt=1&c0=id&x0=lt&v0=0",
              "&cnto=1&o0=cat", "&q=aggregate&cntg=1&gc0=cat&gx0=none&gv0=&cnta=1&ac0=id&af0=count",
              "&q=aggregate&cntg=1&gc0=id&gx0=none&gv0=&hoff=25",
              "&q=aggregate&cntg=1&gc0=id&gx0=lt&gv0=0"})
            queries.push_back(in + "&vw=v&go=1" + q);
    auto allAgree = [&](const std::string& when) {
        for (const std::string& query : queries) {
            const std::string expected = fcgi.site.get(query).out;
            for (int round = 0; round < 2; ++round)
                EXPECT_EQ(compareResponses(expected, fcgi.server.request(getRequest(query)).out),
                          "")
                    << when << ": " << query;
        }
    };
    allAgree("first");
    // More queries than the server keeps statements for: it drops them and
    // prepares again.
    for (int v = 0; v < 70; ++v)
        fcgi.server.request(
            getRequest("in=main&vw=v&go=1&cnt=1&c0=id&x0=ge&v0=" + std::to_string(v)));
    allAgree("after many other queries");
    execSql(fcgi.database(), rows(61, 75));
    allAgree("after rows were added");
    createSpatialDatabase(fcgi.path("new.sqlite"), schema + rows(1, 20));
    ASSERT_EQ(std::rename(fcgi.path("new.sqlite").c_str(), fcgi.database().c_str()), 0);
    allAgree("after the file was replaced");
}

// Deep pages the server continues from the keys of earlier pages read as
// the CGI program's OFFSET pages: page sequences forward, backward, between
// page boundaries and past the end, for queries that continue (not ordered,
// ordered by the row-id column either way, with conditions) and for one that
// must not (a view ordered by itself); again after rows in the middle were
// deleted (every later row moved), and after the file was replaced by one
// with other keys.
TEST(FastCgi, DeepPagesContinuedFromKeysReadAsOffsetPages) {
    auto database = [](int from, int to) {
        return "CREATE TABLE t (id INTEGER PRIMARY KEY, cat TEXT);"
               "SELECT AddGeometryColumn('t', 'geom', 4326, 'POINT', 'XY');"
               "WITH RECURSIVE n(i) AS (SELECT " +
               std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(to) +
               ") INSERT INTO t SELECT i, 'c' || (i % 3), MakePoint(i, 0, 4326) FROM n;"
               "CREATE VIEW v AS SELECT id, cat, geom FROM t;"
               "CREATE VIEW backwards AS SELECT id, cat, geom FROM t ORDER BY id DESC;"
               "INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, "
               "f_table_name, f_geometry_column, read_only) VALUES "
               "('v', 'geom', 'id', 't', 'geom', 1), ('backwards', 'geom', 'id', 't', 'geom', 1);";
    };
    InstallationOptions options;
    options.settings["MaxRowsPerHtmlPage"] = "25";
    FastCgiSite fcgi({.databaseSql = database(1, 130), .options = options});

    const std::vector<std::string> queries = {"vw=v", "vw=v&cnto=1&o0=id",
                                              "vw=v&cnto=1&o0=id&od0=1&cnt=1&c0=cat&x0=ne&v0=c1",
                                              "vw=backwards"};
    // A deep page first: after a change, keys of before would lead it astray.
    const std::vector<int> offsets = {100, 0, 25, 50, 75, 50, 60, 125, 999};
    auto allAgree = [&](const std::string& when) {
        for (const std::string& query : queries)
            for (int offset : offsets) {
                const std::string page =
                    "in=main&" + query + "&go=1&hoff=" + std::to_string(offset);
                EXPECT_EQ(compareResponses(fcgi.site.get(page).out,
                                           fcgi.server.request(getRequest(page)).out),
                          "")
                    << when << ": " << page;
            }
    };
    allAgree("first");
    execSql(fcgi.database(), "DELETE FROM t WHERE id BETWEEN 10 AND 19;");
    allAgree("after rows were deleted");
    createSpatialDatabase(fcgi.path("new.sqlite"), database(1001, 1140));
    ASSERT_EQ(std::rename(fcgi.path("new.sqlite").c_str(), fcgi.database().c_str()), 0);
    allAgree("after the file was replaced");
}

// A database file cut short in place while a request reads it through its
// mapping: that request ends with the failure line, the server keeps
// serving, and once the file is whole again the next request reads it all.
TEST(FastCgi, ADatabaseTruncatedWhileARequestReadsItFailsOnlyThatRequest) {
    // About 30 MB of rows: far more than the sockets between server and
    // client hold, so the server is still stepping when the file is cut.
    FastCgiSite fcgi({.databaseSql =
                          "CREATE TABLE t (id INTEGER PRIMARY KEY, word TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 60000) INSERT INTO t SELECT i, printf('%.500c', 'w') || "
                          "'-end-' || i FROM n;"
                          "CREATE VIEW words AS SELECT id, word FROM t;"});
    const std::string db = fcgi.database();
    shell("cp " + shellQuote(db) + " " + shellQuote(fcgi.path("whole.sqlite")));
    const auto page = getRequest("in=main&vw=words&go=1");
    const std::string lastRow = "-end-60000<";

    FastCgiResponse cut = fastCgiRequestPausing(fcgi.server.port, page, 65536, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(truncate(db.c_str(), 64 * 1024), 0);
    });
    EXPECT_TRUE(cut.ended);
    EXPECT_EQ(cut.out.find(lastRow), std::string::npos);
    EXPECT_NE(cut.out.find("</html>"), std::string::npos);
    EXPECT_NE(cut.err.find("shorter than when it was mapped"), std::string::npos) << cut.err;
    EXPECT_TRUE(fcgi.server.running());

    shell("cp " + shellQuote(fcgi.path("whole.sqlite")) + " " + shellQuote(db));
    FastCgiResponse whole = fcgi.server.request(page);
    EXPECT_NE(whole.out.find(lastRow), std::string::npos);
}

TEST(FastCgi, AViewAddedAndRegisteredAsSpatialBetweenRequestsIsSeen) {
    FastCgiSite fcgi({.databaseSql = "CREATE TABLE p_t (id INTEGER PRIMARY KEY, kind TEXT);"
                                     "SELECT AddGeometryColumn('p_t', 'geom', 4326, 'POINT', 'XY');"
                                     "INSERT INTO p_t VALUES (1, 'a', MakePoint(1, 2, 4326));"
                                     "INSERT INTO p_t VALUES (2, 'b', MakePoint(3, 4, 4326));"});
    const std::string db = fcgi.database();
    const std::string form = "in=main&target=form";
    const std::string groups = "in=main&vw=points&q=aggregate&cntg=1&gc0=kind&gx0=none&gv0=&go=1";
    EXPECT_EQ(fcgi.server.request(getRequest(form)).out.find("points"), std::string::npos);

    execSql(db, "CREATE VIEW points AS SELECT id, kind, geom FROM p_t;");
    std::string plain = fcgi.server.request(getRequest(groups)).out;
    EXPECT_EQ(compareResponses(fcgi.site.get(groups).out, plain), "");
    EXPECT_EQ(plain.find("fmt=shp"), std::string::npos);
    EXPECT_NE(fcgi.server.request(getRequest(form)).out.find("points"), std::string::npos);

    execSql(db,
            "INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, "
            "f_table_name, f_geometry_column, read_only) "
            "VALUES ('points', 'geom', 'id', 'p_t', 'geom', 1);");
    std::string spatial = fcgi.server.request(getRequest(groups)).out;
    EXPECT_EQ(compareResponses(fcgi.site.get(groups).out, spatial), "");
    EXPECT_NE(spatial.find("fmt=shp"), std::string::npos);
}

TEST(FastCgi, AClientThatGoesAwayDuringALargeDownloadLeavesNothing) {
    FastCgiSite fcgi({.databaseSql = "CREATE TABLE big_t (id INTEGER PRIMARY KEY, text TEXT);"
                                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                     "FROM n WHERE i < 500000) INSERT INTO big_t SELECT i, "
                                     "hex(randomblob(24)) FROM n;"
                                     "CREATE VIEW big AS SELECT id, text FROM big_t;"});
    // Tens of megabytes, even compressed: more than the sockets can hold.
    for (std::string fmt : {"xml", "csv"}) {
        SCOPED_TRACE(fmt);
        FastCgiResponse cut =
            fcgi.server.request(getRequest("in=main&vw=big&go=1&fmt=" + fmt), "", 65536);
        EXPECT_FALSE(cut.ended);
        // The server notices at its next write and is ready for the next request.
        FastCgiResponse next = fcgi.server.request(getRequest("in=main&vw=people&go=1"));
        EXPECT_TRUE(next.ended);
        EXPECT_TRUE(fcgi.site.tempFiles().empty());
        EXPECT_EQ(lineCount(fcgi.site.logFiles()), 0u);
    }
}

TEST(FastCgi, AClientThatGoesAwayWhileTheDownloadIsBuiltStopsTheBuild) {
    // Rows that take seconds to make: each one walks a recursive count.
    FastCgiSite fcgi({.databaseSql = "CREATE VIEW slow AS WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                                     "ALL SELECT i + 1 FROM n WHERE i < 20000000) SELECT i FROM n "
                                     "WHERE i % 1000 = 0;"});
    auto start = std::chrono::steady_clock::now();
    fastCgiRequestAndHangUp(fcgi.server.port, getRequest("in=main&vw=slow&go=1&fmt=csv"), 300);
    // The server takes the next request once the build has stopped.
    FastCgiResponse next = fcgi.server.request(getRequest("in=main&target=form"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(next.ended);
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_TRUE(fcgi.site.tempFiles().empty());
    EXPECT_EQ(lineCount(fcgi.site.logFiles()), 0u);
}

TEST(FastCgi, SigtermWhileIdleStopsAtOnce) {
    FastCgiSite fcgi;
    EXPECT_TRUE(fcgi.server.request(getRequest("")).ended);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fcgi.server.stop(5), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(FastCgi, SigtermDuringARequestLetsItFinishThenStops) {
    FastCgiSite fcgi({.databaseSql = "CREATE VIEW slow AS WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                                     "ALL SELECT i + 1 FROM n WHERE i < 3000000) SELECT count(*) "
                                     "AS c FROM n;"});
    FastCgiResponse answer;
    std::thread client(
        [&] { answer = fcgi.server.request(getRequest("in=main&vw=slow&go=1&fmt=csv")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(fcgi.server.pid, SIGTERM);
    client.join();
    EXPECT_TRUE(answer.ended);
    EXPECT_NE(answer.out.find("Content-Type: application/zip"), std::string::npos);
    EXPECT_EQ(fcgi.server.stop(10), 0);
    EXPECT_EQ(lineCount(fcgi.site.logFiles()), 1u);
    EXPECT_TRUE(fcgi.site.tempFiles().empty());
}

TEST(FastCgi, ABodyOverOneMebibyteThenANormalRequest) {
    FastCgiSite fcgi;
    std::string body = "in=main&vw=people&go=1&pad=" + std::string(3 << 20, 'x');
    Environment post = {{"REQUEST_METHOD", "POST"},
                        {"CONTENT_LENGTH", std::to_string(body.size())}};
    FastCgiResponse big = fcgi.server.request(post, body);
    EXPECT_TRUE(big.ended);
    EXPECT_EQ(compareResponses(fcgi.site.post(body).out, big.out), "");
    const std::string page = "in=main&vw=roads&go=1&fmt=html";
    FastCgiResponse next = fcgi.server.request(getRequest(page));
    EXPECT_TRUE(next.ended);
    EXPECT_EQ(compareResponses(fcgi.site.get(page).out, next.out), "");
}

TEST(FastCgi, MaxRequestsRecyclesTheProcessAndNoDescriptorIsKept) {
    FastCgiSite fcgi({.arguments = "--max-requests=40"});
    std::vector<std::string> pages = {"in=main&vw=roads&go=1", "in=main&f=v0&vw=roads&c=lanes",
                                      "in=main&vw=people&go=1&fmt=csv", "in=main&target=form"};
    for (int i = 0; i < 4; ++i) fcgi.server.request(getRequest(pages[i]));
    const int open = openFileCount(fcgi.server.pid);
    for (int i = 4; i < 39; ++i) EXPECT_TRUE(fcgi.server.request(getRequest(pages[i % 4])).ended);
    // The client sees the end of a request before the server has closed that
    // connection, so give the last close a moment before counting.
    int now = openFileCount(fcgi.server.pid);
    for (int i = 0; i < 100 && now > open; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = openFileCount(fcgi.server.pid);
    }
    EXPECT_LE(now, open);
    EXPECT_TRUE(fcgi.server.request(getRequest(pages[0])).ended);
    for (int i = 0; i < 200 && fcgi.server.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fcgi.server.running());
}

TEST(FastCgi, ACgiRequestNeverReadsTheCommandLine) {
    Installation site;
    writeFile(site.dir + "/other.conf", "not a configuration");
    int status = 0;
    std::string out = shell("cd " + shellQuote(site.dir) +
                                " && GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET "
                                "QUERY_STRING=--config+other.conf " QP_BINARY
                                " --config other.conf </dev/null 2>&1",
                            &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, site.get("").out);
}

TEST(FastCgi, ListensOnAnAddressOfItsOwnAndResolvesTheConfigurationOnce) {
    Installation site;
    // A free port: bind one, then hand its number over.
    FastCgiServer probe(site.dir);
    const int port = probe.port;
    probe.stop();
    FastCgiServer server(FastCgiServer::OwnListener{
        "cd / && exec " QP_BINARY " --fastcgi=127.0.0.1:" + std::to_string(port) + " --config " +
            shellQuote(site.dir + "/queryPumpMain.conf") + " 2>/dev/null",
        port});
    FastCgiResponse answer;
    for (int i = 0; i < 100 && !answer.ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = server.request(getRequest("in=main&vw=roads&go=1"));
    }
    EXPECT_EQ(compareResponses(site.get("in=main&vw=roads&go=1").out, answer.out), "");
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace

namespace {

// A CGI server runs the program in the directory of the symlink to the main
// configuration; relative paths in it resolve from there, and so they do for
// the FastCGI server started with --config naming the symlink.
TEST(FastCgi, RelativePathsResolveFromTheDirectoryOfTheConfigurationSymlink) {
    InstallationOptions options;
    options.mainConfig =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpMain>\n"
        "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n"
        "<InstanceConfig name=\"main\" title=\"Main\" configPath=\"../instance.xml\"/>\n"
        "</queryPumpMain>\n";
    FastCgiSite fcgi({.options = options,
                      .beforeStart =
                          [](const Installation& site) {
                              shell("mkdir -p " + shellQuote(site.dir + "/cgi") +
                                    " && ln -s ../queryPumpMain.conf " +
                                    shellQuote(site.dir + "/cgi/queryPumpMain.conf"));
                          },
                      .arguments = "--config=cgi/queryPumpMain.conf"});
    FastCgiResponse answer = fcgi.server.request(getRequest("in=main&vw=roads&go=1"));
    EXPECT_NE(answer.out.find("results_table"), std::string::npos) << answer.out << answer.err;
}

}  // namespace
