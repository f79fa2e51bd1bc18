// The option lists of the form selects, written into a capture: which
// formats are offered and selected, which columns are listed, the operator
// flag, and what happens when the schema cannot be read.
#include "pages/option_lists.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cgi/cgi.h"
#include "pages/form_frame.h"
#include "support/fixture.h"
#include "support/form_pages.h"
#include "support/test_exchange.h"

using namespace qp;
using namespace qptest;

namespace {

// A database with a view registered twice (geometry columns g, then h), a
// spatial view, a plain view and a view whose table is gone.
class OptionLists : public ::testing::Test {
  protected:
    // The database is built once for the whole suite. The fixture's connection opens it read-only,
    // so no test can change what a later one sees through it.
    static void SetUpTestSuite() {
        // The process id in the name keeps two runs at the same time from building and deleting
        // one file.
        path_ = "/tmp/qp-options-" + std::to_string(getpid()) + ".sqlite";
        // The view Once is registered as once, and its column G as g, so finding it as spatial
        // works only when names are compared ignoring case. The table gone must exist while broken
        // is created and is dropped afterwards: SQLite keeps the view's definition, and the
        // failure comes only when a statement reads the view.
        createSpatialDatabase(
            path_,
            "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER);"
            "SELECT AddGeometryColumn('t', 'g', 4326, 'POINT', 'XY');"
            "SELECT AddGeometryColumn('t', 'h', 4326, 'POINT', 'XY');"
            "CREATE VIEW twice AS SELECT id, a, g, h FROM t;"
            "CREATE VIEW Once AS SELECT id, g AS G, a FROM t;"
            "INSERT INTO views_geometry_columns (view_name, view_geometry, view_rowid, "
            "f_table_name, f_geometry_column, read_only) VALUES "
            "('twice', 'g', 'id', 't', 'g', 1), ('twice', 'h', 'id', 't', 'h', 1), "
            "('once', 'g', 'id', 't', 'g', 1);"
            "CREATE VIEW plain AS SELECT a FROM t;"
            "CREATE TABLE gone (x);"
            "CREATE VIEW broken AS SELECT x FROM gone;"
            "DROP TABLE gone;");
    }
    static void TearDownTestSuite() { std::remove(path_.c_str()); }

    void SetUp() override {
        // A failed ASSERT here skips the test body, but TearDown still runs. That does no harm,
        // since sqlite3_close accepts a null handle.
        ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        request_.db = db_;
        InstanceSettings& s = request_.settings;
        s.LabelNotSelected = "--- none ---";
        s.LabelOutputHtml = "HTML page";
        s.LabelOutputXml = "XML";
        s.LabelOutputXmlZip = "XML (zip)";
        s.LabelOutputCsv = "CSV (zip)";
        s.LabelOutputDbf = "DBF (zip)";
        s.LabelOutputShapefile = "Shapefile (zip)";
        s.LabelOutputSpatialite = "SpatiaLite (zip)";
    }
    // Closes db_ and not request_.db, because a test may point the request at a connection of its
    // own, as DatabaseWithoutSpatialMetadata does.
    void TearDown() override { sqlite3_close(db_); }

    // The facts of a view of the fixture, as a page reads them before drawing.
    ViewFacts view(const char* name) {
        // A null name stands for a request without a view, which is not the same as a view with an
        // empty name.
        return readViewFacts(db_, name ? Text(name) : std::nullopt);
    }

    // Runs one writer and returns the text it put out. A writer's own result is lost here, so a
    // test that needs it assigns it to a captured variable inside the lambda.
    template <typename Writer>
    std::string capture(Writer write) {
        // The exchange has to exist before write runs. Each call makes its own, so the text of one
        // capture cannot run into the next.
        qptest::TestExchange exchange;
        write();
        return exchange.takeOutput();
    }

    static std::string path_;
    sqlite3* db_ = nullptr;
    RequestContext request_;
};

std::string OptionLists::path_;

// The whole output is compared, so the order of the formats, the line ends and the place of the
// selected attribute all count. An unset fmt selects html, while a known fmt that this view cannot
// offer selects nothing at all.
TEST_F(OptionLists, FormatsOfferedAndSelected) {
    struct Case {
        const char* view;
        const char* q;
        const char* fmt;
        std::string expected;
    };
    // The four formats between html and shp, none of them selected. The expected texts are joined
    // from such pieces, and a case spells out the line that carries the selection.
    const std::string xmlToDbf =
        "<option value=\"xml\">XML</option>\n<option value=\"xmlzip\">XML (zip)</option>\n"
        "<option value=\"csv\">CSV (zip)</option>\n<option value=\"dbf\">DBF (zip)</option>\n";
    const std::string html = "<option value=\"html\">HTML page</option>\n";
    const std::string sqlite = "<option value=\"sqlite\">SpatiaLite (zip)</option>\n";
    const Case cases[] = {
        // spatial view (registered once, in lower case), filter mode
        {"Once", nullptr, nullptr,
         "<option selected=\"1\" value=\"html\">HTML page</option>\n" + xmlToDbf +
             "<option value=\"shp\">Shapefile (zip)</option>\n" + sqlite},
        {"Once", "filter", "SHP",
         html + xmlToDbf + "<option selected=\"1\" value=\"shp\">Shapefile (zip)</option>\n" +
             sqlite},
        // upper-case fmt still selects
        {"plain", nullptr, "XML",
         html + "<option selected=\"1\" value=\"xml\">XML</option>\n" +
             "<option value=\"xmlzip\">XML (zip)</option>\n"
             "<option value=\"csv\">CSV (zip)</option>\n"
             "<option value=\"dbf\">DBF (zip)</option>\n" +
             sqlite},
        // shp on a view that is not spatial: nothing is selected
        {"plain", nullptr, "shp", html + xmlToDbf + sqlite},
        // a view registered twice is not spatial
        {"twice", nullptr, "html",
         "<option selected=\"1\" value=\"html\">HTML page</option>\n" + xmlToDbf + sqlite},
        // aggregate mode never offers the Shapefile, always the SpatiaLite
        {"Once", "aggregate", "sqlite",
         html + xmlToDbf + "<option selected=\"1\" value=\"sqlite\">SpatiaLite (zip)</option>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.view) + " " + (c.q ? c.q : "-") + " " + (c.fmt ? c.fmt : "-"));
        // Taken from the database and not from the table of cases, so the test also covers how
        // registrations are counted: Once has one and is spatial, plain has none and twice has
        // two, and neither of those is.
        const bool spatial = view(c.view).spatial;
        // Both fields are assigned in every round, to nullopt where the case has none, because
        // request_ is shared and would otherwise carry the last round's value along.
        request_.q = c.q ? Text(c.q) : std::nullopt;
        request_.fmt = c.fmt ? Text(c.fmt) : std::nullopt;
        EXPECT_EQ(capture([&] { writeFormatOptions(request_, spatial); }), c.expected);
    }
}

// The view is spatial and fmt is unset, so with all labels present seven formats would be listed.
// Three lose their label and disappear; html is the exception and even keeps its selection.
TEST_F(OptionLists, FormatsWithoutTheirLabelsAreLeftOut) {
    const bool spatial = view("Once").spatial;
    request_.settings.LabelOutputXml.reset();
    // An empty label leaves the format out just as an unset one does.
    request_.settings.LabelOutputCsv = "";
    request_.settings.LabelOutputShapefile.reset();
    request_.settings.LabelOutputHtml.reset();  // html stays, with an empty text
    EXPECT_EQ(capture([&] { writeFormatOptions(request_, spatial); }),
              "<option selected=\"1\" value=\"html\"></option>\n"
              "<option value=\"xmlzip\">XML (zip)</option>\n"
              "<option value=\"dbf\">DBF (zip)</option>\n"
              "<option value=\"sqlite\">SpatiaLite (zip)</option>\n");
}

// The view twice has the columns id, a, g and h. Only h, registered last, is dropped as the
// geometry; g stays in the list like an ordinary column. Asking for A selects a, so the selected
// column is matched ignoring case too.
TEST_F(OptionLists, ColumnsLeaveOutTheGeometryOfTheLastRegistration) {
    EXPECT_EQ(capture([&] { writeColumnOptions(request_, view("twice"), Text("A")); }),
              "<option value=\"\">--- none ---</option>\n"
              "<option value=\"id\">id</option>\n"
              "<option selected=\"1\" value=\"a\">a</option>\n"
              "<option value=\"g\">g</option>\n");
    // The geometry column is compared ignoring case (G of the view, g
    // registered).
    EXPECT_EQ(capture([&] { writeColumnOptions(request_, view("Once"), std::nullopt); }),
              columnOptions({"id", "a"}, ""));
    // A column to select that the view lacks: the empty entry is not
    // selected either.
    EXPECT_EQ(capture([&] { writeColumnOptions(request_, view("Once"), Text("zzz")); }),
              "<option value=\"\">--- none ---</option>\n"
              "<option value=\"id\">id</option>\n<option value=\"a\">a</option>\n");
}

// Two cases that must stay apart: without a view the list still holds the empty entry, selected
// even though a column was asked for, while a view that cannot be read gives no output at all, not
// even that entry.
TEST_F(OptionLists, ColumnsWithoutViewOrReadableSchema) {
    EXPECT_EQ(capture([&] { writeColumnOptions(request_, view(nullptr), Text("a")); }),
              "<option selected=\"1\" value=\"\">--- none ---</option>\n");
    EXPECT_EQ(capture([&] { writeColumnOptions(request_, view("broken"), Text("x")); }), "");
}

// A plain SQLite file has no views_geometry_columns table. The view must still be readable: it
// counts as not spatial, and geom is listed and selectable like any other column.
TEST_F(OptionLists, DatabaseWithoutSpatialMetadata) {
    const std::string path = "/tmp/qp-options-plain-" + std::to_string(getpid()) + ".sqlite";
    // A file left by an earlier run with the same process id would make CREATE TABLE fail.
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t (geom BLOB, n INTEGER);"
                           "CREATE VIEW v AS SELECT geom, n FROM t;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    request_.db = db;
    const ViewFacts v = readViewFacts(db, Text("v"));
    EXPECT_EQ(capture([&] { writeColumnOptions(request_, v, Text("geom")); }),
              "<option value=\"\">--- none ---</option>\n"
              "<option selected=\"1\" value=\"geom\">geom</option>\n"
              "<option value=\"n\">n</option>\n");
    // The format is asked for by name, yet it must not appear anywhere in the output, selected or
    // not.
    request_.fmt = "shp";
    EXPECT_EQ(capture([&] { writeFormatOptions(request_, v.spatial); }).find("shp"),
              std::string::npos);
    sqlite3_close(db);
    std::remove(path.c_str());
}

// Place 0 has a column, place 1 has an entry without one, and place 2 has no entry. The last two
// must give the same list, with the empty option selected, so asking past the end of the rows is
// allowed.
TEST_F(OptionLists, OrderOptionsSelectTheColumnOfTheirPlace) {
    const ViewFacts plain = view("plain");
    request_.orderRows = {{0, Text("a")}, {1, std::nullopt}};
    EXPECT_EQ(capture([&] { writeOrderOptions(request_, plain, 0); }), columnOptions({"a"}, "a"));
    EXPECT_EQ(capture([&] { writeOrderOptions(request_, plain, 1); }), columnOptions({"a"}, ""));
    EXPECT_EQ(capture([&] { writeOrderOptions(request_, plain, 2); }), columnOptions({"a"}, ""));
}

TEST_F(OptionLists, OperatorFlagDisablesTheValue) {
    request_.settings.LabelAnyValue = "any value";
    struct Case {
        int code;
        bool vw;
        int flag;
    };
    // With a view, OpAny gives 1 and the other three operators tried give 0, the two null tests
    // included. Without a view the flag is 1 even for OpLike, an operator that takes a value.
    const Case cases[] = {{OpAny, true, 1},       {OpEq, true, 0},    {OpIsNull, true, 0},
                          {OpIsNotNull, true, 0}, {OpLike, false, 1}, {OpAny, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        request_.vw = c.vw ? Text("plain") : std::nullopt;
        // Neither 0 nor 1, so a flag that was never assigned fails the comparison.
        int flag = -1;
        capture([&] { flag = writeOperatorOptions(request_, c.code); });
        EXPECT_EQ(flag, c.flag);
    }
    // Unset labels print as empty texts; the selected lk line keeps its form.
    EXPECT_EQ(capture([&] { writeOperatorOptions(request_, OpLike); }),
              "<option value=\"any\">any value</option>\n"
              "<option value=\"eq\"></option>\n<option value=\"ne\"></option>\n"
              "<option value=\"gt\"></option>\n<option value=\"ge\"></option>\n"
              "<option value=\"lt\"></option>\n<option value=\"le\"></option>\n"
              "<option selected=\"1\"value=\"lk\"></option>\n"
              "<option value=\"nlk\"></option>\n<option value=\"sw\"></option>\n"
              "<option value=\"nsw\"></option>\n<option value=\"ew\"></option>\n"
              "<option value=\"new\"></option>\n<option value=\"in\"></option>\n"
              "<option value=\"inn\"></option>\n");
}

TEST_F(OptionLists, ViewOptionsAndTheFormsView) {
    request_.settings.HiddenView = fixtureSystemViews();
    // Hides the view plain although the case differs. It is added to the system views, which have
    // to stay hidden for the exact list below to match.
    request_.settings.HiddenView.push_back("PLAIN");
    // Differs in case from the view twice, which is still the one selected. The list puts Once
    // before broken, capitals first, and offers broken although its columns cannot be read.
    request_.vw = "TWICE";
    EXPECT_EQ(capture([&] { writeViewOptions(request_, listVisibleViews(request_)); }),
              "<option value=\"\">--- none ---</option>\n"
              "<option value=\"Once\">Once</option>\n"
              "<option value=\"broken\">broken</option>\n"
              "<option selected=\"1\" value=\"twice\">twice</option>\n");
    // The form draws for the selected view, spelled as the database spells it.
    EXPECT_EQ(readFormView(request_).view.name, Text("twice"));
    // A hidden view is not listed and never becomes the form's view.
    request_.vw = "plain";
    EXPECT_EQ(
        capture([&] { writeViewOptions(request_, listVisibleViews(request_)); }).find("plain"),
        std::string::npos);
    // The request still names the view, but the form gets no view name, just as if none had been
    // chosen.
    EXPECT_FALSE(readFormView(request_).view.name);
}

}  // namespace
