// Placeholder until the form pages land.
#include "forms/geturl_page.h"
#include "forms/help_page.h"
#include "forms/query_form.h"

namespace qp {
void writeQueryForm(RequestContext&) {}
void writeFieldHelpPage(RequestContext&) {}
void writeGetUrlPage(RequestContext&) {}
}  // namespace qp
