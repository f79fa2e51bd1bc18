// The Get-URL page: exactly CgiUrl and the canonical query string between
// the two include files.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

using namespace qptest;

namespace {

// Requests the Get-URL page from a fresh installation and compares the complete response with what
// page() builds: the content type, the header include, the script address with the expected query
// string, and the footer include. The expected strings are HTML source, so separators stand as
// &amp; while the values keep their URL escapes.
std::string page(const std::string& url) {
    return "Content-type: text/html\r\n\r\n" + includeText("geturl_header.inc") +
           "/cgi-bin/queryPump" + url + includeText("geturl_footer.inc");
}

TEST(GetUrlPage, FilterRequest) {
    Installation install;
    CgiResult r = install.get(
        "in=main&vw=roads&q=filter&cnt=3&c0=name&x0=sw&v0=Via+1&c1=ref&x1=in"
        "&c2=km&x2=any&v2=3&v9=x&fmt=csv&gu=Get+URL");
    EXPECT_EQ(r.err, "");
    // Three conditions are sent but cnt becomes 2: c2 has the operator any and drops out, and v9
    // belongs to no condition. The in operator of c1 came without a value, so v1 is written empty.
    EXPECT_EQ(r.out, page("?in=main&amp;vw=roads&amp;q=filter&amp;cnt=2&amp;c0=name&amp;x0=sw"
                          "&amp;v0=Via+1&amp;c1=ref&amp;x1=in&amp;v1=&amp;fmt=csv&amp;go=go"));
    EXPECT_TRUE(install.logFiles().empty());
}

TEST(GetUrlPage, AggregateRequest) {
    Installation install;
    CgiResult r = install.get(
        "in=main&vw=towns&q=aggregate&cntg=2&gc0=region&gx0=eq&gv0=North"
        "&cnta=2&ac0=population&af0=sum&hc0=gt&hv0=100&ac1=id&af1=count&gu=1");
    EXPECT_EQ(r.err, "");
    // cntg falls from 2 to 1 because no second group column was sent. The second aggregate has no
    // having operator, so hc1=none and an empty hv1 are filled in.
    EXPECT_EQ(r.out, page("?in=main&amp;vw=towns&amp;q=aggregate&amp;cntg=1&amp;gc0=region"
                          "&amp;gx0=eq&amp;gv0=North&amp;cnta=2&amp;ac0=population&amp;af0=sum"
                          "&amp;hc0=gt&amp;hv0=100&amp;ac1=id&amp;af1=count&amp;hc1=none"
                          "&amp;hv1=&amp;fmt=&amp;go=go"));
}

// Request texts reach the page URL-escaped only, so they cannot add markup.
TEST(GetUrlPage, RequestTextsAreUrlEscaped) {
    Installation install;
    CgiResult r = install.get("in=main&vw=a%22%3E%3Cb%3E&cnt=1&c0=%3Cc%3E&x0=eq&v0=%27%26%22&gu=1");
    EXPECT_EQ(r.out, page("?in=main&amp;vw=a%22%3E%3Cb%3E&amp;q=&amp;cnt=1&amp;c0=%3Cc%3E"
                          "&amp;x0=eq&amp;v0=%27%26%22&amp;fmt=&amp;go=go"));
}

}  // namespace
