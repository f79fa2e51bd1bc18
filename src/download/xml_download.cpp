// Placeholder until this download lands.
#include "download/producers.h"

namespace qp {
int writeXmlDocument(RequestContext&, int* truncated) { return *truncated = 0; }
int writeXmlZipDownload(RequestContext&, int* truncated) { return *truncated = 0; }
}  // namespace qp
