// The request model: decodeRequest's order of steps, the row lists, the
// not-selected rule, compactOrderItems, detectViewChange, the integer
// conversion and the operator and function codes.
#include "request/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "cgi/cgi.h"
#include "support/test_exchange.h"

using namespace qp;

namespace {

// Form texts write the blanks of this label as plus signs, so ---+none+--- in a query below
// decodes to it.
const char* const kNotSelected = "--- none ---";

std::string show(const Text& text) {
    return text ? *text : "-";
}

// Rows as "column op value" texts, "-" for none, so a case reads as a line.
std::vector<std::string> filterRows(const std::vector<FilterCondition>& rows) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The helpers also check the numbering: rows must carry positions 0, 1, 2 and so on
        // without gaps, also after rows were added, dropped or moved.
        EXPECT_EQ(rows[i].position, static_cast<int>(i));
        out.push_back(show(rows[i].column) + " " + std::to_string(rows[i].op) + " " +
                      show(rows[i].value));
    }
    return out;
}

std::vector<std::string> aggregateRows(const std::vector<AggregateItem>& rows) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].position, static_cast<int>(i));
        out.push_back(show(rows[i].column) + " " + std::to_string(rows[i].function) + " " +
                      std::to_string(rows[i].havingOp) + " " + show(rows[i].havingValue) + " " +
                      show(rows[i].alias));
    }
    return out;
}

std::vector<std::string> orderRows(const std::vector<OrderItem>& rows) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].position, static_cast<int>(i));
        out.push_back(show(rows[i].column));
    }
    return out;
}

// A request record as the driver has it before decoding: the instance's
// LabelNotSelected is known.
struct Decoded {
    // Neither call in the constructor passes the fields on, so they reach decodeRequest through
    // state outside this record. The exchange is declared first, so it exists before those calls
    // and outlives the request.
    qptest::TestExchange exchange;
    RequestContext request;

    explicit Decoded(const std::string& query) {
        request.settings.LabelNotSelected = kNotSelected;
        decodeFormText(query);
        decodeRequest(request);
    }
};

using Rows = std::vector<std::string>;

// The filter-mode row lists (and counts) that a query decodes to.
struct RowsCase {
    std::string query;
    Rows filter;
    Rows order;
    int cnt;
    int cnto;
};

class DecodeFilterRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(DecodeFilterRows, BuildsTheRowsOfTheCounts) {
    const RowsCase& c = GetParam();
    Decoded d(c.query);
    EXPECT_EQ(filterRows(d.request.filterRows), c.filter) << c.query;
    EXPECT_EQ(orderRows(d.request.orderRows), c.order) << c.query;
    EXPECT_EQ(d.request.cnt, c.cnt) << c.query;
    EXPECT_EQ(d.request.cnto, c.cnto) << c.query;
    EXPECT_TRUE(d.request.groupRows.empty());
    EXPECT_TRUE(d.request.aggregateRows.empty());
}

// The count decides the rows, not the fields present. A missing or empty cnt means 1, while cnt=x
// is read as 0 and gives no rows; a negative count is kept as it is. An add button raises the
// count by one, so with cnt=1 and addf.x the fields c1, x1 and v1 belong to the new row. For o0=b,
// o1=a, o2=B the third repeats the first, which leaves b, a and one empty row.
INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeFilterRows,
    ::testing::Values(
        // Without q, or with any q other than "aggregate", one empty row.
        RowsCase{"", {"- 0 -"}, {}, 1, 0}, RowsCase{"q=filter", {"- 0 -"}, {}, 1, 0},
        RowsCase{"q=Aggregate", {"- 0 -"}, {}, 1, 0},
        RowsCase{"cnt=3&c0=a&c1=b&c2=c", {"a 0 -", "b 0 -", "c 0 -"}, {}, 3, 0},
        RowsCase{"cnt=-1&c0=a", {}, {}, -1, 0}, RowsCase{"cnt=0", {}, {}, 0, 0},
        RowsCase{"cnt=x", {}, {}, 0, 0}, RowsCase{"cnt=", {"- 0 -"}, {}, 1, 0},
        RowsCase{"cnt=2&c0=a&x0=eq&v0=1&c1=b&x1=inn", {"a 1 1", "b 14 -"}, {}, 2, 0},
        // Operator texts are exact: EQ and any are no operator.
        RowsCase{"cnt=2&c0=a&x0=EQ&v0=1&c1=b&x1=any&v1=2", {"a 0 1", "b 0 2"}, {}, 2, 0},
        // Not-selected columns in any letter case are none; values are kept.
        RowsCase{"cnt=2&c0=---+NONE+---&x0=eq&v0=---+none+---&c1=",
                 {"- 1 --- none ---", "- 0 -"},
                 {},
                 2,
                 0},
        // Fields beyond the count, or of a row that does not exist, are ignored.
        RowsCase{"cnt=1&c1=z&v5=q", {"- 0 -"}, {}, 1, 0},
        RowsCase{"c0=a&c0=b", {"a 0 -"}, {}, 1, 0},
        // A later cnt field of the same name is never read.
        RowsCase{"cnt=1&cnt=3", {"- 0 -"}, {}, 1, 0},
        // addf.x adds an empty row at the end, decoded like the others.
        RowsCase{"cnt=2&c0=a&addf.x=7", {"a 0 -", "- 0 -", "- 0 -"}, {}, 3, 0},
        RowsCase{"cnt=1&addf.x=1&c1=z&x1=lk&v1=y", {"- 0 -", "z 7 y"}, {}, 2, 0},
        RowsCase{"cnt=0&addf.x=1", {"- 0 -"}, {}, 1, 0},
        // Order-by rows: set columns first, in order, without duplicates.
        RowsCase{"cnto=3&o0=b&o1=a&o2=B", {"- 0 -"}, {"b", "a", "-"}, 1, 3},
        RowsCase{"cnto=3&o1=x", {"- 0 -"}, {"x", "-", "-"}, 1, 3},
        RowsCase{"cnto=4&o0=---+None+---&o1=a&o2=A&o3=c", {"- 0 -"}, {"a", "c", "-", "-"}, 1, 4},
        RowsCase{"cnto=1&o0=a&o1=b", {"- 0 -"}, {"a"}, 1, 1},
        // Group and aggregate fields mean nothing in filter mode.
        RowsCase{"cntg=2&gc0=a&cnta=1&ac0=b", {"- 0 -"}, {}, 1, 0}),
    [](const ::testing::TestParamInfo<RowsCase>& info) {
        // gtest wants these names unique and made of letters, digits and underscores, so the index
        // is used instead of the query.
        return "case" + std::to_string(info.index);
    });

TEST(Decode, AggregateModeBuildsGroupAndAggregateRows) {
    // Codes traced: ne is 2, in is 13, gt is 3 and sum is 1. SUM and nope match no code exactly
    // and become 0. The group row without a column keeps its operator, since the not-selected rule
    // clears the column alone.
    Decoded d(
        "q=aggregate&cntg=3&gc0=region&gx0=ne&gv0=North&gc1=---+none+---&gx1=in&gc2=name"
        "&cnta=2&ac0=population&af0=sum&hc0=gt&hv0=5&ac1=id&af1=SUM&hc1=nope"
        "&cnt=2&c0=x&cnto=2&o0=name");
    const RequestContext& r = d.request;
    EXPECT_EQ(show(r.q), "aggregate");
    EXPECT_EQ(filterRows(r.groupRows), (Rows{"region 2 North", "- 13 -", "name 0 -"}));
    EXPECT_EQ(aggregateRows(r.aggregateRows), (Rows{"population 1 3 5 -", "id 0 0 - -"}));
    // The filter rows are not rebuilt in aggregate mode, and order-by rows
    // are empty ones.
    EXPECT_TRUE(r.filterRows.empty());
    // cnt is still read in aggregate mode although no filter row is built from it, so a count and
    // the size of its list can differ.
    EXPECT_EQ(r.cnt, 2);
    EXPECT_EQ(orderRows(r.orderRows), (Rows{"-", "-"}));
}

// Without counts the defaults depend on the mode: aggregate mode starts with no filter row but one
// group and one aggregate row, filter mode the other way round.
TEST(Decode, AggregateModeStartsWithOneRowOfEach) {
    Decoded d("q=aggregate");
    EXPECT_EQ(d.request.cnt, 0);
    EXPECT_EQ(filterRows(d.request.groupRows), (Rows{"- 0 -"}));
    EXPECT_EQ(aggregateRows(d.request.aggregateRows), (Rows{"- 0 0 - -"}));
}

TEST(Decode, AddButtonsAddRowsWhateverTheMode) {
    Decoded filter("addg.x=1&adda.x=1&gc0=g&ac0=a&af0=max");
    EXPECT_EQ(filterRows(filter.request.groupRows), (Rows{"g 0 -"}));
    EXPECT_EQ(aggregateRows(filter.request.aggregateRows), (Rows{"a 5 0 - -"}));
    EXPECT_EQ(filter.request.cntg, 1);
    EXPECT_EQ(filter.request.cnta, 1);

    // Two group rows plus the added one make 3, so gc2 fills the new row. cnta is missing and
    // starts at 1, so the added aggregate row has index 1 and takes hv1. Filter rows start at 0
    // here, and c0 goes to the row that addf.x adds.
    Decoded aggregate("q=aggregate&cntg=2&addg.x=1&adda.x=1&addf.x=1&c0=f&gc2=g&hv1=9");
    EXPECT_EQ(filterRows(aggregate.request.groupRows), (Rows{"- 0 -", "- 0 -", "g 0 -"}));
    EXPECT_EQ(aggregateRows(aggregate.request.aggregateRows), (Rows{"- 0 0 - -", "- 0 0 9 -"}));
    EXPECT_EQ(filterRows(aggregate.request.filterRows), (Rows{"f 0 -"}));
    EXPECT_EQ(aggregate.request.cnt, 1);
}

TEST(Decode, OperatorAndFunctionCodes) {
    // The index of a text is its code. The loops start at 1 because 0 stands for no operator and
    // is checked apart: unknown texts convert to 0, and codes outside the table convert back to
    // none.
    const char* const operators[] = {"none", "eq", "ne",  "gt", "ge",  "lt", "le", "lk",
                                     "nlk",  "sw", "nsw", "ew", "new", "in", "inn"};
    for (int code = 1; code <= 14; ++code) {
        EXPECT_EQ(operatorCode(operators[code]), code) << operators[code];
        EXPECT_STREQ(operatorText(code), operators[code]);
    }
    for (const char* other : {"none", "any", "", "EQ", "eq ", "in\n", "isnull"})
        EXPECT_EQ(operatorCode(other), 0) << other;
    EXPECT_STREQ(operatorText(0), "none");
    EXPECT_STREQ(operatorText(15), "none");
    EXPECT_STREQ(operatorText(-1), "none");

    const char* const functions[] = {"none", "sum", "avg", "count", "min", "max"};
    for (int code = 1; code <= 5; ++code) {
        EXPECT_EQ(functionCode(functions[code]), code) << functions[code];
        EXPECT_STREQ(functionText(code), functions[code]);
    }
    for (const char* other : {"none", "Sum", "", "total"}) EXPECT_EQ(functionCode(other), 0);
    EXPECT_STREQ(functionText(6), "none");
}

TEST(Decode, ViewAndPlainFields) {
    Decoded d("vw=my+view%2Fx&fmt=csv&select=a%2Cb&hoff=40&q=filter&gu=1&go=1");
    const RequestContext& r = d.request;
    EXPECT_EQ(show(r.vw), "my view/x");
    EXPECT_EQ(show(r.fmt), "csv");
    EXPECT_EQ(show(r.select), "a,b");
    EXPECT_EQ(r.hoff, 40);
    EXPECT_EQ(r.gu, 1);
    EXPECT_EQ(r.go, 1);
    EXPECT_EQ(r.helpRequested, 0);
    EXPECT_EQ(r.rst, 0);

    EXPECT_EQ(Decoded("vw=---+NoNe+---").request.vw, std::nullopt);
    EXPECT_EQ(Decoded("vw=").request.vw, std::nullopt);
    // The label has to match as a whole; a view name that merely starts with it is kept.
    EXPECT_EQ(Decoded("vw=---+none+---x").request.vw, "--- none ---x");
}

TEST(Decode, WithoutLabelNotSelectedEveryColumnIsKept) {
    RequestContext request;
    {
        // The exchange ends with this block and the checks follow it, so the decoded texts must
        // not depend on it. The label is left unset, and the text of the usual label then counts
        // as an ordinary name.
        qptest::TestExchange exchange;
        decodeFormText("vw=---+none+---&c0=---+none+---");
        decodeRequest(request);
    }
    EXPECT_EQ(request.vw, kNotSelected);
    EXPECT_EQ(filterRows(request.filterRows), (Rows{"--- none --- 0 -"}));
}

struct TargetCase {
    std::string query;
    int targetForm;
    int targetResults;
};

class DecodeTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(DecodeTarget, ResultsExactlyElseForm) {
    Decoded d(GetParam().query);
    EXPECT_EQ(d.request.targetForm, GetParam().targetForm) << GetParam().query;
    EXPECT_EQ(d.request.targetResults, GetParam().targetResults) << GetParam().query;
}

// A text other than results, even one that differs just in letter case, asks for the form; an
// empty or missing target sets neither flag.
INSTANTIATE_TEST_SUITE_P(Decode, DecodeTarget,
                         ::testing::Values(TargetCase{"target=results", 0, 1},
                                           TargetCase{"target=Results", 1, 0},
                                           TargetCase{"target=params", 1, 0},
                                           TargetCase{"target=", 0, 0}, TargetCase{"", 0, 0}));

TEST(Decode, ResetDecodesNoRowsFormatOrTarget) {
    // The reset drops the counts as well as the fields: cnt=3 falls back to the default single row
    // and cnto=2 to no order rows. The mode is still read, as the aggregate query below shows with
    // one group row instead of three.
    Decoded d("rst=1&cnt=3&c0=a&cnto=2&o0=b&fmt=csv&target=results&vw=people&go=1&select=x");
    const RequestContext& r = d.request;
    EXPECT_EQ(r.rst, 1);
    EXPECT_EQ(r.cnt, 1);
    EXPECT_EQ(filterRows(r.filterRows), (Rows{"- 0 -"}));
    EXPECT_TRUE(r.orderRows.empty());
    EXPECT_EQ(r.fmt, std::nullopt);
    EXPECT_EQ(r.select, std::nullopt);
    EXPECT_EQ(r.vw, std::nullopt);
    EXPECT_EQ(r.targetResults, 0);
    // gu and go come before the reset is looked at.
    EXPECT_EQ(r.go, 1);

    Decoded aggregate("rst=1&q=aggregate&cntg=3");
    EXPECT_EQ(filterRows(aggregate.request.groupRows), (Rows{"- 0 -"}));
    EXPECT_EQ(aggregateRows(aggregate.request.aggregateRows), (Rows{"- 0 0 - -"}));
}

TEST(Decode, HelpRequestReadsOnlyItsOwnFields) {
    // The field f turns this into a help request. Its filter rows follow cnt alone: addf.x adds
    // nothing, so two rows result, and the reset, the mode and the other row counts are passed
    // over.
    Decoded d(
        "f=v0&vw=people&c=name&cnt=2&c0=age&x0=gt&v0=30&c1=x&go=1&gu=1&target=results&q=aggregate"
        "&fmt=csv&rst=1&select=s&hoff=20&cnto=2&o0=a&cntg=2&addf.x=1");
    const RequestContext& r = d.request;
    EXPECT_EQ(r.helpRequested, 1);
    EXPECT_EQ(show(r.helpTarget), "v0");
    EXPECT_EQ(show(r.helpColumn), "name");
    EXPECT_EQ(show(r.vw), "people");
    EXPECT_EQ(filterRows(r.filterRows), (Rows{"age 3 30", "x 0 -"}));
    EXPECT_EQ(r.hoff, 20);
    EXPECT_EQ(r.go + r.gu + r.targetResults + r.targetForm + r.rst, 0);
    EXPECT_EQ(r.q, std::nullopt);
    EXPECT_EQ(r.fmt, std::nullopt);
    EXPECT_EQ(r.select, std::nullopt);
    EXPECT_EQ(r.cnto, 0);
    EXPECT_EQ(r.cntg, 0);
    EXPECT_TRUE(r.orderRows.empty());
}

TEST(Decode, HelpRequestWithoutCountHasNoRowsAndNotSelectedColumn) {
    Decoded d("f=v0&c=---+NONE+---&c0=a");
    EXPECT_EQ(d.request.helpRequested, 1);
    EXPECT_EQ(d.request.helpColumn, std::nullopt);
    // A help request has no default row: without cnt the count stays 0, where filter mode would
    // start at 1, and c0 is not used.
    EXPECT_EQ(d.request.cnt, 0);
    EXPECT_TRUE(d.request.filterRows.empty());
}

TEST(Decode, HugeCountsAreTakenAsTheLargestRowCount) {
    // The cap applies to the number in the request and the add button comes after it, so a capped
    // cnt can end one above kMaxRowCount. A number too large for an int, such as this cnto, ends
    // at the same cap.
    Decoded d("cnt=2000000000&cnto=99999999999999999999&addf.x=1");
    EXPECT_EQ(d.request.cnt, kMaxRowCount + 1);
    EXPECT_EQ(d.request.filterRows.size(), static_cast<size_t>(kMaxRowCount + 1));
    EXPECT_EQ(d.request.cnto, kMaxRowCount);
    EXPECT_EQ(d.request.orderRows.size(), static_cast<size_t>(kMaxRowCount));

    Decoded aggregate("q=aggregate&cntg=2147483647&cnta=2147483648&adda.x=1");
    EXPECT_EQ(aggregate.request.cntg, kMaxRowCount);
    EXPECT_EQ(aggregate.request.cnta, kMaxRowCount + 1);
    EXPECT_EQ(aggregate.request.aggregateRows.size(), static_cast<size_t>(kMaxRowCount + 1));

    Decoded help("f=v0&cnt=5000000000");
    EXPECT_EQ(help.request.filterRows.size(), static_cast<size_t>(kMaxRowCount));

    // The number saturates at INT_MIN and the button adds 1. The button also appends its row when
    // the count is negative, so the list has one row while the count stays far below 0.
    Decoded negative("cnt=-2147483649&addf.x=1");
    EXPECT_EQ(negative.request.cnt, INT_MIN + 1);
    EXPECT_EQ(negative.request.filterRows.size(), 1u);
}

TEST(Decode, ManyFieldsDecodeQuickly) {
    // Every row field is looked up once or twice, so the lookup must not
    // walk all the fields of a large request each time.
    std::string query = "q=aggregate&cntg=1000&cnta=1000&cnto=1000";
    // Two million fields that belong to no row. With 1000 group and 1000 aggregate rows, a lookup
    // that walked them each time would make thousands of passes over two million entries.
    for (int i = 0; i < 2000000; ++i) query += "&z";
    auto start = std::chrono::steady_clock::now();
    Decoded d(query);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(d.request.aggregateRows.size(), 1000u);
    EXPECT_LT(seconds, 10.0);
}

TEST(Decode, HoffSaturates) {
    EXPECT_EQ(Decoded("hoff=99999999999").request.hoff, INT_MAX);
    EXPECT_EQ(Decoded("hoff=-99999999999").request.hoff, INT_MIN);
    // The plus sign is a blank in form text, so the conversion sees a blank before 12abc, skips it
    // and stops at the letter a.
    EXPECT_EQ(Decoded("hoff=+12abc").request.hoff, 12);
}

// compactOrderItems on rows set by hand.
struct CompactCase {
    std::vector<Text> columns;
    int cnto;
    Rows expected;
};

class DecodeCompactOrder : public ::testing::TestWithParam<CompactCase> {};

TEST_P(DecodeCompactOrder, SetColumnsFirstWithoutDuplicates) {
    RequestContext request;
    // Positions start at 7, while orderRows expects 0, 1, 2, so the case passes just when
    // compactOrderItems numbers the rows anew.
    for (size_t i = 0; i < GetParam().columns.size(); ++i)
        request.orderRows.push_back({static_cast<int>(i) + 7, GetParam().columns[i]});
    request.cnto = GetParam().cnto;
    compactOrderItems(request);
    EXPECT_EQ(orderRows(request.orderRows), GetParam().expected);
}

// cnto sets the size of the new list, whatever the old one had: missing rows are filled with empty
// ones, and a count of 0 or below leaves none. In the five-row case name and NAME repeat Name, so
// Name and id move to the front and three empty rows follow.
INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeCompactOrder,
    ::testing::Values(
        CompactCase{{"b", "a", "B"}, 3, {"b", "a", "-"}},
        CompactCase{{std::nullopt, "x", std::nullopt}, 3, {"x", "-", "-"}},
        CompactCase{{"Name", std::nullopt, "name", "NAME", "id"}, 5, {"Name", "id", "-", "-", "-"}},
        // More old rows than new ones: the surplus columns are dropped.
        CompactCase{{"a", "b", "c"}, 2, {"a", "b"}}, CompactCase{{"a"}, 3, {"a", "-", "-"}},
        CompactCase{{}, 2, {"-", "-"}}, CompactCase{{"a"}, 0, {}}, CompactCase{{"a"}, -3, {}},
        // Letter case folds for ASCII only.
        CompactCase{{"\xC3\xA9", "\xC3\x89"}, 2, {"\xC3\xA9", "\xC3\x89"}}));

// detectViewChange: (query, cvw/cqy in it) -> changed?
struct ViewChangeCase {
    std::string query;
    int changed;
};

class DecodeViewChange : public ::testing::TestWithParam<ViewChangeCase> {};

TEST_P(DecodeViewChange, ComparesTheFormsViewAndMode) {
    // The counts added here differ from the values after a change, which are 1, 1, 1 and 0, so a
    // reset can be told from counts left alone.
    Decoded d(GetParam().query + "&cnt=3&c0=a&cntg=2&cnta=4&cnto=2&o0=b");
    RequestContext& r = d.request;
    Rows filterBefore = filterRows(r.filterRows);
    Rows orderBefore = orderRows(r.orderRows);
    int cnt = r.cnt, cntg = r.cntg, cnta = r.cnta, cnto = r.cnto;
    detectViewChange(r);
    EXPECT_EQ(r.viewChanged, GetParam().changed) << GetParam().query;
    // A change resets the counts alone, so afterwards they need not match the sizes of the row
    // lists.
    if (GetParam().changed) {
        EXPECT_EQ(r.cnt, 1);
        EXPECT_EQ(r.cntg, 1);
        EXPECT_EQ(r.cnta, 1);
        EXPECT_EQ(r.cnto, 0);
    } else {
        EXPECT_EQ(r.cnt, cnt);
        EXPECT_EQ(r.cntg, cntg);
        EXPECT_EQ(r.cnta, cnta);
        EXPECT_EQ(r.cnto, cnto);
    }
    // The row lists keep what decoding put into them.
    EXPECT_EQ(filterRows(r.filterRows), filterBefore);
    EXPECT_EQ(orderRows(r.orderRows), orderBefore);
}

// View names are compared with letter case, and a missing or empty cvw beside a chosen view is a
// change. With equal views the mode decides: a missing cqy is no change, and a missing q counts as
// filter. Other texts are compared as they are, so q=other differs from cqy=filter. With neither
// vw nor cvw nothing has changed, even if cqy is aggregate.
INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeViewChange,
    ::testing::Values(ViewChangeCase{"vw=v", 1}, ViewChangeCase{"vw=v&cvw=v", 0},
                      ViewChangeCase{"vw=v&cvw=V", 1}, ViewChangeCase{"vw=v&cvw=w", 1},
                      ViewChangeCase{"vw=v&cvw=", 1}, ViewChangeCase{"vw=v&cvw=v&cqy=filter", 0},
                      ViewChangeCase{"vw=v&cvw=v&cqy=aggregate", 1},
                      ViewChangeCase{"vw=v&cvw=v&q=aggregate&cqy=aggregate", 0},
                      ViewChangeCase{"vw=v&cvw=v&q=aggregate&cqy=filter", 1},
                      ViewChangeCase{"vw=v&cvw=v&q=aggregate", 0},
                      ViewChangeCase{"vw=v&cvw=v&q=other&cqy=filter", 1},
                      ViewChangeCase{"vw=v&cvw=v&q=other&cqy=other", 0}, ViewChangeCase{"cvw=v", 1},
                      ViewChangeCase{"", 0}, ViewChangeCase{"cqy=aggregate", 0},
                      ViewChangeCase{"vw=---+none+---&cvw=x", 1},
                      ViewChangeCase{"vw=---+none+---", 0}));

// The integer conversion of every number read from a field or setting.
struct IntCase {
    std::string text;
    int expected;
};

class DecodeParseInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(DecodeParseInt, ConvertsLeadingDigitsAndSaturates) {
    EXPECT_EQ(parseInt(GetParam().text), GetParam().expected) << GetParam().text;
}

// Blanks, one optional sign and digits are read, and the first other character ends the number:
// 0x10 gives 0, 4e2 gives 4, and a NUL byte after 5 ends it there. A second sign, or a blank after
// the sign, leaves no digits and gives 0. Beyond the range the nearest limit is returned; leading
// zeros do not count towards overflow, as the long form of 7 shows.
INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeParseInt,
    ::testing::Values(IntCase{"", 0}, IntCase{"abc", 0}, IntCase{"42", 42}, IntCase{"  42", 42},
                      IntCase{"\t\n -7x", -7}, IntCase{"+5", 5}, IntCase{"--5", 0},
                      IntCase{"+-5", 0}, IntCase{"- 5", 0}, IntCase{"-000123", -123},
                      IntCase{"12 34", 12}, IntCase{"0x10", 0}, IntCase{"4e2", 4},
                      IntCase{"1.9", 1}, IntCase{"2147483647", INT_MAX},
                      IntCase{"2147483648", INT_MAX}, IntCase{"-2147483647", -INT_MAX},
                      IntCase{"-2147483648", INT_MIN}, IntCase{"-2147483649", INT_MIN},
                      IntCase{"99999999999999999999999999999", INT_MAX},
                      IntCase{"-99999999999999999999999999999", INT_MIN},
                      IntCase{"00000000000000000000000000007", 7},
                      IntCase{std::string("5\0"
                                          "9",
                                          3),
                              5}));

}  // namespace
