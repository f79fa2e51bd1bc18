// The CGI layer: field decoding and lookup, the response writers, and (end to
// end) how each request method hands over its fields.
#include "cgi/cgi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "cgi/output.h"
#include "support/harness.h"
#include "support/request_guard.h"
#include "support/test_exchange.h"

using namespace qp;

namespace {

// The comparisons below are byte for byte, so this holds the blank line that ends the header block
// as well as the header itself.
const std::string kHtmlHeader = "Content-type: text/html\r\n\r\n";

// A name mapped to std::nullopt is expected to be absent. A field sent with an empty value counts
// as absent too, so no case expects an empty text.
struct LookupCase {
    std::string query;
    std::string name;
    Text expected;
};

class CgiLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CgiLookup, GivesTheFirstFieldOfTheNameDecoded) {
    const LookupCase& c = GetParam();
    // The fields belong to the current exchange, so one has to exist before decodeFormText. It
    // ends with the test, which keeps the cases independent of each other.
    qptest::TestExchange exchange;
    decodeFormText(c.query);
    EXPECT_EQ(lookupField(c.name), c.expected) << "query: " << c.query << " name: " << c.name;
}

// In "a=%%41" the first percent sign is not followed by two hexadecimal digits and stays, then %41
// decodes to A, which gives "%A". The cases with a raw NUL pass the length 9 explicitly, because a
// string built from the bare literal would end at that NUL and lose "&b=1". The pair of them shows
// that the NUL cuts only the value of its own field: a is "x", yet b is still found.
INSTANTIATE_TEST_SUITE_P(
    Cgi, CgiLookup,
    ::testing::Values(LookupCase{"a=1&a=2", "a", "1"},
                      // An empty first value hides the later ones.
                      LookupCase{"a=&a=2", "a", std::nullopt},
                      LookupCase{"a&a=2", "a", std::nullopt}, LookupCase{"b=1&A=2&a=3", "a", "2"},
                      LookupCase{"Vw=x", "VW", "x"},
                      LookupCase{"vw=my+view%2Fx", "vw", "my view/x"},
                      LookupCase{"a=b=c", "a", "b=c"}, LookupCase{"&&a=1&&", "a", "1"},
                      LookupCase{"a=1", "b", std::nullopt},
                      LookupCase{"a=%41%4a%4A%7e", "a", "AJJ~"},
                      // Malformed escapes stay as they were sent.
                      LookupCase{"a=%", "a", "%"}, LookupCase{"a=%4", "a", "%4"},
                      LookupCase{"a=%zz%4g", "a", "%zz%4g"}, LookupCase{"a=%%41", "a", "%A"},
                      LookupCase{"a=50%", "a", "50%"},
                      // A value ends at its first NUL byte, escaped or raw; one that starts
                      // with it is empty, so absent, and hides the later fields of its name.
                      LookupCase{"a=x%00b", "a", "x"}, LookupCase{"a=%00b&a=2", "a", std::nullopt},
                      LookupCase{std::string("a=x\0y&b=1", 9), "a", "x"},
                      LookupCase{std::string("a=x\0y&b=1", 9), "b", "1"},
                      LookupCase{"a=%FF%C3%28", "a", "\xFF\xC3("},
                      // Names are taken as sent, not decoded.
                      LookupCase{"a+b=1", "a+b", "1"}, LookupCase{"a+b=1", "a b", std::nullopt},
                      LookupCase{"%61=1", "a", std::nullopt}, LookupCase{"addf.x=3", "addf.x", "3"},
                      // Only ASCII letters fold: other bytes must match exactly.
                      LookupCase{"\xC3\xA9=1", "\xC3\x89", std::nullopt}));

// A second decodeFormText replaces the whole set of fields and does not merge into it: b is gone
// although the second text never names it. finishCgi drops the fields as well, so whatever a
// caller still needs from them must be looked up before that call.
TEST(Cgi, NewFieldsReplaceEarlierOnes) {
    qptest::TestExchange exchange;
    decodeFormText("a=1&b=2");
    decodeFormText("a=3");
    EXPECT_EQ(lookupField("a"), "3");
    EXPECT_EQ(lookupField("b"), std::nullopt);
    finishCgi();
    EXPECT_EQ(lookupField("a"), std::nullopt);
}

TEST(Cgi, ANewExchangeStartsWithoutFieldsOrHeader) {
    // Nothing of an earlier request is seen by the next one, nor outside a
    // request.
    {
        // This exchange lives only inside the block. Its end has to clear the fields, the header
        // flag and the failed-client state, which are all set here on purpose so that a leftover
        // of one of them shows in the checks after the block.
        qptest::TestExchange first;
        decodeFormText("a=1&b=2");
        sendHtmlHeader();
        EXPECT_TRUE(cgiResponseStarted());
        // Writes fail only from here on, after the header has been sent. The response therefore
        // counts as started and the client as gone at the same time.
        first.transport.failWrites = true;
        cgiWrite("x");
        EXPECT_TRUE(cgiClientGone());
    }
    // No exchange exists at this point, and a lookup must still give an absent field.
    EXPECT_EQ(lookupField("a"), std::nullopt);
    qptest::TestExchange second;
    EXPECT_EQ(lookupField("a"), std::nullopt);
    EXPECT_EQ(lookupField("b"), std::nullopt);
    EXPECT_FALSE(cgiClientGone());
    EXPECT_FALSE(cgiResponseStarted());
    // The header is written again for the second exchange, and its output holds nothing but that
    // header. A header flag kept from the first exchange would leave the output empty.
    sendHtmlHeader();
    EXPECT_EQ(second.takeOutput(), kHtmlHeader);
}

TEST(Cgi, AWriteThatFailsPastTheDeadlineIsStoppedByTheLimit) {
    // Past the deadline the alarm interrupts a write blocked on a client that
    // reads slowly: the request stopped because of the limit, and is
    // reported as such, though the response can no longer be written.
    for (const bool late : {false, true}) {
        qptest::TestExchange request;
        request.exchange.guard.limitSeconds = 2;
        // A deadline of 1 ms on the monotonic clock has long passed, while LLONG_MAX is never
        // reached. The two rounds differ in nothing else, so the deadline alone decides the second
        // expectation.
        request.exchange.guard.deadlineMs = late ? 1 : LLONG_MAX;  // monotonic clock
        request.transport.failWrites = true;
        cgiWrite("x");
        // The failed write is what stops the request in both rounds, so stopReason gives
        // ClientGone even past the deadline. Code that reports a time limit has to ask
        // requestRanOutOfTime and cannot rely on the stop reason.
        EXPECT_EQ(stopReason(), Stop::ClientGone);
        EXPECT_EQ(requestRanOutOfTime(), late);
    }
}

// The first value is 2 MiB long and 100000 more fields follow it. The text goes straight to
// decodeFormText, so the 1 MiB cut made on a POST body does not apply. Looking up the last field,
// in the other case, shows that neither the length nor the number of fields loses anything.
TEST(Cgi, MegabyteFieldsAndManyFieldsDecode) {
    std::string big(2 << 20, 'x');
    std::string query = "a=" + big;
    for (int i = 0; i < 100000; ++i) query += "&f" + std::to_string(i) + "=" + std::to_string(i);
    qptest::TestExchange exchange;
    decodeFormText(query);
    EXPECT_EQ(lookupField("a"), big);
    EXPECT_EQ(lookupField("F99999"), "99999");
}

struct EscapeCase {
    std::string text;
    std::string expected;
};

class CgiUrlEscape : public ::testing::TestWithParam<EscapeCase> {};

// A space becomes a plus sign and each other byte outside the kept set becomes a percent sign with
// two upper-case digits. The work is done per byte, not per character: the two bytes of a UTF-8
// letter give "%C3%A9". The tilde is escaped too, although RFC 3986 would let it stand.
TEST_P(CgiUrlEscape, KeepsOnlyLettersDigitsAndUnderscoreDashDot) {
    EXPECT_EQ(urlEscape(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cgi, CgiUrlEscape,
                         ::testing::Values(EscapeCase{"a b/c", "a+b%2Fc"}, EscapeCase{"", ""},
                                           EscapeCase{"AZaz09_-.", "AZaz09_-."},
                                           EscapeCase{"~*'()!", "%7E%2A%27%28%29%21"},
                                           EscapeCase{"&=?%+#", "%26%3D%3F%25%2B%23"},
                                           EscapeCase{"\xC3\xA9", "%C3%A9"},
                                           EscapeCase{std::string("\0\n\x7F", 3), "%00%0A%7F"}));

// Writes through the CGI layer while capturing the response bytes.
template <typename Body>
std::string captured(Body body) {
    // Each call gets an exchange of its own and so counts as a new request with no header sent.
    // finishCgi runs before the output is taken, so that the result is that of a completed
    // response.
    qptest::TestExchange exchange;
    body();
    finishCgi();
    return exchange.takeOutput();
}

// sendHeaderLine leaves the header flag alone, so the first sendHtmlHeader after it still writes.
// The later calls write nothing, even once body text has gone out.
TEST(Cgi, HtmlHeaderIsSentOnceAndHeaderLinesDoNotCount) {
    EXPECT_EQ(captured([] {
                  sendHeaderLine("Content-Type: text/xml");
                  sendHtmlHeader();
                  sendHtmlHeader();
                  cgiWrite("body");
                  sendHtmlHeader();
              }),
              "Content-Type: text/xml\r\n" + kHtmlHeader + "body");
    // A new request starts without a header sent.
    EXPECT_EQ(captured([] { sendHtmlHeader(); }), kHtmlHeader);
}

TEST(Cgi, IncludeFileCopiesEveryByte) {
    std::string content;
    // As 7 and 256 share no factor, the bytes run through all 256 values, NUL and line ends among
    // them. A copy that stopped at a NUL or translated line ends would differ from the content.
    for (int i = 0; i < 20000; ++i) content.push_back(static_cast<char>(i * 7 % 256));
    std::string path = "/tmp/qp-cgi-include-" + std::to_string(getpid());
    qptest::writeFile(path, content);
    int result = 0;
    // The expected output is the file alone: a successful include sends no HTML header of its own,
    // unlike the failing one in the next test.
    EXPECT_EQ(captured([&] { result = includeFile(path); }), content);
    EXPECT_EQ(result, 1);
    std::remove(path.c_str());
}

// A failed include returns 0 and puts its message into the page. It first sends the header if that
// has not been done, since the warning is body text and would otherwise land where header lines
// belong.
TEST(Cgi, MissingIncludeFileWritesTheWarningAfterTheHeader) {
    const std::string warning =
        "<b>LibCGI Warning</b>: Failed to open include file <b>/no/such/dir/x.inc</b><br>\n";
    int result = 1;
    EXPECT_EQ(captured([&] { result = includeFile("/no/such/dir/x.inc"); }), kHtmlHeader + warning);
    EXPECT_EQ(result, 0);
    // With the header already sent only the warning follows.
    EXPECT_EQ(captured([] {
                  sendHtmlHeader();
                  includeFile("/no/such/dir/x.inc");
                  includeFile("/no/such/dir/x.inc");
              }),
              kHtmlHeader + warning + warning);
}

// End to end: the instance name of the request reaches the standard-error
// line of an unknown instance, which shows the decoded field `in`.
const std::string kFramePage = kHtmlHeader + qptest::includeText("frame.inc");

// The name is expected in its decoded form: the query "in=a%2Fb+c" has to show up here as "a/b c".
std::string undefinedInstance(const std::string& name) {
    return "queryPump: Undefined Instance config-file [in=" + name + "]\n";
}

struct MethodCase {
    // The label becomes the test's name in GoogleTest, so it must be unique and made of letters,
    // digits and underscores.
    const char* label;
    qptest::Environment environment;
    std::string input;
    std::string expectedErr;  // empty: no fields arrived, the frame page answers
};

class CgiMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(CgiMethods, HandOverTheirFields) {
    // The installation is static, so the cases run in one process share it and none may rely on a
    // fresh one.
    static qptest::Installation install;
    const MethodCase& c = GetParam();
    qptest::CgiResult r = install.run(c.environment, c.input);
    // An unknown instance still ends with status 0; only the standard-error line tells it from a
    // normal answer.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.expectedErr);
    if (c.expectedErr.empty()) {
        EXPECT_EQ(r.out, kFramePage);
    }
}

// The body is 9 bytes long, which is the length the well-formed POST cases declare. A length of 5
// leaves "in=ab".
const std::string kBody = "in=abcdef";

// Only digits make a valid CONTENT_LENGTH: a sign, a blank, a hexadecimal prefix or trailing text
// leaves the request without fields. A length beyond the body, even one too large for an integer
// type, gives the bytes that arrived. A missing method is handled like GET, the method's case does
// not matter, and PUT and HEAD hand over no fields even when a query string is present.
INSTANTIATE_TEST_SUITE_P(
    Cgi, CgiMethods,
    ::testing::Values(
        MethodCase{"get",
                   {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "in=a%2Fb+c"}},
                   "",
                   undefinedInstance("a/b c")},
        MethodCase{"get_lower_case",
                   {{"REQUEST_METHOD", "gEt"}, {"QUERY_STRING", "IN=x"}},
                   "",
                   undefinedInstance("x")},
        MethodCase{"no_method", {{"QUERY_STRING", "in=x"}}, "", undefinedInstance("x")},
        MethodCase{
            "get_ignores_body", {{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", "9"}}, kBody, ""},
        MethodCase{"get_first_value_empty",
                   {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "in=&in=zz"}},
                   "",
                   ""},
        MethodCase{"post",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "9"}},
                   kBody,
                   undefinedInstance("abcdef")},
        MethodCase{
            "post_lower_case_ignores_query",
            {{"REQUEST_METHOD", "post"}, {"CONTENT_LENGTH", "9"}, {"QUERY_STRING", "in=fromquery"}},
            kBody,
            undefinedInstance("abcdef")},
        MethodCase{"post_reads_only_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "5"}},
                   kBody,
                   undefinedInstance("ab")},
        MethodCase{"post_shorter_body_gives_what_arrived",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "1000"}},
                   kBody,
                   undefinedInstance("abcdef")},
        MethodCase{"post_huge_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "999999999999999999999999"}},
                   kBody,
                   undefinedInstance("abcdef")},
        MethodCase{"post_without_content_length", {{"REQUEST_METHOD", "POST"}}, kBody, ""},
        MethodCase{"post_empty_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", ""}},
                   kBody,
                   ""},
        MethodCase{"post_negative_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "-9"}},
                   kBody,
                   ""},
        MethodCase{"post_signed_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "+9"}},
                   kBody,
                   ""},
        MethodCase{"post_blank_in_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", " 9"}},
                   kBody,
                   ""},
        MethodCase{"post_hex_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0x9"}},
                   kBody,
                   ""},
        MethodCase{"post_trailing_text_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "9abc"}},
                   kBody,
                   ""},
        MethodCase{"post_zero_content_length",
                   {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "0"}},
                   kBody,
                   ""},
        MethodCase{"put",
                   {{"REQUEST_METHOD", "PUT"}, {"CONTENT_LENGTH", "9"}, {"QUERY_STRING", "in=x"}},
                   kBody,
                   ""},
        MethodCase{"head", {{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", "in=x"}}, "", ""}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.label; });

TEST(CgiPost, ReadsAtMostTheFirstMebibyte) {
    qptest::Installation install;
    // The name is one repeated letter, so dropping its first three characters below gives the same
    // text as losing its last three. Those three make room for "in=" within the 1048576 bytes that
    // are read.
    std::string name(1 << 20, 'y');
    qptest::CgiResult r = install.post("in=" + name + "&muin=other");
    EXPECT_EQ(r.status, 0);
    // The body is cut after 1 MiB: the name loses its last three bytes and
    // the later field never arrives.
    EXPECT_EQ(r.err, undefinedInstance(name.substr(3)));
}

}  // namespace
