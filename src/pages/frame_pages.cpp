/*
 * Prints three small pages, either by passing the request's settings and an include name to
 * writeIncludePage or by putting fixed text between the page chrome calls.
 */
#include "pages/frame_pages.h"

#include "cgi/output.h"
#include "pages/page_chrome.h"
#include "pages/page_common.h"

namespace qp {

void writeFramePage(const RequestContext& request) {
    writeIncludePage(request.settings, kFrameInclude);
}

void writeVoidPage() {
    writePageStart({.title = "void"});
    writePageEnd();
}

void writeConfigErrorPage(const RequestContext& request) {
    if (request.settings.HtmlIncludeDir) {
        writeIncludePage(request.settings, kMisconfiguredInclude);
        // Leaving here keeps the built-in page from being appended to the include's output.
        return;
    }
    writePageStart({.title = "queryPump configuration error"});
    outRaw("<h1>queryPump configuration error</h1>\n");
    outRaw("<p>this CGI is misconfigured and cannot correctly work !!!<br><br>\n");
    outRaw("Please urgently contact the Web Administator reporting this issue.\n");
    outRaw("</p>\n");
    writePageEnd();
}

}  // namespace qp
