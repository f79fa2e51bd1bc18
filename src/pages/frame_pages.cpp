#include "pages/frame_pages.h"

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "pages/page_common.h"
#include "support/sqlite_handles.h"

namespace qp {

void writeFramePage(const RequestContext& request) {
    writeIncludePage(request.settings, "frame.inc");
}

void writeVoidPage() {
    writeHtmlPrologue();
    outRaw("<title>void</title>\n");
    outRaw("</head>\n<body>\n</body>\n</html>\n");
}

void writeConfigErrorPage(const RequestContext& request) {
    if (request.settings.HtmlIncludeDir) {
        writeIncludePage(request.settings, "misconfigured.inc");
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
