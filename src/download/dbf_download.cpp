// Placeholder until this download lands.
#include "download/producers.h"

namespace qp {
int writeDbfDownload(RequestContext&, int* truncated) { return *truncated = 0; }
}  // namespace qp
