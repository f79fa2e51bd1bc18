#include "forms/geturl_page.h"

#include "request/cgi.h"
#include "request/output.h"
#include "request/query_url.h"
#include "support/sqlite_handles.h"

namespace qp {

void writeGetUrlPage(RequestContext& request) {
    const InstanceSettings& s = request.settings;
    includeFile(sqlFormat("%s/geturl_header.inc", cstr(s.HtmlIncludeDir)));
    // The query string is URL-escaped with "&amp;" separators, so it is safe
    // as it stands in text and attribute values alike.
    outOptional(s.CgiUrl);
    outRaw(buildQueryUrl(request, 1));
    includeFile(sqlFormat("%s/geturl_footer.inc", cstr(s.HtmlIncludeDir)));
}

}  // namespace qp
