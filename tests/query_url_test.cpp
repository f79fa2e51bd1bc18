// The canonical query URL: which rows are written, their renumbering, the
// escaping, both separators, and that decoding the URL gives it back.
#include "request/query_url.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cgi/cgi.h"
#include "request/decode.h"
#include "support/test_exchange.h"

using namespace qp;

namespace {

// The request that a query decodes to, for instance "main".
struct Decoded {
    RequestContext request;

    // The label and the instance name have to be in place before decoding. A column equal to the
    // label, sent as "---+none+---", counts as not chosen, and the instance name supplies the
    // "in=main" of the expected URLs, whose queries do not carry it.
    explicit Decoded(const std::string& query) {
        request.settings.LabelNotSelected = "--- none ---";
        request.instanceName = "main";
        // Stays in scope over both calls below. The form parameters pass from the first to the
        // second through shared state, not through an argument, so their order matters.
        qptest::TestExchange exchange;
        decodeFormText(query);
        decodeRequest(request);
    }
};

// The query as a client might send it and the canonical form expected of it, including the leading
// question mark.
struct UrlCase {
    std::string query;
    std::string url;  // with "&" between parameters
};

// Has no state of its own; it only hands the current case to the tests below.
class QueryUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(QueryUrl, WritesTheCanonicalQueryString) {
    Decoded d(GetParam().query);
    EXPECT_EQ(buildQueryUrl(d.request, 0), GetParam().url) << GetParam().query;
}

TEST_P(QueryUrl, HtmlSeparatorStandsAtEveryJoin) {
    Decoded d(GetParam().query);
    std::string expected;
    // Replacing each "&" is enough because one inside a value is written as %26, so those left in
    // the URL are all joins. Both branches must be strings for the conditional to have one type.
    for (char c : GetParam().url) expected += c == '&' ? std::string("&amp;") : std::string(1, c);
    EXPECT_EQ(buildQueryUrl(d.request, 1), expected);
}

// Compares the second URL with the first, not with the query, since the first pass may drop rows:
// five filter rows can shrink to two. After that the form must no longer change.
TEST_P(QueryUrl, DecodesBackToItself) {
    Decoded d(GetParam().query);
    std::string url = buildQueryUrl(d.request, 0);
    ASSERT_EQ(url[0], '?');
    // The question mark is not part of the query string and would otherwise become part of the
    // first parameter's name.
    Decoded again(url.substr(1));
    EXPECT_EQ(buildQueryUrl(again.request, 0), url);
}

// Each case runs through all the tests above. In the one with cnt=5, row 1 lacks a value, row 3
// has "any" and row 4 has no column; rows 0 and 2 remain, and row 2 is renumbered to c1, x1 and an
// empty v1. In aggregate mode af1=max goes with its row, which has no column, so the af1 in the
// result is "none" from the former row 2.
INSTANTIATE_TEST_SUITE_P(
    QueryUrl, QueryUrl,
    ::testing::Values(
        UrlCase{"vw=roads&q=filter&cnt=1&c0=name&x0=sw&v0=Via&fmt=html&go=go",
                "?in=main&vw=roads&q=filter&cnt=1&c0=name&x0=sw&v0=Via&fmt=html&go=go"},
        // Rows without effect are left out and the others renumbered.
        UrlCase{
            "vw=roads&q=filter&cnt=5&c0=name&x0=eq&v0=a&c1=lanes&x1=gt&c2=ref&x2=in"
            "&c3=km&x3=any&v3=1&x4=eq&v4=2&fmt=csv",
            "?in=main&vw=roads&q=filter&cnt=2&c0=name&x0=eq&v0=a&c1=ref&x1=in&v1=&fmt=csv&go=go"},
        UrlCase{"vw=roads&cnt=3&c0=a&x0=inn&c2=b&x2=ne&v2=x",
                "?in=main&vw=roads&q=&cnt=2&c0=a&x0=inn&v0=&c1=b&x1=ne&v1=x&fmt=&go=go"},
        // select, hoff and target are not carried; order-by rows only when
        // one has a column, after go=go, compacted, with their descending flags.
        UrlCase{"vw=people&q=filter&cnto=3&o0=---+none+---&select=id&hoff=20&target=results"
                "&fmt=xml",
                "?in=main&vw=people&q=filter&cnt=0&fmt=xml&go=go"},
        UrlCase{"vw=people&q=filter&cnto=3&o0=---+none+---&o1=name&od1=1&o2=id&fmt=xml",
                "?in=main&vw=people&q=filter&cnt=0&fmt=xml&go=go&cnto=2&o0=name&od0=1&o1=id"},
        UrlCase{"vw=people&cnto=2&o0=name&od0=&o1=NAME&od1=1",
                "?in=main&vw=people&q=&cnt=0&fmt=&go=go&cnto=1&o0=name"},
        // Shown columns: only when given, duplicates and not-selected dropped.
        UrlCase{"vw=people&cnts=4&s0=id&s1=na+me&s2=---+none+---&s3=ID&cnto=1&o0=id",
                "?in=main&vw=people&q=&cnt=0&fmt=&go=go&cnto=1&o0=id&cnts=2&s0=id&s1=na+me"},
        UrlCase{"vw=people&cnts=2&s5=id", "?in=main&vw=people&q=&cnt=0&fmt=&go=go"},
        // Aggregate mode has neither.
        UrlCase{"vw=towns&q=aggregate&cnts=1&s0=id&cnto=1&o0=id",
                "?in=main&vw=towns&q=aggregate&cntg=0&cnta=0&fmt=&go=go"},
        // Texts are escaped; codes are written as their texts.
        UrlCase{"vw=my+view%2F2&q=filter&cnt=1&c0=a+b&x0=lk&v0=50%25+%26+%3D%C3%A9&fmt=h+t",
                "?in=main&vw=my+view%2F2&q=filter&cnt=1&c0=a+b&x0=lk&v0=50%25+%26+%3D%C3%A9"
                "&fmt=h+t&go=go"},
        UrlCase{"", "?in=main&vw=&q=&cnt=0&fmt=&go=go"},
        // Aggregate mode: every group and aggregate row with a column.
        UrlCase{"vw=towns&q=aggregate&cntg=3&gc0=region&gc1=---+none+---&gx1=eq&gv1=x"
                "&gc2=name&gx2=sw&gv2=N&cnta=3&ac0=population&af0=sum&hc0=gt&hv0=1000"
                "&af1=max&ac2=id&cnt=2&c0=name&x0=eq&v0=z&fmt=csv",
                "?in=main&vw=towns&q=aggregate&cntg=2&gc0=region&gx0=none&gv0=&gc1=name&gx1=sw"
                "&gv1=N&cnta=2&ac0=population&af0=sum&hc0=gt&hv0=1000&ac1=id&af1=none&hc1=none"
                "&hv1=&fmt=csv&go=go"},
        UrlCase{"vw=towns&q=aggregate", "?in=main&vw=towns&q=aggregate&cntg=0&cnta=0&fmt=&go=go"}),
    [](const ::testing::TestParamInfo<UrlCase>& info) {
        // Test names may hold only letters, digits and underscores, so the number of the case is
        // used instead of its query.
        return "case" + std::to_string(info.index);
    });

TEST(QueryUrlInstance, InstanceNameIsEscapedAndMayBeMissing) {
    auto owner = std::make_unique<RequestContext>();
    RequestContext& request = *owner;
    request.instanceName = "my inst&x";
    request.vw = "v";
    EXPECT_EQ(buildQueryUrl(request, 0), "?in=my+inst%26x&vw=v&q=&cnt=0&fmt=&go=go");
    // A missing name still leaves "in=" in the URL with an empty value, just as "q=" and "fmt="
    // are written when unset.
    request.instanceName.reset();
    EXPECT_EQ(buildQueryUrl(request, 0), "?in=&vw=v&q=&cnt=0&fmt=&go=go");
}

// Fills the rows directly, which allows states that the queries above do not produce: positions
// out of order and an operator code without a text.
TEST(QueryUrlInstance, RowsSetByHandAreWrittenInListOrder) {
    auto owner = std::make_unique<RequestContext>();
    RequestContext& request = *owner;
    request.instanceName = "main";
    request.q = "aggregate";
    // Position 5 comes before position 2 and is still written as row 0; the numbers in the URL
    // come from the place in the list.
    request.groupRows.push_back({5, "b", OpNotEndsWith, std::nullopt});
    // The code 99 has no text of its own and is written as "none", while the value "v" is kept.
    request.groupRows.push_back({2, "a", 99, "v"});
    AggregateItem item;
    item.position = 9;
    item.column = "c";
    // The alias is derived when the SQL is built, so it has no place in the URL.
    item.alias = "alias_not_written";
    item.function = FnCount;
    item.havingOp = OpLe;
    item.havingValue = "3";
    request.aggregateRows.push_back(item);
    EXPECT_EQ(buildQueryUrl(request, 0),
              "?in=main&vw=&q=aggregate&cntg=2&gc0=b&gx0=new&gv0=&gc1=a&gx1=none&gv1=v&cnta=1"
              "&ac0=c&af0=count&hc0=le&hv0=3&fmt=&go=go");
}

}  // namespace
