// Placeholder until this download lands.
#include "download/producers.h"

namespace qp {
int writeShapefileDownload(RequestContext&, int* truncated) { return *truncated = 0; }
}  // namespace qp
