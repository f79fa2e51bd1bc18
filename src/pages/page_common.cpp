#include "pages/page_common.h"

#include "cgi/cgi.h"
#include "cgi/output.h"
#include "support/sqlite_handles.h"

namespace qp {

void writeHtmlPrologue() {
    outRaw(kHtmlPrologue);
}

int writeIncludePage(const InstanceSettings& settings, const char* name) {
    return includeFile(sqlFormat("%s/%s", cstr(settings.HtmlIncludeDir), name));
}

}  // namespace qp
