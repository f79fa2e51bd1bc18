/*
 * Writes whole answers for requests that run no query, either by copying a file from the
 * configured include directory or by printing built-in HTML. The include-file pages share one path
 * builder, and the built-in ones share the prologue.
 */
#include "request/driver_pages.h"

#include "request/cgi.h"
#include "request/output.h"
#include "support/sqlite_handles.h"

namespace qp {

// Leaves the head element open, so a caller must add its title and then write the closing head tag
// itself.
void writeHtmlPrologue() {
    outRaw("<!DOCTYPE html PUBLIC '-//W3C//DTD HTML 4.01 Transitional//EN'>\n");
    outRaw("<html>\n<head>\n");
    outRaw("<meta http-equiv='content-type' content='text/html; charset=UTF-8'>\n");
}

void writeIncludePage(const RequestContext& request, const char* name) {
    includeFile(sqlFormat("%s/%s", cstr(request.settings.HtmlIncludeDir), name));
}

void writeFramePage(const RequestContext& request) {
    writeIncludePage(request, "frame.inc");
}

void writeVoidPage() {
    writeHtmlPrologue();
    outRaw("<title>void</title>\n");
    outRaw("</head>\n<body>\n</body>\n</html>\n");
}

void writeConfigErrorPage(const RequestContext& request) {
    // Without HtmlIncludeDir no file path can be formed, so the built-in page below depends on no
    // setting.
    if (request.settings.HtmlIncludeDir) {
        writeIncludePage(request, "misconfigured.inc");
        return;
    }
    writeHtmlPrologue();
    outRaw("<title>queryPump configuration error</title>\n");
    outRaw("</head>\n<body>\n<h1>queryPump configuration error</h1>\n");
    outRaw("<p>this CGI is misconfigured and cannot correctly work !!!<br><br>\n");
    outRaw("Please urgently contact the Web Administator reporting this issue.\n");
    outRaw("</p>\n</body>\n</html>\n");
}

}  // namespace qp
