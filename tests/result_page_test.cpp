// The HTML result page: paging values and bars byte for byte, truncation,
// cells by storage class, link columns, drill-down cells and their URLs read
// back, and the refusal of anything but a view and its columns.
#include "pages/result_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "query/paging.h"
#include "query/query_sql.h"
#include "query/row_count.h"
#include "support/fixture.h"
#include "support/harness.h"
#include "support/query_context.h"

using namespace qp;
using qptest::QueryContext;

namespace {

// Every expected page starts with this text and is compared byte for byte, so a change to the page
// head, even in its whitespace, fails each test that compares a whole page.
const std::string kHead =
    "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n"
    "<html>\n<head>\n"
    "<meta http-equiv='content-type' content='text/html; charset=UTF-8'>\n"
    "<title>queryPump resultset</title>\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"/qp/style.css\">\n"
    "</head>\n<body>\n";
const std::string kTail = "</body>\n</html>\n";

// The heading with the timestamp replaced by TIME (see withoutTimestamp).
std::string heading(const std::string& view) {
    // The view name is inserted as given. A caller whose name holds markup has to pass the escaped
    // form, as the script case of ResultPageCgi does with &lt;script&gt;.
    return "<h1>[TIME]&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;dataset: " +
           view + "</h1>\n";
}

// Replaces the 19-character timestamp of the heading ("YYYY-MM-DD HH:MM:SS")
// by TIME.
std::string withoutTimestamp(const std::string& page) {
    // The bracket keeps the search away from the truncation lines, which are h1 elements too but
    // start with their text directly.
    const size_t at = page.find("<h1>[");
    // Twenty characters: the timestamp and the closing bracket. A 0 stands for any digit, and
    // every other character must match itself, so only the form is checked, not whether the date
    // exists.
    const std::string shape = "0000-00-00 00:00:00]";
    // Five is the length of the opening tag plus the bracket. The size check keeps every index of
    // the loop inside the page when it ends early.
    bool stamped = at != std::string::npos && page.size() >= at + 5 + shape.size();
    for (size_t i = 0; stamped && i < shape.size(); ++i) {
        const char c = page[at + 5 + i];
        stamped = shape[i] == '0' ? c >= '0' && c <= '9' : c == shape[i];
    }
    EXPECT_TRUE(stamped) << "no timestamp in the heading:\n" << page;
    // The unchanged page still goes to the caller, whose comparison then shows the whole text
    // beside the failure recorded above.
    if (!stamped) return page;
    // Only 19 characters are cut, so the closing bracket stays and the result reads [TIME] as in
    // heading().
    return page.substr(0, at + 5) + "TIME" + page.substr(at + 5 + 19);
}

// The page of a request decoded from a query string.
std::string pageOf(QueryContext& ctx, const std::string& query) {
    // Settings are put into ctx.request.settings before this call and have to outlive the
    // decoding; the tests change them between calls on one context and rely on that.
    ctx.decode(query);
    // The result is dropped on purpose: output written before this point must not become part of
    // the page under test.
    ctx.exchange.takeOutput();
    writeHtmlResultPage(ctx.request);
    return withoutTimestamp(ctx.exchange.takeOutput());
}

// Rows of a single INTEGER column: the values first..last at indexes
// first-1.. (so id 1 is the first, odd row).
std::string idRows(int first, int last) {
    // The class follows the row's index in the whole result, not its place on the page. A page
    // starting at offset 17 therefore opens with id 18 at index 17, an even row. With first
    // greater than last the text is empty.
    std::string rows;
    for (int id = first; id <= last; ++id)
        rows += std::string("<tr>\n<td class=\"result_num_") +
                ((id - 1) % 2 == 0 ? "odd" : "even") + "_row\">" + std::to_string(id) +
                "</td>\n</tr>\n";
    return rows;
}

// The table is left open: a test appends its rows and the closing tag itself, which also gives the
// expected page for a result without rows.
const std::string kIdTable =
    "<table class=\"results_table\">\n<tr>\n<td class=\"results_title\">id</td>\n</tr>\n";

// The paging bar fragments, each written out literally.
const std::string kTopOpen =
    "<table class=\"results_table\" width=\"75%\"><tr><td align=\"left\">\n";
// Apart from the two line breaks this equals the opening of the top bar, so one bar text can serve
// both places in an expected page.
const std::string kBottomOpen =
    "<br><br><table class=\"results_table\" width=\"75%\"><tr><td align=\"left\">\n";
// Expected when the offset is exactly 0. An offset of -5 also shows page 1 but keeps its active
// links, both leading to offset 0.
const std::string kLeftDisabled =
    "<td align=\"left\"><img class=\"icon_disabled\" src=\"/icons/first.png\" "
    "alt=\"prev\"></a></td><td align=\"left\"><img class=\"icon_disabled\" "
    "src=\"/icons/prev.png\" alt=\"prev\"></a></td>";
// Expected when the offset is exactly the start of the last page, for example 20 with 25 rows and
// 10 per page. Offsets 17 and 40 keep the active links instead.
const std::string kRightDisabled =
    "<td align=\"right\"><img class=\"icon_disabled\" src=\"/icons/next.png\" "
    "alt=\"prev\"></a></td><td align=\"right\"><img class=\"icon_disabled\" "
    "src=\"/icons/last.png\" alt=\"prev\"></a></td>";
const std::string kBarClose = "</tr></table><br>\n";

// The url is the query part from the question mark on, already escaped for HTML. The offset comes
// last, so the rest of the link is the same for all four targets.
std::string leftLinks(const std::string& url, int prev) {
    return "<a href=\"/cgi-bin/queryPump" + url +
           "&amp;hoff=0\"><img src=\"/icons/first.png\" alt=\"first\"></a></td><td "
           "align=\"left\">\n<a href=\"/cgi-bin/queryPump" +
           url + "&amp;hoff=" + std::to_string(prev) +
           "\"><img src=\"/icons/prev.png\" alt=\"prev\"></a></td>";
}

// next and last may be equal. At offset 10 of 25 rows with 10 per page, both links lead to offset
// 20.
std::string rightLinks(const std::string& url, int next, int last) {
    return "<td align=\"right\">\n<a href=\"/cgi-bin/queryPump" + url +
           "&amp;hoff=" + std::to_string(next) +
           "\"><img src=\"/icons/next.png\" alt=\"next\"></a></td><td align=\"right\">\n<a "
           "href=\"/cgi-bin/queryPump" +
           url + "&amp;hoff=" + std::to_string(last) +
           "\"><img src=\"/icons/last.png\" alt=\"last\"></a>\n</td>";
}

// The tags on both sides are part of the text, so a search for this cell finds the exact count and
// not a longer one that merely contains it.
std::string countCell(const std::string& text) {
    return "<td class=\"result_page_count\" align=\"center\">" + text + "</td>\n";
}

// The paging links of the roads requests below: the canonical query URL and
// the request's select list.
const std::string kRoadsUrl =
    "?in=main&amp;vw=roads&amp;q=filter&amp;cnt=0&amp;fmt=html&amp;go=go&amp;select=id";

// The next and last links are spelled out instead of being built by rightLinks, so this page is
// checked independently of that helper. 25 rows at 10 per page give three pages, the last starting
// at offset 20.
TEST(ResultPage, FirstPageWritesBothBarsByteForByte) {
    QueryContext ctx;
    // This turns paging on. The tests that leave the setting alone expect pages without any bar.
    ctx.request.settings.MaxRowsPerHtmlPage = 10;
    const std::string bar =
        kLeftDisabled + countCell("Page 1/3 [rows: 1 - 10 / total rows: 25]") +
        "<td align=\"right\">\n<a "
        "href=\"/cgi-bin/queryPump?in=main&amp;vw=roads&amp;q=filter&amp;cnt=0&amp;fmt=html&amp;"
        "go=go&amp;select=id&amp;hoff=10\"><img src=\"/icons/next.png\" alt=\"next\"></a></td><td "
        "align=\"right\">\n<a "
        "href=\"/cgi-bin/queryPump?in=main&amp;vw=roads&amp;q=filter&amp;cnt=0&amp;fmt=html&amp;"
        "go=go&amp;select=id&amp;hoff=20\"><img src=\"/icons/last.png\" alt=\"last\"></a>\n</td>" +
        kBarClose;
    // The same bar is expected twice, above and below the table; only its opening differs.
    EXPECT_EQ(pageOf(ctx, "vw=roads&q=filter&select=id&fmt=html&go=go"),
              kHead + heading("roads") + kTopOpen + bar + kIdTable + idRows(1, 10) + "</table>\n" +
                  kBottomOpen + bar + kTail);
}

TEST(ResultPage, PagingBarsForSeveralPages) {
    struct Case {
        const char* label;
        std::string query;
        // Used for both bars of the page, each with its own opening put in front.
        std::string bar;  // without its opening
        std::string rows;
    };
    // The page number is the offset divided by the page size, plus one: 17 / 10 gives page 2, and
    // -5 / 10 truncates to 0 and gives page 1. Next is offset plus page size, but falls back to
    // the last page's start once it would pass the row count: 17 + 10 exceeds 25, so it becomes
    // 20. Away from the last page, listing ends just before that next offset, hence ids 18 to 20
    // for offset 17.
    const std::vector<Case> cases = {
        {"last page", "hoff=20",
         leftLinks(kRoadsUrl, 10) + countCell("Page 3/3 [rows: 21 - 25 / total rows: 25]") +
             kRightDisabled + kBarClose,
         idRows(21, 25)},
        {"hand-made offset", "hoff=17",
         leftLinks(kRoadsUrl, 7) + countCell("Page 2/3 [rows: 18 - 25 / total rows: 25]") +
             rightLinks(kRoadsUrl, 20, 20) + kBarClose,
         idRows(18, 20)},
        {"middle page", "hoff=10",
         leftLinks(kRoadsUrl, 0) + countCell("Page 2/3 [rows: 11 - 20 / total rows: 25]") +
             rightLinks(kRoadsUrl, 20, 20) + kBarClose,
         idRows(11, 20)},
        {"negative offset", "hoff=-5",
         leftLinks(kRoadsUrl, 0) + countCell("Page 1/3 [rows: -4 - 5 / total rows: 25]") +
             rightLinks(kRoadsUrl, 5, 20) + kBarClose,
         idRows(1, 5)},
        {"offset beyond the end", "hoff=40",
         leftLinks(kRoadsUrl, 30) + countCell("Page 5/3 [rows: 41 - 25 / total rows: 25]") +
             rightLinks(kRoadsUrl, 20, 20) + kBarClose,
         ""},
        {"empty result", "cnt=1&c0=id&x0=lt&v0=0",
         kLeftDisabled + countCell("Page 1/1 [rows: 0 - 0 / total rows: 0]") + kRightDisabled +
             kBarClose,
         ""},
    };
    for (const Case& c : cases) {
        // A new context for each case, so that no condition or offset of an earlier request can
        // carry over.
        QueryContext ctx;
        ctx.request.settings.MaxRowsPerHtmlPage = 10;
        // The extra parameters come last in the request, yet the expected links do not repeat the
        // incoming hoff: each link carries only its own. The empty result has a condition that
        // kRoadsUrl lacks, but both its sides are disabled, so no link is written.
        EXPECT_EQ(pageOf(ctx, "vw=roads&q=filter&select=id&fmt=html&go=go&" + c.query),
                  kHead + heading("roads") + kTopOpen + c.bar + kIdTable + c.rows + "</table>\n" +
                      kBottomOpen + c.bar + kTail)
            << c.label;
    }
}

TEST(ResultPage, TruncationLineAndTheRowAfterTheLimit) {
    QueryContext ctx;
    // The roads view has 25 rows. With a limit of 10 the line is expected above and below the
    // table, and the listing runs to id 11.
    ctx.request.settings.MaxResultSetRows = 10;
    const std::string line = "<h1>Result truncated</h1>\n";
    EXPECT_EQ(
        pageOf(ctx, "vw=roads&select=id&go=go"),
        kHead + heading("roads") + line + kIdTable + idRows(1, 11) + "</table>\n" + line + kTail);

    // With paging the last page also ends one row beyond its count cell.
    ctx.request.settings.MaxRowsPerHtmlPage = 4;
    // The limit of 10 still applies, so paging counts 10 rows: three pages of 4, with offset 8
    // starting the last one.
    const std::string bar = leftLinks(kRoadsUrl, 4) +
                            countCell("Page 3/3 [rows: 9 - 10 / total rows: 10]") + kRightDisabled +
                            kBarClose;
    // On the last page the last listed index equals the row count, here 10, and index 10 is id 11.
    // In a result that is not cut there is no row at that index, so the listing simply ends with
    // the data.
    EXPECT_EQ(pageOf(ctx, "vw=roads&q=filter&select=id&fmt=html&go=go&hoff=8"),
              kHead + heading("roads") + line + kTopOpen + bar + kIdTable + idRows(9, 11) +
                  "</table>\n" + kBottomOpen + bar + line + kTail);

    // Exactly as many rows as the limit: no truncation.
    ctx.request.settings.MaxRowsPerHtmlPage = -1;
    // Truncation needs at least one row more than the limit, so 25 of 25 gives no line, while the
    // limit of 24 below does.
    ctx.request.settings.MaxResultSetRows = 25;
    EXPECT_EQ(pageOf(ctx, "vw=roads&select=id&go=go"),
              kHead + heading("roads") + kIdTable + idRows(1, 25) + "</table>\n" + kTail);

    // An unset label writes the line with empty text.
    ctx.request.settings.MaxResultSetRows = 24;
    // The label is optional. Without a value the h1 elements are still written, so their presence
    // depends on the row count alone and not on the label.
    ctx.request.settings.LabelDataTruncation.reset();
    EXPECT_EQ(pageOf(ctx, "vw=roads&select=id&go=go"), kHead + heading("roads") + "<h1></h1>\n" +
                                                           kIdTable + idRows(1, 25) +
                                                           "</table>\n<h1></h1>\n" + kTail);
}

// The first `cells` cell texts of every row the page lists (the rows after
// the title row of the result table).
std::vector<std::vector<std::string>> listedRows(const std::string& page, size_t cells) {
    // Works by plain text search and relies on the exact tags and line ends of the page. Markup
    // inside a cell is kept as part of its text.
    std::vector<std::vector<std::string>> rows;
    // The paging bars use the same class but carry a width attribute, so this exact tag finds only
    // the result table.
    size_t at = page.find("<table class=\"results_table\">\n");
    // A refused request has no result table and gives an empty list.
    if (at == std::string::npos) return rows;
    // The first closing tag after the opening ends the search, which keeps the rows of the bottom
    // bar out.
    const size_t end = page.find("</table>\n", at);
    // The title cells are td elements with a class as well. Without this step they would be read
    // as the first row.
    at = page.find("</tr>\n", at);  // the title row
    // When no further row exists, find returns npos, the largest size_t, which is never less than
    // end, so the loop ends there too.
    while (at != std::string::npos && (at = page.find("<tr>\n", at)) < end) {
        const size_t rowEnd = page.find("</tr>\n", at);
        std::vector<std::string> row;
        size_t cell = at;
        // Stops at the wanted number of cells or at the end of the row, whichever comes first.
        // Asking for fewer cells than the row has leaves out trailing ones such as the drill-down
        // links.
        while (row.size() < cells && (cell = page.find("<td class=", cell)) < rowEnd) {
            // The first closing angle bracket ends the td tag itself; any tag that follows belongs
            // to the cell's content.
            const size_t open = page.find('>', cell) + 1;
            const size_t close = page.find("</td>\n", open);
            row.push_back(page.substr(open, close - open));
            cell = close;
        }
        rows.push_back(std::move(row));
        // Moving to the row's end lets the next search find the following row instead of this one
        // again.
        at = rowEnd;
    }
    return rows;
}

// The ids listed by a page of a single id column.
std::vector<int> listedIds(const std::string& page) {
    std::vector<int> ids;
    // A row without cells becomes -1, which is no id in these tests, so it shows up as a
    // difference in the comparison. Text that is not a number makes stoi throw.
    for (const std::vector<std::string>& row : listedRows(page, 1))
        ids.push_back(row.empty() ? -1 : std::stoi(row[0]));
    return ids;
}

// Gives an empty list when last is less than first.
std::vector<int> idRange(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Where the counted rows and the row limit meet the page: the count cell,
// the truncation lines and the rows listed.
TEST(ResultPage, RowLimitAndOffsetEdges) {
    struct Case {
        const char* label;
        // A limit of 0 means no limit, as the case with offset 26 uses it.
        int limit, perPage;
        const char* hoff;
        const char* count;  // the count cell's text
        // Depends on the limit and the rows of the whole statement, not on the requested page, so
        // a page that lists nothing can still carry the line.
        bool truncated;
        std::vector<int> ids;
    };
    // The count is cut to the limit before the pages are worked out. Limit 24 of 25 rows gives
    // "total rows: 24", and the last page at offset 20 lists indexes 20 to 24, which are ids 21 to
    // 25. Limit 1 gives a single page that is also the last one, so indexes 0 and 1 appear as ids
    // 1 and 2. Offset 20 with limit 20 lies behind the two counted pages and is called page 3 of
    // 2.
    const std::vector<Case> cases = {
        {"limit exactly at the count", 25, 10, "20", "Page 3/3 [rows: 21 - 25 / total rows: 25]",
         false, idRange(21, 25)},
        {"limit one below the count", 24, 10, "20", "Page 3/3 [rows: 21 - 24 / total rows: 24]",
         true, idRange(21, 25)},
        {"limit one above the count", 26, 10, "20", "Page 3/3 [rows: 21 - 25 / total rows: 25]",
         false, idRange(21, 25)},
        {"offset at the cut count",
         20,
         10,
         "20",
         "Page 3/2 [rows: 21 - 20 / total rows: 20]",
         true,
         {}},
        {"offset past the end of a cut result",
         10,
         4,
         "40",
         "Page 11/3 [rows: 41 - 10 / total rows: 10]",
         true,
         {}},
        {"hand-made offset beyond the last page",
         10,
         4,
         "9",
         "Page 3/3 [rows: 10 - 10 / total rows: 10]",
         true,
         {}},
        {"negative offset of a cut result", 10, 4, "-2", "Page 1/3 [rows: -1 - 2 / total rows: 10]",
         true, idRange(1, 2)},
        {"offset past the end without a limit",
         0,
         4,
         "26",
         "Page 7/7 [rows: 27 - 25 / total rows: 25]",
         false,
         {}},
        {"limit of one row", 1, 4, "0", "Page 1/1 [rows: 1 - 1 / total rows: 1]", true,
         idRange(1, 2)},
    };
    for (const Case& c : cases) {
        QueryContext ctx;
        ctx.request.settings.MaxResultSetRows = c.limit;
        ctx.request.settings.MaxRowsPerHtmlPage = c.perPage;
        const std::string page =
            pageOf(ctx, std::string("vw=roads&select=id&go=go&hoff=") + c.hoff);
        EXPECT_NE(page.find(countCell(c.count)), std::string::npos) << c.label << "\n" << page;
        const std::string line = "<h1>Result truncated</h1>\n";
        const size_t first = page.find(line);
        EXPECT_EQ(first != std::string::npos, c.truncated) << c.label;
        if (c.truncated) {
            // The line has to appear a second time, below the table; starting one character later
            // skips the first match.
            EXPECT_NE(page.find(line, first + 1), std::string::npos) << c.label;
        }
        EXPECT_EQ(listedIds(page), c.ids) << c.label;
    }
}

// A page is the slice of the rows that stepping the whole statement gives, so
// paging through a query ordered over equal values lists every row once and
// in the same order; over a sort too large for memory as well.
class ResultPageSlices : public ::testing::Test {
  protected:
    // Runs once for the whole suite, because filling 100000 rows for each test would be slow. The
    // tests only read the file.
    static void SetUpTestSuite() {
        // The process id keeps test runs going on at the same time from writing the same file.
        path_ = "/tmp/qp-slices-" + std::to_string(getpid()) + ".sqlite";
        // grp takes only 0, 1 and 2, so a sort on it leaves about 33333 equal rows in each block.
        // name repeats after 1000 rows, since 31 and 1000 share no divisor, which gives 1000 names
        // with 100 rows each. A page can therefore match the whole listing only if ties come out
        // in the same order every time.
        qptest::createSpatialDatabase(path_, R"SQL(
CREATE TABLE ties_t (id INTEGER PRIMARY KEY, grp INTEGER, name TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO ties_t SELECT i, (i * 7919) % 3, printf('name %04d', (i * 31) % 1000) FROM n;
CREATE VIEW ties AS SELECT * FROM ties_t;
)SQL");
    }
    static void TearDownTestSuite() { std::remove(path_.c_str()); }
    // Static because the suite's set-up and tear-down are static and share the name with the
    // tests.
    static std::string path_;
};
std::string ResultPageSlices::path_;

TEST_F(ResultPageSlices, PagesAreSlicesOfTheWholeStatement) {
    struct Case {
        const char* label;
        std::string query;
        int limit;
        // Every offset has to reach at least one row; the test stops on an expected page that is
        // empty.
        std::vector<int> offsets;
    };
    // The offsets aim at the borders. Sorted by grp, the blocks change at rows 33333 and 66666, so
    // the pages at 33330 and 66660 hold two values. Offset 99975 is no multiple of the page size,
    // and -7 leaves just the first three rows. With the limit of 70000, offset 69990 is the last
    // page and includes the row after the limit. The 1000 groups end with the page at 990.
    const std::vector<Case> cases = {
        {"no order", "vw=ties&go=go", 0, {0, 50000, 99990}},
        {"ordered over three values",
         "vw=ties&cnto=1&o0=grp&go=go",
         0,
         {0, 33320, 33330, 66660, 99975, -7}},
        {"ordered over two columns with ties",
         "vw=ties&select=id,name&cnto=2&o0=name&o1=grp&go=go",
         0,
         {0, 40, 50000, 99990}},
        {"ordered and cut", "vw=ties&cnto=1&o0=grp&go=go", 70000, {0, 66660, 69990}},
        {"groups",
         "vw=ties&q=aggregate&cntg=1&gc0=name&cnta=1&ac0=grp&af0=sum&go=go",
         0,
         {0, 500, 990}},
    };
    for (const Case& c : cases) {
        QueryContext ctx(path_);
        ctx.request.settings.MaxResultSetRows = c.limit;
        ctx.request.settings.MaxRowsPerHtmlPage = 10;
        ctx.decode(c.query);
        // Prepared from the request without an offset, this gives the full listing that each page
        // is cut from.
        Statement whole = prepareRequestQuery(ctx.request);
        ASSERT_TRUE(whole) << c.label;
        // Taken from the statement, so it does not count the drill-down column that the page adds
        // to an aggregate result.
        const size_t columns = static_cast<size_t>(sqlite3_column_count(whole.get()));
        const std::vector<std::vector<std::string>> rows = QueryContext::rows(whole.get());
        for (int hoff : c.offsets) {
            // The same cut the page makes: the count is the limit if the statement has more rows
            // than that, otherwise the real number of rows. With 100000 rows and a limit of 70000,
            // paging works with 70000.
            const PagingValues paging = computePaging(
                c.limit > 0 && static_cast<long long>(rows.size()) > c.limit ? c.limit
                                                                             : rows.size(),
                10, hoff);
            std::vector<std::vector<std::string>> expected;
            // A negative offset starts at the first row. The second bound is needed because on the
            // last page lastIndex equals the count, which is one past the end when nothing was
            // cut.
            for (long long i = std::max(paging.H, 0LL);
                 i <= paging.lastIndex && i < static_cast<long long>(rows.size()); ++i)
                expected.push_back(rows[static_cast<size_t>(i)]);
            // Two empty lists would compare equal and prove nothing, so each offset must expect
            // some rows.
            ASSERT_FALSE(expected.empty()) << c.label << " hoff=" << hoff;
            EXPECT_EQ(listedRows(pageOf(ctx, c.query + "&hoff=" + std::to_string(hoff)), columns),
                      expected)
                << c.label << " hoff=" << hoff;
        }
    }
}

// The first request matches no id and shows that a table with only its title row is still opened
// and closed. The second one shows a value of each storage class.
TEST(ResultPage, CellsByStorageClassWrittenAsStored) {
    QueryContext ctx;
    EXPECT_EQ(pageOf(ctx, "vw=roads&select=id,name,km,ref,geom&cnt=1&c0=id&x0=in&go=go"),
              kHead + heading("roads") +
                  "<table class=\"results_table\">\n<tr>\n<td class=\"results_title\">id</td>\n<td "
                  "class=\"results_title\">name</td>\n<td class=\"results_title\">km</td>\n<td "
                  "class=\"results_title\">ref</td>\n<td class=\"results_title\">geom</td>\n</tr>\n"
                  "</table>\n" +
                  kTail);
    const std::string page =
        pageOf(ctx, "vw=roads&select=id,name,km,ref,geom&cnt=1&c0=id&x0=le&v0=5&go=go");
    // Integers and reals get the numeric class, reals with five decimals, so 1.5 reads 1.50000.
    // Text keeps the plain class, and a blob is shown only as the word BLOB.
    EXPECT_NE(page.find("<tr>\n<td class=\"result_num_odd_row\">1</td>\n"
                        "<td class=\"result_odd_row\">Road 1</td>\n"
                        "<td class=\"result_num_odd_row\">1.50000</td>\n"
                        "<td class=\"result_odd_row\">R1</td>\n"
                        "<td class=\"result_odd_row\">BLOB</td>\n</tr>\n"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<tr>\n<td class=\"result_num_even_row\">4</td>\n"
                        "<td class=\"result_even_row\">Road 4</td>\n"
                        "<td class=\"result_num_even_row\">6.00000</td>\n"
                        "<td class=\"result_even_row\">R4</td>\n"
                        "<td class=\"result_even_row\">BLOB</td>\n</tr>\n"),
              std::string::npos)
        << page;
    // NULL is written as a word in the plain class, whatever the column usually holds: here it
    // stands in the ref column, just before geom.
    EXPECT_NE(
        page.find("<td class=\"result_odd_row\">NULL</td>\n<td class=\"result_odd_row\">BLOB"),
        std::string::npos);

    // Stored markup and quotes reach the page unchanged; only the title
    // names come from the database too.
    EXPECT_EQ(pageOf(ctx, "vw=people&select=name,note&cnt=1&c0=id&x0=ge&v0=2&cnto=1&o0=id&go=go"),
              kHead + heading("people") +
                  "<table class=\"results_table\">\n<tr>\n<td class=\"results_title\">name</td>\n"
                  "<td class=\"results_title\">note</td>\n</tr>\n"
                  "<tr>\n<td class=\"result_odd_row\">O'Brien</td>\n"
                  "<td class=\"result_odd_row\"><i>quiet</i></td>\n</tr>\n"
                  "<tr>\n<td class=\"result_even_row\">Bob</td>\n"
                  "<td class=\"result_even_row\">NULL</td>\n</tr>\n"
                  "<tr>\n<td class=\"result_odd_row\">NULL</td>\n"
                  "<td class=\"result_odd_row\">no name</td>\n</tr>\n"
                  "<tr>\n<td class=\"result_even_row\">Cleo</td>\n"
                  "<td class=\"result_even_row\">a \"quoted\" note</td>\n</tr>\n"
                  "</table>\n" +
                  kTail);
}

TEST(ResultPage, LinkColumns) {
    QueryContext ctx;
    const std::string page = pageOf(ctx, "vw=towns&select=hl_url&go=go");
    // In a link column a text value serves as both target and label. A value that is itself markup
    // is written unchanged instead, and NULL stays the plain word without a link.
    EXPECT_EQ(page,
              kHead + heading("towns") +
                  "<table class=\"results_table\">\n<tr>\n<td class=\"results_title\">hl_url</td>\n"
                  "</tr>\n"
                  "<tr>\n<td class=\"result_odd_row\"><a href=\"http://example.org/northam\" "
                  "target=\"_blank\">http://example.org/northam</a></td>\n</tr>\n"
                  "<tr>\n<td class=\"result_even_row\"><a href=\"http://example.org/southby\" "
                  "target=\"_blank\">http://example.org/southby</a></td>\n</tr>\n"
                  "<tr>\n<td class=\"result_odd_row\"><b>no link</b></td>\n</tr>\n"
                  "<tr>\n<td class=\"result_even_row\">NULL</td>\n</tr>\n"
                  "<tr>\n<td class=\"result_odd_row\"><a href=\"http://example.org/westfield\" "
                  "target=\"_blank\">http://example.org/westfield</a></td>\n</tr>\n"
                  "<tr>\n<td class=\"result_even_row\"><a href=\"http://example.org/nether\" "
                  "target=\"_blank\">http://example.org/nether</a></td>\n</tr>\n"
                  "</table>\n" +
                  kTail);
}

TEST(ResultPage, LinkColumnNames) {
    const std::string path = "/tmp/qp-links-" + std::to_string(getpid()) + ".sqlite";
    // The columns cover the naming rule from both sides: hl followed by an underscore makes a link
    // column in any letter case, while hl alone and h_l do not. The values cover the exceptions:
    // markup keeps its surrounding blanks, an empty text still becomes a link, and a number stays
    // an ordinary numeric cell.
    qptest::createSpatialDatabase(
        path,
        "CREATE VIEW links AS SELECT 'u1' AS \"hl_\", 'u2' AS hl, 'u3' AS HL_url, "
        "'u4' AS hL_x, 'u5' AS h_l, ' \t<p>x</p>\t ' AS hl_markup, '' AS hl_empty, 7 AS hl_num;");
    QueryContext ctx(path);
    EXPECT_EQ(pageOf(ctx, "vw=links&go=go"),
              kHead + heading("links") +
                  "<table class=\"results_table\">\n<tr>\n"
                  "<td class=\"results_title\">hl_</td>\n<td class=\"results_title\">hl</td>\n"
                  "<td class=\"results_title\">HL_url</td>\n<td class=\"results_title\">hL_x</td>\n"
                  "<td class=\"results_title\">h_l</td>\n"
                  "<td class=\"results_title\">hl_markup</td>\n"
                  "<td class=\"results_title\">hl_empty</td>\n"
                  "<td class=\"results_title\">hl_num</td>\n</tr>\n<tr>\n"
                  "<td class=\"result_odd_row\"><a href=\"u1\" target=\"_blank\">u1</a></td>\n"
                  "<td class=\"result_odd_row\">u2</td>\n"
                  "<td class=\"result_odd_row\"><a href=\"u3\" target=\"_blank\">u3</a></td>\n"
                  "<td class=\"result_odd_row\"><a href=\"u4\" target=\"_blank\">u4</a></td>\n"
                  "<td class=\"result_odd_row\">u5</td>\n"
                  "<td class=\"result_odd_row\"> \t<p>x</p>\t </td>\n"
                  "<td class=\"result_odd_row\"><a href=\"\" target=\"_blank\"></a></td>\n"
                  "<td class=\"result_num_odd_row\">7</td>\n"
                  "</tr>\n</table>\n" +
                  kTail);
    // Reached even after a failed expectation, since EXPECT_EQ does not leave the test.
    std::remove(path.c_str());
}

TEST(ResultPage, MarkupText) {
    // Text counts as markup when, after spaces and tabs are trimmed at both ends, it starts with
    // an opening and ends with a closing angle bracket and these are two separate characters. So
    // <> passes but a single bracket fails. Line breaks are not trimmed, and nothing checks that
    // the tag is well formed.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"<b>x</b>", true},   {" \t<b>x</b> \t", true},
        {"<>", true},         {"<", false},
        {">", false},         {"", false},
        {" \t ", false},      {"x<b>", false},
        {"<b>x", false},      {"\n<b>\n", false},
        {"<a href=x>", true},
    };
    // The square brackets in the message make leading and trailing blanks of the failing text
    // visible.
    for (auto [text, markup] : cases) EXPECT_EQ(isMarkupText(text), markup) << "[" << text << "]";
}

TEST(ResultPage, CountResultRowsLeavesTheStatementAtItsStart) {
    QueryContext ctx;
    // The order makes the first row known: reading id 1 after the count shows that the statement
    // is back at its start.
    Statement statement = prepareStatement(ctx.request.db, "SELECT id FROM roads ORDER BY id");
    ASSERT_TRUE(statement);
    struct Case {
        int limit;
        long long count;
        int truncated;
    };
    // Limits of -1 and 0 count everything. A limit of 24 stops at 24 and reports more rows, while
    // 25 and 26 both give 25 and report none, so a limit that is just reached is not a truncation.
    for (Case c : {Case{-1, 25, 0}, Case{0, 25, 0}, Case{25, 25, 0}, Case{26, 25, 0},
                   Case{24, 24, 1}, Case{1, 1, 1}}) {
        const std::optional<RowCount> count = countResultRows(statement.get(), c.limit);
        ASSERT_TRUE(count) << c.limit;
        EXPECT_EQ(count->rows, c.count) << c.limit;
        EXPECT_EQ(count->more, c.truncated == 1) << c.limit;
        // The page steps the statement it has just counted, so the first step after counting must
        // deliver the first row and not continue from where counting stopped.
        ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(statement.get(), 0), 1);
        // Gives the next case a statement that is not in the middle of its rows.
        sqlite3_reset(statement.get());
    }
    Statement empty = prepareStatement(ctx.request.db, "SELECT id FROM roads WHERE 0");
    const std::optional<RowCount> count = countResultRows(empty.get(), 5);
    // The optional tells a failed count from an empty result: no rows is a valid count of 0, so it
    // must hold a value.
    ASSERT_TRUE(count);
    EXPECT_EQ(count->rows, 0);
    EXPECT_FALSE(count->more);
}

TEST(ResultPage, PagingValues) {
    struct Case {
        long long N;
        int P, hoff;
        PagingValues v;  // N and P are taken from the case
    };
    // The arguments are positional and mostly of one type, so their order has to be watched when a
    // case is added. N and P stay unset here, because the loop checks them against the case
    // itself.
    auto values = [](long long H, long long pages, long long endRow, long long curPage,
                     long long prevOff, long long lastOff, long long nextOff, int firstFlag,
                     int lastFlag, long long lastIndex) {
        PagingValues v;
        v.H = H;
        v.pages = pages;
        v.endRow = endRow;
        v.curPage = curPage;
        v.prevOff = prevOff;
        v.lastOff = lastOff;
        v.nextOff = nextOff;
        v.firstFlag = firstFlag;
        v.lastFlag = lastFlag;
        v.lastIndex = lastIndex;
        return v;
    };
    // Kept as long long so that the expected sums and differences near the int limits are computed
    // in 64 bits.
    const long long max = INT_MAX, min = INT_MIN;
    // On the last page lastIndex is N, otherwise it is nextOff - 1: offset 0 gives 10 and 9,
    // offset -5 gives 5 and 4. Without paging it is N too. prevOff does not fall below 0, and
    // endRow is the smaller of H + P and N. 20 rows at 10 per page make exactly two pages, with
    // the last one at offset 10.
    const std::vector<Case> cases = {
        {25, 10, 0, values(0, 3, 10, 0, 0, 20, 10, 1, 0, 9)},
        {25, 10, 20, values(20, 3, 25, 2, 10, 20, 20, 0, 1, 25)},
        {25, 10, 17, values(17, 3, 25, 1, 7, 20, 20, 0, 0, 19)},
        {20, 10, 10, values(10, 2, 20, 1, 0, 10, 20, 0, 1, 20)},
        // An empty result is one page: no next or last page.
        {0, 10, 0, values(0, 1, 0, 0, 0, 0, 0, 1, 1, 0)},
        {25, 10, -5, values(-5, 3, 5, 0, 0, 20, 5, 0, 0, 4)},
        {25, 0, 7, values(0, 0, 0, 0, 0, 0, 0, 0, 0, 25)},
        {25, -1, 7, values(0, 0, 0, 0, 0, 0, 0, 0, 0, 25)},
        // Extremes: exact 64-bit results, no overflow.
        {25, 10, INT_MAX, values(max, 3, 25, max / 10, max - 10, 20, 20, 0, 0, 19)},
        {25, 10, INT_MIN, values(min, 3, min + 10, min / 10, 0, 20, min + 10, 0, 0, min + 9)},
        {25, INT_MAX, INT_MAX, values(max, 1, 25, 1, 0, 0, 0, 0, 0, -1)},
        {25, INT_MAX, 0, values(0, 1, 25, 0, 0, 0, 0, 1, 1, 25)},
        {0, INT_MAX, INT_MIN, values(min, 1, -1, -1, 0, 0, -1, 0, 0, -2)},
    };
    for (const Case& c : cases) {
        PagingValues v = computePaging(c.N, c.P, c.hoff);
        const std::string label = "N=" + std::to_string(c.N) + " P=" + std::to_string(c.P) +
                                  " hoff=" + std::to_string(c.hoff);
        EXPECT_EQ(v.N, c.N) << label;
        EXPECT_EQ(v.P, c.P) << label;
        EXPECT_EQ(v.H, c.v.H) << label;
        EXPECT_EQ(v.lastIndex, c.v.lastIndex) << label;
        // With P of 0 or less only the counts, H and lastIndex are compared, so the zeros in those
        // cases are just fillers.
        if (c.P <= 0) continue;  // nothing else is used without paging
        EXPECT_EQ(v.pages, c.v.pages) << label;
        EXPECT_EQ(v.endRow, c.v.endRow) << label;
        EXPECT_EQ(v.curPage, c.v.curPage) << label;
        EXPECT_EQ(v.prevOff, c.v.prevOff) << label;
        EXPECT_EQ(v.lastOff, c.v.lastOff) << label;
        EXPECT_EQ(v.nextOff, c.v.nextOff) << label;
        EXPECT_EQ(v.firstFlag, c.v.firstFlag) << label;
        EXPECT_EQ(v.lastFlag, c.v.lastFlag) << label;
    }
}

TEST(ResultPage, ExtremeOffsetsWriteExactNumbers) {
    QueryContext ctx;
    ctx.request.settings.MaxRowsPerHtmlPage = INT_MAX;
    // The number does not fit an int and is expected to end at INT_MAX. The first row is then
    // INT_MAX + 1 = 2147483648, which needs 64 bits, and the page is INT_MAX / INT_MAX + 1 = 2.
    std::string page = pageOf(ctx, "vw=roads&select=id&go=go&hoff=99999999999");
    EXPECT_NE(page.find(countCell("Page 2/1 [rows: 2147483648 - 25 / total rows: 25]")),
              std::string::npos)
        << page;
    // The id column is numeric, so any listed row would contain this class.
    EXPECT_EQ(page.find("<td class=\"result_num"), std::string::npos);  // no row listed
    // The other end stops at INT_MIN: the first row is INT_MIN + 1, the end row is INT_MIN +
    // INT_MAX = -1, and the page number is -1 + 1 = 0.
    page = pageOf(ctx, "vw=roads&select=id&go=go&hoff=-99999999999");
    EXPECT_NE(page.find(countCell("Page 0/1 [rows: -2147483647 - -1 / total rows: 25]")),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("&amp;hoff=-1\"><img src=\"/icons/next.png\""), std::string::npos);
    EXPECT_EQ(page.find("<td class=\"result_num"), std::string::npos);
}

TEST(ResultPage, GroupValueText) {
    QueryContext ctx;
    // Several names occur twice in different letter case, and the values cover integer, real,
    // text, blob and NULL, so both the choice of the column and the formatting are tested.
    Statement statement = prepareStatement(
        ctx.request.db,
        "SELECT 1 AS a, 2.5 AS b, 'x' AS c, NULL AS d, x'00' AS e, -0.125 AS f, "
        "9223372036854775807 AS g, 'later' AS A, NULL AS C, 1.234567 AS h, -1e300 AS i");
    // The values are read from the current row, so the statement has to stand on one before
    // groupValueText is called.
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    // Blob, NULL and an unknown name all give no value. Reals are rounded to five decimals, so
    // 1.234567 becomes 1.23457, while the largest 64-bit integer keeps all its digits.
    const std::vector<std::pair<const char*, Text>> cases = {
        {"a", "later"},    // the last matching column with a value decides
        {"B", "2.50000"},  // names compare ignoring case
        {"c", "x"},        // a later NULL does not decide
        {"d", std::nullopt}, {"e", std::nullopt},  {"f", "-0.12500"}, {"g", "9223372036854775807"},
        {"h", "1.23457"},    {"zz", std::nullopt},
    };
    for (const auto& [name, value] : cases)
        EXPECT_EQ(groupValueText(name, statement.get()), value) << name;
}

// The drill-down cell of one row, written out literally around its URL.
std::string drillDownCell(const std::string& url, bool odd, bool spatial) {
    // The links differ in more than their format: only HTML and XML open a new window. The blanks
    // between and after them count as well, because the cell is compared byte for byte.
    std::string cell = std::string("<td class=\"result_num_") + (odd ? "odd" : "even") + "_row\">";
    cell += "<a class=\"drill_down_anchor\" href=\"" + url +
            "&amp;fmt=html&amp;go=go\" target=\"_blank\">HTML</a>  ";
    cell += "<a class=\"drill_down_anchor\" href=\"" + url +
            "&amp;fmt=xml&amp;go=go\" target=\"_blank\">XML</a>  ";
    cell += "<a class=\"drill_down_anchor\" href=\"" + url +
            "&amp;fmt=xmlzip&amp;go=go\">XML-zip</a>  ";
    cell += "<a class=\"drill_down_anchor\" href=\"" + url + "&amp;fmt=csv&amp;go=go\">CSV</a>  ";
    // The SHP link is expected on spatial views only; on others a single blank takes its place.
    if (spatial)
        cell +=
            "<a class=\"drill_down_anchor\" href=\"" + url + "&amp;fmt=shp&amp;go=go\">SHP</a> ";
    else
        cell += " ";
    return cell + "</td>\n";
}

TEST(ResultPage, AggregatePageOnAPlainView) {
    QueryContext ctx;
    // Ends right after the operator's parameter name, because the operator depends on the group:
    // eq with the value, or in with an empty value for the NULL group.
    const std::string url =
        "/cgi-bin/queryPump?in=main&amp;vw=people&amp;q=filter&amp;cnt=1&amp;c0=age&amp;x0=";
    // The drilled-down rows are ordered by the group column first and the aggregated column
    // second; cnto follows the columns it counts.
    const std::string order = "&amp;o0=age&amp;o1=id&amp;cnto=2";
    EXPECT_EQ(
        pageOf(ctx, "vw=people&q=aggregate&cntg=1&gc0=age&cnta=1&ac0=id&af0=count&fmt=html&go=go"),
        kHead + heading("people") +
            "<table class=\"results_table\">\n<tr>\n<td class=\"results_title\">age</td>\n"
            "<td class=\"results_title\">count(id)</td>\n"
            "<td class=\"results_title\">DrillDown</td>\n</tr>\n"
            "<tr>\n<td class=\"result_odd_row\">NULL</td>\n<td "
            "class=\"result_num_odd_row\">1</td>\n" +
            drillDownCell(url + "in&amp;v0=" + order, true, false) +
            "</tr>\n"
            "<tr>\n<td class=\"result_num_even_row\">22</td>\n"
            "<td class=\"result_num_even_row\">1</td>\n" +
            drillDownCell(url + "eq&amp;v0=22" + order, false, false) +
            "</tr>\n"
            "<tr>\n<td class=\"result_num_odd_row\">34</td>\n"
            "<td class=\"result_num_odd_row\">2</td>\n" +
            drillDownCell(url + "eq&amp;v0=34" + order, true, false) +
            "</tr>\n"
            "<tr>\n<td class=\"result_num_even_row\">51</td>\n"
            "<td class=\"result_num_even_row\">1</td>\n" +
            drillDownCell(url + "eq&amp;v0=51" + order, false, false) + "</tr>\n</table>\n" +
            kTail);
}

TEST(ResultPage, DrillDownCellOnASpatialView) {
    QueryContext ctx;
    // The request filters its groups with ne and lk and its sum with gt. The drill-down URL
    // carries none of these: each group column is compared by eq with the value of its own row,
    // and the limit on the sum is gone.
    const std::string page = pageOf(
        ctx,
        "vw=towns&q=aggregate&cntg=2&gc0=region&gx0=ne&gv0=South&gc1=name&gx1=lk&gv1=o&cnta=1&"
        "ac0=population&af0=sum&hc0=gt&hv0=1000&fmt=html&go=go");
    // The second group (Northam sorts first): region North, name O'Brien Town,
    // escaped in the URL.
    const std::string url =
        "/cgi-bin/"
        "queryPump?in=main&amp;vw=towns&amp;q=filter&amp;cnt=2&amp;c0=region&amp;x0=eq&amp;"
        "v0=North&amp;c1=name&amp;x1=eq&amp;v1=O%27Brien+Town&amp;o0=region&amp;o1=name&amp;"
        "o2=population&amp;cnto=3";
    // The row must be directly followed by the end of the table, so this also checks that it is
    // the last group.
    EXPECT_NE(page.find("<tr>\n<td class=\"result_even_row\">North</td>\n"
                        "<td class=\"result_even_row\">O'Brien Town</td>\n"
                        "<td class=\"result_num_even_row\">3000</td>\n" +
                        drillDownCell(url, false, true) + "</tr>\n</table>\n"),
              std::string::npos)
        << page;
}

// The rows a drill-down URL selects, read back as a new request.
std::vector<std::vector<std::string>> drillDownRows(const std::string& url) {
    std::string query = url.substr(url.find('?') + 1);
    // The search goes on behind the ampersand just written, so text that was escaped twice is
    // unescaped by one level only, as a browser does it.
    for (size_t at = query.find("&amp;"); at != std::string::npos; at = query.find("&amp;", at + 1))
        query.replace(at, 5, "&");
    // A context of its own, so that nothing from the aggregate request helps: the URL alone must
    // describe the group.
    QueryContext ctx;
    ctx.decode(query + "&fmt=html&go=go");
    EXPECT_EQ(ctx.request.q, std::string("filter"));
    Statement statement = prepareRequestQuery(ctx.request);
    // The fatal ASSERT form cannot be used here, since it returns without a value and this
    // function has a result.
    EXPECT_TRUE(statement) << query;
    return QueryContext::rows(statement.get());
}

TEST(ResultPage, DrillDownUrlsReadBackGiveTheRowsOfTheirGroup) {
    struct Case {
        const char* label;
        std::string query;
        // Parallel to rowColumns: entry k of both lists names the same column, first in the
        // aggregate result, then in the rows of the view.
        std::vector<int> groupColumns;  // result columns of the group values
        int countColumn;                // result column of count(id)
        std::vector<int> rowColumns;    // the same columns in the drilled-down rows
    };
    // The drilled-down rows have all columns of the view, as no select list is given, so their
    // indexes differ from those of the aggregate: region is column 0 there and column 3 in towns.
    // The real groups matter because their value passes through text with five decimals and must
    // still equal the stored number.
    const std::vector<Case> cases = {
        {"text groups with a NULL group",
         "vw=towns&q=aggregate&gc0=region&ac0=id&af0=count",
         {0},
         1,
         {3}},
        {"integer groups with a NULL group",
         "vw=people&q=aggregate&gc0=age&ac0=id&af0=count",
         {0},
         1,
         {2}},
        {"real groups (five decimals)",
         "vw=roads&q=aggregate&gc0=km&ac0=id&af0=count",
         {0},
         1,
         {3}},
        {"two group columns, one with NULLs",
         "vw=roads&q=aggregate&cntg=2&gc0=lanes&gc1=ref&cnta=1&ac0=id&af0=count",
         {0, 1},
         2,
         {2, 4}},
    };
    for (const Case& c : cases) {
        QueryContext ctx;
        ctx.decode(c.query);
        Statement statement = prepareRequestQuery(ctx.request);
        ASSERT_TRUE(statement) << c.label;
        int groups = 0;
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            ++groups;
            std::vector<std::string> values;
            for (int column : c.groupColumns) {
                const unsigned char* text = sqlite3_column_text(statement.get(), column);
                // sqlite3_column_text returns a null pointer for NULL. The word is used so that
                // the value can be compared with the text of the drilled-down rows.
                values.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            const int count = sqlite3_column_int(statement.get(), c.countColumn);
            // The URL is built from the row the statement currently stands on, so this has to
            // happen before the next step.
            auto rows = drillDownRows(buildDrillDownUrl(ctx.request, statement.get()));
            // The number of rows shows that none of the group is lost, and the comparison below
            // shows that none of another group slips in.
            EXPECT_EQ(static_cast<int>(rows.size()), count) << c.label << " group " << values[0];
            for (const auto& r : rows)
                for (size_t k = 0; k < values.size(); ++k)
                    EXPECT_EQ(r[static_cast<size_t>(c.rowColumns[k])], values[k]) << c.label;
        }
        // Guards against a loop that checked little or nothing: every query has to produce at
        // least three groups.
        EXPECT_GT(groups, 2) << c.label;
    }
}

TEST(ResultPage, RefusedRequestGetsHeadHeadingAndClosingTagsOnly) {
    QueryContext ctx;
    // The name exists in the database but is a table, and only views are answered with rows.
    EXPECT_EQ(pageOf(ctx, "vw=plain_table&go=go"),
              kHead + heading("plain_table") + "</table>\n" + kTail);
    // A statement the database rejects is answered the same way.
    EXPECT_EQ(pageOf(ctx, "vw=towns&q=aggregate&cntg=1&cnta=1&go=go"),
              kHead + heading("towns") + "</table>\n" + kTail);
}

// End to end through the CGI binary.
class ResultPageCgi : public ::testing::Test {
  protected:
    // Returns the page without the HTTP header, after checking that the program ended normally,
    // wrote nothing to its error output and sent exactly this header first.
    std::string body(const qptest::Installation& install, const std::string& query) {
        qptest::CgiResult r = install.get(query);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << query;
        // With a start position of 0, rfind can match only at the very beginning.
        EXPECT_EQ(r.out.rfind("Content-type: text/html\r\n\r\n", 0), 0u) << query;
        return withoutTimestamp(qptest::responseBody(r.out));
    }
};

TEST_F(ResultPageCgi, ReflectedScriptsAndNonViewsAreRefused) {
    qptest::Installation install;
    struct Case {
        std::string query;
        std::string view;  // as the heading writes it
    };
    const std::vector<Case> cases = {
        {"in=main&vw=people&q=filter&select=%3Cscript%3Ealert(1)%3C%2Fscript%3E&fmt=html&go=go",
         "people"},
        {"in=main&vw=towns&q=aggregate&cntg=1&gc0=%3Cimg+src%3Dx+onerror%3Dalert(1)%3E&gx0=any&"
         "cnta=1&fmt=html&go=go",
         "towns"},
        {"in=main&vw=people&cnt=1&c0=%3Cscript%3Ex%3C%2Fscript%3E&x0=in&go=go", "people"},
        {"in=main&vw=people&cnto=1&o0=%3Cscript%3Ex%3C%2Fscript%3E&go=go", "people"},
        {"in=main&vw=plain_table&go=go", "plain_table"},
        {"in=main&vw=sqlite_master&go=go", "sqlite_master"},
        {"in=main&vw=pragma_database_list&go=go", "pragma_database_list"},
        {"in=main&vw=spatial_ref_sys&go=go", "spatial_ref_sys"},
        {"in=main&vw=%3Cscript%3Ealert(%27x%27)%3C%2Fscript%3E%22%26&go=go",
         "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;"},
    };
    for (const Case& c : cases) {
        const std::string page = body(install, c.query);
        // Comparing the whole page shows that the refused parameter is not repeated anywhere; only
        // the view name comes back, escaped, in the heading.
        EXPECT_EQ(page, kHead + heading(c.view) + "</table>\n" + kTail) << c.query;
        EXPECT_EQ(page.find("<script"), std::string::npos);
        EXPECT_EQ(page.find("<img"), std::string::npos);
    }
}

// The query string of the top bar's next-page link, as written ("&amp;").
std::string nextPageLink(const std::string& page) {
    // Matches an active link only, because the disabled bar has an image directly in the cell. The
    // top bar comes first in the page, so its link is the one found.
    const std::string marker = "<td align=\"right\">\n<a href=\"/cgi-bin/queryPump?";
    const size_t at = page.find(marker);
    // An empty result means that the page offers no next page.
    if (at == std::string::npos) return std::string();
    std::string link = page.substr(at + marker.size());
    return link.substr(0, link.find('"'));
}

// A link's query string as the browser sends it.
std::string unescapeAmpersands(std::string link) {
    // Searching on from behind each replaced ampersand avoids unescaping the same place twice.
    for (size_t p = link.find("&amp;"); p != std::string::npos; p = link.find("&amp;", p + 1))
        link.replace(p, 5, "&");
    return link;
}

TEST_F(ResultPageCgi, PagingLinksLeadToTheNextPage) {
    qptest::InstallationOptions options;
    // The CGI program runs with its own settings, so the page size goes in through the
    // installation and not through a request object.
    options.settings["MaxRowsPerHtmlPage"] = "10";
    qptest::Installation install(options);
    std::string page = body(install, "in=main&vw=roads&q=filter&cnt=1&c0=lanes&x0=ge&v0=2&go=go");
    // lanes is 1 for the six ids divisible by 4, which leaves 19 of the 25 roads and two pages.
    EXPECT_NE(page.find(countCell("Page 1/2 [rows: 1 - 10 / total rows: 19]")), std::string::npos);
    const std::string next = nextPageLink(page);
    ASSERT_FALSE(next.empty()) << page;
    // The condition has to travel with the link, or page 2 would count all roads. fmt is present
    // but empty because the request did not give one.
    EXPECT_EQ(next,
              "in=main&amp;vw=roads&amp;q=filter&amp;cnt=1&amp;c0=lanes&amp;x0=ge&amp;v0=2&amp;"
              "fmt=&amp;go=go&amp;hoff=10");
    page = body(install, unescapeAmpersands(next));
    EXPECT_NE(page.find(countCell("Page 2/2 [rows: 11 - 19 / total rows: 19]")), std::string::npos)
        << page;
    // Id 18 is the 14th matching road, at index 13 and so an even row; id 25 is the 19th, at index
    // 18 and so odd. The colouring therefore continues from page 1.
    EXPECT_NE(page.find("<tr>\n<td class=\"result_num_even_row\">18</td>\n"), std::string::npos);
    EXPECT_NE(page.find("<tr>\n<td class=\"result_num_odd_row\">25</td>\n"), std::string::npos);
}

// Page 2 of an ordered query with a select list must continue the same
// listing: same columns, same order.
TEST_F(ResultPageCgi, PagingLinksKeepTheSelectListAndTheOrder) {
    qptest::InstallationOptions options;
    options.settings["MaxRowsPerHtmlPage"] = "10";
    qptest::Installation install(options);
    // The plus sign decodes to a blank before km. The link has to write it back as a plus and the
    // comma as %2C, and the column must still be found.
    std::string page =
        body(install, "in=main&vw=roads&q=filter&select=id,+km&cnto=2&o0=lanes&o1=id&go=go");
    const std::string next = nextPageLink(page);
    ASSERT_FALSE(next.empty()) << page;
    // The select list and both order columns have to be in the link. Without the order the second
    // page would start with id 11 instead of 17.
    EXPECT_EQ(next,
              "in=main&amp;vw=roads&amp;q=filter&amp;cnt=0&amp;fmt=&amp;go=go&amp;select=id%2C+km&"
              "amp;cnto=2&amp;o0=lanes&amp;o1=id&amp;hoff=10");
    page = body(install, unescapeAmpersands(next));
    // lanes is i % 4 + 1: page 1 holds lanes 1 (6 rows) and 2 (first 4 rows, ids 1..13);
    // page 2 begins with the remaining lanes-2 rows, ids 17 and 21.
    EXPECT_NE(
        page.find(
            "<td class=\"results_title\">id</td>\n<td class=\"results_title\">km</td>\n</tr>\n"
            "<tr>\n<td class=\"result_num_odd_row\">17</td>\n"),
        std::string::npos)
        << page;
}

}  // namespace
