// Placeholder until the downloads land.
#include "download/producers.h"

namespace qp {
// The assignment is also the return value: *t becomes 0 and that same 0 is returned, so t must
// point to a valid int.
int writeXmlDocument(RequestContext&, int* t) { return *t = 0; }
int writeXmlZipDownload(RequestContext&, int* t) { return *t = 0; }
int writeCsvDownload(RequestContext&, int* t) { return *t = 0; }
int writeDbfDownload(RequestContext&, int* t) { return *t = 0; }
int writeShapefileDownload(RequestContext&, int* t) { return *t = 0; }
int writeSpatialiteDownload(RequestContext&, int* t) { return *t = 0; }
}  // namespace qp
