// How often a page asks the database about its schema: the statements
// started on the connection after it is open that read sqlite_master, the
// geometry registrations, spatial_ref_sys or a PRAGMA. A page reads what it
// needs of the chosen view once, so the count stays small however many rows
// the form draws or the result page lists; the request's own count and row
// statements are not schema lookups.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cgi/cgi.h"
#include "pages/query_form.h"
#include "pages/result_page.h"
#include "support/fixture.h"
#include "support/query_context.h"

using namespace qptest;

namespace {

// Records the text of every statement the connection starts while it lives.
class StatementLog {
  public:
    explicit StatementLog(sqlite3* db) : db_(db) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::onStatement, this);
    }
    ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    // The statements that look the schema up.
    std::vector<std::string> schemaLookups() const {
        std::vector<std::string> lookups;
        for (const std::string& sql : statements_) {
            std::string lower = sql;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            const size_t start = lower.find_first_not_of(" \t\n");
            const bool pragma =
                start != std::string::npos && lower.compare(start, 6, "pragma") == 0;
            if (pragma || lower.find("sqlite_master") != std::string::npos ||
                lower.find("geometry_columns") != std::string::npos ||
                lower.find("spatial_ref_sys") != std::string::npos)
                lookups.push_back(sql);
        }
        return lookups;
    }

  private:
    static int onStatement(unsigned type, void* self, void*, void* text) {
        if (type == SQLITE_TRACE_STMT && text)
            static_cast<StatementLog*>(self)->statements_.emplace_back(
                static_cast<const char*>(text));
        return 0;
    }
    sqlite3* db_;
    std::vector<std::string> statements_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += "  " + line + "\n";
    return out;
}

TEST(SchemaLookups, AtMostThreePerPage) {
    struct Case {
        const char* label;
        const char* query;
        bool resultPage;
        const char* mustContain;  // shows the page is the one meant
    };
    const Case cases[] = {
        {"filter form, one row", "vw=roads&target=form", false, "name=\"c0\""},
        {"filter form, three rows",
         "vw=roads&cnt=3&c0=name&x0=eq&v0=a&c1=lanes&x1=gt&v1=1&c2=km&x2=lt&v2=9&cnto=3&o0=id"
         "&target=form",
         false, "name=\"c2\""},
        {"aggregate form",
         "vw=roads&q=aggregate&cntg=2&cnta=2&gc0=lanes&ac0=km&af0=sum&target=form", false,
         "name=\"ac1\""},
        {"aggregate result page of 24 groups",
         "vw=roads&q=aggregate&cntg=1&cnta=1&gc0=id&gx0=ne&gv0=1&ac0=km&af0=sum&go=go", true,
         "&amp;fmt=shp&amp;go=go\">SHP</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QueryContext ctx;
        ctx.request.settings.HiddenView = fixtureSystemViews();
        ctx.request.settings.LabelOutputShapefile = "Shapefile (zip)";
        ctx.decode(c.query);
        std::vector<std::string> lookups;
        ctx.exchange.takeOutput();
        {
            StatementLog log(ctx.request.db);
            if (c.resultPage)
                qp::writeHtmlResultPage(ctx.request);
            else
                qp::writeQueryForm(ctx.request);
            lookups = log.schemaLookups();
        }
        const std::string page = ctx.exchange.takeOutput();
        EXPECT_NE(page.find(c.mustContain), std::string::npos);
        if (c.resultPage) {
            size_t groups = 0;
            for (size_t at = page.find(">SHP</a>"); at != std::string::npos;
                 at = page.find(">SHP</a>", at + 1))
                ++groups;
            EXPECT_EQ(groups, 24u);
        }
        EXPECT_LE(lookups.size(), 3u) << joined(lookups);
        std::printf("[ schema lookups ] %s: %zu\n", c.label, lookups.size());
    }
}

}  // namespace
