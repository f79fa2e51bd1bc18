// Placeholder until the result page lands.
#include "query/result_page.h"

namespace qp {
void writeHtmlResultPage(RequestContext&) {}
}  // namespace qp
