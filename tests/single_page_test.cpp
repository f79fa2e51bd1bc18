// The single page (PageLayout "single") end to end: one document with form
// and results, its words and messages, its headers, and stored texts that
// try to become markup. Also that the frameset answers as before without
// the setting and stays reachable with it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/fastcgi_client.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/layer_reader.h"

using namespace qptest;

namespace {

// The PageLayout line is what selects the single page: WithoutTheSettingTheFramesetAnswers leaves
// this text out and gets the frameset. @DIR@ and @INSTANCE@ are marks, not paths, and have to stay
// as written. SecurityHeadersSendOnePolicyLine spells out its own copy with one element more, so a
// change here has to be repeated there.
const char* const kSingleMain =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpMain>\n"
    "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n"
    "<PageLayout>single</PageLayout>\n"
    "<InstanceConfig name=\"main\" title=\"Main instance\" configPath=\"@INSTANCE@\"/>\n"
    "</queryPumpMain>\n";

// A view of hostile and awkward stored texts, NULLs, reals and a column
// whose name is markup.
const std::string& hostileDatabase() {
    // The first call builds the database and later calls return the same path, so the tests share
    // one file. They must not change or lock it; the test that needs a lock makes a database of
    // its own.
    static const std::string path = [] {
        // Static, because the path outlives the lambda: a local directory object would be
        // destroyed on return, while the tests still use the file in it.
        static ScratchDir dir;
        const std::string db = dir.path + "/hostile.sqlite";
        // Row 1 has a script as title and a javascript address, row 2 quotes, a very large real
        // and an address whose ampersand must be escaped, row 3 NULLs and an image tag. A doubled
        // quote is SQL for a single one. The scores decide filter cases too: of 0.1, 1e300 and
        // NULL, two are greater than 0.05, because a comparison with NULL is not true.
        createSpatialDatabase(
            db,
            "CREATE TABLE notes_t (id INTEGER PRIMARY KEY, title TEXT, score REAL, "
            "hl_link TEXT, \"<b>x</b>\" TEXT);"
            "INSERT INTO notes_t VALUES (1, '<script>alert(1)</script>', 0.1, "
            "'javascript:alert(1)', 'a&b');"
            "INSERT INTO notes_t VALUES (2, 'Pont d''Arvel \"x\"', 1e300, "
            "'https://example.org/a?b=1&c=2', NULL);"
            "INSERT INTO notes_t VALUES (3, NULL, NULL, NULL, '<img src=x onerror=alert(1)>');"
            "CREATE VIEW notes AS SELECT * FROM notes_t;");
        return db;
    }();
    return path;
}

// Callers may replace a field of the returned options, as the count test does with dbPath and the
// header test with mainConfig, but only before the Installation is constructed from them.
InstallationOptions singleOptions(std::map<std::string, std::string> settings = {}) {
    InstallationOptions options;
    options.mainConfig = kSingleMain;
    options.dbPath = hostileDatabase();
    options.settings = std::move(settings);
    return options;
}

struct PageCase {
    // Becomes the test's name once its other characters are turned into underscores, so two labels
    // may not differ in punctuation alone.
    std::string label;
    std::map<std::string, std::string> settings;
    // Percent-encoded as a browser sends it. go=go asks for results; without it only the form
    // comes. cnt counts the conditions, and c0, x0, v0 are column, comparison and value of the
    // first: cnt=1&c0=id&x0=gt&v0=99 reads as id greater than 99. cnto and o0 order the rows,
    // od0=1 descending, and hoff is the number of rows skipped.
    std::string query;
    // Searched for as exact bytes in the whole output, header lines included, so links are written
    // here with their ampersands escaped.
    std::vector<std::string> present;
    // An empty output would pass these, so a case needs at least one present text to prove that
    // the page was made at all.
    std::vector<std::string> absent;
};

class SinglePage : public ::testing::TestWithParam<PageCase> {};

// Each case gets an installation of its own, because the settings differ. The checks are EXPECT
// and not ASSERT, so one run reports every missing or unwanted text of a case, with the page
// behind it.
TEST_P(SinglePage, AnswersWithItsWords) {
    const PageCase& c = GetParam();
    Installation install(singleOptions(c.settings));
    const CgiResult r = install.get(c.query);
    // Status 0 is expected also where the page reports a problem, such as the view that is gone: a
    // refused query is still an answered request.
    EXPECT_EQ(r.status, 0);
    for (const std::string& text : c.present)
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const std::string& text : c.absent)
        EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

// Only the opening tag, so that a case chooses how much it pins. With the closing tag added
// directly the status must be empty; with "3 rows" and the closing tag it must be exactly that;
// without the closing tag only its start is checked.
const std::string kStatus = "<p id=\"qp-status\" class=\"qp-status\" role=\"status\">";

// Some expected numbers follow from the three rows of notes. With two rows a page, hoff=2 skips
// rows 1 and 2 and shows "rows 3–3 of 3" on page 2 of 2. With a cap of 2 the page may only say
// that there are more than 2. Grouped by id with one group a page, hoff=1 shows id 2 with a count
// of 1; the group of id 3, whose count is 0 because its score is NULL, must not appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, SinglePage,
    ::testing::Values(
        PageCase{"form only",
                 {},
                 "vw=notes",
                 {"Content-type: text/html; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
                  "Content-Security-Policy: default-src 'self';",
                  "<html lang=\"en\">", "<form id=\"qp-form\"",
                  "<label for=\"qp-vw\">Data source</label>", kStatus + "</p>"},
                 {"<table", "onClick", "<script>", "style="}},
        PageCase{"stored texts are escaped, links only to safe addresses",
                 {},
                 "vw=notes&go=go",
                 {kStatus + "3 rows</p>", "&lt;script&gt;alert(1)&lt;/script&gt;",
                  "<td>javascript:alert(1)</td>", "<a href=\"https://example.org/a?b=1&amp;c=2\"",
                  "Pont d&#39;Arvel &quot;x&quot;", "&lt;b&gt;x&lt;/b&gt;</a></th>",
                  "&lt;img src=x onerror=alert(1)&gt;",
                  "<td class=\"qp-null\"><span class=\"qp-sr\">no value</span></td>"},
                 {"<script>alert", "<img src=x", "href=\"javascript", "<b>x</b>"}},
        PageCase{"reals with the shortest digits that read back",
                 {},
                 "vw=notes&go=go",
                 {"<td class=\"qp-num\">0.1</td>", "<td class=\"qp-num\">1e+300</td>"},
                 {"0.10000"}},
        PageCase{"a value that is no number",
                 {},
                 "vw=notes&cnt=1&c0=score&x0=gt&v0=1%2C5&go=go",
                 {"“1,5” is not a number, but score holds numbers", "aria-invalid=\"true\""},
                 {"<table"}},
        PageCase{"a decimal comma where the language writes one",
                 {{"Language", "it"}},
                 "vw=notes&cnt=1&c0=score&x0=gt&v0=0%2C05&go=go",
                 {"<html lang=\"it\">", kStatus + "2 rows</p>", "value=\"0.05\""},
                 {"qp-problem"}},
        PageCase{"no rows match, in words",
                 {},
                 "vw=notes&cnt=1&c0=id&x0=gt&v0=99&go=go",
                 {"No rows match id greater than “99”.", kStatus + "0 rows</p>"},
                 {"<table"}},
        PageCase{"a column that is gone",
                 {},
                 "vw=notes&cnts=2&s0=id&s1=gone&go=go",
                 {"The dataset “notes” has no column “gone” any more."},
                 {"<table"}},
        PageCase{"a view that is gone",
                 {},
                 "vw=gone%3Cb%3E&go=go",
                 {"The dataset “gone&lt;b&gt;” does not exist any more."},
                 {"<table", "gone<b>"}},
        PageCase{"a capped result tells no total",
                 {{"MaxResultSetRows", "2"}},
                 "vw=notes&go=go",
                 {kStatus + "first 2 of more than 2 rows</p>"},
                 {"3 rows"}},
        PageCase{"paging in words",
                 {{"MaxRowsPerHtmlPage", "2"}},
                 "vw=notes&go=go&hoff=2",
                 {kStatus + "rows 3–3 of 3</p>", "Page 2 / 2",
                  "<span class=\"qp-sr\">Next page</span></span>",
                  "&amp;go=go&amp;hoff=0\"><span aria-hidden=\"true\">«</span>"},
                 {}},
        PageCase{"an aggregate page counts its groups and shows its own",
                 {{"MaxRowsPerHtmlPage", "1"}},
                 "vw=notes&q=aggregate&cntg=1&gc0=id&cnta=1&ac0=score&af0=count&go=go&hoff=1",
                 {kStatus + "rows 2–2 of 3</p>",
                  "<tr><td class=\"qp-num\">2</td><td "
                  "class=\"qp-num\">1</td><td><a data-nav href=\"/cgi-bin/queryPump?in=main&amp;"
                  "vw=notes&amp;q=filter&amp;cnt=1&amp;c0=id&amp;x0=eq&amp;v0=2"},
                 {"<td class=\"qp-num\">3</td><td class=\"qp-num\">0</td>"}},
        PageCase{"labels translate the words",
                 {{"LabelRowCount", "{total} righe"}, {"LabelResults", "Risultati"}},
                 "vw=notes&go=go",
                 {kStatus + "3 righe</p>", ">Risultati</h2>"},
                 {"3 rows"}},
        PageCase{"the header orders ascending, then descending, then not",
                 {},
                 "vw=notes&go=go&cnto=1&o0=id",
                 {"<th scope=\"col\" aria-sort=\"ascending\"><a data-nav href=\"/cgi-bin/"
                  "queryPump?in=main&amp;vw=notes&amp;q=&amp;cnt=0&amp;fmt=&amp;go=go&amp;cnto=1"
                  "&amp;o0=id&amp;od0=1\">id</a></th>",
                  "&amp;go=go&amp;cnto=1&amp;o0=title\">title</a>"},
                 {}},
        PageCase{"descending, the next click takes the order off",
                 {},
                 "vw=notes&go=go&cnto=1&o0=id&od0=1",
                 {"<th scope=\"col\" aria-sort=\"descending\"><a data-nav href=\"/cgi-bin/"
                  "queryPump?in=main&amp;vw=notes&amp;q=&amp;cnt=0&amp;fmt=&amp;go=go\">id</a>",
                  "<tr><td class=\"qp-num\">3</td>"},
                 {}},
        PageCase{"the frameset stays reachable",
                 {},
                 "target=frames",
                 {"Content-type: text/html\r\n\r\n"},
                 {"qp-form"}},
        PageCase{"the frameset's own form request",
                 {},
                 "vw=notes&target=form",
                 {"name=\"cgi_url\""},
                 {"qp-form"}}),
    [](const ::testing::TestParamInfo<PageCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a test name, and the names in a
        // suite must be unique. "form only" becomes form_only.
        std::string name;
        // The cast matters: std::isalnum is undefined for a negative char other than EOF, which a
        // byte of a non-ASCII label could be.
        for (char ch : info.param.label)
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(SinglePageLayout, WithoutTheSettingTheFramesetAnswers) {
    // mainConfig is left at its default here. The query is one that gives a table on the single
    // page, so only the layout setting makes the difference.
    InstallationOptions options;
    options.dbPath = hostileDatabase();
    Installation install(options);
    const CgiResult r = install.get("vw=notes&go=go");
    // rfind with position 0 can match only at the very start, so the result is 0 or npos. The
    // blank line in the text proves that no further header line, such as a charset or a policy, is
    // sent.
    EXPECT_EQ(r.out.rfind("Content-type: text/html\r\n\r\n", 0), 0u);
    EXPECT_NE(r.out.find("results_title"), std::string::npos);
    // The ids and classes of the single page begin with this prefix, so one search shows that none
    // of its markup got into the frameset's answer.
    EXPECT_EQ(r.out.find("qp-"), std::string::npos);
}

TEST(SinglePageLayout, PolicyNamesTheTileOrigin) {
    // In the policy the {s} mark of the host has to become the wildcard *, the port 8443 has to
    // stay, and the path with its {z}/{x}/{y} marks has to go.
    Installation install(
        singleOptions({{"MapTileUrl", "https://{s}.tile.example.org:8443/{z}/{x}/{y}.png"}}));
    const CgiResult r = install.get("vw=notes");
    // The closing semicolon is part of the text searched for, so nothing may follow the port,
    // neither a path nor a second source.
    EXPECT_NE(r.out.find("Content-Security-Policy: default-src 'self' "
                         "https://*.tile.example.org:8443;"),
              std::string::npos)
        << r.out.substr(0, 400);
}

// A server keeps the counts it made; an order changes no count, so sorting
// by a header asks for a count the server already has. Each page, asked
// twice, answers as the CGI program (which counts every time) does.
TEST(SinglePageLayout, KeptCountsAnswerAsCountingEveryTime) {
    // Sixty rows at 25 a page make three pages, the last with 10 rows. cat is i % 7, which gives
    // the seven groups c0 to c6, so the grouped queries fit on one page.
    ScratchDir dir;
    const std::string db = dir.path + "/rows.sqlite";
    createSpatialDatabase(db,
                          "CREATE TABLE t (id INTEGER PRIMARY KEY, cat TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                          "WHERE i < 60) INSERT INTO t SELECT i, 'c' || (i % 7) FROM n;"
                          "CREATE VIEW v AS SELECT id, cat FROM t;");
    InstallationOptions options = singleOptions({{"MaxRowsPerHtmlPage", "25"}});
    options.dbPath = db;
    Installation site(options);
    // The server runs on the directory of the same installation, so both ways of answering share
    // configuration and database, and a difference can only come from how the request is served.
    FastCgiServer server(site.dir);
    // The order of the list puts a plain query before the same query with an order: the first four
    // all count 60 rows, the next two the 10 rows with id over 50, the last two the 7 groups. A
    // sorted page thus comes when its count has already been made.
    for (const std::string query :
         {"vw=v&go=go", "vw=v&cnto=1&o0=cat&go=go", "vw=v&cnto=1&o0=cat&od0=1&go=go",
          "vw=v&cnto=1&o0=cat&od0=1&hoff=25&go=go", "vw=v&cnt=1&c0=id&x0=gt&v0=50&go=go",
          "vw=v&cnt=1&c0=id&x0=gt&v0=50&cnto=1&o0=id&od0=1&go=go",
          "vw=v&q=aggregate&cntg=1&gc0=cat&gx0=none&gv0=&go=go",
          "vw=v&q=aggregate&cntg=1&gc0=cat&gx0=none&gv0=&cnto=1&o0=cat&od0=1&go=go"}) {
        const std::string expected = site.get(query).out;
        // Stops the test if there is no table; otherwise two equal error pages would pass as equal
        // answers.
        ASSERT_NE(expected.find("<table"), std::string::npos) << query << "\n" << expected;
        // The second round repeats the request when its own count has surely been asked for
        // before. An empty text from compareResponses means no difference.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(compareResponses(
                          expected,
                          server.request({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}).out),
                      "")
                << query << " (round " << round << ")";
    }
    // After sixteen requests, eight queries in two rounds, the server must still end with status
    // 0.
    EXPECT_EQ(server.stop(), 0);
}

// A query by area on the pages of both layouts: the rows in the box, the
// box in the heading's words and as a form row that can be cleared, every
// link of the page (paging, order, map, downloads) carrying it; a box the
// view cannot take is told in the results with the form kept. The fixture's
// roads are LINESTRING(i 0, i 1): the box 3.5..5.5 crosses roads 4 and 5.
TEST(SinglePageLayout, BothLayoutsPagesWithABox) {
    // The box in its two spellings: here as a request carries it, with %2C for the comma, and
    // below as the page writes it into a link, with the ampersand escaped. The second starts with
    // its separator so that it can be put after any other parameter.
    const std::string box = "bbox=3.5%2C0%2C5.5%2C1";
    const std::string carried = "&amp;bbox=3.5%2C0%2C5.5%2C1";
    InstallationOptions singleLayout;
    singleLayout.mainConfig = kSingleMain;
    // One row a page makes the box's two roads need a paging link and keeps Road 5 off the first
    // page, where the absent texts look for it.
    singleLayout.settings = {
        {"MaxRowsPerHtmlPage", "1"}, {"LeafletUrl", "/leaflet"}, {"LabelOutputMap", "Map"}};
    InstallationOptions frames;
    frames.settings["MaxRowsPerHtmlPage"] = "1";
    Installation single(singleLayout);
    Installation frameset(frames);
    struct Case {
        // Points to one of the two installations above and does not own it; both live until the
        // cases have run.
        const Installation* site;
        std::string query;
        std::vector<std::string> present, absent;
    };
    // Left open after the value, so further attributes do not matter. The value shows the commas
    // decoded.
    const std::string area =
        "<input type=\"text\" id=\"qp-bbox\" name=\"bbox\" value=\"3.5,0,5.5,1\"";
    // Of the two roads in the box only Road 5 has two lanes, so the condition lanes equal to 2
    // leaves just that one, and 9 leaves none. The box 170,0,-170,1 is refused because its
    // smallest x is greater than its largest.
    const Case cases[] = {
        {&single,
         "vw=roads&q=filter&go=go&" + box,
         {"<h1 id=\"qp-heading\">roads in the area “3.5,0,5.5,1”</h1>", kStatus + "rows 1–1 of 2",
          "<td>Road 4</td>", "<legend>Area (bbox)</legend>", area,
          // Any area: the same query without the box.
          "<a class=\"qp-any-area\" data-nav href=\"/cgi-bin/queryPump?in=main&amp;vw=roads&amp;"
          "q=filter&amp;cnt=0&amp;fmt=&amp;go=go\">Any area</a>",
          "&amp;go=go" + carried + "&amp;hoff=1\"", "&amp;cnto=1&amp;o0=name" + carried + "\"",
          "fmt=mapdata&amp;go=go" + carried + "\"", "fmt=csv&amp;go=go" + carried + "\"",
          // The map's buttons: this query without its box, for the script
          // to add the view's box to; and Any area as a link.
          "<button type=\"button\" id=\"qp-this-area\" class=\"qp-this-area\" hidden "
          "data-base=\"/cgi-bin/queryPump?in=main&amp;vw=roads&amp;q=filter&amp;cnt=0&amp;fmt=&amp;"
          "go=go\">Show only this area</button>",
          "<a id=\"qp-map-any-area\" class=\"qp-any-area\" data-nav "
          "data-focus-after=\"qp-this-area\" "
          "href=\"/cgi-bin/queryPump?in=main&amp;vw=roads&amp;q=filter&amp;cnt=0&amp;fmt=&amp;"
          "go=go\">Any area</a>"},
         {"<td>Road 2</td>", "<td>Road 5</td>", "bbox-crs"}},
        // Without a box the button asks the query itself with one; no Any area.
        {&single,
         "vw=roads&q=filter&go=go&cnto=1&o0=name&od0=1",
         {"class=\"qp-this-area\" hidden data-base=\"/cgi-bin/queryPump?in=main&amp;vw=roads&amp;"
          "q=filter&amp;cnt=0&amp;fmt=&amp;go=go&amp;cnto=1&amp;o0=name&amp;od0=1\">"},
         {"qp-any-area", "qp-bbox"}},
        {&single,
         "vw=roads&q=filter&go=go&cnt=1&c0=lanes&x0=eq&v0=2&" + box,
         {"roads where lanes equal to “2” in the area “3.5,0,5.5,1”", "<td>Road 5</td>"},
         {"<td>Road 4</td>"}},
        {&single,
         "vw=roads&q=filter&go=go&cnt=1&c0=lanes&x0=eq&v0=9&" + box,
         {"No rows match lanes equal to “9” in the area “3.5,0,5.5,1”."},
         {}},
        {&single,
         "vw=roads&q=aggregate&cntg=1&gc0=lanes&gx0=none&cnta=1&ac0=id&af0=count&go=go&" + box,
         {area, "<td class=\"qp-num\">1</td>", "&amp;cnto=2" + carried},
         {}},
        // The form alone: the row, no link (there are no results to redo).
        {&single, "vw=roads&q=filter&" + box, {area}, {"qp-any-area", "<table"}},
        {&single,
         "vw=roads&q=filter&go=go&bbox=3.5,0,5.5,1&bbox-crs=EPSG:4326",
         {"<input type=\"hidden\" name=\"bbox-crs\" value=\"EPSG:4326\">",
          carried + "&amp;bbox-crs=EPSG%3A4326"},
         {}},
        // Refusals: the reason instead of the results, the form and its row kept.
        {&single,
         "vw=people&q=filter&go=go&" + box,
         {"<html lang=\"en\">", area,
          "<div class=\"qp-message\" id=\"qp-problem\" role=\"alert\"><p>bbox: only a spatial "
          "dataset can be queried by area; &#39;people&#39; has no registered geometry</p>"},
         {"<table", "O&#39;Brien"}},
        {&single,
         "vw=roads&q=filter&go=go&bbox=170,0,-170,1",
         {"<form id=\"qp-form\"", "value=\"170,0,-170,1\"", "bbox crossing the antimeridian"},
         {"<table"}},
        // The frameset's result page: its paging links carry the box too.
        {&frameset,
         "vw=roads&q=filter&go=go&" + box,
         {">Road 4<", "&amp;go=go" + carried + "&amp;hoff=1"},
         {">Road 5<", "qp-"}},
    };
    for (const Case& c : cases) {
        // The cases share one test, so the query has to be added to each failure to tell which
        // case it belongs to.
        SCOPED_TRACE(c.query);
        const CgiResult r = c.site->get(c.query);
        for (const std::string& text : c.present)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text;
    }
}

// With the security headers on, the page's own policy is the only policy
// line (it holds the frame rule): a web server that joins repeated header
// lines into one (Apache) must not make a policy of two.
TEST(SinglePageLayout, SecurityHeadersSendOnePolicyLine) {
    InstallationOptions options = singleOptions();
    // kSingleMain with the SecurityHeaders element added; the options have to be changed before
    // the installation is made.
    options.mainConfig =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpMain>\n"
        "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n"
        "<PageLayout>single</PageLayout>\n<SecurityHeaders>1</SecurityHeaders>\n"
        "<InstanceConfig name=\"main\" title=\"Main instance\" configPath=\"@INSTANCE@\"/>\n"
        "</queryPumpMain>\n";
    Installation install(options);
    // Form and results are asked for separately, as both must send the same headers.
    for (const char* query : {"vw=notes", "vw=notes&go=go"}) {
        const std::string out = install.get(query).out;
        // The 4 takes in the blank line that ends the headers. Comparing the whole block, not
        // searching it, is what catches a second policy line. Without a blank line, npos + 4 wraps
        // round to 3 and the comparison fails as it should.
        EXPECT_EQ(out.substr(0, out.find("\r\n\r\n") + 4),
                  "Content-type: text/html; charset=utf-8\r\n"
                  "X-Content-Type-Options: nosniff\r\n"
                  "X-Frame-Options: SAMEORIGIN\r\n"
                  "Content-Security-Policy: default-src 'self'; frame-ancestors 'self'; "
                  "base-uri 'self'; form-action 'self'\r\n\r\n")
            << query;
    }
}

// A writer holding the database: the reason, and a link that asks the same
// query again, so the query is not lost.
TEST(SinglePageLayout, BusyDatabaseKeepsTheQueryBehindTryAgain) {
    // A file of its own, because the lock taken below would block every other reader of a shared
    // one. The table can stay empty: the answer must not get as far as rows.
    ScratchDir dir;
    const std::string db = dir.path + "/busy.sqlite";
    createSpatialDatabase(db, "CREATE TABLE t (id INTEGER); CREATE VIEW v AS SELECT id FROM t;");
    InstallationOptions options = singleOptions();
    options.dbPath = db;
    Installation install(options);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    // In rollback-journal mode an exclusive transaction keeps other connections from reading too;
    // BEGIN IMMEDIATE would still let the request read and the page would show results.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Has to stay between BEGIN and ROLLBACK, so that the lock is held for the whole request.
    const CgiResult r = install.get("vw=v&cnt=1&c0=id&x0=gt&v0=1&go=go");
    // The lock is given back before the checks, so a failing check leaves no open transaction
    // behind.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_NE(r.out.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(r.out.find("<p>The data is being updated just now."), std::string::npos) << r.out;
    // The link is the query in the page's own full spelling: in=main is added, q and fmt appear
    // although empty, and the condition id greater than 1 is kept.
    EXPECT_NE(
        r.out.find("<a class=\"qp-retry\" href=\"/cgi-bin/queryPump?in=main&amp;vw=v&amp;q=&amp;"
                   "cnt=1&amp;c0=id&amp;x0=gt&amp;v0=1&amp;fmt=&amp;go=go\">Try again</a>"),
        std::string::npos)
        << r.out;
}

}  // namespace
