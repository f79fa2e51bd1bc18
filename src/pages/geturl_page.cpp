#include "pages/geturl_page.h"

#include "cgi/output.h"
#include "pages/page_common.h"
#include "request/query_url.h"

namespace qp {

void writeGetUrlPage(const RequestContext& request) {
    const InstanceSettings& s = request.settings;
    writeIncludePage(s, kGetUrlHeaderInclude);
    // The query string is URL-escaped with "&amp;" separators, so it is safe
    // as it stands in text and attribute values alike.
    outOptional(s.CgiUrl);
    outRaw(buildQueryUrl(request, true));
    writeIncludePage(s, kGetUrlFooterInclude);
}

}  // namespace qp
