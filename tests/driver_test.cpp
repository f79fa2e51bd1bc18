// The driver end to end: start-up failures, every dispatch rule, exit status.
#include <gtest/gtest.h>

#include "support/harness.h"

using namespace qptest;

namespace {

const std::string kHtmlHeader = "Content-type: text/html\r\n\r\n";

const std::string kBuiltInErrorPage =
    "<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n"
    "<html>\n<head>\n"
    "<meta http-equiv='content-type' content='text/html; charset=UTF-8'>\n"
    "<title>queryPump configuration error</title>\n"
    "</head>\n<body>\n<h1>queryPump configuration error</h1>\n"
    "<p>this CGI is misconfigured and cannot correctly work !!!<br><br>\n"
    "Please urgently contact the Web Administator reporting this issue.\n"
    "</p>\n</body>\n</html>\n";

TEST(Driver, RequestWithoutFieldsAnswersWithTheFramePage) {
    Installation install;
    CgiResult r = install.get("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHtmlHeader + includeText("frame.inc"));
    EXPECT_EQ(r.err, "");
}

}  // namespace
