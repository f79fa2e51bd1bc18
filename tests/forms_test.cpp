// The query forms end to end: whole filter and aggregate pages byte for
// byte, written by the CGI binary for requests the browser sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/form_pages.h"
#include "support/harness.h"

using namespace qptest;

namespace {

const std::string kHeader = "Content-type: text/html\r\n\r\n";

const std::vector<std::string> kViews = {"people", "roads", "towns"};

TEST(FilterForm, SeveralViewsAndNoneChosen) {
    Installation install;
    CgiResult r = install.get("in=main&target=form");
    EXPECT_EQ(r.err, "");
    const std::string none = option(true, "", "--- none ---");
    const std::string expected =
        kHeader +
        formStart("GET", hidden("cvw", "", "--- none ---") + hidden("cqy", "", "filter") +
                             hidden("cnt", "cnt", "1") + hidden("cnto", "cnto", "3")) +
        viewRow(6, kViews, "") + filterModeRow() +
        filterRow(ConditionRow(0, "Filter by", none, operatorOptions("any")).last()) +
        orderRow(none, none, none) + formatRow(6, "html", false) + filterButtonRow() + formEnd();
    EXPECT_EQ(r.out, expected);
}

// A spatial view with an active row (with a value), an inactive row that
// keeps its value, an IS NULL row (active, no value) and an order-by list.
TEST(FilterForm, SpatialViewWithActiveAndInactiveRows) {
    Installation install;
    CgiResult r = install.get(
        "in=main&vw=roads&q=filter&cvw=roads&cqy=filter&cnt=3&cnto=3"
        "&c0=name&x0=sw&v0=Via&c1=lanes&x1=any&v1=2&c2=ref&x2=in"
        "&o0=km&o1=NAME&o2=km&fmt=shp&target=form");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> roads = {"id", "name", "lanes", "km", "ref"};
    const std::string expected =
        kHeader +
        formStart("GET", hidden("cvw", "", "roads") + hidden("cqy", "", "filter") +
                             hidden("cnt", "cnt", "3") + hidden("cnto", "cnto", "3")) +
        viewRow(6, kViews, "roads") + filterModeRow() +
        filterRow(ConditionRow(0, "Filter by", columnOptions(roads, "name"), operatorOptions("sw"))
                      .active()
                      .withValue("Via")) +
        // operator any: inactive, the value kept
        filterRow(ConditionRow(1, "and by", columnOptions(roads, "lanes"), operatorOptions("any"))
                      .withValue("2")) +
        // IS NULL stays active, without a value; the last row has addf
        filterRow(ConditionRow(2, "and by", columnOptions(roads, "ref"), operatorOptions("in"))
                      .active()
                      .last()) +
        // km, NAME (its duplicate km dropped), then the empty third place
        orderRow(columnOptions(roads, "km"), columnOptions(roads, "name"),
                 columnOptions(roads, "")) +
        formatRow(6, "shp", true) + filterButtonRow() + formEnd();
    EXPECT_EQ(r.out, expected);
}

// A database of its own with one visible view beside a hidden one (hidden
// under another letter case) and a table.
class OneVisibleView : public ::testing::Test {
  protected:
    void SetUp() override {
        dbPath_ = "/tmp/qp-forms-one-" + std::to_string(getpid()) + ".sqlite";
        createSpatialDatabase(dbPath_,
                              "CREATE TABLE t (a INTEGER, b TEXT);"
                              "CREATE VIEW only_view AS SELECT a, b FROM t;"
                              "CREATE VIEW hidden_one AS SELECT a FROM t;");
        InstallationOptions options;
        options.dbPath = dbPath_;
        options.extraInstanceXml = "<HiddenView>HIDDEN_ONE</HiddenView>\n";
        for (const std::string& view : fixtureSystemViews())
            options.extraInstanceXml += "<HiddenView>" + view + "</HiddenView>\n";
        install_ = std::make_unique<Installation>(options);
    }
    void TearDown() override {
        install_.reset();
        std::remove(dbPath_.c_str());
    }
    std::string dbPath_;
    std::unique_ptr<Installation> install_;
};

// No view row: the hidden cvw and vw carry the only view, the selects list
// its columns, and yet the rows stay inactive because the request had no vw.
TEST_F(OneVisibleView, FilterFormWithoutVw) {
    CgiResult r = install_->get("in=main&target=form");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> columns = {"a", "b"};
    const std::string expected =
        kHeader +
        formStart("GET", hidden("cvw", "", "only_view") + hidden("cqy", "", "filter") +
                             hidden("cnt", "cnt", "1") + hidden("cnto", "cnto", "3") +
                             hidden("vw", "view", "only_view")) +
        filterModeRow() +
        filterRow(ConditionRow(0, "Filter by", columnOptions(columns, ""), operatorOptions("any"))
                      .last()) +
        orderRow(columnOptions(columns, ""), columnOptions(columns, ""),
                 columnOptions(columns, "")) +
        formatRow(6, "html", false) + filterButtonRow() + formEnd();
    EXPECT_EQ(r.out, expected);

    // The next submission carries the hidden vw: the row becomes active.
    CgiResult next = install_->get(
        "in=main&cvw=only_view&cqy=filter&cnt=1&cnto=3&vw=only_view&q=filter&c0=b&x0=eq");
    EXPECT_NE(next.out.find(filterRow(
                  ConditionRow(0, "Filter by", columnOptions(columns, "b"), operatorOptions("eq"))
                      .active()
                      .last())),
              std::string::npos);
}

TEST_F(OneVisibleView, AggregateFormWithoutVw) {
    CgiResult r = install_->get("in=main&q=aggregate&target=form");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> columns = {"a", "b"};
    const std::string expected =
        kHeader +
        formStart("GET", hidden("cvw", "", "only_view") + hidden("cqy", "", "aggregate") +
                             hidden("cntg", "cntg", "1") + hidden("cnta", "", "1") +
                             hidden("vw", "view", "only_view")) +
        aggregateModeRow() +
        groupRow(ConditionRow(0, "Group by", columnOptions(columns, ""), operatorOptions("any"))
                     .last()) +
        aggregateRow(AggregateRow(0, "Aggregate", columnOptions(columns, ""),
                                  functionOptions("any"), operatorOptions("any"))
                         .last()) +
        formatRow(7, "html", false) + aggregateButtonRow() + formEnd();
    EXPECT_EQ(r.out, expected);
}

// POST, two instances to choose from, a spatial view in aggregate mode (no
// Shapefile format), active group rows with and without a value (the latter
// with its run-together id and size), an active HAVING row without a value
// and an inactive one without a column.
TEST(AggregateForm, PostWithInstanceChoiceAndMixedRows) {
    InstallationOptions options;
    options.settings["HttpRequestMethod"] = "post";
    options.mainConfig =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpMain>\n"
        "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n"
        "<EnableMultiInstances>1</EnableMultiInstances>\n"
        "<InstanceConfig name=\"main\" title=\"Main instance\" configPath=\"@INSTANCE@\"/>\n"
        "<InstanceConfig name=\"b&amp;w\" title=\"Black &amp; &lt;white&gt;\" "
        "configPath=\"@INSTANCE@\"/>\n"
        "</queryPumpMain>\n";
    Installation install(options);
    CgiResult r = install.post(
        "in=main&vw=towns&q=aggregate&cvw=towns&cqy=aggregate&cntg=2&cnta=2"
        "&gc0=region&gx0=eq&gv0=North&gc1=name&gx1=sw"
        "&ac0=population&af0=sum&hc0=gt&ac1=--- NONE ---&af1=count&hc1=ge&hv1=5&fmt=sqlite");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> towns = {"id", "name", "population", "region", "hl_url"};
    const std::string expected =
        kHeader +
        formStart("POST", hidden("cvw", "view", "towns") + hidden("cqy", "", "aggregate") +
                              hidden("cntg", "cntg", "2") + hidden("cnta", "", "2")) +
        "<tr><td class=\"params_label\">Instance</td>"
        "<td class=\"params_background\" colspan=\"6\">\n"
        "<select class=\"params_combo\" name=\"muin\" id=\"muin\" onChange=\"formUpdate();return "
        "true;\">\n"
        "<option selected=\"1\" value=\"main\">Main instance</option>\n"
        "<option value=\"b&amp;w\">Black &amp; &lt;white&gt;</option>\n"
        "</select></td></tr>\n" +
        viewRow(7, kViews, "towns") + aggregateModeRow() +
        groupRow(ConditionRow(0, "Group by", columnOptions(towns, "region"), operatorOptions("eq"))
                     .active()
                     .withValue("North")) +
        // active without a value: its id and size run together
        groupRow(
            ConditionRow(1, "and group by", columnOptions(towns, "name"), operatorOptions("sw"))
                .active()
                .last()) +
        aggregateRow(AggregateRow(0, "Aggregate", columnOptions(towns, "population"),
                                  functionOptions("sum"), operatorOptions("gt"))
                         .active()) +
        // no column: inactive, the HAVING value kept
        aggregateRow(AggregateRow(1, "and aggregate", columnOptions(towns, ""),
                                  functionOptions("count"), operatorOptions("ge"))
                         .last()
                         .withValue("5")) +
        formatRow(7, "sqlite", false) + aggregateButtonRow() + formEnd();
    EXPECT_EQ(r.out, expected);
}

// A vw naming a hidden view (in other letters), a table, or nothing: no view
// is selected, cvw still carries the request's vw, and every column select
// holds only the empty entry.
TEST(FilterForm, HiddenViewsAndTablesAreNeverOffered) {
    Installation install;
    for (const std::string vw : {"SECRET", "plain_table", "nowhere"}) {
        CgiResult r = install.get("in=main&target=form&cvw=" + vw + "&vw=" + vw + "&c0=word");
        SCOPED_TRACE(vw);
        EXPECT_EQ(r.out.find("secret"), std::string::npos);
        EXPECT_EQ(r.out.find("value=\"plain_table\">plain_table<"), std::string::npos);
        EXPECT_NE(r.out.find("<input type=\"hidden\" name=\"cvw\" value=\"" + vw + "\">\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("<option value=\"\">--- none ---</option>\n"
                             "<option value=\"people\">people</option>\n"
                             "<option value=\"roads\">roads</option>\n"
                             "<option value=\"towns\">towns</option>\n"
                             "</select></td></tr>\n"),
                  std::string::npos);
        // c0, the three order selects: only the selected empty entry each.
        const std::string onlyEmpty =
            "true;\">\n<option selected=\"1\" value=\"\">--- none ---</option>\n</select>";
        size_t count = 0;
        for (size_t at = r.out.find(onlyEmpty); at != std::string::npos;
             at = r.out.find(onlyEmpty, at + 1))
            ++count;
        EXPECT_EQ(count, 4u);
    }
}

// Request texts and stored names cannot change the form's markup; ordinary
// ones stay as they are (see the pages above).
TEST(FilterForm, EscapesRequestValuesAndNames) {
    const std::string dbPath = "/tmp/qp-forms-odd-" + std::to_string(getpid()) + ".sqlite";
    createSpatialDatabase(dbPath,
                          "CREATE TABLE t (a INTEGER);"
                          "CREATE VIEW \"v<1>\" AS SELECT a AS \"c\"\"q\", a AS \"x'&y\" FROM t;"
                          "CREATE VIEW \"w\" AS SELECT a FROM t;");
    InstallationOptions options;
    options.dbPath = dbPath;
    for (const std::string& view : fixtureSystemViews())
        options.extraInstanceXml += "<HiddenView>" + view + "</HiddenView>\n";
    Installation install(options);
    // v<1> selected, column c"q chosen, value with markup and quotes.
    CgiResult r = install.get(
        "in=main&cvw=v%3C1%3E&cqy=filter&vw=v%3C1%3E&cnt=1&c0=c%22q&x0=eq"
        "&v0=%22%3E%3Cscript%3Ealert('x')%3C%2Fscript%3E&target=form");
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("<input type=\"hidden\" name=\"cvw\" value=\"v&lt;1&gt;\">\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("<option selected=\"1\" value=\"v&lt;1&gt;\">v&lt;1&gt;</option>\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("<option selected=\"1\" value=\"c&quot;q\">c&quot;q</option>\n"
                         "<option value=\"x&#39;&amp;y\">x&#39;&amp;y</option>\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("name=\"v0\" id=\"v0\" size=\"30\" "
                         "value=\"&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\">"),
              std::string::npos);
    EXPECT_EQ(r.out.find("<script>"), std::string::npos);

    // A hostile vw in the hidden fields of a form with a view choice.
    CgiResult hostile = install.get("in=main&vw=%22%3E%3Cb%3E&q=aggregate&target=form");
    EXPECT_NE(hostile.out.find("<input type=\"hidden\" name=\"cvw\" id=\"view\" "
                               "value=\"&quot;&gt;&lt;b&gt;\">\n"),
              std::string::npos);
    EXPECT_EQ(hostile.out.find("<b>"), std::string::npos);
    std::remove(dbPath.c_str());
}

}  // namespace
