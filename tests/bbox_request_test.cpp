// A query by area through the program's own answers: the result page, a
// download, the aggregate mode, the help pop-up's counts, the canonical
// URL, and the refusals of a box on a plain view or a malformed one.
#include <gtest/gtest.h>

#include <string>

#include "query/bbox_sql.h"
#include "query/value_list.h"
#include "support/harness.h"
#include "support/query_context.h"

using namespace qptest;

namespace {

// The fixture's roads are LINESTRING(i 0, i 1), i = 1..25: the box
// 3.5..5.5 crosses roads 4 and 5 ("Road 4", "Road 5").
const char* const kBox = "bbox=3.5%2C0%2C5.5%2C1";

TEST(BboxRequest, EveryAnswerOfASpatialViewKeepsTheRowsInTheBox) {
    Installation site;
    struct Case {
        std::string query;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {std::string("vw=roads&q=filter&go=go&") + kBox,
         {">Road 4<", ">Road 5<"},
         {">Road 2<", ">Via 6<", ">Road 7<"}},
        {std::string("vw=roads&q=filter&go=go&fmt=xml&") + kBox,
         {"Road 4", "Road 5", "bbox=3.5%2C0%2C5.5%2C1"},
         {"Road 2", "Via 6"}},
        // Group by lanes (road 4 has 1 lane, road 5 has 2): two groups.
        {std::string("vw=roads&q=aggregate&cntg=1&gc0=lanes&gx0=none&cnta=1&ac0=id&af0=count&"
                     "go=go&") +
             kBox,
         {">1<", ">2<", "&amp;cnto=2&amp;bbox=3.5%2C0%2C5.5%2C1"},
         {">3<", ">4<"}},
        // The Get-URL page carries the box.
        {std::string("vw=roads&q=filter&gu=1&") + kBox,
         {"&amp;go=go&amp;bbox=3.5%2C0%2C5.5%2C1"},
         {}},
        // The form draws the box as a row of its own.
        {std::string("vw=roads&q=filter&") + kBox,
         {"name=\"bbox\" size=\"48\" value=\"3.5,0,5.5,1\""},
         {}},
        {std::string("vw=roads&q=aggregate&") + kBox,
         {"name=\"bbox\" size=\"48\" value=\"3.5,0,5.5,1\""},
         {}},
        // Refusals.
        {std::string("vw=people&q=filter&go=go&") + kBox,
         {"bbox: only a spatial dataset can be queried by area; &#39;people&#39; has no "
          "registered geometry"},
         {"O&#39;Brien"}},
        {"vw=roads&q=filter&go=go&bbox=1,2,3", {"bbox must be four comma-separated numbers"}, {}},
        {"vw=roads&q=filter&go=go&bbox=170,0,-170,1", {"bbox crossing the antimeridian"}, {}},
        {"vw=roads&q=filter&go=go&bbox=0,0,1,1&bbox-crs=EPSG:3857",
         {"bbox-crs: &#39;EPSG:3857&#39; is neither EPSG:4326 nor the dataset&#39;s EPSG:4326"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const CgiResult result = site.get(c.query);
        for (const std::string& text : c.present)
            EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(result.out.find(text), std::string::npos) << text;
    }
}

// The area row of both forms of the frameset: its English texts when the
// labels are unset, the instance's labels (written as given) when set.
TEST(BboxRequest, TheFormsAreaRowTakesItsTextsFromTheLabels) {
    const std::string field =
        "<input type=\"text\" name=\"bbox\" size=\"48\" value=\"3.5,0,5.5,1\"> ";
    Installation english;
    InstallationOptions options;
    options.settings["LabelArea"] = "Zona <i>(bbox)</i>";
    options.settings["LabelAreaBox"] = "ovest, sud, est, nord";
    Installation labelled(options);
    for (const char* mode : {"filter", "aggregate"}) {
        SCOPED_TRACE(mode);
        const std::string query = std::string("vw=roads&q=") + mode + "&" + kBox;
        const std::string plain = english.get(query).out;
        EXPECT_NE(plain.find("<tr><td class=\"params_label\">Area (bbox)</td>"), std::string::npos)
            << plain;
        EXPECT_NE(
            plain.find(field +
                       "min. longitude, latitude, max. longitude, latitude; empty: any area\n"),
            std::string::npos)
            << plain;
        const std::string named = labelled.get(query).out;
        EXPECT_NE(named.find("<tr><td class=\"params_label\">Zona <i>(bbox)</i></td>"),
                  std::string::npos)
            << named;
        EXPECT_NE(named.find(field + "ovest, sud, est, nord\n"), std::string::npos) << named;
        EXPECT_EQ(named.find("Area (bbox)"), std::string::npos);
    }
}

// A paged result by area is counted in the pass that keeps its page: every
// page shows its own rows and the count of the box's rows, and the row
// limit still cuts it.
TEST(BboxRequest, PagesByAreaShowTheirRowsAndTheCount) {
    const std::string box = "bbox=2.5%2C0%2C5.5%2C1";  // "Via 3", roads 4 and 5
    struct Case {
        std::string rowsPerPage, rowLimit, query;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"2",
         "",
         "",
         {"Page 1/2 [rows: 1 - 2 / total rows: 3]", ">Via 3<", ">Road 4<"},
         {">Road 5<"}},
        {"2", "", "&hoff=2", {"Page 2/2 [rows: 3 - 3 / total rows: 3]", ">Road 5<"}, {">Road 4<"}},
        {"1",
         "",
         "&hoff=1",
         {"Page 2/3 [rows: 2 - 2 / total rows: 3]", ">Road 4<"},
         {">Via 3<", ">Road 5<"}},
        {"5", "2", "", {"Result truncated", ">Via 3<", ">Road 4<", ">Road 5<"}, {">Road 6<"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rowsPerPage + " " + c.rowLimit + c.query);
        InstallationOptions options;
        options.settings["MaxRowsPerHtmlPage"] = c.rowsPerPage;
        if (!c.rowLimit.empty()) options.settings["MaxResultSetRows"] = c.rowLimit;
        Installation site(options);
        const std::string out = site.get("vw=roads&q=filter&go=go&" + box + c.query).out;
        for (const std::string& text : c.present)
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << text;
    }
}

TEST(BboxRequest, TheHelpPopUpCountsWithinTheBoxAndTheUrlCarriesIt) {
    QueryContext context;
    context.decode(std::string("in=main&vw=roads&f=v0&c=lanes&cnt=0&") + kBox);
    std::string error;
    ASSERT_TRUE(qp::resolveRequestBbox(context.request, &error)) << error;
    const qp::ValueListSql query =
        qp::buildValueListSql(context.request, qp::valueListConditions(context.request));
    ASSERT_TRUE(query.sql);
    EXPECT_NE(query.sql->find("ST_Intersects(\"geom\", X'"), std::string::npos) << *query.sql;

    Installation site;
    const CgiResult help = site.get(std::string("vw=roads&f=v0&c=lanes&cnt=0&") + kBox);
    // Roads 4 and 5 have one and two lanes: one row each.
    EXPECT_NE(help.out.find(">1<"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(">3<"), std::string::npos) << help.out;
}

}  // namespace
