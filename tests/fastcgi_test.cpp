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

TEST(FastCgi, MixedRequestsOfTwoInstancesAnswerAsTheCgiProgram) {
    Installation site(twoInstances());
    writeSecondInstance(site, "<HiddenView>people</HiddenView>\n");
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
    for (const std::string& q : queries) cgi.push_back(site.get(q));
    const size_t cgiLines = lineCount(site.logFiles());
    EXPECT_GT(cgiLines, 0u);

    FastCgiServer server(site.dir);
    for (size_t i = 0; i < queries.size(); ++i) {
        FastCgiResponse answer = server.request(getRequest(queries[i]));
        ASSERT_TRUE(answer.ended) << queries[i];
        EXPECT_EQ(compareResponses(cgi[i].out, answer.out), "") << queries[i];
        EXPECT_EQ(normaliseRun(answer.err), normaliseRun(cgi[i].err)) << queries[i];
    }
    // The view list is the instance's own, over the one database.
    EXPECT_NE(server.request(getRequest("in=main&target=form")).out.find(">people<"),
              std::string::npos);
    EXPECT_EQ(server.request(getRequest("in=second&target=form")).out.find(">people<"),
              std::string::npos);
    EXPECT_EQ(lineCount(site.logFiles()), 2 * cgiLines);
    EXPECT_TRUE(site.tempFiles().empty());
    EXPECT_EQ(server.stop(), 0);
}

TEST(FastCgi, AnEditedInstanceFileIsReadAgain) {
    // An edit of the same size, and one that keeps the modification time too
    // (cp -p, rsync --inplace -t): only its status-change time tells.
    for (bool keepTime : {false, true}) {
        SCOPED_TRACE(keepTime ? "same size and mtime" : "same size");
        Installation site;
        FastCgiServer server(site.dir);
        const std::string form = "in=main&vw=roads&target=form";
        EXPECT_NE(server.request(getRequest(form)).out.find("Show results"), std::string::npos);
        struct stat before;
        ASSERT_EQ(stat(site.instancePath.c_str(), &before), 0);
        std::string xml = readFile(site.instancePath);
        xml.replace(xml.find("Show results"), 12, "Show rowsets");
        writeFile(site.instancePath, xml);
        if (keepTime) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, site.instancePath.c_str(), times, 0), 0);
        }
        std::string after = server.request(getRequest(form)).out;
        EXPECT_NE(after.find("Show rowsets"), std::string::npos);
        EXPECT_EQ(compareResponses(site.get(form).out, after), "");
    }
}

TEST(FastCgi, ADatabaseReplacedByRenameIsOpenedAgain) {
    const std::string dir = "/tmp/qp-fcgi-db-" + std::to_string(getpid());
    shell("mkdir -p " + dir);
    const std::string db = dir + "/data.sqlite";
    createSpatialDatabase(db,
                          "CREATE TABLE t (word TEXT); INSERT INTO t VALUES ('before');"
                          "CREATE VIEW words AS SELECT word FROM t;");
    InstallationOptions options;
    options.dbPath = db;
    Installation site(options);
    FastCgiServer server(site.dir);
    const std::string page = "in=main&vw=words&go=1";
    EXPECT_NE(server.request(getRequest(page)).out.find("before"), std::string::npos);

    createSpatialDatabase(dir + "/new.sqlite",
                          "CREATE TABLE t (word TEXT); INSERT INTO t VALUES ('after');"
                          "CREATE VIEW words AS SELECT word FROM t;");
    ASSERT_EQ(std::rename((dir + "/new.sqlite").c_str(), db.c_str()), 0);
    std::string after = server.request(getRequest(page)).out;
    EXPECT_NE(after.find("after"), std::string::npos);
    EXPECT_EQ(after.find("before"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
    shell("rm -rf " + dir);
}

// Result pages whose counts the server keeps between requests answer as the
// CGI program (which counts every time) does: first pages shorter than a
// page, pages at, past and before the rows, cut results, aggregate groups;
// and again after rows were added, and after the file was replaced.
TEST(FastCgi, KeptCountsAnswerAsCountingEveryTime) {
    const std::string dir = "/tmp/qp-fcgi-counts-" + std::to_string(getpid());
    shell("mkdir -p " + dir);
    const std::string db = dir + "/data.sqlite";
    auto rows = [](int from, int to) {
        return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
               " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(to) +
               ") INSERT INTO t SELECT i, 'c' || (i % 7) FROM n;";
    };
    const std::string schema =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, cat TEXT); CREATE VIEW v AS SELECT id, cat FROM "
        "t;";
    createSpatialDatabase(db, schema + rows(1, 60));
    InstallationOptions options = twoInstances();
    options.dbPath = db;
    options.settings["MaxRowsPerHtmlPage"] = "25";
    options.settings["MaxResultSetRows"] = "70";
    Installation site(options);
    std::string second = readFile(site.instancePath);
    second.replace(second.find(">70<"), 4, ">10<");
    writeFile(site.dir + "/second.xml", second);
    FastCgiServer server(site.dir);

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
            const std::string expected = site.get(query).out;
            for (int round = 0; round < 2; ++round)
                EXPECT_EQ(compareResponses(expected, server.request(getRequest(query)).out), "")
                    << when << ": " << query;
        }
    };
    allAgree("first");
    execSql(db, rows(61, 75));
    allAgree("after rows were added");
    createSpatialDatabase(dir + "/new.sqlite", schema + rows(1, 20));
    ASSERT_EQ(std::rename((dir + "/new.sqlite").c_str(), db.c_str()), 0);
    allAgree("after the file was replaced");
    EXPECT_EQ(server.stop(), 0);
    shell("rm -rf " + dir);
}

// A database file cut short in place while a request reads it through its
// mapping: that request ends with the failure line, the server keeps
// serving, and once the file is whole again the next request reads it all.
TEST(FastCgi, ADatabaseTruncatedWhileARequestReadsItFailsOnlyThatRequest) {
    const std::string dir = "/tmp/qp-fcgi-cut-" + std::to_string(getpid());
    shell("mkdir -p " + dir);
    const std::string db = dir + "/data.sqlite";
    // About 30 MB of rows: far more than the sockets between server and
    // client hold, so the server is still stepping when the file is cut.
    createSpatialDatabase(db,
                          "CREATE TABLE t (id INTEGER PRIMARY KEY, word TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 60000) INSERT INTO t SELECT i, printf('%.500c', 'w') || "
                          "'-end-' || i FROM n;"
                          "CREATE VIEW words AS SELECT id, word FROM t;");
    shell("cp " + db + " " + dir + "/whole.sqlite");
    InstallationOptions options;
    options.dbPath = db;
    Installation site(options);
    FastCgiServer server(site.dir);
    const auto page = getRequest("in=main&vw=words&go=1");
    const std::string lastRow = "-end-60000<";

    FastCgiResponse cut = fastCgiRequestPausing(server.port, page, 65536, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(truncate(db.c_str(), 64 * 1024), 0);
    });
    EXPECT_TRUE(cut.ended);
    EXPECT_EQ(cut.out.find(lastRow), std::string::npos);
    EXPECT_NE(cut.out.find("</html>"), std::string::npos);
    EXPECT_NE(cut.err.find("shorter than when it was mapped"), std::string::npos) << cut.err;
    EXPECT_TRUE(server.running());

    shell("cp " + dir + "/whole.sqlite " + db);
    FastCgiResponse whole = server.request(page);
    EXPECT_NE(whole.out.find(lastRow), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
    shell("rm -rf " + dir);
}

TEST(FastCgi, AViewAddedAndRegisteredAsSpatialBetweenRequestsIsSeen) {
    const std::string db = "/tmp/qp-fcgi-views-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(db,
                          "CREATE TABLE p_t (id INTEGER PRIMARY KEY, kind TEXT);"
                          "SELECT AddGeometryColumn('p_t', 'geom', 4326, 'POINT', 'XY');"
                          "INSERT INTO p_t VALUES (1, 'a', MakePoint(1, 2, 4326));"
                          "INSERT INTO p_t VALUES (2, 'b', MakePoint(3, 4, 4326));");
    InstallationOptions options;
    options.dbPath = db;
    Installation site(options);
    FastCgiServer server(site.dir);
    const std::string form = "in=main&target=form";
    const std::string groups = "in=main&vw=points&q=aggregate&cntg=1&gc0=kind&gx0=none&gv0=&go=1";
    EXPECT_EQ(server.request(getRequest(form)).out.find("points"), std::string::npos);

    execSql(db, "CREATE VIEW points AS SELECT id, kind, geom FROM p_t;");
    std::string plain = server.request(getRequest(groups)).out;
    EXPECT_EQ(compareResponses(site.get(groups).out, plain), "");
    EXPECT_EQ(plain.find("fmt=shp"), std::string::npos);
    EXPECT_NE(server.request(getRequest(form)).out.find("points"), std::string::npos);

    execSql(db,
            "INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, "
            "f_table_name, f_geometry_column, read_only) "
            "VALUES ('points', 'geom', 'id', 'p_t', 'geom', 1);");
    std::string spatial = server.request(getRequest(groups)).out;
    EXPECT_EQ(compareResponses(site.get(groups).out, spatial), "");
    EXPECT_NE(spatial.find("fmt=shp"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
    std::remove(db.c_str());
}

TEST(FastCgi, AClientThatGoesAwayDuringALargeDownloadLeavesNothing) {
    const std::string db = "/tmp/qp-fcgi-large-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(db,
                          "CREATE TABLE big_t (id INTEGER PRIMARY KEY, text TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 500000) INSERT INTO big_t SELECT i, hex(randomblob(24)) "
                          "FROM n;"
                          "CREATE VIEW big AS SELECT id, text FROM big_t;");
    InstallationOptions options;
    options.dbPath = db;
    Installation site(options);
    FastCgiServer server(site.dir);
    // Tens of megabytes, even compressed: more than the sockets can hold.
    for (std::string fmt : {"xml", "csv"}) {
        SCOPED_TRACE(fmt);
        FastCgiResponse cut =
            server.request(getRequest("in=main&vw=big&go=1&fmt=" + fmt), "", 65536);
        EXPECT_FALSE(cut.ended);
        // The server notices at its next write and is ready for the next request.
        FastCgiResponse next = server.request(getRequest("in=main&vw=people&go=1"));
        EXPECT_TRUE(next.ended);
        EXPECT_TRUE(site.tempFiles().empty());
        EXPECT_EQ(lineCount(site.logFiles()), 0u);
    }
    EXPECT_EQ(server.stop(), 0);
    std::remove(db.c_str());
}

TEST(FastCgi, AClientThatGoesAwayWhileTheDownloadIsBuiltStopsTheBuild) {
    const std::string db = "/tmp/qp-fcgi-build-" + std::to_string(getpid()) + ".sqlite";
    // Rows that take seconds to make: each one walks a recursive count.
    createSpatialDatabase(db,
                          "CREATE VIEW slow AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < 20000000) SELECT i FROM n "
                          "WHERE i % 1000 = 0;");
    InstallationOptions options;
    options.dbPath = db;
    Installation site(options);
    FastCgiServer server(site.dir);
    auto start = std::chrono::steady_clock::now();
    fastCgiRequestAndHangUp(server.port, getRequest("in=main&vw=slow&go=1&fmt=csv"), 300);
    // The server takes the next request once the build has stopped.
    FastCgiResponse next = server.request(getRequest("in=main&target=form"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(next.ended);
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_TRUE(site.tempFiles().empty());
    EXPECT_EQ(lineCount(site.logFiles()), 0u);
    EXPECT_EQ(server.stop(), 0);
    std::remove(db.c_str());
}

TEST(FastCgi, SigtermWhileIdleStopsAtOnce) {
    Installation site;
    FastCgiServer server(site.dir);
    EXPECT_TRUE(server.request(getRequest("")).ended);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.stop(5), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(FastCgi, SigtermDuringARequestLetsItFinishThenStops) {
    const std::string db = "/tmp/qp-fcgi-slow-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(db,
                          "CREATE VIEW slow AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM n WHERE i < 3000000) SELECT count(*) AS c FROM n;");
    InstallationOptions options;
    options.dbPath = db;
    Installation site(options);
    FastCgiServer server(site.dir);
    FastCgiResponse answer;
    std::thread client(
        [&] { answer = server.request(getRequest("in=main&vw=slow&go=1&fmt=csv")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(server.pid, SIGTERM);
    client.join();
    EXPECT_TRUE(answer.ended);
    EXPECT_NE(answer.out.find("Content-Type: application/zip"), std::string::npos);
    EXPECT_EQ(server.stop(10), 0);
    EXPECT_EQ(lineCount(site.logFiles()), 1u);
    EXPECT_TRUE(site.tempFiles().empty());
    std::remove(db.c_str());
}

TEST(FastCgi, ABodyOverOneMebibyteThenANormalRequest) {
    Installation site;
    FastCgiServer server(site.dir);
    std::string body = "in=main&vw=people&go=1&pad=" + std::string(3 << 20, 'x');
    Environment post = {{"REQUEST_METHOD", "POST"},
                        {"CONTENT_LENGTH", std::to_string(body.size())}};
    FastCgiResponse big = server.request(post, body);
    EXPECT_TRUE(big.ended);
    EXPECT_EQ(compareResponses(site.post(body).out, big.out), "");
    const std::string page = "in=main&vw=roads&go=1&fmt=html";
    FastCgiResponse next = server.request(getRequest(page));
    EXPECT_TRUE(next.ended);
    EXPECT_EQ(compareResponses(site.get(page).out, next.out), "");
    EXPECT_EQ(server.stop(), 0);
}

TEST(FastCgi, MaxRequestsRecyclesTheProcessAndNoDescriptorIsKept) {
    Installation site;
    FastCgiServer server(site.dir, "--max-requests=40");
    std::vector<std::string> pages = {"in=main&vw=roads&go=1", "in=main&f=v0&vw=roads&c=lanes",
                                      "in=main&vw=people&go=1&fmt=csv", "in=main&target=form"};
    for (int i = 0; i < 4; ++i) server.request(getRequest(pages[i]));
    const int open = openFileCount(server.pid);
    for (int i = 4; i < 39; ++i) EXPECT_TRUE(server.request(getRequest(pages[i % 4])).ended);
    // The client sees the end of a request before the server has closed that
    // connection, so give the last close a moment before counting.
    int now = openFileCount(server.pid);
    for (int i = 0; i < 100 && now > open; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = openFileCount(server.pid);
    }
    EXPECT_LE(now, open);
    EXPECT_TRUE(server.request(getRequest(pages[0])).ended);
    for (int i = 0; i < 200 && server.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(server.running());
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
    const std::string run =
        "cd / && exec " QP_BINARY " --fastcgi=127.0.0.1:" + std::to_string(port) + " --config " +
        shellQuote(site.dir + "/queryPumpMain.conf") + " 2>/dev/null";
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    FastCgiResponse answer;
    for (int i = 0; i < 100 && !answer.ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = fastCgiRequest(port, getRequest("in=main&vw=roads&go=1"));
    }
    EXPECT_EQ(compareResponses(site.get("in=main&vw=roads&go=1").out, answer.out), "");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
    Installation site(options);
    shell("mkdir -p " + shellQuote(site.dir + "/cgi") + " && ln -s ../queryPumpMain.conf " +
          shellQuote(site.dir + "/cgi/queryPumpMain.conf"));
    FastCgiServer server(site.dir, "--config=cgi/queryPumpMain.conf");
    FastCgiResponse answer = server.request(getRequest("in=main&vw=roads&go=1"));
    EXPECT_NE(answer.out.find("results_table"), std::string::npos) << answer.out << answer.err;
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
