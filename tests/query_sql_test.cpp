// The SQL of both query modes as exact texts, the rows each operator really
// returns from the fixture, and the view and column checks in front of every
// query.
#include "query/query_sql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/aggregate_sql.h"
#include "query/catalog.h"
#include "support/harness.h"
#include "support/query_context.h"

using namespace qp;
using qptest::QueryContext;

namespace {

// Sets only these three fields; the tests put the result into filterRows as well as groupRows. A
// nullopt column or value means that it is absent, which is not the same as an empty text:
// row("b", OpEq) has an operator but nothing to compare with, and the builder leaves such a row
// out of WHERE.
FilterCondition row(Text column, int op, Text value = std::nullopt) {
    FilterCondition r;
    r.column = std::move(column);
    r.op = op;
    r.value = std::move(value);
    return r;
}

// Without the last two arguments the row adds no HAVING condition, since OpAny yields none. The
// alias is not set here because buildQuerySql writes it into the row while it puts the statement
// together.
AggregateItem agg(Text column, int function, int havingOp = OpAny,
                  Text havingValue = std::nullopt) {
    AggregateItem a;
    a.column = std::move(column);
    a.function = function;
    a.havingOp = havingOp;
    a.havingValue = std::move(havingValue);
    return a;
}

// A filter request in short form with the exact statement it must give. The label only goes into
// the failure message, to tell which entry of the table went wrong.
struct FilterCase {
    const char* label;
    Text view;
    std::vector<FilterCondition> rows;
    // A nullopt entry becomes an order row that has no column, which must leave no trace in ORDER
    // BY.
    std::vector<Text> order;
    // With nullopt, or a list that holds nothing but commas and blanks, the statement selects "*".
    Text select;
    std::string sql;
};

// Turns a table entry into a fresh request, so that nothing carries over from one case to the
// next. The order rows keep their default direction, which is why none of the expected texts has
// DESC; descending rows have a test of their own.
RequestContext filterRequest(const FilterCase& c) {
    RequestContext r;
    r.vw = c.view;
    r.q = "filter";
    r.filterRows = c.rows;
    // Entries without a column are passed on as they are, so the skipping is done by the SQL
    // builder and not by this helper.
    for (const Text& column : c.order) {
        OrderItem item;
        item.column = column;
        r.orderRows.push_back(item);
    }
    r.select = c.select;
    return r;
}

// Compares whole statements, so a changed blank, quote or keyword counts as a failure. The texts
// fix two quoting rules: a name stands in double quotes with inner double quotes doubled, and a
// value stands in single quotes with inner single quotes doubled, so O'Brien becomes 'O''Brien'.
TEST(QuerySql, FilterStatementTexts) {
    // Two entries need tracing. In the one with skipped rows, the rows for no column, "a" (OpAny)
    // and "b" (no value) drop out, so WHERE stands before "c" and AND before the later ones. In
    // the last one, NAME repeats name when case is ignored; the suffix 1 would give name_1, which
    // the list itself asks for, so it becomes NAME_2. The second name then takes the next free
    // number, name_3, while the second age can have age_1.
    const std::vector<FilterCase> cases = {
        {"no rows: the head alone", "roads", {}, {}, std::nullopt, "SELECT * FROM \"roads\""},
        {"eq",
         "v",
         {row("a", OpEq, "1")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" = '1'"},
        {"ne",
         "v",
         {row("a", OpNe, "1")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" <> '1'"},
        {"gt",
         "v",
         {row("a", OpGt, "1")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" > '1'"},
        {"ge",
         "v",
         {row("a", OpGe, "1")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" >= '1'"},
        {"lt",
         "v",
         {row("a", OpLt, "1")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" < '1'"},
        {"le",
         "v",
         {row("a", OpLe, "1")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" <= '1'"},
        {"lk",
         "v",
         {row("a", OpLike, "x")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" LIKE '%x%'"},
        {"nlk",
         "v",
         {row("a", OpNotLike, "x")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" NOT LIKE '%x%'"},
        {"sw",
         "v",
         {row("a", OpStartsWith, "x")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" LIKE 'x%'"},
        {"nsw",
         "v",
         {row("a", OpNotStartsWith, "x")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" NOT LIKE 'x%'"},
        {"ew",
         "v",
         {row("a", OpEndsWith, "x")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" LIKE '%x'"},
        {"new",
         "v",
         {row("a", OpNotEndsWith, "x")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" NOT LIKE '%x'"},
        {"in ignores its value",
         "v",
         {row("a", OpIsNull, "x")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" IS NULL"},
        {"inn without value",
         "v",
         {row("a", OpIsNotNull)},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" IS NOT NULL"},
        {"O'Brien as a literal",
         "people",
         {row("name", OpEq, "O'Brien")},
         {},
         std::nullopt,
         "SELECT * FROM \"people\" WHERE \"name\" = 'O''Brien'"},
        {"percent stays a wildcard",
         "v",
         {row("a", OpLike, "50%")},
         {},
         std::nullopt,
         "SELECT * FROM \"v\" WHERE \"a\" LIKE '%50%%'"},
        {"names: trailing blanks dropped, quotes doubled",
         "my \"view\"  ",
         {row("col \"x\" ", OpEq, "1")},
         {"o \"k\"  "},
         std::nullopt,
         "SELECT * FROM \"my \"\"view\"\"\" WHERE \"col \"\"x\"\"\" = '1' ORDER BY \"o "
         "\"\"k\"\"\""},
        {"skipped rows do not consume WHERE",
         "roads",
         {row(std::nullopt, OpEq, "1"), row("a", OpAny, "2"), row("b", OpEq), row("c", OpEq, "3"),
          row("d", OpIsNull), row("e", OpGe, "4")},
         {},
         std::nullopt,
         "SELECT * FROM \"roads\" WHERE \"c\" = '3' AND \"d\" IS NULL AND \"e\" >= '4'"},
        {"the documented roads example",
         "roads",
         {row("name", OpStartsWith, "Via"), row("lanes", OpAny, "2"), row("ref", OpIsNull)},
         {"name", "km"},
         std::nullopt,
         "SELECT * FROM \"roads\" WHERE \"name\" LIKE 'Via%' AND \"ref\" IS NULL ORDER BY "
         "\"name\", \"km\""},
        {"order rows without a column are skipped",
         "v",
         {},
         {std::nullopt, "b", std::nullopt, "a"},
         std::nullopt,
         "SELECT * FROM \"v\" ORDER BY \"b\", \"a\""},
        {"select list", "people", {}, {}, "name, age", "SELECT \"name\", \"age\" FROM \"people\""},
        {"select list trims and drops empty parts",
         "people",
         {},
         {},
         " name ,, \tage\t,",
         "SELECT \"name\", \"age\" FROM \"people\""},
        {"select of only commas and blanks", "people", {}, {}, " , ,", "SELECT * FROM \"people\""},
        {"select quoting", "people", {}, {}, "a\"b", "SELECT \"a\"\"b\" FROM \"people\""},
        {"a column selected again gets a name of its own",
         "people",
         {},
         {},
         "name,age,NAME ,name_1,name,age",
         "SELECT \"name\", \"age\", \"NAME\" AS \"NAME_2\", \"name_1\", \"name\" AS \"name_3\", "
         "\"age\" AS \"age_1\" FROM \"people\""},
    };
    // Both builders run on the same request one after the other. This shows that the general entry
    // point picks filter mode for "filter", and that the first call leaves nothing in the request
    // that changes the second text.
    for (const FilterCase& c : cases) {
        RequestContext r = filterRequest(c);
        EXPECT_EQ(buildFilterSql(r), c.sql) << c.label;
        EXPECT_EQ(buildQuerySql(r), c.sql) << c.label;
    }
}

// Covers the direction of order rows, then the shown columns, then the count, on one request that
// grows step by step. Each expectation therefore builds on the fields set before it.
TEST(QuerySql, DescendingRowsAndShownColumns) {
    RequestContext r;
    r.vw = "v";
    r.q = "filter";
    // Only the first element has to name std::pair; the element type is deduced from it and the
    // other braces are converted to that type.
    for (auto [column, descending] : {std::pair{"a", true}, {"b", false}, {"c", true}}) {
        OrderItem item;
        item.column = column;
        item.descending = descending;
        r.orderRows.push_back(item);
    }
    EXPECT_EQ(buildFilterSql(r), "SELECT * FROM \"v\" ORDER BY \"a\" DESC, \"b\", \"c\" DESC");
    // The shown columns take the select list's place; the count keeps no order.
    r.select = "x";
    // The select list "x" set just before must vanish from the statement, while the order rows
    // stay, although "a" and "c" are not among the shown columns.
    r.shownColumns = {"b", "a\"q"};
    EXPECT_EQ(buildFilterSql(r),
              "SELECT \"b\", \"a\"\"q\" FROM \"v\" ORDER BY \"a\" DESC, \"b\", \"c\" DESC");
    // The count wraps the row query as a subquery, so it counts what that query would return. The
    // ORDER BY is left out because sorting cannot change the number of rows.
    EXPECT_EQ(buildCountSql(r, 0), "SELECT count(*) FROM (SELECT \"b\", \"a\"\"q\" FROM \"v\")");
}

// The request holds a group row and a filter row at the same time, so the text shows which list
// was read. A different spelling of the mode and a missing mode both fall back to the filter
// statement; only the exact lower-case word selects the aggregate one.
TEST(QuerySql, ModeSwitchIsCaseSensitive) {
    RequestContext r;
    r.vw = "towns";
    // With OpAny a group row still contributes its column to SELECT and GROUP BY; it merely adds
    // no WHERE condition. A filter row with OpAny, by contrast, has no effect on the statement.
    r.groupRows = {row("region", OpAny)};
    r.filterRows = {row("name", OpEq, "x")};
    r.q = "Aggregate";
    EXPECT_EQ(buildQuerySql(r), "SELECT * FROM \"towns\" WHERE \"name\" = 'x'");
    r.q.reset();
    EXPECT_EQ(buildQuerySql(r), "SELECT * FROM \"towns\" WHERE \"name\" = 'x'");
    r.q = "aggregate";
    EXPECT_EQ(buildQuerySql(r), "SELECT \"region\" FROM \"towns\" GROUP BY \"region\"");
}

// An aggregate request with two expected results: the statement, and the aliases that building it
// leaves in the request's aggregate rows.
struct AggregateCase {
    const char* label;
    std::vector<GroupCondition> groups;
    std::vector<AggregateItem> aggregates;
    std::string sql;
    // One entry for each aggregate row, in the same order, with nullopt for a row without a
    // column. Aliases are held unquoted: the column p"q gives sum(p"q) here, while the statement
    // has "sum(p""q)".
    std::vector<Text> aliases;
};

// Group conditions go into WHERE and so act before grouping; aggregate conditions go into HAVING
// and refer to the alias. A group row or an aggregate row without a column adds nothing to the
// statement, even if it has an operator and a value.
TEST(QuerySql, AggregateStatementTexts) {
    // HAVING values that are numbers stand without quotes, others as text literals. This matters
    // because an aggregate result has no column affinity in SQLite, and a number sorts before any
    // text: a sum of 5000 compared as > '1000' would be false, as > 1000 it is true. Blanks around
    // a number are dropped, so " -1e3\t" is written as -1e3, whereas "1e" lacks its exponent
    // digits and becomes '1e'.
    const std::vector<AggregateCase> cases = {
        {"the documented example",
         {row("region", OpEq, "North")},
         {agg("population", FnSum, OpGt, "1000"), agg("id", FnCount)},
         "SELECT \"region\", sum(\"population\") AS \"sum(population)\", count(\"id\") AS "
         "\"count(id)\" FROM \"v\" WHERE \"region\" = 'North' GROUP BY \"region\" HAVING "
         "\"sum(population)\" > 1000",
         {"sum(population)", "count(id)"}},
        {"group columns only",
         {row("a", OpAny), row(std::nullopt, OpEq, "x"), row("b", OpIsNull)},
         {},
         "SELECT \"a\", \"b\" FROM \"v\" WHERE \"b\" IS NULL GROUP BY \"a\", \"b\"",
         {}},
        {"count alone: no WHERE, no GROUP BY",
         {},
         {agg("id", FnCount)},
         "SELECT count(\"id\") AS \"count(id)\" FROM \"v\"",
         {"count(id)"}},
        {"every function word",
         {},
         {agg("a", FnSum), agg("a", FnAvg), agg("a", FnCount), agg("a", FnMin), agg("a", FnMax)},
         "SELECT sum(\"a\") AS \"sum(a)\", avg(\"a\") AS \"avg(a)\", count(\"a\") AS \"count(a)\", "
         "min(\"a\") AS \"min(a)\", max(\"a\") AS \"max(a)\" FROM \"v\"",
         {"sum(a)", "avg(a)", "count(a)", "min(a)", "max(a)"}},
        {"a row without column adds nothing and keeps no alias",
         {row("g", OpAny)},
         {agg(std::nullopt, FnSum, OpGt, "1"), agg("x", FnMax)},
         "SELECT \"g\", max(\"x\") AS \"max(x)\" FROM \"v\" GROUP BY \"g\"",
         {std::nullopt, "max(x)"}},
        {"HAVING on a plain column",
         {row("g", OpAny)},
         {agg("x", FnNone, OpEq, "North")},
         "SELECT \"g\", \"x\" FROM \"v\" GROUP BY \"g\" HAVING \"x\" = 'North'",
         {"x"}},
        {"numeric and string HAVING values",
         {},
         {agg("a", FnAvg, OpGe, "2.5"), agg("b", FnSum, OpLt, " -1e3\t"),
          agg("c", FnMin, OpNe, "1 OR 1=1"), agg("d", FnMax, OpLe, "5."),
          agg("e", FnSum, OpGt, ".5"), agg("f", FnSum, OpEq, "+5"), agg("g", FnSum, OpEq, "1.e3"),
          agg("h", FnSum, OpEq, "1e"), agg("i", FnSum, OpEq, "0x10")},
         "SELECT avg(\"a\") AS \"avg(a)\", sum(\"b\") AS \"sum(b)\", min(\"c\") AS \"min(c)\", "
         "max(\"d\") AS \"max(d)\", sum(\"e\") AS \"sum(e)\", sum(\"f\") AS \"sum(f)\", sum(\"g\") "
         "AS "
         "\"sum(g)\", sum(\"h\") AS \"sum(h)\", sum(\"i\") AS \"sum(i)\" FROM \"v\" HAVING "
         "\"avg(a)\" "
         ">= 2.5 AND \"sum(b)\" < -1e3 AND \"min(c)\" <> '1 OR 1=1' AND \"max(d)\" <= 5. AND "
         "\"sum(e)\" > .5 AND \"sum(f)\" = +5 AND \"sum(g)\" = 1.e3 AND \"sum(h)\" = '1e' AND "
         "\"sum(i)\" = '0x10'",
         {"avg(a)", "sum(b)", "min(c)", "max(d)", "sum(e)", "sum(f)", "sum(g)", "sum(h)",
          "sum(i)"}},
        {"LIKE patterns, in, skipped HAVING rows",
         {},
         {agg("a", FnMax, OpStartsWith, "N"), agg("b", FnMax, OpLike, "5"),
          agg("c", FnMax, OpNotEndsWith, "'x"), agg("d", FnSum, OpIsNull, "ignored"),
          agg("e", FnSum, OpEq), agg("f", FnSum, OpAny, "1")},
         "SELECT max(\"a\") AS \"max(a)\", max(\"b\") AS \"max(b)\", max(\"c\") AS \"max(c)\", "
         "sum(\"d\") AS \"sum(d)\", sum(\"e\") AS \"sum(e)\", sum(\"f\") AS \"sum(f)\" FROM \"v\" "
         "HAVING \"max(a)\" LIKE 'N%' AND \"max(b)\" LIKE '%5%' AND \"max(c)\" NOT LIKE '%''x' AND "
         "\"sum(d)\" IS NULL",
         {"max(a)", "max(b)", "max(c)", "sum(d)", "sum(e)", "sum(f)"}},
        {"quotes doubled in column and alias",
         {row("g\"1", OpEq, "it's")},
         {agg("p\"q", FnSum, OpGt, "1")},
         "SELECT \"g\"\"1\", sum(\"p\"\"q\") AS \"sum(p\"\"q)\" FROM \"v\" WHERE \"g\"\"1\" = "
         "'it''s' GROUP BY \"g\"\"1\" HAVING \"sum(p\"\"q)\" > 1",
         {"sum(p\"q)"}},
        {"no row contributes: nothing between SELECT and FROM", {}, {}, "SELECT  FROM \"v\"", {}},
    };
    for (const AggregateCase& c : cases) {
        RequestContext r;
        r.vw = "v";
        r.q = "aggregate";
        r.groupRows = c.groups;
        r.aggregateRows = c.aggregates;
        // Gives each row an old alias first, so the test fails if the builder leaves one standing.
        // A row without a column must end with no alias at all, not with this one.
        for (AggregateItem& a : r.aggregateRows) a.alias = "stale";
        EXPECT_EQ(buildQuerySql(r), c.sql) << c.label;
        // An ASSERT, because the loop below indexes the rows by the length of the expected list
        // and would read past their end if there were fewer.
        ASSERT_EQ(r.aggregateRows.size(), c.aliases.size()) << c.label;
        for (size_t i = 0; i < c.aliases.size(); ++i)
            EXPECT_EQ(r.aggregateRows[i].alias, c.aliases[i]) << c.label << " alias " << i;
    }
}

// The rule that decides whether a HAVING value goes into the statement without quotes, so the
// whole text has to be one number. Allowed are blanks and tabs around it, one sign, a digit on at
// least one side of the point, and an exponent with digits. A line break in front is refused, and
// so is "--1", since two hyphens begin a comment in SQL.
TEST(QuerySql, NumericLiteralShape) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"0", true},       {"1000", true}, {"-2", true},        {"+5", true},   {"2.5", true},
        {"5.", true},      {".5", true},   {"1.e3", true},      {"1E+3", true}, {"1e-3", true},
        {" \t7\t ", true}, {"", false},    {" ", false},        {"+", false},   {".", false},
        {"-.", false},     {"1e", false},  {"1e+", false},      {"e3", false},  {"1.2.3", false},
        {"0x10", false},   {"1 2", false}, {"1 OR 1=1", false}, {"--1", false}, {"1;", false},
        {"\n1", false},    {"Inf", false},
    };
    // The brackets make leading and trailing blanks visible in the failure message.
    for (auto [text, numeric] : cases)
        EXPECT_EQ(isNumericLiteral(text), numeric) << "[" << text << "]";
}

// The ids a filter request returns from the fixture.
std::vector<std::string> idsOf(QueryContext& ctx, const std::string& view,
                               std::vector<FilterCondition> rows) {
    // The caller uses one context for many calls, so the mode, the view, the select list and both
    // row lists are set anew here; otherwise the conditions of the previous call would still
    // apply.
    ctx.request.vw = view;
    ctx.request.q = "filter";
    ctx.request.select = "id";
    ctx.request.filterRows = std::move(rows);
    // Without this each call would add another order row to those of the calls before it.
    ctx.request.orderRows.clear();
    OrderItem order;
    // SQL promises no order without ORDER BY, and the callers compare lists in which the order
    // counts.
    order.column = "id";
    ctx.request.orderRows.push_back(order);
    Statement statement = prepareRequestQuery(ctx.request);
    // An EXPECT, as the ASSERT macros can only be used in functions that return void. The message
    // shows the statement that could not be prepared.
    EXPECT_TRUE(statement) << buildQuerySql(ctx.request);
    std::vector<std::string> ids;
    // The select list names just one column, so the id is the first value of each row.
    for (auto& r : QueryContext::rows(statement.get())) ids.push_back(r[0]);
    return ids;
}

using Ids = std::vector<std::string>;

// Runs the operators against real data, which shows what the texts alone cannot. Row 4 has a NULL
// name, so it drops out of each comparison, even <> and NOT LIKE, and comes back only for IS NULL
// or when the condition is skipped. The comparisons heed case, while LIKE in SQLite ignores it for
// ASCII letters: "O" finds O'Brien, Bob and Cleo. The pattern '%_o%' needs a character before the
// o, so O'Brien no longer matches.
TEST(QuerySql, EveryOperatorReturnsItsRows) {
    QueryContext ctx;
    struct Case {
        int op;
        Text value;
        Ids ids;
    };
    // people: 1 Ann, 2 O'Brien, 3 Bob, 4 NULL, 5 Cleo
    const std::vector<Case> cases = {
        {OpAny, "Ann", {"1", "2", "3", "4", "5"}},
        {OpEq, "Ann", {"1"}},
        {OpEq, "O'Brien", {"2"}},
        {OpNe, "Ann", {"2", "3", "5"}},
        {OpGt, "Bob", {"2", "5"}},
        {OpGe, "Bob", {"2", "3", "5"}},
        {OpLt, "Bob", {"1"}},
        {OpLe, "Bob", {"1", "3"}},
        {OpLike, "O", {"2", "3", "5"}},
        {OpNotLike, "o", {"1"}},
        {OpStartsWith, "b", {"3"}},
        {OpNotStartsWith, "b", {"1", "2", "5"}},
        {OpEndsWith, "N", {"1", "2"}},
        {OpNotEndsWith, "n", {"3", "5"}},
        {OpIsNull, "Ann", {"4"}},
        {OpIsNotNull, std::nullopt, {"1", "2", "3", "5"}},
        {OpEq, std::nullopt, {"1", "2", "3", "4", "5"}},
        {OpLike, "_o", {"3", "5"}},  // "_" is a wildcard too
    };
    // A missing value is printed as "(none)", which keeps it apart from an empty one in the
    // failure message.
    for (const Case& c : cases)
        EXPECT_EQ(idsOf(ctx, "people", {row("name", c.op, c.value)}), c.ids)
            << sqlOperator(c.op) << " " << c.value.value_or("(none)");

    // Several rows together; the comparisons are the database's (text literal
    // against an INTEGER column compares by the column's affinity).
    EXPECT_EQ(
        idsOf(ctx, "roads",
              {row("name", OpStartsWith, "Via"), row("lanes", OpAny, "2"), row("ref", OpIsNull)}),
        (Ids{"15"}));
    EXPECT_EQ(idsOf(ctx, "roads", {row("lanes", OpEq, "2"), row("km", OpGe, "30")}),
              (Ids{"21", "25"}));
}

// One encoded query string and whether its names are acceptable. The flag is expected both of the
// name check and of the preparation.
struct CheckCase {
    const char* label;
    std::string query;  // decoded by decodeRequest
    bool accepted;
};

TEST(QuerySql, OnlyViewsAndTheirColumnsAreQueried) {
    QueryContext ctx;
    const std::vector<CheckCase> cases = {
        {"a view", "vw=people&q=filter&go=go", true},
        {"a view in other case, with trailing blanks", "vw=PEOPLE++&q=filter&go=go", true},
        {"a hidden view is still a view", "vw=secret&go=go", true},
        {"a table", "vw=plain_table&go=go", false},
        {"the table behind a view", "vw=people_t&go=go", false},
        {"sqlite_master", "vw=sqlite_master&go=go", false},
        {"spatial_ref_sys", "vw=spatial_ref_sys&go=go", false},
        {"an eponymous virtual table", "vw=pragma_database_list&go=go", false},
        {"a table-valued pragma function", "vw=pragma_table_info&go=go", false},
        {"nothing of that name", "vw=nosuch&go=go", false},
        {"columns of the view", "vw=people&select=id,+NAME+&cnt=1&c0=age&x0=gt&v0=1&cnto=1&o0=note",
         true},
        {"a select name that is no column",
         "vw=people&select=id,%3Cscript%3Ealert(1)%3C%2Fscript%3E", false},
        {"a filter column that is no column", "vw=people&cnt=1&c0=nope&x0=eq&v0=1", false},
        {"an unused filter row's column is checked too", "vw=people&cnt=1&c0=nope&x0=any", false},
        {"an order-by column that is no column", "vw=people&cnto=1&o0=rowid", false},
        {"group and aggregate columns", "vw=towns&q=aggregate&gc0=region&ac0=population&af0=sum",
         true},
        {"a group column that is no column",
         "vw=towns&q=aggregate&gc0=%3Cimg+src%3Dx+onerror%3Dalert(1)%3E", false},
        {"an aggregate column that is no column", "vw=towns&q=aggregate&gc0=region&ac0=nope",
         false},
        {"a filter-mode select is not read in aggregate mode",
         "vw=towns&q=aggregate&gc0=region&select=nope", true},
    };
    for (const CheckCase& c : cases) {
        ctx.decode(c.query);
        // The check by itself comes first, then the preparation that has to agree with it. If only
        // the second line fails, the names were judged as expected but the statement was not made
        // accordingly.
        EXPECT_EQ(requestNamesOnlyViewColumns(ctx.request), c.accepted) << c.label;
        EXPECT_EQ(static_cast<bool>(prepareRequestQuery(ctx.request)), c.accepted) << c.label;
    }
}

// Without a result page's statements the page tells why only when a lock or
// a stop kept them from being prepared; a request refused for its names gets
// no failure to tell.
TEST(QuerySql, PageQueriesCarryTheFailureOfALockOrAStop) {
    // What is noted before the preparation, and what must come out of it: whether there is a row
    // statement, and which failure, if any, goes with it.
    struct PageCase {
        const char* label;
        const char* query;
        // Called after decoding and before the preparation; nullptr means that nothing is noted.
        void (*before)();
        bool prepared;
        std::optional<Failure> failure;
    };
    // The refused cases share this query, so a difference in the reported failure can only come
    // from what was noted beforehand.
    const char* const unknownColumn = "vw=people&cnt=1&c0=nope&x0=eq&v0=1&go=go";
    const std::vector<PageCase> cases = {
        {"a view and its columns", "vw=people&go=go", nullptr, true, std::nullopt},
        {"a name that is no column", unknownColumn, nullptr, false, std::nullopt},
        {"refused while the database was locked", unknownColumn, noteDatabaseBusy, false,
         Failure::Busy},
        {"refused once the client had gone", unknownColumn, noteClientGone, false,
         Failure::Stopped},
    };
    for (const PageCase& c : cases) {
        QueryContext ctx;  // the guard's facts of one request
        ctx.decode(c.query);
        // These functions take no request: what they note is kept outside it, and the preparation
        // has to pick it up from there.
        if (c.before) c.before();
        const PageQueries queries = prepareRequestPageQueries(ctx.request, 0);
        EXPECT_EQ(static_cast<bool>(queries.rows), c.prepared) << c.label;
        EXPECT_EQ(queries.failure, c.failure) << c.label;
    }
}

// A file that is no database answers no schema question: no list of views,
// columns or registrations, rather than empty ones.
TEST(QuerySql, AForeignFileGivesNoSchemaLists) {
    qptest::ScratchDir dir;
    const std::string path = dir.path + "/notes.sqlite";
    // A SQLite file starts with a fixed header text, which a block of x does not have. Opening
    // such a file still succeeds, because SQLite reads the header only when a statement first
    // needs the schema; the error thus appears in the calls below. An empty file would not do, as
    // SQLite takes that for a database without tables.
    qptest::writeFile(path, std::string(4096, 'x'));
    QueryContext ctx(path);
    // Tests that there is no result at all. A result holding an empty list would count as true and
    // fail here, so callers can tell "no views" from "could not be read".
    EXPECT_FALSE(listViews(ctx.request.db));
    EXPECT_FALSE(listColumns(ctx.request.db, "people"));
    EXPECT_FALSE(listViewGeometries(ctx.request.db, "people"));
    // This one has no third answer: a question that cannot be answered counts as not queryable.
    EXPECT_FALSE(isQueryableView(ctx.request.db, std::string("people")));
}

// Only commas separate names; blanks and tabs around a name are dropped, and so are empty parts.
// An empty text gives an empty list rather than a list with one empty name, which would otherwise
// end up as a column "" in the statement.
TEST(QuerySql, SelectListSplitting) {
    EXPECT_EQ(splitSelectList("a, b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitSelectList(" a ,,\tb\t, "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitSelectList(""), std::vector<std::string>{});
    EXPECT_EQ(splitSelectList(",,"), std::vector<std::string>{});
}

}  // namespace
