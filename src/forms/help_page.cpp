// Placeholder until the help page lands.
#include "forms/help_page.h"

namespace qp {
void writeFieldHelpPage(RequestContext&) {}
}  // namespace qp
