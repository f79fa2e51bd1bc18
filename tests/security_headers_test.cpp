// The headers SecurityHeaders adds to every kind of answer, and the bytes
// every answer keeps without it.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/zip_reader.h"

using namespace qptest;

namespace {

InstallationOptions withSecurityHeaders(bool on) {
    InstallationOptions options;
    options.mainConfig =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<queryPumpMain>\n"
        "<LogFileDirPath>@DIR@/log</LogFileDirPath>\n" +
        std::string(on ? "<SecurityHeaders>1</SecurityHeaders>\n" : "") +
        "<InstanceConfig name=\"main\" title=\"Main instance\" configPath=\"@INSTANCE@\"/>\n"
        "<InstanceConfig name=\"broken\" title=\"Broken\" configPath=\"@DIR@/missing.xml\"/>\n"
        "</queryPumpMain>\n";
    return options;
}

// The header block of an answer, up to and including its empty line, with
// the digits of a Content-Length (an archive's size varies with its stamp)
// as "N".
std::string headerBlock(const std::string& response) {
    std::string headers = splitDownload(response).headers;
    const size_t at = headers.find("Content-Length: ");
    if (at != std::string::npos) {
        const size_t digits = at + 16;
        size_t end = digits;
        while (end < headers.size() && headers[end] >= '0' && headers[end] <= '9') ++end;
        headers.replace(digits, end - digits, "N");
    }
    return headers;
}

TEST(SecurityHeaders, EveryAnswerWithAndWithoutThem) {
    const std::string page =
        "Content-type: text/html; charset=utf-8\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Content-Security-Policy: frame-ancestors 'self'\r\n"
        "X-Frame-Options: SAMEORIGIN\r\n\r\n";
    const std::string download =
        "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nContent-Length: ";
    const struct {
        const char* what;
        const char* query;
        bool isDownload;
    } cases[] = {
        {"the frame page", "in=main", false},
        {"the form", "in=main&vw=roads&q=filter", false},
        {"the result page", "in=main&vw=roads&q=filter&fmt=html&go=go", false},
        {"the help pop-up", "in=main&vw=roads&f=v0&c=name", false},
        {"a refused download (zip_error.inc)", "in=main&vw=nope&q=filter&fmt=csv&go=go", false},
        {"the configuration-error page", "in=broken", false},
        {"a CSV download", "in=main&vw=roads&q=filter&fmt=csv&go=go", true},
        {"the XML document", "in=main&vw=roads&q=filter&fmt=xml&go=go", true},
    };
    Installation off(withSecurityHeaders(false));
    Installation on(withSecurityHeaders(true));
    for (const auto& c : cases) {
        const std::string plain = headerBlock(off.get(c.query).out);
        const std::string secured = headerBlock(on.get(c.query).out);
        if (!c.isDownload) {
            EXPECT_EQ(plain, "Content-type: text/html\r\n\r\n") << c.what;
            EXPECT_EQ(secured, page) << c.what;
            continue;
        }
        // The download's own lines, then the security lines before its
        // Content-Length, the last line.
        const size_t length = plain.find("Content-Length: ");
        ASSERT_NE(length, std::string::npos) << c.what << "\n" << plain;
        EXPECT_EQ(plain.find("nosniff"), std::string::npos) << c.what;
        EXPECT_EQ(plain.find("Cache-Control"), std::string::npos) << c.what;
        std::string expected = plain.substr(0, length) + download + plain.substr(length + 16);
        // The archive's name holds its digest and stamp: compare from the
        // security lines on, and the sizes.
        EXPECT_EQ(secured.size(), expected.size()) << c.what << "\n" << secured;
        EXPECT_EQ(secured.substr(secured.find("X-Content-Type-Options")),
                  expected.substr(expected.find("X-Content-Type-Options")))
            << c.what;
        EXPECT_EQ(secured.substr(0, 14), plain.substr(0, 14)) << c.what;
    }
}

}  // namespace
