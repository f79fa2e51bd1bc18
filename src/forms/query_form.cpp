// Placeholder until the form pages land.
#include "forms/query_form.h"

namespace qp {
void writeQueryForm(RequestContext&) {}
}  // namespace qp
