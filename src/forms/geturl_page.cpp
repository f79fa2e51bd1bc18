// Placeholder until the Get-URL page lands.
#include "forms/geturl_page.h"

namespace qp {
void writeGetUrlPage(RequestContext&) {}
}  // namespace qp
