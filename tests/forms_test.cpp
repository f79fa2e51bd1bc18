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

TEST(FilterForm, SeveralViewsAndNoneChosen) {
    Installation install;
    CgiResult r = install.get("in=main&target=form");
    EXPECT_EQ(r.err, "");
    const std::string none = option(true, "", "--- none ---");
    std::string expected =
        kHeader + includeText("params_header.inc") +
        "<form method=\"GET\" action=\"/cgi-bin/queryPump\" target=\"params\">\n"
        "<input type=\"hidden\" name=\"in\" id=\"in\" value=\"main\">\n"
        "<input type=\"hidden\" name=\"cgi_url\" id=\"cgi_url\" value=\"/cgi-bin/queryPump\">\n"
        "<input type=\"hidden\" name=\"cvw\" value=\"--- none ---\">\n"
        "<input type=\"hidden\" name=\"cqy\" value=\"filter\">\n"
        "<input type=\"hidden\" name=\"cnt\" id=\"cnt\" value=\"1\">\n"
        "<input type=\"hidden\" name=\"cnto\" id=\"cnto\" value=\"3\">\n"
        "<table class=\"params_table\">\n"
        "<tr><td class=\"params_label\">Data source</td>"
        "<td class=\"params_background\" colspan=\"6\">\n"
        "<select class=\"params_combo\" name=\"vw\" id=\"view\" onChange=\"formUpdate();return "
        "true;\">\n"
        "<option selected=\"1\" value=\"\">--- none ---</option>\n"
        "<option value=\"people\">people</option>\n"
        "<option value=\"roads\">roads</option>\n"
        "<option value=\"towns\">towns</option>\n"
        "</select></td></tr>\n" +
        filterModeRow() +
        "<tr><td class=\"params_label\">Filter by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"c0\" id=\"c0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        none +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"x0\" id=\"x0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("any") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<img class=\"icon_disabled\" src=\"/icons/help.png\" alt=\"help\">\n</td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" name=\"v0\" "
        "id=\"v0\" size=\"30\" value=\"\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input type=\"image\" name=\"addf\" src=\"/icons/add.png\" "
        "onClick=\"formUpdate();return true;\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n" +
        orderRow(none, none, none) +
        "<tr><td class=\"params_label\">Output format</td>"
        "<td class=\"params_background\" colspan=\"6\">\n"
        "<select class=\"params_combo\" name=\"fmt\" onChange=\"formUpdate();return true;\">\n"
        "<option selected=\"1\" value=\"html\">HTML page</option>\n"
        "<option value=\"xml\">XML</option>\n"
        "<option value=\"xmlzip\">XML (zip)</option>\n"
        "<option value=\"csv\">CSV (zip)</option>\n"
        "<option value=\"dbf\">DBF (zip)</option>\n"
        "<option value=\"sqlite\">SpatiaLite (zip)</option>\n"
        "</select></td></tr>\n" +
        filterButtonRow() + "</table>\n</form>\n" + includeText("params_footer.inc");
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
    std::string expected =
        kHeader + includeText("params_header.inc") +
        "<form method=\"GET\" action=\"/cgi-bin/queryPump\" target=\"params\">\n"
        "<input type=\"hidden\" name=\"in\" id=\"in\" value=\"main\">\n"
        "<input type=\"hidden\" name=\"cgi_url\" id=\"cgi_url\" value=\"/cgi-bin/queryPump\">\n"
        "<input type=\"hidden\" name=\"cvw\" value=\"roads\">\n"
        "<input type=\"hidden\" name=\"cqy\" value=\"filter\">\n"
        "<input type=\"hidden\" name=\"cnt\" id=\"cnt\" value=\"3\">\n"
        "<input type=\"hidden\" name=\"cnto\" id=\"cnto\" value=\"3\">\n"
        "<table class=\"params_table\">\n"
        "<tr><td class=\"params_label\">Data source</td>"
        "<td class=\"params_background\" colspan=\"6\">\n"
        "<select class=\"params_combo\" name=\"vw\" id=\"view\" onChange=\"formUpdate();return "
        "true;\">\n"
        "<option value=\"\">--- none ---</option>\n"
        "<option value=\"people\">people</option>\n"
        "<option selected=\"1\" value=\"roads\">roads</option>\n"
        "<option value=\"towns\">towns</option>\n"
        "</select></td></tr>\n" +
        filterModeRow() +
        // row 0: active with a value
        "<tr><td class=\"params_label\">Filter by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"c0\" id=\"c0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        columnOptions(roads, "name") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"x0\" id=\"x0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("sw") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<a href=\"#\" onClick=\"searchFieldValueFilter('c0','v0'); return true;\">\n"
        "<img src=\"/icons/help.png\" alt=\"help\">\n</a>\n</td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input\" type=\"text\" name=\"v0\" id=\"v0\" size=\"30\" "
        "value=\"Via\"></td>\n"
        "<td class=\"params_background\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        // row 1: operator any, inactive, the value kept
        "<tr><td class=\"params_label\">and by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"c1\" id=\"c1\" onChange=\"formUpdate();return "
        "true;\">\n" +
        columnOptions(roads, "lanes") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"x1\" id=\"x1\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("any") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<img class=\"icon_disabled\" src=\"/icons/help.png\" alt=\"help\">\n</td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" name=\"v1\" "
        "id=\"v1\" size=\"30\" value=\"2\"></td>\n"
        "<td class=\"params_background\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        // row 2: IS NULL stays active, without a value; the last row has addf
        "<tr><td class=\"params_label\">and by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"c2\" id=\"c2\" onChange=\"formUpdate();return "
        "true;\">\n" +
        columnOptions(roads, "ref") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"x2\" id=\"x2\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("in") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<a href=\"#\" onClick=\"searchFieldValueFilter('c2','v2'); return true;\">\n"
        "<img src=\"/icons/help.png\" alt=\"help\">\n</a>\n</td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input\" type=\"text\" name=\"v2\" id=\"v2\" size=\"30\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input type=\"image\" name=\"addf\" src=\"/icons/add.png\" "
        "onClick=\"formUpdate();return true;\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n" +
        // km, NAME (its duplicate km dropped), then the empty third place
        orderRow(columnOptions(roads, "km"), columnOptions(roads, "name"),
                 columnOptions(roads, "")) +
        "<tr><td class=\"params_label\">Output format</td>"
        "<td class=\"params_background\" colspan=\"6\">\n"
        "<select class=\"params_combo\" name=\"fmt\" onChange=\"formUpdate();return true;\">\n"
        "<option value=\"html\">HTML page</option>\n"
        "<option value=\"xml\">XML</option>\n"
        "<option value=\"xmlzip\">XML (zip)</option>\n"
        "<option value=\"csv\">CSV (zip)</option>\n"
        "<option value=\"dbf\">DBF (zip)</option>\n"
        "<option selected=\"1\" value=\"shp\">Shapefile (zip)</option>\n"
        "<option value=\"sqlite\">SpatiaLite (zip)</option>\n"
        "</select></td></tr>\n" +
        filterButtonRow() + "</table>\n</form>\n" + includeText("params_footer.inc");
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
    std::string expected =
        kHeader + includeText("params_header.inc") +
        "<form method=\"GET\" action=\"/cgi-bin/queryPump\" target=\"params\">\n"
        "<input type=\"hidden\" name=\"in\" id=\"in\" value=\"main\">\n"
        "<input type=\"hidden\" name=\"cgi_url\" id=\"cgi_url\" value=\"/cgi-bin/queryPump\">\n"
        "<input type=\"hidden\" name=\"cvw\" value=\"only_view\">\n"
        "<input type=\"hidden\" name=\"cqy\" value=\"filter\">\n"
        "<input type=\"hidden\" name=\"cnt\" id=\"cnt\" value=\"1\">\n"
        "<input type=\"hidden\" name=\"cnto\" id=\"cnto\" value=\"3\">\n"
        "<input type=\"hidden\" name=\"vw\" id=\"view\" value=\"only_view\">\n"
        "<table class=\"params_table\">\n" +
        filterModeRow() +
        "<tr><td class=\"params_label\">Filter by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"c0\" id=\"c0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        columnOptions(columns, "") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"x0\" id=\"x0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("any") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<img class=\"icon_disabled\" src=\"/icons/help.png\" alt=\"help\">\n</td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" name=\"v0\" "
        "id=\"v0\" size=\"30\" value=\"\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input type=\"image\" name=\"addf\" src=\"/icons/add.png\" "
        "onClick=\"formUpdate();return true;\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n" +
        orderRow(columnOptions(columns, ""), columnOptions(columns, ""),
                 columnOptions(columns, "")) +
        "<tr><td class=\"params_label\">Output format</td>"
        "<td class=\"params_background\" colspan=\"6\">\n"
        "<select class=\"params_combo\" name=\"fmt\" onChange=\"formUpdate();return true;\">\n"
        "<option selected=\"1\" value=\"html\">HTML page</option>\n"
        "<option value=\"xml\">XML</option>\n"
        "<option value=\"xmlzip\">XML (zip)</option>\n"
        "<option value=\"csv\">CSV (zip)</option>\n"
        "<option value=\"dbf\">DBF (zip)</option>\n"
        "<option value=\"sqlite\">SpatiaLite (zip)</option>\n"
        "</select></td></tr>\n" +
        filterButtonRow() + "</table>\n</form>\n" + includeText("params_footer.inc");
    EXPECT_EQ(r.out, expected);

    // The next submission carries the hidden vw: the row becomes active.
    CgiResult next = install_->get(
        "in=main&cvw=only_view&cqy=filter&cnt=1&cnto=3&vw=only_view&q=filter&c0=b&x0=eq");
    EXPECT_NE(next.out.find("<a href=\"#\" onClick=\"searchFieldValueFilter('c0','v0'); return "
                            "true;\">\n"),
              std::string::npos);
    EXPECT_NE(next.out.find("<input class=\"params_input\" type=\"text\" name=\"v0\" id=\"v0\" "
                            "size=\"30\"></td>\n"),
              std::string::npos);
}

TEST_F(OneVisibleView, AggregateFormWithoutVw) {
    CgiResult r = install_->get("in=main&q=aggregate&target=form");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> columns = {"a", "b"};
    std::string expected =
        kHeader + includeText("params_header.inc") +
        "<form method=\"GET\" action=\"/cgi-bin/queryPump\" target=\"params\">\n"
        "<input type=\"hidden\" name=\"in\" id=\"in\" value=\"main\">\n"
        "<input type=\"hidden\" name=\"cgi_url\" id=\"cgi_url\" value=\"/cgi-bin/queryPump\">\n"
        "<input type=\"hidden\" name=\"cvw\" value=\"only_view\">\n"
        "<input type=\"hidden\" name=\"cqy\" value=\"aggregate\">\n"
        "<input type=\"hidden\" name=\"cntg\" id=\"cntg\" value=\"1\">\n"
        "<input type=\"hidden\" name=\"cnta\" value=\"1\">\n"
        "<input type=\"hidden\" name=\"vw\" id=\"view\" value=\"only_view\">\n"
        "<table class=\"params_table\">\n" +
        aggregateModeRow() +
        "<tr><td class=\"params_label\">Group by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"gc0\" id=\"gc0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        columnOptions(columns, "") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"gx0\" id=\"gx0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("any") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<img class=\"icon_disabled\" src=\"/icons/help.png\" alt=\"help\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" "
        "name=\"gv0\" id=\"gv0\" size=\"30\" value=\"\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input type=\"image\" name=\"addg\" src=\"/icons/add.png\" "
        "onClick=\"formUpdate();return true;\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        "<tr><td class=\"params_label\">Aggregate</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"ac0\" onChange=\"formUpdate();return true;\">\n" +
        columnOptions(columns, "") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"af0\" onChange=\"formUpdate();return true;\">\n" +
        functionOptions("any") +
        "</select></td>\n"
        "<td class=\"params_background_right\" colspan=\"2\">\n"
        "<select class=\"params_combo\" name=\"hc0\" onChange=\"formUpdate();return true;\">\n" +
        operatorOptions("any") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" "
        "name=\"hv0\" size=\"30\" value=\"\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input type=\"image\" name=\"adda\" src=\"/icons/add.png\" "
        "onClick=\"formUpdate();return true;\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        "<tr><td class=\"params_label\">Output format</td>"
        "<td class=\"params_background\" colspan=\"7\">\n"
        "<select class=\"params_combo\" name=\"fmt\" onChange=\"formUpdate();return true;\">\n"
        "<option selected=\"1\" value=\"html\">HTML page</option>\n"
        "<option value=\"xml\">XML</option>\n"
        "<option value=\"xmlzip\">XML (zip)</option>\n"
        "<option value=\"csv\">CSV (zip)</option>\n"
        "<option value=\"dbf\">DBF (zip)</option>\n"
        "<option value=\"sqlite\">SpatiaLite (zip)</option>\n"
        "</select></td></tr>\n" +
        aggregateButtonRow() + "</table>\n</form>\n" + includeText("params_footer.inc");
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
    std::string expected =
        kHeader + includeText("params_header.inc") +
        "<form method=\"POST\" action=\"/cgi-bin/queryPump\" target=\"params\">\n"
        "<input type=\"hidden\" name=\"in\" id=\"in\" value=\"main\">\n"
        "<input type=\"hidden\" name=\"cgi_url\" id=\"cgi_url\" value=\"/cgi-bin/queryPump\">\n"
        "<input type=\"hidden\" name=\"cvw\" id=\"view\" value=\"towns\">\n"
        "<input type=\"hidden\" name=\"cqy\" value=\"aggregate\">\n"
        "<input type=\"hidden\" name=\"cntg\" id=\"cntg\" value=\"2\">\n"
        "<input type=\"hidden\" name=\"cnta\" value=\"2\">\n"
        "<table class=\"params_table\">\n"
        "<tr><td class=\"params_label\">Instance</td>"
        "<td class=\"params_background\" colspan=\"6\">\n"
        "<select class=\"params_combo\" name=\"muin\" id=\"muin\" onChange=\"formUpdate();return "
        "true;\">\n"
        "<option selected=\"1\" value=\"main\">Main instance</option>\n"
        "<option value=\"b&amp;w\">Black &amp; &lt;white&gt;</option>\n"
        "</select></td></tr>\n"
        "<tr><td class=\"params_label\">Data source</td>"
        "<td class=\"params_background\" colspan=\"7\">\n"
        "<select class=\"params_combo\" name=\"vw\" id=\"view\" onChange=\"formUpdate();return "
        "true;\">\n"
        "<option value=\"\">--- none ---</option>\n"
        "<option value=\"people\">people</option>\n"
        "<option value=\"roads\">roads</option>\n"
        "<option selected=\"1\" value=\"towns\">towns</option>\n"
        "</select></td></tr>\n" +
        aggregateModeRow() +
        "<tr><td class=\"params_label\">Group by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"gc0\" id=\"gc0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        columnOptions(towns, "region") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"gx0\" id=\"gx0\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("eq") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<a href=\"#\" onClick=\"searchFieldValueAggregate('gc0','gv0'); return true;\">\n"
        "<img src=\"/icons/help.png\" alt=\"help\"></a></td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input\" type=\"text\" name=\"gv0\" id=\"gv0\" size=\"30\" "
        "value=\"North\"></td>\n"
        "<td class=\"params_background\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        "<tr><td class=\"params_label\">and group by</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"gc1\" id=\"gc1\" onChange=\"formUpdate();return "
        "true;\">\n" +
        columnOptions(towns, "name") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"gx1\" id=\"gx1\" onChange=\"formUpdate();return "
        "true;\">\n" +
        operatorOptions("sw") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<a href=\"#\" onClick=\"searchFieldValueAggregate('gc1','gv1'); return true;\">\n"
        "<img src=\"/icons/help.png\" alt=\"help\"></a></td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input\" type=\"text\" name=\"gv1\" id=\"gv1\"size=\"30\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input type=\"image\" name=\"addg\" src=\"/icons/add.png\" "
        "onClick=\"formUpdate();return true;\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        "<tr><td class=\"params_label\">Aggregate</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"ac0\" onChange=\"formUpdate();return true;\">\n" +
        columnOptions(towns, "population") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"af0\" onChange=\"formUpdate();return true;\">\n" +
        functionOptions("sum") +
        "</select></td>\n"
        "<td class=\"params_background_right\" colspan=\"2\">\n"
        "<select class=\"params_combo\" name=\"hc0\" onChange=\"formUpdate();return true;\">\n" +
        operatorOptions("gt") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input\" type=\"text\" name=\"hv0\" size=\"30\"></td>\n"
        "<td class=\"params_background\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        "<tr><td class=\"params_label\">and aggregate</td><td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"ac1\" onChange=\"formUpdate();return true;\">\n" +
        columnOptions(towns, "") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<select class=\"params_combo\" name=\"af1\" onChange=\"formUpdate();return true;\">\n" +
        functionOptions("count") +
        "</select></td>\n"
        "<td class=\"params_background_right\" colspan=\"2\">\n"
        "<select class=\"params_combo\" name=\"hc1\" onChange=\"formUpdate();return true;\">\n" +
        operatorOptions("ge") +
        "</select></td>\n"
        "<td class=\"params_background\">\n"
        "<input class=\"params_input_disabled\" type=\"text\" readonly=\"readonly\" "
        "name=\"hv1\" size=\"30\" value=\"5\"></td>\n"
        "<td class=\"params_background\">\n"
        "<input type=\"image\" name=\"adda\" src=\"/icons/add.png\" "
        "onClick=\"formUpdate();return true;\">\n"
        "</td><td class=\"params_fill\"></td></tr>\n"
        "<tr><td class=\"params_label\">Output format</td>"
        "<td class=\"params_background\" colspan=\"7\">\n"
        "<select class=\"params_combo\" name=\"fmt\" onChange=\"formUpdate();return true;\">\n"
        "<option value=\"html\">HTML page</option>\n"
        "<option value=\"xml\">XML</option>\n"
        "<option value=\"xmlzip\">XML (zip)</option>\n"
        "<option value=\"csv\">CSV (zip)</option>\n"
        "<option value=\"dbf\">DBF (zip)</option>\n"
        "<option selected=\"1\" value=\"sqlite\">SpatiaLite (zip)</option>\n"
        "</select></td></tr>\n" +
        aggregateButtonRow() + "</table>\n</form>\n" + includeText("params_footer.inc");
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
